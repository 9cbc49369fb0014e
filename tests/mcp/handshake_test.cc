/*
 * Tests the exchange of files by which propose, write_new and answer talk to the app. A request
 * goes out as a JSON line in the log, and the reply comes back as answers/<id>.json. An
 * <id>.applying file says the work is under way, and a wait that ends without an answer leaves
 * <id>.gone. Each test has its own Project folder, and the App thread meets the call under test
 * only through that folder. The waits run in real time, so the delays and limits in a test have to
 * be changed together.
 */
#include "mcp/handshake.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/temp.h"

namespace {

namespace fs = std::filesystem;
using mcp::Json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A project folder with an events folder, and short waits so the cases run quickly.
struct Project {
  testkit::TempDir dir;
  mcp::Ctx ctx;
  Project() {
    fs::create_directories(dir.path() / "events");
    ctx.project = dir.path();
    ctx.events = dir.path() / "events";
    // Names the log: with this task the request goes to c1.jsonl in the events folder.
    ctx.task = "c1";
    ctx.proposal_wait = 300ms;
    ctx.new_file_wait = 300ms;
    // Has to be longer than proposal_wait, or an applying marker could not stretch the wait.
    ctx.window_wait = 1200ms;
  }
  fs::path answers() const { return dir.path() / "answers"; }
  fs::path log() const { return *ctx.log_path(); }
};

// Plays the app: waits for the request line, then does `act` with its id after `delay`.
class App {
 public:
  // Keeps a reference to the Project, which therefore has to be declared before the App and
  // outlive it. The delay and the action are copied into the thread.
  App(const Project& p, std::chrono::milliseconds delay, std::function<void(const std::string& id)> act)
      : thread_([&p, delay, act] {
          std::string id;
          // Without a request line the loop ends after 5 s and act runs with an empty id, so the
          // thread still finishes and the join returns.
          auto give_up = Clock::now() + 5s;
          while (id.empty() && Clock::now() < give_up) {
            std::string text = testkit::read_file(p.log());
            if (!text.empty())
              id = Json::parse(text.substr(0, text.find('\n')))["morvex"]["id"];
            else
              std::this_thread::sleep_for(5ms);
          }
          // The delay counts from the moment the id was read, not from the construction of the
          // App.
          std::this_thread::sleep_for(delay);
          act(id);
        }) {}
  // Blocks until act has returned, so closing the scope of an App guarantees that its files have
  // been written.
  ~App() { thread_.join(); }

