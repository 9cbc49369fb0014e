/*
 * Checks quitting from the request to the exit. A request raises an event and starts a watchdog
 * that offers a dialog if no window answers in time; the worker then ends the sessions, answers
 * queued questions in each project's event file and exits. Hooks stand in for sleeping, the
 * dialogs and the exit, so a test decides when time passes and nothing really quits. Hooks, event
 * sink and queue outlive a single test, so the fixtures reset what they changed on teardown.
 */
#include "quit.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "commands.h"
#include "json_text.h"
#include "paths.h"
#include "support/temp.h"
#include "support/tmux_fixture.h"
#include "tmux.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testkit::wait_until;

// Watchdogs sleep until the test lets them go, one at a time, in the order they started.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  // Counts arrivals and never goes down, so it also serves as the next sleeper's number.
  int sleeping = 0;
  int released = 0;
  int offers = 0;

  void sleep() {
    std::unique_lock hold(lock);
    // The first sleeper gets 0 and wakes when released reaches 1; the second gets 1 and needs 2.
    // Each release thus frees exactly one, the oldest.
    int mine = sleeping++;
    changed.notify_all();
    changed.wait(hold, [&] { return released > mine; });
  }
  bool wait_sleeping(int n) {
    std::unique_lock hold(lock);
    // The time limit turns a watchdog that never starts into a failed test instead of a hang.
    return changed.wait_for(hold, std::chrono::seconds(10), [&] { return sleeping >= n; });
  }
  void release_one() {
    std::lock_guard hold(lock);
    ++released;
    // Sleepers and the test wait on the same condition, so all are woken and each checks its own;
    // waking just one could pick the wrong waiter.
    changed.notify_all();
  }
  int offered() {
    std::lock_guard hold(lock);
    return offers;
  }
};

struct Events : events::Sink {
  std::mutex lock;
  std::vector<std::string> names;
  void emit(std::string_view name, const json&) override {
    std::lock_guard hold(lock);
    names.emplace_back(name);
  }
  void send(const events::Channel&, const json&) override {}
};

class Quit : public ::testing::Test {
 protected:
  void SetUp() override {
    gate = std::make_shared<Gate>();
    quit::Hooks hooks;
    // The hooks hold the gate by shared pointer, so a watchdog still asleep when the test ends
    // keeps it alive. The exit and failure hooks hold the fixture itself and must not run after
    // teardown.
    auto g = gate;
    hooks.sleep = [g](std::chrono::milliseconds wanted) {
      // The wanted time is only checked; the gate decides how long the sleep really lasts.
      EXPECT_EQ(wanted, std::chrono::milliseconds(5000));
      g->sleep();
    };
    hooks.offer_stop_all = [g] {
      std::lock_guard hold(g->lock);
      ++g->offers;
    };
    hooks.exit = [this](int code) {
      std::lock_guard hold(exit_lock);
      exits.push_back(code);
    };
    hooks.stop_failed = [this](const std::string& error) {
      std::lock_guard hold(exit_lock);
      failures.push_back(error);
    };
    quit::set_hooks(hooks);
    events::install(sink);
  }
  void TearDown() override {
    events::install(nullptr);
    quit::set_hooks({});
    quit::queue({});
  }
  std::shared_ptr<Gate> gate;
  std::shared_ptr<Events> sink = std::make_shared<Events>();
  std::mutex exit_lock;
  std::vector<int> exits;
  std::vector<std::string> failures;
};

TEST_F(Quit, OnlyTheLatestUnheardRequestRaisesTheDialog) {
  // Two clicks with a hung window: the first watchdog wakes to a later request and stays silent.
  quit::request("morvex://quit");
  // Waiting here fixes the order: without it the second request's watchdog could arrive first and
  // take number 0.
  ASSERT_TRUE(gate->wait_sleeping(1));
  quit::request("morvex://quit");
  ASSERT_TRUE(gate->wait_sleeping(2));
  gate->release_one();
  gate->release_one();
  ASSERT_TRUE(wait_until([&] { return gate->offered() == 1; }));
  // The window confirms before the time is up: no dialog.
  quit::request("morvex://quit-now");
  ASSERT_TRUE(gate->wait_sleeping(3));
  commands::Table t;
  quit::register_commands(t);
  // Must come before the release, because the watchdog decides when it wakes.
  ASSERT_TRUE(commands::call_here(t, {"quit_heard"}));
  gate->release_one();
  // Nothing signals that a dialog was not offered, so the third watchdog gets a fixed time in
  // which it could wrongly do so.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(gate->offered(), 1);
  std::lock_guard hold(sink->lock);
  EXPECT_EQ(sink->names, (std::vector<std::string>{"morvex://quit", "morvex://quit", "morvex://quit-now"}));
}

