#include "plugins/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <sys/syscall.h>
#include <thread>

#include "base64.h"
#include "paths.h"
#include "plugins/resources.h"
#include "plugins/serve.h"
#include "runtime.h"
#include "support/temp.h"

namespace {

namespace stdfs = std::filesystem;
using commands::json;
using commands::Reply;

Reply call(const std::string& window, const std::string& name, json args) {
  std::promise<Reply> done;
  plugins::dispatch({name, std::move(args), window}, true, [&](Reply r) { done.set_value(std::move(r)); });
  return done.get_future().get();
}

std::string error_of(const Reply& r) { return r ? "ok " + r->dump() : r.error(); }

stdfs::path root() { return stdfs::path(std::getenv("HOME")) / ".morvex"; }

TEST(FsPlugin, TextAndBytesRoundTrip) {
  const auto dir = root() / "fs-roundtrip";
  ASSERT_TRUE(call("main", "plugin:fs|mkdir", {{"path", (dir / "a/b").string()}, {"options", {{"recursive", true}}}}));
  const auto file = (dir / "a/b/note.md").string();
  ASSERT_TRUE(call("main", "plugin:fs|write_text_file", {{"path", file}, {"data", "h\xC3\xA9llo\n"}}));
  EXPECT_EQ(*call("main", "plugin:fs|read_text_file", {{"path", file}}), "h\xC3\xA9llo\n");
  // Appends go on in one write each.
  ASSERT_TRUE(
      call("main", "plugin:fs|write_text_file", {{"path", file}, {"data", "more\n"}, {"options", {{"append", true}}}}));
  EXPECT_EQ(testkit::read_file(file), "h\xC3\xA9llo\nmore\n");

  const std::string bytes("\x00\xff\x10png", 6);
  const auto bin = (dir / "a/pic.png").string();
  ASSERT_TRUE(call("panel", "plugin:fs|write_file", {{"path", bin}, {"data", base64::encode(bytes)}}));
  EXPECT_EQ(*call("main", "plugin:fs|read_file", {{"path", bin}}), base64::encode(bytes));
  EXPECT_EQ((*call("main", "plugin:fs|stat", {{"path", bin}}))["size"], 6);
  // Invalid UTF-8 reads with replacement characters rather than failing.
  testkit::write_file(dir / "latin1.txt", "caf\xE9");
  EXPECT_EQ(*call("main", "plugin:fs|read_text_file", {{"path", (dir / "latin1.txt").string()}}), "caf\xEF\xBF\xBD");

  // A secret is written 0600, also over a file that was there.
  const auto secret = (dir / "active.json").string();
  testkit::write_file(secret, "{}");
  ASSERT_TRUE(call("main", "plugin:fs|write_text_file",
                   {{"path", secret}, {"data", "{\"roomSecret\":1}"}, {"options", {{"mode", 0600}}}}));
  struct stat st;
  ASSERT_EQ(stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A make `within` a folder makes what is missing below it and nothing when that folder is gone.
TEST(FsPlugin, AMakeWithinAFolderNeverMakesThatFolder) {
  const auto base = root() / "fs-within";
  const auto project = base / "p1";
  auto make = [&](const stdfs::path& path, const stdfs::path& within) {
    return call("main", "plugin:fs|mkdir",
                {{"path", path.string()}, {"options", {{"recursive", true}, {"within", within.string()}}}});
  };
  ASSERT_TRUE(call("main", "plugin:fs|mkdir", {{"path", project.string()}, {"options", {{"recursive", true}}}}));
  struct Case {
    const char* name;
    stdfs::path path;
    stdfs::path within;
    std::string error;  // "" when it succeeds
  };
  const std::vector<Case> cases = {
      {"two levels below it", project / "events" / "deep", project, ""},
      {"a folder already there", project / "events", project, ""},
      {"its own folder missing", base / "p2" / "events", base / "p2", "No such file or directory"},
      {"a folder above it missing too", base / "gone" / "p3" / "x", base / "gone" / "p3", "No such file or directory"},
      {"the folder itself, there", project, project, ""},
      {"the folder itself, missing", base / "p4", base / "p4", "No such file or directory"},
      {"a path outside it", base / "other", project, "is not inside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = make(c.path, c.within);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(stdfs::is_directory(c.path));
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
  }
  EXPECT_FALSE(stdfs::exists(base / "p2"));
  EXPECT_FALSE(stdfs::exists(base / "gone"));
  EXPECT_FALSE(stdfs::exists(base / "other"));
  EXPECT_FALSE(stdfs::exists(base / "p4"));
  EXPECT_EQ(
      error_of(call("main", "plugin:fs|mkdir", {{"path", (project / "x").string()}, {"options", {{"within", 3}}}})),
      "invalid args `options` for command `plugin:fs|mkdir`: `within`: invalid type: integer `3`, expected a string");
}

// A file read in pieces: each piece is exactly the bytes asked for (a cut inside a character is the reader's to join),
// none past the end; the version stays while the file does and moves when it is written, grown or replaced.
TEST(FsPlugin, RangedReads) {
  const auto dir = root() / "fs-range";
  ASSERT_TRUE(call("main", "plugin:fs|mkdir", {{"path", dir.string()}, {"options", {{"recursive", true}}}}));
  const auto file = (dir / "doc.json").string();
  // "é" is two bytes and the emoji four.
  const std::string text = "h\xC3\xA9llo \xF0\x9F\x98\x80!";
  testkit::write_file(file, text);
  const std::uint64_t size = text.size();
  auto piece = [&](std::uint64_t offset, std::uint64_t length) {
    return call("main", "plugin:fs|read_range", {{"path", file}, {"offset", offset}, {"length", length}});
  };
  const auto first = piece(0, 1);
  ASSERT_TRUE(first) << first.error();
  const auto version = (*first)["version"];
  struct Case {
    const char* name;
    std::uint64_t offset, length;
    std::string want;
  };
  const Case cases[] = {
      {"whole, asked for more", 0, 100, text},
      {"ending inside a two-byte character", 0, 2, "h\xC3"},
      {"starting inside it", 2, 3, "\xA9ll"},
      {"inside a four-byte character", 8, 2, "\x9F\x98"},
      {"the last byte", size - 1, 1, "!"},
      {"nothing asked", 3, 0, ""},
      {"at the end", size, 4, ""},
      {"past the end", size + 10, 4, ""},
  };
  for (const auto& c : cases) {
    auto r = piece(c.offset, c.length);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ((*r)["data"], base64::encode(c.want)) << c.name;
    EXPECT_EQ((*r)["size"], size) << c.name;
    EXPECT_EQ((*r)["version"], version) << c.name;
  }
  // Pieces of any size join to the file.
  for (std::uint64_t n = 1; n <= 5; n++) {
    std::string joined;
    for (std::uint64_t at = 0; at < size; at += n)
      joined += *base64::decode((*piece(at, n))["data"].get<std::string>());
    EXPECT_EQ(joined, text) << n;
  }

  // A piece after the file changed says so: grown, replaced whole by a file of the same size, or cut short.
  testkit::write_file(file, text + "more");
  auto grown = piece(4, 4);
  EXPECT_EQ((*grown)["size"], size + 4);
  EXPECT_NE((*grown)["version"], version);
  const auto before = (*grown)["version"];
  const auto temp = (dir / "doc.json.new").string();
  testkit::write_file(temp, std::string(size + 4, 'x'));
  ASSERT_EQ(::rename(temp.c_str(), file.c_str()), 0);
  auto replaced = piece(4, 4);
  EXPECT_EQ((*replaced)["data"], base64::encode("xxxx"));
  EXPECT_NE((*replaced)["version"], before);
  ASSERT_EQ(::truncate(file.c_str(), 2), 0);
  auto cut = piece(4, 4);
  EXPECT_EQ((*cut)["data"], "");
  EXPECT_EQ((*cut)["size"], 2);

  // The same scope as a whole read, and counts that are whole numbers.
  testkit::TempDir outside;
  testkit::write_file(outside.path() / "secret", "OUTSIDE");
  auto refused = call("main", "plugin:fs|read_range",
                      {{"path", (outside.path() / "secret").string()}, {"offset", 0}, {"length", 4}});
  EXPECT_EQ(error_of(refused), "forbidden path: " + (outside.path() / "secret").string());
  EXPECT_EQ(error_of(call("panel", "plugin:fs|read_range", {{"path", file}, {"offset", 0}, {"length", 4}})),
            "plugin:fs|read_range not allowed on window \"panel\"");
  for (json bad : {json(-1), json(1.5), json("4"), json(nullptr)}) {
    auto r = call("main", "plugin:fs|read_range", {{"path", file}, {"offset", 0}, {"length", bad}});
    EXPECT_FALSE(r) << bad.dump();
  }
  EXPECT_FALSE(call("main", "plugin:fs|read_range", {{"path", (dir / "none").string()}, {"offset", 0}, {"length", 1}}));
}

// A writer killed partway through a line leaves it without its end: appended lines must not be glued to it, and a
// FIFO in a log's place is refused rather than waited on.
TEST(FsPlugin, AppendedLinesEndATornLastLine) {
  const auto dir = root() / "fs-append";
  stdfs::create_directories(dir);
  const auto log = (dir / "c1.jsonl").string();
  auto append = [&](const std::string& path, const std::string& data) {
    return call("main", "plugin:fs|write_text_file", {{"path", path}, {"data", data}, {"options", {{"append", true}}}});
  };
  // before, appended, after
  const std::vector<std::array<std::string, 3>> cases = {
      {"{\"a\":1}\n{\"b\":", "{\"c\":3}\n", "{\"a\":1}\n{\"b\":\n{\"c\":3}\n"},
      {"{\"a\":1}\n", "{\"c\":3}\n", "{\"a\":1}\n{\"c\":3}\n"},
      {"", "{\"c\":3}\n", "{\"c\":3}\n"},
      // Making a log (an empty append) or appending text that is no line changes nothing else.
      {"{\"b\":", "", "{\"b\":"},
      {"ab", "c", "abc"},
  };
  for (const auto& [before, appended, after] : cases) {
    testkit::write_file(log, before);
    auto r = append(log, appended);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(testkit::read_file(log), after) << before;
  }

  const auto fifo = dir / "c2.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto answered = std::make_shared<std::promise<Reply>>();
  std::thread([answered, append, fifo] { answered->set_value(append(fifo.string(), "{}\n")); }).detach();
  auto got = answered->get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(error_of(got.get()), fifo.string() + ": not a regular file");
}

TEST(FsPlugin, FolderOperations) {
  const auto dir = root() / "fs-folders";
  stdfs::remove_all(dir);
  testkit::write_file(dir / "one.txt", "1");
  stdfs::create_directories(dir / "sub");
  stdfs::create_symlink("/etc", dir / "etc-link");
  auto listing = call("main", "plugin:fs|read_dir", {{"path", dir.string()}});
  ASSERT_TRUE(listing) << listing.error();
  std::map<std::string, json> by_name;
  for (const auto& e : *listing) by_name[e["name"]] = e;
  EXPECT_EQ(by_name["one.txt"],
            (json{{"name", "one.txt"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}}));
  EXPECT_EQ(by_name["sub"]["isDirectory"], true);
  EXPECT_EQ(by_name["etc-link"]["isSymlink"], true);

  EXPECT_TRUE(call("main", "plugin:fs|copy_file",
                   {{"fromPath", (dir / "one.txt").string()}, {"toPath", (dir / "two.txt").string()}}));
  EXPECT_TRUE(call("main", "plugin:fs|rename",
                   {{"oldPath", (dir / "two.txt").string()}, {"newPath", (dir / "sub/three.txt").string()}}));
  EXPECT_EQ(testkit::read_file(dir / "sub/three.txt"), "1");
  EXPECT_EQ(*call("main", "plugin:fs|exists", {{"path", (dir / "two.txt").string()}}), false);

  // A folder with content goes only when asked for recursively; a link inside is unlinked, not followed.
  stdfs::create_directory_symlink(dir / "sub", dir / "keep-link");
  EXPECT_FALSE(call("main", "plugin:fs|remove", {{"path", (dir / "sub").string()}}));
  stdfs::remove(dir / "etc-link");
  ASSERT_TRUE(call("main", "plugin:fs|remove", {{"path", dir.string()}, {"options", {{"recursive", true}}}}));
  EXPECT_FALSE(stdfs::exists(dir));
  EXPECT_TRUE(stdfs::exists("/etc/hostname") || stdfs::exists("/etc"));
}

TEST(FsPlugin, RefusalsRunNothing) {
  struct Case {
    const char* window;
    const char* name;
    json args;
    std::string error;
  } cases[] = {
      {"main", "plugin:fs|read_text_file", {{"path", "/etc/hostname"}}, "forbidden path: /etc/hostname"},
      {"main", "plugin:fs|write_text_file", {{"path", "/tmp/x"}, {"data", "x"}}, "forbidden path: /tmp/x"},
      {"main",
       "plugin:fs|write_text_file",
       {{"path", "/tmp/x"}, {"data", "x"}, {"options", {{"atomic", true}}}},
       "forbidden path: /tmp/x"},
      {"panel",
       "plugin:fs|write_text_file",
       {{"path", (root() / "x").string()}, {"data", "x"}},
       "plugin:fs|write_text_file not allowed on window \"panel\""},
      {"nope",
       "plugin:fs|exists",
       {{"path", (root() / "x").string()}},
       "plugin:fs|exists not allowed on window \"nope\""},
      {"main",
       "plugin:fs|copy_file",
       {{"fromPath", "/etc/hostname"}, {"toPath", (root() / "h").string()}},
       "forbidden path: /etc/hostname"},
      {"main",
       "plugin:fs|rename",
       {{"oldPath", (root() / "h").string()}, {"newPath", "/tmp/h"}},
       "forbidden path: /tmp/h"},
      {"main",
       "plugin:fs|read_text_file",
       {{"path", 5}},
       "invalid args `path` for command `plugin:fs|read_text_file`: invalid type: integer `5`, expected a string"},
      // Granted but not part of this build.
      {"main", "plugin:menu|new", json::object(), "Command plugin:menu|new not found"},
      // An on/off option that is not a boolean is refused, not thrown.
      {"main",
       "plugin:fs|watch",
       {{"paths", {root().string()}}, {"options", {{"recursive", "yes"}}}, {"onEvent", {{"$channel", 9}}}},
       "invalid args `options` for command `plugin:fs|watch`: `recursive`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"main",
       "plugin:fs|remove",
       {{"path", (root() / "keep").string()}, {"options", {{"recursive", 1}}}},
       "invalid args `options` for command `plugin:fs|remove`: `recursive`: invalid type: integer `1`, expected a "
       "boolean"},
      {"main",
       "plugin:fs|mkdir",
       {{"path", (root() / "made" / "deep").string()}, {"options", {{"recursive", "no"}}}},
       "invalid args `options` for command `plugin:fs|mkdir`: `recursive`: invalid type: string \"no\", expected a "
       "boolean"},
      {"main",
       "plugin:fs|write_text_file",
       {{"path", (root() / "keep" / "f").string()}, {"data", "x"}, {"options", {{"append", "x"}}}},
       "invalid args `options` for command `plugin:fs|write_text_file`: `append`: invalid type: string \"x\", expected "
       "a boolean"},
      {"main",
       "plugin:fs|open",
       {{"path", (root() / "keep" / "f").string()}, {"options", {{"write", 0}}}},
       "invalid args `options` for command `plugin:fs|open`: `write`: invalid type: integer `0`, expected a boolean"},
  };
  stdfs::create_directories(root() / "keep");
  for (const auto& c : cases) EXPECT_EQ(error_of(call(c.window, c.name, c.args)), c.error) << c.name;
  EXPECT_FALSE(stdfs::exists("/tmp/x"));
  EXPECT_FALSE(stdfs::exists(root() / "h"));
  EXPECT_TRUE(stdfs::is_directory(root() / "keep"));
  EXPECT_FALSE(stdfs::exists(root() / "keep" / "f"));
  EXPECT_FALSE(stdfs::exists(root() / "made"));
  std::promise<Reply> done;
  plugins::dispatch({"plugin:fs|exists", {{"path", (root() / "x").string()}}, "main"}, false,
                    [&](Reply r) { done.set_value(std::move(r)); });
  EXPECT_EQ(error_of(done.get_future().get()), "plugin:fs|exists not allowed from a page that is not the app's own");
}

// Another process swaps a link in and out of the state root (a file, then a folder on the way)
// while the page reads: the read acts on what was checked, so no byte from outside ever arrives.
TEST(FsPlugin, ALinkSwappedDuringAReadNeverLeadsOutside) {
  const auto dir = root() / "fs-race";
  stdfs::remove_all(dir);
  testkit::TempDir outside;
  testkit::write_file(outside.path() / "x", "OUTSIDE");
  testkit::write_file(outside.path() / "d" / "x", "OUTSIDE");
  testkit::write_file(dir / "x", "inside");
  testkit::write_file(dir / "d" / "x", "inside");
  testkit::write_file(dir / "real" / "x", "inside");
  // Everything the swapper needs is made before it forks: it only calls the kernel.
  const std::string file_link = (dir / "x.link").string(), file_real = (dir / "x.real").string(),
                    file = (dir / "x").string(), folder_link = (dir / "d.link").string(),
                    folder_real = (dir / "real").string(), folder = (dir / "d").string(),
                    out_file = (outside.path() / "x").string(), out_folder = (outside.path() / "d").string();
  testkit::write_file(file_real, "inside");
  stdfs::remove_all(folder);
  ASSERT_EQ(symlink(out_folder.c_str(), folder.c_str()), 0);
  pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    for (;;) {
      symlink(out_file.c_str(), file_link.c_str());
      rename(file_link.c_str(), file.c_str());
      int fd = open(file_real.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        (void)!write(fd, "inside", 6);
        close(fd);
      }
      rename(file_real.c_str(), file.c_str());
      symlink(out_folder.c_str(), folder_link.c_str());
      rename(folder_link.c_str(), folder.c_str());
      // The real folder swaps in by exchange, so it survives to swap in again.
      syscall(SYS_renameat2, AT_FDCWD, folder_real.c_str(), AT_FDCWD, folder.c_str(), 2 /* RENAME_EXCHANGE */);
    }
  }
  int inside = 0;
  for (int i = 0; i < 5000; ++i) {
    const auto path = (i % 2 ? dir / "x" : dir / "d" / "x").string();
    auto r = call("main", "plugin:fs|read_text_file", {{"path", path}});
    if (r) {
      ASSERT_EQ(*r, "inside") << path;
      ++inside;
    } else {
      ASSERT_EQ(r.error().find("OUTSIDE"), std::string::npos);
    }
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  EXPECT_GT(inside, 0);
  EXPECT_EQ(testkit::read_file(outside.path() / "x"), "OUTSIDE");
  stdfs::remove_all(dir);
}

// The atomic form under the same race: the folder swaps between the real one and a link to
// outside while whole files are written into it. Temporary file, rename and folder fsync all act on
// the folder that was checked, so nothing ever lands outside.
TEST(FsPlugin, ALinkSwappedForTheFolderNeverRedirectsAnAtomicWrite) {
  const auto dir = root() / "fs-atomic-race";
  stdfs::remove_all(dir);
  testkit::TempDir outside;
  stdfs::create_directories(outside.path() / "d");
  stdfs::create_directories(dir / "real");
  const std::string folder_link = (dir / "d.link").string(), folder_real = (dir / "real").string(),
                    folder = (dir / "d").string(), out_folder = (outside.path() / "d").string();
  ASSERT_EQ(symlink(out_folder.c_str(), folder.c_str()), 0);
  pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    for (;;) {
      symlink(out_folder.c_str(), folder_link.c_str());
      rename(folder_link.c_str(), folder.c_str());
      syscall(SYS_renameat2, AT_FDCWD, folder_real.c_str(), AT_FDCWD, folder.c_str(), 2 /* RENAME_EXCHANGE */);
    }
  }
  int written = 0;
  for (int i = 0; i < 3000; ++i) {
    auto r = call(
        "main", "plugin:fs|write_text_file",
        {{"path", folder + "/board.json"}, {"data", "inside " + std::to_string(i)}, {"options", {{"atomic", true}}}});
    if (r) ++written;
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  EXPECT_GT(written, 0);
  EXPECT_TRUE(stdfs::is_empty(out_folder));
  stdfs::remove_all(dir);
}

// The atomic form's outcomes: the file replaced whole with the mode it had or was asked for, the
// errors of a plain write, and never a temporary file left behind.
TEST(FsPlugin, AtomicWriteReplacesWholeOrNothing) {
  const auto dir = root() / "fs-atomic";
  stdfs::remove_all(dir);
  stdfs::create_directories(dir / "folder");
  testkit::write_file(dir / "kept.json", "old");
  ASSERT_EQ(chmod((dir / "kept.json").c_str(), 0640), 0);
  testkit::write_file(dir / "there.json", "old");
  struct Case {
    const char* name;
    json options;
    std::string error;  // "" when the write succeeds
    unsigned mode;
  } cases[] = {
      {"new.json", json::object(), "", 0},
      {"kept.json", json::object(), "", 0640},
      {"kept.json", {{"mode", 0600}}, "", 0600},
      {"there.json", {{"createNew", true}}, paths::sys_error(dir / "there.json", EEXIST), 0},
      {"absent.json", {{"create", false}}, paths::sys_error(dir / "absent.json", ENOENT), 0},
      {"no/x.json", json::object(), paths::sys_error(dir / "no/x.json", ENOENT), 0},
      {"folder", json::object(), paths::sys_error(dir / "folder", EISDIR), 0},
  };
  for (const auto& c : cases) {
    json options = c.options;
    options["atomic"] = true;
    const auto path = dir / c.name;
    auto r = call("main", "plugin:fs|write_text_file",
                  {{"path", path.string()}, {"data", "new text"}, {"options", options}});
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(r), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(testkit::read_file(path), "new text") << c.name;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    if (c.mode) {
      EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    }
  }
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder", "kept.json", "new.json", "there.json"}));
  stdfs::remove_all(dir);
}

// Whether this process holds a descriptor of the file with that inode.
bool holds(const struct stat& file) {
  for (const auto& e : stdfs::directory_iterator("/proc/self/fd")) {
    struct stat st;
    if (stat(e.path().c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino) return true;
  }
  return false;
}

// The file an atomic write replaces is let go only after the answer was handed on: freeing its blocks is no part of
// the write the caller waits for. A write that creates the file has nothing to let go.
TEST(FsPlugin, AnAtomicWriteLetsTheReplacedFileGoAfterItsAnswer) {
  const auto dir = root() / "fs-atomic-old";
  stdfs::remove_all(dir);
  stdfs::create_directories(dir);
  const auto path = dir / "board.json";
  testkit::write_file(path, std::string(1 << 20, 'x'));
  struct stat old;
  ASSERT_EQ(stat(path.c_str(), &old), 0);
  std::optional<bool> held_at_answer;
  std::promise<Reply> answered;
  plugins::dispatch({"plugin:fs|write_text_file",
                     {{"path", path.string()}, {"data", "new"}, {"options", {{"atomic", true}}}},
                     "main"},
                    true, [&](Reply r) {
                      held_at_answer = holds(old);
                      answered.set_value(std::move(r));
                    });
  ASSERT_TRUE(answered.get_future().get());
  runtime::drain();
  EXPECT_EQ(held_at_answer, true);
  EXPECT_FALSE(holds(old));
  EXPECT_EQ(testkit::read_file(path), "new");
  ASSERT_TRUE(call("main", "plugin:fs|write_text_file",
                   {{"path", (dir / "fresh.json").string()}, {"data", "new"}, {"options", {{"atomic", true}}}}));
  runtime::drain();
  EXPECT_FALSE(holds(old));
  stdfs::remove_all(dir);
}

// A real path far longer than the system's path limit is still walked and checked in full.
TEST(FsPlugin, ALinkBelowAVeryLongRealPathIsChecked) {
  const auto dir = root() / "fs-long";
  (void)paths::remove(dir, true);
  stdfs::create_directories(dir);
  testkit::TempDir outside;
  testkit::write_file(outside.path() / "secret", "OUTSIDE");
  // Twenty folders of 200 characters, made one below the other through descriptors.
  std::string first_half, second_half;
  int at = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  int mid = -1;
  for (int i = 0; i < 20; ++i) {
    std::string name(200, char('a' + i));
    (i < 10 ? first_half : second_half) += (i % 10 ? "/" : "") + name;
    ASSERT_EQ(mkdirat(at, name.c_str(), 0755), 0);
    int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    if (i == 9) mid = dup(next);
    close(at);
    at = next;
  }
  ASSERT_EQ(symlinkat((outside.path() / "secret").c_str(), at, "evil"), 0);
  int inner = openat(at, "inner.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(inner, "deep", 4), 4);
  close(inner);
  close(at);
  ASSERT_EQ(symlinkat((second_half + "/evil").c_str(), mid, "to-evil"), 0);
  ASSERT_EQ(symlinkat((second_half + "/inner.txt").c_str(), mid, "to-inner"), 0);
  close(mid);
  stdfs::create_directory_symlink(first_half, dir / "s");

  EXPECT_EQ(error_of(call("main", "plugin:fs|read_text_file", {{"path", (dir / "s/to-inner").string()}})),
            "ok \"deep\"");
  const auto evil = (dir / "s/to-evil").string();
  EXPECT_EQ(error_of(call("main", "plugin:fs|read_text_file", {{"path", evil}})), "forbidden path: " + evil);
  EXPECT_EQ(error_of(call("main", "plugin:fs|write_text_file", {{"path", evil}, {"data", "x"}})),
            "forbidden path: " + evil);
  EXPECT_EQ(testkit::read_file(outside.path() / "secret"), "OUTSIDE");
  EXPECT_TRUE(paths::remove(dir, true));
}

/// Points `TMPDIR` at a folder everyone may write, as /tmp is, for one test.
class SharedTemp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    temp_ = base_.path() / "tmp";
    stdfs::create_directories(temp_);
    chmod(temp_.c_str(), 01777);
    setenv("TMPDIR", temp_.c_str(), 1);
  }
  void TearDown() override {
    if (old_)
      setenv("TMPDIR", old_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  testkit::TempDir base_;
  stdfs::path temp_;
  std::optional<std::string> old_;
};

TEST_F(SharedTemp, APlantedPagesFolderIsRefusedAndTheAppsOwnIsPrivate) {
  testkit::TempDir outside;
  testkit::write_file(outside.path() / "secret", "OUTSIDE");
  const auto pages = temp_ / "morvex-pages";
  stdfs::create_directory_symlink(outside.path(), pages);
  for (const auto& [op, args] : std::vector<std::pair<std::string, json>>{
           {"plugin:fs|read_text_file", {{"path", (pages / "secret").string()}}},
           {"plugin:fs|write_text_file", {{"path", (pages / "p.html").string()}, {"data", "x"}}},
           {"plugin:fs|mkdir", {{"path", pages.string()}, {"options", {{"recursive", true}}}}}}) {
    auto r = call("main", op, args);
    EXPECT_FALSE(r) << op;
    if (!r) {
      EXPECT_EQ(r.error().rfind("forbidden path: ", 0), 0u) << r.error();
    }
  }
  EXPECT_FALSE(stdfs::exists(outside.path() / "p.html"));

  stdfs::remove(pages);
  ASSERT_EQ(error_of(call("main", "plugin:fs|mkdir", {{"path", pages.string()}, {"options", {{"recursive", true}}}})),
            "ok null");
  struct stat st;
  ASSERT_EQ(lstat(pages.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const auto page = (pages / "p.html").string();
  ASSERT_TRUE(call("main", "plugin:fs|write_text_file", {{"path", page}, {"data", "<p>"}}));
  EXPECT_EQ(*call("main", "plugin:fs|read_text_file", {{"path", page}}), "<p>");

  // A folder there that someone else owns is not the app's.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(pages.c_str(), 65534, 65534), 0);
    EXPECT_EQ(error_of(call("main", "plugin:fs|read_text_file", {{"path", page}})), "forbidden path: " + page);
  }
}

// A user's own dotfiles link is followed; the same link under a folder others may write is not.
TEST(FsPlugin, AUsersOwnClaudeLinkWorks) {
  const stdfs::path home = std::getenv("HOME");
  const auto dotfiles = home / "dotfiles" / "claude";
  testkit::write_file(dotfiles / "projects" / "-work-x" / "s1.jsonl", "{}\n");
  stdfs::remove_all(home / ".claude");
  stdfs::create_directory_symlink(dotfiles, home / ".claude");
  const auto transcript = (home / ".claude/projects/-work-x/s1.jsonl").string();
  EXPECT_EQ(error_of(call("main", "plugin:fs|read_text_file", {{"path", transcript}})), "ok \"{}\\n\"");
  // With the home folder writable by its group the link might be anyone's: it is taken as written.
  struct stat st;
  ASSERT_EQ(stat(home.c_str(), &st), 0);
  chmod(home.c_str(), 0770);
  EXPECT_EQ(error_of(call("main", "plugin:fs|read_text_file", {{"path", transcript}})),
            "forbidden path: " + transcript);
  chmod(home.c_str(), st.st_mode & 07777);
  stdfs::remove(home / ".claude");
  stdfs::remove_all(home / "dotfiles");
}

TEST(FsPlugin, HandlesBelongToTheirWindow) {
  const auto file = (root() / "fs-handle/attachment.bin").string();
  stdfs::create_directories(root() / "fs-handle");
  auto rid = call("panel", "plugin:fs|open", {{"path", file}, {"options", {{"write", true}, {"create", true}}}});
  ASSERT_TRUE(rid) << rid.error();
  EXPECT_EQ(*call("panel", "plugin:fs|write", {{"rid", *rid}, {"data", base64::encode("abc")}}), 3);
  EXPECT_FALSE(call("main", "plugin:fs|write", {{"rid", *rid}, {"data", base64::encode("x")}}));
  // The panel may not close handles; they go when its page does.
  EXPECT_FALSE(call("panel", "plugin:resources|close", {{"rid", *rid}}));
  resources::drop_owner("panel");
  EXPECT_FALSE(call("panel", "plugin:fs|write", {{"rid", *rid}, {"data", base64::encode("x")}}));
  auto main_rid = call("main", "plugin:fs|open", {{"path", file}});
  ASSERT_TRUE(main_rid);
  EXPECT_TRUE(call("main", "plugin:resources|close", {{"rid", *main_rid}}));
  EXPECT_EQ(testkit::read_file(file), "abc");
}

TEST(PathPlugin, TextOperations) {
  struct Case {
    const char* name;
    json args;
    std::string answer;
  } cases[] = {
      {"plugin:path|join", {{"paths", {"/a/", "b", "../c", "d.txt"}}}, "ok \"/a/c/d.txt\""},
      {"plugin:path|normalize", {{"path", "/a/./b//c/"}}, "ok \"/a/b/c\""},
      {"plugin:path|basename", {{"path", "/a/b.tar.gz"}, {"ext", ".gz"}}, "ok \"b.tar\""},
      {"plugin:path|dirname", {{"path", "/a/b/"}}, "ok \"/a\""},
      {"plugin:path|extname", {{"path", "/a/b.md"}}, "ok \"md\""},
      {"plugin:path|is_absolute", {{"path", "a/b"}}, "ok false"},
      {"plugin:path|resolve_directory", {{"directory", "home"}}, "ok \"" + std::string(std::getenv("HOME")) + "\""},
      {"plugin:path|resolve_directory",
       {{"directory", "temp"}},
       "ok \"" + stdfs::temp_directory_path().string() + "\""},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(call("main", c.name, c.args)), c.answer) << c.name;
  EXPECT_EQ(error_of(call("panel", "plugin:path|dirname", {{"path", "/a/b"}})),
            "plugin:path|dirname not allowed on window \"panel\"");
}

// Records the messages of page channels.
struct Channels : events::Sink {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<json> messages;
  void emit(std::string_view, const json&) override {}
  void send(const events::Channel&, const json& message) override {
    std::lock_guard<std::mutex> hold(lock);
    messages.push_back(message);
    changed.notify_all();
  }
  // Waits up to `ms` for `count` messages.
  std::vector<json> wait(std::size_t count, int ms) {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return messages.size() >= count; });
    return messages;
  }
};

TEST(FsPlugin, WatchSettlesABurstIntoOneEvent) {
  auto sink = std::make_shared<Channels>();
  events::install(sink);
  const auto dir = root() / "fs-watch";
  stdfs::create_directories(dir);
  auto rid = call("main", "plugin:fs|watch",
                  {{"paths", {dir.string()}}, {"options", {{"delayMs", 300}}}, {"onEvent", {{"$channel", 1}}}});
  ASSERT_TRUE(rid) << rid.error();
  for (int i = 0; i < 3; ++i) testkit::write_file(dir / "f.txt", std::to_string(i));
  auto got = sink->wait(1, 5000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["paths"][0], (dir / "f.txt").string());
  // Nothing more arrives once the burst has settled.
  EXPECT_EQ(sink->wait(2, 700).size(), 1u);

  // Closed (or dropped with its page), the watch stays silent.
  resources::drop_owner("main");
  testkit::write_file(dir / "g.txt", "x");
  EXPECT_EQ(sink->wait(2, 600).size(), 1u);
  EXPECT_EQ(error_of(call("main", "plugin:fs|watch",
                          {{"paths", {"/etc"}}, {"options", json::object()}, {"onEvent", {{"$channel", 2}}}})),
            "forbidden path: /etc");
  events::install(nullptr);
}

// A leading watch reports a change after a quiet spell at once, and what changes during the next
// `delayMs` once at its end; then the next change is at once again.
TEST(FsPlugin, LeadingWatchReportsAtOnceThenOnceAtTheSpellsEnd) {
  auto sink = std::make_shared<Channels>();
  events::install(sink);
  const auto dir = root() / "fs-watch-leading";
  stdfs::create_directories(dir);
  auto rid = call(
      "main", "plugin:fs|watch",
      {{"paths", {dir.string()}}, {"options", {{"delayMs", 4000}, {"leading", true}}}, {"onEvent", {{"$channel", 1}}}});
  ASSERT_TRUE(rid) << rid.error();
  auto start = std::chrono::steady_clock::now();
  testkit::write_file(dir / "f.txt", "0");
  ASSERT_EQ(sink->wait(1, 3000).size(), 1u) << "the first change waited for the spell";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
  for (int i = 1; i < 3; ++i) testkit::write_file(dir / "g.txt", std::to_string(i));
  auto got = sink->wait(2, 8000);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[1]["paths"].dump().find("g.txt"), std::string::npos) << got[1].dump();
  EXPECT_EQ(sink->wait(3, 600).size(), 2u) << "one report for the spell";
  start = std::chrono::steady_clock::now();
  testkit::write_file(dir / "h.txt", "x");
  ASSERT_EQ(sink->wait(3, 3000).size(), 3u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
  resources::drop_owner("main");
  events::install(nullptr);
}

}  // namespace
