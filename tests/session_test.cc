/*
 * Runs the session log functions against real files in temporary folders and compares what ends up
 * on disk. The writers append JSON lines to a log and newest reads such a log back into a state
 * and a time, so the two halves are tied together by the line format spelled out in the expected
 * strings. Times differ between runs, so at_now masks them and lines_of applies that mask to a
 * whole file. The FIFO and killed writer tests wait against a deadline, so a hang shows up as a
 * failure.
 */
#include "session.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "paths.h"
#include "support/temp.h"

namespace {

namespace fs = std::filesystem;
using session::State;

// The pattern is anchored and wants plain digits, so a line that does not open with an integer
// time comes back unchanged and then fails the comparison with its N form.
std::string at_now(const std::string& line) {
  return std::regex_replace(line, std::regex(R"(^\{"at":\d+,)"), R"({"at":N,)");
}

// Splits on line feeds and drops them. An empty file gives no lines and still passes the check at
// the end, since both sides are 0.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> out;
  std::string text = testkit::read_file(file);
  std::size_t from = 0;
  for (auto nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
    out.push_back(at_now(text.substr(from, nl - from)));
    from = nl + 1;
  }
  // After the loop, from is one past the last line feed, so it equals the size unless some text
  // follows without an end.
  EXPECT_EQ(from, text.size()) << "every line ends in a line feed";
  return out;
}

