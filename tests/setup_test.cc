/*
 * Runs real shell lines through run_setup and run_streamed and checks exit codes, output, limits
 * and which processes survive. A run returns its result when it is over, so tests that must act
 * during one put it on another thread or in a forked child and learn its pids from files the shell
 * writes. pid_in reads such a file and gone looks the pid up under /proc, which ties these tests
 * to Linux. Streamed output is observed through a Recorder, as events named after the run's id.
 */
#include "setup.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "support/recorder.h"
#include "support/temp.h"
#include "support/tmux_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// In the stat file the state letter stands two characters after the bracket that closes the
// command name: in "17 (sleep) S 1" the bracket is at index 9 and the S at 11. The name may itself
// contain brackets, hence the search from the end. A zombie counts as gone, since it is dead and
// merely not yet waited for.
bool gone(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// Waits for the line feed, because a number read earlier could be cut short.
std::string pid_in(const fs::path& file) {
  std::string pid;
  testkit::wait_until([&] {
    pid = testkit::read_file(file);
    return !pid.empty() && pid.back() == '\n';
  });
  if (!pid.empty()) pid.pop_back();
  return pid;
}

// A line killed by a signal has no exit status of its own and is reported as 1. A byte that is not
// UTF-8 arrives as the replacement character, EF BF BD. The read case would hang if standard input
// were left open to something that stays silent.
TEST(Setup, RunsTheLineInTheFolderWithTheEnvironment) {
  testkit::TempDir dir;
  struct Case {
    std::string command;
    int code;
    std::string out, err;
  };
  for (const auto& c : std::vector<Case>{
           {"exit 3", 3, "", ""},
           {"pwd; echo \"$MORVEX_X\"; echo e >&2", 0, fs::canonical(dir.path()).string() + "\nx\n", "e\n"},
           {"printf 'bad \\377\\n'", 0, "bad \xEF\xBF\xBD\n", ""},
           {"read line; echo \"[$line]\"", 0, "[]\n", ""},  // standard input is empty
           {"kill -9 $$", 1, "", ""},
       }) {
    auto r = setup::run_setup(dir.path().string(), c.command, {{"MORVEX_X", "x"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->code, c.code) << c.command;
    EXPECT_EQ(r->stdout_text, c.out) << c.command;
    EXPECT_EQ(r->stderr_text, c.err) << c.command;
  }
  // The variables may set a PATH of their own; the line still runs, in a shell that has it.
  auto own_path = setup::run_setup(dir.path().string(), "echo \"$PATH\"", {{"PATH", "/nowhere"}});
  ASSERT_TRUE(own_path) << own_path.error();
  EXPECT_EQ(own_path->stdout_text, "/nowhere\n");
  EXPECT_EQ(own_path->code, 0);
}

// A noisy command keeps only the end of each stream, followed by how much was cut before it.
TEST(Setup, KeepsTheEndOfALongOutputAndSaysHowMuchWasCut) {
  testkit::TempDir dir;
  const std::size_t kept = setup::kKept;
  struct Case {
    std::string command;
    std::string out, err;
  };
  std::string e_acute = "\xC3\xA9";
  std::string tail_chars;
  // One character fewer than fills the kept size: 1048575 pairs are 2097150 bytes, and the z makes
  // 2097151.
  for (std::size_t i = 0; i < kept / 2 - 1; ++i) tail_chars += e_acute;
  // In the split case the output is 2097153 bytes. Keeping the last 2097152 would begin at the
  // second byte of the first character, so that byte goes as well and the note counts 2 bytes cut.
  for (const auto& c : std::vector<Case>{
           {"head -c 10485760 /dev/zero | tr '\\0' a", std::string(kept, 'a') + setup::cut_text(10485760 - kept), ""},
           // NULs on standard error, which grow sixfold as JSON.
           {"head -c 3000000 /dev/zero >&2", "", std::string(kept, '\0') + setup::cut_text(3000000 - kept)},
           // Exactly the kept size: nothing is cut.
           {"head -c " + std::to_string(kept) + " /dev/zero | tr '\\0' b", std::string(kept, 'b'), ""},
           // The cut splits a character: its piece goes with the cut, not as a replacement character.
           {"yes '\xC3\xA9' | tr -d '\\n' | head -c 2097152; printf z", tail_chars + "z" + setup::cut_text(2), ""},
       }) {
    auto r = setup::run_setup(dir.path().string(), c.command, {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->code, 0) << c.command;
    // Compared with == inside EXPECT_TRUE, so that a failure prints the size and the last 120
    // bytes instead of megabytes of text.
    EXPECT_TRUE(r->stdout_text == c.out) << c.command << ": " << r->stdout_text.size() << " bytes out, ending "
                                         << r->stdout_text.substr(r->stdout_text.size() -
                                                                  std::min<std::size_t>(120, r->stdout_text.size()));
    EXPECT_TRUE(r->stderr_text == c.err) << c.command << ": " << r->stderr_text.size() << " bytes err";
  }
  // The note opens with a line feed, so it stands on a line of its own even when the kept text has
  // no end.
  EXPECT_EQ(setup::cut_text(123),
            "\nmorvex: only the last 2 MiB of this output are kept above; the 123 bytes before them were cut.\n");
}

// The guard: the app killed (SIGKILL, nothing of it runs) takes its set-up's whole group with it,
// while a run that ends as usual leaves what it started on its own.
TEST(Setup, ARunDiesWithTheAppButNotWithItsOwnEnd) {
  testkit::TempDir dir;
  auto pids = dir.path() / "pids";
  pid_t app = ::fork();
  ASSERT_GE(app, 0);
  // The forked child plays the app and stays inside run_setup because of the wait. The second job
  // is a subshell with a sleep of its own, so the recorded pids include a process that has a
  // child.
  if (app == 0) {
    (void)setup::run_setup(
        dir.path().string(),
        "sleep 100 & echo $! > " + pids.string() + "; (sleep 100; :) & echo $! >> " + pids.string() + "; wait", {});
    ::_exit(0);
  }
  std::vector<std::string> sleepers;
  // The file is read from the start at each poll, hence the clear. Just lines with their line feed
  // are taken, so half a pid does not count.
  ASSERT_TRUE(testkit::wait_until([&] {
    std::string text = testkit::read_file(pids);
    sleepers.clear();
    for (std::size_t from = 0, nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
      sleepers.push_back(text.substr(from, nl - from));
    return sleepers.size() == 2;
  }));
  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  // These processes are not children of the test, so waitpid cannot be used on them.
  for (const auto& pid : sleepers) EXPECT_TRUE(testkit::wait_until([&] { return gone(pid); })) << pid;

  auto kept = dir.path() / "kept";
  // The sleep's output is sent elsewhere, so it does not hold the run's pipes. That is what sets
  // it apart from the child that is killed in the test on a held output.
  auto r = setup::run_setup(dir.path().string(), "sleep 100 >/dev/null 2>&1 & echo $! > " + kept.string(), {});
  ASSERT_TRUE(r) << r.error();
  auto left = pid_in(kept);
  // Gives a belated kill time to show before the check.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(gone(left)) << "a run that ended leaves its detached child alone";
  ::kill(std::stoi(left), SIGKILL);
}

// All the refused calls are given the same touch command, so a single marker file tells whether
// any of them got as far as the shell.
TEST(Setup, RefusesBeforeRunningAnything) {
  testkit::TempDir dir;
  auto marker = dir.path() / "ran";
  std::string touch = "touch " + marker.string();
  auto gone_dir = (dir.path() / "missing").string();
  auto file = dir.path() / "file";
  testkit::write_file(file, "");
  struct Case {
    Result<git::Ran> got;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({setup::run_setup(gone_dir, touch, {}), "the worktree at " + gone_dir + " is gone"});
  cases.push_back({setup::run_setup(file.string(), touch, {}), "the worktree at " + file.string() + " is gone"});
  // An empty folder name leaves two spaces in the sentence.
  cases.push_back({setup::run_setup("", touch, {}), "the worktree at  is gone"});
  // An equals sign ends the name in an environment entry, so a name cannot contain one.
  cases.push_back(
      {setup::run_setup(dir.path().string(), touch, {{"A=B", "1"}}), "not an environment variable name: A=B"});
  cases.push_back({setup::run_streamed("a b", dir.path().string(), touch, {}), "not a run id: a b"});
  cases.push_back({setup::run_streamed("", dir.path().string(), touch, {}), "not a run id: "});
  cases.push_back({setup::run_streamed("x.y", dir.path().string(), touch, {}), "not a run id: x.y"});
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(marker));
}

TEST(Setup, StreamsEachLineAsAnEvent) {
  testkit::TempDir dir;
  testkit::Recorder events;
  // This id shows that letters, digits, hyphen, slash, colon and underscore are accepted. The
  // result keeps the raw bytes, while the events lose their carriage return and line feed.
  auto r = setup::run_streamed("card-1/setup:2_x", dir.path().string(), "printf 'a\\r\\nb'; printf 'e\\n' >&2", {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_text, "a\r\nb");
  auto lines = events.texts("line:card-1/setup:2_x");
  // Standard output and standard error have no fixed order between them, so the texts are sorted
  // first.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "e"}));
}

TEST(Setup, ALineWithoutAnEndStreamsInPieces) {
  testkit::TempDir dir;
  testkit::Recorder events;
  // 2621440 bytes make two pieces of the longest length, 1048576 each, and a rest of 524288. The
  // echo that ends the line adds no empty piece.
  auto r =
      setup::run_streamed("long", dir.path().string(), "head -c 2621440 /dev/zero | tr '\\0' q; echo; echo end", {});
  ASSERT_TRUE(r) << r.error();
  std::vector<std::size_t> sizes;
  for (const auto& line : events.texts("line:long")) sizes.push_back(line.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{setup::kLongestLine, setup::kLongestLine, 524288, 3}));
}

TEST(Setup, StopEndsAStreamedRunAndIgnoresUnknownIds) {
  testkit::TempDir dir;
  testkit::Recorder events;
  setup::stop_streamed("nobody");
  auto run = std::async(std::launch::async,
                        [&] { return setup::run_streamed("s1", dir.path().string(), "echo ready; sleep 30", {}); });
  // The stop is sent once the shell is known to be running.
  ASSERT_TRUE(events.wait_for("line:s1", "ready"));
  auto begun = std::chrono::steady_clock::now();
  setup::stop_streamed("s1");
  auto r = run.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->code, 1);
  EXPECT_EQ(r->stdout_text, "ready\n");
  // Shorter than the 30 seconds of the sleep, so the run was ended and did not finish by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 20s);
  setup::stop_streamed("s1");  // gone now: nothing happens
}

// The sleep is a child of the shell, so its end shows that the kill reached the group. The result
// is still a success, with 124 as the code and the output written before the kill.
TEST(Setup, TheLimitKillsTheWholeGroup) {
  testkit::TempDir dir;
  auto pids = dir.path() / "pids";
  auto r =
      setup::run_setup(dir.path().string(), "sleep 100 & echo $! > " + pids.string() + "; echo started; wait", {}, 1s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->code, 124);
  EXPECT_EQ(r->stdout_text, "started\n");
  EXPECT_EQ(r->stderr_text, "\nmorvex: still running after 1 second, so it was killed.\n");
  auto sleeper = pid_in(pids);
  EXPECT_TRUE(testkit::wait_until([&] { return gone(sleeper); }));
  // The real limit is too long to wait for, so just its sentence is checked, which also covers the
  // plural.
  EXPECT_EQ(setup::limit_text(setup::kLimit), "\nmorvex: still running after 20 minutes, so it was killed.\n");
}

// The sleep inherits the output pipe, so the end of the output would not come for 100 seconds. The
// run must answer sooner with the shell's own code, and the child that held the pipe is killed.
TEST(Setup, AChildLeftHoldingTheOutputCannotHoldTheAnswer) {
  testkit::TempDir dir;
  auto pids = dir.path() / "pids";
  auto begun = std::chrono::steady_clock::now();
  auto r = setup::run_setup(dir.path().string(), "sleep 100 & echo $! > " + pids.string() + "; echo done", {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 30s);
  EXPECT_EQ(r->code, 0);
  EXPECT_EQ(r->stdout_text, "done\n");
  auto sleeper = pid_in(pids);
  EXPECT_TRUE(testkit::wait_until([&] { return gone(sleeper); }));
}

TEST(Setup, ReapKillsEveryRunStillGoing) {
  testkit::TempDir dir;
  auto a = dir.path() / "a", b = dir.path() / "b";
  auto plain = std::async(std::launch::async, [&] {
    return setup::run_setup(dir.path().string(), "echo $$ > " + a.string() + "; sleep 100", {});
  });
  auto streamed = std::async(std::launch::async, [&] {
    return setup::run_streamed("r2", dir.path().string(), "echo $$ > " + b.string() + "; sleep 100", {});
  });
  auto pa = pid_in(a), pb = pid_in(b);
  ASSERT_FALSE(pa.empty());
  ASSERT_FALSE(pb.empty());
  // A run is registered just after its shell started, which may be after the shell wrote its pid.
  auto ended = [](auto& run) { return run.wait_for(0s) == std::future_status::ready; };
  // reap is called again at each poll, because one call could come before a run is registered and
  // miss it.
  EXPECT_TRUE(testkit::wait_until(
      [&] {
        setup::reap();
        return ended(plain) && ended(streamed);
      },
      20s));
  for (auto* run : {&plain, &streamed}) {
    // Checked before get, which would otherwise block on a run that is still going.
    ASSERT_EQ(run->wait_for(1s), std::future_status::ready);
    auto r = run->get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->code, 1);
  }
}

}  // namespace