 private:
  std::thread thread_;
};

// The app's way of answering: a part file renamed into place.
void write_answer(const Project& p, const std::string& id, const Json& answer) {
  fs::create_directories(p.answers());
  fs::path part = p.answers() / (id + ".json.part");
  testkit::write_file(part, answer.dump());
  // A rename within one folder makes the answer appear whole. A wait polling for the .json name
  // can't read a half-written file.
  fs::rename(part, p.answers() / (id + ".json"));
}

// The marker carries no content; its presence is the signal.
void mark_applying(const Project& p, const std::string& id) {
  testkit::write_file(p.answers() / (id + ".applying"), "");
}

Json request_line(const Project& p) {
  std::string text = testkit::read_file(p.log());
  return Json::parse(text.substr(0, text.find('\n')));
}

// Counts direct entries of any kind, subfolders included. A folder that can't be opened, such as
// one never made, counts as 0.
std::size_t files_in(const fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
  return n;
}

const char* const asked_note =
    "Nothing has changed. The app put the question to the human with what it would cost. End your turn. You hear "
    "back if they say no. You also hear back if they say yes while this turn still runs.";
// An action run gets this note both when the app answers "asked" and when no answer comes.
const char* const action_note =
    "Nothing has changed yet. Morvex puts the question to the human in the assistant dock. Their answer does not "
    "reach this turn. Say in your reply what you asked for, and carry on with the rest of the work.";
// Expected both for an answer with status "applying" and for a marker that no answer followed.
const char* const applying_note =
    "The app is applying it and did not ask the human. It is still at work, often on a gate that runs an action. "
    "The gate may still refuse it. Morvex sends you a message with what it came to. Tell the human it is under "
    "way, not that it is done.";

// The rows pin the fallbacks too: "Typed" with a capital and a missing `by` both read as auto
// mode, and an empty `stayed` adds no sentence about cards left behind.
TEST(Propose, AnswersTheAppGives) {
  struct Case {
    const char* what;
    mcp::Role role;
    const char* answer;
    const char* status;
    std::string note;
  };
  const Case cases[] = {
      {"auto", mcp::Role::card, R"({"status": "applied", "by": "auto"})", "applied", "Done. Auto mode applied it."},
      {"by other text", mcp::Role::card, R"({"status": "applied", "by": "Typed"})", "applied",
       "Done. Auto mode applied it."},
      {"typed, some stayed", mcp::Role::assistant,
       R"({"status": "applied", "by": "typed", "stayed": "A stays in Review."})", "applied",
       "Done. The human's last message asked for it. These cards did not get there. A stays in Review."},
      {"empty stayed", mcp::Role::card, R"({"status": "applied", "stayed": ""})", "applied",
       "Done. Auto mode applied it."},
      {"asked", mcp::Role::assistant, R"({"status": "asked"})", "waiting for the human", asked_note},
      {"asked in an action run", mcp::Role::action, R"({"status": "asked"})", "waiting for the human", action_note},
      {"applying as an answer", mcp::Role::card, R"({"status": "applying"})", "applying", applying_note},
  };
  for (const auto& c : cases) {
    Project p;
    p.ctx.role = c.role;
    // Declared outside the block so that the App is joined before the log and the answers folder
    // are checked.
    Json result;
    {
      App app(p, 0ms, [&](const std::string& id) { write_answer(p, id, Json::parse(c.answer)); });
      auto r = mcp::propose(p.ctx, "move_task", Json{{"tasks", {"a"}}}, "Move A to Ready.");
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      result = *r;
    }
    Json line = request_line(p);
    // The expected id comes from the returned result, so this also proves that the log line and
    // the caller carry the same id.
    EXPECT_EQ(
        line["morvex"].dump(),
        Json({{"type", "propose"}, {"id", result["proposal"]}, {"tool", "move_task"}, {"args", {{"tasks", {"a"}}}}})
            .dump());
    EXPECT_EQ(
        result.dump(),
        Json({{"proposal", result["proposal"]}, {"status", c.status}, {"asked", "Move A to Ready."}, {"note", c.note}})
            .dump())
        << c.what;
    // Zero also means that an answered request leaves no .gone marker.
    EXPECT_EQ(files_in(p.answers()), 0u) << c.what << ": the answer is taken";
  }
}

// A refusal comes back as an error, not as a status. With no reason given, the message is the
// fixed sentence with its trailing space.
TEST(Propose, RefusedIsAnError) {
  for (auto [answer, message] : {std::pair{R"({"status": "refused", "reason": "No column called x."})",
                                           "Morvex tried to apply it and could not. No column called x."},
                                 std::pair{R"({"status": "refused"})", "Morvex tried to apply it and could not. "}}) {
    Project p;
    App app(p, 50ms, [&](const std::string& id) { write_answer(p, id, Json::parse(answer)); });
    auto r = mcp::propose(p.ctx, "delete_task", Json{{"id", "a"}}, "Delete A.");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), message);
  }
}

// A wait makes answers/ when it is missing, but it must not make the project folder above it.
// Creating the whole path would bring a deleted project back.
TEST(Propose, AnAnswerWaitedForInAProjectDeletedMeanwhileBringsNoFolderBack) {
  Project p;
  fs::remove_all(p.ctx.project);
  auto r = mcp::answer(p.ctx, "ab12", 50ms);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(p.ctx.project));
}