// The expected list follows the order of the calls, all on one log. The refusal carries the id of
// the first start although a second one was written in between, because the id comes from the
// token it is called on.
TEST(SessionLines, WritersAppendCompactLines) {
  testkit::TempDir dir;
  auto log = dir.path() / "c1.jsonl";
  auto fresh = session::started(log, false);
  ASSERT_TRUE(fresh) << fresh.error();
  // The second argument is what adds "resume":true to the line.
  auto resumed = session::started(log, true);
  ASSERT_TRUE(resumed);
  // When the append works, the reason comes back unchanged; the next test shows the longer answer
  // of a failed one.
  EXPECT_EQ(fresh->refused("tmux broke"), "tmux broke");
  ASSERT_TRUE(session::mark(log, "sent"));
  ASSERT_TRUE(session::mark(log, "interrupted"));
  // The shape of a random UUID, version 4: the third group begins with 4 and the fourth with 8, 9,
  // a or b, in lower case.
  EXPECT_TRUE(
      std::regex_match(fresh->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_NE(fresh->id, resumed->id);
  // The ids are random, so they are spliced in from the tokens. The rest is compared as text,
  // which also fixes the order of the keys and the absence of spaces.
  EXPECT_EQ(lines_of(log), (std::vector<std::string>{
                               R"({"at":N,"morvex":{"type":"started","id":")" + fresh->id + R"("}})",
                               R"({"at":N,"morvex":{"type":"started","id":")" + resumed->id + R"(","resume":true}})",
                               R"({"at":N,"morvex":{"type":"refused","id":")" + fresh->id + R"("}})",
                               R"({"at":N,"morvex":{"type":"sent"}})",
                               R"({"at":N,"morvex":{"type":"interrupted"}})",
                           }));
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::owner_write, fs::perms::owner_write);
}

// The folder "no" is not created beforehand, and ENOENT shows that the writers do not create it
// either.
TEST(SessionLines, FailedAppendsSayWhere) {
  testkit::TempDir dir;
  auto missing = dir.path() / "no" / "log.jsonl";
  EXPECT_EQ(session::mark(missing, "sent").error(), paths::sys_error(missing, ENOENT));
  EXPECT_EQ(session::started(missing, false).error(), paths::sys_error(missing, ENOENT));
  // Built by hand, because started gives no token for a path it cannot write.
  session::Started token{missing, "id-1"};
  EXPECT_EQ(token.refused("reason"),
            "reason\nThe card's log still says the agent started: " + paths::sys_error(missing, ENOENT));
}

// A log or events folder an agent swapped for a link is not written through: the file it points at
// stays as it was.
TEST(SessionLines, NoLinkIsWrittenThrough) {
  // The target lives in a second temporary folder, so that the folder link has somewhere real to
  // lead to.
  testkit::TempDir dir, outside;
  auto target = outside.path() / "victim";
  struct Case {
    const char* name;
    std::function<void(const fs::path& events)> plant;
  };
  const Case cases[] = {
      {"a link at the log",
       [&](const fs::path& events) {
         // Here the folder is real and just the last part of the path is a link; in the other case
         // it is the other way round.
         fs::create_directories(events);
         fs::create_symlink(target, events / "c1.jsonl");
       }},
      {"a link at the events folder",
       [&](const fs::path& events) { fs::create_directory_symlink(outside.path(), events); }},
  };
  for (const auto& c : cases) {
    auto events = dir.path() / "p" / "events";
    // The second case needs the name events free for its link. remove_all deletes a link itself
    // and does not follow it, so the outside folder survives this.
    fs::remove_all(dir.path() / "p");
    fs::create_directories(dir.path() / "p");
    testkit::write_file(target, "before\n");
    c.plant(events);
    auto r = session::mark(events / "c1.jsonl", "sent");
    EXPECT_FALSE(r) << c.name;
    // A write through the log link would change this file, while one through the folder link would
    // create c1.jsonl beside it, which the next check looks for.
    EXPECT_EQ(testkit::read_file(target), "before\n") << c.name;
    EXPECT_FALSE(fs::exists(outside.path() / "c1.jsonl")) << c.name;
  }
}

// A writer killed partway through a line leaves it without its end; the next line must not be glued
// to it.
TEST(SessionLines, AnAppendEndsATornLastLineFirst) {
  testkit::TempDir dir;
  auto log = dir.path() / "c1.jsonl";
  // The second record stops inside its type and has no line feed, as a killed writer would leave
  // it.
  testkit::write_file(log, "{\"at\":1,\"morvex\":{\"type\":\"sent\"}}\n{\"at\":2,\"morvex\":{\"type\":\"pro");
  ASSERT_TRUE(session::mark(log, "interrupted"));
  // A second append shows that the extra line feed is added just for a torn end: the list below
  // has no blank line between the last two records.
  ASSERT_TRUE(session::mark(log, "sent"));
  EXPECT_EQ(lines_of(log), (std::vector<std::string>{
                               R"({"at":N,"morvex":{"type":"sent"}})",
                               R"({"at":N,"morvex":{"type":"pro)",
                               R"({"at":N,"morvex":{"type":"interrupted"}})",
                               R"({"at":N,"morvex":{"type":"sent"}})",
                           }));

  // A FIFO in place of the log is refused at once instead of waiting for a reader.
  auto fifo = dir.path() / "c2.jsonl";
  // Opening a FIFO for writing normally blocks until something opens it for reading, and nothing
  // here does.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // On a thread of its own, left behind if it blocks, so a hang fails the test instead of stopping it.
  auto answered = std::make_shared<std::promise<Result<Ok>>>();
  // The lambda holds copies of the shared pointer and the path, because a blocked thread outlives
  // this test's locals.
  std::thread([answered, fifo] { answered->set_value(session::mark(fifo, "sent")); }).detach();
  auto got = answered->get_future();
  // On a timeout the test returns at once: a future taken from a promise, unlike one from
  // std::async, does not wait in its destructor.
  ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto r = got.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fifo.string() + ": not a regular file");
}

