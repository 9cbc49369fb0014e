/*
 * Checks what the program reports about the machine and its own build: operating system, package
 * kind, the path of the MCP server, and billing variables that are set, then the command table
 * that offers these. The functions that take their input as arguments are tested on literal
 * tables; their counterparts read the live process. Environment variables and the program path
 * belong to the whole process, so the tests that set them clear them again for those that follow.
 */
#include "host_facts.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>

#include "commands.h"

namespace {

using json = nlohmann::ordered_json;

TEST(HostFacts, MachineOsNamesTheSystemAndTheBuildsArchitecture) {
  // Quotes of either kind are stripped, an escaped quote inside double quotes is resolved, and an
  // unquoted value keeps its blanks. `PRETTY_NAME` must not be taken for `NAME`, nor a commented
  // line for a setting. A missing name falls back to "Linux", a missing version to "Unknown".
  struct Case {
    const char* text;
    std::string name, version;
  } cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
       "Debian GNU/Linux", "12"},
      {"NAME='Fedora Linux'\nVERSION_ID=40\n", "Fedora Linux", "40"},
      {"NAME=\"Say \\\"hi\\\"\"\n# VERSION_ID=9\n", "Say \"hi\"", "Unknown"},
      {"NAME=Arch Linux\nBUILD_ID=rolling\n", "Arch Linux", "Unknown"},
      {"", "Linux", "Unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(host::os_release(c.text), std::make_pair(c.name, c.version));
  }
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  // Name and version differ from machine to machine, so only the architecture is compared by
  // value.
  json os = host::machine_os();
  EXPECT_EQ(os["arch"], u.machine);
  EXPECT_EQ(os.size(), 3u);
  // An ordered object keeps insertion order. A sorted one would put "arch" first.
  EXPECT_EQ(os.begin().key(), "name");
}

TEST(HostFacts, BundleKindReadsTheStamp) {
  EXPECT_EQ(host::bundle_kind(), std::nullopt) << "a build never stamped answers null";
  struct Case {
    // The first two names are padded with NULs to 16 bytes, and "nsis" shows that padding is not
    // required. The whole name has to match: "debian" begins with "deb" and still gives nothing,
    // as does the unknown "snap".
    std::string slot;
    std::optional<std::string> kind;
  } cases[] = {
      {std::string("deb") + std::string(13, '\0'), "deb"},
      {std::string("appimage") + std::string(8, '\0'), "appimage"},
      {"nsis", "nsis"},
      {std::string(16, '\0'), std::nullopt},
      {std::string("snap") + std::string(12, '\0'), std::nullopt},
      {"debian", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(host::bundle_kind_of(c.slot), c.kind) << c.slot.c_str();
}

TEST(HostFacts, McpServerIsTheAppImageOnlyWhenRunningFromOne) {
  const char* img = "/home/ann/Morvex.AppImage";
  // Both signs are needed: a path to the image, and an executable under a `.mount_` folder of the
  // temporary directory passed last. The variable alone may be inherited from another program.
  EXPECT_EQ(host::appimage_of("/tmp/.mount_MorvexAbc/usr/bin/morvex", img, "/tmp"), std::filesystem::path(img));
  EXPECT_EQ(host::appimage_of("/usr/lib/morvex/morvex", img, "/tmp"), std::nullopt);
  EXPECT_EQ(host::appimage_of("/tmp/.mount_MorvexAbc/usr/bin/morvex", "", "/tmp"), std::nullopt);
  EXPECT_EQ(host::appimage_of("/tmp/.mount_MorvexAbc/usr/bin/morvex", nullptr, "/tmp"), std::nullopt);
  EXPECT_EQ(host::appimage_of("/var/tmp/.mount_X/morvex", img, "/var/tmp"), std::filesystem::path(img));

  // Without an override it is this test executable; APPIMAGE alone changes nothing.
  setenv("APPIMAGE", img, 1);
  // The answer is kept and the variable removed before anything is asserted, so a failure cannot
  // leave it set.
  auto self = host::mcp_server();
  unsetenv("APPIMAGE");
  ASSERT_TRUE(self) << self.error();
  EXPECT_EQ(std::filesystem::path(*self).filename(), "morvex_core_tests");

  // A lone `\xe9` is not valid UTF-8. The message shows U+FFFD, the bytes `ef bf bd`, in its
  // place.
  host::set_program("/opt/m\xe9vex/morvex");
  auto bad = host::mcp_server();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "not a UTF-8 path: /opt/m\xef\xbf\xbdvex/morvex");
  host::set_program({});
}

TEST(HostFacts, BillingEnvListsSetKeysInRegistryOrder) {
  const char* all[] = {"ANTHROPIC_API_KEY",      "ANTHROPIC_AUTH_TOKEN",
                       "ANTHROPIC_BASE_URL",     "CLAUDE_CODE_USE_BEDROCK",
                       "CLAUDE_CODE_USE_VERTEX", "OPENAI_API_KEY",
                       "CODEX_API_KEY",          "CODEX_ACCESS_TOKEN",
                       "OPENAI_BASE_URL",        "XAI_API_KEY",
                       "GROK_CODE_XAI_API_KEY",  "GROK_CLI_CHAT_PROXY_BASE_URL",
                       "GEMINI_API_KEY",         "GOOGLE_GENERATIVE_AI_API_KEY",
                       "OPENROUTER_API_KEY"};
  // Whatever the developer's shell has set would otherwise show up in the lists below.
  for (const char* v : all) unsetenv(v);
  EXPECT_EQ(host::billing_env(), std::vector<std::string>{});

  setenv("OPENAI_API_KEY", "sk-1", 1);
  setenv("ANTHROPIC_API_KEY", "", 1);
  // An empty value counts as unset. The one key that is set comes twice, so the list is not made
  // unique.
  EXPECT_EQ(host::billing_env(), (std::vector<std::string>{"OPENAI_API_KEY", "OPENAI_API_KEY"}));

  setenv("GEMINI_API_KEY", "g", 1);
  setenv("CLAUDE_CODE_USE_VERTEX", "1", 1);
  setenv("XAI_API_KEY", "\xff", 1);  // not valid Unicode: as if unset
  // The variables were set in the order OpenAI, Gemini, Vertex, yet Vertex comes first: the order
  // does not depend on when each was set.
  EXPECT_EQ(host::billing_env(),
            (std::vector<std::string>{"CLAUDE_CODE_USE_VERTEX", "OPENAI_API_KEY", "GEMINI_API_KEY", "OPENAI_API_KEY"}));
  for (const char* v : all) unsetenv(v);
}

TEST(HostFacts, CommandsAnswerTheirFixedShapes) {
  commands::Table t;
  host::register_commands(t);
  auto call = [&](const char* name) { return commands::call_here(t, {name}); };
  // `json()` is null, so the next two commands answer null and not an empty list.
  EXPECT_EQ(*call("owns_agents"), json(false));
  EXPECT_EQ(*call("machine_agents"), json());
  EXPECT_EQ(*call("bundle_kind"), json());
  EXPECT_TRUE(call("billing_env")->is_array());
  EXPECT_EQ(t.find("machine_agents")->runs, commands::Runs::worker);
  EXPECT_EQ(t.find("machine_os")->runs, commands::Runs::main);
}

}  // namespace
