/*
 * Checks requests to move, edit, reorder, delete or reset cards and files those that pass as
 * proposals. The Json overloads at the end decode the arguments and call the typed ones, which
 * look up the named cards, test them against the rules for started, landed and busy cards, and
 * finish in propose with the tool name, the data to carry out and a sentence describing the
 * request. A refusal returns before propose, so it files nothing. Where card pointers are passed
 * between steps, they point into the list that call loaded, which has to stay alive and unchanged
 * until the call ends.
 */
#include "mcp/tasks/task_proposals.h"

#include <algorithm>

#include "mcp/cards.h"
#include "mcp/handshake.h"
#include "mcp/readers.h"
#include "mcp/tasks/task_schema.h"
#include "mcp/tasks/task_tools.h"
#include "mcp/tasks/task_views.h"
#include "paths.h"
#include "refname.h"
#include "session.h"

namespace mcp::tasks {

namespace {

// move_task
constexpr const char* kCannotGoBack = " started. A card that started cannot go back before Ready.";
// These are sentence pieces. The leading space or comma lets each one follow a card title or an
// earlier piece directly, so it has to survive any rewording.
constexpr const char* kEndsTurn = ", and the turn in flight goes with it.";
constexpr const char* kNothingMoved = " Nothing was moved.";
constexpr const char* kLeftOut = " Those were left out.";
constexpr const char* kInterrupt =
    " The human can Interrupt the agent on the composer, or pick Stop agent in the card header's menu, and then ask "
    "again.";

// update_task
constexpr const char* kNameTheCard = "Name the card to edit. Pass id for one, or tasks for several.";
constexpr const char* kNotBoth = "Pass id for one card or tasks for several, not both.";
constexpr const char* kEmptyList = "tasks names the cards to edit, so it needs at least one ID.";
// Names the fields update_task accepts together with tasks. It has to stay the complement of the
// per-card fields that update_task refuses for a list.
constexpr const char* kListTakes = " Pass id to edit one card. A list takes base, target, ticket, feature and repos.";
constexpr const char* kEmptyBase = "A base is a branch name. Leave it out to say nothing about where the card lands.";
constexpr const char* kEmptyTitle = "A title is what the card shows. Leave it out to keep the one it has.";
// Followed by kLandedRecord when the card has landed and by kWorktrees when it has not.
constexpr const char* kHadSession = " has already had a session. ";
constexpr const char* kLandedRecord =
    "It has landed, and its body is the record of what it was told. Its title, its ticket and its feature can still "
    "be set — pass them on their own.";
constexpr const char* kWorktrees =
    "Its repos hold worktrees and its branch is cut in git. Its title, its body, its ticket, its feature, its base "
    "and its target can still be set — pass them on their own.";
constexpr const char* kStartsAfterFixed = " has already started. Starts after cannot be changed.";
constexpr const char* kLandedBase =
    " has landed. Its base is the branch its work merged into, so moving it now would say the work went somewhere it "
    "did not. Its title, its ticket and its feature can still be set.";
constexpr const char* kAfterItself = "A card cannot start after itself.";
constexpr const char* kAlreadyAfter = " already starts after this card.";
constexpr const char* kNothingToChange =
    "Nothing to change. Pass at least one of title, body, repos, branch, base, target, ticket, feature, startsAfter, "
    "links, fields.";
// Ends in a space because the note from propose is appended to it.
constexpr const char* kNewBody =
    "The card will show the new body as changed. Its agent keeps the old one until the human presses Send to agent. ";
constexpr const char* kOneLanded =
    ": the card has merged there, and repointing would say it landed somewhere else. Every other repo on it moves. ";
constexpr const char* kSomeLanded =
    " Repointing those would say they landed somewhere else. Every other repo on these cards moves. ";

// delete_task and reset_task
constexpr const char* kOnlyBacklog =
    ", where a card owns a branch, a worktree or a session. Only a Backlog card can be deleted.";
constexpr const char* kNeverRan =
    " never ran, so there is nothing to reset. It has no session and no worktree, and nothing has cut its branch — "
    "only its text, which update_task edits.";

std::string no_card(std::string_view id) { return "No card with ID " + std::string(id) + " exists on this board."; }

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The result points into cards, so it is valid while that array lives unchanged. Null means no
// card has the id.
const Json* card_in(const Json& cards, std::string_view id) {
  for (const auto& c : cards)
    if (board::text(c, "id") == id) return &c;
  return nullptr;
}

std::vector<std::string> titles_of(const std::vector<const Json*>& cards) {
  std::vector<std::string> out;
  for (const auto* c : cards) out.push_back(board::text(*c, "title"));
  return out;
}

// Needed where a prefix that ends in a space is joined to a note that may be empty.
std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// A column of the project's own that sits after Backlog: a started card may not go there.
bool before_ready(const Json& project, std::string_view column) {
  // A column whose "after" names anything but backlog gives false, and so does an id the project
  // does not list.
  for (const auto& c : board::list(project, "columns"))
    if (board::text(c, "id") == column) return board::text(c, "after") == "backlog";
  return false;
}

// A card moving between these two columns keeps its session as far as move_task is concerned.
// Leaving the pair is what makes it ask whether the agent is busy.
bool in_session_column(std::string_view column) { return column == "development" || column == "review"; }

// Whether the card's agent is mid-turn: its log says working and its session lives.
Result<bool> working(const Ctx& ctx, const Json& card) {
  // The id becomes part of a file name, so it is checked as a path name first. A bad id or an
  // unreadable log is returned as an error instead of being taken for an idle agent.
  auto id = paths::name("card id", board::text(card, "id"));
  if (!id) return Err(id.error());
  auto newest = session::newest(ctx.events / (*id + ".jsonl"));
  if (!newest) return Err(newest.error());
  // No recorded state, or any state other than working, settles the answer without asking about
  // the session.
  if (!*newest || (*newest)->state != session::State::working) return false;
  // Without a session check, a log that says working is taken at its word.
  if (!ctx.has_agent) return true;
  // The log says working at this point, so the live session check decides.
  return ctx.has_agent(*id);
}

// Branch values reach git when the card engine pushes: refuse what git would refuse, and
// anything that could pass for an option.
Result<Ok> branch_ok(std::string_view what, std::string_view value) { return refname::check(what, value); }

}  // namespace

// Repeats passes over the cards until one adds nothing, because a card may be listed before the
// one it waits on. With cards C, B, A, where C starts after B and B after A, the first pass for A
// adds B, the second adds C and the third ends the loop. Skipping ids already in the set keeps
// them unique and lets the loop end even on a cycle.
std::vector<std::string> waiters_on(std::string_view id, const Json& cards) {
  std::vector<std::string> set{std::string(id)};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& c : cards) {
      std::string cid = board::text(c, "id");
      if (contains(set, cid)) continue;
      for (const auto& after : board::strings(c, "startsAfter")) {
        if (contains(set, after)) {
          set.push_back(cid);
          grew = true;
          break;
        }
      }
    }
  }
  return set;
}

