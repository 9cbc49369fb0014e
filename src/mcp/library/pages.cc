/*
 * Lists, reads, checks and changes a project's HTML pages, and files comments on them. Each tool
 * handler decodes its arguments, turns down bad input with a sentence the agent can act on, and
 * only then writes, proposes or emits. A new page goes straight to write_new, while a change to an
 * existing one must carry the rev it was based on and goes through `over` as a proposal. One small
 * scanner supplies the titles and data-ids that the listing, checks and comments rely on.
 * ctx.written_pages ties the calls of a turn together: it blocks a second write of a page and lets
 * a comment see a page just filed.
 */
#include "mcp/library/pages.h"

#include <algorithm>
#include <unordered_map>

#include "mcp/cards.h"
#include "mcp/content.h"
#include "mcp/library/documents.h"
#include "mcp/handshake.h"
#include "mcp/library/library_schema.h"
#include "mcp/text.h"

namespace mcp::pages {

namespace {

// The list named here must be the one that `over` and set_page push to, or written_now would miss
// this turn's writes.
constexpr Shelf kShelf = {"pages", ".html", "page", &Ctx::written_pages};

constexpr const char* kBadName =
    "` cannot name a page. A name is lower-case letters, digits and dashes, starting with a letter or a digit — it is "
    "what the file is called.";
constexpr const char* kEmpty = "A page with nothing in it shows nothing.";
constexpr const char* kEditsEmpty = "These edits leave a page with nothing in it.";
constexpr const char* kNoTitle =
    "This page has no <title>. The title is what the rail calls it, and there is nowhere else to keep one. Put a "
    "<title> in the <head>.";
constexpr const char* kLeaveRevOut = " Leave rev out to draw a new one.";
constexpr const char* kHasOneTail = ". Read it with get_page and pass the rev you read.";
constexpr const char* kEditMissing = " edit_page changes a page that is there. set_page makes a new one.";
constexpr const char* kWrittenNote = "Written. The project has the page now. Nothing was asked. ";
constexpr const char* kFiledTail = " It writes a page this project did not have, so nothing is asked. ";
constexpr const char* kLandsInLibrary = "It lands in the Library.";
constexpr const char* kAppOpens = "The app opens it.";
constexpr const char* kEmptyComment = "A comment with nothing in it says nothing.";
constexpr const char* kEmptyReply = "A reply with nothing in it says nothing.";
constexpr const char* kCommentNote =
    " It lands on the page, read the moment it does — there is nothing to send. Resolving it and removing it are the "
    "human's.";
constexpr const char* kReplyNote = " It appears under the comment. It does not resolve it; that is the human's.";

// Spelled out instead of using isspace, which depends on the locale and also accepts the vertical
// tab.
bool blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Only A to Z change. Bytes of multi-byte UTF-8 characters pass through untouched.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// The first "</" followed by `tag` (ASCII case-insensitive) at or after `from`.
std::size_t closing(std::string_view html, std::size_t from, std::string_view tag) {
  for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
    // Too little text is left for the tag here, so no later "</" can fit it either. This also
    // keeps the index below in range.
    if (html.size() - at - 2 < tag.size()) return std::string_view::npos;
    bool same = true;
    for (std::size_t k = 0; k < tag.size() && same; ++k) same = lower(html[at + 2 + k]) == tag[k];
    if (same) return at;
  }
  return std::string_view::npos;
}

// Expects a tag already in lower case, as scan passes it.
bool raw_text(std::string_view tag) { return tag == "script" || tag == "style" || tag == "textarea" || tag == "title"; }

// Files the set_page proposal; on success the turn has written the page, and an applied one
// tells the agent the rev it now has.
Result<Json> over(Ctx& ctx, std::string_view name, const std::string& html, std::string_view rev, std::string asked) {
  Json proposal = {{"page", {{"name", name}, {"html", html}, {"rev", rev}}}};
  auto result = propose(ctx, library::tool::set_page.name, std::move(proposal), asked);
  if (!result) return result;
  // Stored without content because a proposal may still be waiting for its answer.
  // add_page_comment skips such entries and checks against the file instead.
  ctx.written_pages.push_back({std::string(name), std::nullopt});
  // The agent gets the new rev at once and can base its next change on it without reading the page
  // again.
  if (result->is_object() && (*result)["status"] == "applied") (*result)["rev"] = rev_of(html);
  return result;
}

}  // namespace

