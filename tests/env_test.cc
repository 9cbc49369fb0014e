#include "env.h"

#include <sys/stat.h>

#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "support/temp.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(EnvAppended, MergeOrderAndDuplicates) {
  struct Case {
    std::string base;
    std::vector<std::string> folders;
    std::string want;
  };
  const Case cases[] = {
      {"/x:/usr/bin", {"/usr/bin", "/y"}, "/x:/usr/bin:/y"},
      {"/usr/local/bin/:/a", {"/usr/local/bin"}, "/usr/local/bin/:/a"},
      {"/a//b/./c", {"/a/b/c/", "/d", "/d"}, "/a//b/./c:/d"},
      {"/a::/b", {"/b"}, "/a::/b"},
      {"", {"/opt/homebrew/bin", "/usr/local/bin"}, "/opt/homebrew/bin:/usr/local/bin"},
      {"/a", {"", "/b"}, "/a:/b"},
      {"/a", {"/b", "/c:d"}, "/a"},
      {"/a", {"a"}, "/a:a"},
  };
  for (const auto& c : cases) EXPECT_EQ(env::appended(c.base, c.folders), c.want) << c.base;
}

/// Restores PATH, SHELL and HOME after each adoption test, and writes fake login shells.
class Adopt : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"PATH", "SHELL", "HOME"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("HOME", "/h", 1);
  }
  void TearDown() override {
    for (const auto& [name, v] : saved_) {
      if (v)
        setenv(name.c_str(), v->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  std::string shell(const std::string& name, const std::string& body) {
    auto p = dir_.path() / name;
    testkit::write_file(p, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
  static std::string tail() { return ":/opt/homebrew/bin:/usr/local/bin:/h/.local/bin:/h/.claude/local"; }
  testkit::TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Adopt, LoginPathComesFirstThenInheritedThenFixed) {
  // A login shell whose start-up files print noise, even text that resembles the marker.
  setenv("SHELL",
         shell("noisy",
               "echo 'Welcome!'; printf '__morvex_path_ nearly\\n';"
               "PATH=/x:/usr/bin; export PATH; eval \"$4\"; echo bye")
             .c_str(),
         1);
  setenv("PATH", "/usr/bin:/y", 1);
  auto outcome = env::adopt();
  EXPECT_FALSE(outcome.has_value());
  EXPECT_EQ(std::string(std::getenv("PATH")), "/x:/usr/bin:/y" + tail());
  EXPECT_FALSE(env::adopted().has_value());
}

TEST_F(Adopt, ShellArgumentsAndAnswerForms) {
  struct Case {
    const char* body;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {R"([ "$1 $2 $3" = "-l -i -c" ] && [ "$4" = 'echo "__morvex_path__:$PATH"' ] &&)"
       R"( printf '__morvex_path__:  /p:/q \r\nmore\n')",
       "/p:/q"},
      {"printf 'x__morvex_path__:/a\\nnext'", "/a"},
      {"echo 'no marker here'", std::nullopt},
      {"echo '__morvex_path__:   '", std::nullopt},
      {"exit 1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto answer = env::from_shell(shell("s", c.body));
    EXPECT_EQ(answer.path, c.path) << c.body;
    EXPECT_EQ(answer.unanswered.has_value(), !c.path) << c.body;
    if (answer.unanswered) {
      EXPECT_FALSE(answer.unanswered->timed_out);
    }
  }
}

TEST_F(Adopt, NoShellKeepsTheInheritedPath) {
  unsetenv("SHELL");
  setenv("PATH", "/usr/bin", 1);
  auto outcome = env::adopt();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->shell, "$SHELL");
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_EQ(std::string(std::getenv("PATH")), "/usr/bin" + tail());
  nlohmann::ordered_json j = *outcome;
  EXPECT_EQ(j.dump(), R"({"shell":"$SHELL","timedOut":false})");

  // A re-adoption starts from the merged PATH and adds nothing twice.
  env::adopt();
  EXPECT_EQ(std::string(std::getenv("PATH")), "/usr/bin" + tail());
}

bool gone(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return line.size() > close + 2 && line[close + 2] == 'Z';
}

TEST_F(Adopt, AHangingShellTimesOutAndLeavesNothingBehind) {
  auto pids = dir_.path() / "pids";
  std::string sh = shell("hang", "echo $$ > " + pids.string() + "; sleep 10 & echo $! >> " + pids.string() + "; wait");
  setenv("SHELL", sh.c_str(), 1);
  setenv("PATH", "/usr/bin:/bin", 1);
  auto start = std::chrono::steady_clock::now();
  auto outcome = env::adopt();
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->shell, sh);
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_LT(took, 4s);
  EXPECT_EQ(std::string(std::getenv("PATH")), "/usr/bin:/bin" + tail());
  std::istringstream in(testkit::read_file(pids));
  std::vector<std::string> started;
  for (std::string p; in >> p;) started.push_back(p);
  ASSERT_EQ(started.size(), 2u);
  for (const auto& p : started) {
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
      ended = gone(p);
      if (!ended) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(ended) << p;
  }
}

}  // namespace
