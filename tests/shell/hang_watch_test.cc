// When the hang watch pings the page and when it gives up on it; what the restarted page is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "commands.h"
#include "shell/hang_watch.h"

namespace {

using shell::hang_watch::Clock;
using shell::hang_watch::Pulse;
using Step = Pulse::Step;
using std::chrono::milliseconds;

struct Ticker {
  Pulse pulse;
  Clock::time_point now{};
  // Ticks every second for `ms`, answering every ping when `answer`; the steps seen.
  std::vector<Step> ticks(int ms, bool answer) {
    std::vector<Step> seen;
    for (int t = 0; t < ms; t += 1000) {
      now += milliseconds(1000);
      Step s = pulse.tick(now);
      seen.push_back(s);
      if (s == Step::ping && answer) pulse.heard(now);
    }
    return seen;
  }
  static int count(const std::vector<Step>& v, Step s) { return static_cast<int>(std::count(v.begin(), v.end(), s)); }
};

TEST(HangWatch, NothingBeforeTheFirstCommit) {
  Ticker r;
  auto seen = r.ticks(60000, false);
  EXPECT_EQ(Ticker::count(seen, Step::wait), 60);
}

TEST(HangWatch, AnAnsweringPageIsPingedEverySecondAndNeverStopped) {
  Ticker r;
  r.pulse.committed(r.now);
  auto seen = r.ticks(120000, true);
  EXPECT_EQ(Ticker::count(seen, Step::ping), 120);
  EXPECT_EQ(Ticker::count(seen, Step::stop), 0);
}

TEST(HangWatch, SilenceAfterAnAnswerStopsThePageAfterTenSecondsOnce) {
  Ticker r;
  r.pulse.committed(r.now);
  r.ticks(5000, true);
  auto seen = r.ticks(30000, false);
  // Ten seconds after the last answer: pings every second, then the stop; then nothing.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(seen[i], Step::ping) << i;
  EXPECT_EQ(seen[9], Step::stop);
  EXPECT_EQ(Ticker::count(seen, Step::stop), 1);
  EXPECT_EQ(Ticker::count(seen, Step::ping), 9);
  // The reloaded page is watched afresh.
  r.pulse.committed(r.now);
  EXPECT_EQ(r.ticks(1000, true)[0], Step::ping);
}

TEST(HangWatch, ANewDocumentHasThirtySecondsForItsFirstAnswer) {
  Ticker r;
  r.pulse.committed(r.now);
  auto seen = r.ticks(40000, false);
  EXPECT_EQ(Ticker::count(seen, Step::ping), 29);
  EXPECT_EQ(std::find(seen.begin(), seen.end(), Step::stop) - seen.begin(), 29);
  // An answer at second 25 arms the ten-second watch instead.
  Ticker late;
  late.pulse.committed(late.now);
  late.ticks(25000, false);
  late.pulse.heard(late.now);
  auto after = late.ticks(15000, false);
  EXPECT_EQ(after[0], Step::ping);
  EXPECT_EQ(after[9], Step::stop);
}

TEST(HangWatch, AStuckShellLoopIsNotThePagesFault) {
  Ticker r;
  r.pulse.committed(r.now);
  r.ticks(3000, true);
  r.ticks(1000, false);  // a ping goes out; the loop then stalls for 20 s with its answer queued behind it
  r.now += milliseconds(20000);
  EXPECT_EQ(r.pulse.tick(r.now), Step::ping);
  auto after = r.ticks(9000, false);
  EXPECT_EQ(Ticker::count(after, Step::stop), 0);
  r.pulse.heard(r.now);
  EXPECT_EQ(r.ticks(1000, true)[0], Step::ping);
}

TEST(HangWatch, TheRestartedPageIsToldNothingUnlessTheWatchRestartedIt) {
  commands::Table t;
  shell::hang_watch::register_commands(t);
  auto restarted = commands::call_here(t, {"page_restarted", nlohmann::ordered_json::object(), "main"});
  ASSERT_TRUE(restarted);
  EXPECT_TRUE(restarted->is_null());
  // Frames of windows the watch does not follow are taken and forgotten; bad kinds are refused.
  EXPECT_TRUE(commands::call_here(t, {"frame_mounted", {{"what", "page"}, {"title", "Plan"}}, "panel"}));
  EXPECT_FALSE(commands::call_here(t, {"frame_mounted", {{"what", "window"}, {"title", "Plan"}}, "main"}));
  EXPECT_FALSE(commands::call_here(t, {"frame_mounted", {{"what", "tile"}}, "main"}));
}

}  // namespace
