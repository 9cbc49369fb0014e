/*
 * Runs create_task, complete, reply and name_chat against a project folder on disk and checks both
 * what the calls answer and what they append to the event log. Most card creation goes through
 * Filing, whose file helper turns a call into comparable text. The last test adds a second thread:
 * create_task waits on a proposal while that thread reads the log and writes the answer file.
 * Calls on one fixture share its folder, so the log keeps what earlier calls wrote.
 */
#include "mcp/tasks/task_tools.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <thread>

#include "mcp/project_fixture.h"
#include "paths.h"

namespace {

using fixture::card;
using fixture::Project;
using mcp::Json;
using mcp::tasks::CreateArgs;
using Ids = std::vector<std::string>;

struct Filing : Project {
  explicit Filing(mcp::Role role = mcp::Role::card) : Project("c0000001", role) {
    // The refusals below rely on this project having web and tools as writable repos and api as
    // read-only. On the board, b0000001 serves as the known predecessor.
    write("project.json", fixture::standard_project());
    write("board.json", {{"tasks", {card("c0000001", "Mine", "development"), card("b0000001", "Other", "backlog")}}});
  }
  // The "create" event the call filed, or the refusal.
  std::string file(const CreateArgs& args) {
    // Counted before the call because many cases run on one log that keeps growing. A refusal must
    // leave the count as it was, and an accepted call must add exactly one event.
    auto before = lines();
    auto r = mcp::tasks::create_task(ctx, args);
    if (!r) {
      EXPECT_EQ(lines(), before) << "a refusal filed something";
      return r.error();
    }
    auto filed = logged();
    EXPECT_EQ(filed.size(), before + 1);
    Json e = filed.back();
    EXPECT_TRUE(std::regex_match(e["id"].get<std::string>(), std::regex("[0-9a-f]{8}")));
    EXPECT_EQ((*r)["id"], e["id"]);
    // The id is not known in advance. Its form and its match with the answer are checked first,
    // and then it is removed so that the rest can be compared literally.
    e.erase("id");
    return e.dump();
  }
};

CreateArgs args(std::function<void(CreateArgs&)> set = nullptr) {
  CreateArgs a;
  a.title = "Fix login";
  a.body = "The button";
  if (set) set(a);
  return a;
}

TEST(CreateTask, TheCreateEvent) {
  Filing f;
  f.touch("docs/plan.md");
  // This card exists in an event but not in board.json. The optional keys case names it in
  // startsAfter, so create_task has to accept predecessors that the board does not hold yet.
  f.append_events({{{"type", "create"}, {"id", "f0000001"}, {"title", "Just filed"}}});
  struct Case {
    const char* name;
    CreateArgs args;
    const char* event;
  };
  const Case cases[] = {
      {"every writable repo by default", args(),
       R"({"type":"create","title":"Fix login","body":"The button","repos":["web","tools"],"start":false})"},
      {"given repos in order, duplicates kept", args([](CreateArgs& a) {
         a.repos = Ids{"tools", "web", "tools"};
       }),
       R"({"type":"create","title":"Fix login","body":"The button","repos":["tools","web","tools"],"start":false})"},
      {"optional keys", args([](CreateArgs& a) {
         a.title = "";
         a.ticket = "SHOP-1";
         a.feature = "  Import  ";
         a.base = "feature/x";
         // A blank target is trimmed and its key kept as an empty string. A blank feature or an
         // empty base, in the next case, loses its key instead.
         a.target = "  ";
         a.startsAfter = Ids{"b0000001", "f0000001"};
         a.start = true;
         a.links = std::vector<mcp::tasks::LinkArg>{{"plan", "plan"}, {"document", "plan"}};
         a.fields_ = Json{{"Due date", " soon "}};
       }),
       R"({"type":"create","title":"","body":"The button","repos":["web","tools"],"start":true,"ticket":"SHOP-1","feature":"Import","base":"feature/x","target":"","startsAfter":["b0000001","f0000001"],"links":[{"kind":"plan","name":"plan"}],"values":[{"field":"Due date","value":"soon"}]})"},
      {"blank feature and empty lists leave their keys out", args([](CreateArgs& a) {
         a.feature = "   ";
         a.ticket = "";
         a.base = "";
         a.startsAfter = Ids{};
         a.links = std::vector<mcp::tasks::LinkArg>{};
       }),
       R"({"type":"create","title":"Fix login","body":"The button","repos":["web","tools"],"start":false})"},
      {"fields are checked against the card's repos", args([](CreateArgs& a) {
         // No repos are given, so the card takes the writable ones, web and tools. With two repos,
         // a per-repo field needs an object keyed by repo.
         a.fields_ = Json{{"PR", "https://x"}};
       }),
       R"(PR is per repo, and the card spans web, tools. Pass {"PR": {"<repo>": "…"}}.)"},
      {"unknown repos", args([](CreateArgs& a) {
         // Repo names match by exact case, so Web is unknown although web exists. ios is given
         // twice and reported once, in the order first seen.
         a.repos = Ids{"web", "ios", "Web", "ios"};
       }),
       "This project has no repo called ios, Web. It has: web, api, tools"},
      {"read-only repo", args([](CreateArgs& a) {
         a.repos = Ids{"api", "web"};
       }),
       "api is read-only on this project. A read-only repo is registered for reading, never for a branch, a worktree "
       "or a merge. Work can happen in: web, tools."},
      {"unknown predecessors", args([](CreateArgs& a) {
         a.startsAfter = Ids{"b0000001", "x1", "x2"};
       }),
       "No cards with IDs x1, x2 exist on this board."},
      {"one unknown predecessor", args([](CreateArgs& a) { a.startsAfter = Ids{"x1"}; }),
       "No card with ID x1 exists on this board."},
      {"missing link", args([](CreateArgs& a) {
         a.links = std::vector<mcp::tasks::LinkArg>{{"page", "home"}};
       }),
       "This project has no page called home. It has none."},
      {"empty fields object", args([](CreateArgs& a) { a.fields_ = Json::object(); }),
       "fields names no field. Pass at least one."},
      {"repo comment from a card agent", args([](CreateArgs& a) { a.repoComment = " k1 "; }),
       "repoComment is the project assistant's. A card's agent has no Files mode comments to file from."},
      {"blank repo comment is none", args([](CreateArgs& a) { a.repoComment = "  "; }),
       R"({"type":"create","title":"Fix login","body":"The button","repos":["web","tools"],"start":false})"},
      {"base that passes for an option", args([](CreateArgs& a) { a.base = "--upload-pack=x"; }),
       "The base `--upload-pack=x` cannot name a git branch: it starts with \"-\"."},
      {"target git refuses", args([](CreateArgs& a) { a.target = " a..b "; }),
       "The target `a..b` cannot name a git branch: it holds \"..\"."},
      {"a ticket is a key, stored as given", args([](CreateArgs& a) { a.ticket = "PROJ 123"; }),
       R"({"type":"create","title":"Fix login","body":"The button","repos":["web","tools"],"start":false,"ticket":"PROJ 123"})"},
  };
  // Among the last rows, a repoComment of spaces counts as not given, while a card agent passing a
  // real one is refused. The target is trimmed before it is checked as a branch name, so " a..b "
  // is quoted as a..b. The ticket gets no such check, and PROJ 123 keeps its space.
  for (const auto& c : cases) EXPECT_EQ(f.file(c.args), c.event) << c.name;
}

TEST(CreateTask, ReadOnlyProjects) {
  Filing f;
  Json project = fixture::standard_project();
  project["repos"] = Json::parse(R"([{"name": "api", "readOnly": true}])");
  f.write("project.json", project);
  EXPECT_EQ(f.file(args()), "Every repo on this project is read-only, so a card has nowhere to work.");
  EXPECT_EQ(f.file(args([](CreateArgs& a) { a.repos = Ids{"api"}; })),
            "api is read-only on this project. A read-only repo is registered for reading, never for a branch, a "
            "worktree or a merge. This project has no writable repo.");
  // Rewriting the file on the same fixture changes the refusal, so create_task has to pick up
  // project.json anew for each call. A missing repos key has its own text.
  f.write("project.json", {{"name", "x"}});
  EXPECT_EQ(f.file(args()), "This project names no repos.");
}

TEST(CreateTask, AnswersForCardAgentsAndActionRuns) {
  for (auto role : {mcp::Role::card, mcp::Role::action}) {
    Filing f(role);
    auto r = mcp::tasks::create_task(f.ctx, args());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["column"], "backlog");
    EXPECT_EQ((*r)["note"], "Filed. Any tool that writes takes this id now. A read finds the card shortly.");
    r = mcp::tasks::create_task(f.ctx, args([](CreateArgs& a) { a.start = true; }));
    EXPECT_EQ((*r)["column"], "ready");

    Json project = fixture::standard_project();
    // With this gate set, start still goes into the event as true, but the answer reports backlog
    // instead of ready and the note names what the gate runs.
    project["readyGate"] = "action";
    project["readyGateRuns"] = "Triage bot";
    f.write("project.json", project);
    r = mcp::tasks::create_task(f.ctx, args([](CreateArgs& a) { a.start = true; }));
    EXPECT_EQ(r->dump(), Json({{"id", (*r)["id"]},
                               {"column", "backlog"},
                               {"note",
                                "Filed. Any tool that writes takes this id now. A read finds the card shortly. Ready's "
                                "gate runs Triage bot first. The card enters Ready when it opens."}})
                             .dump());
    EXPECT_EQ(f.logged().back()["start"], true);
  }
}

