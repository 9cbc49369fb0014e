/*
 * Pins down how the task views answer an agent: lists, full card records, the selected card, run
 * summaries, and the checks on field values and links. Tests that need files write project.json,
 * board.json or attention.json through a project fixture, then call the view with the fixture's
 * context, so what is on disk, the context and the arguments together decide the answer. Some
 * views also read the event log, and show_task appends to it. Results come back as a value or an
 * error text. Both are compared literally, and JSON is often compared as dumped text, so key order
 * and exact wording are part of what is held fixed.
 */
#include "mcp/tasks/task_views.h"

#include <gtest/gtest.h>

#include "mcp/project_fixture.h"

namespace {

using fixture::card;
using fixture::Project;
using mcp::Json;
using mcp::tasks::ListArgs;
using Ids = std::vector<std::string>;

// Eight hex digits and the terminating NUL fill the nine bytes exactly. The number is the base
// plus the index, in hex, so hex_id(42) is a000002a and not a0000042.
std::string hex_id(int i) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", 0xa0000000u + static_cast<unsigned>(i));
  return buf;
}

// 80 cards in every column, the project's own ones included: card 5 sits in a column the project
// no longer has, cards 70 to 74 are archived out of Done, and two cards need the human.
struct BigBoard : Project {
  Json board;
  BigBoard() {
    write("project.json", fixture::standard_project());
    const char* cols[] = {"backlog", "triage", "ready", "development", "review", "qa", "approved", "done"};
    Json tasks = Json::array();
    // The index alone decides what a card is, so each expected count below can be worked out from
    // it. A change to one of these rules shifts the numbers in several tests.
    for (int i = 0; i < 80; ++i) {
      // The column repeats every 8 cards and the web repo every 3. That gives 10 cards per column
      // before the moves below, and 27 cards on web (0, 3, ... 78).
      Json c =
          card(hex_id(i), "Card " + std::to_string(i), cols[i % 8], i % 3 == 0 ? Ids{"web", "tools"} : Ids{"tools"});
      // Card 5 would have been in qa, since 5 % 8 is 5. Moving it leaves qa with 9 cards.
      if (i == 5) c["column"] = "retired";
      if (i >= 70 && i < 75) {
        // These overwrite the column from the cycle. Cards 70, 72, 73 and 74 leave approved,
        // backlog, triage and ready, while 71 was in done already, so done ends up with 14 cards,
        // 5 of them archived.
        c["column"] = "done";
        c["archivedAt"] = "2025-02-01T00:00:00.000Z";
      }
      // Picks 1, 11, 21, ... 71, which is 8 cards. Card 71 is archived, so 7 of them are live.
      if (i % 10 == 1) c["feature"] = "Import";
      if (i == 42) c["ticket"] = "SHOP-42";
      tasks.push_back(c);
    }
    board = {{"version", 2}, {"tasks", tasks}};
    write("board.json", board);
    // Attention is kept in its own file, keyed by card id, and the view has to join it to the
    // cards.
    write("attention.json", {{"cards", {{hex_id(4), {{"reason", "idle"}, {"since", "2025-02-02T00:00:00.000Z"}}}}}});
  }
  // Reduces an answer to its ids, in the order given. A refusal fails the test here but still
  // returns an empty list, so a caller that indexes into the result relies on the call having been
  // answered.
  Ids listed(const ListArgs& args) {
    auto r = mcp::tasks::list_tasks(ctx, args);
    EXPECT_TRUE(r) << r.error();
    Ids ids;
    if (r) {
      for (const auto& t : (*r)["tasks"]) ids.push_back(t["id"]);
    }
    return ids;
  }
};

