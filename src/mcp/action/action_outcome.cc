// What an action run says about its card: its verdict or its failure, the card's fields and
// links, and a window for a line that outlives the turn. Each appends one event line; only the
// window waits for the app's answer.

#include <algorithm>

#include "mcp/action/action.h"
#include "mcp/action/action_schema.h"
#include "mcp/args.h"
#include "mcp/cards.h"
#include "mcp/handshake.h"
#include "mcp/readers.h"
#include "mcp/tasks/task_views.h"
#include "refname.h"

namespace mcp::action {

namespace {

constexpr const char* kDecideWhy =
    "Say why. The reason is the whole of what the human reads to find out what you checked, and a verdict without one "
    "is nothing they can act on.";
constexpr const char* kFailWhy =
    "Say why. The reason is what the card shows as the failure, and a failure with no reason is nothing the human can "
    "act on.";
constexpr const char* kNothingForRun = "Nothing to write. Pass a ticket, a feature, a base, fields, or any of them.";
constexpr const char* kNothingForAgent = "Nothing to write. Pass fields.";
constexpr const char* kFieldsAlone = "A card's agent writes the project's fields alone. Pass fields.";
constexpr const char* kBlankBase = "A base is a branch name. Leave it out to say nothing about where the card lands.";
constexpr const char* kNoLine = "A window with no line in it does nothing.";
constexpr const char* kNoName =
    "The window needs a name. It is the window's identity: starting the same name again replaces what is in it, which "
    "is what makes a second run a restart.";

// This note and the two after it open with a space because noted() joins them straight onto
// written_to_log. The window notes further down are returned on their own, so they have none.
constexpr const char* kDecideNote =
    " It lands on this run's record beside your reply. Call this again to change your mind — the last answer is the "
    "one that is kept.";
constexpr const char* kFailNote =
    " The run ends as failed with your reason, however the turn ends. Say what happened in your reply too.";
constexpr const char* kFieldsNote =
    " A base, or a ticket or feature that gives a started card another ticket branch, is put to the human in the "
    "assistant dock first, and their answer does not reach this turn. On a card that has started, a base moves where "
    "the work lands and leaves the fork point alone, so the diff stays what it was.";
constexpr const char* kStartedNote =
    "Running in a tmux window, and it outlives this turn. Nothing here reads what it prints — the window is where "
    "that is read, and the human can open it from the card.";
constexpr const char* kExitedNote = "The line ran and exited 0 straight away, so there is no window to keep.";

std::string noted(const char* tail) { return std::string(written_to_log) + tail; }

// The wait is cut down to whole seconds, so 2500 ms reads as 2 seconds and anything under 1000 ms
// reads as 0.
std::string asked_for_note(std::chrono::milliseconds wait) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  return "Written to the log. Morvex did not say within " + std::to_string(seconds) +
         " seconds whether the line started, so it may still start, or be refused. No later answer reaches this turn. "
         "A card that is not started gets no window in its own worktree, because that worktree is only borrowed for "
         "this turn. Do not count on the line running. The human can open the window from the card if it did.";
}

}  // namespace

// Every check runs before the emit, since nothing here takes a logged line back. Repeat calls are
// not blocked: each appends another event.
Result<Json> decide(Ctx& ctx, const Json& args) {
  auto a = decode<DecideArgs>(args);
  if (!a) return Err(a.error());
  auto card = own_card(ctx);
  if (!card) return Err(card.error());
  // Only a yes clashes with filed comments; a no passes however many there are. add_review_comment
  // adds to this list once its own emit has succeeded.
  if (a->open && !ctx.review_comments.empty()) {
    std::size_t n = ctx.review_comments.size();
    return Err("You have filed " + std::to_string(n) + " review comment" + (n == 1 ? "" : "s") +
               " on this card, so you have already said it is not clean. Send them with submit_review. A yes from the "
               "same turn would say both things at once, and the app would have to pick one.");
  }
  // The trim is only for this test: a reason made of spaces is refused, while one that passes is
  // logged with its spacing as given.
  if (trim(a->because).empty()) return Err(kDecideWhy);
  if (auto sent = ctx.emit({{"type", tool::decide.name}, {"open", a->open}, {"because", a->because}}); !sent)
    return Err(sent.error());
  return Json{{"task", board::text(*card, "id")}, {"open", a->open}, {"note", noted(kDecideNote)}};
}

// Filed comments do not block this the way they block a yes. The event type is the tool's own
// name, so renaming the tool changes what goes in the log.
Result<Json> fail(Ctx& ctx, const Json& args) {
  auto a = decode<FailArgs>(args);
  if (!a) return Err(a.error());
  auto card = own_card(ctx);
  if (!card) return Err(card.error());
  if (trim(a->because).empty()) return Err(kFailWhy);
  if (auto sent = ctx.emit({{"type", tool::fail.name}, {"because", a->because}}); !sent) return Err(sent.error());
  return Json{{"task", board::text(*card, "id")}, {"failed", true}, {"note", noted(kFailNote)}};
}

