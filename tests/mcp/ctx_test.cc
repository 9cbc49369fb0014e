/*
 * Checks how a server's context is built from the MORVEX_* variables and how it writes events to
 * its log. context() and the signing test put an Env around Ctx::from_env(), so each reading sees
 * just the variables it was given, while the other emit tests fill in a Ctx by hand and point its
 * events folder at a temporary one. What emit() wrote is read back from disk, by lines_of() as
 * parsed JSON or as raw text where the exact bytes matter. The environment and the umask belong to
 * the whole process, so tests that change them put them back.
 */
#include "mcp/ctx.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "log_key.h"
#include "mcp/json.h"
#include "mcp/limits.h"
#include "support/temp.h"

namespace {

namespace fs = std::filesystem;
using mcp::Json;

// Env clears and restores just these names. MORVEX_HOME is not among them, so the state root set
// up before a test stays in force inside an Env.
const char* const vars[] = {"MORVEX_PROJECT", "MORVEX_EVENTS", "MORVEX_ROLE",  "MORVEX_TASK",
                            "MORVEX_TURN",    "MORVEX_TAB",    "MORVEX_NOTES", "MORVEX_LOG_KEY"};

// Sets exactly the given MORVEX_* variables for one test and puts the old ones back.
class Env {
 public:
  explicit Env(const std::map<std::string, std::string>& set) {
    for (const char* v : vars) {
      // The old value is copied into a std::string before unsetenv, because the pointer from
      // getenv reaches into the environment itself. A variable that was not set gets no entry, and
      // so stays unset after the destructor.
      if (const char* old = std::getenv(v)) saved_[v] = old;
      unsetenv(v);
    }
    for (const auto& [k, v] : set) setenv(k.c_str(), v.c_str(), 1);
  }
  // Clearing comes first, so a variable that was unset before the test does not keep the test's
  // value. Only then are the saved ones written back.
  ~Env() {
    for (const char* v : vars) unsetenv(v);
    for (const auto& [k, v] : saved_) setenv(k.c_str(), v.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

// The Env lasts until this function returns, so from_env() runs inside it and the caller checks
// the result after the old variables are back.
mcp::Ctx context(const std::map<std::string, std::string>& set) {
  Env env(set);
  auto ctx = mcp::Ctx::from_env();
  EXPECT_TRUE(ctx) << ctx.error();
  return *ctx;
}

TEST(Ctx, FromEnv) {
  fs::path root = std::getenv("MORVEX_HOME");
  testkit::write_file(root / "active.json", R"({"activeProjectId": "p1"})");

  auto plain = context({});
  // The expected root is canonical because from_env() resolves symbolic links, and a temporary
  // folder may be reached through one. The later path checks build on plain.root for the same
  // reason.
  EXPECT_EQ(plain.root, fs::canonical(root));
  EXPECT_EQ(plain.project, plain.root / "projects" / "p1");
  EXPECT_EQ(plain.events, plain.project / "events");
  EXPECT_EQ(plain.role, mcp::Role::card);
  EXPECT_EQ(plain.task, "");
  EXPECT_FALSE(plain.turn);
  EXPECT_FALSE(plain.tab);
  EXPECT_FALSE(plain.notes);
  EXPECT_EQ(plain.proposal_wait, std::chrono::seconds(2));
  EXPECT_EQ(plain.new_file_wait, std::chrono::seconds(5));
  EXPECT_EQ(plain.window_wait, std::chrono::seconds(20));

  // A variable set to the empty string counts as not given: the project still comes from
  // active.json, and tab and notes stay without a value instead of holding "".
  auto empty_project =
      context({{"MORVEX_PROJECT", ""}, {"MORVEX_EVENTS", ""}, {"MORVEX_TAB", ""}, {"MORVEX_NOTES", ""}});
  EXPECT_EQ(empty_project.project, empty_project.root / "projects" / "p1");
  EXPECT_FALSE(empty_project.tab);
  EXPECT_FALSE(empty_project.notes);

  auto given = context({{"MORVEX_PROJECT", "/x/proj"},
                        {"MORVEX_EVENTS", "/y/ev"},
                        {"MORVEX_TASK", "c1"},
                        {"MORVEX_TURN", "/t/turn"},
                        {"MORVEX_TAB", "tab1"},
                        {"MORVEX_NOTES", "actions/a.notes.md"}});
  EXPECT_EQ(given.project, "/x/proj");
  EXPECT_EQ(given.events, "/y/ev");
  EXPECT_EQ(given.task, "c1");
  EXPECT_EQ(given.turn, fs::path("/t/turn"));
  EXPECT_EQ(given.tab, "tab1");
  EXPECT_EQ(given.notes, fs::path("actions/a.notes.md"));

  EXPECT_EQ(context({{"MORVEX_ROLE", "assistant"}}).role, mcp::Role::assistant);
  EXPECT_EQ(context({{"MORVEX_ROLE", "action"}}).role, mcp::Role::action);
  // Role names match exactly, case included. Anything but "assistant" and "action" falls back to
  // the card role and is no error, so "Assistant" and "actions" both give a card.
  for (const char* role : {"Assistant", "card", "actions", ""})
    EXPECT_EQ(context({{"MORVEX_ROLE", role}}).role, mcp::Role::card) << role;
  EXPECT_EQ(context({{"MORVEX_TAB", "\xff"}}).tab, std::nullopt) << "a value that is not UTF-8 counts as unset";

  // No usable active project: the empty path, so files resolve from the working folder.
  for (const char* active : {"", "not json", R"({"activeProjectId": ""})", R"({"activeProjectId": "../etc"})", "[1]"}) {
    // The file is rewritten for each round and from_env() reads it afresh. The rounds cover an
    // empty file, text that is not JSON, an empty id, an id that would climb out of the projects
    // folder, and an array where an object belongs.
    testkit::write_file(root / "active.json", active);
    EXPECT_EQ(context({}).project, fs::path()) << active;
  }
  fs::remove(root / "active.json");
  // With the project empty, events is the empty path joined with "events", which is the relative
  // path "events".
  EXPECT_EQ(context({}).events, fs::path("events"));
}

// A plain file stands where a parent folder should be, so the root below it cannot be made or
// resolved and the system answers "Not a directory". Bad values elsewhere, as in FromEnv, fall
// back to defaults instead.
TEST(Ctx, FromEnvFailsOnlyOnTheStateRoot) {
  testkit::TempDir tmp;
  testkit::write_file(tmp.path() / "file", "");
  std::string old = std::getenv("MORVEX_HOME");
  setenv("MORVEX_HOME", (tmp.path() / "file" / "root").c_str(), 1);
  auto ctx = mcp::Ctx::from_env();
  // The old root goes back before the assertions, since a failing ASSERT leaves the test at once
  // and would leave later tests with the broken root.
  setenv("MORVEX_HOME", old.c_str(), 1);
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error(), (tmp.path() / "file" / "root").string() + ": Not a directory (os error 20)");
}

// Splits a log at its newlines and parses each line, so a torn or mixed line fails to parse. Text
// after the last newline fails the check at the end. EmitAppendsOneLineToTheRightLog also calls
// this before the log exists and counts on an empty list.
std::vector<Json> lines_of(const fs::path& file) {
  std::vector<Json> out;
  std::string text = testkit::read_file(file), line;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(Json::parse(line));
      line.clear();
    } else {
      line += c;
    }
  }
  EXPECT_EQ(line, "") << "every line ends in a newline";
  return out;
}

// The log is named after the task, except that the assistant role, or an empty task, goes to
// assistant.jsonl. So the assistant with task "c3" still does not write c3.jsonl.
TEST(Ctx, EmitAppendsOneLineToTheRightLog) {
  testkit::TempDir tmp;
  fs::create_directories(tmp.path() / "events");
  struct Case {
    mcp::Role role;
    const char* task;
    const char* log;
  };
  const Case cases[] = {
      {mcp::Role::card, "c1", "c1.jsonl"},
      {mcp::Role::card, "", "assistant.jsonl"},
      {mcp::Role::action, "c2", "c2.jsonl"},
      {mcp::Role::assistant, "c3", "assistant.jsonl"},
  };
  for (const auto& c : cases) {
    mcp::Ctx ctx;
    ctx.events = tmp.path() / "events";
    ctx.role = c.role;
    ctx.task = c.task;
    // Two of the cases share assistant.jsonl, so the check is for one line more than before, not
    // for one line in total.
    auto before = lines_of(ctx.events / c.log).size();
    auto t0 = std::time(nullptr);
    ASSERT_TRUE(ctx.emit(Json{{"type", "show"}, {"id", "abc"}}));
    auto lines = lines_of(ctx.events / c.log);
    ASSERT_EQ(lines.size(), before + 1) << c.log;
    const Json& line = lines.back();
    EXPECT_EQ(line.begin().key(), "at");
    EXPECT_GE(line["at"].get<std::int64_t>(), t0);
    EXPECT_EQ(line["morvex"].dump(), R"({"type":"show","id":"abc"})");
  }
  struct stat st;
  ASSERT_EQ(::stat((tmp.path() / "events" / "c1.jsonl").c_str(), &st), 0);
  // The umask can only be read by setting it, so it is set to 0 and put straight back. With a mask
  // of 022 the expected mode is 0666 & ~022, which is 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// A tab is appended when the event has none. When the event already has the key, the context's
// value replaces it in place, so "old" becomes "t9" between type and id.
TEST(Ctx, EmitAddsTheTabLast) {
  testkit::TempDir tmp;
  mcp::Ctx ctx;
  ctx.events = tmp.path();
  ctx.tab = "t9";
  ASSERT_TRUE(ctx.emit(Json{{"type", "show"}, {"id", "abc"}}));
  ASSERT_TRUE(ctx.emit(Json{{"type", "x"}, {"tab", "old"}, {"id", "abc"}}));
  auto lines = lines_of(tmp.path() / "assistant.jsonl");
  EXPECT_EQ(lines[0]["morvex"].dump(), R"({"type":"show","id":"abc","tab":"t9"})");
  EXPECT_EQ(lines[1]["morvex"].dump(), R"({"type":"x","tab":"t9","id":"abc"})");
  std::string raw = testkit::read_file(tmp.path() / "assistant.jsonl");
  EXPECT_EQ(raw.find(' '), std::string::npos) << "lines are compact";
}

// The assistant's server signs each line with the key it was given (and keeps it from what it runs); a
// card's server, given none, signs nothing.
TEST(Ctx, EmitSignsWithTheKeyItWasGiven) {
  testkit::TempDir tmp;
  const std::string key(64, 'a');
  struct Case {
    std::map<std::string, std::string> env;
    const char* log;
    bool signed_;
  };
  const Case cases[] = {
      {{{"MORVEX_ROLE", "assistant"}, {"MORVEX_LOG_KEY", key}}, "assistant.jsonl", true},
      {{{"MORVEX_TASK", "c1"}}, "c1.jsonl", false},
      {{{"MORVEX_ROLE", "assistant"}, {"MORVEX_LOG_KEY", ""}}, "assistant.jsonl", false},
  };
  for (const auto& c : cases) {
    auto env = c.env;
    env["MORVEX_EVENTS"] = tmp.path().string();
    // Must outlive from_env() and be rebuilt for each case, because reading the context removes
    // MORVEX_LOG_KEY from the environment.
    Env set(env);
    auto ctx = mcp::Ctx::from_env();
    ASSERT_TRUE(ctx) << ctx.error();
    EXPECT_EQ(std::getenv("MORVEX_LOG_KEY"), nullptr) << "the key leaves the environment once read";
    ASSERT_TRUE(ctx->emit(Json{{"type", "propose"}, {"id", "abcd1234"}}));
    std::string raw = testkit::read_file(tmp.path() / c.log);
    // Drops the final newline, then keeps what follows the last one left. The first and third
    // cases write to the same log, so without this the unsigned third line would be searched
    // together with the signed first.
    raw = raw.substr(0, raw.size() - 1);
    raw = raw.substr(raw.rfind('\n') + 1);
    std::smatch m;
    bool has = std::regex_search(raw, m, std::regex(R"re(,"sig":"([0-9a-f]{64})"\}$)re"));
    ASSERT_EQ(has, c.signed_) << raw;
    if (!has) continue;
    // The signature covers the line as it was before "sig" was added. The match starts at the
    // comma, so cutting there and closing the brace turns {"at":1,"morvex":{},"sig":"..."} back
    // into {"at":1,"morvex":{}}.
    std::string body = raw.substr(0, static_cast<std::size_t>(m.position(0))) + "}";
    EXPECT_EQ(m[1].str(), log_key::hmac(key, body));
    EXPECT_NE(m[1].str(), log_key::hmac(std::string(64, 'b'), body));
  }
}

TEST(Ctx, EmitFailures) {
  testkit::TempDir tmp;
  mcp::Ctx ctx;
  ctx.events = tmp.path() / "missing";
  ctx.task = "c1";
  auto r = ctx.emit(Json{{"type", "complete"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (tmp.path() / "missing" / "c1.jsonl").string() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(tmp.path() / "missing")) << "the events folder is the app's to make";

  ctx.events = tmp.path();
  // A task becomes a file name, so one with a path in it is refused before any file is opened,
  // although the events folder now exists.
  ctx.task = "../escape";
  r = ctx.emit(Json{{"type", "complete"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not a card id: ../escape");
}

// What a line may carry into the board: over a limit the whole line is refused and nothing is written.
TEST(Ctx, EmitRefusesValuesOverTheirLimits) {
  testkit::TempDir tmp;
  mcp::Ctx ctx;
  ctx.events = tmp.path();
  ctx.task = "c1";
  // One character over the limit n, so kName, which is 256, gives 257 characters: the smallest
  // value that must be refused.
  auto big = [](std::size_t n) { return std::string(n + 1, 'x'); };
  struct Case {
    Json event;
    const char* refusal;
  };
  const Case cases[] = {
      {{{"type", "create"}, {"id", "n1"}, {"title", big(mcp::limits::kTitle)}, {"body", ""}},
       "The title is longer than 1000 characters."},
      {{{"type", "create"}, {"id", "n1"}, {"title", "T"}, {"body", big(mcp::limits::kText)}},
       "The body is longer than 100000 characters."},
      {{{"type", "fields"}, {"feature", big(mcp::limits::kName)}}, "The feature is longer than 256 characters."},
      {{{"type", "fields"}, {"ticket", big(mcp::limits::kName)}}, "The ticket is longer than 256 characters."},
      {{{"type", "fields"}, {"values", Json::array({{{"field", "notes"}, {"value", big(mcp::limits::kValue)}}})}},
       "The value of notes is longer than 10000 characters."},
      {{{"type", "fields"}, {"values", Json::array({{{"field", big(mcp::limits::kName)}, {"value", ""}}})}},
       "The field name is longer than 256 characters."},
      {{{"type", "fields"}, {"links", Json::array({{{"kind", "page"}, {"name", big(mcp::limits::kName)}}})}},
       "The link name is longer than 256 characters."},
      {{{"type", "complete"}, {"summary", big(mcp::limits::kText)}}, "The summary is longer than 100000 characters."},
      {{{"type", "fail"}, {"because", big(mcp::limits::kText)}}, "The because is longer than 100000 characters."},
      {{{"type", "window"}, {"name", "w"}, {"command", big(mcp::limits::kValue)}},
       "The command is longer than 10000 characters."},
  };
  for (const auto& c : cases) {
    auto r = ctx.emit(c.event);
    ASSERT_FALSE(r) << c.refusal;
    EXPECT_EQ(r.error(), c.refusal);
  }
  // The log is absent, not merely empty, so the limits are checked before the file is created.
  EXPECT_FALSE(fs::exists(tmp.path() / "c1.jsonl"));

  // At the limit, counted in characters: 256 four-byte characters are 1024 bytes.
  std::string feature;
  for (std::size_t i = 0; i < mcp::limits::kName; ++i) feature += "\xF0\x9F\x99\x82";
  // Both values sit exactly on their limits, so a check that refused at the limit and not above it
  // would fail here.
  ASSERT_TRUE(
      ctx.emit(Json{{"type", "fields"}, {"feature", feature}, {"title", std::string(mcp::limits::kTitle, 't')}}));
  auto lines = lines_of(tmp.path() / "c1.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["morvex"]["feature"], feature);
}

// Four threads share one context and write 50 long lines each. Two lines mixed together would fail
// to parse or change the count of 200. An ASSERT inside the lambda ends only that thread's loop,
// and the count then comes up short.
TEST(Ctx, ConcurrentWritersNeverInterleave) {
  testkit::TempDir tmp;
  mcp::Ctx ctx;
  ctx.events = tmp.path();
  ctx.task = "c1";
  std::string big(20000, 'x');
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(ctx.emit(Json{{"type", "note"}, {"line", big}}));
    });
  for (auto& w : writers) w.join();
  auto lines = lines_of(tmp.path() / "c1.jsonl");
  ASSERT_EQ(lines.size(), 200u);
  for (const auto& l : lines) EXPECT_EQ(l["morvex"]["line"], big);
}

TEST(Ctx, Mint) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = mcp::mint();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}"))) << id;
    seen.insert(id);
  }
  // The ids are random, so a repeat is possible and up to four in 200 are tolerated. A generator
  // that kept giving the same few ids would fail.
  EXPECT_GT(seen.size(), 195u);
}

// A slug is made of lower-case ASCII letters, digits and dashes and does not start with a dash.
// Doubled and trailing dashes pass, while an accented letter fails because it lies outside ASCII.
TEST(Ctx, IsSlug) {
  for (const char* yes : {"a", "1-", "a--b", "my-notes-2", "0"}) EXPECT_TRUE(mcp::is_slug(yes)) << yes;
  for (const char* no : {"", "-a", "Abc", "a_b", "a.b", "caf\xc3\xa9", "a b", "a/b"})
    EXPECT_FALSE(mcp::is_slug(no)) << no;
}

}  // namespace