// Separates two numbers that are easy to mix up: count is how many cards match, while tasks holds
// at most 50 of them, even when the limit asks for 200.
TEST(ListTasks, CapCountAndBoardOrder) {
  BigBoard b;
  ListArgs all;
  all.limit = 200;
  auto r = mcp::tasks::list_tasks(b.ctx, all);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["count"], 75);  // archived cards are left out
  EXPECT_EQ((*r)["tasks"].size(), 50u);
  all.archived = true;
  // With no limit given, the same 50 rows come back, so 50 is the default as well as the ceiling.
  all.limit = std::nullopt;
  r = mcp::tasks::list_tasks(b.ctx, all);
  EXPECT_EQ((*r)["count"], 80);
  EXPECT_EQ((*r)["tasks"].size(), 50u);

  // Board order: Backlog, the custom column after it, ... Done; the unknown column last.
  all.limit = 50;
  // The columns are named out of board order on purpose, since the answer must follow the board
  // and not the request. With archived cards in, the matches are 9 backlog, 9 triage, 9 qa and 14
  // done. Those 41 fit under the limit, so the last row really is the last done card.
  all.column = Json::array({"done", "qa", "backlog", "triage"});
  auto ids = b.listed(all);
  EXPECT_EQ(ids.front(), hex_id(0));
  EXPECT_EQ(ids[9], hex_id(1));    // triage after the 9 live backlog cards
  EXPECT_EQ(ids[18], hex_id(13));  // then qa, whose card 5 moved to the retired column
  EXPECT_EQ(ids.back(), hex_id(79));
  ListArgs retired;
  // The search also matches ids, and a card whose column the project lacks is still found when no
  // column filter is set.
  retired.q = hex_id(5);
  EXPECT_EQ(b.listed(retired), Ids{hex_id(5)});
  ListArgs every;
  auto rows = b.listed(every);
  EXPECT_EQ(rows.size(), 50u);
  every.column = Json::array({"done"});
  every.archived = true;
  every.limit = 3;
  // The limit keeps the first rows in board order: done holds 7, 15 and 23 before any other card.
  EXPECT_EQ(b.listed(every), (Ids{hex_id(7), hex_id(15), hex_id(23)}));
}

// Compares one whole row as text, which fixes the keys, their order and the use of null, rather
// than a dropped key, for values the card lacks.
TEST(ListTasks, RowsCarryAttentionAndArchive) {
  BigBoard b;
  ListArgs one;
  // The spaces around the id must be trimmed before the search, or nothing would match.
  one.q = "  " + hex_id(4) + " ";
  auto r = mcp::tasks::list_tasks(b.ctx, one);
  ASSERT_TRUE(r);
  EXPECT_EQ(
      (*r)["tasks"][0].dump(),
      R"({"id":")" + hex_id(4) +
          R"(","title":"Card 4","column":"review","repos":["tools"],"ticket":null,"feature":null,"branch":null,"startsAfter":[],"comments":0,"lastActedAt":"2025-01-31T09:05:00.000Z","archivedAt":null,"attention":true,"attentionReason":"idle","attentionSince":"2025-02-02T00:00:00.000Z"})");
  ListArgs archived;
  archived.q = hex_id(72);
  // Asking for an archived card by its exact id is not enough. It stays hidden until archived is
  // set.
  EXPECT_EQ((*mcp::tasks::list_tasks(b.ctx, archived))["count"], 0);
  archived.archived = true;
  r = mcp::tasks::list_tasks(b.ctx, archived);
  EXPECT_EQ((*r)["tasks"][0]["archivedAt"], "2025-02-01T00:00:00.000Z");
  // Card 72 has no entry in attention.json, so the flag is a plain false and the reason is null.
  EXPECT_EQ((*r)["tasks"][0]["attention"], false);
  EXPECT_TRUE((*r)["tasks"][0]["attentionReason"].is_null());
}

// Each case sets one filter on a fresh set of arguments and compares count, which the 50 row cap
// does not touch. An unset, null or empty filter mostly means no filter, but an empty feature is a
// filter of its own.
TEST(ListTasks, Filters) {
  BigBoard b;
  struct Case {
    const char* name;
    ListArgs args;
    std::size_t count;
  };
  // Builds arguments from the defaults plus one change, so a case shows just the filter it is
  // about.
  auto with = [](auto set) {
    ListArgs a;
    set(a);
    return a;
  };
  // The counts start from the 75 live cards. An empty feature gives 75 - 7 = 68. The web repo
  // gives 27 less the archived card 72, so 26. The body search ignores case and matches parts of
  // the text, so "card 6" finds 6 and 60 to 69, which is 11.
  const Case cases[] = {
      {"null column lists all", with([](ListArgs& a) { a.column = Json(); }), 75},
      {"empty column list lists all", with([](ListArgs& a) { a.column = Json::array(); }), 75},
      {"one column by text", with([](ListArgs& a) { a.column = "qa"; }), 9},
      {"feature exactly", with([](ListArgs& a) { a.feature = "Import"; }), 7},
      {"feature differs in case", with([](ListArgs& a) { a.feature = "import"; }), 0},
      {"empty feature keeps cards without one", with([](ListArgs& a) { a.feature = ""; }), 68},
      {"ticket", with([](ListArgs& a) { a.ticket = "SHOP-42"; }), 1},
      {"repos share one", with([](ListArgs& a) { a.repos = Ids{"web"}; }), 26},
      {"empty repos list does not filter", with([](ListArgs& a) { a.repos = Ids{}; }), 75},
      {"search body", with([](ListArgs& a) { a.q = "BODY OF CARD 6"; }), 11},
      {"blank search matches all", with([](ListArgs& a) { a.q = "  "; }), 75},
  };
  for (const auto& c : cases) {
    auto r = mcp::tasks::list_tasks(b.ctx, c.args);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ((*r)["count"], c.count) << c.name;
  }
}