// A merged repo whose target cannot be determined counts as merged elsewhere. If web and api have
// both merged, web into main and api into release, asking about main returns api. Repos that have
// not merged are left out, since they can still be repointed.
std::vector<std::string> merged_elsewhere(const Json& card, std::string_view branch) {
  std::vector<std::string> out;
  const Json states = card.is_object() ? card.value("mergeStateByRepo", Json::object()) : Json::object();
  for (const auto& repo : board::strings(card, "repos")) {
    if (board::text(states, repo) != "merged") continue;
    auto target = board::target_of(card, repo);
    if (!target || *target != branch) out.push_back(repo);
  }
  return out;
}

// Sorts the cards into moving, started and busy, and proposes the move for the first group alone.
// Refused cards hold back the others in no way: they are reported beside the result, and the call
// fails when nothing is left to move. An unknown id, by contrast, fails the whole call.
Result<Json> move_task(Ctx& ctx, const MoveArgs& args) {
  auto known = columns(ctx);
  if (!contains(known, args.column))
    return Err("No column called " + args.column + ". They are: " + board::join(known, ", "));
  auto all = cards(ctx);
  if (!all) return Err(all.error());
  std::vector<const Json*> named;
  for (const auto& id : args.tasks) {
    const Json* c = card_in(*all, id);
    if (!c) return Err(no_card(id));
    // Cards already in the target column are dropped here and not mentioned later.
    if (board::text(*c, "column") != args.column) named.push_back(c);
  }
  if (named.empty()) return Err("Already in " + args.column + ".");

  // A project.json that cannot be read is replaced by an empty object and does not fail the move.
  auto read = read_json(ctx, "project.json");
  Json project = read ? *read : Json::object();
  bool back_before_ready = before_ready(project, args.column);

  std::vector<const Json*> moving, started, busy;
  for (const Json* c : named) {
    // This test comes first and skips the next one, so a card that is both started and busy is
    // reported once, as started.
    if (back_before_ready && board::ever_started(*c)) {
      started.push_back(c);
      continue;
    }
    std::string from = board::text(*c, "column");
    // The session log is read just for a card that leaves Development and Review and is not marked
    // stopped, since that is the move that would end a running turn.
    if (in_session_column(from) && !in_session_column(args.column) && !board::truthy(*c, "stopped")) {
      auto w = working(ctx, *c);
      // When it is unknown whether the agent is working, the whole move is refused, because
      // guessing idle could cut a turn off.
      if (!w) return Err(w.error());
      if (*w) {
        busy.push_back(c);
        continue;
      }
    }
    moving.push_back(c);
  }

  std::string because;
  // With one started card called Login and others still moving, the text becomes "Login has
  // started. A card that started cannot go back before Ready. Those were left out."
  if (!started.empty()) {
    because = board::join(titles_of(started), ", ") + (started.size() == 1 ? " has" : " have") + kCannotGoBack;
  }
  if (!busy.empty()) {
    if (!because.empty()) because += " ";
    because += board::join(titles_of(busy), ", ") + (busy.size() == 1 ? " is" : " are") + " working. A move to " +
               args.column + " ends the session" + kEndsTurn;
  }
  if (!because.empty()) {
    because += moving.empty() ? kNothingMoved : kLeftOut;
    if (!busy.empty()) because += kInterrupt;
  }
  // The reason cannot be empty here: named held at least one card, and each card that is not
  // moving went into started or busy.
  if (moving.empty()) return Err(because);

  std::string asked = "Move " + board::quoted(titles_of(moving)) + " to " + column_label(ctx, args.column) + ".";
  // One unstarted card among those moving is enough to mention the gate. Development counts too,
  // not just Ready.
  if (args.column == "ready" || args.column == "development") {
    bool fresh = std::any_of(moving.begin(), moving.end(), [](const Json* c) { return !board::ever_started(*c); });
    std::string gate = ready_gate_runs(project);
    if (fresh && !gate.empty()) asked += " Ready's gate runs " + gate + " before the card enters Ready.";
  }
  // The proposal carries the moving ids alone, so accepting it leaves the refused cards where they
  // are.
  Json ids = Json::array();
  for (const Json* c : moving) ids.push_back(board::text(*c, "id"));
  auto result = propose(ctx, tool::move_task.name, Json{{"tasks", ids}, {"column", args.column}}, asked);
  if (!result) return Err(result.error());
  // Tells the caller that the move was partial, which the proposal by itself does not show.
  if (!because.empty()) {
    auto left = titles_of(started);
    for (const auto& t : titles_of(busy)) left.push_back(t);
    (*result)["left"] = left;
    (*result)["leftBecause"] = because;
  }
  return *result;
}

