/*
 * Pins how Codex is launched for a card, a turn and the assistant, and how its homes and probes
 * behave. Variables meant for the morvex MCP server travel as -c overrides, each a TOML
 * assignment, so the first tests fix their order, escaping and filtering before the launch tests
 * use the same form. The home folder travels apart from these, as CODEX_HOME. Several tests share
 * folders under paths::root(), so one that checks for a folder's absence has to remove it first.
 * Login and model listing run against a fake codex program.
 */
#include "agents/codex.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "paths.h"
#include "support/fake_agents.h"
#include "support/temp.h"

namespace {

namespace fs = std::filesystem;
using agents::json;

struct CardInput {
  std::optional<std::string> model, resume, prompt;
  // Together with the writable list below, this gives the order checked in the commands: other
  // worktrees first, then prepared folders, each behind its own --add-dir.
  std::vector<std::string> others = {"/w/b"};
  agents::Pairs env = {{"MORVEX_TASK", "t1"}};
  json prepared = json::parse(R"({"writable":["/w/a.git"]})");
};

// Unlike the working folder, the environment comes from the case, since it ends up in the command
// as overrides.
Result<agents::Launch> build(const CardInput& in) {
  static const std::string cwd = "/w/a";
  agents::Card card{in.model, in.resume, in.prompt, cwd, in.others, in.env, in.prepared};
  return agents::codex::card(card);
}

TEST(CodexOverrides, SortedEscapedAndChecked) {
  auto over = agents::codex::overrides({{"b", "2"}, {"A", "1"}, {"_x", "3"}});
  ASSERT_TRUE(over) << over.error();
  // The order is by byte value and not by alphabet: A is 0x41, _ is 0x5F and b is 0x62, so _x
  // falls between the two letters.
  EXPECT_EQ(*over, (std::vector<std::string>{"mcp_servers.morvex.env.A=\"1\"", "mcp_servers.morvex.env._x=\"3\"",
                                             "mcp_servers.morvex.env.b=\"2\""}));
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\nb", R"("a\nb")"},
      {"a\tb", R"("a\tb")"},
      {"", R"("")"},
      {"it's ünïcode", "\"it's ünïcode\""},
      {"cr\rbell\x07", R"("cr\u000Dbell\u0007")"},
  };
  for (const auto& c : cases) EXPECT_EQ(agents::codex::toml_string(c.in), c.out) << c.in;
  // One bad name fails the whole call, even beside a good one. A name becomes part of a dotted
  // TOML key, so it has to have the shape of a variable name: no leading digit and not empty.
  EXPECT_EQ(agents::codex::overrides({{"A", "1"}, {"1X", "2"}}).error(), "not an environment variable name: 1X");
  EXPECT_EQ(agents::codex::overrides({{"", "2"}}).error(), "not an environment variable name: ");
}

// Command-line arguments can show up in process listings, so keys and tokens must not reach them.
// They are dropped without an error, and so is OPENAI_BASE_URL. The prefix alone does not decide
// it: the turn test below still passes CODEX_HOME as an override.
TEST(CodexOverrides, ApiVariablesNeverBecomeArguments) {
  auto over = agents::codex::overrides({{"OPENAI_API_KEY", "sk-1"},
                                        {"CODEX_API_KEY", "k"},
                                        {"MORVEX_TASK", "t"},
                                        {"CODEX_ACCESS_TOKEN", "a"},
                                        {"OPENAI_BASE_URL", "u"}});
  ASSERT_TRUE(over);
  EXPECT_EQ(*over, (std::vector<std::string>{"mcp_servers.morvex.env.MORVEX_TASK=\"t\""}));
}

TEST(CodexCard, CommandLinesOfThePartsExamples) {
  const std::string fresh =
      "codex --cd '/w/a' --add-dir '/w/b' --add-dir '/w/a.git' -c 'mcp_servers.morvex.env.MORVEX_TASK=\"t1\"' "
      "--sandbox workspace-write --ask-for-approval never --dangerously-bypass-hook-trust";
  // Starts with a space so that it can be appended directly after -- or after the session id.
  const std::string prompt = " \"$(cat '/w/.prompt')\"";
  // Resuming puts the word resume after codex, and substr(5) cuts those five letters off the fresh
  // command to reuse the rest. The session id and prompt are positional and follow --, which is
  // left out when there is neither. The last row passes two layers: TOML escapes the quote,
  // backslash, newline and tab, and the shell's single quotes then leave those backslashes alone.
  struct Case {
    CardInput in;
    std::string command;
  } cases[] = {
      {{.prompt = "/w/.prompt"}, fresh + " --" + prompt},
      {{.resume = "s9", .prompt = "/w/.prompt"}, "codex resume" + fresh.substr(5) + " -- 's9'" + prompt},
      {{.resume = "", .prompt = "/w/.prompt"}, fresh + " --" + prompt},
      {{}, fresh},
      {{.model = "", .resume = "s9"}, "codex resume" + fresh.substr(5) + " -- 's9'"},
      {{.model = "o'3", .prompt = ""},
       "codex --cd '/w/a' --add-dir '/w/b' --add-dir '/w/a.git' -c 'mcp_servers.morvex.env.MORVEX_TASK=\"t1\"' "
       "--model 'o'\\''3' --sandbox workspace-write --ask-for-approval never --dangerously-bypass-hook-trust"},
      {{.env = {{"V", "q\"\\\n\t"}}},
       "codex --cd '/w/a' --add-dir '/w/b' --add-dir '/w/a.git' -c 'mcp_servers.morvex.env.V=\"q\\\"\\\\\\n\\t\"' "
       "--sandbox workspace-write --ask-for-approval never --dangerously-bypass-hook-trust"},
  };
  for (const auto& c : cases) {
    auto line = build(c.in);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(line->command, c.command);
    EXPECT_EQ(line->pairs, (agents::Pairs{{"CODEX_HOME", (*paths::root() / "codex").string()}}));
  }
}