// Bad arguments must be refused with a text the agent can act on, naming the bad value and what
// would be accepted, and not answered with an empty list.
TEST(ListTasks, Refusals) {
  BigBoard b;
  // Gives the refusal text, or a marker when the call was answered, so both outcomes can be
  // compared as strings.
  auto refused = [&](auto set) {
    ListArgs a;
    set(a);
    auto r = mcp::tasks::list_tasks(b.ctx, a);
    return r ? std::string("(answered)") : r.error();
  };
  EXPECT_EQ(refused([](ListArgs& a) { a.limit = 0; }),
            "The limit is how many tasks to answer with, so it is 1 or more.");
  EXPECT_EQ(refused([](ListArgs& a) { a.column = 5; }),
            "column names the columns to list, so it is a column id or a list of them.");
  EXPECT_EQ(refused([](ListArgs& a) { a.column = Json::object(); }),
            "column names the columns to list, so it is a column id or a list of them.");
  // One good name does not rescue the list: qa exists, 7 does not, and the whole call is refused.
  // The columns offered include ship, which holds no card here, so they come from the project and
  // not from the cards.
  EXPECT_EQ(refused([](ListArgs& a) {
              a.column = Json::array({"qa", 7});
            }),
            "No column called 7. They are: backlog, triage, ready, development, review, qa, approved, ship, done");
  EXPECT_EQ(refused([](ListArgs& a) { a.column = "limbo"; }),
            "No column called limbo. They are: backlog, triage, ready, development, review, qa, approved, ship, done");
  // Both unknown names are reported in one go, and web is left out because it exists. Api is
  // refused since repo names are matched with their case.
  EXPECT_EQ(refused([](ListArgs& a) {
              a.repos = Ids{"web", "mobile", "Api"};
            }),
            "This project has no repo called mobile, Api. It has: web, api, tools");
  // The repo names are read only for a non-empty filter.
  testkit::write_file(b.ctx.project / "project.json", "{\"name\": 1}");
  EXPECT_EQ(refused([](ListArgs& a) { a.repos = Ids{}; }), "(answered)");
  EXPECT_EQ(refused([](ListArgs& a) { a.repos = Ids{"web"}; }), "This project names no repos.");
  // The rewritten project.json defines no columns, so the list offered falls back to the six
  // built-in ones and triage, qa and ship are gone.
  EXPECT_EQ(refused([](ListArgs& a) { a.column = Json::array({7}); }),
            "No column called 7. They are: backlog, ready, development, review, approved, done");
}

// Cards are sorted by column only. Within a column they keep their order in board.json, so b stays
// ahead of a in review although the ids would sort the other way.
TEST(ListTasks, StableWithinAColumn) {
  Project p;
  p.write("board.json", {{"tasks",
                          {card("b", "B", "review"), card("x", "X", "done"), card("a", "A", "review"),
                           card("r", "R", "ready"), card("k", "K", "backlog")}}});
  auto r = mcp::tasks::list_tasks(p.ctx, ListArgs{});
  ASSERT_TRUE(r) << r.error();
  Ids ids;
  for (const auto& t : (*r)["tasks"]) ids.push_back(t["id"]);
  EXPECT_EQ(ids, (Ids{"k", "r", "b", "a", "x"}));
}

