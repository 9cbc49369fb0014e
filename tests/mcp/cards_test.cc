/*
 * Pins the functions that read a card's JSON and derive its state, its short row and its search
 * hits. They work on parsed values alone, so no project folder is needed; one test takes its cases
 * from a fixture file. Cards and rows are compared as dumped text, which makes the order of keys
 * part of what is checked.
 */
#include "mcp/cards.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp.h"

namespace {

using mcp::Json;
namespace board = mcp::board;

TEST(BoardValues, TruthyAndTextReaders) {
  Json o = Json::parse(R"({"s": "x", "e": "", "n": 0, "f": 0.5, "a": [1, "b", null, "c"], "z": [], "m": {}, "t": true,
                           "no": false, "nil": null, "obj": {"k": 1}})");
  struct Case {
    const char* key;
    bool set;
  };
  for (auto c : std::vector<Case>{{"s", true},
                                  {"e", false},
                                  {"n", false},
                                  {"f", true},
                                  {"a", true},
                                  {"z", false},
                                  {"m", false},
                                  {"t", true},
                                  {"no", false},
                                  {"nil", false},
                                  {"obj", true},
                                  {"missing", false}}) {
    EXPECT_EQ(board::truthy(o, c.key), c.set) << c.key;
  }
  // The list reader hands back all four entries, null included, while the strings reader keeps
  // just "b" and "c". A value that is not a list reads as an empty one.
  EXPECT_EQ(board::list(o, "a").size(), 4u);
  EXPECT_EQ(board::list(o, "s"), Json::array());
  EXPECT_EQ(board::strings(o, "a"), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(board::as_text(Json()), "");
  EXPECT_EQ(board::as_text("plain"), "plain");
  // A string comes back bare, without JSON quotes, and null as empty text; a list falls back to
  // its compact dump.
  EXPECT_EQ(board::as_text(Json::parse(R"(["a", 1])")), R"(["a",1])");
  // Inner quotes are left unescaped, so the result is text to be read and cannot be parsed back.
  EXPECT_EQ(board::quoted({"Fix login", "Add \"x\""}), R"("Fix login", "Add "x"")");
}

TEST(BoardValues, TargetAndRunState) {
  // The target is looked up first and the base second. "web" has both and gets release; "ui" has
  // only an empty base, which counts as missing too, so nothing is returned.
  Json c = Json::parse(R"({"baseByRepo": {"web": "main", "api": "dev", "ui": ""},
                           "targetByRepo": {"web": "release", "api": ""}})");
  EXPECT_EQ(board::target_of(c, "web"), "release");
  EXPECT_EQ(board::target_of(c, "api"), "dev");  // an empty target counts as missing
  EXPECT_EQ(board::target_of(c, "ui"), std::nullopt);
  EXPECT_EQ(board::target_of(c, "none"), std::nullopt);

  struct Case {
    const char* card;
    bool ever, landed;
  };
  // Either a set started or a set ranAt means the card was started at some time. Landed needs
  // ranAt with started not set, so a card that ran once and is running again has not landed.
  for (auto k : std::vector<Case>{{R"({})", false, false},
                                  {R"({"started": true})", true, false},
                                  {R"({"ranAt": "2025-01-01T00:00:00.000Z"})", true, true},
                                  {R"({"started": false, "ranAt": ""})", false, false},
                                  {R"({"started": true, "ranAt": "x"})", true, false}}) {
    Json card = Json::parse(k.card);
    EXPECT_EQ(board::ever_started(card), k.ever) << k.card;
    EXPECT_EQ(board::landed(card), k.landed) << k.card;
  }
}

// The table the web's column-id rule runs too.
TEST(BoardValues, NewColumnIds) {
  auto table =
      mcp::Json::parse(testkit::read_file(std::filesystem::path(MORVEX_SOURCE_DIR) / "tests/fixtures/column_ids.json"));
  // Without this, a missing key or an empty list would let the loop run zero times and the test
  // pass.
  ASSERT_FALSE(table["cases"].empty());
  for (const auto& c : table["cases"]) {
    EXPECT_EQ(board::would_be(c["name"].get<std::string>(), c["taken"].get<std::vector<std::string>>()), c["id"])
        << c["name"];
  }
}

TEST(BoardValues, CardFromCreateEvent) {
  Json event = Json::parse(R"({"type": "create", "id": "ab12cd34", "title": "T", "repos": ["web", "web"], "start": true,
                               "ticket": "", "feature": "Import", "startsAfter": ["x"], "base": "dev", "links": [1]})");
  // start: true puts the card in ready. The empty ticket gets no key, base and links are not
  // carried over, and the repeated repo is kept as given.
  EXPECT_EQ(
      board::as_card(event).dump(),
      R"({"id":"ab12cd34","title":"T","body":"","repos":["web","web"],"column":"ready","feature":"Import","startsAfter":["x"]})");
  // The text "yes" does not count as a start here, although truthy would accept it, so the card
  // lands in backlog.
  EXPECT_EQ(board::as_card(Json::parse(R"({"type": "create", "start": "yes"})")).dump(),
            R"({"id":"","title":"","body":"","repos":[],"column":"backlog"})");
}

TEST(BoardValues, BriefRow) {
  // The input keys are shuffled to show that the row has its own order. The draft entries tell two
  // rules apart: by truthiness, true and "yes" split from false and the missing key two and two,
  // while a strict comparison with true would split them one and three.
  Json full = Json::parse(R"({"archivedAt": "A", "title": "T", "id": "i", "column": "review", "repos": ["web"],
      "ticket": "P-1", "feature": "F", "branch": "morvex/i-t", "startsAfter": ["j"], "lastActedAt": "L",
      "createdAt": "C", "draft": [{"resolved": true}, {"resolved": false}, {}, {"resolved": "yes"}]})");
  EXPECT_EQ(
      board::brief(full).dump(),
      R"({"id":"i","title":"T","column":"review","repos":["web"],"ticket":"P-1","feature":"F","branch":"morvex/i-t","startsAfter":["j"],"comments":2,"lastActedAt":"L","archivedAt":"A"})");
  // An empty lastActedAt falls back to createdAt. Missing ticket, feature, branch and archivedAt
  // become null, whereas id, title and column become "" and the lists stay empty, so a row has the
  // same keys for any card.
  EXPECT_EQ(
      board::brief(Json::parse(R"({"createdAt": "C", "lastActedAt": ""})")).dump(),
      R"({"id":"","title":"","column":"","repos":[],"ticket":null,"feature":null,"branch":null,"startsAfter":[],"comments":0,"lastActedAt":"C","archivedAt":null})");
}

TEST(BoardValues, SearchMatches) {
  Json c =
      Json::parse(R"({"id": "ab12cd34", "title": "Fix the Login page", "body": "Über alles", "ticket": "SHOP-7"})");
  struct Case {
    const char* q;
    bool hit;
  };
  // Queries are trimmed and matched as part of a field regardless of case, and a blank one
  // matches. Both "über" rows need case folding beyond ASCII, since lowering single bytes would
  // leave the Ü unchanged.
  for (auto k : std::vector<Case>{{"", true},
                                  {"   ", true},
                                  {"  LOGIN ", true},
                                  {"shop-7", true},
                                  {"AB12", true},
                                  {"über", true},
                                  {"ÜBER", true},
                                  {"logout", false},
                                  {"feature", false}}) {
    EXPECT_EQ(board::matches(c, k.q), k.hit) << k.q;
  }
}

}  // namespace