Result<Json> set_task_fields(Ctx& ctx, const Json& args) {
  auto a = decode<FieldsArgs>(args);
  if (!a) return Err(a.error());
  auto card = own_card(ctx);
  if (!card) return Err(card.error());
  // Presence counts here, not content: an empty ticket or feature is a request to clear it, so a
  // ticket of "" still makes this true.
  bool labels = a->ticket || a->feature || a->base;
  if (ctx.role == Role::action) {
    if (!labels && !a->fields_) return Err(kNothingForRun);
  } else {
    if (labels) return Err(kFieldsAlone);
    if (!a->fields_) return Err(kNothingForAgent);
  }
  if (a->base) {
    // A base cannot be cleared the way a ticket or feature can. Leaving it out is how to say
    // nothing, so a blank one is refused.
    if (trim(*a->base).empty()) return Err(kBlankBase);
    // The card engine hands the base to git: refuse what git would refuse, and option look-alikes.
    if (auto ok = refname::check("The base", *a->base); !ok) return Err(ok.error());
  }
  // Stays null when no fields were passed. Looping over a null value runs zero times, so the loop
  // that collects field names needs no guard.
  Json values;
  if (a->fields_) {
    auto checked = tasks::checked_values(ctx, *a->fields_, board::strings(*card, "repos"));
    if (!checked) return Err(checked.error());
    values = std::move(*checked);
  }

  // A ticket is a key such as "PROJ 123", stored as given; the branch it becomes is checked where
  // that branch is formed.
  Json event = {{"type", "fields"}};
  std::vector<std::string> wrote;
  if (a->ticket) event["ticket"] = *a->ticket;
  // Trimmed, where ticket and base are not: "  Import " is stored as "Import", and a feature made
  // of spaces becomes empty, which clears it.
  if (a->feature) event["feature"] = std::string(trim(*a->feature));
  if (a->base) event["base"] = *a->base;
  if (a->fields_) event["values"] = values;
  for (const char* key : {"base", "feature", "ticket"})
    if (event.contains(key)) wrote.emplace_back(key);
  for (const auto& v : values) {
    std::string field = board::text(v, "field");
    // Keeps each name once, even when a field shares its name with a label already listed. A base
    // passed with values for pr, pr and base is reported as base, pr.
    if (std::find(wrote.begin(), wrote.end(), field) == wrote.end()) wrote.push_back(field);
  }
  if (auto sent = ctx.emit(event); !sent) return Err(sent.error());
  return Json{{"task", board::text(*card, "id")}, {"wrote", wrote}, {"note", noted(kFieldsNote)}};
}

// Uses the same event type as set_task_fields, but the event carries links and no values. The
// reply echoes the checked list that was logged, not the list that was passed.
Result<Json> set_task_links(Ctx& ctx, const Json& args) {
  auto a = decode<LinksArgs>(args);
  if (!a) return Err(a.error());
  auto card = own_card(ctx);
  if (!card) return Err(card.error());
  auto links = tasks::checked_links(ctx, a->links);
  if (!links) return Err(links.error());
  if (auto sent = ctx.emit({{"type", "fields"}, {"links", *links}}); !sent) return Err(sent.error());
  return Json{{"task", board::text(*card, "id")}, {"links", *links}, {"note", written_to_log}};
}

Result<Json> run_in_window(Ctx& ctx, const Json& args) {
  auto a = decode<WindowArgs>(args);
  if (!a) return Err(a.error());
  auto card = own_card(ctx);
  if (!card) return Err(card.error());
  if (trim(a->command).empty()) return Err(kNoLine);
  if (trim(a->name).empty()) return Err(kNoName);
  // The id ties the request to its answer: it goes out in the event, and answer() then waits on
  // it. The emit has to come first, or there would be nothing for the app to answer.
  std::string id = mint();
  if (auto sent = ctx.emit({{"type", "window"}, {"id", id}, {"name", a->name}, {"command", a->command}}); !sent)
    return Err(sent.error());
  // There are two layers here. A failed result is an error from the wait itself, while a result
  // that holds nothing means no answer came in time, which is reported as "asked for" and not as
  // an error.
  auto answered = answer(ctx, id, ctx.window_wait);
  if (!answered) return Err(answered.error());
  std::string status = *answered ? board::text(**answered, "status") : "";
  // Still applying when the wait ran out is no answer either: the line may yet start.
  if (!*answered || status == "applying")
    return Json{{"window", a->name}, {"status", "asked for"}, {"note", asked_for_note(ctx.window_wait)}};
  if (status == "exited") return Json{{"window", a->name}, {"status", "exited"}, {"note", kExitedNote}};
  if (status == "started") return Json{{"window", a->name}, {"status", "started"}, {"note", kStartedNote}};
  // Any other status is treated as a failed start. The app's own error text is preferred; without
  // one, the command npm run dev gives "Could not start npm run dev."
  std::string error = board::text(**answered, "error");
  if (!error.empty()) return Err(error);
  return Err("Could not start " + a->command + ".");
}

}  // namespace mcp::action
