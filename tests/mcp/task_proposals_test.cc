/*
 * Checks the tools that propose changes to a board's cards: moving, updating, reordering, deleting
 * and resetting. Board lays out a project whose cards cover the states the tools tell apart, and
 * its run method turns a call into one string, either the refusal or the logged tool, arguments
 * and question. Sessions supplies what move_task asks about agents, through log files and a
 * callback set on the project's ctx. Nobody answers the proposals, so the board file stays as it
 * was and many cases can run on one Board. The two helpers behind the update rules, waiters_on and
 * merged_elsewhere, are also tested directly.
 */
#include "mcp/tasks/task_proposals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "mcp/handshake.h"
#include "paths.h"

#include "mcp/project_fixture.h"

namespace {

using namespace std::chrono_literals;
using fixture::card;
using fixture::Project;
using mcp::Json;
using Ids = std::vector<std::string>;

// The note on a proposal that nobody answered. Its "0 seconds" follows from the zero wait that
// Board sets, so changing that wait changes this text.
constexpr const char* kUnanswered =
    "Written to the log. Morvex did not answer within 0 seconds, so it may have asked the human, or it may apply the "
    "proposal without asking. The app reads the line only while this project is on screen, so that can be much "
    "later. Do not tell the human it is done, and do not tell them it is waiting on them. Say what you proposed. End "
    "your turn. If Morvex applies it later, or fails to, it sends you a message saying so. If it asks the human, you "
    "hear back if they say no, or if they say yes while this turn still runs.";

// Lays extra keys over a card. A key the card already has is replaced, others are added, and the
// original is untouched because the card is passed by value.
Json with(Json card, const Json& extra) {
  for (const auto& [k, v] : extra.items()) card[k] = v;
  return card;
}

// What move_task learns of card sessions: real log lines, and a has-agent test the test sets.
struct Sessions {
  // A reference, so the Project must outlive this object. The tests declare the Board first, which
  // gives that order.
  Project& p;
  std::vector<std::string> live;   // card ids whose session exists
  std::vector<std::string> asked;  // card ids the has-agent test was asked about

  explicit Sessions(Project& project) : p(project) {
    // The callback holds a pointer to this object. Copying or moving a Sessions would leave the
    // callback with the old one, and no tool that asks about sessions may run once it is gone.
    p.ctx.has_agent = [this](const std::string& id) -> Result<bool> {
      // Recorded before the answer is chosen, so a question that ends in an error counts as asked
      // too.
      asked.push_back(id);
      // This card stands for a session test that itself fails, which is different from an answer
      // of no.
      if (id == "e0000002") return Err("tmux: server exited unexpectedly");
      return std::find(live.begin(), live.end(), id) != live.end();
    };
    // A directory sits where the card's log file would be, so reading it gives EISDIR. For the
    // same reason e0000001 must not be passed to working, which writes to that path.
    std::filesystem::create_directories(p.ctx.events / "e0000001.jsonl");  // a log that cannot be read
  }
  // The newest line of each card's log says its agent is working, or with `yes` false, idle.
  void working(const Ids& ids, bool yes = true) {
    for (const auto& id : ids) {
      auto log = p.ctx.events / (id + ".jsonl");
      // Earlier lines are kept and the new one goes after them. This lets a test call working
      // twice for a card and have the second call decide.
      std::string text = std::filesystem::exists(log) ? testkit::read_file(log) : "";
      testkit::write_file(
          log, text + Json{{"at", 1700000000}, {"morvex", {{"type", yes ? "sent" : "interrupted"}}}}.dump() + "\n");
    }
  }
};

// An assistant on the standard project (columns backlog, triage, ready, development, review, qa,
// approved, ship, done) whose proposals nobody answers.
struct Board : Project {
  Board() : Project("", mcp::Role::assistant) {
    // Nobody will answer, so the call should give up at once and return its note.
    ctx.proposal_wait = 0ms;
    write("project.json", fixture::standard_project());
    // Some cards carry more than their titles say. Old import has landed in both its repos and
    // Export in web alone. Follower starts after Base, and Second follower starts after Follower.
    // Five of the cards are in backlog, and the one filed below through the log makes six.
    write("board.json", {{"tasks",
                          {
                              card("a0000001", "Login", "backlog"),
                              card("a0000002", "Search", "backlog"),
                              card("a0000003", "Cart", "ready"),
                              with(card("d0000001", "Checkout", "development"), {{"started", true}}),
                              with(card("d0000002", "Payments", "development"), {{"started", true}, {"stopped", true}}),
                              with(card("d0000003", "Refunds", "development"), {{"started", true}}),
                              with(card("r0000001", "Profile", "review"), {{"started", true}}),
                              card("d0000004", "Warming up", "development"),  // its start is under way
                              with(card("h0000001", "Old import", "done", {"web", "tools"}),
                                   {{"ranAt", "2025-02-01T10:00:00.000Z"},
                                    {"mergeStateByRepo", {{"web", "merged"}, {"tools", "merged"}}},
                                    {"targetByRepo", {{"web", "main"}}},
                                    {"baseByRepo", {{"tools", "release"}}}}),
                              with(card("s0000001", "Export", "review", {"web", "tools"}),
                                   {{"started", true}, {"mergeStateByRepo", {{"web", "merged"}, {"tools", "open"}}}}),
                              card("t0000001", "Triaged", "triage"),
                              with(card("t0000002", "Retriage", "qa"), {{"started", true}}),
                              card("x0000001", "Base", "backlog"),
                              with(card("x0000002", "Follower", "backlog"), {{"startsAfter", {"x0000001"}}}),
                              with(card("x0000003", "Second follower", "backlog"), {{"startsAfter", {"x0000002"}}}),
                              with(card("e0000001", "Unreadable log", "development"), {{"started", true}}),
                              with(card("e0000002", "No tmux", "development"), {{"started", true}}),
                          }}});
    // Filed a moment ago, not yet on the board.
    append_events({{{"type", "create"}, {"id", "f0000001"}, {"title", "Just filed"}, {"repos", {"web"}}}});
  }