// Checks run from cheap to costly: the shape of the request, the state of each card, the start
// order, then the values. Unlike move_task it takes all or nothing, so one card that refuses the
// edit refuses it for the whole list.
Result<Json> update_task(Ctx& ctx, const UpdateArgs& args) {
  if (!args.id && !args.tasks) return Err(kNameTheCard);
  if (args.id && args.tasks) return Err(kNotBoth);
  if (args.tasks && args.tasks->empty()) return Err(kEmptyList);
  std::vector<std::string> ids;
  if (args.id) {
    ids.push_back(*args.id);
  } else {
    // Repeated ids collapse to their first place, so a, b, a edits two cards and names each once.
    for (const auto& id : *args.tasks)
      if (!contains(ids, id)) ids.push_back(id);
  }

  // Refusing these fields for a list is what lets the code below treat the first id and the first
  // edited card as the only one when it handles startsAfter and fields.
  if (args.tasks) {
    std::vector<std::string> own;
    if (args.title) own.push_back("title");
    if (args.body) own.push_back("body");
    if (args.branch) own.push_back("branch");
    if (args.startsAfter) own.push_back("startsAfter");
    if (args.links) own.push_back("links");
    if (args.fields_) own.push_back("fields");
    if (!own.empty()) {
      bool one = own.size() == 1;
      return Err(board::join(own, ", ") + (one ? " is" : " are") + " one card's own, so a list cannot set " +
                 (one ? "it." : "them.") + kListTakes);
    }
  }
  // A blank base or title is an error, while a blank target is allowed and clears the target.
  if (args.base && mcp::trim(*args.base).empty()) return Err(kEmptyBase);
  if (args.title && mcp::trim(*args.title).empty()) return Err(kEmptyTitle);

  auto all = cards(ctx);
  if (!all) return Err(all.error());
  std::vector<const Json*> edited;
  for (const auto& id : ids) {
    const Json* c = card_in(*all, id);
    if (!c) return Err(no_card(id));
    edited.push_back(c);
  }

  // What may change narrows as a card advances. Repos, branch and startsAfter are fixed once it
  // has started; body, base and target stay open until it has landed; title, ticket, feature,
  // links and fields are not limited here.
  for (const Json* c : edited) {
    std::string title = board::text(*c, "title");
    bool ran = board::ever_started(*c);
    bool landed = board::landed(*c);
    auto had_session = [&] { return Err(title + kHadSession + (landed ? kLandedRecord : kWorktrees)); };
    if ((args.repos || args.branch) && ran) return had_session();
    if (ran) {
      if (args.body && landed) return had_session();
      if (args.startsAfter) return Err(title + kStartsAfterFixed);
    }
    if ((args.base || args.target) && landed) return Err(title + kLandedBase);
  }

  if (args.startsAfter) {
    const std::string& self = ids.front();
    if (contains(*args.startsAfter, self)) return Err(kAfterItself);
    if (auto ok = all_known(ctx, *args.startsAfter); !ok) return Err(ok.error());
    // The set holds this card and whatever waits on it, so starting after any member would close a
    // loop in which no card could start. If B starts after A, asking A to start after B finds B in
    // the set and is refused.
    auto waiting = waiters_on(self, *all);
    for (const auto& after : *args.startsAfter) {
      if (!contains(waiting, after)) continue;
      const Json* c = card_in(*all, after);
      return Err((c ? board::text(*c, "title") : after) + kAlreadyAfter);
    }
  }

  // A target of nothing but spaces becomes empty, skips the branch check and is still stored below
  // as an empty value.
  std::string target = args.target ? std::string(mcp::trim(*args.target)) : "";
  if (args.base) {
    if (auto ok = branch_ok("The base", *args.base); !ok) return Err(ok.error());
  }
  if (!target.empty()) {
    if (auto ok = branch_ok("The target", target); !ok) return Err(ok.error());
  }

  // A key appears just for an argument that was passed, so an empty ticket or feature counts as a
  // change.
  Json changes = Json::object();
  if (args.title) changes["title"] = *args.title;
  if (args.body) changes["body"] = *args.body;
  if (args.branch) changes["branch"] = *args.branch;
  if (args.base) changes["base"] = *args.base;
  if (args.target) changes["target"] = target;
  if (args.ticket) changes["ticket"] = *args.ticket;
  if (args.feature) changes["feature"] = std::string(mcp::trim(*args.feature));
  if (args.repos) {
    if (auto ok = work_repos(ctx, *args.repos); !ok) return Err(ok.error());
    changes["repos"] = *args.repos;
  }
  if (args.startsAfter) changes["startsAfter"] = *args.startsAfter;
  if (args.links) {
    auto links = checked_links(ctx, *args.links);
    if (!links) return Err(links.error());
    changes["links"] = *links;
  }
  if (args.fields_) {
    // A fields argument implies a single card, so the front card's repos are the ones to check
    // against.
    auto values = checked_values(ctx, *args.fields_, board::strings(*edited.front(), "repos"));
    if (!values) return Err(values.error());
    changes["values"] = *values;
  }
  if (changes.empty()) return Err(kNothingToChange);

  std::vector<std::string> keys;
  for (const auto& [key, value] : changes.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  // The keys are sorted before they get their readable names. Passing title and fields gives title
  // and values, which reads "Edit title, fields on Login."
  for (auto& k : keys) {
    if (k == "values") k = "fields";
    if (k == "startsAfter") k = "what it starts after";
  }
  std::string asked = "Edit " + board::join(keys, ", ") + " on " + board::join(titles_of(edited), ", ") + ".";
  auto result = propose(ctx, tool::update_task.name, Json{{"tasks", ids}, {"fields", changes}}, asked);
  if (!result) return Err(result.error());

  std::string note = board::text(*result, "note");
  bool any_ran = std::any_of(edited.begin(), edited.end(), [](const Json* c) { return board::ever_started(*c); });
  if (args.body && any_ran) note = rtrim(kNewBody + note);

  // The branch the work will now merge into: a non-empty target beats the base. Clearing the
  // target without a base gives nothing to compare.
  std::optional<std::string> branch;
  if (args.target && !target.empty()) {
    branch = target;
  } else if (args.base) {
    branch = *args.base;
  }
  if (branch) {
    std::vector<std::pair<const Json*, std::vector<std::string>>> kept;
    for (const Json* c : edited) {
      if (!board::ever_started(*c)) continue;
      auto repos = merged_elsewhere(*c, *branch);
      if (!repos.empty()) kept.emplace_back(c, std::move(repos));
    }
    // The shape of "landed" follows the number of cards edited, not the number affected: one card
    // gives a plain list of repos, several give an object keyed by card id, even if just one of
    // them has merged repos.
    if (edited.size() == 1 && !kept.empty()) {
      (*result)["landed"] = kept.front().second;
      note = *branch + " does not reach " + board::join(kept.front().second, ", ") + kOneLanded + note;
    } else if (!kept.empty()) {
      Json landed = Json::object();
      std::string which;
      for (const auto& [c, repos] : kept) {
        landed[board::text(*c, "id")] = repos;
        which += " " + board::text(*c, "title") + " has merged in " + board::join(repos, ", ") + ".";
      }
      (*result)["landed"] = landed;
      note = *branch + " does not reach every repo." + which + kSomeLanded + note;
    }
  }
  (*result)["note"] = note;
  return *result;
}

// Positions count from 1 within the card's own column, and the card itself is counted. In a column
// of three, 1 to 3 pass while 0 and 4 are refused.
Result<Json> reorder_task(Ctx& ctx, const ReorderArgs& args) {
  auto all = cards(ctx);
  if (!all) return Err(all.error());
  const Json* card = card_in(*all, args.id);
  if (!card) return Err(no_card(args.id));
  std::string column = board::text(*card, "column");
  std::int64_t n = 0;
  for (const auto& c : *all)
    if (board::text(c, "column") == column) ++n;
  if (args.position < 1 || args.position > n) {
    return Err(column + " has " + std::to_string(n) + " tasks, so position must be 1 to " + std::to_string(n) + ".");
  }
  std::string asked =
      "Put " + board::text(*card, "title") + " at position " + std::to_string(args.position) + " of " + column + ".";
  return propose(ctx, tool::reorder_task.name, Json{{"id", args.id}, {"position", args.position}}, asked);
}

Result<Json> delete_task(Ctx& ctx, const RequiredId& args) {
  auto card = find(ctx, args.id);
  if (!card) return Err(card.error());
  std::string title = board::text(*card, "title");
  std::string column = board::text(*card, "column");
  // Later columns are refused because a card there may own a branch, worktree or session that
  // deletion would orphan.
  if (column != "backlog") return Err(title + " is in " + column + kOnlyBacklog);
  return propose(ctx, tool::delete_task.name, Json{{"id", args.id}}, "Delete " + title + " from Backlog.");
}

Result<Json> reset_task(Ctx& ctx, const RequiredId& args) {
  auto card = find(ctx, args.id);
  if (!card) return Err(card.error());
  std::string title = board::text(*card, "title");
  // The opposite condition to the one on repos and branch in update_task: a reset needs a card
  // that has started.
  if (!board::ever_started(*card)) return Err(title + kNeverRan);
  return propose(ctx, tool::reset_task.name, Json{{"id", args.id}},
                 "Reset " + title + " to unstarted, at the top of Backlog.");
}

// The bare function name stands for both overloads. The argument type given to decoded selects the
// typed one, so these wrappers do not call themselves.
Result<Json> move_task(Ctx& ctx, const Json& args) { return decoded<MoveArgs, Ctx>(ctx, args, move_task); }
Result<Json> update_task(Ctx& ctx, const Json& args) { return decoded<UpdateArgs, Ctx>(ctx, args, update_task); }
Result<Json> reorder_task(Ctx& ctx, const Json& args) { return decoded<ReorderArgs, Ctx>(ctx, args, reorder_task); }
Result<Json> delete_task(Ctx& ctx, const Json& args) { return decoded<RequiredId, Ctx>(ctx, args, delete_task); }
Result<Json> reset_task(Ctx& ctx, const Json& args) { return decoded<RequiredId, Ctx>(ctx, args, reset_task); }

}  // namespace mcp::tasks
