/*
 * Pins the Claude Code launches: a shell command line for a card, argument vectors for a turn and
 * for the assistant, and the login probe. The card's values are single-quoted because a shell will
 * read them; the vectors carry bare values, and the cases refuse those that start with a dash.
 * Card tests go through build(), which supplies three prepared file paths unless a case replaces
 * them. The login test puts its own claude script at the front of PATH, so the answer read by
 * logged_in() is under the test's control.
 */
#include "agents/claude.h"

#include <gtest/gtest.h>

#include "support/temp.h"
#include "support/tmux_fixture.h"

namespace {

using agents::json;

struct CardInput {
  // Comes before model, resume and prompt, so a case that sets it must name it first. Replacing it
  // replaces the whole object: the three default paths are not merged in.
  json prepared = json::parse(R"({"settings":"/p/s.json","instructions":"/p/i.md","mcp":"/p/m.json"})");
  std::optional<std::string> model, resume, prompt;
};

Result<agents::Launch> build(const CardInput& in) {
  static const std::string cwd = "/w";
  static const std::vector<std::string> others;
  static const agents::Pairs env;
  agents::Card card{in.model, in.resume, in.prompt, cwd, others, env, in.prepared};
  return agents::claude::card(card);
}

// The prompt is given as a file path, and the shell reads the file through cat; the double quotes
// keep its text a single argument, and the -- before it stops a leading dash from being read as an
// option. Inside single quotes an apostrophe has to close, escape and reopen, so it's becomes
// 'it'\''s'.
TEST(ClaudeCard, CommandLineQuotesEveryValue) {
  const std::string base =
      "claude --settings '/p/s.json' --append-system-prompt-file '/p/i.md' --mcp-config '/p/m.json'";
  struct Case {
    CardInput in;
    std::string command;
  } cases[] = {
      {{.model = "opus", .prompt = "/p/.prompt"}, base + " --model 'opus' -- \"$(cat '/p/.prompt')\""},
      {{}, base},
      {{.model = "", .prompt = ""}, base},
      {{.resume = "abc-123"}, base + " --resume 'abc-123'"},
      {{.model = "it's"}, base + " --model 'it'\\''s'"},
  };
  for (const auto& c : cases) {
    auto line = build(c.in);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(line->command, c.command);
    // The same single pair is expected in every case, whatever the model, resume or prompt.
    EXPECT_EQ(line->pairs, (agents::Pairs{{"CLAUDE_CODE_ADDITIONAL_DIRECTORIES_CLAUDE_MD", "1"}}));
  }
}

// Tells a missing key from one of the wrong type; null is of the wrong type. The fourth row has a
// bad settings value and no mcp at all, and the settings error wins, so a value's type is reported
// ahead of a later missing key.
TEST(ClaudeCard, PreparedFilesAreRequired) {
  struct Case {
    std::string prepared, error;
  } cases[] = {
      {R"({"settings":"s","instructions":"i"})", "a Claude Code session needs its MCP config"},
      {R"({"settings":"s","mcp":"m"})", "a Claude Code session needs its instructions file"},
      {R"({"instructions":"i","mcp":"m"})", "a Claude Code session needs its settings file"},
      {R"({"settings":3,"instructions":"i"})", "not a string: settings"},
      {R"({"settings":"s","instructions":"i","mcp":null})", "not a string: mcp"},
  };
  for (const auto& c : cases) {
    auto line = build({.prepared = json::parse(c.prepared)});
    ASSERT_FALSE(line) << c.prepared;
    EXPECT_EQ(line.error(), c.error);
  }
}

TEST(ClaudeTurn, ArgumentsInOrderWithChecks) {
  agents::Pairs env = {{"A", "1"}};
  // The prompt starts with a dash on purpose: it is accepted because it follows --, whereas a
  // model or path of that shape is refused in the cases below.
  agents::Chore chore{
      .prompt = "-do it", .model = "opus", .mcp = "/m.json", .allow = std::vector<std::string>{"Bash(ls:*)"}};
  auto spawn = agents::claude::turn(env, chore);
  ASSERT_TRUE(spawn) << spawn.error();
  // The fixed mcp__morvex__* pattern comes first and the chore's own patterns follow under the
  // same flag; the -- then closes that list, so the prompt is not taken for one more pattern.
  EXPECT_EQ(spawn->args, (std::vector<std::string>{"--permission-mode", "acceptEdits", "--output-format", "stream-json",
                                                   "--verbose", "--mcp-config", "/m.json", "--model", "opus", "-p",
                                                   "--allowedTools", "mcp__morvex__*", "Bash(ls:*)", "--", "-do it"}));
  EXPECT_FALSE(spawn->stdin_text);
  // The turn takes the environment by a name it could change, as other agents do for their home
  // folder; here it must come back as it was.
  EXPECT_EQ(env, (agents::Pairs{{"A", "1"}}));

  agents::Chore bare{.prompt = "p", .model = "", .mcp = "/m.json"};
  auto plain = agents::claude::turn(env, bare);
  ASSERT_TRUE(plain);
  // Looks at the last four arguments: without an allow list the morvex pattern is still there,
  // directly before -- and the prompt.
  EXPECT_EQ(std::vector<std::string>(plain->args.end() - 4, plain->args.end()),
            (std::vector<std::string>{"--allowedTools", "mcp__morvex__*", "--", "p"}));
  EXPECT_EQ(std::count(plain->args.begin(), plain->args.end(), "--model"), 0);

  // In the last row a good pattern precedes the bad one, so the check has to go through the whole
  // list and not stop at its first entry.
  struct Case {
    agents::Chore chore;
    std::string error;
  } cases[] = {
      {{.prompt = "p"}, "a Claude Code turn needs its MCP config"},
      {{.prompt = "p", .mcp = "-m"}, "not a mcp config path: -m"},
      {{.prompt = "p", .model = "-x", .mcp = "/m"}, "not a model: -x"},
      {{.prompt = "p", .mcp = "/m", .allow = std::vector<std::string>{"Read", "--dangerous"}},
       "not a tool pattern: --dangerous"},
  };
  for (const auto& c : cases) EXPECT_EQ(agents::claude::turn(env, c.chore).error(), c.error);
}

TEST(ClaudeAssistant, ArgumentsInOrderWithChecks) {
  // All fields are set here, so the comparison below fixes the full order of the flags.
  agents::Talk talk{.settings = "/s", .instructions = "/i", .mcp = "/m", .model = "sonnet", .resume = "r1"};
  auto spawn = agents::claude::assistant(talk);
  ASSERT_TRUE(spawn) << spawn.error();
  EXPECT_EQ(spawn->args, (std::vector<std::string>{"--print", "--verbose", "--output-format", "stream-json",
                                                   "--input-format", "stream-json", "--include-partial-messages",
                                                   "--settings", "/s", "--append-system-prompt-file", "/i",
                                                   "--mcp-config", "/m", "--model", "sonnet", "--resume", "r1"}));
  // No text is prepared for stdin, although the arguments select stream-json as the input format.
  EXPECT_FALSE(spawn->stdin_text);

  // An unset path is reported as needed, while an empty one is reported as not a path. An empty
  // resume is refused too, instead of being taken as a wish for a new session.
  struct Case {
    agents::Talk talk;
    std::string error;
  } cases[] = {
      {{.instructions = "/i", .mcp = "/m"}, "the assistant needs its settings file"},
      {{.settings = "/s", .mcp = "/m"}, "the assistant needs its instructions file"},
      {{.settings = "/s", .instructions = "/i"}, "the assistant needs its MCP config"},
      {{.settings = "", .instructions = "/i", .mcp = "/m"}, "not a settings path: "},
      {{.settings = "/s", .instructions = "-i", .mcp = "/m"}, "not a instructions path: -i"},
      {{.settings = "/s", .instructions = "/i", .mcp = "/m", .resume = "-r"}, "not a session id: -r"},
      {{.settings = "/s", .instructions = "/i", .mcp = "/m", .resume = ""}, "not a session id: "},
  };
  for (const auto& c : cases) EXPECT_EQ(agents::claude::assistant(c.talk).error(), c.error);
}

TEST(ClaudeLogin, ReadsLoggedInFromTheStatusJson) {
  testkit::TempDir dir;
  // The temporary folder goes first, so its claude is found before an installed one.
  std::string path = (dir.path().string() + ":") + std::getenv("PATH");
  testkit::ScopedEnv env("PATH", path);
  // The JSON decides and not the exit status: loggedIn false with exit 1 is a clear no. The value
  // must be a boolean, so the string "yes" gives unknown, as does plain text.
  struct Case {
    std::string script;
    agents::Login want;
  } cases[] = {
      {"echo '{\"loggedIn\": true}'", agents::Login::yes},
      {"echo '{\"loggedIn\": false}'; exit 1", agents::Login::no},
      {"echo '{\"loggedIn\": \"yes\"}'", agents::Login::unknown},
      {"echo 'Logged in as someone'", agents::Login::unknown},
      // Nested past the one reader's limit: refused like any unreadable answer, never walked.
      {"printf '{\"loggedIn\": true, \"x\": " + std::string(600, '[') + std::string(600, ']') + "}'",
       agents::Login::unknown},
  };
  for (const auto& c : cases) {
    // The script exits with 9 and prints nothing unless it is called as auth status, so the yes
    // and no rows also prove which arguments were passed.
    testkit::write_file(dir.path() / "claude",
                        "#!/bin/sh\n[ \"$1 $2\" = 'auth status' ] || exit 9\n" + c.script + "\n");
    // Without the execute bit the script could not be started from PATH.
    std::filesystem::permissions(dir.path() / "claude", std::filesystem::perms::owner_all);
    EXPECT_EQ(agents::claude::logged_in(), c.want) << c.script;
  }
  std::filesystem::remove(dir.path() / "claude");
  // PATH now names just the temporary folder, from which claude was removed, so the program cannot
  // be started. That must read as unknown, not as logged out.
  testkit::ScopedEnv bare("PATH", dir.path().string());
  EXPECT_EQ(agents::claude::logged_in(), agents::Login::unknown);
}

}  // namespace