TEST(SessionLines, EveryWholeRecordSurvivesAWriterKilledMidLine) {
  testkit::TempDir dir;
  auto log = dir.path() / "c1.jsonl";
  // Lines of 8 MB, each a whole record; the writer is killed while it appends them.
  std::vector<std::string> bodies;
  // The three bodies are filled with a, b and c.
  for (int i = 0; i < 3; ++i)
    bodies.push_back(
        nlohmann::json{{"at", i}, {"morvex", {{"type", "said"}, {"text", std::string(8 << 20, char('a' + i))}}}}
            .dump() +
        "\n");
  // The child leaves through _exit, so it runs neither the destructor of the shared temporary
  // folder nor the rest of the test program.
  pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // The count bounds the file at about 800 MiB if the kill comes late.
    for (int i = 0; i < 100; ++i) (void)session::append(log, bodies[static_cast<std::size_t>(i) % bodies.size()]);
    ::_exit(0);
  }
  // Killed mid-stream, once a few records are in.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The file may not exist yet; that counts as size 0 and the wait goes on.
  auto size = [&] {
    std::error_code ec;
    auto n = fs::file_size(log, ec);
    return ec ? 0 : n;
  };
  // 20 MiB is more than two records of just over 8 MiB, so at least two are whole when the kill is
  // sent.
  while (size() < (std::uintmax_t(20) << 20) && std::chrono::steady_clock::now() < deadline) {
  }
  ::kill(writer, SIGKILL);
  // The writer is waited for before the next append, so nothing of its own can land after the
  // mark.
  int status = 0;
  ::waitpid(writer, &status, 0);
  ASSERT_TRUE(session::mark(log, "sent"));

  std::string text = testkit::read_file(log);
  // Without a final line feed the split below would drop the tail unseen, and lines could be empty
  // when back is called.
  ASSERT_TRUE(text.ends_with("\n"));
  std::vector<std::string_view> lines;
  for (std::size_t from = 0, nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.push_back(std::string_view(text).substr(from, nl - from));
  // The conditional picks one of the two counters and the increment applies to that one. A blank
  // line is not JSON and would count as torn.
  std::size_t whole = 0, torn = 0;
  for (auto line : lines) (nlohmann::json::accept(line) ? whole : torn)++;
  EXPECT_LE(torn, 1u) << "only the line the kill cut is lost";
  // The two whole records and the closing mark make three.
  EXPECT_GE(whole, 3u);
  EXPECT_EQ(at_now(std::string(lines.back())), R"({"at":N,"morvex":{"type":"sent"}})");
}

// The lines are given without line feeds; a want of nullopt means that no line decides.
struct NewestCase {
  const char* name;
  std::vector<std::string> lines;
  std::optional<session::Newest> want;
};

// Later lines win, except those that decide nothing. A refusal cancels the start with its own id:
// with b started at 4, a started at 5 and a refused at 6, the answer is started at 4. A death is
// passed over too, so the earlier sent still counts.
TEST(SessionNewest, ReadsTheNewestDecidingLine) {
  // Times are cut to whole numbers and held at zero: 12.9 gives 12 and -3 gives 0. A time that is
  // a string disqualifies its line, even if the type is known.
  NewestCase cases[] = {
      {"empty log", {}, std::nullopt},
      {"refused start only",
       {R"({"at":5,"morvex":{"type":"started","id":"a"}})", R"({"at":6,"morvex":{"type":"refused","id":"a"}})"},
       std::nullopt},
      {"earlier start stands",
       {R"({"at":4,"morvex":{"type":"started","id":"b"}})", R"({"at":5,"morvex":{"type":"started","id":"a"}})",
        R"({"at":6,"morvex":{"type":"refused","id":"a"}})"},
       session::Newest{State::started, 4}},
      {"died after sent",
       {R"({"at":7,"morvex":{"type":"sent"}})",
        R"({"at":9,"morvex":{"type":"died","window":"agent","pane":"%1","status":"0","signal":""}})"},
       session::Newest{State::working, 7}},
      {"interrupted",
       {R"({"at":7,"morvex":{"type":"sent"}})", R"({"at":8,"morvex":{"type":"interrupted"}})"},
       session::Newest{State::idle, 8}},
      {"hook without agent is claude's",
       {R"({"at":7,"morvex":{"type":"sent"}})", R"({"at":8,"hook":{"hook_event_name":"Stop"}})"},
       session::Newest{State::idle, 8}},
      {"hook of an unknown agent passed over",
       {R"({"at":7,"morvex":{"type":"sent"}})", R"({"at":8,"agent":"gpt","hook":{"hook_event_name":"Stop"}})"},
       session::Newest{State::working, 7}},
      {"hook mapped by its agent",
       {R"({"at":3,"agent":"opencode","hook":{"hook_event_name":"session.idle"}})"},
       session::Newest{State::idle, 3}},
      {"working hooks",
       {R"({"at":3,"agent":"grok","hook":{"hook_event_name":"PostToolUseFailure"}})"},
       session::Newest{State::working, 3}},
      {"unknown hook name falls to the type",
       {R"({"at":2,"hook":{"hook_event_name":"PreToolUse"},"morvex":{"type":"sent"}})"},
       session::Newest{State::working, 2}},
      {"unknown hook without a type",
       {R"({"at":2,"morvex":{"type":"sent"}})", R"({"at":3,"hook":{"hook_event_name":"PreToolUse"}})"},
       session::Newest{State::working, 2}},
      {"fractional at", {R"({"at":12.9,"morvex":{"type":"sent"}})"}, session::Newest{State::working, 12}},
      {"negative at", {R"({"at":-3,"morvex":{"type":"sent"}})"}, session::Newest{State::working, 0}},
      {"string at counts for nothing",
       {R"({"at":4,"morvex":{"type":"interrupted"}})", R"({"at":"5","morvex":{"type":"sent"}})"},
       session::Newest{State::idle, 4}},
      {"bad lines skipped",
       {R"({"at":4,"morvex":{"type":"sent"}})", "not json", "", R"({"at":5,"morvex":{"type":"other"}})", R"({"at":6)"},
       session::Newest{State::working, 4}},
  };
  testkit::TempDir dir;
  for (const auto& c : cases) {
    auto log = dir.path() / "log.jsonl";
    std::string text;
    // Even the cut record of the last case gets a line feed, so it is a complete line that does
    // not parse. The first case makes an empty file, not a missing one.
    for (const auto& l : c.lines) text += l + "\n";
    testkit::write_file(log, text);
    auto got = session::newest(log);
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    // The outer result tells whether the log could be read, the inner optional whether a line
    // decided. Presence is compared first, since the checks below look inside.
    ASSERT_EQ(got->has_value(), c.want.has_value()) << c.name;
    if (c.want) {
      EXPECT_EQ((*got)->state, c.want->state) << c.name;
      EXPECT_EQ((*got)->at, c.want->at) << c.name;
    }
  }
}

