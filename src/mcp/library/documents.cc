/*
 * Lists, reads, opens and writes the project's documents for an agent. Reading hands out a rev
 * computed from the text, and a write over an existing document has to bring that rev back, so it
 * is refused if the text has changed meanwhile. A new document goes through write_new, a change
 * through propose as a whole new text. Each such write is noted in ctx.written_documents, which
 * blocks a second write of the same document in the turn and lets comments be anchored on a text
 * not yet on disk.
 */
#include "mcp/library/documents.h"

#include "mcp/cards.h"
#include "mcp/content.h"
#include "mcp/handshake.h"
#include "mcp/library/library_schema.h"
#include "mcp/text.h"

namespace mcp::documents {

namespace {

// Ties the shared shelf code to documents: their folder, their extension, the noun for its
// messages and the list in Ctx that records this turn's writes. The small functions below only
// forward to it.
constexpr Shelf kShelf = {"docs", ".md", "document", &Ctx::written_documents};

constexpr const char* kBadName =
    "` cannot name a document. A name is lower-case letters, digits and dashes, starting with a letter or a digit — "
    "it is what the file is called, and it has to be a name that would work in a repo.";
constexpr const char* kEmpty = "A document with nothing in it says nothing.";
constexpr const char* kLeaveRevOut = " Leave rev out to write a new one.";
constexpr const char* kWrittenNote = "Written. The project has the document now. Nothing was asked.";
constexpr const char* kFiledTail = " It writes a document this project did not have, so nothing is asked.";
constexpr const char* kHasOneTail =
    ". Read it with get_document and pass the rev you read, so a write cannot land on prose somebody is in the middle "
    "of.";
constexpr const char* kStaleTail =
    ". Somebody has typed in it since. Read it again and build your changes on what is there now.";
constexpr const char* kEditMissing = " edit_document changes a document that is there. set_document makes a new one.";
constexpr const char* kEditsEmpty = "These edits leave a document with nothing in it.";
constexpr const char* kHeadingGone =
    "These edits take away the `# ` heading the document opens with. That heading is its title, and there is nowhere "
    "else to keep one. Keep a `# ` heading on the first line.";
constexpr const char* kNoEdits = "No edits, so nothing changes.";
// The figure is spelled out in the sentence, so it has to follow MAX_BYTES when that changes.
constexpr const char* kOversizedTail =
    " bytes, and a document holds at most 2097152. Split it into several documents, or leave out what a reader does "
    "not need.";

std::string stale(std::string_view name, std::string_view now, std::string_view passed) {
  return std::string(name) + " is at rev " + std::string(now) + ", and this was written on rev " + std::string(passed) +
         kStaleTail;
}

// Non-overlapping exact occurrences of `needle`.
std::size_t occurrences(std::string_view text, std::string_view needle) {
  // The needle must not be empty, or the search would never move on; edited refuses empty old text
  // before calling. Matches do not overlap: "aa" occurs once in "aaa", because the search resumes
  // at offset 2.
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
    ++n;
  return n;
}

// Lines split at "\n", the "\r" before each dropped.
std::string_view first_nonblank_line(std::string_view text) {
  // The start may equal the size, which is the empty line after a final newline; substr accepts
  // that offset. For "\n\r\n# Hi" the first two lines are blank and "# Hi" is returned. A text of
  // blank lines gives an empty view.
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!trim(line).empty()) return line;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

}  // namespace

std::optional<std::string> oversized(std::string_view text) {
  // The limit counts bytes, not characters, and is inclusive: 2097152 bytes pass and 2097153 are
  // refused.
  if (text.size() <= MAX_BYTES) return std::nullopt;
  return "This document is " + std::to_string(text.size()) + kOversizedTail;
}

fs::path file(const Ctx& ctx, std::string_view name) { return kShelf.file(ctx, name); }

Result<std::vector<std::string>> names(const Ctx& ctx) { return kShelf.names(ctx); }

Result<std::string> read(const Ctx& ctx, std::string_view name) { return kShelf.read(ctx, name); }

Result<Json> comments(const Ctx& ctx, std::string_view name) { return kShelf.comments(ctx, name); }

std::optional<std::string> heading(std::string_view text) {
  std::string_view line = first_nonblank_line(text);
  // The mark has to be a single # in the first column with a space or tab after it, so "## Two",
  // "#Two" and an indented " # Two" all give no heading.
  if (line.size() < 2 || line[0] != '#' || (line[1] != ' ' && line[1] != '\t')) return std::nullopt;
  std::string_view rest = trim(line.substr(2));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

std::string title_of(std::string_view name, std::string_view text) {
  auto h = heading(text);
  return h ? *h : std::string(name);
}

std::string no_such(const Ctx& ctx, std::string_view name) { return kShelf.no_such(ctx, name); }

std::optional<std::string> known(const Ctx& ctx, std::string_view name) { return kShelf.known(ctx, name); }

Result<std::string> edited(std::string_view text, const std::vector<Edit>& edits, std::string_view reading_tool) {
  if (edits.empty()) return Err(kNoEdits);
  // The edits run on a copy, so a refusal part of the way through leaves nothing half changed for
  // the caller.
  std::string current(text);
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const Edit& e = edits[i];
    std::string n = std::to_string(i);
    // Indexes count from 0, as the refusals say. An empty old text has no place to match and would
    // also trap the count below.
    if (e.old.empty()) return Err("Edit " + n + " has no old text. Quote the text it replaces.");
    // The count is made on the text as already edited. On "a b", replacing "a" with "b" gives "b
    // b", so a second edit quoting "b" matches twice and is refused.
    std::size_t count = occurrences(current, e.old);
    if (count != 1) {
      std::string refusal =
          "Edit " + n + ", counted from 0, matches " + std::to_string(count) +
          " times. Its old text has to match exactly once, on the text as the edits before it left it.";
      if (count == 0)
        return Err(refusal + " Copy it from " + std::string(reading_tool) + " exactly, whitespace included.");
      return Err(refusal + " Quote more of the text around it.");
    }
    // The count above proved there is exactly one match, so find cannot miss here, and it lands on
    // the one the edit means.
    current.replace(current.find(e.old), e.old.size(), e.new_text);
  }
  return current;
}

Result<Json> list_documents(Ctx& ctx, const Json& args) {
  if (auto a = decode<Empty>(args); !a) return Err(a.error());
  return titled_list(ctx, "documents", names, read, title_of);
}

Result<Json> get_document(Ctx& ctx, const Json& args) {
  auto a = decode<NameArg>(args);
  if (!a) return Err(a.error());
  // A malformed name gets the same answer as a missing document, and is stopped before it is
  // looked for on disk.
  if (!is_slug(a->name) || !present(ctx.project, file(ctx, a->name))) return Err(no_such(ctx, a->name));
  auto text = read(ctx, a->name);
  if (!text) return Err(text.error());
  auto said = comments(ctx, a->name);
  if (!said) return Err(said.error());
  // The rev is taken from the same text that is returned, not from a second read, so the two
  // always belong together.
  return Json{{"name", a->name},
              {"title", title_of(a->name, *text)},
              {"rev", rev_of(*text)},
              {"text", *text},
              {"comments", std::move(*said)}};
}

Result<Json> show_document(Ctx& ctx, const Json& args) {
  auto a = decode<NameArg>(args);
  if (!a) return Err(a.error());
  // A document written this turn passes too, so an agent can ask to open one that is not on disk
  // yet, which get_document would refuse.
  if (auto missing = known(ctx, a->name)) return Err(*missing);
  if (auto sent = ctx.emit({{"type", "page"}, {"name", a->name}}); !sent) return Err(sent.error());
  return Json{{"asked", a->name}, {"note", "Opening it is asked for. " + std::string(PICKED_UP)}};
}

Result<Json> set_document(Ctx& ctx, const Json& args) {
  auto a = decode<SetArgs>(args);
  if (!a) return Err(a.error());
  if (!is_slug(a->name)) return Err("`" + a->name + kBadName);
  // docs/<name>.md and docs/comments/<name>.json.
  if (a->name.size() > longest_name(".json")) return Err(too_long("document", a->name, longest_name(".json")));
  if (trim(a->text).empty()) return Err(kEmpty);
  if (auto big = oversized(a->text)) return Err(*big);
  // This comes before the look on disk: a document filed earlier this turn may not be there yet
  // and would otherwise be taken for new again.
  if (kShelf.written_now(ctx, a->name)) return Err(Shelf::twice(a->name));
  if (!present(ctx.project, file(ctx, a->name))) {
    // A rev says the caller has read a document that is not there, so nothing is created on that
    // belief.
    if (a->rev) return Err(no_such(ctx, a->name) + kLeaveRevOut);
    auto filed = write_new(ctx, "document", {{"name", a->name}, {"text", a->text}});
    if (!filed) return Err(filed.error());
    // A refused file returns before the write is recorded, so the agent can try the same name
    // again this turn.
    if (filed->outcome == NewFile::refused) return Err(filed->reason);
    // The text is kept with the name so that add_document_comment can find its anchors in it
    // before the file exists on disk.
    ctx.written_documents.push_back({a->name, a->text});
    if (filed->outcome == NewFile::written)
      return Json{{"name", a->name}, {"status", "written"}, {"note", kWrittenNote}};
    return Json{
        {"name", a->name}, {"status", "filed"}, {"note", "Filed to the log. " + std::string(PICKED_UP) + kFiledTail}};
  }
  auto now = read(ctx, a->name);
  if (!now) return Err(now.error());
  std::string rev = rev_of(*now);
  // Without a rev the write would replace text the caller may never have read, so the refusal
  // gives the current rev and asks for a read first.
  if (!a->rev) return Err("This project already has a document called " + a->name + ", at rev " + rev + kHasOneTail);
  if (*a->rev != rev) return Err(stale(a->name, rev, *a->rev));
  Json proposal = {{"document", {{"name", a->name}, {"text", a->text}, {"rev", *a->rev}}}};
  // The summary takes its title from the text on disk, so it names the document as it stands, even
  // when the new text changes the heading.
  auto result = propose(ctx, library::tool::set_document.name, std::move(proposal),
                        "Write over the " + title_of(a->name, *now) + " document.");
  // Filed or not, the app may be writing it now: a second write this turn would land unseen.
  ctx.written_documents.push_back({a->name, std::nullopt});
  return result;
}

Result<Json> edit_document(Ctx& ctx, const Json& args) {
  auto a = decode<EditArgs>(args);
  if (!a) return Err(a.error());
  // The turn check comes first here, so a document filed this turn but not yet on disk is answered
  // as written twice rather than as missing.
  if (kShelf.written_now(ctx, a->name)) return Err(Shelf::twice(a->name));
  if (!is_slug(a->name) || !present(ctx.project, file(ctx, a->name))) return Err(no_such(ctx, a->name) + kEditMissing);
  auto now = read(ctx, a->name);
  if (!now) return Err(now.error());
  std::string rev = rev_of(*now);
  // Unlike in set_document the rev is not optional, as there is no new document an edit could
  // make.
  if (a->rev != rev) return Err(stale(a->name, rev, a->rev));
  auto text = edited(*now, a->edits, library::tool::get_document.name);
  if (!text) return Err(text.error());
  if (trim(*text).empty()) return Err(kEditsEmpty);
  if (auto big = oversized(*text)) return Err(*big);
  // Only a heading that was there is protected: it may be reworded, and a document without one may
  // stay without.
  if (heading(*now) && !heading(*text)) return Err(kHeadingGone);
  Json edits = Json::array();
  for (const auto& e : a->edits) edits.push_back({{"old", e.old}, {"new", e.new_text}});
  // The proposal carries both the finished text and the edits that led to it, and is filed under
  // set_document's tool name, so both tools produce the same kind of proposal.
  Json proposal = {{"document", {{"name", a->name}, {"text", *text}, {"rev", a->rev}}}, {"edits", std::move(edits)}};
  auto result = propose(ctx, library::tool::set_document.name, std::move(proposal),
                        "Change the " + title_of(a->name, *now) + " document.");
  // Recorded whatever propose answered. A second edit this turn would be matched against the text
  // on disk, which may lack this one.
  ctx.written_documents.push_back({a->name, std::nullopt});
  return result;
}

}  // namespace mcp::documents
