#include "files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "paths.h"
#include "support/temp.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Files, ReadsWholeFilesAndTellsAbsentFromUnreadable) {
  testkit::TempDir dir;
  std::string big(200000, 'x');  // more than one read's worth
  testkit::write_file(dir.path() / "big", big);
  auto whole = files::read(dir.path() / "big");
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ(**whole, big);

  auto absent = files::read(dir.path() / "nope");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);

  auto folder = files::read(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), paths::sys_error(dir.path(), EISDIR));
}

// What an agent can leave where a file is expected: a FIFO would block the open for good, a link
// to /dev/zero never ends, a large file would be read whole.
TEST(Files, ReadsOnlyRegularFilesUpToTheLimit) {
  testkit::TempDir dir;
  auto fifo = dir.path() / "x.md", zero = dir.path() / "z.md", big = dir.path() / "big.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", zero);
  testkit::write_file(big, std::string(1001, 'b'));
  struct Case {
    fs::path path;
    std::size_t limit;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {fifo, files::kReadLimit, fifo.string() + ": not a regular file"},
           {zero, files::kReadLimit, zero.string() + ": not a regular file"},
           {big, 1000, big.string() + ": larger than 1000 bytes"},
           {big, files::kNoLimit, ""},
       }) {
    // Answered at once, on a thread of its own left behind if it blocks, so that a hang fails the
    // test instead of stopping it.
    auto answered = std::make_shared<std::promise<Result<std::optional<std::string>>>>();
    std::thread([answered, c] { answered->set_value(files::read(c.path, c.limit)); }).detach();
    auto got = answered->get_future();
    ASSERT_EQ(got.wait_for(10s), std::future_status::ready) << c.path;
    auto r = got.get();
    if (c.error.empty()) {
      ASSERT_TRUE(r && *r) << r.error();
      EXPECT_EQ((*r)->size(), 1001u);
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_EQ(files::size_text(files::kReadLimit), "64 MiB");
  EXPECT_EQ(files::size_text(std::size_t(1) << 30), "1 GiB");
  EXPECT_EQ(files::size_text(1), "1 byte");
}

TEST(Files, SweepsOnlyTheTemporaryFilesOfWritesCutShort) {
  testkit::TempDir dir;
  const fs::path& root = dir.path();
  auto project = root / "projects" / "p1";
  auto now = fs::file_time_type::clock::now();
  auto started = now - 10s;
  struct Case {
    fs::path path;
    fs::file_time_type changed;
    bool removed;
  };
  std::vector<Case> cases = {
      {root / "active.json.0a1b2c3d.tmp", now - 1h, true},
      {project / "board.json.0a1b2c3d.tmp", now - 1h, true},
      {project / "board.json.deadbeef.tmp", now - 20s, true},
      {project / "attention.json.01234567.tmp", now - 1s, false},  // written since this start
      {project / "actions" / ".fix.notes.md.2893744.tmp", now - 2h, true},
      {project / "actions" / ".fix.notes.md.2893745.tmp", now - 5s, false},  // a server may be writing it
      {project / "docs" / "x.md.aaaaaaaa.tmp", now - 1h, true},
      {project / "docs" / "comments" / "x.json.aaaaaaaa.tmp", now - 1h, true},
      {project / "pages" / "home.html.aaaaaaaa.tmp", now - 1h, true},
      {project / "sketches" / "comments" / "flow.json.aaaaaaaa.tmp", now - 1h, true},
      {project / "dashboard" / "cpu.last.json.aaaaaaaa.tmp", now - 1h, true},
      {project / "comments" / "api" / "feature%2Fx.json.aaaaaaaa.tmp", now - 1h, true},
      // The person's and the agents' own files, whatever they are called.
      {project / "files" / "report.0badcafe.tmp", now - 1h, false},
      {project / "files" / "x.0badcafe.tmp", now - 1h, false},
      {project / "files" / ".x.12345.tmp", now - 1h, false},
      {project / "assistant" / "_scratch" / "x.0badcafe.tmp", now - 1h, false},
      {project / "work" / "_project" / "_scratch" / "x.0badcafe.tmp", now - 1h, false},
      {project / "docs" / "deep" / "x.md.aaaaaaaa.tmp", now - 1h, false},  // no folder the app writes
      {project / "docs" / "Notes.md.aaaaaaaa.tmp", now - 1h, false},       // no name the app writes
      {project / "report.0badcafe.tmp", now - 1h, false},
      // Library files whose copy a stop cut short; one being copied since this start stays.
      {project / "files" / ".adding-0a1b2c3d", now - 1h, true},
      {project / "files" / ".adding-99999999", now - 1s, false},
      {project / "docs" / ".adding-0a1b2c3d", now - 1h, false},
      {project / "work" / "c1" / "api" / "board.json.0a1b2c3d.tmp", now - 1h, false},  // a worktree's own
      {project / "board.json.tmp", now - 1h, false},
      {project / "board.json.0A1B2C3D.tmp", now - 1h, false},
      {project / "board.json.0a1b2c3.tmp", now - 1h, false},
      {project / ".notes.md.12x4.tmp", now - 1h, false},
      {project / "..tmp", now - 1h, false},
      {project / "notes.md", now - 1h, false},
      {root / "agents" / "codex" / "x.json.0a1b2c3d.tmp", now - 1h, false},  // not under a project
  };
  for (const auto& c : cases) {
    testkit::write_file(c.path, "x");
    fs::last_write_time(c.path, c.changed);
  }
  // A link to a folder elsewhere is not followed.
  testkit::TempDir elsewhere;
  auto outside = elsewhere.path() / "x.md.0a1b2c3d.tmp";
  testkit::write_file(outside, "x");
  fs::last_write_time(outside, now - 1h);
  fs::create_directories(root / "projects" / "p2");
  fs::create_directory_symlink(elsewhere.path(), root / "projects" / "p2" / "docs");

  std::size_t removed = files::sweep_temps(root, started, 60s);
  std::size_t expected = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(!fs::exists(c.path), c.removed) << c.path;
    expected += c.removed;
  }
  EXPECT_EQ(removed, expected);
  EXPECT_TRUE(fs::exists(outside));
  // A root without projects is swept without fault.
  testkit::TempDir bare;
  EXPECT_EQ(files::sweep_temps(bare.path(), now), 0u);
}

}  // namespace