// A card with a value for nearly every part of the detailed record, including some the view has to
// cope with: a push failure that is not an object, a link of an unknown kind, a link with no name,
// and a target branch for just one of the two repos.
Json full_card() {
  return Json::parse(R"({
    "id": "c0000001", "title": "Checkout", "body": "Make it fast", "column": "review",
    "repos": ["web", "tools"], "createdAt": "C", "lastActedAt": "L",
    "baseByRepo": {"web": "main", "tools": "dev"}, "targetByRepo": {"web": "release"},
    "mergeStateByRepo": {"web": "merged", "tools": "blocked"}, "mergedAtByRepo": {"web": "M"},
    "pushFailedByRepo": "not an object", "gateBlocked": "QA said no",
    "moves": [{"column": "review", "at": "T", "by": "agent"}],
    "draft": [{"id": "r1", "from": "agent", "status": "sent"}, {"id": "r2", "resolved": true}],
    "handoffs": [{"at": "H", "summary": "done"}],
    "links": [{"kind": "plan", "name": "plan"}, {"kind": "page", "name": "home"}, {"kind": "video", "name": "x"},
              {"kind": "file", "name": ""}, {"kind": "sketch", "name": "flow"}],
    "fields": {"PR": {"web": "https://x/1"}, "Due date": "Friday"},
    "ranByAction": {"Test": {"web": {"startedAt": 10, "at": 20}}}
  })");
}

