/*
 * Pins how an Antigravity card, a single turn and the model listing are launched, and how folders
 * are added to the tool's settings file. The card test goes through build(), and building a card
 * also records its folders under "trustedWorkspaces" in settings_file(), so that test clears the
 * settings folder first and reads the file afterwards. The trust tests call trust() directly on
 * files in a temporary folder, covering merging, links, refusals and threads. The turn test
 * compares an argument vector, where values need no shell quoting, while the card test compares
 * one shell string, where they do.
 */
#include "agents/antigravity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "paths.h"
#include "support/fake_agents.h"
#include "support/temp.h"

namespace {

namespace fs = std::filesystem;
using agents::json;

fs::path settings_file() { return *paths::home() / ".gemini" / "antigravity-cli" / "settings.json"; }

struct CardInput {
  // An unset field and an empty string are separate inputs here, and the cases try both. The cases
  // use designated initializers, which must name fields in declaration order, so moving a field
  // breaks them.
  std::optional<std::string> model, resume, prompt;
  json prepared = json::parse(R"({"config":"/w/_agent-agy"})");
  std::vector<std::string> others = {"/w/b"};
};

// The working folder and environment are static, so they outlive any Launch returned from here.
// Every call uses /w/a as the working folder, which is why that path heads the trusted list
// checked below.
Result<agents::Launch> build(const CardInput& in) {
  static const std::string cwd = "/w/a";
  static const agents::Pairs env;
  agents::Card card{in.model, in.resume, in.prompt, cwd, in.others, env, in.prepared};
  return agents::antigravity::card(card);
}

// The settings folder is removed first so that the list at the end can come from these cases
// alone. Empty model, resume and prompt must give the same command as unset ones.
TEST(AntigravityCard, CommandLinesAndTrustedFolders) {
  fs::remove_all(settings_file().parent_path());
  struct Case {
    CardInput in;
    std::string command;
  } cases[] = {
      {{.resume = "c1", .prompt = "/w/.prompt"},
       "agy --add-dir '/w/_agent-agy' --add-dir '/w/b' --conversation 'c1' --prompt-interactive=\"$(cat "
       "'/w/.prompt')\""},
      {{.model = "", .resume = "", .others = {}}, "agy --add-dir '/w/_agent-agy'"},
      {{.model = "gemini-3", .prompt = ""}, "agy --add-dir '/w/_agent-agy' --add-dir '/w/b' --model 'gemini-3'"},
  };
  for (const auto& c : cases) {
    auto line = build(c.in);
    // Stops the test before a failed result is dereferenced on the next lines.
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(line->command, c.command);
    EXPECT_TRUE(line->pairs.empty());
  }
  // The first case adds the working folder and then /w/b; the other two bring nothing new, so
  // neither path appears twice. The text is compared exactly: two-space indent and no newline at
  // the end.
  EXPECT_EQ(testkit::read_file(settings_file()), "{\n  \"trustedWorkspaces\": [\n    \"/w/a\",\n    \"/w/b\"\n  ]\n}");

  // A missing config key and a null one get different messages: null counts as present but of the
  // wrong type.
  struct Bad {
    CardInput in;
    std::string error;
  } bad[] = {
      {{.prepared = json::object()}, "an Antigravity card needs its config folder"},
      {{.prepared = json::parse(R"({"config":null})")}, "not a string: config"},
  };
  for (const auto& c : bad) EXPECT_EQ(build(c.in).error(), c.error);
}

TEST(AntigravityTrust, EditsOnlyWhatIsNewAndKeepsTheRest) {
  testkit::TempDir dir;
  auto file = dir.path() / "settings.json";
  testkit::write_file(file, R"({"theme": "dark", "trustedWorkspaces": ["/w/a", 3], "zeta": {"k": [1, 2]}})");
  ::chmod(file.c_str(), 0640);
  // Folders are compared as plain text: /w/a is already listed, /w/b and /w/b/ count as two
  // entries, and the second /w/b is dropped. The number 3 in the list is no folder but must
  // survive in its place.
  ASSERT_TRUE(agents::antigravity::trust(file, {"/w/a", "/w/b", "/w/b/", "/w/b"}));
  EXPECT_EQ(json::parse(testkit::read_file(file)),
            json::parse(R"({"theme":"dark","trustedWorkspaces":["/w/a",3,"/w/b","/w/b/"],"zeta":{"k":[1,2]}})"));
  // The mode 0640 set above must outlast the rewrite; a newly created replacement file would not
  // have it by itself.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Nothing new: the file is not written at all.
  auto before = fs::last_write_time(file);
  std::string text = testkit::read_file(file);
  // Lets the clock move on, so that a rewrite would show as a later write time instead of falling
  // within the same timestamp.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(agents::antigravity::trust(file, {"/w/b", "/w/a"}));
  EXPECT_EQ(fs::last_write_time(file), before);
  EXPECT_EQ(testkit::read_file(file), text);
  // A missing key goes after the others; no temporary file is left beside.
  testkit::write_file(file, R"({"b": 1, "a": 2})");
  ASSERT_TRUE(agents::antigravity::trust(file, {"/x"}));
  // Key order is part of the check: b stays ahead of a, although sorting would swap them.
  EXPECT_EQ(testkit::read_file(file), "{\n  \"b\": 1,\n  \"a\": 2,\n  \"trustedWorkspaces\": [\n    \"/x\"\n  ]\n}");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AntigravityTrust, ThroughASymbolicLinkTheTargetChanges) {
  testkit::TempDir dir;
  auto real = dir.path() / "dotfiles" / "agy.json";
  testkit::write_file(real, "{}");
  auto file = dir.path() / "settings.json";
  // The link text is relative, so it is resolved from the link's own folder and not from the
  // process's working folder. Renaming a new file over settings.json would replace the link, which
  // the is_symlink check would catch.
  fs::create_symlink("dotfiles/agy.json", file);
  ASSERT_TRUE(agents::antigravity::trust(file, {"/w/a"}));
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(json::parse(testkit::read_file(real)), json::parse(R"({"trustedWorkspaces":["/w/a"]})"));
}

TEST(AntigravityTrust, RefusalsLeaveTheFileUntouched) {
  testkit::TempDir dir;
  auto file = dir.path() / "settings.json";
  // Columns count from 1. The unclosed list has 23 characters, so its error is at 24, the end of
  // the input. In the deep value six characters precede the brackets and the outer object is level
  // 1, so the 512th bracket, at 6 + 512 = 518, opens level 513.
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"trustedWorkspaces": "/w/a"})", ": trustedWorkspaces is not a list"},
      {R"(["/w/a"])", ": not an object"},
      {R"({"trustedWorkspaces": [)", ": parse error at line 1, column 24"},
      {"{\"a\": \"\xff\"}", ": parse error at line 1, column 8"},
      // Written back whole, a value this deep would overflow the stack.
      {R"({"x": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
       ": parse error at line 1, column 518: syntax error while parsing value - nesting deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    testkit::write_file(file, c.text);
    auto r = agents::antigravity::trust(file, {"/w/a"});
    ASSERT_FALSE(r) << c.text;
    // Compares a prefix, since the parser adds its own wording after the column.
    EXPECT_TRUE(r.error().starts_with(file.string() + c.error)) << r.error();
    EXPECT_EQ(testkit::read_file(file), c.text);
  }
  fs::remove(file);
  // With a folder at the path the file cannot be read as settings; the rest of the message is left
  // open, and just the path in front is checked.
  fs::create_directory(file);
  EXPECT_TRUE(agents::antigravity::trust(file, {"/w/a"}).error().starts_with(file.string() + ": "));
}