TEST(CodexCard, RefusalsLeaveNoHome) {
  // Other tests create this folder, so it has to go first; its absence at the end then shows that
  // refused input is caught before the home is made.
  fs::remove_all(*paths::root() / "codex");
  // A single non-string entry spoils the whole writable list; the good entries are not used on
  // their own.
  struct Case {
    CardInput in;
    std::string error;
  } cases[] = {
      {{.prepared = json::parse(R"({"writable":"/w/a.git"})")}, "not a list of strings: writable"},
      {{.prepared = json::parse(R"({"writable":["/x",1]})")}, "not a list of strings: writable"},
      {{.env = {{"1X", "v"}}}, "not an environment variable name: 1X"},
  };
  for (const auto& c : cases) EXPECT_EQ(build(c.in).error(), c.error);
  EXPECT_FALSE(fs::exists(*paths::root() / "codex"));
}

TEST(CodexTurn, ArgumentsHomeAndStdin) {
  // The old CODEX_HOME is there to show the order of steps: the overrides below still carry /old,
  // while the environment ends up with the new home. Setting the home first would put the new path
  // in both.
  agents::Pairs env = {{"MORVEX_TASK", "t1"}, {"CODEX_HOME", "/old"}, {"A", "x"}};
  agents::Chore chore{.prompt = "do $(this); 'now'", .model = "gpt-5", .home = "/s/codex-action"};
  auto spawn = agents::codex::turn(env, chore);
  ASSERT_TRUE(spawn) << spawn.error();
  EXPECT_EQ(spawn->args, (std::vector<std::string>{"exec", "--json", "--sandbox", "workspace-write", "-c",
                                                   "mcp_servers.morvex.env.A=\"x\"", "-c",
                                                   "mcp_servers.morvex.env.CODEX_HOME=\"/old\"", "-c",
                                                   "mcp_servers.morvex.env.MORVEX_TASK=\"t1\"", "--model", "gpt-5"}));
  // The prompt goes in as raw text on stdin, so the $( ), semicolon and quotes in it meet no
  // shell.
  EXPECT_EQ(spawn->stdin_text, chore.prompt);
  EXPECT_EQ(env, (agents::Pairs{{"MORVEX_TASK", "t1"}, {"CODEX_HOME", "/s/codex-action"}, {"A", "x"}}));

  // With no variables and an empty model, neither -c nor --model appears, and CODEX_HOME is added
  // because there is no entry to replace.
  agents::Pairs bare;
  auto plain = agents::codex::turn(bare, {.prompt = "p", .model = "", .home = "/h"});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->args, (std::vector<std::string>{"exec", "--json", "--sandbox", "workspace-write"}));
  EXPECT_EQ(bare, (agents::Pairs{{"CODEX_HOME", "/h"}}));

  // The first row has both a bad model and no home, and the missing home is the one reported. An
  // empty home is refused as a bad value, not as a missing one.
  struct Case {
    agents::Chore chore;
    std::string error;
  } cases[] = {
      {{.prompt = "p", .model = "-bad"}, "a Codex turn needs its home"},
      {{.prompt = "p", .model = "-bad", .home = "/h"}, "not a model: -bad"},
      {{.prompt = "p", .home = "-h"}, "not a codex home: -h"},
      {{.prompt = "p", .home = ""}, "not a codex home: "},
  };
  for (const auto& c : cases) {
    // A fresh list for each case, because turn() writes to the one it is given.
    agents::Pairs e;
    EXPECT_EQ(agents::codex::turn(e, c.chore).error(), c.error);
  }
}