TEST(Propose, NoAnswerLeavesGone) {
  Project p;
  p.ctx.proposal_wait = 2s;  // the note names the whole seconds waited
  auto t0 = Clock::now();
  auto r = mcp::propose(p.ctx, "reset_task", Json{{"id", "a"}}, "Reset A.");
  ASSERT_TRUE(r) << r.error();
  // With no App running, the call has to sit out the full wait.
  EXPECT_GE(Clock::now() - t0, 2s);
  EXPECT_EQ((*r)["status"], "waiting for the human");
  EXPECT_EQ((*r)["note"],
            "Written to the log. Morvex did not answer within 2 seconds, so it may have asked the human, or it may "
            "apply the proposal without asking. The app reads the line only while this project is on screen, so that "
            "can be much later. Do not tell the human it is done, and do not tell them it is waiting on them. Say what "
            "you proposed. End your turn. If Morvex applies it later, or fails to, it sends you a message saying so. "
            "If it asks the human, you hear back if they say no, or if they say yes while this turn still runs.");
  std::string id = (*r)["proposal"];
  EXPECT_TRUE(fs::exists(p.answers() / (id + ".gone"))) << "answers/ is made when missing";

  // The note for an action run names no seconds, so the short wait will do here.
  p.ctx.role = mcp::Role::action;
  p.ctx.proposal_wait = 300ms;
  auto action = mcp::propose(p.ctx, "reset_task", Json{{"id", "a"}}, "Reset A.");
  ASSERT_TRUE(action);
  EXPECT_EQ((*action)["note"], action_note);
}

// The marker comes at about 100 ms, inside the 300 ms proposal wait, and the answer at about 700
// ms, inside the 1200 ms window. If the marker were ignored, the call would end at 300 ms, still
// waiting for the human.
TEST(Propose, ApplyingStretchesTheWait) {
  Project p;
  auto t0 = Clock::now();
  App app(p, 100ms, [&](const std::string& id) {
    mark_applying(p, id);
    std::this_thread::sleep_for(600ms);  // well past the 300 ms proposal wait
    write_answer(p, id, Json{{"status", "applied"}, {"by", "auto"}});
  });
  auto r = mcp::propose(p.ctx, "move_task", Json::object(), "Move.");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["status"], "applied");
  EXPECT_GE(Clock::now() - t0, 700ms);
  EXPECT_EQ(files_in(p.answers()), 0u) << "answer and marker are both taken";
}

TEST(Propose, ApplyingWithoutAnAnswer) {
  Project p;
  p.ctx.proposal_wait = 1500ms;
  p.ctx.window_wait = 1600ms;
  auto t0 = Clock::now();
  std::string seen;
  // The marker comes at 1400 ms, just before the 1500 ms proposal wait ends. Counted from the
  // start, the window closes at 1600 ms; counted from the marker, it would close at 1400 + 1600 =
  // 3000 ms.
  App app(p, 1400ms, [&](const std::string& id) {
    seen = id;
    mark_applying(p, id);
  });
  auto r = mcp::propose(p.ctx, "move_task", Json::object(), "Move.");
  auto took = Clock::now() - t0;
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["status"], "applying");
  EXPECT_EQ((*r)["note"], applying_note);
  // The window wait counts from the start of the wait, not from when the marker came.
  // (Wide margins: a busy machine may be slow to wake the threads.)
  EXPECT_GE(took, 1600ms);
  EXPECT_LT(took, 2600ms) << "counted from the marker it would be 3000 ms";
  // When the window runs out, the applying marker is removed and a .gone marker is left for the
  // same id.
  std::string id = (*r)["proposal"];
  EXPECT_FALSE(fs::exists(p.answers() / (id + ".applying")));
  EXPECT_TRUE(fs::exists(p.answers() / (id + ".gone")));
}