// Eight threads each add a different folder to a file that does not exist yet. If two of them read
// the same old list, the later write would drop the earlier one's folder and the size would fall
// below 8.
TEST(AntigravityTrust, ConcurrentStartsKeepEveryFolder) {
  testkit::TempDir dir;
  auto file = dir.path() / "settings.json";
  std::vector<std::thread> starts;
  for (int i = 0; i < 8; ++i)
    starts.emplace_back([&, i] { (void)agents::antigravity::trust(file, {"/w/" + std::to_string(i)}); });
  for (auto& t : starts) t.join();
  EXPECT_EQ(json::parse(testkit::read_file(file))["trustedWorkspaces"].size(), 8u);
}

TEST(AntigravityTurn, JsonLineOnStdin) {
  agents::Pairs env = {{"A", "1"}};
  auto spawn = agents::antigravity::turn(env, {.prompt = "say \"hi\"\nthen stop", .model = "gemini-3"});
  ASSERT_TRUE(spawn) << spawn.error();
  auto home = (*paths::root() / "agy-action").string();
  EXPECT_EQ(spawn->args, (std::vector<std::string>{"--output-format", "stream-json", "--input-format", "stream-json",
                                                   "--dangerously-skip-permissions", "--print-timeout=0", "--add-dir",
                                                   home, "--model", "gemini-3"}));
  // The prompt's own newline is escaped inside the JSON string, so the one raw newline is the one
  // that ends the message.
  EXPECT_EQ(spawn->stdin_text,
            "{\"event\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"say \\\"hi\\\"\\nthen stop\"}}\n");
  EXPECT_EQ(env, (agents::Pairs{{"A", "1"}}));
  // A model beginning with a dash could be taken for another option, so it is refused.
  EXPECT_EQ(agents::antigravity::turn(env, {.prompt = "p", .model = "-m"}).error(), "not a model: -m");
}

TEST(AntigravityModels, ListOnTheFake) {
  testkit::FakeAgents fakes;
  testkit::ScopedEnv out("FAKE_MODELS_OUT", "gemini-3-pro\n");
  EXPECT_EQ(agents::antigravity::agy_models(), "gemini-3-pro\n");
  EXPECT_EQ(fakes.argv(), (std::vector<std::string>{"models"}));
  // The listing text is still set here, so this shows that a failing exit status discards output
  // that was printed.
  testkit::ScopedEnv code("FAKE_MODELS_EXIT", "2");
  EXPECT_FALSE(agents::antigravity::agy_models());
}

}  // namespace
