/*
 * Pins down the agent table and the helpers that turn a card into a command line. The quoting
 * tests hand their result to a real `sh`, because what counts is what the shell reads back, and
 * the link and settings tests work on real files in temporary folders. The last tests share a
 * fixture that points MORVEX_HOME at such a folder, so that active.json there decides whether the
 * API key is passed on.
 */
#include "agents/agents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "paths.h"
#include "support/temp.h"
#include "support/tmux_fixture.h"

namespace {

namespace fs = std::filesystem;
using agents::json;
using testkit::ScopedEnv;

TEST(AgentsRegistry, FiveAgentsInOrderWithTheirFields) {
  struct Row {
    std::string id;
    std::vector<std::string> billing;
    unsigned interrupt;
    bool assistant, models;
  } rows[] = {
      {"claude",
       {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL", "CLAUDE_CODE_USE_BEDROCK",
        "CLAUDE_CODE_USE_VERTEX"},
       0,
       true,
       false},
      {"codex", {"OPENAI_API_KEY", "CODEX_API_KEY", "CODEX_ACCESS_TOKEN", "OPENAI_BASE_URL"}, 0, true, false},
      {"grok", {"XAI_API_KEY", "GROK_CODE_XAI_API_KEY", "GROK_CLI_CHAT_PROXY_BASE_URL"}, 1, false, false},
      {"agy", {"GEMINI_API_KEY"}, 0, false, false},
      {"opencode",
       {"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GOOGLE_GENERATIVE_AI_API_KEY", "XAI_API_KEY", "OPENROUTER_API_KEY"},
       2,
       false,
       true},
  };
  // Checked first and fatally, because the loop uses the same index for both tables.
  ASSERT_EQ(agents::AGENTS.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& a = agents::AGENTS[i];
    EXPECT_EQ(a.id, rows[i].id);
    EXPECT_EQ(a.program, rows[i].id);
    EXPECT_EQ(std::vector<std::string>(a.billing.begin(), a.billing.end()), rows[i].billing) << a.id;
    EXPECT_EQ(a.interrupt, rows[i].interrupt) << a.id;
    EXPECT_EQ(a.assistant != nullptr, rows[i].assistant) << a.id;
    EXPECT_EQ(a.models != nullptr, rows[i].models) << a.id;
    auto got = agents::get(rows[i].id);
    ASSERT_TRUE(got);
    // Compares addresses: `get` must answer the table's own entry, not a copy of it.
    EXPECT_EQ(*got, &a);
  }
  EXPECT_EQ((*agents::get("agy"))->logged_in(), agents::Login::unknown);
}

TEST(AgentsRegistry, UnknownIdsAreRefused) {
  // Ids match exactly: neither case nor a trailing space is forgiven, and the message repeats the
  // id as it was given.
  for (std::string id : {"Claude", "", "gpt", "claude "}) {
    auto got = agents::get(id);
    ASSERT_FALSE(got) << id;
    EXPECT_EQ(got.error(), "not an agent: " + id);
  }
}

// The same hook name can map differently per agent: "StopCancelled" becomes "Stop" for grok but
// stays itself for codex. Names that need no translation come back unchanged, as "Stop" does for
// opencode.
TEST(AgentsRegistry, HookNamesMapToClaudeCodes) {
  struct Case {
    std::string agent, hook, canonical;
  } cases[] = {
      {"claude", "Stop", "Stop"},
      {"codex", "StopCancelled", "StopCancelled"},
      {"grok", "StopCancelled", "Stop"},
      {"grok", "Notification", "Notification"},
      {"agy", "PreInvocation", "UserPromptSubmit"},
      {"opencode", "dispose", "SessionEnd"},
      {"opencode", "session.idle", "Stop"},
      {"opencode", "session.error", "StopFailure"},
      {"opencode", "morvex.started", "SessionStart"},
      {"opencode", "session.status", "UserPromptSubmit"},
      {"opencode", "permission.asked", "Notification"},
      {"opencode", "permission.replied", "UserPromptSubmit"},
      {"opencode", "tool.execute.after", "PostToolUse"},
      {"opencode", "Stop", "Stop"},
  };
  for (const auto& c : cases) EXPECT_EQ((*agents::get(c.agent))->event(c.hook), c.canonical) << c.agent << c.hook;
}

TEST(AgentsQuote, ShellReadsQuotedWordsBack) {
  EXPECT_EQ(agents::shquote(""), "''");
  // A single quote cannot stand inside single quotes, so the quoting closes, adds an escaped quote
  // and opens again.
  EXPECT_EQ(agents::shquote("it's"), "'it'\\''s'");
  for (std::string text : {"plain", "it's", "$HOME `x` \"y\" \\ \n ;&|", "''"}) {
    // `printf %s` prints its arguments without separators, so a text that fell apart into several
    // words would come back without its spaces and fail the comparison.
    auto ran = procs::run({.argv = {"sh", "-c", "printf %s " + agents::shquote(text)}});
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->out, text);
  }
}