fs::path file(const Ctx& ctx, std::string_view name) { return kShelf.file(ctx, name); }

Result<std::vector<std::string>> names(const Ctx& ctx) { return kShelf.names(ctx); }

Result<std::string> read(const Ctx& ctx, std::string_view name) { return kShelf.read(ctx, name); }

Result<Json> comments(const Ctx& ctx, std::string_view name) { return kShelf.comments(ctx, name); }

// One forward pass in which `p` is the next byte to look at and every branch moves it on. Markup
// cut off by the end of the text ends the pass, keeping what was found. For <title>A</title><p
// data-id="x">, the title tag sets p to 7, closing finds 8, "A" is stored, the end tag moves p to
// 16, and the p tag adds "x".
Read scan(std::string_view h) {
  Read r;
  const std::size_t n = h.size();
  std::size_t p = 0;
  for (;;) {
    std::size_t lt = h.find('<', p);
    if (lt == std::string_view::npos) break;
    // Tested before the general "<!" case, which stops at the first ">". A comment holding <b
    // data-id="x"> would end there, and the rest of it would be read as markup.
    if (h.substr(lt, 4) == "<!--") {
      std::size_t end = h.find("-->", lt + 4);
      if (end == std::string_view::npos) break;
      p = end + 3;
      continue;
    }
    char next = lt + 1 < n ? h[lt + 1] : '\0';
    // A doctype, an end tag or a processing instruction carries nothing wanted here.
    if (next == '!' || next == '/' || next == '?') {
      std::size_t gt = h.find('>', lt + 1);
      if (gt == std::string_view::npos) break;
      p = gt + 1;
      continue;
    }
    // A bare "<", as in "a < b", is text, so only that byte is skipped. A "<" at the very end also
    // lands here, through the '\0' above.
    if (!letter(next)) {
      p = lt + 1;
      continue;
    }
    // A start tag: its name, then attributes up to ">".
    std::size_t i = lt + 1;
    while (i < n && !blank(h[i]) && h[i] != '/' && h[i] != '>') ++i;
    std::string tag = lowered_ascii(h.substr(lt + 1, i - lt - 1));
    // Each round uses up at least one byte. Even a stray "=", which gives an empty name, is
    // consumed as the sign before a value.
    while (i < n && h[i] != '>') {
      if (blank(h[i]) || h[i] == '/') {
        ++i;
        continue;
      }
      std::size_t a = i;
      while (i < n && !blank(h[i]) && h[i] != '/' && h[i] != '=' && h[i] != '>') ++i;
      bool is_id = lowered_ascii(h.substr(a, i - a)) == "data-id";
      while (i < n && blank(h[i])) ++i;
      // Stays empty for an attribute with no "=", so a bare data-id is recorded as an empty id.
      std::string_view value;
      if (i < n && h[i] == '=') {
        ++i;
        while (i < n && blank(h[i])) ++i;
        if (i < n && (h[i] == '"' || h[i] == '\'')) {
          // A ">" inside quotes belongs to the value and does not end the tag. A quote left open
          // takes the rest of the text.
          std::size_t close = h.find(h[i], i + 1);
          std::size_t end = close == std::string_view::npos ? n : close;
          value = h.substr(i + 1, end - i - 1);
          i = close == std::string_view::npos ? n : close + 1;
        } else {
          // An unquoted value ends only at a blank or ">", so a slash stays in it: data-id=a/b
          // gives "a/b".
          std::size_t start = i;
          while (i < n && !blank(h[i]) && h[i] != '>') ++i;
          value = h.substr(start, i - start);
        }
      }
      // Ids keep document order and repeats, and checked needs the repeats to find ids used twice.
      if (is_id) r.ids.emplace_back(value);
    }
    if (i >= n) break;
    p = i + 1;
    if (!raw_text(tag)) continue;
    // Nothing inside a script, style, text area or title is markup.
    std::size_t end = closing(h, p, tag);
    // The first title that is not empty wins, wherever it stands, so an inline SVG's title counts
    // if none came before it. One that is never closed takes all the remaining text.
    if (tag == "title" && !r.title) {
      std::string title = collapse(h.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p));
      if (!title.empty()) r.title = std::move(title);
    }
    if (end == std::string_view::npos) break;
    // Resumes on the closing tag itself, which the "</" branch then skips.
    p = end;
  }
  return r;
}