TEST(CreateTask, RepoCommentFromTheAssistant) {
  Filing f(mcp::Role::assistant);
  f.write("comments/web/main.json",
          {{"comments", {{{"id", "k1"}, {"anchor", {{"repo", "web"}, {"branch", "main"}, {"path", "a.ts"}}}}}}});
  // The id is trimmed and looked up, and the event records the comment's repo and branch beside
  // it. The path from the anchor is left out.
  EXPECT_EQ(
      f.file(args([](CreateArgs& a) { a.repoComment = " k1 "; })),
      R"({"type":"create","title":"Fix login","body":"The button","repos":["web","tools"],"start":false,"repoComment":{"repo":"web","branch":"main","comment":"k1"}})");
  EXPECT_EQ(f.file(args([](CreateArgs& a) { a.repoComment = "k9"; })),
            "No Files mode comment has the id k9. get_repo_comments names each one.");
  EXPECT_EQ(f.log().filename(), "assistant.jsonl");
}

TEST(Signals, CompleteAndReply) {
  Project p;
  mcp::tasks::CompleteArgs done;
  // The arguments are Json, so blank, null and non-string values reach complete. Blank text and
  // null drop their key, other text is trimmed, and the array is stored as its dump, ["cache",1].
  done.summary = Json("   ");
  auto r = mcp::tasks::complete(p.ctx, done);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      r->dump(),
      R"({"signalled":"complete","note":"Written to the log. The app picks it up from the log. Nothing here can tell you when it does, or whether it already has."})");
  done.summary = Json(" Faster checkout \n");
  done.howToTest = Json();
  done.risks = Json::array({"cache", 1});
  ASSERT_TRUE(mcp::tasks::complete(p.ctx, done));

  // Unlike complete, reply stores text exactly as given: the spaces around r1, the double space
  // and the newline all reach the log.
  mcp::tasks::ReplyArgs answer{Json(" r1 "), Json("Fixed in  a1b2\n")};
  r = mcp::tasks::reply(p.ctx, answer);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["comment"], " r1 ");
  EXPECT_EQ((*r)["note"],
            "Written to the log. The app picks it up from the log. Nothing here can tell you when it does, or whether "
            "it already has. It appears under the comment for the human. It does not resolve the comment and it does "
            "not move the card.");
  // The number 7 becomes the text 7, and a null body becomes an empty one. The comment id is the
  // mandatory part: blank or null there is refused, and nothing is logged.
  ASSERT_TRUE(mcp::tasks::reply(p.ctx, mcp::tasks::ReplyArgs{Json(7), Json()}));
  EXPECT_EQ(mcp::tasks::reply(p.ctx, mcp::tasks::ReplyArgs{Json(" "), Json("x")}).error(),
            "A reply is filed under the comment it answers, so it needs that comment's id. The review names one above "
            "each comment.");
  EXPECT_FALSE(mcp::tasks::reply(p.ctx, mcp::tasks::ReplyArgs{Json(), Json("x")}));

  auto lines = p.logged();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].dump(), R"({"type":"complete"})");
  EXPECT_EQ(lines[1].dump(), R"({"type":"complete","summary":"Faster checkout","risks":"[\"cache\",1]"})");
  EXPECT_EQ(lines[2].dump(), R"({"type":"reply","comment":" r1 ","body":"Fixed in  a1b2\n"})");
  EXPECT_EQ(lines[3].dump(), R"({"type":"reply","comment":"7","body":""})");
  EXPECT_EQ(p.log().filename(), "c0000001.jsonl");

  Project nocard("");
  EXPECT_EQ(mcp::tasks::complete(nocard.ctx, mcp::tasks::CompleteArgs{}).error(),
            "This is not running against a card, so there is nothing to complete.");
  EXPECT_EQ(mcp::tasks::reply(nocard.ctx, mcp::tasks::ReplyArgs{Json("r1"), Json("x")}).error(),
            "This is not running against a card, so there are no review comments to answer.");
  // A failed append is the refusal.
  Project gone;
  // With the folder gone the append fails with ENOENT. The folder is not created again, and the
  // caller gets the system error for the log's path.
  std::filesystem::remove_all(gone.ctx.events);
  EXPECT_EQ(mcp::tasks::complete(gone.ctx, mcp::tasks::CompleteArgs{}).error(),
            paths::sys_error(gone.ctx.events / "c0000001.jsonl", ENOENT));
}

