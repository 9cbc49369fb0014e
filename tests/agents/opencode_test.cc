/*
 * Pins the OpenCode launches, where much of the setup travels as environment pairs instead of
 * flags, and the probes for login and models. A card names its config folder in
 * OPENCODE_CONFIG_DIR, while a turn points the same variable at an action folder it creates. The
 * login probe reads counts from the provider listing, and models() joins two commands: the listing
 * and the debug config that names the default model. A fake opencode plays these commands, steered
 * by environment variables.
 */
#include "agents/opencode.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "paths.h"
#include "support/fake_agents.h"

namespace {

using agents::json;

struct CardInput {
  std::optional<std::string> model, resume, prompt;
  // The config folder is the one prepared entry that a card cannot do without; content and
  // sessions are extras that a case adds.
  json prepared = json::parse(R"({"config":"/w/_oc"})");
};

Result<agents::Launch> build(const CardInput& in) {
  static const std::string cwd = "/w/a";
  static const std::vector<std::string> others;
  static const agents::Pairs env;
  agents::Card card{in.model, in.resume, in.prompt, cwd, others, env, in.prepared};
  return agents::opencode::card(card);
}

TEST(OpencodeCard, CommandLinesAndPairs) {
  // A fresh card passes the prompt as a flag. A resumed one leaves it off the command and hands
  // over the file's path in MORVEX_OPENCODE_PROMPT beside the session id, and without a prompt
  // that variable is absent. An empty resume counts as fresh.
  struct Case {
    CardInput in;
    std::string command;
    agents::Pairs pairs;
  } cases[] = {
      {{.model = "anthropic/x", .prompt = "/w/.prompt"},
       "opencode --model 'anthropic/x' --prompt=\"$(cat '/w/.prompt')\"",
       {{"OPENCODE_CONFIG_DIR", "/w/_oc"}}},
      {{.model = "anthropic/x", .resume = "ses_1", .prompt = "/w/.prompt"},
       "opencode --session 'ses_1' --model 'anthropic/x'",
       {{"OPENCODE_CONFIG_DIR", "/w/_oc"},
        {"MORVEX_OPENCODE_SESSION", "ses_1"},
        {"MORVEX_OPENCODE_PROMPT", "/w/.prompt"}}},
      {{.resume = "ses_1"},
       "opencode --session 'ses_1'",
       {{"OPENCODE_CONFIG_DIR", "/w/_oc"}, {"MORVEX_OPENCODE_SESSION", "ses_1"}}},
      {{.model = "", .resume = "", .prompt = "/w/.prompt"},
       "opencode --prompt=\"$(cat '/w/.prompt')\"",
       {{"OPENCODE_CONFIG_DIR", "/w/_oc"}}},
      {{.prompt = ""}, "opencode", {{"OPENCODE_CONFIG_DIR", "/w/_oc"}}},
      // The shared folder, and the card's own configuration and transcripts' folder as variables.
      {{.prepared = json::parse(
            R"({"config":"/s/opencode","content":"{\"instructions\":[\"/w/_oc/morvex.md\"]}","sessions":"/w/_oc/sessions"})")},
       "opencode",
       {{"OPENCODE_CONFIG_DIR", "/s/opencode"},
        {"OPENCODE_CONFIG_CONTENT", R"({"instructions":["/w/_oc/morvex.md"]})"},
        {"MORVEX_OPENCODE_SESSIONS", "/w/_oc/sessions"}}},
  };
  for (const auto& c : cases) {
    auto line = build(c.in);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(line->command, c.command);
    EXPECT_EQ(line->pairs, c.pairs);
  }
}

TEST(OpencodeCard, Refusals) {
  // The content must be a string that holds JSON, since it is passed on as a variable's value; an
  // object in its place is refused.
  struct Case {
    CardInput in;
    std::string error;
  } cases[] = {
      {{.prepared = json::object()}, "an OpenCode card needs its config folder"},
      {{.prepared = json::parse(R"({"config":7})")}, "not a string: config"},
      {{.prepared = json::parse(R"({"config":"/s","content":{}})")}, "not a string: content"},
      {{.resume = "-s"}, "not a session id: -s"},
      {{.model = "-m"}, "not a model: -m"},
  };
  for (const auto& c : cases) EXPECT_EQ(build(c.in).error(), c.error);
}

TEST(OpencodeTurn, ConfigHomeAndStdin) {
  // The old value has to be replaced, otherwise the turn would run with the configuration of
  // whoever started it.
  agents::Pairs env = {{"OPENCODE_CONFIG_DIR", "/old"}};
  auto spawn = agents::opencode::turn(env, {.prompt = "fix \"it\"", .model = "openai/gpt"});
  ASSERT_TRUE(spawn) << spawn.error();
  EXPECT_EQ(spawn->args, (std::vector<std::string>{"run", "--format", "json", "--auto", "--model", "openai/gpt"}));
  // Stdin gets the bare prompt text, with no JSON around it and its quotes unescaped.
  EXPECT_EQ(spawn->stdin_text, "fix \"it\"");
  auto home = *paths::root() / "opencode-action";
  EXPECT_TRUE(std::filesystem::is_directory(home));
  EXPECT_EQ(env, (agents::Pairs{{"OPENCODE_CONFIG_DIR", home.string()}}));
  EXPECT_EQ(agents::opencode::turn(env, {.prompt = "p", .model = "-m"}).error(), "not a model: -m");
}

TEST(OpencodeProbes, LoginCountsAndModelsInTheHomeFolder) {
  testkit::FakeAgents fakes;
  // Credentials and environment variables both count: 0 and 2 make a yes. Environment variables
  // alone give unknown, so a credentials count has to be present. A line without a number is
  // passed over, as in "Some credentials here". The value 99999999999 does not fit in 32 bits, and
  // that row must still end in yes.
  struct Case {
    std::string out;
    agents::Login want;
  } cases[] = {
      {"┌  Credentials ~/.local/share/opencode/auth.json\n│\n└  2 credentials\n", agents::Login::yes},
      {"└  0 credentials\n", agents::Login::no},
      {"└  0 credentials\r\n┌  Environment\n└  2 environment variables\n", agents::Login::yes},
      {"└  1 credential\n", agents::Login::yes},
      {"└  +3 credentials\n", agents::Login::yes},
      {"└  2 environment variables\n", agents::Login::unknown},
      {"Some credentials here\n└  0 credentials\n└  0 environment\n", agents::Login::no},
      {"└  99999999999 credentials\n└  1 credentials\n", agents::Login::yes},
      {"", agents::Login::unknown},
  };
  for (const auto& c : cases) {
    testkit::ScopedEnv out("FAKE_PROVIDERS_LIST_OUT", c.out);
    EXPECT_EQ(agents::opencode::logged_in(), c.want) << c.out;
  }
  {
    // The text outranks the exit status here, unlike in the Grok probe: status 1 with a count of 0
    // is a no. The line also shows that the leading mark need not be the box character.
    testkit::ScopedEnv out("FAKE_PROVIDERS_LIST_OUT", "x 0 credentials\n");
    testkit::ScopedEnv code("FAKE_PROVIDERS_LIST_EXIT", "1");
    EXPECT_EQ(agents::opencode::logged_in(), agents::Login::no);
  }

  // Stays set for all the model checks below, so just the config output changes between them.
  testkit::ScopedEnv models("FAKE_MODELS_OUT", "anthropic/x\nopenai/y\n");
  {
    testkit::ScopedEnv config("FAKE_DEBUG_CONFIG_OUT", R"({"model":"openai/y","theme":"x"})");
    EXPECT_EQ(agents::opencode::models(), "default: openai/y\nanthropic/x\nopenai/y\n");
    // The command runs in the home folder, so the default does not depend on where the caller
    // happens to be.
    EXPECT_EQ(fakes.recorded("cwd"), paths::home()->string());
  }
  // Five ways of having no usable default: no model key, a failed command, text that is not JSON,
  // a number as the model, and nesting too deep for the reader. In each the list comes back
  // without the default line, not as an error.
  struct Config {
    std::string out, exit;
  } plain[] = {{R"({"theme":"x"})", "0"},
               {R"({"model":"x"})", "1"},
               {"not json", "0"},
               {R"({"model":3})", "0"},
               {R"({"model":"x","deep":)" + std::string(600, '[') + std::string(600, ']') + "}", "0"}};
  for (const auto& c : plain) {
    testkit::ScopedEnv config("FAKE_DEBUG_CONFIG_OUT", c.out);
    testkit::ScopedEnv code("FAKE_DEBUG_CONFIG_EXIT", c.exit);
    EXPECT_EQ(agents::opencode::models(), "anthropic/x\nopenai/y\n") << c.out;
  }
  // The list itself is required, so its failure fails the call, whereas a missing default is
  // tolerated.
  testkit::ScopedEnv fails("FAKE_MODELS_EXIT", "1");
  EXPECT_FALSE(agents::opencode::models());
}

}  // namespace