TEST(AgentsQuote, BodyInlinesAFileWhoseNameHasAQuote) {
  testkit::TempDir dir;
  auto file = dir.path() / "it's the prompt";
  testkit::write_file(file, "do $this 'now'");
  EXPECT_EQ(agents::body("/tmp/p"), "\"$(cat '/tmp/p')\"");
  // The file's name needs its own quoting inside the command substitution. The outer double quotes
  // keep the content one word, and the shell does not expand it again, so `$this` and the quotes
  // in it survive.
  auto ran = procs::run({.argv = {"sh", "-c", "printf %s " + agents::body(file.string())}});
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->out, "do $this 'now'");
}

// A value with a leading dash would reach the agent's program looking like an option; a dash
// further in, as in "a-b", is harmless.
TEST(AgentsValue, RefusesEmptyAndLeadingDash) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {{"opus", true}, {"a-b", true}, {"", false}, {"-x", false}, {"--model", false}};
  for (const auto& c : cases) {
    auto v = agents::value("model", c.text);
    EXPECT_EQ(bool(v), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(v.error(), "not a model: " + c.text);
    }
  }
}

TEST(AgentsCard, PreparedTextAndListReads) {
  std::string cwd = "/w";
  std::vector<std::string> others;
  agents::Pairs env;
  json prepared = json::parse(R"({"s":"x","n":null,"num":3,"l":["a","b"],"mixed":["a",1],"str":"a","obj":{}})");
  agents::Card card{std::nullopt, std::nullopt, std::nullopt, cwd, others, env, prepared};
  EXPECT_EQ(**card.text("s"), "x");
  // A missing key is a success without a value, whereas a key that is present but null is an
  // error, as the next line shows.
  EXPECT_FALSE(*card.text("absent"));
  for (std::string key : {"n", "num", "l"}) EXPECT_EQ(card.text(key).error(), "not a string: " + key);
  EXPECT_EQ(*card.list("l"), (std::vector<std::string>{"a", "b"}));
  // Here too a missing key is no error: it reads as an empty list.
  EXPECT_TRUE(card.list("absent")->empty());
  // One element of another type spoils the whole list, and a single string is not taken as a list
  // of one.
  for (std::string key : {"n", "mixed", "str", "obj"})
    EXPECT_EQ(card.list(key).error(), "not a list of strings: " + key);
}

TEST(AgentsLink, MakesOrKeepsTheLink) {
  testkit::TempDir dir;
  auto target = dir.path() / "target";
  auto at = dir.path() / "at";
  ASSERT_TRUE(agents::link(target, at));  // the target need not exist
  EXPECT_EQ(fs::read_symlink(at), target);
  // `lstat` looks at the link itself; `stat` would follow it to a target that does not exist. An
  // unchanged inode number shows that the second call kept the link.
  struct stat before, after;
  ASSERT_EQ(lstat(at.c_str(), &before), 0);
  ASSERT_TRUE(agents::link(target, at));
  ASSERT_EQ(lstat(at.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // left alone, not made again

  testkit::write_file(dir.path() / "file", "x");
  // An ordinary file in the way is replaced by the link.
  ASSERT_TRUE(agents::link(target, dir.path() / "file"));
  EXPECT_EQ(fs::read_symlink(dir.path() / "file"), target);

  // A link that points elsewhere is turned to the new target.
  ASSERT_TRUE(agents::link(dir.path() / "other", at));
  EXPECT_EQ(fs::read_symlink(at), dir.path() / "other");

  // The parent folder is not created; the system's error comes back with the path of the link, not
  // of the target.
  auto bad = agents::link(target, dir.path() / "missing" / "at");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), paths::sys_error(dir.path() / "missing" / "at", ENOENT));
}