TEST(CodexAssistant, ArgumentsResumeAndTab) {
  agents::Talk talk{.others = {"/w/a", "/w/b"}, .model = "m", .prompt = "hi", .resume = "r1", .tab = "t\"1"};
  auto spawn = agents::codex::assistant(talk);
  ASSERT_TRUE(spawn) << spawn.error();
  // The tab becomes an override too, with its quote escaped. When resuming, the closing - stands
  // where the prompt would be and tells Codex to read it from stdin.
  EXPECT_EQ(spawn->args, (std::vector<std::string>{
                             "exec", "--json", "--sandbox", "read-only", "--add-dir", "/w/a", "--add-dir", "/w/b", "-c",
                             "mcp_servers.morvex.env.MORVEX_TAB=\"t\\\"1\"", "--model", "m", "resume", "r1", "-"}));
  EXPECT_EQ(spawn->stdin_text, "hi");
  auto fresh = agents::codex::assistant({.prompt = "hi"});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->args, (std::vector<std::string>{"exec", "--json", "--sandbox", "read-only"}));

  // The prompt is checked before the session id, as the first row shows. Empty tab and resume
  // values are refused here, while the card above treats an empty resume as a fresh start.
  struct Case {
    agents::Talk talk;
    std::string error;
  } cases[] = {
      {{.resume = "-r"}, "a Codex assistant turn needs its prompt"},
      {{.others = {"-w"}, .prompt = "p"}, "not a worktree path: -w"},
      {{.prompt = "p", .tab = ""}, "not a tab: "},
      {{.model = "-m", .prompt = "p"}, "not a model: -m"},
      {{.prompt = "p", .resume = "-r"}, "not a session id: -r"},
      {{.prompt = "p", .resume = ""}, "not a session id: "},
  };
  for (const auto& c : cases) EXPECT_EQ(agents::codex::assistant(c.talk).error(), c.error);
}

// Linking must be repeatable, so every home is linked twice and a link that already exists is no
// error. The project counts for the assistant alone: the action home gets one and its folder does
// not change. read_symlink returns the stored path and does not need the target to exist.
TEST(CodexLinkAuth, HomesAndRefusals) {
  auto root = *paths::root();
  auto target = *paths::home() / ".codex" / "auth.json";
  struct Case {
    std::string home;
    std::optional<std::string> project;
    fs::path folder;
  } homes[] = {
      {"card", std::nullopt, root / "codex"},
      {"action", "ignored", root / "codex-action"},
      {"assistant", "p1", root / "projects" / "p1" / "codex"},
  };
  for (const auto& c : homes) {
    for (int twice = 0; twice < 2; ++twice) {
      auto ok = agents::codex::codex_link_auth(c.home, c.project);
      ASSERT_TRUE(ok) << ok.error();
      EXPECT_EQ(fs::read_symlink(c.folder / "auth.json"), target);
    }
  }
  EXPECT_EQ(agents::codex::codex_link_auth("assistant", std::nullopt).error(),
            "the assistant's Codex home needs a project");
  // The id becomes a folder name under projects, and ../x would lead out of it.
  EXPECT_EQ(agents::codex::codex_link_auth("assistant", "../x").error(), "not a project id: ../x");
  EXPECT_EQ(agents::codex::codex_link_auth("user", std::nullopt).error(), "no Codex home called user");
  // The same call as above now fails on HOME, so the link's target is worked out before the name
  // of the home is judged.
  testkit::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(agents::codex::codex_link_auth("user", std::nullopt).error(), "HOME is not set");
}

TEST(CodexProbes, LoginStatusAndModelsOnTheFake) {
  testkit::FakeAgents fakes;
  // Just 0 and 1 are answers; any other status means the probe failed and says nothing about the
  // login.
  struct Case {
    std::optional<std::string> exit;
    agents::Login want;
  } cases[] = {{"0", agents::Login::yes},
               {"1", agents::Login::no},
               {"2", agents::Login::unknown},
               {"7", agents::Login::unknown}};
  for (const auto& c : cases) {
    testkit::ScopedEnv code("FAKE_LOGIN_STATUS_EXIT", c.exit);
    EXPECT_EQ(agents::codex::logged_in(), c.want) << *c.exit;
    EXPECT_EQ(fakes.argv(), (std::vector<std::string>{"login", "status"}));
  }
  {
    testkit::ScopedEnv text("FAKE_DEBUG_MODELS_OUT", "gpt-5\n\xff o3\n");
    auto models = agents::codex::codex_models();
    ASSERT_TRUE(models);
    // The byte 0xFF can never occur in UTF-8, so it is replaced by U+FFFD, which is EF BF BD, and
    // the text around it is kept.
    EXPECT_EQ(*models, "gpt-5\n\xEF\xBF\xBD o3\n");
    EXPECT_EQ(fakes.argv(), (std::vector<std::string>{"debug", "models"}));
    // The listing is asked with the card's home, so it runs under the same Codex folder as a card
    // does.
    EXPECT_EQ(fakes.env("CODEX_HOME"), (*paths::root() / "codex").string());
    testkit::ScopedEnv fails("FAKE_DEBUG_MODELS_EXIT", "1");
    EXPECT_FALSE(agents::codex::codex_models());
  }
  // Hides the fake as well, so nothing can be started: the login is unknown and there is no list.
  testkit::ScopedEnv bare("PATH", "/nonexistent");
  EXPECT_EQ(agents::codex::logged_in(), agents::Login::unknown);
  EXPECT_FALSE(agents::codex::codex_models());
}

}  // namespace
