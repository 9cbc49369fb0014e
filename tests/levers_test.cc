/*
 * Checks the switch that decides whether agents get their billing variables, and which child
 * processes then receive them. The switch is read from `active.json`, and the withheld names are
 * gathered from the agent table. The `Keys` fixture puts a value in each withheld variable; its
 * test starts one kind of child after another, first with the switch off and then on, and compares
 * what the fakes recorded with what that child may have.
 */
#include "levers.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <set>

#include "agents/agents.h"
#include "headless.h"
#include "prereq.h"
#include "session.h"
#include "setup.h"
#include "support/fake_agents.h"
#include "support/temp.h"
#include "support/tmux_fixture.h"

namespace {

namespace fs = std::filesystem;

TEST(Levers, ReadTheSwitchAndNameTheFileOfAnyFault) {
  testkit::TempDir root;
  testkit::ScopedEnv home("MORVEX_HOME", root.path().string());
  auto file = root.path() / "active.json";
  EXPECT_FALSE(*levers::passed()) << "no settings file";
  // Only a literal `true` turns the switch on. A missing file, a string or an array means off
  // without an error, while text that does not parse is an error that starts with the file's path:
  // 1e400 is too large for a double.
  struct Case {
    const char* text;
    bool on;
    std::string error;
  } cases[] = {
      {R"({"passLevers":true})", true, ""},
      {R"({"passLevers":"yes"})", false, ""},
      {"[]", false, ""},
      {R"({"passLevers":true,"n":1e400})", false, file.string() + ": number overflow parsing '1e400'"},
  };
  for (const auto& c : cases) {
    testkit::write_file(file, c.text);
    // The file changes between calls in one process, so the switch has to be read afresh and not
    // remembered from the first call.
    auto on = levers::passed();
    if (c.error.empty()) {
      ASSERT_TRUE(on) << c.text << ": " << on.error();
      EXPECT_EQ(*on, c.on) << c.text;
    } else {
      ASSERT_FALSE(on) << c.text;
      EXPECT_EQ(on.error(), c.error);
    }
  }
}

TEST(Levers, WithheldNamesEveryAgentsVariablesOnce) {
  std::set<std::string_view> all;
  for (const auto& a : agents::AGENTS) all.insert(a.billing.begin(), a.billing.end());
  auto withheld = levers::withheld();
  EXPECT_EQ(std::set<std::string_view>(withheld.begin(), withheld.end()), all);
  // Comparing sets hides repeats. The equal size is what shows that a variable shared by two
  // agents is listed once.
  EXPECT_EQ(withheld.size(), all.size());
}

// Every kind of child this process starts, with every agent's key in its environment: only an agent's own
// process gets its own agent's keys, and only while billing is on.
class Keys : public testkit::TmuxTest {
 protected:
  void SetUp() override {
    TmuxTest::SetUp();
    fs::create_directories(state());
    fs::create_directories(dir() / "wt");
    for (auto name : levers::withheld()) {
      std::string key(name);
      // `ScopedEnv` is handed a pointer into the stored name. A list never moves its elements as
      // it grows, whereas a vector could move a short string and leave the pointer dangling.
      keys_.push_back(std::make_unique<testkit::ScopedEnv>(names_.emplace_back(key).c_str(), "v-" + key));
    }
  }
  void TearDown() override {
    keys_.clear();
    TmuxTest::TearDown();
  }
  // The withheld variables the last child had with a value.
  std::set<std::string> given() const {
    std::set<std::string> out;
    for (auto name : levers::withheld()) {
      auto v = fake.env(std::string(name));
      // A variable passed on with an empty value counts as withheld.
      if (v && !v->empty()) out.insert(std::string(name));
    }
    return out;
  }
  testkit::FakeAgents fake;

 private:
  // Members are destroyed in reverse order, so the names outlive the guards in `keys_`.
  std::list<std::string> names_;
  std::vector<std::unique_ptr<testkit::ScopedEnv>> keys_;
};

TEST_F(Keys, NoChildButTheAgentsOwnGetsAKey) {
  std::string wt = (dir() / "wt").string();
  auto mcp = dir() / "m.json";
  testkit::write_file(mcp, R"({"mcpServers":{}})");
  // A shell line that writes its environment where the fakes write theirs, whole or not at all.
  std::string dump = "mkdir -p \"$FAKE_OUT\" && env -0 > \"$FAKE_OUT/e\" && mv \"$FAKE_OUT/e\" \"$FAKE_OUT/env\"";
  auto turn = [&](const std::string& agent) {
    agents::Chore chore{.prompt = "p", .mcp = mcp.string(), .home = (dir() / "codex-home").string()};
    auto ok = headless::action_turn("k-" + agent, agent, wt, {}, chore, {"c1", "A"});
    ASSERT_TRUE(ok) << ok.error();
    // The turn's child runs on after `action_turn` returns. Waiting until no turn is left keeps it
    // from overlapping the next row.
    ASSERT_TRUE(testkit::wait_until([] { return headless::kids().turns().empty(); }));
  };
  int windows = 0;
  struct Row {
    const char* what;
    std::function<void()> run;
    std::string_view own;  // the agent whose process this is; empty for any other child
  } rows[] = {
      {"version probe", [] { (void)prereq::probe("claude", "--version"); }, ""},
      {"login probe", [] { (void)(*agents::get("codex"))->logged_in(); }, ""},
      {"model list", [] { (void)(*agents::get("grok"))->logged_in(); }, ""},
      {"set-up line", [&] { ASSERT_TRUE(setup::run_setup(wt, dump, {})); }, ""},
      {"command run", [&] { ASSERT_TRUE(setup::run_streamed("r1", wt, dump, {}, std::chrono::seconds(30))); }, ""},
      {"tmux window",
       [&] {
         // The counter gives each pass its own window name: `act-1` with billing off, `act-2` with
         // it on.
         auto opened = session::open_window("act-" + std::to_string(++windows), wt, {}, dump);
         ASSERT_TRUE(opened) << opened.error();
         // The line runs inside tmux, so its record can only be polled for. The final `mv` makes
         // the file appear complete.
         ASSERT_TRUE(testkit::wait_until([&] { return fs::exists(fake.out() / "env"); }));
       },
       ""},
      {"claude turn", [&] { turn("claude"); }, "claude"},
      {"codex turn", [&] { turn("codex"); }, "codex"},
  };
  for (bool pass : {false, true}) {
    testkit::write_file(state() / "active.json", pass ? R"({"passLevers":true})" : R"({"passLevers":false})");
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (pass ? ", billing on" : ", billing off"));
      // Without this, the record of the row before could pass for this one's.
      fake.forget();
      row.run();
      ASSERT_FALSE(fake.recorded("env").empty()) << "the child did not run";
      std::set<std::string> want;
      // With the switch on, the Claude turn expects Claude's own variables and no others, while
      // the version probe of the same program still expects none.
      if (pass && !row.own.empty())
        for (auto name : (*agents::get(row.own))->billing) want.insert(std::string(name));
      EXPECT_EQ(given(), want);
    }
  }
}

}  // namespace