TEST_F(Quit, AsksQueuedTakesAMapOfLists) {
  commands::Table t;
  quit::register_commands(t);
  struct Case {
    json args;
    std::string error;
  };
  // An empty error means the arguments are accepted, including a project with no questions and a
  // map with no projects. A list holding a number is refused as a whole.
  for (const auto& c : std::vector<Case>{
           {{{"queued", {{"p1", {"a", "b"}}, {"p2", json::array()}}}}, ""},
           {{{"queued", json::object()}}, ""},
           {{{"queued", {{"p1", "a"}}}},
            "invalid args `queued` for command `asks_queued`: invalid type: string \"a\", expected a list of question "
            "ids"},
           {{{"queued", {{"p1", {1}}}}},
            "invalid args `queued` for command `asks_queued`: invalid type: sequence, expected a list of question ids"},
           {json::object(),
            "invalid args `queued` for command `asks_queued`: command asks_queued missing required key queued"},
       }) {
    auto r = commands::call_here(t, {"asks_queued", c.args});
    if (c.error.empty())
      EXPECT_TRUE(r) << r.error();
    else
      EXPECT_EQ(r ? "" : r.error(), c.error) << c.args.dump();
  }
}

std::vector<json> read_lines(const fs::path& path) {
  std::vector<json> out;
  std::istringstream in(testkit::read_file(path));
  // Parsing each line alone throws if a record is broken over two lines or two share one.
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

// The worker's hooks record the exit and the failure dialog instead of acting.
class StopAll : public testkit::TmuxTest {
 protected:
  void SetUp() override {
    testkit::TmuxTest::SetUp();
    // The sleep and dialog hooks stay unset, as these tests call the worker directly and start no
    // watchdog.
    quit::Hooks hooks;
    hooks.exit = [this](int code) { exits.push_back(code); };
    hooks.stop_failed = [this](const std::string& e) { failures.push_back(e); };
    quit::set_hooks(hooks);
  }
  void TearDown() override {
    quit::set_hooks({});
    quit::queue({});
    testkit::TmuxTest::TearDown();
  }
  std::vector<int> exits;
  std::vector<std::string> failures;
};

TEST_F(StopAll, EndsThisRootsSessionsAnswersTheQueueAndExits) {
  fs::path root = fs::canonical(*paths::root());
  for (auto p : {"p1", "p2"}) fs::create_directories(root / "projects" / p);
  // The session's events path lies under this root, which marks it as one of this root's sessions.
  auto started = tmux::tmux_on({"new-session", "-d", "-s", "morvex-c1", "-e",
                                "MORVEX_EVENTS=" + (root / "projects/p1/events").string(), "sleep 100"});
  ASSERT_TRUE(started) << started.error();
  // A bad project id is skipped; the others are answered.
  quit::queue({{"p1", {"a", "b"}}, {"p2", {}}, {"../x", {"c"}}});
  // Runs on the test's own thread, so its effects are complete on return and the recorded lists
  // need no lock, unlike in the Quit fixture.
  quit::stop_all_worker();

  auto held = tmux::sessions_held();
  ASSERT_TRUE(held) << held.error();
  for (const auto& h : *held) EXPECT_NE(h.name, "morvex-c1");
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_TRUE(failures.empty());
  auto p1 = read_lines(root / "projects/p1/events/assistant.jsonl");
  ASSERT_EQ(p1.size(), 2u);
  // Both answers of one project carry the same time.
  EXPECT_EQ(p1[0]["at"], p1[1]["at"]);
  // Comparing the dumped text checks the key order too, since ordered_json keeps members as they
  // were added.
  EXPECT_EQ(p1[0]["morvex"].dump(), R"({"type":"said","ask":"a","text":"Morvex was quit before this was answered."})");
  EXPECT_EQ(p1[1]["morvex"]["ask"], "b");
  // Compact, in key order, one line each.
  EXPECT_TRUE(testkit::read_file(root / "projects/p1/events/assistant.jsonl").starts_with("{\"at\":"));
  EXPECT_TRUE(fs::exists(root / "projects/p2/events/assistant.jsonl"));
  // A project with an empty list still gets its file, but no line in it.
  EXPECT_EQ(fs::file_size(root / "projects/p2/events/assistant.jsonl"), 0u);
  EXPECT_FALSE(fs::exists(root / "projects/x"));

  // The queue was taken: a second stop answers nothing more.
  quit::stop_all_worker();
  EXPECT_EQ(read_lines(root / "projects/p1/events/assistant.jsonl").size(), 2u);
}

TEST_F(StopAll, AFailedStopShowsItsErrorAndAnswersNothing) {
  // A state root that cannot be made: the stop fails before touching tmux.
  testkit::write_file(dir() / "blocker", "x");
  testkit::ScopedEnv home("MORVEX_HOME", (dir() / "blocker" / "state").string());
  quit::queue({{"p1", {"a"}}});
  quit::stop_all_worker();
  // After a failed stop the app must stay up, so the error is reported and no exit is asked for.
  EXPECT_TRUE(exits.empty());
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("blocker"), std::string::npos) << failures[0];
}

}  // namespace