TEST(SessionNewest, MissingLogIsNoneAndAFolderIsAnError) {
  testkit::TempDir dir;
  auto none = session::newest(dir.path() / "missing.jsonl");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // A folder must come back as an error and not pass for a log with nothing in it.
  auto folder = session::newest(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), paths::sys_error(dir.path(), EISDIR));
}

TEST(SessionNewest, LinesAcrossAndBeyondBlocksAreReadWhole) {
  testkit::TempDir dir;
  auto log = dir.path() / "log.jsonl";
  // Longer than 65536 bytes, so the record cannot fit in one block.
  std::string filler(70000, 'x');
  // A line longer than a block decides; everything after it passes over.
  std::string big = R"({"at":11,"pad":")" + filler + R"(","morvex":{"type":"sent"}})";
  // The older line says interrupted, so losing the long one would show as idle at 1.
  testkit::write_file(log, R"({"at":1,"morvex":{"type":"interrupted"}})"
                           "\n" +
                               big + "\n" + std::string(100, '\n'));
  auto got = session::newest(log);
  ASSERT_TRUE(got && *got) << got.error();
  EXPECT_EQ((*got)->state, State::working);
  EXPECT_EQ((*got)->at, 11u);

  // A deciding line that straddles the boundary 65536 bytes before the end.
  for (std::size_t shift : {1u, 40u, 65536u - 100u}) {
    // There is no line feed in the tail, so the deciding line is also an unfinished last line that
    // must still be read.
    std::string tail(65536 - shift, ' ');  // blanks that parse as nothing
    std::string line = R"({"at":21,"morvex":{"type":"interrupted"}})";
    std::string head = R"({"at":20,"morvex":{"type":"sent"}})"
                       "\n" +
                       std::string(3000, '\n');
    testkit::write_file(log, head + line + tail);
    got = session::newest(log);
    ASSERT_TRUE(got && *got) << shift;
    EXPECT_EQ((*got)->state, State::idle) << shift;
    EXPECT_EQ((*got)->at, 21u) << shift;
  }
}

// Tabs count from 1, and the tab is checked before the project: a bad project with tab 0 is
// reported as a bad tab.
TEST(SessionShellName, TabAndProjectChecks) {
  EXPECT_EQ(*session::shell_name("web", 3), "web-3");
  EXPECT_EQ(session::shell_name("web", 0).error(), "not a tab: 0");
  EXPECT_EQ(session::shell_name("-web", 0).error(), "not a tab: 0");
  EXPECT_EQ(session::shell_name("-web", 1).error(), "not a project id: -web");
}

}  // namespace