std::string title_of(std::string_view name, std::string_view html) {
  auto t = scan(html).title;
  return t ? *t : std::string(name);
}

std::string no_such(const Ctx& ctx, std::string_view name) { return kShelf.no_such(ctx, name); }

std::optional<std::string> known(const Ctx& ctx, std::string_view name) { return kShelf.known(ctx, name); }

// Returns the sentence to refuse with, or nothing when the page may be kept. The order matters:
// the size test spares an oversized page the scan, and the slug test comes before the one for
// repeats.
std::optional<std::string> checked(std::string_view html) {
  // Measured in bytes, not characters. A page of exactly MAX_BYTES passes.
  if (html.size() > MAX_BYTES)
    return "This page is " + std::to_string(html.size()) +
           " bytes, and a page holds at most 2097152. One that big is carrying an image or a font it should not. Draw "
           "it with CSS or SVG, or leave it out.";
  Read r = scan(html);
  if (!r.title) return kNoTitle;
  std::vector<std::string> bad;
  for (const auto& id : r.ids)
    if (!is_slug(id)) bad.push_back("`" + id + "`");
  if (!bad.empty())
    return "A data-id is a slug — lower-case letters, digits and dashes, starting with a letter or a digit. These are "
           "not: " +
           board::join(bad, ", ") + ".";
  std::unordered_map<std::string_view, int> seen;
  std::vector<std::string> repeated;
  for (const auto& id : r.ids)
    if (++seen[id] == 2) repeated.push_back(id);
  if (!repeated.empty())
    return "A data-id is used once per file, because a comment holds on to it. Used more than once: " +
           board::join(repeated, ", ") + ".";
  return std::nullopt;
}

// Nothing returned means the caller saw the current text. The rev comes from the text alone, so a
// file changed and then put back counts as unmoved.
std::optional<std::string> fresh(std::string_view name, std::string_view current, std::string_view rev) {
  std::string now = rev_of(current);
  if (rev == now) return std::nullopt;
  return std::string(name) + " is at rev " + now + ", and this was drawn on rev " + std::string(rev) +
         ". The file has moved since. Read it again and draw from what is there now.";
}

Result<std::string> edited(std::string_view html, const std::vector<Edit>& edits, std::string_view reading_tool) {
  auto out = documents::edited(html, edits, reading_tool);
  if (!out) return out;
  // Tested before checked, which would otherwise blame a missing title. The rules are applied to
  // the final text, so a set of edits can rename a data-id in several steps.
  if (trim(*out).empty()) return Err(kEditsEmpty);
  if (auto problem = checked(*out)) return Err(*problem);
  return out;
}

Result<Json> list_pages(Ctx& ctx, const Json& args) {
  if (auto a = decode<Empty>(args); !a) return Err(a.error());
  return titled_list(ctx, "pages", names, read, title_of);
}