// Follows one card through get_task and selected_task. The expected values show which parts are
// copied from the card and which are worked out from it, the project's settings and the files on
// disk.
TEST(CardViews, DetailedRecord) {
  Project p;
  p.write("project.json", fixture::standard_project());
  p.write("board.json", {{"tasks", {full_card()}}, {"selected", "c0000001"}});
  // Creates the files behind the plan and sketch links. The page link gets no file, so that its
  // missing flag has to come out true.
  p.touch("docs/plan.md");
  p.touch("sketches/flow.json");
  auto d = mcp::tasks::get_task(p.ctx, mcp::tasks::IdArg{});  // no id: the agent's own card
  ASSERT_TRUE(d) << d.error();
  Ids keys;
  for (auto it = d->begin(); it != d->end(); ++it) keys.push_back(it.key());
  // The first 14 keys are those of a list row, in the same order, and the detail follows them. A
  // view that appended comments again, or moved it, would fail here.
  EXPECT_EQ(keys, (Ids{"id",
                       "title",
                       "column",
                       "repos",
                       "ticket",
                       "feature",
                       "branch",
                       "startsAfter",
                       "comments",
                       "lastActedAt",
                       "archivedAt",
                       "attention",
                       "attentionReason",
                       "attentionSince",
                       "body",
                       "baseByRepo",
                       "targetByRepo",
                       "mergeStateByRepo",
                       "landed",
                       "notLanded",
                       "mergeBlocked",
                       "gateBlocked",
                       "pushFailedByRepo",
                       "doneBlocked",
                       "lastActionRun",
                       "reachedReviewBy",
                       "moves",
                       "mergedAtByRepo",
                       "handoffs",
                       "links",
                       "fields"}));
  EXPECT_EQ((*d)["comments"].size(), 2u);  // the draft list, in the row's place
  // tools has no target of its own, so its base branch dev stands in. web keeps release, although
  // its base is main.
  EXPECT_EQ((*d)["targetByRepo"], Json({{"web", "release"}, {"tools", "dev"}}));
  // web has the state merged and a merge time. tools is blocked and has no merge time, so it
  // counts as not landed.
  EXPECT_EQ((*d)["landed"], Json::array({"web"}));
  EXPECT_EQ((*d)["notLanded"], Json::array({"tools"}));
  // The card stores a string here. The record answers with an empty object, so a reader can rely
  // on the type.
  EXPECT_EQ((*d)["pushFailedByRepo"], Json::object());
  EXPECT_TRUE((*d)["doneBlocked"].is_null());
  EXPECT_EQ((*d)["lastActionRun"].dump(), R"({"action":"Test","status":"succeeded","startedAt":10,"endedAt":20})");
  // The video link and the file link with an empty name are dropped. A link whose file is gone is
  // kept and flagged.
  EXPECT_EQ(
      (*d)["links"].dump(),
      R"([{"kind":"plan","name":"plan","missing":false},{"kind":"page","name":"home","missing":true},{"kind":"sketch","name":"flow","missing":false}])");
  // Fields come back as a list with the kind the project declares. A per-repo field has its values
  // under byRepo, and a plain one has a single value.
  EXPECT_EQ(
      (*d)["fields"].dump(),
      R"([{"name":"PR","kind":"url","perRepo":true,"byRepo":{"web":"https://x/1"}},{"name":"Due date","kind":"text","perRepo":false,"value":"Friday"}])");

  auto sel = mcp::tasks::selected_task(p.ctx, mcp::tasks::Empty{});
  ASSERT_TRUE(sel);
  // The selected card is the agent's own when its id equals the context's task, which is why
  // changing the task below turns this to false.
  EXPECT_EQ((*sel)["yours"], true);
  p.ctx.task = "someone-else";
  EXPECT_EQ((*mcp::tasks::selected_task(p.ctx, mcp::tasks::Empty{}))["yours"], false);
  // An empty selection means the board is open with no card chosen. That is an answer with a note
  // and not an error.
  p.write("board.json", {{"tasks", {full_card()}}, {"selected", ""}});
  EXPECT_EQ(mcp::tasks::selected_task(p.ctx, mcp::tasks::Empty{})->dump(),
            R"({"selected":null,"note":"The human has the board open with no card chosen."})");
}

// A card can exist as a create event before it reaches board.json. Such an id gets an error that
// says to try again, and an id found in neither place gets the plain not-found error.
TEST(CardViews, GetTaskOfACardOnlyOnTheLog) {
  Project p;
  p.write("board.json", {{"tasks", Json::array()}});
  p.append_events({{{"type", "create"}, {"id", "f0000001"}, {"title", "Split it"}}});
  mcp::tasks::IdArg args;
  args.id = "f0000001";
  EXPECT_EQ(
      mcp::tasks::get_task(p.ctx, args).error(),
      "Task f0000001 is Split it. It was filed to the log. The board has not read it yet. Try again in a moment.");
  args.id = "nope";
  EXPECT_EQ(mcp::tasks::get_task(p.ctx, args).error(), "No card with ID nope exists on this board.");
}

// Checks how the runs stored per action and per repo fold into one summary of the latest action.
// The card needs no project on disk, as last_run takes its JSON directly.
TEST(CardViews, LastActionRun) {
  struct Case {
    const char* runs;
    const char* summary;
  };
  // Entries with no run in them give null. Within an action the earliest start and the latest end
  // count, so starts 1 and 2 with ends 9 and 12.7 give 1 and 12, the fraction cut off. One repo's
  // error stands alone, while two are joined with their repo names, and an error that is not text
  // is dumped as JSON. A run begun at 40 that has not ended beats one that ended at 30.
  const Case cases[] = {
      {R"({})", "null"},
      {R"({"A": {}, "B": "x"})", "null"},
      {R"({"A": {"web": {"startedAt": 5}}})", R"({"action":"A","status":"unfinished","startedAt":5,"endedAt":null})"},
      {R"({"A": {"web": {"at": 9, "error": "boom"}}})",
       R"({"action":"A","status":"failed","startedAt":null,"endedAt":9,"error":"boom"})"},
      {R"({"A": {"web": {"startedAt": 1, "at": 9, "error": "e1"}, "api": {"startedAt": 2, "at": 12.7, "error": {"x": 1}}}})",
       R"({"action":"A","status":"failed","startedAt":1,"endedAt":12,"error":"web: e1\napi: {\"x\":1}"})"},
      {R"({"A": {"web": {"at": 9, "stopped": true}}})",
       R"({"action":"A","status":"stopped","startedAt":null,"endedAt":9})"},
      // Same end: the later action in the record wins.
      {R"({"A": {"web": {"at": 30}}, "B": {"web": {"at": 30}}, "C": {"web": {"at": 10}}})",
       R"({"action":"B","status":"succeeded","startedAt":null,"endedAt":30})"},
      {R"({"A": {"web": {"at": 30}}, "B": {"web": {"startedAt": 40}}})",
       R"({"action":"B","status":"unfinished","startedAt":40,"endedAt":null})"},
  };
  for (const auto& c : cases) {
    Json card = {{"ranByAction", Json::parse(c.runs)}};
    EXPECT_EQ(mcp::tasks::last_run(card).dump(), c.summary) << c.runs;
  }
}

// An agent running an action on its card is told which of the agent's own comments from earlier
// rounds still need a check. The marks on the comments and the number in the note must agree.
TEST(CardViews, ActionRunIsPointedAtEarlierComments) {
  Project p("c0000001", mcp::Role::action);
  Json c = card("c0000001", "Checkout", "review");
  // Each comment differs in what decides the mark. r1 and r2 qualify. r3 is still open and not yet
  // sent, r4 is the human's, r5 is resolved, and r6 is excluded through the context below.
  c["draft"] = Json::parse(R"([
    {"id": "r1", "from": "agent", "status": "sent"},
    {"id": "r2", "from": "agent", "status": "answered", "resolved": false},
    {"id": "r3", "from": "agent", "status": "open"},
    {"id": "r4", "from": "human", "status": "sent"},
    {"id": "r5", "from": "agent", "status": "sent", "resolved": true},
    {"id": "r6", "from": "agent", "status": "sent"}])");
  p.write("board.json", {{"tasks", {c, card("c0000002", "Other", "review")}}});
  p.ctx.review_comments = {"r6"};  // filed in this turn
  auto d = mcp::tasks::get_task(p.ctx, mcp::tasks::IdArg{});
  ASSERT_TRUE(d) << d.error();
  Ids marked;
  for (const auto& k : (*d)["comments"]) {
    if (k.contains("needsCheck")) marked.push_back(k["id"]);
  }
  EXPECT_EQ(marked, (Ids{"r1", "r2"}));
  EXPECT_EQ(
      (*d)["note"],
      "2 agent comments from an earlier round are still open. Each one has needsCheck: true. Check each against "
      "get_diff with since: \"last-review\". Resolve each one that is fixed with resolve_review_comment, and give "
      "the reason. Leave the rest open.");
  // With r2 also counted as filed in this turn, r1 alone is left. The first 40 characters are
  // enough to see the singular wording.
  p.ctx.review_comments = {"r2", "r6"};
  EXPECT_EQ((*mcp::tasks::get_task(p.ctx, mcp::tasks::IdArg{}))["note"].get<std::string>().substr(0, 40),
            "1 agent comment from an earlier round is");
  mcp::tasks::IdArg other;
  other.id = "c0000002";
  EXPECT_FALSE(mcp::tasks::get_task(p.ctx, other)->contains("note"));
  // The same card with the same comments gives no note under the card role, so the note depends on
  // the role as well as on the comments.
  p.ctx.role = mcp::Role::card;
  EXPECT_FALSE(mcp::tasks::get_task(p.ctx, mcp::tasks::IdArg{})->contains("note"));
}

