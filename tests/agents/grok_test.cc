/*
 * Pins the Grok launches and the probe that reads the login state from the model listing. Both
 * card and turn set GROK_HOME, each to its own folder under paths::root(), and put a link to the
 * user's auth.json there, so building a launch touches the disk and needs HOME. The card is a
 * quoted shell line that reads the prompt from a file, while the turn passes the prompt itself as
 * one argument. The probes run a fake grok whose output and exit status come from environment
 * variables.
 */
#include "agents/grok.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "paths.h"
#include "support/fake_agents.h"

namespace {

namespace fs = std::filesystem;
using agents::json;

struct CardInput {
  std::optional<std::string> model, resume, prompt;
  json prepared = json::object();
};

// The other worktree and the variable are set on purpose: neither shows up in the expected
// commands or pairs, so a Grok card must leave both out.
Result<agents::Launch> build(const CardInput& in) {
  static const std::string cwd = "/w/a";
  static const std::vector<std::string> others = {"/w/b"};
  static const agents::Pairs env = {{"MORVEX_TASK", "t"}};
  agents::Card card{in.model, in.resume, in.prompt, cwd, others, env, in.prepared};
  return agents::grok::card(card);
}

TEST(GrokCard, CommandLinesAndHome) {
  // An empty allow list or empty rules add no flag, and each allowed tool gets a flag of its own.
  // The rules row uses the raw-string delimiter j because its JSON contains )" after Edit(*, which
  // would end a plain raw string early.
  struct Case {
    CardInput in;
    std::string command;
  } cases[] = {
      {{.model = "m", .resume = "s1", .prompt = "/w/.prompt", .prepared = json::parse(R"({"allow":["Bash"]})")},
       "grok --resume 's1' -m 'm' --allow 'Bash' -- \"$(cat '/w/.prompt')\""},
      {{.prepared = json::parse(R"({"allow":[]})")}, "grok"},
      {{.model = "", .resume = "", .prompt = ""}, "grok"},
      {{.prepared = json::parse(R"j({"rules":"Work in 'a' and b.","allow":["Read","Edit(*)"]})j")},
       "grok --rules 'Work in '\\''a'\\'' and b.' --allow 'Read' --allow 'Edit(*)'"},
      {{.prepared = json::parse(R"({"rules":""})")}, "grok"},
  };
  for (const auto& c : cases) {
    auto line = build(c.in);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(line->command, c.command);
    EXPECT_EQ(line->pairs, (agents::Pairs{{"GROK_HOME", (*paths::root() / "grok").string()}}));
  }
  // The link is a side effect of the builds above; nothing else in this test creates it.
  EXPECT_EQ(fs::read_symlink(*paths::root() / "grok" / "auth.json"), *paths::home() / ".grok" / "auth.json");
}

TEST(GrokCard, Refusals) {
  // Allow rules are checked one by one, so a dash in the second entry is still caught, and a lone
  // string is not accepted in place of a list.
  struct Case {
    CardInput in;
    std::string error;
  } cases[] = {
      {{.prepared = json::parse(R"({"allow":["Read","-x"]})")}, "not a allow rule: -x"},
      {{.prepared = json::parse(R"({"allow":"Read"})")}, "not a list of strings: allow"},
      {{.prepared = json::parse(R"({"rules":["x"]})")}, "not a string: rules"},
      {{.resume = "-s"}, "not a session id: -s"},
  };
  for (const auto& c : cases) EXPECT_EQ(build(c.in).error(), c.error);
  testkit::ScopedEnv no_home("HOME", std::nullopt);
  // The default input builds well elsewhere; without HOME the path to the user's auth.json cannot
  // be formed.
  EXPECT_EQ(build({}).error(), "HOME is not set");
}

TEST(GrokTurn, PromptIsOneSingleArgument) {
  agents::Pairs env = {{"GROK_HOME", "/old"}, {"A", "1"}};
  // The chore's home has no effect on a Grok turn: the expected GROK_HOME is the action folder
  // under the root, and it replaces the old entry.
  agents::Chore chore{.prompt = "two words\nand a line $(x) ';'", .model = "grok-4", .home = "/ignored"};
  auto spawn = agents::grok::turn(env, chore);
  ASSERT_TRUE(spawn) << spawn.error();
  // Joining flag and prompt with = keeps a prompt that is empty or starts with a dash from being
  // read as a missing value or as another option.
  EXPECT_EQ(spawn->args, (std::vector<std::string>{"--output-format", "streaming-messages-json", "--always-approve",
                                                   "-m", "grok-4", "--single=" + chore.prompt}));
  EXPECT_FALSE(spawn->stdin_text);
  auto home = (*paths::root() / "grok-action").string();
  EXPECT_EQ(env, (agents::Pairs{{"GROK_HOME", home}, {"A", "1"}}));
  EXPECT_EQ(fs::read_symlink(fs::path(home) / "auth.json"), *paths::home() / ".grok" / "auth.json");
  EXPECT_EQ(agents::grok::turn(env, {.prompt = "p", .model = "-m"}).error(), "not a model: -m");
  auto bare = agents::grok::turn(env, {.prompt = "", .model = ""});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args.back(), "--single=");
}

TEST(GrokProbes, LoginFromTheModelListing) {
  testkit::FakeAgents fakes;
  // The first line alone decides, with its case: a blank line in front or a small y gives unknown.
  // A trailing carriage return does no harm. The last row has a good first line but exit status 1,
  // and the status wins.
  struct Case {
    std::string out;
    std::string exit;
    agents::Login want;
  } cases[] = {
      {"You are using grok-4 (team plan)\nmodels...\n", "0", agents::Login::yes},
      {"You are logged in as x\r\n", "0", agents::Login::yes},
      {"You are not authenticated. Run grok login.\n", "0", agents::Login::no},
      {"you are using grok-4\n", "0", agents::Login::unknown},
      {"", "0", agents::Login::unknown},
      {"\nYou are using grok-4\n", "0", agents::Login::unknown},
      {"You are using grok-4\n", "1", agents::Login::unknown},
  };
  for (const auto& c : cases) {
    testkit::ScopedEnv out("FAKE_MODELS_OUT", c.out);
    testkit::ScopedEnv code("FAKE_MODELS_EXIT", c.exit);
    EXPECT_EQ(agents::grok::logged_in(), c.want) << c.out;
    EXPECT_EQ(fakes.argv(), (std::vector<std::string>{"models"}));
  }
  testkit::ScopedEnv out("FAKE_MODELS_OUT", "grok-4\ngrok-code\n");
  EXPECT_EQ(agents::grok::models(), "grok-4\ngrok-code\n");
  // The listing is still set, so this failure comes from the exit status alone.
  testkit::ScopedEnv code("FAKE_MODELS_EXIT", "3");
  EXPECT_FALSE(agents::grok::models());
}

}  // namespace
