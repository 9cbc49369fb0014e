/*
 * Checks how the program reports its prerequisites: the package installer suggested by an
 * os-release text, and a JSON summary of tool versions and agent logins. Fake agent programs,
 * environment variables that steer their answers and a temporary os-release file keep most
 * expected values independent of the machine, though git must really be installed. The variables
 * have to be set before versions() runs, since it starts the fakes.
 */
#include "prereq.h"

#include <gtest/gtest.h>

#include "support/fake_agents.h"
#include "support/temp.h"
#include "support/tmux_fixture.h"

namespace {

using prereq::json;

// The words of ID are tried first, then those of ID_LIKE, and the first known one decides:
// linuxmint is unknown, so ubuntu gives apt. Key names must match whole, so VERSION_ID and XID do
// not count as ID.
TEST(PrereqInstaller, FamiliesByIdThenIdLike) {
  struct Case {
    const char* os_release;
    std::optional<std::string> want;
  } cases[] = {
      {"NAME=\"Linux Mint\"\nID=linuxmint\nID_LIKE=\"ubuntu debian\"\n", "apt"},
      {"ID=\"fedora\"\n", "dnf"},
      {"ID=arch\n", "pacman"},
      {"ID=opensuse-tumbleweed\nID_LIKE=\"opensuse suse\"\n", std::nullopt},
      {"ID=rocky\nID_LIKE=\"rhel centos fedora\"\n", "dnf"},
      {"ID=Debian\n", std::nullopt},  // words are compared exactly
      {"VERSION_ID=debian\nXID=ubuntu\n", std::nullopt},
      {"ID_LIKE=arch\nID=debian\n", "apt"},  // ID is walked first wherever it stands
      {"ID=debian\r\n", "apt"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(prereq::installer(c.os_release), c.want) << c.os_release;
}

TEST(PrereqInstaller, UnreadableFileIsEmpty) {
  testkit::TempDir dir;
  // A missing file gives the same answer as an empty text, with no error to handle.
  EXPECT_EQ(prereq::installer_of(dir.path() / "missing"), std::nullopt);
  testkit::write_file(dir.path() / "os-release", "ID=\"fedora\"\n");
  EXPECT_EQ(prereq::installer_of(dir.path() / "os-release"), "dnf");
}

TEST(PrereqVersions, KeysAgentsAndLogins) {
  testkit::FakeAgents fakes;
  testkit::TempDir dir;
  testkit::write_file(dir.path() / "os-release", "ID=linuxmint\nID_LIKE=\"ubuntu debian\"\n");
  // Each fake is steered in its own way: codex reports its login by exit status, claude by JSON on
  // its output, and grok is made to fail its version probe.
  testkit::ScopedEnv codex_login("FAKE_LOGIN_STATUS_EXIT", "1");
  testkit::ScopedEnv claude_login("FAKE_AUTH_STATUS_OUT", R"({"loggedIn":true})");
  testkit::ScopedEnv grok_broken("FAKE_GROK_VERSION_EXIT", "3");

  json found = prereq::versions(false, true, dir.path() / "os-release");
  std::vector<std::string> keys;
  for (const auto& [k, _] : found.items()) keys.push_back(k);
  // The order is compared too, so moving a key in the summary fails here even if its value is
  // unchanged.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"tmux", "tmuxPath", "git", "agents", "path", "unanswered", "os", "installer"}));
  std::vector<std::string> ids;
  for (const auto& [k, _] : found["agents"].items()) ids.push_back(k);
  EXPECT_EQ(ids, (std::vector<std::string>{"agy", "claude", "codex", "grok", "opencode"}));
  EXPECT_EQ(found["agents"]["codex"], json({{"version", "codex-cli 0.151.0\n"}, {"loggedIn", false}}));
  EXPECT_EQ(found["agents"]["claude"]["loggedIn"], true);
  // A failed version probe leaves the login null as well. Null means unknown, which differs from
  // the false that codex gets for being logged out.
  EXPECT_EQ(found["agents"]["grok"], json({{"version", nullptr}, {"loggedIn", nullptr}}));
  EXPECT_EQ(found["agents"]["agy"]["loggedIn"], nullptr);  // its login is never known
  EXPECT_TRUE(found["git"].get<std::string>().starts_with("git version "));
  EXPECT_EQ(found["path"], std::getenv("PATH"));
  EXPECT_EQ(found["os"], "linux");
  EXPECT_EQ(found["installer"], "apt");

  // Without the login question nothing is asked: the last program run was a version probe.
  fakes.forget();
  // The fakes' record was cleared just before, so the mode read below can only come from this
  // call.
  json quiet = prereq::versions(false, false, dir.path() / "os-release");
  for (const auto& [id, entry] : quiet["agents"].items()) EXPECT_EQ(entry["loggedIn"], nullptr) << id;
  EXPECT_EQ(fakes.recorded("mode"), "version");

  // One agent named: it alone is probed.
  json one = prereq::versions(false, false, dir.path() / "os-release", "codex");
  std::vector<std::string> probed;
  for (const auto& [k, _] : one["agents"].items()) probed.push_back(k);
  // Agents that were not named are absent from the object, not present with null values.
  EXPECT_EQ(probed, (std::vector<std::string>{"codex"}));
  EXPECT_EQ(one["agents"]["codex"]["version"], "codex-cli 0.151.0\n");
}

}  // namespace