  // The args and summary of the proposal the call filed, or the refusal; a refusal must file nothing.
  template <class Fn>
  std::string run(Fn&& tool) {
    // Counted before the call, so that a refusal can be shown to add nothing and a proposal
    // exactly one line.
    auto before = logged().size();
    Result<Json> r = tool();
    auto lines = logged();
    if (!r) {
      EXPECT_EQ(lines.size(), before) << "a refusal filed something";
      return r.error();
    }
    EXPECT_EQ(lines.size(), before + 1);
    const Json& line = lines.back();
    EXPECT_EQ(line["type"], "propose");
    // The returned id matches the logged line, which is how a later answer can be tied to this
    // proposal.
    EXPECT_EQ((*r)["proposal"], line["id"]);
    EXPECT_EQ((*r)["status"], "waiting for the human");
    // Set on success alone. After a refusal it still holds the result of an earlier call.
    last = *r;
    // Tool name, arguments and question are joined into one string, so a case pins all three at
    // once, with the order of the argument keys.
    return line["tool"].get<std::string>() + " " + line["args"].dump() + " | " + (*r)["asked"].get<std::string>();
  }
  Json last;
};

mcp::tasks::MoveArgs move(Ids tasks, std::string column) { return {std::move(tasks), std::move(column)}; }

// A refused move moves nothing, even when some of the named cards could have gone.
TEST(MoveTask, Refusals) {
  Board b;
  Sessions s(b);
  s.working({"d0000001", "d0000002", "d0000003", "r0000001", "e0000002"});
  // Checkout needs both a working log and a live session to count as working. The unlucky e0000002
  // needs no entry, since its session test fails before this list is searched.
  s.live = {"d0000001", "d0000002", "d0000003", "r0000001"};
  struct Case {
    mcp::tasks::MoveArgs args;
    std::string refusal;
  };
  const std::string interrupt =
      " The human can Interrupt the agent on the composer, or pick Stop agent in the card header's menu, and then ask "
      "again.";
  // One unknown id refuses the whole list. An empty list gives "Already in done.", the same answer
  // as a list whose cards are all there. Column names are quoted back as typed. The last two cases
  // show that a log that cannot be read, or a failed session test, becomes the refusal and is not
  // taken as idle.
  const Case cases[] = {
      {move({"a0000001"}, "Limbo"),
       "No column called Limbo. They are: backlog, triage, ready, development, review, qa, approved, ship, done"},
      {move({"a0000001"}, "limbo"),
       "No column called limbo. They are: backlog, triage, ready, development, review, qa, approved, ship, done"},
      {move({"a0000001", "zzzz0000"}, "done"), "No card with ID zzzz0000 exists on this board."},
      {move({"a0000001", "a0000002"}, "backlog"), "Already in backlog."},
      {move({}, "done"), "Already in done."},
      {move({"d0000001"}, "triage"),
       "Checkout has started. A card that started cannot go back before Ready. Nothing was moved."},
      {move({"h0000001", "r0000001"}, "triage"),
       "Old import, Profile have started. A card that started cannot go back before Ready. Nothing was moved."},
      {move({"d0000001"}, "done"),
       "Checkout is working. A move to done ends the session, and the turn in flight goes with it. Nothing was moved." +
           interrupt},
      {move({"e0000001"}, "done"), paths::sys_error(b.ctx.events / "e0000001.jsonl", EISDIR)},
      {move({"e0000002"}, "done"), "tmux: server exited unexpectedly"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(b.run([&] { return mcp::tasks::move_task(b.ctx, c.args); }), c.refusal);
  }
}

// These moves go through, including ones on cards whose logs say they are working.
TEST(MoveTask, Proposals) {
  Board b;
  Sessions s(b);
  s.working({"d0000001", "d0000002", "d0000003", "r0000001"});
  s.live = {"d0000001", "d0000002", "r0000001"};  // Refunds' log says working, its session is gone
  struct Case {
    const char* name;
    mcp::tasks::MoveArgs args;
    std::string filed;
  };
  // Cart is already in ready, so the first proposal names Login alone. Backlog takes back the
  // started Refunds, although triage, which is also ahead of Ready, refuses started cards in the
  // test above. Just filed can be moved although it is known from the log and is not yet in the
  // board file.
  const Case cases[] = {
      {"one already there", move({"a0000003", "a0000001"}, "ready"),
       R"(move_task {"tasks":["a0000001"],"column":"ready"} | Move "Login" to Ready.)"},
      {"a started card may go back to Backlog when idle", move({"d0000003"}, "backlog"),
       R"(move_task {"tasks":["d0000003"],"column":"backlog"} | Move "Refunds" to Backlog.)"},
      {"a stopped card moves though its log says working", move({"d0000002"}, "done"),
       R"(move_task {"tasks":["d0000002"],"column":"done"} | Move "Payments" to Done.)"},
      {"development to review skips the working test", move({"d0000001"}, "review"),
       R"(move_task {"tasks":["d0000001"],"column":"review"} | Move "Checkout" to Review.)"},
      {"a working card whose session is gone moves", move({"d0000003", "f0000001"}, "qa"),
       R"(move_task {"tasks":["d0000003","f0000001"],"column":"qa"} | Move "Refunds", "Just filed" to QA.)"},
      {"a custom column with an empty name shows its id", move({"a0000002"}, "ship"),
       R"(move_task {"tasks":["a0000002"],"column":"ship"} | Move "Search" to ship.)"},
  };
  // Proposals are not carried out, so each case sees the same board whatever the earlier ones
  // asked for.
  for (const auto& c : cases) {
    EXPECT_EQ(b.run([&] { return mcp::tasks::move_task(b.ctx, c.args); }), c.filed) << c.name;
    // A card that was already in the column is dropped without being reported as left out.
    EXPECT_FALSE(b.last.contains("left")) << c.name;
    EXPECT_EQ(b.last["note"], kUnanswered) << c.name;
  }
  // One Sessions serves the whole loop, so the counts cover all its cases. Checkout appears only
  // in the move to review and Payments only in the move to done, so a count of 0 speaks for that
  // one case.
  EXPECT_EQ(std::count(s.asked.begin(), s.asked.end(), "d0000001"), 0) << "development to review asks no session";
  EXPECT_EQ(std::count(s.asked.begin(), s.asked.end(), "d0000002"), 0) << "a stopped card asks no session";
}

// When some cards can move and others cannot, the proposal covers the first and the result names
// the others with the reasons.
TEST(MoveTask, LeftOutCardsAndTheGateSentence) {
  Board b;
  Sessions s(b);
  // Both cards are working, but they are held back for different reasons. Profile has started, so
  // it may not go to triage at all. Warming up has not, so for it the running turn is what counts.
  s.working({"d0000004", "r0000001"});
  s.live = {"d0000004", "r0000001"};
  EXPECT_EQ(b.run([&] {
    // Warming up is passed before Profile, yet the result lists Profile first. The order follows
    // the reasons and not the call.
    return mcp::tasks::move_task(b.ctx, move({"d0000004", "r0000001", "a0000001"}, "triage"));
  }),
            R"(move_task {"tasks":["a0000001"],"column":"triage"} | Move "Login" to Triage.)");
  EXPECT_EQ(b.last["left"], Json({"Profile", "Warming up"})) << "started first, then working";
  EXPECT_EQ(b.last["leftBecause"],
            "Profile has started. A card that started cannot go back before Ready. Warming up is working. A move to "
            "triage ends the session, and the turn in flight goes with it. Those were left out. The human can "
            "Interrupt the agent on the composer, or pick Stop agent in the card header's menu, and then ask again.");
  // The first and last keys are pinned, which fixes that the details on left out cards come after
  // the usual keys.
  EXPECT_EQ(b.last.begin().key(), "proposal");
  EXPECT_EQ(std::prev(b.last.end()).key(), "leftBecause");

  // Adds an idle line after the working one for both cards. Without it Profile would still count
  // as working in the moves below.
  s.working({"d0000004", "r0000001"}, false);
  Json project = fixture::standard_project();
  // A gate that runs an action, with the name to show for it. The sentence about it belongs in the
  // question, so the human knows what a yes sets off.
  project["readyGate"] = "action";
  project["readyGateRuns"] = "Spec check";
  b.write("project.json", project);
  // Login goes from backlog to development and passes Ready on the way, so the gate is mentioned
  // although Ready is not where it ends up.
  EXPECT_EQ(
      b.run([&] { return mcp::tasks::move_task(b.ctx, move({"a0000001"}, "development")); }),
      R"(move_task {"tasks":["a0000001"],"column":"development"} | Move "Login" to Development. Ready's gate runs Spec check before the card enters Ready.)");
  EXPECT_EQ(b.run([&] { return mcp::tasks::move_task(b.ctx, move({"r0000001"}, "ready")); }),
            R"(move_task {"tasks":["r0000001"],"column":"ready"} | Move "Profile" to Ready.)")
      << "no gate sentence when every moving card has started";
  // Done also lies beyond Ready, but a card sent there gets no gate sentence.
  EXPECT_EQ(b.run([&] { return mcp::tasks::move_task(b.ctx, move({"a0000001"}, "done")); }),
            R"(move_task {"tasks":["a0000001"],"column":"done"} | Move "Login" to Done.)");

  // An unreadable project file counts as no settings: no column is before Ready, no gate runs.
  b.touch("project.json");
  // The same move was asked for above with the gate sentence. Now it has none, while the column
  // still shows as Development.
  EXPECT_EQ(b.run([&] { return mcp::tasks::move_task(b.ctx, move({"a0000001"}, "development")); }),
            R"(move_task {"tasks":["a0000001"],"column":"development"} | Move "Login" to Development.)");
}

// Builds arguments in which just the keys a case sets are present. The difference matters, because
// an absent key says nothing while an empty one can be a change, such as clearing the ticket.
mcp::tasks::UpdateArgs update(std::function<void(mcp::tasks::UpdateArgs&)> set) {
  mcp::tasks::UpdateArgs a;
  set(a);
  return a;
}

// Many of these calls break one rule, and some break two to show which is reported first.
TEST(UpdateTask, Refusals) {
  Board b;
  using U = mcp::tasks::UpdateArgs;
  struct Case {
    mcp::tasks::UpdateArgs args;
    std::string refusal;
  };
  // Ends each refusal of a key that belongs to one card when a list was passed.
  const std::string list_takes = " Pass id to edit one card. A list takes base, target, ticket, feature and repos.";
  // For a card that has started and not landed. Its title and body may still change, but not its
  // repos.
  const std::string worktrees =
      "Its repos hold worktrees and its branch is cut in git. Its title, its body, its ticket, its feature, its base "
      "and its target can still be set — pass them on their own.";
  // For a card that has landed. The body joins the things that are fixed, which leaves the title,
  // ticket and feature.
  const std::string landed_record =
      "It has landed, and its body is the record of what it was told. Its title, its ticket and its feature can "
      "still be set — pass them on their own.";
  const Case cases[] = {
      {update([](U&) {}), "Name the card to edit. Pass id for one, or tasks for several."},
      {update([](U& a) { a.title = "x"; }), "Name the card to edit. Pass id for one, or tasks for several."},
      {update([](U& a) {
         // Both ways of naming cards are given, and neither is preferred over the other.
         a.id = "a0000001";
         a.tasks = Ids{"a0000002"};
       }),
       "Pass id for one card or tasks for several, not both."},
      {update([](U& a) { a.tasks = Ids{}; }), "tasks names the cards to edit, so it needs at least one ID."},
      {update([](U& a) {
         a.tasks = Ids{"a0000001"};
         a.title = "New";
       }),
       "title is one card's own, so a list cannot set it." + list_takes},
      {update([](U& a) {
         // An empty list of links still counts as passing links, so two keys are named and the
         // sentence turns plural.
         a.tasks = Ids{"a0000001"};
         a.links = std::vector<mcp::tasks::LinkArg>{};
         a.title = "New";
       }),
       "title, links are one card's own, so a list cannot set them." + list_takes},
      {update([](U& a) {
         // The keys are set here in the reverse of the order the refusal names them in, so the
         // order in the message is fixed and not the caller's.
         a.tasks = Ids{"a0000001"};
         a.fields_ = Json::object();
         a.startsAfter = Ids{};
         a.branch = "b";
         a.body = "b";
       }),
       "body, branch, startsAfter, fields are one card's own, so a list cannot set them." + list_takes},
      {update([](U& a) {
         // The base is blank and the title is empty. The base is the one reported, so it is
         // checked first.
         a.id = "a0000001";
         a.base = "  ";
         a.title = "";
       }),
       "A base is a branch name. Leave it out to say nothing about where the card lands."},
      {update([](U& a) {
         a.id = "a0000001";
         a.title = " \t";
       }),
       "A title is what the card shows. Leave it out to keep the one it has."},
      {update([](U& a) {
         // Two ids are unknown and the first one is named. Compare the startsAfter case below,
         // which names all the unknown ids.
         a.tasks = Ids{"a0000001", "zzzz0000", "yyyy0000"};
         a.ticket = "P-1";
       }),
       "No card with ID zzzz0000 exists on this board."},
      {update([](U& a) {
         a.id = "d0000001";
         a.repos = Ids{"web"};
       }),
       "Checkout has already had a session. " + worktrees},
      {update([](U& a) {
         // Login never ran and could change its repos, but one started card in the list refuses
         // the change for both.
         a.tasks = Ids{"a0000001", "d0000001"};
         a.repos = Ids{"web"};
       }),
       "Checkout has already had a session. " + worktrees},
      {update([](U& a) {
         a.id = "h0000001";
         a.branch = "fix";
       }),
       "Old import has already had a session. " + landed_record},
      {update([](U& a) {
         // A started card may still take a new body. This one has landed, so it gets the refusal
         // about the record.
         a.id = "h0000001";
         a.body = "New body";
       }),
       "Old import has already had a session. " + landed_record},
      {update([](U& a) {
         // An empty list would clear what the card waits for. That is a change as well, so a
         // started card refuses it.
         a.id = "d0000001";
         a.startsAfter = Ids{};
       }),
       "Checkout has already started. Starts after cannot be changed."},
      {update([](U& a) {
         // Clearing the target is also a move to another branch, so a landed card refuses it, and
         // Login in the same list goes no further.
         a.tasks = Ids{"a0000001", "h0000001"};
         a.target = "";
       }),
       "Old import has landed. Its base is the branch its work merged into, so moving it now would say the work "
       "went somewhere it did not. Its title, its ticket and its feature can still be set."},
      {update([](U& a) {
         // The first id is a valid one, so the whole list is searched for the card itself.
         a.id = "x0000001";
         a.startsAfter = Ids{"a0000001", "x0000001"};
       }),
       "A card cannot start after itself."},
      {update([](U& a) {
         a.id = "x0000001";
         a.startsAfter = Ids{"zzzz0000", "yyyy0000"};
       }),
       "No cards with IDs zzzz0000, yyyy0000 exist on this board."},
      {update([](U& a) {
         // Follower starts after Base, so letting Base start after Follower would make each wait
         // for the other and neither could begin.
         a.id = "x0000001";
         a.startsAfter = Ids{"a0000001", "x0000002"};
       }),
       "Follower already starts after this card."},
      {update([](U& a) {
         // The circle here is two steps long: Second follower waits for Follower, which waits for
         // Base. The refusal names the card that was passed and not the one in between.
         a.id = "x0000001";
         a.startsAfter = Ids{"x0000003"};
       }),
       "Second follower already starts after this card."},
      {update([](U& a) {
         // Of the four names web is known, and db is given twice but reported once, so the message
         // lists db and cache.
         a.id = "a0000001";
         a.repos = Ids{"web", "db", "cache", "db"};
       }),
       "This project has no repo called db, cache. It has: web, api, tools"},
      {update([](U& a) {
         // The repo api is registered, so it gets past the check for unknown names and is stopped
         // for being read-only.
         a.id = "a0000001";
         a.repos = Ids{"web", "api"};
       }),
       "api is read-only on this project. A read-only repo is registered for reading, never for a branch, a "
       "worktree or a merge. Work can happen in: web, tools."},
      {update([](U& a) {
         a.id = "a0000001";
         a.links = std::vector<mcp::tasks::LinkArg>{{"diagram", "x"}};
       }),
       "A link's kind is plan, document, page, sketch or file. diagram is none of them."},
      {update([](U& a) {
         a.id = "a0000001";
         a.fields_ = Json{{"Owner", "me"}};
       }),
       "Owner is not a field on this project. It has: PR, Due date"},
      {update([](U& a) { a.id = "a0000001"; }),
       "Nothing to change. Pass at least one of title, body, repos, branch, base, target, ticket, feature, "
       "startsAfter, links, fields."},
      {update([](U& a) {
         // Git does not take a branch name that starts with a dash, and on a command line it would
         // read as an option.
         a.id = "a0000001";
         a.target = "--mirror";
       }),
       "The target `--mirror` cannot name a git branch: it starts with \"-\"."},
      {update([](U& a) {
         a.tasks = Ids{"a0000001"};
         a.base = "-c";
       }),
       "The base `-c` cannot name a git branch: it starts with \"-\"."},
      {update([](U& a) {
         // A base keeps the blank in front of it, and the blank is the reason for the refusal. A
         // target is trimmed first, as the next case shows.
         a.id = "a0000001";
         a.base = " main";
       }),
       "The base ` main` cannot name a git branch: it holds a blank."},
      {update([](U& a) {
         // The blanks around the target are gone from the quoted name, so what is refused is the
         // pair of dots inside it.
         a.id = "a0000001";
         a.target = " feature/x..y ";
       }),
       "The target `feature/x..y` cannot name a git branch: it holds \"..\"."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(b.run([&] { return mcp::tasks::update_task(b.ctx, c.args); }), c.refusal);
  }
}

TEST(UpdateTask, TheChangesAndTheSummary) {
  Board b;
  // Gives both the plan link and the document link below a file to point at.
  b.touch("docs/plan.md");
  using U = mcp::tasks::UpdateArgs;
  struct Case {
    const char* name;
    mcp::tasks::UpdateArgs args;
    std::string filed;
  };
  const Case cases[] = {
      {"every one-card key, in the changes' order", update([](U& a) {
         // The keys are set in reverse, and both outputs have fixed orders of their own. Title,
         // body and ticket keep their blanks, while target, feature and the field's value lose
         // them. The key due-date finds the field called Due date, which is filed under its proper
         // name.
         a.id = "a0000001";
         a.fields_ = Json{{"due-date", " friday "}};
         a.links = std::vector<mcp::tasks::LinkArg>{};
         a.startsAfter = Ids{"x0000001"};
         a.repos = Ids{"tools"};
         a.feature = "  Import ";
         a.ticket = " P-1";
         a.target = " release/2 ";
         a.base = "main";
         a.branch = "Fix Login";
         a.body = "  new body ";
         a.title = " Login page ";
       }),
       R"(update_task {"tasks":["a0000001"],"fields":{"title":" Login page ","body":"  new body ","branch":"Fix Login","base":"main","target":"release/2","ticket":" P-1","feature":"Import","repos":["tools"],"startsAfter":["x0000001"],"links":[],"values":[{"field":"Due date","value":"friday"}]}} | )"
       R"(Edit base, body, branch, feature, links, repos, what it starts after, target, ticket, title, fields on Login.)"},
      {"a list, repeated ids once, a target of blanks stored empty", update([](U& a) {
         // Search is named twice and filed once, in its first place. The blank target and feature
         // are filed as "", which is still a change and not the same as leaving them out.
         a.tasks = Ids{"a0000002", "f0000001", "a0000002"};
         a.target = "   ";
         a.feature = " ";
       }),
       R"(update_task {"tasks":["a0000002","f0000001"],"fields":{"target":"","feature":""}} | Edit feature, target on Search, Just filed.)"},
      {"repos on a card that never ran", update([](U& a) {
         a.id = "a0000001";
         a.repos = Ids{"web", "tools"};
       }),
       R"(update_task {"tasks":["a0000001"],"fields":{"repos":["web","tools"]}} | Edit repos on Login.)"},
      {"links and a plan", update([](U& a) {
         // Both links are called plan, one as a plan and one as a document. They come out as a
         // single link, of the plan kind.
         a.id = "d0000001";
         a.links = std::vector<mcp::tasks::LinkArg>{{"plan", "plan"}, {"document", "plan"}};
       }),
       R"(update_task {"tasks":["d0000001"],"fields":{"links":[{"kind":"plan","name":"plan"}]}} | Edit links on Checkout.)"},
      {"a per-repo field on the first card's one repo", update([](U& a) {
         // PR is kept for each repo, so the value needs one. Login has just web, which is filled
         // in, while the Due date value in the first case carries no repo.
         a.id = "a0000001";
         a.fields_ = Json{{"PR", "https://x/1"}};
       }),
       R"(update_task {"tasks":["a0000001"],"fields":{"values":[{"field":"PR","value":"https://x/1","repo":"web"}]}} | Edit fields on Login.)"},
      {"title, ticket and feature on a landed card", update([](U& a) {
         // An empty ticket is filed as "", so a landed card's ticket can be cleared as well as
         // set.
         a.id = "h0000001";
         a.title = "Old import v1";
         a.ticket = "";
       }),
       R"(update_task {"tasks":["h0000001"],"fields":{"title":"Old import v1","ticket":""}} | Edit ticket, title on Old import.)"},
  };
  // The board does not change between cases, so Login can be edited several times from the same
  // starting point.
  for (const auto& c : cases) {
    EXPECT_EQ(b.run([&] { return mcp::tasks::update_task(b.ctx, c.args); }), c.filed) << c.name;
    EXPECT_EQ(b.last["note"], kUnanswered) << c.name;
    EXPECT_FALSE(b.last.contains("landed")) << c.name;
  }
}

// Some accepted edits do not reach everything the caller may expect. The result then says so
// before the usual note.
TEST(UpdateTask, NotesOnStartedAndMergedCards) {
  Board b;
  using U = mcp::tasks::UpdateArgs;
  // The body note ends with a blank, because the usual note follows it directly.
  const std::string new_body =
      "The card will show the new body as changed. Its agent keeps the old one until the human presses Send to "
      "agent. ";

  b.run([&] {
    return mcp::tasks::update_task(b.ctx, update([](U& a) {
                                     // Checkout has started, so its agent already works from the
                                     // old body.
                                     a.id = "d0000001";
                                     a.body = "x";
                                   }));
  });
  EXPECT_EQ(b.last["note"], new_body + kUnanswered);
  b.run([&] {
    return mcp::tasks::update_task(b.ctx, update([](U& a) {
                                     a.id = "a0000001";
                                     a.body = "x";
                                   }));
  });
  EXPECT_EQ(b.last["note"], kUnanswered) << "a card that never ran shows no changed body";

  // Export (started) merged web into nothing named: a new target does not reach it.
  b.run([&] {
    return mcp::tasks::update_task(b.ctx, update([](U& a) {
                                     // Both a target and a base are given. The note speaks of
                                     // release/3, so the target decides where the card lands, with
                                     // its blanks trimmed.
                                     a.id = "s0000001";
                                     a.target = " release/3 ";
                                     a.base = "main";
                                   }));
  });
  // With one card the landed repos are a plain list. Tools is not in it, as its merge is still
  // open and it can follow the new target.
  EXPECT_EQ(b.last["landed"], Json({"web"}));
  EXPECT_EQ(b.last["note"],
            "release/3 does not reach web: the card has merged there, and repointing would say it landed somewhere "
            "else. Every other repo on it moves. " +
                std::string(kUnanswered));
  EXPECT_EQ(std::prev(b.last.end()).key(), "landed");

  // An empty target leaves the base as the new branch.
  b.run([&] {
    return mcp::tasks::update_task(b.ctx, update([](U& a) {
                                     a.id = "s0000001";
                                     a.target = "";
                                     a.base = "dev";
                                   }));
  });
  EXPECT_EQ(b.last["landed"], Json({"web"}));
  EXPECT_EQ(b.last["note"].get<std::string>().rfind("dev does not reach web:", 0), 0u);

  // With a body too, the landed note comes first and the body note follows.
  b.run([&] {
    return mcp::tasks::update_task(b.ctx, update([](U& a) {
                                     // Two notes apply at once here: web has merged, and the
                                     // started card gets a new body.
                                     a.id = "s0000001";
                                     a.base = "dev";
                                     a.body = "y";
                                   }));
  });
  // The positions agree when the first " moves. " is followed at once by the body note, which puts
  // the landed note in front.
  EXPECT_EQ(b.last["note"].get<std::string>().find(" moves. " + new_body),
            b.last["note"].get<std::string>().find(" moves. "));

  // Several cards: one object of repos by card id.
  Json board = Json::parse(testkit::read_file(b.ctx.project / "board.json"));
  // Audit has merged both its repos, but tools went to release/3, the very branch proposed below.
  // Only web is out of reach for it.
  board["tasks"].push_back(with(card("s0000002", "Audit", "development", {"tools", "web"}),
                                {{"started", true},
                                 {"mergeStateByRepo", {{"web", "merged"}, {"tools", "merged"}}},
                                 {"targetByRepo", {{"tools", "release/3"}}}}));
  b.write("board.json", board);
  b.run([&] {
    return mcp::tasks::update_task(b.ctx, update([](U& a) {
                                     // Login has merged nothing, so it does not appear among the
                                     // landed cards. With several cards the result is an object,
                                     // since a plain list could not say whose repos they are.
                                     a.tasks = Ids{"a0000001", "s0000001", "s0000002"};
                                     a.target = "release/3";
                                   }));
  });
  EXPECT_EQ(b.last["landed"], Json::parse(R"({"s0000001":["web"],"s0000002":["web"]})"));
  EXPECT_EQ(b.last["note"],
            "release/3 does not reach every repo. Export has merged in web. Audit has merged in web. Repointing those "
            "would say they landed somewhere else. Every other repo on these cards moves. " +
                std::string(kUnanswered));
  b.run([&] {
    return mcp::tasks::update_task(b.ctx, update([](U& a) {
                                     // Neither card has merged anything, so the key is absent and
                                     // not an empty object.
                                     a.tasks = Ids{"a0000001", "a0000002"};
                                     a.target = "release/3";
                                   }));
  });
  EXPECT_FALSE(b.last.contains("landed"));
}

// Finds the cards that wait for a given one, directly or through others. The startsAfter refusals
// above depend on this kind of search.
TEST(Waiters, FollowEveryChain) {
  Json cards = Json::parse(R"([
    {"id": "a"}, {"id": "b", "startsAfter": ["a"]}, {"id": "d", "startsAfter": ["c"]},
    {"id": "c", "startsAfter": ["x", "b"]}, {"id": "e", "startsAfter": "a"}, {"id": "f", "startsAfter": [7, "q"]}
  ])");
  // From a the search finds b, then c through b, then d through c, although d stands before c in
  // the list. The x that c also waits for has no card and does no harm. Card e is not found,
  // because its startsAfter is text and not a list.
  EXPECT_EQ(mcp::tasks::waiters_on("a", cards), Ids({"a", "b", "c", "d"}));
  // The starting card is part of its own result, so one that nobody waits for gives a list of one.
  EXPECT_EQ(mcp::tasks::waiters_on("d", cards), Ids({"d"}));
  // There is no card q, yet f is found because its list names q. The number 7 beside it is passed
  // over.
  EXPECT_EQ(mcp::tasks::waiters_on("q", cards), Ids({"q", "f"}));
}

// Lists the merged repos whose branch differs from the one given. A repo's branch is its target,
// or its base when the target is empty or absent.
TEST(MergedElsewhere, ReposThatLandedOnAnotherBranch) {
  Json c = Json::parse(R"({
    "repos": ["web", "api", "tools", "docs"],
    "mergeStateByRepo": {"web": "merged", "api": "merged", "tools": "merged", "docs": "open"},
    "targetByRepo": {"web": "main", "api": ""},
    "baseByRepo": {"api": "release", "tools": "main"}
  })");
  // For main, web matches by its target and tools by its base. The target of api is empty, so its
  // base, release, counts and api is listed. Docs is still open, so it is left out whatever the
  // branch.
  EXPECT_EQ(mcp::tasks::merged_elsewhere(c, "main"), Ids({"api"}));
  // For release it is the other way round: api matches by its base, and web and tools have landed
  // on main.
  EXPECT_EQ(mcp::tasks::merged_elsewhere(c, "release"), Ids({"web", "tools"}));
  c.erase("baseByRepo");
  EXPECT_EQ(mcp::tasks::merged_elsewhere(c, "main"), Ids({"api", "tools"})) << "no branch at all counts as elsewhere";
  // A card with none of these keys has merged nothing, so the result is empty and not an error.
  EXPECT_EQ(mcp::tasks::merged_elsewhere(Json::object(), "main"), Ids());
}

// Positions count from 1 up to the number of cards in the card's own column.
TEST(ReorderTask, PositionWithinTheColumn) {
  Board b;
  struct Case {
    std::string id;
    std::int64_t position;
    std::string filed;
  };
  // Backlog holds five cards from the board file and Just filed from the log, six in all, so 6 is
  // the last position and 0 and 7 both miss. Triage has one card, which can be put at position 1
  // and nowhere else.
  const Case cases[] = {
      {"a0000001", 0, "backlog has 6 tasks, so position must be 1 to 6."},
      {"a0000001", 7, "backlog has 6 tasks, so position must be 1 to 6."},
      {"a0000001", -1, "backlog has 6 tasks, so position must be 1 to 6."},
      {"f0000001", 6, R"(reorder_task {"id":"f0000001","position":6} | Put Just filed at position 6 of backlog.)"},
      {"t0000001", 1, R"(reorder_task {"id":"t0000001","position":1} | Put Triaged at position 1 of triage.)"},
      {"t0000001", 2, "triage has 1 tasks, so position must be 1 to 1."},
      {"zzzz0000", 1, "No card with ID zzzz0000 exists on this board."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(b.run([&] {
      return mcp::tasks::reorder_task(b.ctx, mcp::tasks::ReorderArgs{c.id, c.position});
    }),
              c.filed)
        << c.id << " " << c.position;
}

// Delete is for cards still in Backlog, and reset is for cards that have run, so a card that fits
// one may be refused by the other.
TEST(DeleteAndReset, Proposals) {
  Board b;
  struct Case {
    bool reset;
    std::string id;
    std::string filed;
  };
  // Triaged has never started but is refused all the same, because deletion goes by the column.
  // Just filed counts as a Backlog card before the board file has it. Reset takes a card that is
  // at work and one that has landed, and refuses Login, which never ran.
  const Case cases[] = {
      {false, "a0000003",
       "Cart is in ready, where a card owns a branch, a worktree or a session. Only a Backlog card can be deleted."},
      {false, "t0000001",
       "Triaged is in triage, where a card owns a branch, a worktree or a session. Only a Backlog card can be "
       "deleted."},
      {false, "f0000001", R"(delete_task {"id":"f0000001"} | Delete Just filed from Backlog.)"},
      {false, "zzzz0000", "No card with ID zzzz0000 exists on this board."},
      {true, "a0000001",
       "Login never ran, so there is nothing to reset. It has no session and no worktree, and nothing has cut its "
       "branch — only its text, which update_task edits."},
      {true, "h0000001", R"(reset_task {"id":"h0000001"} | Reset Old import to unstarted, at the top of Backlog.)"},
      {true, "d0000001", R"(reset_task {"id":"d0000001"} | Reset Checkout to unstarted, at the top of Backlog.)"},
      {true, "zzzz0000", "No card with ID zzzz0000 exists on this board."},
  };
  for (const auto& c : cases) {
    mcp::tasks::RequiredId args{c.id};
    // The flag picks the tool, so both share one table and the same check that a refusal logs
    // nothing.
    EXPECT_EQ(
        b.run([&] { return c.reset ? mcp::tasks::reset_task(b.ctx, args) : mcp::tasks::delete_task(b.ctx, args); }),
        c.filed);
  }
}

TEST(CardProposals, ReadFailuresAreTheRefusal) {
  Board b;
  // Takes away the file these tools read the cards from, after the fixture has set everything else
  // up.
  std::filesystem::remove(b.ctx.project / "board.json");
  // Built from the same path and error code as the real failure, so the system's own wording need
  // not be written out here.
  const std::string missing = paths::sys_error(b.ctx.project / "board.json", ENOENT);
  // An empty board would have said that no card has this ID. The read failure comes through
  // instead, and run confirms that nothing was logged.
  EXPECT_EQ(b.run([&] { return mcp::tasks::move_task(b.ctx, move({"a0000001"}, "done")); }), missing);
  EXPECT_EQ(b.run([&] { return mcp::tasks::reorder_task(b.ctx, mcp::tasks::ReorderArgs{"a0000001", 1}); }), missing);
  EXPECT_EQ(b.run([&] { return mcp::tasks::delete_task(b.ctx, mcp::tasks::RequiredId{"a0000001"}); }), missing);
  EXPECT_EQ(b.run([&] {
    return mcp::tasks::update_task(b.ctx, update([](auto& a) {
                                     a.id = "a0000001";
                                     a.title = "x";
                                   }));
  }),
            missing);
}

}  // namespace