// The log line is written before anything else is set up, so a failed write returns at once and
// answers/ is never made.
TEST(Propose, EmitFailureWaitsForNothing) {
  Project p;
  p.ctx.events = p.dir.path() / "nowhere";
  auto t0 = Clock::now();
  auto r = mcp::propose(p.ctx, "move_task", Json::object(), "Move.");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (p.dir.path() / "nowhere" / "c1.jsonl").string() + ": No such file or directory (os error 2)");
  EXPECT_LT(Clock::now() - t0, 250ms);  // well under the 300 ms wait
  EXPECT_FALSE(fs::exists(p.answers()));
}

TEST(Answer, TakenAtOnceWhenAlreadyThere) {
  Project p;
  write_answer(p, "abcd1234", Json{{"status", "written"}});
  mark_applying(p, "abcd1234");
  auto t0 = Clock::now();
  auto r = mcp::answer(p.ctx, "abcd1234", 2s);
  EXPECT_LT(Clock::now() - t0, 1s);  // well under the 2 s wait
  // The outer test is for an error, the inner one for whether an answer came. A wait that merely
  // times out succeeds with an empty value.
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((**r)["status"], "written");
  // The marker goes together with the answer, even though the answer was there from the start.
  EXPECT_EQ(files_in(p.answers()), 0u);
}

TEST(Answer, BadAnswers) {
  Project p;
  testkit::write_file(p.answers() / "abcd1234.json", "{oops");
  auto r = mcp::answer(p.ctx, "abcd1234", 1s);
  ASSERT_FALSE(r);
  // Compares only the start of the message, since the rest is the parser's own wording. Column 2
  // is the "o" after the brace.
  EXPECT_EQ(r.error().rfind((p.answers() / "abcd1234.json").string() + ": parse error at line 1, column 2", 0), 0u)
      << r.error();
  EXPECT_FALSE(fs::exists(p.answers() / "abcd1234.json")) << "a malformed answer is not read again";

  // Well-formed JSON, but 1e400 is beyond the largest double, about 1.8e308, so the number itself
  // is reported.
  testkit::write_file(p.answers() / "abcd1234.json", R"({"status": "written", "n": 1e400})");
  r = mcp::answer(p.ctx, "abcd1234", 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (p.answers() / "abcd1234.json").string() + ": number overflow parsing '1e400'");

  // A folder in the answer's place passes a test for existence and fails on reading, and that
  // system error has to reach the caller.
  fs::create_directories(p.answers() / "dead0000.json");
  r = mcp::answer(p.ctx, "dead0000", 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (p.answers() / "dead0000.json").string() + ": Is a directory (os error 21)");
}

// The ages close in on the limit from both sides: 39 s stays and 40.5 s goes, whatever the suffix.
// A time in the future gives a negative age and stays.
TEST(Answer, SweepsOnlyOldFiles) {
  Project p;
  auto age = [&](const char* name, double seconds) {
    fs::path f = p.answers() / name;
    testkit::write_file(f, "{}");
    auto when = std::chrono::system_clock::now() - std::chrono::duration<double>(seconds);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // Splits nanoseconds into whole seconds and a remainder: 1000500000000 becomes 1000 s and
    // 500000000 ns. The pair sets both access and modification time.
    struct timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  };
  age("old.json", 41);
  age("old.gone", 120);
  age("other.json.part", 40.5);
  age("young.json", 39);
  age("future.json", -60);
  // A wait of zero still sweeps, and then leaves its own .gone marker, which is among the files
  // kept below.
  auto r = mcp::answer(p.ctx, "ffff0000", 0ms);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  for (const char* gone : {"old.json", "old.gone", "other.json.part"})
    EXPECT_FALSE(fs::exists(p.answers() / gone)) << gone;
  for (const char* kept : {"young.json", "future.json", "ffff0000.gone"})
    EXPECT_TRUE(fs::exists(p.answers() / kept)) << kept;
}

