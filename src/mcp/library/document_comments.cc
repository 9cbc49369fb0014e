// Comments and replies on documents: the anchor is found in the text and filed as an event line.
#include <algorithm>

#include "mcp/cards.h"
#include "mcp/content.h"
#include "mcp/library/documents.h"
#include "mcp/limits.h"
#include "mcp/text.h"

namespace mcp::documents {

namespace {

constexpr const char* kEmptyComment = "A comment with nothing in it says nothing.";
constexpr const char* kEmptyReply = "A reply with nothing in it says nothing.";
constexpr const char* kLineAlone =
    "A line number says where and not what, and a document moves under its comments. Pass context with the line's own "
    "text to pin one to a line, or neither to say something about the whole document.";
constexpr const char* kCommentNote =
    " It lands on the document, read the moment it does — there is nothing to send. Resolving it and removing it are "
    "the human's.";
constexpr const char* kReplyNote = " It appears under the comment. It does not resolve it; that is the human's.";
// The 1000 in this sentence is plain text while the check uses limits::kComments, so a new limit
// has to be written in both places.
constexpr const char* kFullTail =
    " already holds 1000 comments, the most an agent may leave on one document. Reply to one of them instead.";

// The numbers of the lines (split at every "\n", a "\r" kept) that read exactly `context`.
std::vector<std::uint64_t> whole_lines(std::string_view text, std::string_view context) {
  std::vector<std::uint64_t> out;
  std::uint64_t number = 1;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line == context) out.push_back(number);
    if (end == std::string_view::npos) break;
    start = end + 1;
    ++number;
  }
  return out;
}

// The lines on which the non-overlapping occurrences of `context` start, each once.
std::vector<std::uint64_t> span_lines(std::string_view text, std::string_view context) {
  std::vector<std::uint64_t> out;
  std::uint64_t line = 1;
  std::size_t counted = 0;
  for (std::size_t at = text.find(context); at != std::string_view::npos;
       at = text.find(context, at + context.size())) {
    // Only the newlines since the previous match are counted, so the text is walked once however
    // many matches it has.
    line += static_cast<std::uint64_t>(std::count(text.begin() + counted, text.begin() + at, '\n'));
    counted = at;
    // Matches come in text order, so comparing with the last number kept is enough to drop
    // repeats.
    if (out.empty() || out.back() != line) out.push_back(line);
  }
  return out;
}

std::string numbers(const std::vector<std::uint64_t>& lines) {
  std::vector<std::string> parts;
  for (auto n : lines) parts.push_back(std::to_string(n));
  return board::join(parts, ", ");
}

// The anchor of a comment with that context and line on `text`, or the refusal.
Result<Json> anchor(std::string_view document, std::string_view text, const Text& context,
                    std::optional<std::uint64_t> line) {
  // A blank context counts as none: without a line the comment is about the whole document, with
  // one it is refused.
  if (!context || trim(*context).empty()) {
    if (line) return Err(kLineAlone);
    return Json{{"kind", "document"}};
  }
  // The quote is searched for untrimmed, so leading and trailing blanks have to match too.
  std::string_view quote = *context;
  std::string kind = "line";
  auto candidates = whole_lines(text, quote);
  if (candidates.empty()) {
    kind = "span";
    candidates = span_lines(text, quote);
  }
  std::uint64_t chosen = 0;
  if (candidates.empty()) {
    return Err(std::string(document) + " has nothing reading `" + std::string(quote) +
               "` — no line, and no part of one. Copy it out of get_document rather than retyping it — a quote that is "
               "off by a space matches nothing.");
  } else if (candidates.size() == 1) {
    // With one candidate the passed line is not consulted: the quote alone settles the place, even
    // when the number differs.
    chosen = candidates[0];
  } else if (line && std::find(candidates.begin(), candidates.end(), *line) != candidates.end()) {
    // With several candidates the line picks among them and has to be one of them exactly; a near
    // number falls through to a refusal that lists the choices.
    chosen = *line;
  } else if (kind == "line") {
    return Err(std::string(document) + " has " + std::to_string(candidates.size()) + " lines reading `" +
               std::string(quote) + "` — " + numbers(candidates) + ". Pass line with the one you mean.");
  } else {
    return Err(std::string(document) + " holds `" + std::string(quote) + "` in " + std::to_string(candidates.size()) +
               " places, starting on lines " + numbers(candidates) +
               ". Pass line with the one where the place you mean starts.");
  }
  return Json{{"kind", kind}, {"context", quote}, {"line", chosen}};
}

}  // namespace

Result<Json> add_document_comment(Ctx& ctx, const Json& args) {
  auto a = decode<CommentArgs>(args);
  if (!a) return Err(a.error());
  if (trim(a->body).empty()) return Err(kEmptyComment);
  // A document filed as new this turn is checked against what was filed.
  std::optional<std::string> text;
  // An entry without content stands for a proposed change to a document already there, so the text
  // on disk is used for it. Of several entries with content, the last wins.
  for (const auto& w : ctx.written_documents)
    if (w.name == a->document && w.content) text = *w.content;
  if (!text) {
    // The name becomes part of a path, so its form is checked before the file is looked for.
    if (!is_slug(a->document) || !present(ctx.project, file(ctx, a->document))) return Err(no_such(ctx, a->document));
    auto read_now = read(ctx, a->document);
    if (!read_now) return Err(read_now.error());
    text = std::move(*read_now);
  }
  auto where = anchor(a->document, *text, a->context, a->line);
  if (!where) return Err(where.error());
  // The limit is measured on the stored comments, and a document already holding limits::kComments
  // takes no more.
  auto said = comments(ctx, a->document);
  if (!said) return Err(said.error());
  if (said->size() >= limits::kComments) return Err(a->document + kFullTail);
  // The id is made here rather than read back, so the event and the answer carry the same one.
  std::string id = mint();
  Json event = {
      {"type", "documentComment"}, {"id", id}, {"document", a->document}, {"anchor", *where}, {"body", a->body}};
  if (auto sent = ctx.emit(std::move(event)); !sent) return Err(sent.error());
  return Json{{"comment", id},
              {"document", a->document},
              {"note", "Written to the log. " + std::string(PICKED_UP) + kCommentNote}};
}

Result<Json> reply_to_document_comment(Ctx& ctx, const Json& args) {
  auto a = decode<ReplyArgs>(args);
  if (!a) return Err(a.error());
  if (trim(a->body).empty()) return Err(kEmptyReply);
  std::string id(trim(a->comment));
  // The caller gives only the comment's id; the document it belongs to is looked up. An error
  // means the lookup failed, an empty value that no document's comments hold the id.
  auto holder = comment_holder(ctx.project, ctx.project / "docs" / "comments", id);
  if (!holder) return Err(holder.error());
  if (!*holder)
    return Err("Nothing said about this project's documents has the id " + id +
               ". get_document hands back a document's comments, each with the id this takes.");
  // The reply gets an id of its own, while "comment" names what it answers. The result hands back
  // the comment's id, not the reply's.
  Json event = {{"type", "documentReply"}, {"id", mint()}, {"comment", id}, {"document", **holder}, {"body", a->body}};
  if (auto sent = ctx.emit(std::move(event)); !sent) return Err(sent.error());
  return Json{
      {"comment", id}, {"document", **holder}, {"note", "Written to the log. " + std::string(PICKED_UP) + kReplyNote}};
}

}  // namespace mcp::documents