Result<Json> get_page(Ctx& ctx, const Json& args) {
  auto a = decode<NameArg>(args);
  if (!a) return Err(a.error());
  // The slug test runs first, so a name with slashes or dots is never turned into a path.
  if (!is_slug(a->name) || !present(ctx.project, file(ctx, a->name))) return Err(no_such(ctx, a->name));
  auto html = read(ctx, a->name);
  if (!html) return Err(html.error());
  auto said = comments(ctx, a->name);
  if (!said) return Err(said.error());
  Read r = scan(*html);
  // A file on disk need not have passed checked, so it may lack a title, and the name stands in.
  // `ids` may hold repeats for the same reason.
  return Json{{"name", a->name}, {"title", r.title ? *r.title : a->name}, {"rev", rev_of(*html)}, {"html", *html},
              {"ids", r.ids},    {"comments", std::move(*said)}};
}

Result<Json> show_page(Ctx& ctx, const Json& args) {
  auto a = decode<NameArg>(args);
  if (!a) return Err(a.error());
  if (auto missing = known(ctx, a->name)) return Err(*missing);
  // Only an event is emitted, so the reply says "asked" and does not claim the page is open.
  if (auto sent = ctx.emit({{"type", "screen"}, {"name", a->name}}); !sent) return Err(sent.error());
  return Json{{"asked", a->name}, {"note", "Opening it is asked for. " + std::string(PICKED_UP)}};
}

Result<Json> set_page(Ctx& ctx, const Json& args) {
  auto a = decode<SetArgs>(args);
  if (!a) return Err(a.error());
  if (!is_slug(a->name)) return Err("`" + a->name + kBadName);
  // pages/<name>.html and pages/comments/<name>.json.
  if (a->name.size() > longest_name(".html")) return Err(too_long("page", a->name, longest_name(".html")));
  if (trim(a->html).empty()) return Err(kEmpty);
  if (auto problem = checked(a->html)) return Err(*problem);
  // Runs before the file is looked for, since a page filed this turn may not be on disk yet and
  // would pass for new.
  if (kShelf.written_now(ctx, a->name)) return Err(Shelf::twice(a->name));
  if (!present(ctx.project, file(ctx, a->name))) {
    // A rev says the agent means to redraw something it read. Creating a page here would hide a
    // wrong name or a page that has since gone.
    if (a->rev) return Err(no_such(ctx, a->name) + kLeaveRevOut);
    auto filed = write_new(ctx, "design", {{"name", a->name}, {"html", a->html}});
    if (!filed) return Err(filed.error());
    // write_new can turn a page down without an error, so the outcome needs its own test before
    // the page is recorded.
    if (filed->outcome == NewFile::refused) return Err(filed->reason);
    // Kept with its html, so a comment later in the turn can be checked before the app has written
    // the file.
    ctx.written_pages.push_back({a->name, a->html});
    std::string place = ctx.role == Role::action ? kLandsInLibrary : kAppOpens;
    if (filed->outcome == NewFile::written)
      return Json{{"name", a->name}, {"status", "written"}, {"note", kWrittenNote + place}};
    return Json{{"name", a->name},
                {"status", "filed"},
                {"note", "Filed to the log. " + std::string(PICKED_UP) + kFiledTail + place}};
  }
  auto now = read(ctx, a->name);
  if (!now) return Err(now.error());
  // An existing page is never replaced blind. The rev is named here, but the agent is sent to read
  // the page first.
  if (!a->rev)
    return Err("This project already has a page called " + a->name + ", at rev " + rev_of(*now) + kHasOneTail);
  if (auto moved = fresh(a->name, *now, *a->rev)) return Err(*moved);
  // The question uses the title the page has now, not the one in the new html, so the human sees
  // the name they know.
  return over(ctx, a->name, a->html, *a->rev, "Redraw the " + title_of(a->name, *now) + " page.");
}

