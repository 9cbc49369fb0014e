/*
 * Checks how running instances find each other through the state root. Each leaves an empty file
 * named after its pid in the "running" folder: mark writes one and sweeps stale ones, unmark
 * removes its own, and shared_home looks for a live one of another process. Apart from these,
 * hold_in takes a lock on the root and names the holder if it is taken. The tests use the parent's
 * pid as a live process other than this one, and a reaped child's as a dead one.
 */
#include "running.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "paths.h"
#include "support/temp.h"

namespace {

namespace fs = std::filesystem;

// A pid that surely belongs to no process: a child that has been reaped.
pid_t dead_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  // Until it is waited for, the child is a zombie whose pid still exists.
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST(Running, MarkSweepsWhatIsNotALiveProcess) {
  testkit::TempDir root;
  const fs::path dir = root.path() / "running";
  const std::string dead = std::to_string(dead_pid());
  const std::string parent = std::to_string(getppid());
  testkit::write_file(dir / dead, "");
  testkit::write_file(dir / parent, "");
  testkit::write_file(dir / "12a", "");
  testkit::write_file(dir / "0", "");
  // Too large even for 64 bits, so reading it as a number has to fail rather than wrap to some
  // live pid.
  testkit::write_file(dir / "99999999999999999999", "");
  testkit::write_file(dir / "full" / "x", "");
  // A folder stays even when its name reads like a pid, since the sweep takes only files.
  fs::create_directories(dir / "4242");
  fs::create_directories(dir / "empty");

  auto marker = running::mark_in(root.path(), 31337);
  ASSERT_TRUE(marker) << marker.error();
  EXPECT_EQ(*marker, dir / "31337");
  EXPECT_TRUE(fs::is_regular_file(*marker));
  EXPECT_EQ(fs::file_size(*marker), 0u);

  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  // Live markers and every sub-folder stay; dead, zero, overflowing and non-numeric names go.
  EXPECT_EQ(left, (std::set<std::string>{parent, "31337", "4242", "empty", "full"}));
}

TEST(Running, ALegacyPlainFileBecomesTheFolder) {
  testkit::TempDir root;
  testkit::write_file(root.path() / "running", "1234\n");
  auto marker = running::mark_in(root.path(), 77);
  ASSERT_TRUE(marker) << marker.error();
  EXPECT_TRUE(fs::is_directory(root.path() / "running"));
  EXPECT_TRUE(fs::exists(root.path() / "running" / "77"));
}

TEST(Running, FailuresNameThePath) {
  testkit::TempDir root;
  // A folder where the marker should go cannot be written as a file.
  fs::create_directories(root.path() / "running" / "88" / "keep");
  auto marker = running::mark_in(root.path(), 88);
  ASSERT_FALSE(marker);
  // rfind from position 0 can match only at the very start, so this asks whether the error begins
  // with the path.
  EXPECT_EQ(marker.error().rfind((root.path() / "running" / "88").string() + ": ", 0), 0u) << marker.error();

  // A state root that cannot be made.
  testkit::write_file(root.path() / "file", "");
  const char* saved = std::getenv("MORVEX_HOME");
  // Copied because setenv may invalidate the pointer that getenv gave.
  std::string keep = saved ? saved : "";
  setenv("MORVEX_HOME", (root.path() / "file" / "state").c_str(), 1);
  auto none = running::mark();
  // Put back before the assertions, so that a failing one cannot leave later tests with the broken
  // root.
  setenv("MORVEX_HOME", keep.c_str(), 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no state root to mark the app running in: " + (root.path() / "file" / "state").string() +
                              ": Not a directory (os error 20)");
}

TEST(Running, UnmarkRemovesOnlyTheOwnMarker) {
  auto marker = running::mark();
  ASSERT_TRUE(marker) << marker.error();
  // The parent is alive, so only a mistaken unmark could take this file away.
  const fs::path other = marker->parent_path() / std::to_string(getppid());
  testkit::write_file(other, "");
  running::unmark();
  EXPECT_FALSE(fs::exists(*marker));
  EXPECT_TRUE(fs::exists(other));
  running::unmark();  // twice is harmless
}

TEST(Running, TheRootLockNamesItsHolderAndFreesWhenItEnds) {
  testkit::TempDir root;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    auto h = running::hold_in(root.path());
    // 'y' is sent only when the child really got the lock; a failed call and a lock held elsewhere
    // both give 'n'.
    char ok = h && h->ours ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    // Keeps the process, and with it the lock, until the parent kills it.
    pause();
    _exit(0);
  }
  char got = 0;
  // Waits for the child's word, or this process might take the lock first.
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  ASSERT_EQ(got, 'y');

  auto second = running::hold_in(root.path());
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->ours);
  EXPECT_EQ(second->other, std::to_string(holder));

  // However the holder ends, the lock is free for the next launch.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  auto next = running::hold_in(root.path());
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(next->ours);

  // A root not made yet is made with its lock.
  auto fresh = running::hold_in(root.path() / "new" / "state");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_TRUE(fresh->ours);
  close(ready[0]);
  close(ready[1]);
}

class SharedHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    running_ = *paths::root() / "running";
    // The root is shared with the other tests that use the default one, so markers they left must
    // go first. The folder is made again because its absence is an error.
    fs::remove_all(running_);
    fs::create_directories(running_);
  }
  void TearDown() override { fs::remove_all(running_); }
  void mark(const std::string& name) { testkit::write_file(running_ / name, ""); }
  fs::path running_;
};

TEST_F(SharedHomeTest, IgnoresItselfDeadAndMalformedMarkers) {
  mark(std::to_string(getpid()));
  mark(std::to_string(dead_pid()));
  // None of these may count as a pid: " 1" has a leading space although process 1 exists, "+" has
  // no digits, and 99999999999 is more than 32 bits hold.
  for (const char* junk : {"abc", "12x", "-1", "0", "99999999999", "+", " 1"}) mark(junk);
  auto r = running::shared_home();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->has_value());
}

TEST_F(SharedHomeTest, ALiveMarkerIsAnotherInstance) {
  // A plus sign before the digits is accepted, while "+" alone is malformed.
  mark("+" + std::to_string(getppid()));
  auto r = running::shared_home();
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->pid, static_cast<std::uint32_t>(getppid()));
  nlohmann::ordered_json j = **r;
  // Comparing the dumps also fixes the member order: pid, home, dev.
  EXPECT_EQ(j.dump(),
            nlohmann::ordered_json({{"pid", getppid()}, {"home", paths::root()->string()}, {"dev", false}}).dump());
}

TEST_F(SharedHomeTest, MissingRunningFolderIsAnError) {
  fs::remove_all(running_);
  auto r = running::shared_home();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), running_.string() + ": No such file or directory (os error 2)");
}

}  // namespace
