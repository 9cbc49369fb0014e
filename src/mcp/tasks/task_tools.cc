/*
 * Carries out the tools that write: each typed function checks its arguments, builds a JSON event
 * and hands it to ctx.emit, except name_chat, which only returns the name. Refusals come back as
 * Err before anything is emitted, so a rejected call leaves no event behind. create_task is the
 * long path: repos first, then branch names, prerequisites, links, field values and the Files mode
 * comment, then the emit, and last, for an assistant that asked for a start, a proposed move. The
 * overloads taking Json at the end decode the arguments and forward to the typed versions.
 */
#include "mcp/tasks/task_tools.h"

#include <algorithm>

#include "mcp/cards.h"
#include "mcp/handshake.h"
#include "mcp/project/project.h"
#include "mcp/library/repo_comments.h"
#include "mcp/readers.h"
#include "mcp/tasks/task_schema.h"
#include "mcp/tasks/task_views.h"
#include "refname.h"

namespace mcp::tasks {

namespace {

constexpr const char* kAllReadOnly = "Every repo on this project is read-only, so a card has nowhere to work.";
// Shared by the three answers create_task can give; two of them append their own sentence, so it
// has to read well as an opening.
constexpr const char* kFiled = "Filed. Any tool that writes takes this id now. A read finds the card shortly.";
constexpr const char* kRepoCommentNotYours =
    "repoComment is the project assistant's. A card's agent has no Files mode comments to file from.";
constexpr const char* kNothingToComplete = "This is not running against a card, so there is nothing to complete.";
constexpr const char* kNoCommentsToAnswer =
    "This is not running against a card, so there are no review comments to answer.";
constexpr const char* kReplyNeedsComment =
    "A reply is filed under the comment it answers, so it needs that comment's id. The review names one above each "
    "comment.";
constexpr const char* kReplyTail =
    " It appears under the comment for the human. It does not resolve the comment and it does not move the card.";
constexpr const char* kNameEmpty = "The name is empty.";
constexpr const char* kNameLong = "The name is longer than 48 characters.";
// Compared with mcp::chars of the trimmed title. kNameLong spells the same number out, so the two
// change together.
constexpr std::size_t kNameMax = 48;

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// Collects the unknown ids before refusing, so one answer names them all. An empty list passes,
// though the cards are still read and a failed read is still an error.
Result<Ok> all_known(const Ctx& ctx, const std::vector<std::string>& ids) {
  auto all = cards(ctx);
  if (!all) return Err(all.error());
  std::vector<std::string> known, unknown;
  for (const auto& c : *all) known.push_back(board::text(c, "id"));
  for (const auto& id : ids) {
    if (!contains(known, id)) unknown.push_back(id);
  }
  if (unknown.empty()) return Ok{};
  if (unknown.size() == 1) return Err("No card with ID " + unknown[0] + " exists on this board.");
  return Err("No cards with IDs " + board::join(unknown, ", ") + " exist on this board.");
}

// The empty string also covers an action gate that names no action, so callers need only one
// emptiness test.
std::string ready_gate_runs(const Json& project) {
  if (board::text(project, "readyGate") != "action") return "";
  return board::text(project, "readyGateRuns");
}

// Unknown names are refused before read-only ones, since a name the project lacks would also be
// absent from the writable list and get the wrong message. With nothing given both loops do
// nothing and the result is simply the writable names, possibly none; create_task turns that empty
// case into its own refusal.
Result<std::vector<std::string>> work_repos(const Ctx& ctx, const std::vector<std::string>& given) {
  auto names = repo_names(ctx);
  if (!names) return Err(names.error());
  std::vector<std::string> unknown;
  for (const auto& r : given) {
    // The second test keeps a repeated name from being reported twice: given x, x, the refusal
    // lists x once.
    if (!contains(*names, r) && !contains(unknown, r)) unknown.push_back(r);
  }
  if (!unknown.empty()) {
    return Err("This project has no repo called " + board::join(unknown, ", ") +
               ". It has: " + board::join(*names, ", "));
  }
  auto writable = writable_repo_names(ctx);
  if (!writable) return Err(writable.error());
  std::vector<std::string> read_only;
  for (const auto& r : given) {
    if (!contains(*writable, r) && !contains(read_only, r)) read_only.push_back(r);
  }
  if (!read_only.empty()) return Err(project::read_only_refusal(read_only, *writable));
  return *writable;
}

Result<Json> create_task(Ctx& ctx, const CreateArgs& args) {
  std::vector<std::string> given = args.repos.value_or(std::vector<std::string>{});
  auto writable = work_repos(ctx, given);
  if (!writable) return Err(writable.error());
  if (writable->empty()) return Err(kAllReadOnly);

  // Branch values reach git later, through the card engine: refuse what git would refuse, and
  // anything that could pass for an option. A ticket is a key ("PROJ 123"), stored as given; the
  // branch it becomes is checked where the card engine forms it.
  std::string feature(args.feature ? mcp::trim(*args.feature) : "");
  std::string target(args.target ? mcp::trim(*args.target) : "");
  // An empty base counts as none given: it is neither checked here nor stored below.
  if (args.base && !args.base->empty()) {
    if (auto ok = refname::check("The base", *args.base); !ok) return Err(ok.error());
  }
  if (!target.empty()) {
    if (auto ok = refname::check("The target", target); !ok) return Err(ok.error());
  }

  bool assistant = ctx.role == Role::assistant;
  bool start = args.start == true;
  std::string id = mint();
  Json event = {{"type", "create"}, {"id", id}, {"title", args.title}, {"body", args.body}};
  // With no repos named, the card spans the writable ones. This is set before the field values are
  // checked, because they are checked against this list.
  event["repos"] = given.empty() ? *writable : given;
  // An assistant's card is filed with start false even when it asked for a start; its start goes
  // through the proposed move at the end instead.
  event["start"] = start && !assistant;
  if (args.ticket && !args.ticket->empty()) event["ticket"] = *args.ticket;
  if (!feature.empty()) event["feature"] = feature;
  if (args.base && !args.base->empty()) event["base"] = *args.base;
  // Unlike base, a target that was passed but is blank is still recorded, as an empty string, so
  // the event tells it apart from one left out.
  if (args.target) event["target"] = target;
  if (args.startsAfter && !args.startsAfter->empty()) {
    if (auto ok = all_known(ctx, *args.startsAfter); !ok) return Err(ok.error());
    event["startsAfter"] = *args.startsAfter;
  }
  if (args.links) {
    auto links = checked_links(ctx, *args.links);
    if (!links) return Err(links.error());
    if (!links->empty()) event["links"] = *links;
  }
  if (args.fields_) {
    // Uses the repos the card will really get, defaults included, so per-repo values work when the
    // caller named no repos.
    auto values = checked_values(ctx, *args.fields_, event["repos"].get<std::vector<std::string>>());
    if (!values) return Err(values.error());
    event["values"] = *values;
  }
  if (args.repoComment) {
    std::string comment(mcp::trim(*args.repoComment));
    if (!comment.empty()) {
      if (!assistant) return Err(kRepoCommentNotYours);
      auto holder = repo_comments::holder(ctx, comment);
      // There are two layers here: the Result fails when the lookup fails, while a successful
      // lookup may still hold nothing, meaning no comment has that id.
      if (!holder) return Err(holder.error());
      if (!*holder) return Err("No Files mode comment has the id " + comment + ". get_repo_comments names each one.");
      event["repoComment"] = {{"repo", (*holder)->repo}, {"branch", (*holder)->branch}, {"comment", comment}};
    }
  }
  // The checks above must stay ahead of this line: once the event is emitted, the card is filed.
  if (auto sent = ctx.emit(event); !sent) return Err(sent.error());

  // Only an assistant that asked for a start goes on to the move below. Other callers are answered
  // here, and their start flag already travelled in the event.
  if (!assistant || !start) {
    auto project = read_json(ctx, "project.json");
    if (!project) return Err(project.error());
    std::string gate = ready_gate_runs(*project);
    // With a start and a gate action, the answer says backlog, because the card enters Ready only
    // when the gate opens.
    if (event["start"] == true && !gate.empty()) {
      return Json{{"id", id},
                  {"column", "backlog"},
                  {"note", std::string(kFiled) + " Ready's gate runs " + gate +
                               " first. The card enters Ready when it opens."}};
    }
    return Json{{"id", id}, {"column", event["start"] == true ? "ready" : "backlog"}, {"note", kFiled}};
  }

  // A card that waits on others is proposed for ready, one with no prerequisites straight for
  // development.
  std::string column = args.startsAfter && !args.startsAfter->empty() ? "ready" : "development";
  std::string asked = "Move " + board::quoted({args.title}) + " to " + column_label(ctx, column) + ".";
  auto moved = propose(ctx, tool::move_task.name, Json{{"tasks", Json::array({id})}, {"column", column}}, asked);
  if (!moved) return Err(moved.error());
  Json result = *moved;
  // The card counts as being in backlog unless the move was applied at once; only then is it
  // looked up again for the column it landed in.
  std::string now = "backlog";
  if (board::text(result, "status") == "applied") {
    auto card = find(ctx, id);
    if (!card) return Err(card.error());
    now = board::text(*card, "column");
  }
  result["note"] = std::string(kFiled) + " The move: " + board::text(result, "note");
  result["id"] = id;
  result["column"] = now;
  return result;
}

// Needs a card in the context. Parts that are absent or blank after trimming are left out of the
// event, so its keys show exactly what the agent filled in.
Result<Json> complete(Ctx& ctx, const CompleteArgs& args) {
  if (ctx.task.empty()) return Err(kNothingToComplete);
  Json event = {{"type", tool::complete.name}};
  auto add = [&](const char* key, const std::optional<Json>& value) {
    if (!value) return;
    std::string text(mcp::trim(board::as_text(*value)));
    if (!text.empty()) event[key] = text;
  };
  add("summary", args.summary);
  add("howToTest", args.howToTest);
  add("risks", args.risks);
  if (auto sent = ctx.emit(event); !sent) return Err(sent.error());
  return Json{{"signalled", tool::complete.name}, {"note", written_to_log}};
}

Result<Json> reply(Ctx& ctx, const ReplyArgs& args) {
  if (ctx.task.empty()) return Err(kNoCommentsToAnswer);
  std::string comment = board::as_text(args.comment);
  // Trimming serves only this blank test; the id goes into the event and the answer as it was
  // given.
  if (mcp::trim(comment).empty()) return Err(kReplyNeedsComment);
  Json event = {{"type", tool::reply.name}, {"comment", comment}, {"body", board::as_text(args.body)}};
  if (auto sent = ctx.emit(event); !sent) return Err(sent.error());
  return Json{{"comment", comment}, {"note", std::string(written_to_log) + kReplyTail}};
}

// The context is unused and no event is emitted: the trimmed name travels only in the result.
Result<Json> name_chat(Ctx&, const ChatName& args) {
  std::string title(mcp::trim(args.title));
  if (title.empty()) return Err(kNameEmpty);
  if (mcp::chars(title) > kNameMax) return Err(kNameLong);
  return Json{{"named", title}};
}

// The explicit template arguments settle which create_task overload is handed on: the one taking
// CreateArgs, not this one again.
Result<Json> create_task(Ctx& ctx, const Json& args) { return decoded<CreateArgs, Ctx>(ctx, args, create_task); }
Result<Json> complete(Ctx& ctx, const Json& args) { return decoded<CompleteArgs, Ctx>(ctx, args, complete); }
Result<Json> reply(Ctx& ctx, const Json& args) { return decoded<ReplyArgs, Ctx>(ctx, args, reply); }
Result<Json> name_chat(Ctx& ctx, const Json& args) { return decoded<ChatName, Ctx>(ctx, args, name_chat); }

}  // namespace mcp::tasks