Result<Json> edit_page(Ctx& ctx, const Json& args) {
  auto a = decode<EditArgs>(args);
  if (!a) return Err(a.error());
  if (!is_slug(a->name) || !present(ctx.project, file(ctx, a->name))) return Err(no_such(ctx, a->name) + kEditMissing);
  // The edits below start from the file on disk, which may not yet hold an earlier write of this
  // turn.
  if (kShelf.written_now(ctx, a->name)) return Err(Shelf::twice(a->name));
  auto now = read(ctx, a->name);
  if (!now) return Err(now.error());
  if (auto moved = fresh(a->name, *now, a->rev)) return Err(*moved);
  auto html = edited(*now, a->edits, library::tool::get_page.name);
  if (!html) return Err(html.error());
  // The whole edited page is sent, not the edits, so the proposal has the same shape as one from
  // set_page.
  return over(ctx, a->name, *html, a->rev, "Change the " + title_of(a->name, *now) + " page.");
}

Result<Json> add_page_comment(Ctx& ctx, const Json& args) {
  auto a = decode<CommentArgs>(args);
  if (!a) return Err(a.error());
  if (trim(a->body).empty()) return Err(kEmptyComment);
  // A page filed as new this turn is checked against what was filed.
  std::optional<std::string> html;
  for (const auto& w : ctx.written_pages)
    if (w.name == a->name && w.content) html = *w.content;
  if (!html) {
    if (!is_slug(a->name) || !present(ctx.project, file(ctx, a->name))) return Err(no_such(ctx, a->name));
    auto now = read(ctx, a->name);
    if (!now) return Err(now.error());
    html = std::move(*now);
  }
  Json anchor = {{"kind", "page"}};
  // A blank id counts as none, and the comment then goes on the whole page.
  std::string id = a->id ? std::string(trim(*a->id)) : std::string();
  if (!id.empty()) {
    auto ids = scan(*html).ids;
    // The match is exact and case-sensitive. The refusal lists the ids there are, so the agent can
    // pick one without another read.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
      std::string refusal = a->name + " has no element with data-id " + id + ".";
      if (ids.empty()) return Err(refusal + " It has no data-ids at all. Leave id out to comment on the whole page.");
      return Err(refusal + " It has: " + board::join(ids, ", ") + ".");
    }
    anchor = {{"kind", "id"}, {"id", id}};
  }
  std::string comment = mint();
  // The body goes out as it was given; trimming only served to test for emptiness. The event
  // carries the page's name under "design".
  Json event = {{"type", "designComment"}, {"id", comment}, {"design", a->name}, {"anchor", anchor}, {"body", a->body}};
  if (auto sent = ctx.emit(std::move(event)); !sent) return Err(sent.error());
  return Json{{"comment", comment},
              {"page", a->name},
              {"note", "Written to the log. " + std::string(PICKED_UP) + kCommentNote}};
}

Result<Json> reply_to_page_comment(Ctx& ctx, const Json& args) {
  auto a = decode<ReplyArgs>(args);
  if (!a) return Err(a.error());
  if (trim(a->body).empty()) return Err(kEmptyReply);
  std::string id(trim(a->comment));
  // The caller gives only a comment id, so the page it belongs to has to be looked up among the
  // comment files. A failed lookup and an id found nowhere are told apart.
  auto holder = comment_holder(ctx.project, ctx.project / "pages" / "comments", id);
  if (!holder) return Err(holder.error());
  if (!*holder)
    return Err("Nothing said about this project's pages has the id " + id +
               ". get_page hands back a page's comments, each with the id this takes.");
  // The reply gets an id of its own, while "comment" points at the one it answers.
  Json event = {{"type", "designReply"}, {"id", mint()}, {"comment", id}, {"design", **holder}, {"body", a->body}};
  if (auto sent = ctx.emit(std::move(event)); !sent) return Err(sent.error());
  return Json{
      {"comment", id}, {"page", **holder}, {"note", "Written to the log. " + std::string(PICKED_UP) + kReplyNote}};
}

}  // namespace mcp::pages