// show_task changes no board file. It appends a request to the log and says that it cannot tell
// when the app will act on it.
TEST(CardViews, ShowTaskAppendsOneLine) {
  Project p("", mcp::Role::assistant);
  p.ctx.tab = "2";
  p.write("board.json", {{"tasks", {card("b0000001", "B", "backlog")}}});
  p.append_events({{{"type", "create"}, {"id", "f0000001"}, {"title", "Fresh"}}});
  mcp::tasks::RequiredId args{"f0000001"};  // filed a moment ago: still shown
  auto r = mcp::tasks::show_task(p.ctx, args);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      r->dump(),
      R"({"asked":"f0000001","note":"Selecting it is asked for. The app picks it up from the log. Nothing here can tell you when it does, or whether it already has."})");
  auto lines = p.logged();
  ASSERT_EQ(lines.size(), 2u);
  // The first line is the create event from the setup. The request carries the tab from the
  // context along with the id.
  EXPECT_EQ(lines[1].dump(), R"({"type":"show","id":"f0000001","tab":"2"})");
  EXPECT_EQ(mcp::tasks::show_task(p.ctx, mcp::tasks::RequiredId{"nope"}).error(),
            "No card with ID nope exists on this board.");
  // A refused id must leave the log as it was.
  EXPECT_EQ(p.logged().size(), 2u);
}

// A field key is what lets differently typed names meet. Letters become upper case, digits stay,
// and each run of other bytes becomes one underscore, with none left at either end. In Größe the
// four UTF-8 bytes of ö and ß form one such run, which gives GR_E. A name with no letter or digit
// gives an empty key.
TEST(FieldValues, Keys) {
  struct Case {
    const char* name;
    const char* key;
  };
  for (auto c : std::vector<Case>{{"due date", "DUE_DATE"},
                                  {"Due-Date", "DUE_DATE"},
                                  {"  PR  ", "PR"},
                                  {"__a__b__", "A_B"},
                                  {"Größe", "GR_E"},
                                  {"!!", ""},
                                  {"v2 url", "V2_URL"}}) {
    EXPECT_EQ(mcp::tasks::field_key(c.name), c.key) << c.name;
  }
}

