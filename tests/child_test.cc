/*
 * Runs small shell scripts through child::run and checks what comes back: both outputs, the exit
 * code or signal, and an error text when the program cannot start or passes its limit.
 */
#include "child.h"

#include <gtest/gtest.h>

#include "support/temp.h"
#include "support/tmux_fixture.h"

namespace {

TEST(ChildRun, CapturesBothOutputsAndTheCode) {
  auto ran = child::run({.argv = {"sh", "-c", "printf out; printf err >&2; read x; exit 7"}});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->out, "out");
  EXPECT_EQ(ran->err, "err");
  EXPECT_EQ(ran->code, 7);  // `read` met the empty standard input
  EXPECT_FALSE(ran->signaled);
}

TEST(ChildRun, SignalReadsAsCodeOne) {
  // $$ is the shell's own pid, so the shell dies by the signal and has no exit code to report.
  auto ran = child::run({.argv = {"sh", "-c", "kill -TERM $$"}});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->code, 1);
  EXPECT_TRUE(ran->signaled);
}

TEST(ChildRun, PathReplacesTheChildsPath) {
  // The shell is named by its full path, so finding it does not depend on the replaced PATH.
  auto ran = child::run({.argv = {"/bin/sh", "-c", "printf %s \"$PATH\""}, .path = "/nowhere:/bin"});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->out, "/nowhere:/bin");
}

TEST(ChildRun, MissingProgramIsTheSystemError) {
  auto ran = child::run({.argv = {"/no/such/program"}});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "No such file or directory");
}

TEST(ChildRun, LimitEndsTheWholeGroup) {
  testkit::TempDir dir;
  auto pid_file = dir.path() / "pid";
  // The background sleep is the shell's child. Its pid goes to a file so that the test can tell
  // whether ending the run reached past the shell itself.
  auto ran = child::run({.argv = {"sh", "-c", "sleep 30 & echo $! > '" + pid_file.string() + "'; sleep 30"},
                         .limit = std::chrono::milliseconds(300)});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "did not answer in 300 milliseconds");
  auto pid = std::stoi(testkit::read_file(pid_file));
  EXPECT_TRUE(testkit::wait_until([&] { return !testkit::alive(pid); }));
}

}  // namespace