// `answers` replaced by a link (git can check one out there): no wait sweeps, marks or reads the
// folder it leads to, however old its files are.
TEST(Answer, ALinkedAnswersFolderIsNeverSweptOrMarked) {
  Project p;
  testkit::TempDir victim;
  auto old = [&](const fs::path& f) {
    // A fixed time decades back, far beyond the age at which the sweep removes files.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << f;
  };
  for (const char* name : {"thesis.docx", "id_ed25519", "old.gone"}) {
    testkit::write_file(victim.path() / name, "keep");
    old(victim.path() / name);
  }
  // An empty folder is included because a plain remove call would delete it as readily as a file.
  fs::create_directories(victim.path() / "empty");
  old(victim.path() / "empty");
  fs::create_symlink(victim.path(), p.answers());

  // All three entry points have to give this same refusal, which names the link and not the folder
  // behind it.
  const std::string refusal = "forbidden path: " + p.answers().string();
  auto proposed = mcp::propose(p.ctx, "move_task", Json{{"id", "a"}, {"column", "done"}}, "Move A to Done.");
  ASSERT_FALSE(proposed);
  EXPECT_EQ(proposed.error(), refusal);
  auto filed = mcp::write_new(p.ctx, "document", Json{{"name", "plan"}, {"content", "# Plan\n"}});
  ASSERT_FALSE(filed);
  EXPECT_EQ(filed.error(), refusal);
  auto waited = mcp::answer(p.ctx, "abcd1234", 0ms);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), refusal);

  // Three files and the empty folder make 4; a marker written through the link would make it 5.
  EXPECT_EQ(files_in(victim.path()), 4u) << "nothing removed there, and no marker made";
  for (const char* name : {"thesis.docx", "id_ed25519", "old.gone"})
    EXPECT_EQ(testkit::read_file(victim.path() / name), "keep") << name;
  EXPECT_TRUE(fs::is_directory(victim.path() / "empty"));
  EXPECT_TRUE(fs::is_symlink(p.answers()));
}

// A refusal is an outcome here, not an error as in propose. An empty reason and a status that
// doesn't fit, such as "applied", both give the stock reason, and silence gives `filed`.
TEST(WriteNew, Outcomes) {
  struct Case {
    const char* answer;  // nullptr: no answer
    mcp::NewFile::Outcome outcome;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"status": "written"})", mcp::NewFile::written, ""},
      {R"({"status": "refused", "reason": "Could not save the page the assistant drew: disk full"})",
       mcp::NewFile::refused, "Could not save the page the assistant drew: disk full"},
      {R"({"status": "refused", "reason": ""})", mcp::NewFile::refused, "Morvex did not write it."},
      {R"({"status": "applied"})", mcp::NewFile::refused, "Morvex did not write it."},
      {nullptr, mcp::NewFile::filed, ""},
  };
  for (const auto& c : cases) {
    Project p;
    p.ctx.tab = "t1";
    // A placeholder that lets r outlive the block; the call overwrites it.
    Result<mcp::NewFile> r = Err("");
    {
      // With no answer in the row the thread still waits for the request line but writes nothing,
      // so write_new runs out its 300 ms.
      App app(p, 20ms, [&](const std::string& id) {
        if (c.answer) write_answer(p, id, Json::parse(c.answer));
      });
      r = mcp::write_new(p.ctx, "design", Json{{"name", "home"}, {"html", "<p>hi</p>"}});
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->outcome, c.outcome) << (c.answer ? c.answer : "no answer");
    EXPECT_EQ(r->reason, c.reason);
    Json line = request_line(p)["morvex"];
    // The kind "design" serves as the type and also as the key of the payload. The id is copied
    // from the line itself, so this checks the shape and not the id's value.
    EXPECT_EQ(line.dump(), Json({{"type", "design"},
                                 {"id", line["id"]},
                                 {"design", {{"name", "home"}, {"html", "<p>hi</p>"}}},
                                 {"tab", "t1"}})
                               .dump());
  }
}

}  // namespace
