// Review tools: line comments on a card, the round that sends this turn's comments, and closing
// an earlier round's comment that is now fixed. Each appends one event line; the turn remembers
// what it filed and sent so it cannot say two contradictory things.

#include <algorithm>

#include "mcp/action/action.h"
#include "mcp/args.h"
#include "mcp/cards.h"
#include "mcp/readers.h"

namespace mcp::action {

namespace {

// Joined to the card's title, hence the leading space: a card titled Import gives "Import is in
// Done."
constexpr const char* kInDone = " is in Done. Its worktree is gone. Reopen it first, or file a new card.";
constexpr const char* kNoContext =
    "A comment is anchored by the line it quotes, so it needs one. Copy the line out of get_diff without the leading "
    "+ or -.";
constexpr const char* kNoBody = "A comment with nothing in it says nothing.";
constexpr const char* kBadLine =
    "line is the number the diff shows for the quoted line — count it from the @@ header if you have to.";
constexpr const char* kNothingFiled =
    "You have filed no review comments this turn, so there is no round to send. File them with add_review_comment "
    "first. A review with nothing to say says nothing.";
constexpr const char* kAlreadySent =
    "This turn has already sent its review. A round goes once, and the card is on its way back to Development with "
    "it.";
constexpr const char* kNameTheComment = "Name the comment by its id. get_task lists the card's comments.";
constexpr const char* kNoReason =
    "Say why it is fixed. The reason goes under the comment as your reply, and it is the whole of what the human reads "
    "to find out why the comment closed.";
constexpr const char* kCommentNote =
    " It lands in the review pane unsent. Whether it reaches the card's agent is the human's to decide.";
constexpr const char* kSubmitNote =
    " It sends these comments to the card's agent and returns the card to Development. Comments the human wrote are "
    "left where they are.";
constexpr const char* kResolveNote =
    " The comment shows as resolved by this action, with your reason as a reply. The human can reopen it.";

std::string noted(const char* tail) { return std::string(written_to_log) + tail; }

bool has(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// Finds its card through about() and the id argument, where the other two tools here use
// own_card(), so the card it comments on need not be the one the log belongs to.
Result<Json> add_review_comment(Ctx& ctx, const Json& args) {
  auto a = decode<CommentArgs>(args);
  if (!a) return Err(a.error());
  auto card = about(ctx, a->id);
  if (!card) return Err(card.error());
  std::string title = board::text(*card, "title");
  if (board::text(*card, "column") == "done") return Err(title + kInDone);
  std::vector<std::string> spans = board::strings(*card, "repos");
  // The repo name must match exactly, letter case included. The refusal lists the names that would
  // pass.
  if (!has(spans, a->repo)) return Err(title + " does not span " + a->repo + ". It spans: " + board::join(spans, ", "));
  if (trim(a->context).empty()) return Err(kNoContext);
  if (trim(a->body).empty()) return Err(kNoBody);
  auto line = number(a->line);
  if (!line) return Err(kBadLine);

  std::string task = board::text(*card, "id");
  // This one id goes into the event, the turn's list and the reply. That is how submit_review
  // names the comment and how resolve_review_comment knows it was filed in this turn.
  std::string id = mint();
  Json event = {{"type", "comment"},     {"id", id},      {"repo", a->repo}, {"file", a->file},
                {"context", a->context}, {"line", *line}, {"body", a->body}};
  // The assistant's log serves every card, so the line says which one.
  if (task != own_log_name(ctx)) event["task"] = task;
  if (auto sent = ctx.emit(event); !sent) return Err(sent.error());
  // Recorded only after the emit succeeds. Added any earlier, the id would outlive a failed write:
  // submit_review would send a comment that was never logged, and decide would refuse a yes
  // because of it.
  ctx.review_comments.push_back(id);
  return Json{{"comment", id}, {"task", task}, {"status", "open"}, {"note", noted(kCommentNote)}};
}

Result<Json> submit_review(Ctx& ctx, const Json& args) {
  auto a = decode<Empty>(args);
  if (!a) return Err(a.error());
  auto card = own_card(ctx);
  if (!card) return Err(card.error());
  if (ctx.review_comments.empty()) return Err(kNothingFiled);
  if (ctx.review_submitted) return Err(kAlreadySent);
  Json event = {{"type", "submit"}, {"comments", ctx.review_comments}};
  if (auto sent = ctx.emit(event); !sent) return Err(sent.error());
  // Set after the emit, so a send that failed can be tried again. Setting it first would cost the
  // turn its one round.
  ctx.review_submitted = true;
  return Json{
      {"task", board::text(*card, "id")}, {"comments", ctx.review_comments.size()}, {"note", noted(kSubmitNote)}};
}

// Narrows down step by step: a comment is named, a reason given, and the comment is not from this
// turn, is on the card, came from an agent and is still open. Only then is the event written; the
// card read here is not changed.
Result<Json> resolve_review_comment(Ctx& ctx, const Json& args) {
  auto a = decode<ResolveArgs>(args);
  if (!a) return Err(a.error());
  auto card = own_card(ctx);
  if (!card) return Err(card.error());
  // Trimmed because it is compared exactly with the stored ids: " c1 " has to find c1.
  std::string id(trim(a->comment));
  if (id.empty()) return Err(kNameTheComment);
  if (trim(a->reason).empty()) return Err(kNoReason);
  // Tested before the card is searched, so the caller gets this answer whether or not the new
  // comment already shows in the card's draft.
  if (has(ctx.review_comments, id))
    return Err("You filed " + id +
               " this turn. A turn does not resolve its own comments. Leave it open for the card's "
               "agent.");
  // found points into this local list, so draft has to stay alive and unchanged until the last use
  // of found.
  Json draft = board::list(*card, "draft");
  const Json* found = nullptr;
  for (const auto& c : draft) {
    if (board::text(c, "id") == id) {
      found = &c;
      break;
    }
  }
  std::string title = board::text(*card, "title");
  if (!found) return Err(title + " has no comment " + id + ". Only a comment on this card can be resolved from here.");
  // Any value other than agent is treated as the human's, so an unknown author leaves the comment
  // open.
  if (board::text(*found, "from") != "agent")
    return Err(id +
               " is the human's comment. Only the human resolves their own review notes. Leave it open, and say "
               "in your reply that you think it is fixed.");
  // contains() comes first because reading a missing key with [] is not allowed on a const JSON
  // value. A missing flag, or one that is not the boolean true, counts as unresolved.
  if (found->is_object() && found->contains("resolved") && (*found)["resolved"] == true)
    return Err(id + " is already resolved.");
  Json event = {{"type", "resolve"}, {"comment", id}, {"reason", a->reason}};
  if (auto sent = ctx.emit(event); !sent) return Err(sent.error());
  return Json{{"comment", id}, {"task", board::text(*card, "id")}, {"resolved", true}, {"note", noted(kResolveNote)}};
}

}  // namespace mcp::action
