/*
 * Answers the sketch tools: reading comes straight from the project's JSON files, while drawing,
 * showing and commenting go out as new sketches, proposals or events. A call enters through the
 * JSON overloads at the end, which decode the arguments and pass them to the typed function of the
 * same name. ctx.drawn ties the calls of one turn together: set_sketch and edit_sketch add to it
 * and refuse a name already there, and show_sketch and add_sketch_comment accept a sketch on the
 * strength of it before its file exists. An existing sketch is further guarded by its rev, which
 * has to match the file's before a change is proposed.
 */
#include "mcp/sketches/sketches.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

#include "mcp/cards.h"
#include "mcp/content.h"
#include "mcp/handshake.h"
#include "mcp/inside.h"
#include "mcp/limits.h"
#include "mcp/readers.h"
#include "mcp/sketches/sketch_common.h"
#include "mcp/sketches/sketch_schema.h"
#include "mcp/tasks/task_views.h"
#include "mcp/text.h"
#include "paths.h"
#include "utf8.h"

namespace mcp::sketches {

using namespace detail;

namespace {

// Follows the file's path, hence the leading colon.
constexpr std::string_view kNotObject = ": a sketch is an object, and this is not one.";
// Opens with the closing backtick; set_sketch puts the opening one and the name in front.
constexpr std::string_view kBadName =
    "` cannot name a sketch. A name is lower-case letters, digits and dashes, starting with a letter or a digit — it "
    "is what the file is called.";
constexpr std::string_view kNoTitle = "A sketch needs a title. It is what the rail calls it.";
// Follows "You already drew <name>", as does the edit wording below, so both begin with a blank.
constexpr std::string_view kDrawnSet =
    " this turn. The app has not written it yet, so this cannot read what you drew and would replace it unseen. Send "
    "the whole picture in one call.";
constexpr std::string_view kDrawnEdit =
    " this turn. The app has not written it yet, so these ops would land on a picture you cannot read. Send every "
    "change in one call.";
// Added after the full stop of a no_such sentence, like the next one; the leading blank keeps the
// two sentences apart.
constexpr std::string_view kLeaveRevOut = " Leave rev out to draw a new one.";
constexpr std::string_view kSetDrawsNew = " set_sketch draws a new one.";
constexpr std::string_view kNoOps = "There are no ops, so there is nothing to change.";
constexpr std::string_view kWrittenNote = "Drawn. The project has the sketch now. Nothing was asked.";
constexpr std::string_view kFiledNote =
    "Filed to the log. The app picks it up from the log. Nothing here can tell you when it does, or whether it already "
    "has. It draws a sketch this project did not have, so nothing is asked.";
constexpr std::string_view kShowNote =
    "Opening it is asked for. The app picks it up from the log. Nothing here can tell you when it does, or whether it "
    "already has.";
constexpr std::string_view kCommentNote =
    "Written to the log. The app picks it up from the log. Nothing here can tell you when it does, or whether it "
    "already has. It lands on the sketch, read the moment it does — there is nothing to send. Resolving it and "
    "removing it are the human's.";
constexpr std::string_view kReplyNote =
    "Written to the log. The app picks it up from the log. Nothing here can tell you when it does, or whether it "
    "already has. It appears under the comment. It does not resolve it; that is the human's.";
constexpr std::string_view kEmptyComment = "A comment with nothing in it says nothing.";
constexpr std::string_view kEmptyReply = "A reply with nothing in it says nothing.";
constexpr std::string_view kOneThing =
    "A comment is on one thing. Name node for a box, from and to for an arrow, or none of the three for the whole "
    "sketch.";
// The number is spelled out here while add_sketch_comment compares with limits::kComments, so the
// two have to change together.
constexpr std::string_view kFull =
    " already holds 1000 comments, the most an agent may leave on one sketch. Reply to one of them instead.";
constexpr std::string_view kBothEnds = "An arrow is a pair of boxes, so name both from and to.";
// True only for a regular file; a folder, a missing path and a failed open all give false. O_PATH
// asks for a handle without read access to the contents, and fstat then looks at that handle, so
// the type tested is that of the thing opened and not of whatever the path names a moment later.
bool is_file(const fs::path& project, const fs::path& path) {
  auto fd = inside::open(project, path, O_PATH);
  struct stat st;
  return fd && *fd && ::fstat((*fd)->get(), &st) == 0 && S_ISREG(st.st_mode);
}

// A sketch's current rev: the file's whole-number `rev`, else 0.
std::int64_t current_rev(const Json& sketch) {
  if (!has(sketch, "rev")) return 0;
  const Json& r = sketch.at("rev");
  if (r.is_number_unsigned()) return static_cast<std::int64_t>(r.get<std::uint64_t>());
  // A negative rev counts as 0, so the result is never below what a file without a rev gives.
  if (r.is_number_integer()) return std::max<std::int64_t>(r.get<std::int64_t>(), 0);
  // A rev written as 4.0 counts as 4, while 4.5 falls through to 0. The upper bound lies just
  // under the largest int64 (about 9.223e18), because converting a double beyond that range is
  // undefined.
  if (r.is_number_float()) {
    double d = r.get<double>();
    if (std::isfinite(d) && d >= 0 && d == std::floor(d) && d < 9.2e18) return static_cast<std::int64_t>(d);
  }
  return 0;
}

// Matches on the name alone, so an entry that holds no sketch, as a proposal leaves behind, counts
// too.
bool drawn_this_turn(const Ctx& ctx, std::string_view name) {
  return std::any_of(ctx.drawn.begin(), ctx.drawn.end(), [&](const Drawn& d) { return d.name == name; });
}

}  // namespace

// Joins the name as it stands. A name with slashes or dots could lead elsewhere, which is why the
// tools test is_slug before they build a path from an agent's name.
fs::path file(const fs::path& project, std::string_view name) { return project / "sketches" / (s(name) + ".json"); }

// Empty names are dropped, so neither the list nor a refusal offers a sketch that cannot be called
// by name.
Result<std::vector<std::string>> names(const fs::path& project) {
  auto all = names_in(project, project / "sketches", ".json");
  if (!all) return all;
  std::erase(*all, std::string());
  return all;
}

Result<Json> read(const fs::path& project, std::string_view name) {
  fs::path path = file(project, name);
  // Read for an answer or an edit: a file larger than one answer is refused by its size, unparsed.
  auto text = inside::read(project, path, limits::kAnswer);
  if (!text) return Err(text.error());
  // The read succeeded but found no file. Here that is an error, since the caller wants this very
  // sketch; comments treats the same answer as an empty list.
  if (!*text) return Err(paths::sys_error(path, ENOENT));
  auto value = parse(**text);
  if (!value) return Err(path.string() + ": " + value.error());
  if (!value->is_object()) return Err(path.string() + s(kNotObject));
  return value;
}

std::string no_such(const fs::path& project, std::string_view name) {
  std::string refusal = "This project has no sketch called " + s(name) + ".";
  auto all = names(project);
  if (!all || all->empty()) return refusal + " It has none.";
  return refusal + " It has: " + board::join(*all, ", ") + ".";
}

// This turn's drawings are tried first because a filed sketch may have no file yet. The slug test
// then comes before the disk is touched.
std::optional<std::string> known(const Ctx& ctx, std::string_view name) {
  if (drawn_this_turn(ctx, name)) return std::nullopt;
  if (is_slug(name) && is_file(ctx.project, file(ctx.project, name))) return std::nullopt;
  return no_such(ctx.project, name);
}

Result<Json> comments(const fs::path& project, std::string_view name) {
  fs::path path = project / "sketches" / "comments" / (s(name) + ".json");
  auto text = inside::read(project, path, limits::kAnswer);
  if (!text) return Err(text.error());
  // A sketch nobody has commented on need not have a comments file, so a missing one is an
  // ordinary empty list. A file that cannot be read or parsed is still an error.
  if (!*text) return Json::array();
  auto value = parse(**text);
  if (!value) return Err(path.string() + ": " + value.error());
  if (has(*value, "comments") && (*value)["comments"].is_array()) return (*value)["comments"];
  return Json::array();
}

// --- the tools ---

Result<Json> list_sketches(const Ctx& ctx, const Empty&) {
  // One sketch that cannot be read fails the whole list; the error says why, instead of the sketch
  // silently missing from the count.
  auto all = names(ctx.project);
  if (!all) return Err(all.error());
  std::vector<std::pair<std::string, Json>> rows;
  for (const auto& name : *all) {
    auto sketch = read(ctx.project, name);
    if (!sketch) return Err(sketch.error());
    std::string title = text(*sketch, "title");
    // The lower-cased title is kept beside the row purely as a sort key, so the answer shows the
    // title as written. "alpha" thus comes before "Beta", which plain byte order would reverse.
    // The sort is stable, so equal titles stay in the order names gave them.
    rows.emplace_back(utf8::lower(title), Json{{"name", name}, {"title", title}});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json list = Json::array();
  for (auto& [key, row] : rows) list.push_back(std::move(row));
  // Braced initialisers are evaluated from left to right, so the count is taken before the list is
  // moved from. Swapped round, it would count an emptied list.
  return Json{{"count", list.size()}, {"sketches", std::move(list)}};
}

Result<Json> get_sketch(const Ctx& ctx, const NameArg& args) {
  if (!is_slug(args.name) || !is_file(ctx.project, file(ctx.project, args.name)))
    return Err(no_such(ctx.project, args.name));
  auto sketch = read(ctx.project, args.name);
  if (!sketch) return sketch;
  auto said = comments(ctx.project, args.name);
  if (!said) return said;
  // Anything the sketch's own file holds under "comments" is dropped, so the list handed back is
  // the one from the comments file, where replies look for their id too.
  sketch->erase("comments");
  (*sketch)["comments"] = std::move(*said);
  return sketch;
}

// Checks the arguments first, then goes one of two ways. Without a file the sketch goes to
// write_new and nothing is asked; with one, the drawing becomes a proposal, and only if the rev
// sent is the file's.
Result<Json> set_sketch(Ctx& ctx, const SetArgs& args) {
  if (!is_slug(args.name)) return Err("`" + args.name + s(kBadName));
  if (args.name.size() > longest_name(".json")) return Err(too_long("sketch", args.name, longest_name(".json")));
  if (trim(args.title).empty()) return Err(s(kNoTitle));
  // Has to come before the file test: a sketch filed earlier this turn may have no file yet and
  // would be taken for a new one again.
  if (drawn_this_turn(ctx, args.name)) return Err("You already drew " + args.name + s(kDrawnSet));
  auto sketch = checked(ctx, args);
  if (!sketch) return sketch;
  if (!is_file(ctx.project, file(ctx.project, args.name))) {
    // Passing a rev claims that a sketch was read. When there is none, the name is probably
    // mistaken, so the call is refused and no new sketch appears under it.
    if (args.rev) return Err(no_such(ctx.project, args.name) + s(kLeaveRevOut));
    auto made = write_new(ctx, "sketch", *sketch);
    if (!made) return Err(made.error());
    if (made->outcome == NewFile::refused) return Err(made->reason);
    // Recorded only once write_new has accepted it, so a refused drawing can be sent again this
    // turn. The sketch itself is kept so that add_sketch_comment can check boxes and arrows before
    // the file exists.
    ctx.drawn.push_back({args.name, *sketch});
    bool written = made->outcome == NewFile::written;
    return Json{
        {"name", args.name}, {"status", written ? "written" : "filed"}, {"note", written ? kWrittenNote : kFiledNote}};
  }
  auto current = read(ctx.project, args.name);
  if (!current) return current;
  std::int64_t rev = current_rev(*current);
  if (!args.rev)
    return Err("This project already has a sketch called " + args.name + ", at rev " + std::to_string(rev) +
               ". Read it with get_sketch and pass the rev you read, so a write cannot land on a drawing in progress.");
  // Any difference refuses, not just an older number: with the file at 4, both 3 and 5 fail. A
  // file without a rev counts as 0, so 0 is what has to be passed for it.
  if (*args.rev != rev)
    return Err(args.name + " is at rev " + std::to_string(rev) + ", and this was drawn on rev " +
               std::to_string(*args.rev) +
               ". Somebody has drawn on it since. Read it again and build your changes on what is there now.");
  // The checked form carries no rev, so the one just matched is added and the proposal says which
  // drawing it replaces.
  Json proposed = *sketch;
  proposed["rev"] = rev;
  // Holds no sketch, so a comment made later this turn is checked against the file and not against
  // a drawing still to be confirmed. The entry goes in before propose runs, so a second write this
  // turn is refused whatever propose answers.
  ctx.drawn.push_back({args.name, std::nullopt});
  return propose(ctx, tool::set_sketch.name, Json{{"sketch", std::move(proposed)}},
                 "Draw over the " + text(*current, "title") + " sketch.");
}

Result<Json> edit_sketch(Ctx& ctx, const EditArgs& args) {
  // Asked before the file test; otherwise a sketch filed this turn would be reported as not
  // existing, with the advice to draw it again.
  if (drawn_this_turn(ctx, args.name)) return Err("You already drew " + args.name + s(kDrawnEdit));
  if (!is_slug(args.name) || !is_file(ctx.project, file(ctx.project, args.name)))
    return Err(no_such(ctx.project, args.name) + s(kSetDrawsNew));
  if (args.ops.empty()) return Err(s(kNoOps));
  auto current = read(ctx.project, args.name);
  if (!current) return current;
  std::int64_t rev = current_rev(*current);
  if (args.rev != rev)
    return Err(args.name + " is at rev " + std::to_string(rev) + ", and these ops were made on rev " +
               std::to_string(args.rev) +
               ". Somebody has drawn on it since. Read it again and build your changes on what is there now.");
  // A trial run: the result is discarded and only its failure matters. What goes into the proposal
  // is the ops with the rev they were made on, so one bad op stops them all before the human is
  // asked.
  if (auto result = edited(ctx, args.name, *current, args.ops); !result) return result;
  std::string title = text(*current, "title");
  ctx.drawn.push_back({args.name, std::nullopt});
  return propose(ctx, tool::edit_sketch.name,
                 Json{{"name", args.name}, {"title", title}, {"rev", rev}, {"ops", args.ops}},
                 "Change the " + title + " sketch.");
}

Result<Json> show_sketch(const Ctx& ctx, const NameArg& args) {
  if (auto refusal = known(ctx, args.name)) return Err(*refusal);
  if (auto sent = ctx.emit({{"type", "drawing"}, {"name", args.name}}); !sent) return Err(sent.error());
  return Json{{"asked", args.name}, {"note", kShowNote}};
}

Result<Json> add_sketch_comment(const Ctx& ctx, const CommentArgs& args) {
  if (trim(args.body).empty()) return Err(s(kEmptyComment));
  Json sketch;
  // Prefers the copy kept from this turn, which may not be on disk yet. An entry without a sketch
  // is passed over, and the file is read instead.
  auto drawn = std::find_if(ctx.drawn.begin(), ctx.drawn.end(),
                            [&](const Drawn& d) { return d.name == args.sketch && d.sketch; });
  if (drawn != ctx.drawn.end()) {
    sketch = *drawn->sketch;
  } else {
    if (!is_slug(args.sketch) || !is_file(ctx.project, file(ctx.project, args.sketch)))
      return Err(no_such(ctx.project, args.sketch));
    auto read_back = read(ctx.project, args.sketch);
    if (!read_back) return read_back;
    sketch = std::move(*read_back);
  }
  // Missing, empty and blank arguments all become the empty string, so the tests below need only
  // ask whether a value is empty.
  auto given = [](const Text& t) { return t ? std::string(trim(*t)) : std::string(); };
  std::string node = given(args.node), from = given(args.from), to = given(args.to);
  std::string own = has(sketch, "name") ? board::as_text(sketch["name"]) : "";
  Json nodes = has(sketch, "nodes") && sketch["nodes"].is_array() ? sketch["nodes"] : Json::array();
  std::vector<std::string> ids;
  for (const auto& n : nodes)
    if (has(n, "id")) ids.push_back(board::as_text(n["id"]));
  std::string boxes = ids.empty() ? "It has none." : "Its boxes are: " + board::join(ids, ", ") + ".";
  // The whole sketch unless a box or an arrow replaces it below.
  Json anchor = {{"kind", "sketch"}};
  // A box mixed with either end of an arrow is refused here, before the half-named arrow: node "a"
  // with from "b" gets this sentence, from "b" alone gets the next.
  if (!node.empty() && (!from.empty() || !to.empty())) return Err(s(kOneThing));
  // Past this line both ends are given or neither is, so the arrow branch below tests from alone.
  if (from.empty() != to.empty()) return Err(s(kBothEnds));
  if (!node.empty()) {
    if (std::find(ids.begin(), ids.end(), node) == ids.end())
      return Err(own + " has no box called " + node + ". " + boxes);
    anchor = {{"kind", "node"}, {"id", node}};
  } else if (!from.empty()) {
    Json edges = has(sketch, "edges") && sketch["edges"].is_array() ? sketch["edges"] : Json::array();
    bool drawn_so = std::any_of(edges.begin(), edges.end(), [&](const Json& e) {
      return has(e, "from") && has(e, "to") && e["from"] == from && e["to"] == to;
    });
    if (!drawn_so)
      return Err(own + " has no arrow from " + from + " to " + to +
                 ". An arrow is named the way it is drawn, so the other way round is another arrow. " + boxes);
    anchor = {{"kind", "edge"}, {"from", from}, {"to", to}};
  }
  auto said = comments(ctx.project, args.sketch);
  if (!said) return Err(said.error());
  // With a limit of 1000, a sketch holding 999 comments takes one more and one holding 1000
  // refuses.
  if (said->size() >= limits::kComments) return Err(args.sketch + s(kFull));
  // Minted here so that the answer can hand the id back at once, before the comment is in any
  // file.
  std::string id = mint();
  Json event = {
      {"type", "sketchComment"}, {"id", id}, {"sketch", args.sketch}, {"anchor", anchor}, {"body", args.body}};
  if (auto sent = ctx.emit(std::move(event)); !sent) return Err(sent.error());
  return Json{{"comment", id}, {"sketch", args.sketch}, {"note", kCommentNote}};
}

// The arguments name a comment but not its sketch, so every comments file is searched until the id
// turns up.
Result<Json> reply_to_sketch_comment(const Ctx& ctx, const ReplyArgs& args) {
  if (trim(args.body).empty()) return Err(s(kEmptyReply));
  std::string id(trim(args.comment));
  fs::path dir = ctx.project / "sketches" / "comments";
  std::optional<std::string> holder, unread;
  auto all = entries(ctx.project, dir);
  if (!all) return Err(all.error());
  for (const std::string& f : *all) {
    if (holder) break;
    // ".json" is five characters long: "plan.json" gives "plan", while a bare ".json" would give
    // an empty name and is skipped.
    if (f.size() <= 5 || !f.ends_with(".json")) continue;
    std::string sketch = f.substr(0, f.size() - 5);
    auto said = comments(ctx.project, sketch);
    // One broken file does not hide the comments of every other: it is told only when the id is nowhere.
    if (!said) {
      // Only the first failure is kept.
      if (!unread) unread = said.error();
      continue;
    }
    for (const auto& c : *said)
      if (has(c, "id") && c["id"] == id) holder = sketch;
  }
  if (!holder && unread) return Err(*unread);
  if (!holder)
    return Err("Nothing said about this project's sketches has the id " + id +
               ". get_sketch hands back a sketch's comments, each with the id this takes.");
  // Two ids travel here: "id" is the new reply's own, "comment" the one it answers.
  Json event = {{"type", "sketchReply"}, {"id", mint()}, {"comment", id}, {"sketch", *holder}, {"body", args.body}};
  if (auto sent = ctx.emit(std::move(event)); !sent) return Err(sent.error());
  return Json{{"comment", id}, {"sketch", *holder}, {"note", kReplyNote}};
}

using tasks::decoded;

// The types given to decoded pick the typed overload, since the name alone would be ambiguous. The
// tools that leave ctx.drawn alone take a const Ctx; set_sketch and edit_sketch add to it and need
// a mutable one.
Result<Json> list_sketches(Ctx& ctx, const Json& args) { return decoded<Empty, const Ctx>(ctx, args, list_sketches); }
Result<Json> get_sketch(Ctx& ctx, const Json& args) { return decoded<NameArg, const Ctx>(ctx, args, get_sketch); }
Result<Json> set_sketch(Ctx& ctx, const Json& args) { return decoded<SetArgs, Ctx>(ctx, args, set_sketch); }
Result<Json> edit_sketch(Ctx& ctx, const Json& args) { return decoded<EditArgs, Ctx>(ctx, args, edit_sketch); }
Result<Json> show_sketch(Ctx& ctx, const Json& args) { return decoded<NameArg, const Ctx>(ctx, args, show_sketch); }
Result<Json> add_sketch_comment(Ctx& ctx, const Json& args) {
  return decoded<CommentArgs, const Ctx>(ctx, args, add_sketch_comment);
}
Result<Json> reply_to_sketch_comment(Ctx& ctx, const Json& args) {
  return decoded<ReplyArgs, const Ctx>(ctx, args, reply_to_sketch_comment);
}

}  // namespace mcp::sketches