TEST(AgentsProbe, MissingProgramGivesNothing) {
  EXPECT_FALSE(agents::probe("morvex-no-such-agent", "auth", "status"));
  // A program that ran but failed is still an answer, with its output and exit code kept; only one
  // that could not be started gives nothing.
  auto ran = agents::probe("sh", "-c", "echo hi; exit 4");
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->out, "hi\n");
  EXPECT_EQ(ran->code, 4);
}

// The card line with each state of the API-billing switch.
class AgentsLine : public ::testing::Test {
 protected:
  // Members are built in this order, so the folder exists before MORVEX_HOME is set from its path,
  // and the parts of the card exist before the card does.
  testkit::TempDir dir{"mline"};
  ScopedEnv home{"MORVEX_HOME", dir.path().string()};
  ScopedEnv key{"ANTHROPIC_API_KEY", std::string("sk-app-key")};
  ScopedEnv token{"ANTHROPIC_AUTH_TOKEN", std::nullopt};
  std::string cwd = "/w";
  std::vector<std::string> others;
  agents::Pairs env;
  json prepared = json::parse(R"({"settings":"/p/s.json","instructions":"/p/i.md","mcp":"/p/m.json"})");
  agents::Card card{std::nullopt, std::nullopt, std::nullopt, cwd, others, env, prepared};
};

// Only an object whose "passLevers" is the JSON value true turns billing on. The string "true", an
// array and a missing file all leave the key out without making the line fail.
TEST_F(AgentsLine, ApiVariablesComeFirstEmptyUnlessBillingIsOn) {
  struct Case {
    std::optional<std::string> active;  // content of active.json, none for a missing file
    bool passed;
  } cases[] = {
      {std::nullopt, false},
      {R"({})", false},
      {R"({"passLevers":false})", false},
      {R"({"passLevers":"true"})", false},
      {R"([true])", false},
      {R"({"passLevers":true})", true},
  };
  for (const auto& c : cases) {
    // Clears what the previous case wrote, so that a case without content really runs without the
    // file; removing a missing file is no error.
    fs::remove(dir.path() / "active.json");
    if (c.active) testkit::write_file(dir.path() / "active.json", *c.active);
    auto line = agents::line("claude", card);
    ASSERT_TRUE(line) << line.error();
    // The key travels under Morvex's own name and Claude Code's own variable stays empty, so the session does not
    // stop at "Do you want to use this API key?".
    agents::Pairs want = {{"MORVEX_ANTHROPIC_API_KEY", c.passed ? "sk-app-key" : ""},
                          {"ANTHROPIC_AUTH_TOKEN", ""},
                          {"ANTHROPIC_BASE_URL", ""},
                          {"CLAUDE_CODE_USE_BEDROCK", ""},
                          {"CLAUDE_CODE_USE_VERTEX", ""},
                          {"ANTHROPIC_API_KEY", ""},
                          {"CLAUDE_CODE_ADDITIONAL_DIRECTORIES_CLAUDE_MD", "1"}};
    // Even with billing on, ANTHROPIC_AUTH_TOKEN stays empty, because the fixture gives it no
    // value to pass.
    EXPECT_EQ(line->pairs, want) << c.active.value_or("(missing)");
  }
}

// Broken JSON is not treated like a missing file: the line fails instead of quietly going on with
// billing off.
TEST_F(AgentsLine, MalformedSettingsFailWithPathAndParserMessage) {
  testkit::write_file(dir.path() / "active.json", "{\"passLevers\":");
  auto line = agents::line("claude", card);
  ASSERT_FALSE(line);
  // The message names the path with symbolic links resolved, so the expected one is built from the
  // canonical folder, which also holds where the temporary folder is reached through a link.
  auto path = (fs::canonical(dir.path()) / "active.json").string();
  // `rfind` from position 0 can match only at the start, so this checks that the message begins
  // with the path.
  EXPECT_EQ(line.error().rfind(path + ": ", 0), 0u) << line.error();
  EXPECT_NE(line.error().find("parse error"), std::string::npos) << line.error();
}

TEST_F(AgentsLine, UnknownAgentAndBuilderErrorsPassThrough) {
  EXPECT_EQ(agents::line("gpt", card).error(), "not an agent: gpt");
  // Without a "settings" entry the claude builder refuses, and `line` hands its sentence on with
  // nothing added.
  json none = json::object();
  agents::Card bare{std::nullopt, std::nullopt, std::nullopt, cwd, others, env, none};
  EXPECT_EQ(agents::line("claude", bare).error(), "a Claude Code session needs its settings file");
}

}  // namespace