// Checks how the fields argument becomes a flat list of values to store, or a refusal. Names are
// matched by key and answered in the project's spelling.
TEST(FieldValues, Checks) {
  Project p;
  struct Case {
    const char* fields;
    Ids repos;
    const char* result;  // the values, or the refusal
  };
  // A plain text for a per-repo field is accepted when the card has one repo, as there is no doubt
  // where it goes, and refused when it has two. Blank text becomes an empty value and skips the
  // address check. The scheme may be in any case, but an address with nothing after it, or with a
  // space in it, is refused.
  const Case cases[] = {
      {R"({"due-date": "  Friday "})", {"web"}, R"([{"field":"Due date","value":"Friday"}])"},
      {R"({"PR": "https://x/1"})", {"web"}, R"([{"field":"PR","value":"https://x/1","repo":"web"}])"},
      {R"({"pr": {"tools": "HTTP://y", "web": "   "}})",
       {"web", "tools"},
       R"([{"field":"PR","value":"HTTP://y","repo":"tools"},{"field":"PR","value":"","repo":"web"}])"},
      {R"({"PR": "https://x/1"})",
       {"web", "tools"},
       R"(PR is per repo, and the card spans web, tools. Pass {"PR": {"<repo>": "…"}}.)"},
      {R"({"PR": {"api": "https://x"}})",
       {"web", "tools"},
       "The card is not on api. PR takes one of its repos: web, tools"},
      {R"({"PR": {"web": "ftp://x"}})", {"web"}, "PR takes an address that starts with http:// or https://."},
      {R"({"PR": {"web": "https://"}})", {"web"}, "PR takes an address that starts with http:// or https://."},
      {R"({"PR": {"web": "https://a b"}})", {"web"}, "PR takes an address that starts with http:// or https://."},
      {R"({"Due date": 5})", {"web"}, "Due date's value is text."},
      {R"({"Owner": "me"})", {"web"}, "Owner is not a field on this project. It has: PR, Due date"},
      {R"([])", {"web"}, "fields is an object, keyed by the field's name."},
      {R"({})", {"web"}, "fields names no field. Pass at least one."},
  };
  p.write("project.json", fixture::standard_project());
  for (const auto& c : cases) {
    auto r = mcp::tasks::checked_values(p.ctx, Json::parse(c.fields), c.repos);
    EXPECT_EQ(r ? r->dump() : r.error(), c.result) << c.fields;
  }
  // A project that declares no fields needs its own wording, since there are no names to offer.
  p.write("project.json", {{"repos", Json::array()}});
  EXPECT_EQ(mcp::tasks::checked_values(p.ctx, {{"PR", "x"}}, {"web"}).error(),
            "PR is not a field on this project. It declares none.");
}

// Links are checked against the files on disk. Plans, pages and sketches go by their name without
// the extension.
TEST(Links, Checks) {
  Project p;
  p.touch("docs/plan.md");
  p.touch("pages/home.html");
  using L = std::vector<mcp::tasks::LinkArg>;
  struct Case {
    L links;
    const char* result;
  };
  // document is accepted as another word for plan and stored as plan. Duplicates are dropped after
  // that change, so the first two links become one, as do the two equal page links.
  const Case cases[] = {
      {{}, "[]"},
      {{{"plan", "plan"}, {"document", "plan"}, {"page", "home"}, {"page", "home"}},
       R"([{"kind":"plan","name":"plan"},{"kind":"page","name":"home"}])"},
      {{{"video", "x"}}, "A link's kind is plan, document, page, sketch or file. video is none of them."},
      {{{"page", ""}},
       "A link names its file, by the name list_documents, list_pages, list_sketches or list_files gives."},
      {{{"sketch", "flow"}}, "This project has no sketch called flow. It has none."},
      {{{"file", "a.pdf"}}, "This project has no file called a.pdf. It has none."},
  };
  for (const auto& c : cases) {
    auto r = mcp::tasks::checked_links(p.ctx, c.links);
    EXPECT_EQ(r ? r->dump() : r.error(), c.result);
  }
}

}  // namespace
