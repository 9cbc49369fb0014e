// When the hang watch pings the page and when it gives up on it; which frames it blames; what the restarted page is
// told.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "commands.h"
#include "shell/hang_watch.h"

namespace {

using shell::hang_watch::Clock;
using shell::hang_watch::Frame;
using shell::hang_watch::Pulse;
using Step = Pulse::Step;
using std::chrono::milliseconds;

// A page driven in 50 ms steps: the watch ticks every second, and the page answers a ping as soon as it is free.
struct Page {
  Pulse pulse;
  Clock::time_point now{};
  bool framed = true;
  bool owed = false;  // a ping waits for an answer
  std::vector<Step> seen;
  // Runs `ms`; `busy(t)` tells whether the page is held at t ms from the start of this run. Answers when the first stop
  // came, in ms from the start of the run, or -1.
  int run(int ms, const std::function<bool(int)>& busy) {
    int stopped = -1;
    for (int t = 0; t < ms; t += 50) {
      now += milliseconds(50);
      if (owed && !busy(t)) {
        pulse.heard(now);
        owed = false;
      }
      if ((t + 50) % 1000 == 0) {
        Step s = pulse.tick(now, framed);
        seen.push_back(s);
        if (s == Step::ping) owed = true;
        if (s == Step::stop && stopped < 0) stopped = t + 50;
      }
    }
    return stopped;
  }
  int count(Step s) const { return static_cast<int>(std::count(seen.begin(), seen.end(), s)); }
};

const auto kFree = [](int) { return false; };
const auto kNeverYields = [](int) { return true; };

TEST(HangWatch, NothingBeforeTheFirstCommit) {
  Page p;
  EXPECT_EQ(p.run(60000, kNeverYields), -1);
  EXPECT_EQ(p.count(Step::wait), 60);
}

TEST(HangWatch, AnAnsweringPageIsPingedEverySecondAndNeverStopped) {
  for (bool framed : {false, true}) {
    Page p;
    p.framed = framed;
    p.pulse.committed(p.now);
    EXPECT_EQ(p.run(120000, kFree), -1) << framed;
    EXPECT_EQ(p.count(Step::ping), 120);
  }
}

// How soon a hold that starts after the page answered for 5 s is ended, with a frame open and without.
TEST(HangWatch, AHoldIsJudgedByHowLongTheWindowWasHeld) {
  struct Case {
    const char* name;
    bool framed;
    std::function<bool(int)> busy;  // from the start of the hold
    int from, to;                   // the stop falls within these ms of the hold's start; -1: never within 60 s
  };
  const std::vector<Case> cases = {
      {"never yields, frame open", true, kNeverYields, 4000, 7000},
      {"never yields, no frame: the long silence", false, kNeverYields, 8000, 12000},
      // One ping gets through in every gap, so no silence is long; the holds add up.
      {"busy 8 s of every 8.05 s, frame open", true, [](int t) { return t % 8050 < 8000; }, 4000, 7000},
      {"busy 8 s of every 8.05 s, no frame", false, [](int t) { return t % 8050 < 8000; }, -1, -1},
      {"busy 3 s of every 3.05 s, frame open", true, [](int t) { return t % 3050 < 3000; }, 4000, 9000},
      {"busy 0.5 s of every 1 s: no hold counts", true, [](int t) { return t % 1000 < 500; }, -1, -1},
      {"one hold of 4 s, then free", true, [](int t) { return t < 4000; }, -1, -1},
  };
  for (const auto& c : cases) {
    Page p;
    p.framed = c.framed;
    p.pulse.committed(p.now);
    p.run(5000, kFree);
    int stopped = p.run(60000, c.busy);
    if (c.from < 0)
      EXPECT_EQ(stopped, -1) << c.name;
    else {
      EXPECT_GE(stopped, c.from) << c.name;
      EXPECT_LE(stopped, c.to) << c.name;
    }
    EXPECT_LE(p.count(Step::stop), 1) << c.name << ": stops once";
  }
}

TEST(HangWatch, HoldsOutsideTheSpanAreForgotten) {
  Page p;
  p.pulse.committed(p.now);
  p.run(2000, kFree);
  // Holds of 3 s with 20 s between them: never 5 s within 20 s.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(p.run(3000, kNeverYields), -1) << i;
    EXPECT_EQ(p.run(20000, kFree), -1) << i;
  }
}