TEST(Signals, NameChat) {
  Project p("", mcp::Role::assistant);
  std::string letters;
  // Each é takes two bytes in UTF-8, so 48 of them are 96 bytes. This title is accepted and one
  // letter more is refused, which shows that the limit counts characters, not bytes.
  for (int i = 0; i < 48; ++i) letters += "é";
  struct Case {
    std::string title;
    std::string result;
  };
  const Case cases[] = {
      {"  Split TRL-412 into cards ", R"({"named":"Split TRL-412 into cards"})"},
      {letters, R"({"named":")" + letters + R"("})"},
      {letters + "é", "The name is longer than 48 characters."},
      {" \t ", "The name is empty."},
  };
  for (const auto& c : cases) {
    auto r = mcp::tasks::name_chat(p.ctx, mcp::tasks::ChatName{c.title});
    EXPECT_EQ(r ? r->dump() : r.error(), c.result);
  }
  EXPECT_FALSE(std::filesystem::exists(p.log()));  // naming writes nothing
}

}  // namespace

namespace {

// Answers the first proposal that appears on the log the way the app does, from another thread.
std::thread answering(const Filing& f, Json answer) {
  // f is held by reference, so the caller has to join before the fixture goes out of scope. The
  // loop gives up after 400 tries with 5 ms pauses, about two seconds plus reading time, and then
  // no answer is written.
  return std::thread([&f, answer] {
    for (int i = 0; i < 400; ++i) {
      if (std::filesystem::exists(f.log())) {
        for (const auto& e : f.logged()) {
          // The create event is logged before the proposal, so other types are passed over. The
          // proposal's id names the answer file.
          if (e["type"] == "propose") {
            testkit::write_file(f.ctx.project / "answers" / (e["id"].get<std::string>() + ".json"), answer.dump());
            return;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
}

TEST(CreateTask, AssistantStartProposesTheMove) {
  Filing f(mcp::Role::assistant);
  // Nobody answers in this first part, so a short wait lets create_task return with the proposal
  // still open.
  f.ctx.proposal_wait = std::chrono::milliseconds(100);
  auto r = mcp::tasks::create_task(f.ctx, args([](CreateArgs& a) { a.start = true; }));
  ASSERT_TRUE(r) << r.error();
  auto lines = f.logged();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["start"], false);  // the assistant's card is filed in Backlog
  EXPECT_EQ(lines[1]["tool"], "move_task");
  // No predecessor is given, so the proposed move goes straight to development. Further down, with
  // startsAfter set, the same start proposes ready.
  EXPECT_EQ(lines[1]["args"], Json({{"tasks", {lines[0]["id"]}}, {"column", "development"}}));
  EXPECT_EQ((*r)["asked"], "Move \"Fix login\" to Development.");
  EXPECT_EQ((*r)["status"], "waiting for the human");
  EXPECT_EQ((*r)["column"], "backlog");
  EXPECT_EQ(
      (*r)["note"].get<std::string>().rfind(
          "Filed. Any tool that writes takes this id now. A read finds the card shortly. The move: Written to the log.",
          0),
      0u);
  Ids keys;
  for (auto it = r->begin(); it != r->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (Ids{"proposal", "status", "asked", "note", "id", "column"}));

  // Applied: the column is where the card is now, as far as this agent can see it.
  Filing g(mcp::Role::assistant);
  // Started before the call, since create_task waits for the answer and this thread has to supply
  // it meanwhile.
  auto app = answering(g, {{"status", "applied"}, {"by", "auto"}});
  r = mcp::tasks::create_task(g.ctx, args([](CreateArgs& a) {
                                a.startsAfter = Ids{"b0000001"};
                                a.start = true;
                              }));
  // Joined before the assertion: ASSERT_TRUE returns from the test on failure, and destroying a
  // thread that is still joinable ends the whole program.
  app.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(g.logged()[1]["args"]["column"], "ready");
  EXPECT_EQ((*r)["status"], "applied");
  EXPECT_EQ((*r)["column"], "backlog");  // the board has not read the card yet
  EXPECT_EQ((*r)["note"],
            "Filed. Any tool that writes takes this id now. A read finds the card shortly. The move: "
            "Done. Auto mode applied it.");

  Filing h(mcp::Role::assistant);
  app = answering(h, {{"status", "refused"}, {"reason", "Ready is full."}});
  r = mcp::tasks::create_task(h.ctx, args([](CreateArgs& a) { a.start = true; }));
  app.join();
  // An error here does not mean that nothing was written. The card was filed before the move was
  // proposed, and only the move failed.
  EXPECT_EQ(r.error(), "Morvex tried to apply it and could not. Ready is full.");
  EXPECT_EQ(h.logged()[0]["type"], "create");  // the card stays filed
}

}  // namespace