TEST(HangWatch, AfterAStopNothingUntilTheReloadedPageCommits) {
  Page p;
  p.pulse.committed(p.now);
  p.run(3000, kFree);
  ASSERT_GT(p.run(20000, kNeverYields), 0);
  p.seen.clear();
  p.run(30000, kNeverYields);
  EXPECT_EQ(p.count(Step::wait), 30);
  // The reloaded page is watched afresh, its old holds forgotten.
  p.pulse.committed(p.now);
  p.owed = false;
  EXPECT_EQ(p.run(30000, kFree), -1);
  EXPECT_EQ(p.pulse.held(p.now), milliseconds(0));
}

TEST(HangWatch, ANewDocumentHasThirtySecondsForItsFirstAnswer) {
  Page p;
  p.pulse.committed(p.now);
  EXPECT_EQ(p.run(40000, kNeverYields), 30000);
  // An answer at second 25 arms the watch of holds instead.
  Page late;
  late.pulse.committed(late.now);
  EXPECT_EQ(late.run(40000, [](int t) { return t < 25000; }), -1);
  // The 24 s it took to answer first is not held against it.
  EXPECT_EQ(late.pulse.held(late.now), milliseconds(0));
  int stopped = late.run(20000, kNeverYields);
  EXPECT_GE(stopped, 4000);
  EXPECT_LE(stopped, 7000);
}

TEST(HangWatch, AStuckShellLoopIsNotThePagesFault) {
  Pulse pulse;
  Clock::time_point now{};
  pulse.committed(now);
  for (int i = 0; i < 3; ++i) {
    now += milliseconds(1000);
    ASSERT_EQ(pulse.tick(now, true), Step::ping);
    pulse.heard(now);
  }
  now += milliseconds(1000);
  ASSERT_EQ(pulse.tick(now, true), Step::ping);
  // The loop stalls for 20 s with the answer queued behind it; it arrives right after.
  now += milliseconds(20000);
  EXPECT_EQ(pulse.tick(now, true), Step::ping);
  pulse.heard(now + milliseconds(10));
  EXPECT_LT(pulse.held(now + milliseconds(10)), milliseconds(1000));
}

TEST(HangWatch, TheFramesToBlame) {
  const Frame a{"tile", "A", "t:a", true}, b{"tile", "B", "t:b", false}, c{"page", "C", "p:c", true};
  auto keys = [](const std::vector<Frame>& v) {
    std::vector<std::string> k;
    for (const auto& f : v) k.push_back(f.key);
    return k;
  };
  // A frame still loading kept its document from finishing: it is the one; else every frame open may be.
  EXPECT_EQ(keys(shell::hang_watch::to_blame({a, b, c})), (std::vector<std::string>{"t:b"}));
  EXPECT_EQ(keys(shell::hang_watch::to_blame({a, c})), (std::vector<std::string>{"t:a", "p:c"}));
  EXPECT_TRUE(shell::hang_watch::to_blame({}).empty());
}

TEST(HangWatch, TheRestartedPageIsToldNothingUnlessTheWatchRestartedIt) {
  commands::Table t;
  shell::hang_watch::register_commands(t);
  auto restarted = commands::call_here(t, {"page_restarted", nlohmann::ordered_json::object(), "main"});
  ASSERT_TRUE(restarted);
  EXPECT_TRUE(restarted->is_null());
  // Frames of windows the watch does not follow are taken and forgotten; bad kinds and missing keys are refused.
  EXPECT_TRUE(commands::call_here(
      t, {"frame_mounted", {{"what", "page"}, {"title", "Plan"}, {"key", "p1/page/plan"}}, "panel"}));
  EXPECT_TRUE(commands::call_here(t, {"frame_loaded", {{"key", "p1/page/plan"}}, "panel"}));
  EXPECT_TRUE(commands::call_here(t, {"frame_unmounted", {{"key", "p1/page/plan"}}, "panel"}));
  EXPECT_FALSE(
      commands::call_here(t, {"frame_mounted", {{"what", "window"}, {"title", "Plan"}, {"key", "k"}}, "main"}));
  EXPECT_FALSE(commands::call_here(t, {"frame_mounted", {{"what", "tile"}, {"key", "k"}}, "main"}));
  EXPECT_FALSE(commands::call_here(t, {"frame_mounted", {{"what", "tile"}, {"title", "Plan"}}, "main"}));
  EXPECT_FALSE(commands::call_here(t, {"frame_loaded", nlohmann::ordered_json::object(), "main"}));
}

}  // namespace
