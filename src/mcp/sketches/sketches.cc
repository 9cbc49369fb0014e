#include "mcp/sketches/sketches.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>
#include <tuple>
#include <utility>

#include "files.h"
#include "mcp/cards.h"
#include "mcp/content.h"
#include "mcp/library/documents.h"
#include "mcp/library/file_targets.h"
#include "mcp/handshake.h"
#include "mcp/inside.h"
#include "mcp/limits.h"
#include "mcp/library/pages.h"
#include "mcp/readers.h"
#include "mcp/sketches/sketch_schema.h"
#include "mcp/tasks/task_views.h"
#include "mcp/text.h"
#include "paths.h"
#include "utf8.h"

namespace mcp::sketches {

namespace {

constexpr std::string_view kNotObject = ": a sketch is an object, and this is not one.";
constexpr std::string_view kBadName =
    "` cannot name a sketch. A name is lower-case letters, digits and dashes, starting with a letter or a digit — it "
    "is what the file is called.";
constexpr std::string_view kNoTitle = "A sketch needs a title. It is what the rail calls it.";
constexpr std::string_view kDrawnSet =
    " this turn. The app has not written it yet, so this cannot read what you drew and would replace it unseen. Send "
    "the whole picture in one call.";
constexpr std::string_view kDrawnEdit =
    " this turn. The app has not written it yet, so these ops would land on a picture you cannot read. Send every "
    "change in one call.";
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
constexpr std::string_view kFull =
    " already holds 1000 comments, the most an agent may leave on one sketch. Reply to one of them instead.";
constexpr std::string_view kTooManyTail =
    ". Split it into sketches of a part each, linked from one that shows the whole.";
constexpr std::string_view kBothEnds = "An arrow is a pair of boxes, so name both from and to.";
constexpr std::string_view kSlugRule =
    "An id is lower-case letters, digits and dashes, starting with a letter or a digit.";
constexpr std::string_view kNewIdRule =
    "` cannot be an id: ids are lower-case letters, digits and dashes, starting with a letter or a digit, and never "
    "change.";
constexpr std::string_view kOperations =
    "The operations are set_title, add_node, update_node, remove_node, add_edge, update_edge, remove_edge, add_group, "
    "update_group, remove_group, move and arrange.";
constexpr std::string_view kXY = "{ x, y } with both finite numbers";
constexpr std::string_view kFlows = "\"left-to-right\" or \"top-to-bottom\"";
// Filled in when repo file targets can be checked here.

std::string s(std::string_view v) { return std::string(v); }

std::string tick(std::string_view v) { return "`" + s(v) + "`"; }

std::string kind_of(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "a list";
  return "an object";
}

std::string missing(std::string_view field, std::string_view expected) {
  return tick(field) + " is missing: it must be " + s(expected) + ".";
}

std::string wrong(std::string_view field, std::string_view expected, const Json& value) {
  return tick(field) + " must be " + s(expected) + ", not " + kind_of(value) + ".";
}

template <std::size_t N>
std::string one_of(const std::array<std::string_view, N>& words) {
  std::string out = "one of ";
  for (std::size_t i = 0; i < N; ++i) out += (i ? ", " : "") + tick(words[i]);
  return out;
}

template <std::size_t N>
bool in(const std::array<std::string_view, N>& words, const Json& v) {
  return v.is_string() && std::find(words.begin(), words.end(), v.get<std::string>()) != words.end();
}

std::string list_of(const std::vector<std::string_view>& words, std::string_view joiner) {
  if (words.size() == 1) return s(words[0]);
  std::string out;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) out += (i ? ", " : "") + s(words[i]);
  return out + " " + s(joiner) + " " + s(words.back());
}

bool has(const Json& object, std::string_view key) { return object.is_object() && object.contains(key); }

std::string text(const Json& object, std::string_view key) {
  return has(object, key) && object.at(key).is_string() ? object.at(key).get<std::string>() : "";
}

bool finite_xy(const Json& v) {
  auto finite = [&](const char* k) { return has(v, k) && v.at(k).is_number() && std::isfinite(v.at(k).get<double>()); };
  return v.is_object() && finite("x") && finite("y");
}

Json xy(const Json& v) { return Json{{"x", v.at("x").get<double>()}, {"y", v.at("y").get<double>()}}; }

// The colour (or line style, or heads) of a record being checked: none, a word, or the refusal.
template <std::size_t N>
std::optional<std::string> checked_word(const Json& in_record, Json& out, std::string_view key, std::string_view field,
                                        const std::array<std::string_view, N>& words) {
  if (!has(in_record, key) || in_record.at(key).is_null()) return std::nullopt;
  if (!in(words, in_record.at(key))) return wrong(field, one_of(words), in_record.at(key));
  out[s(key)] = in_record.at(key);
  return std::nullopt;
}

// An element's `id`, checked against the slug rule and the ids taken before it.
Result<std::string> checked_id(const Json& element, const std::string& at, std::set<std::string>& taken,
                               std::string_view earlier) {
  std::string field = at + ".id";
  if (!has(element, "id") || !element.at("id").is_string()) return Err(missing(field, "a string"));
  std::string id = element.at("id").get<std::string>();
  if (!is_slug(id)) return Err(tick(field) + " is " + tick(id) + ". " + s(kSlugRule));
  if (!taken.insert(id).second)
    return Err(tick(field) + " is " + tick(id) + ", which an earlier " + s(earlier) + " already uses.");
  return id;
}

std::optional<std::string> checked_string(const Json& element, Json& out, std::string_view key, const std::string& at) {
  if (!has(element, key) || !element.at(key).is_string()) return missing(at + "." + s(key), "a string");
  out[s(key)] = element.at(key);
  return std::nullopt;
}

const Json* box_in(const SetArgs& p, std::string_view id) {
  for (const auto& n : p.nodes)
    if (text(n, "id") == id && has(n, "id")) return &n;
  return nullptr;
}

Json* box_in(SetArgs& p, std::string_view id) { return const_cast<Json*>(box_in(std::as_const(p), id)); }

Json* region_in(SetArgs& p, std::string_view id) {
  for (auto& g : p.groups)
    if (text(g, "id") == id && has(g, "id")) return &g;
  return nullptr;
}

std::vector<Json>::iterator arrow_in(SetArgs& p, std::string_view from, std::string_view to) {
  return std::find_if(p.edges.begin(), p.edges.end(), [&](const Json& e) {
    return has(e, "from") && has(e, "to") && text(e, "from") == from && text(e, "to") == to;
  });
}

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
  if (r.is_number_integer()) return std::max<std::int64_t>(r.get<std::int64_t>(), 0);
  if (r.is_number_float()) {
    double d = r.get<double>();
    if (std::isfinite(d) && d >= 0 && d == std::floor(d) && d < 9.2e18) return static_cast<std::int64_t>(d);
  }
  return 0;
}

bool drawn_this_turn(const Ctx& ctx, std::string_view name) {
  return std::any_of(ctx.drawn.begin(), ctx.drawn.end(), [&](const Drawn& d) { return d.name == name; });
}

const std::vector<Op>& op_table() {
  static const std::vector<Op> ops = {
      {"set_title", {"title"}},
      {"add_node", {"id", "label", "data", "color", "group"}},
      {"update_node", {"id", "label", "data", "color", "group"}},
      {"remove_node", {"id"}},
      {"add_edge", {"from", "to", "label", "data", "color", "line", "heads"}},
      {"update_edge", {"from", "to", "label", "data", "color", "line", "heads"}},
      {"remove_edge", {"from", "to"}},
      {"add_group", {"id", "label", "data", "color"}},
      {"update_group", {"id", "label", "data", "color"}},
      {"remove_group", {"id"}},
      {"move", {"positions"}},
      {"arrange", {"flow", "spacing", "keep"}},
  };
  return ops;
}

// --- helpers of `apply`: each gives the op's reason, or its value ---

Result<std::string> string_field(const Json& op, std::string_view key) {
  if (!has(op, key)) return Err(missing(key, "a string"));
  if (!op.at(key).is_string()) return Err(wrong(key, "a string", op.at(key)));
  return op.at(key).get<std::string>();
}

Result<std::optional<std::string>> optional_string(const Json& op, std::string_view key) {
  if (!has(op, key)) return std::optional<std::string>();
  if (!op.at(key).is_string()) return Err(wrong(key, "a string", op.at(key)));
  return std::optional<std::string>(op.at(key).get<std::string>());
}

// Absent: unchanged (none); null: remove (an empty optional inside); a string: the string.
Result<std::optional<std::optional<std::string>>> clearable_string(const Json& op, std::string_view key) {
  using Out = std::optional<std::optional<std::string>>;
  if (!has(op, key)) return Out();
  const Json& v = op.at(key);
  if (v.is_null()) return Out(std::in_place);
  if (!v.is_string()) return Err(tick(key) + " must be a string, or null to remove it, not " + kind_of(v) + ".");
  return Out(std::optional<std::string>(v.get<std::string>()));
}

Result<std::string> new_id(const Json& op) {
  auto id = string_field(op, "id");
  if (!id) return id;
  if (!is_slug(*id)) return Err("`" + *id + s(kNewIdRule));
  return id;
}

std::optional<std::string> something_to_change(const Json& op, const std::vector<std::string_view>& keys,
                                               std::string_view nouns) {
  for (auto k : keys)
    if (has(op, k)) return std::nullopt;
  return "there is nothing to change. Give it " + s(nouns) + ".";
}

template <std::size_t N>
std::optional<std::string> set_named(Json& record, const Json& op, std::string_view key,
                                     const std::array<std::string_view, N>& words, bool update) {
  if (!has(op, key)) return std::nullopt;
  const Json& v = op.at(key);
  if (v.is_null() && update) {
    record.erase(s(key));
    return std::nullopt;
  }
  if (in(words, v)) {
    record[s(key)] = v;
    return std::nullopt;
  }
  if (update && !v.is_null())
    return tick(key) + " must be " + one_of(words) + ", or null to remove it, not " + kind_of(v) + ".";
  return wrong(key, one_of(words), v);
}

std::optional<std::string> set_arrow_style(Json& record, const Json& op, bool update) {
  if (auto e = set_named(record, op, "line", LINE_STYLES, update)) return e;
  return set_named(record, op, "heads", HEAD_STYLES, update);
}

// A box's new data, with its link checked and normalised.
Result<Json> linked(const Ctx& ctx, Json data, std::string_view box) {
  if (data.is_object() && data.contains("link") && !data["link"].is_null()) {
    auto l = link(ctx, data["link"], box);
    if (!l) return Err(l.error());
    data["link"] = std::move(*l);
  }
  return data;
}

std::optional<std::string> set_data(Json& record, const Json& data) {
  if (data.is_null())
    record.erase("data");
  else
    record["data"] = data;
  return std::nullopt;
}

Result<Json*> node_at(SetArgs& p, std::string_view id) {
  if (Json* n = box_in(p, id)) return n;
  return Err("there is no node " + tick(id) + ". Add it first, or check the id.");
}

Result<Json*> group_at(SetArgs& p, std::string_view id) {
  if (Json* g = region_in(p, id)) return g;
  return Err("there is no group " + tick(id) + ". Add it with add_group first, or check the id.");
}

Result<std::vector<Json>::iterator> edge_at(SetArgs& p, std::string_view from, std::string_view to) {
  auto it = arrow_in(p, from, to);
  if (it != p.edges.end()) return it;
  if (arrow_in(p, to, from) != p.edges.end())
    return Err("there is no edge from " + tick(from) + " to " + tick(to) + ", but there is one from " + tick(to) +
               " to " + tick(from) + ". Check the direction.");
  return Err("there is no edge from " + tick(from) + " to " + tick(to) +
             ". Add it with add_edge first, or check the ids.");
}

#define TRY(expr) \
  if (auto e_ = (expr)) return std::move(*e_)
#define TAKE(var, expr) \
  auto var = (expr);    \
  if (!var) return var.error()

std::optional<std::string> add_node(const Ctx& ctx, SetArgs& p, const Json& op) {
  TAKE(id, new_id(op));
  if (box_in(p, *id))
    return "there is already a node " + tick(*id) + ". Pick another id, or change that one with update_node.";
  TAKE(label, string_field(op, "label"));
  Json box = {{"id", *id}, {"label", *label}};
  if (has(op, "data") && !op["data"].is_null()) {
    TAKE(data, linked(ctx, op["data"], *id));
    box["data"] = *data;
  }
  TRY(set_named(box, op, "color", SKETCH_COLORS, false));
  TAKE(group, optional_string(op, "group"));
  if (*group) {
    TAKE(g, group_at(p, **group));
    box["group"] = **group;
  }
  p.nodes.push_back(std::move(box));
  return std::nullopt;
}

std::optional<std::string> update_node(const Ctx& ctx, SetArgs& p, const Json& op) {
  TAKE(id, string_field(op, "id"));
  TAKE(at, node_at(p, *id));
  TRY(something_to_change(op, {"label", "data", "color", "group"}, "a label, data, a color or a group"));
  Json box = **at;
  TAKE(label, optional_string(op, "label"));
  if (*label) box["label"] = **label;
  if (has(op, "data")) {
    TAKE(data, linked(ctx, op["data"], *id));
    set_data(box, *data);
  }
  TRY(set_named(box, op, "color", SKETCH_COLORS, true));
  TAKE(group, clearable_string(op, "group"));
  if (*group) {
    if (!**group) {
      box.erase("group");
    } else {
      TAKE(g, group_at(p, ***group));
      box["group"] = ***group;
    }
  }
  TAKE(again, node_at(p, *id));
  **again = std::move(box);
  return std::nullopt;
}

std::optional<std::string> remove_node(SetArgs& p, const Json& op) {
  TAKE(id, string_field(op, "id"));
  TAKE(at, node_at(p, *id));
  p.nodes.erase(p.nodes.begin() + (*at - p.nodes.data()));
  std::erase_if(p.edges, [&](const Json& e) { return text(e, "from") == *id || text(e, "to") == *id; });
  p.positions.value.erase(*id);
  return std::nullopt;
}

std::optional<std::string> add_edge(const Ctx&, SetArgs& p, const Json& op) {
  TAKE(from, string_field(op, "from"));
  TAKE(to, string_field(op, "to"));
  TAKE(a, node_at(p, *from));
  TAKE(b, node_at(p, *to));
  if (*from == *to) return "an edge cannot join " + tick(*from) + " to itself. Draw it between two different nodes.";
  if (arrow_in(p, *from, *to) != p.edges.end())
    return "there is already an edge from " + tick(*from) + " to " + tick(*to) +
           ". There is one per ordered pair, so change its label with update_edge instead.";
  Json edge = {{"from", *from}, {"to", *to}};
  TAKE(label, optional_string(op, "label"));
  if (*label) edge["label"] = **label;
  if (has(op, "data") && !op["data"].is_null()) edge["data"] = op["data"];
  TRY(set_named(edge, op, "color", SKETCH_COLORS, false));
  TRY(set_arrow_style(edge, op, false));
  p.edges.push_back(std::move(edge));
  return std::nullopt;
}

std::optional<std::string> update_edge(SetArgs& p, const Json& op) {
  TAKE(from, string_field(op, "from"));
  TAKE(to, string_field(op, "to"));
  TAKE(at, edge_at(p, *from, *to));
  TRY(something_to_change(op, {"label", "data", "color", "line", "heads"}, "a label, data, a color, a line or heads"));
  Json edge = **at;
  TAKE(label, clearable_string(op, "label"));
  if (*label) {
    if (**label)
      edge["label"] = ***label;
    else
      edge.erase("label");
  }
  if (has(op, "data")) set_data(edge, op["data"]);
  TRY(set_named(edge, op, "color", SKETCH_COLORS, true));
  TRY(set_arrow_style(edge, op, true));
  **at = std::move(edge);
  return std::nullopt;
}

std::optional<std::string> remove_edge(SetArgs& p, const Json& op) {
  TAKE(from, string_field(op, "from"));
  TAKE(to, string_field(op, "to"));
  TAKE(at, edge_at(p, *from, *to));
  p.edges.erase(*at);
  return std::nullopt;
}

std::optional<std::string> add_group(SetArgs& p, const Json& op) {
  TAKE(id, new_id(op));
  if (region_in(p, *id))
    return "there is already a group " + tick(*id) + ". Pick another id, or rename that one with update_group.";
  TAKE(label, string_field(op, "label"));
  Json region = {{"id", *id}, {"label", *label}};
  if (has(op, "data") && !op["data"].is_null()) region["data"] = op["data"];
  TRY(set_named(region, op, "color", SKETCH_COLORS, false));
  p.groups.push_back(std::move(region));
  return std::nullopt;
}

std::optional<std::string> update_group(SetArgs& p, const Json& op) {
  TAKE(id, string_field(op, "id"));
  TAKE(at, group_at(p, *id));
  TRY(something_to_change(op, {"label", "data", "color"}, "a label, data or a color"));
  Json region = **at;
  TAKE(label, optional_string(op, "label"));
  if (*label) region["label"] = **label;
  if (has(op, "data")) set_data(region, op["data"]);
  TRY(set_named(region, op, "color", SKETCH_COLORS, true));
  **at = std::move(region);
  return std::nullopt;
}

std::optional<std::string> remove_group(SetArgs& p, const Json& op) {
  TAKE(id, string_field(op, "id"));
  TAKE(at, group_at(p, *id));
  p.groups.erase(p.groups.begin() + (*at - p.groups.data()));
  for (auto& n : p.nodes)
    if (has(n, "group") && text(n, "group") == *id) n.erase("group");
  return std::nullopt;
}

std::optional<std::string> move(SetArgs& p, const Json& op) {
  std::string expected = "an object from node id to " + s(kXY);
  if (!has(op, "positions")) return missing("positions", expected);
  const Json& given = op["positions"];
  if (!given.is_object()) return wrong("positions", expected, given);
  for (const auto& [id, v] : given.items())
    if (!finite_xy(v)) return wrong("positions." + id, kXY, v);
  for (const auto& [id, v] : given.items())
    if (box_in(p, id)) p.positions.value[id] = xy(v);
  return std::nullopt;
}

// No layout here: the trial only needs every box to have a place.
std::optional<std::string> arrange(SetArgs& p, const Json& op) {
  if (!has(op, "flow")) return missing("flow", kFlows);
  const Json& flow = op["flow"];
  if (flow != "left-to-right" && flow != "top-to-bottom") return wrong("flow", kFlows, flow);
  if (has(op, "spacing")) {
    const Json& v = op["spacing"];
    bool ok = v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() >= 16 && v.get<double>() <= 320;
    if (!ok) return wrong("spacing", "a number from 16 to 320", v);
  }
  if (has(op, "keep")) {
    const Json& keep = op["keep"];
    bool strings =
        keep.is_array() && std::all_of(keep.begin(), keep.end(), [](const Json& k) { return k.is_string(); });
    if (!strings) return wrong("keep", "a list of node ids", keep);
    for (const auto& k : keep) {
      std::string id = k.get<std::string>();
      TAKE(at, node_at(p, id));
      if (!p.positions.value.contains(id))
        return tick(id) +
               " has no place yet, so there is nothing to keep. Leave it out of keep, or place it with move first.";
    }
  }
  for (const auto& n : p.nodes) {
    std::string id = text(n, "id");
    if (!p.positions.value.contains(id)) p.positions.value[id] = Json{{"x", 0.0}, {"y", 0.0}};
  }
  return std::nullopt;
}

#undef TRY
#undef TAKE

}  // namespace

fs::path file(const fs::path& project, std::string_view name) { return project / "sketches" / (s(name) + ".json"); }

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

std::optional<std::string> known(const Ctx& ctx, std::string_view name) {
  if (drawn_this_turn(ctx, name)) return std::nullopt;
  if (is_slug(name) && is_file(ctx.project, file(ctx.project, name))) return std::nullopt;
  return no_such(ctx.project, name);
}

Result<Json> comments(const fs::path& project, std::string_view name) {
  fs::path path = project / "sketches" / "comments" / (s(name) + ".json");
  auto text = inside::read(project, path, limits::kAnswer);
  if (!text) return Err(text.error());
  if (!*text) return Json::array();
  auto value = parse(**text);
  if (!value) return Err(path.string() + ": " + value.error());
  if (has(*value, "comments") && (*value)["comments"].is_array()) return (*value)["comments"];
  return Json::array();
}

SetArgs parts(std::string_view name, const Json& value) {
  SetArgs p;
  p.name = s(name);
  p.title = text(value, "title");
  auto list = [&](const char* key) {
    return has(value, key) && value.at(key).is_array() ? value.at(key).get<std::vector<Json>>() : std::vector<Json>();
  };
  p.nodes = list("nodes");
  p.edges = list("edges");
  p.groups = list("groups");
  if (has(value, "positions") && value.at("positions").is_object()) p.positions.value = value.at("positions");
  return p;
}

SetArgs unlinked(SetArgs p) {
  for (auto& n : p.nodes)
    if (has(n, "data") && n["data"].is_object()) n["data"].erase("link");
  return p;
}

Result<Json> link(const Ctx& ctx, const Json& value, std::string_view box) {
  std::string not_link = "The link on box " + s(box) +
                         " is not a link. It takes one key: task for a card's id, file for { repo, path, line, "
                         "endLine }, document, page or sketch for a name.";
  std::string cannot = "The link on box " + s(box) + " cannot be opened. ";
  if (!value.is_object() || value.size() != 1) return Err(not_link);
  const auto& [key, target] = *value.items().begin();
  if (key == "task" && target.is_string()) {
    if (auto card = mcp::find(ctx, target.get<std::string>()); !card) return Err(cannot + card.error());
    return Json{{"task", target}};
  }
  if (key == "file" && target.is_object()) {
    auto t = decode<files::Target>(target);
    if (!t) return Err(cannot + t.error() + ".");
    auto path = files::checked(ctx, *t);
    if (!path) return Err(cannot + path.error());
    Json file = {{"repo", t->repo}, {"path", *path}};
    if (t->line) file["line"] = *t->line;
    if (t->endLine) file["endLine"] = *t->endLine;
    return Json{{"file", file}};
  }
  if ((key == "document" || key == "page" || key == "sketch") && target.is_string()) {
    std::string name = target.get<std::string>();
    auto refusal = key == "document" ? documents::known(ctx, name)
                   : key == "page"   ? pages::known(ctx, name)
                                     : sketches::known(ctx, name);
    if (refusal) return Err(cannot + *refusal);
    return Json{{key, name}};
  }
  return Err(not_link);
}

Result<Json> checked(const Ctx& ctx, const SetArgs& p) {
  for (auto [count, most, what] :
       {std::tuple(p.nodes.size(), limits::kBoxes, "boxes"), std::tuple(p.edges.size(), limits::kArrows, "arrows"),
        std::tuple(p.groups.size(), limits::kRegions, "regions")}) {
    if (count > most)
      return Err("This sketch has " + std::to_string(count) + " " + what + ", and a sketch holds at most " +
                 std::to_string(most) + s(kTooManyTail));
  }
  Json groups = Json::array(), nodes = Json::array(), edges = Json::array(), positions = Json::object();
  std::set<std::string> region_ids, box_ids;
  for (std::size_t i = 0; i < p.groups.size(); ++i) {
    const Json& g = p.groups[i];
    std::string at = "groups[" + std::to_string(i) + "]";
    auto id = checked_id(g, at, region_ids, "group");
    if (!id) return Err(id.error());
    Json out = {{"id", *id}};
    if (auto e = checked_string(g, out, "label", at)) return Err(*e);
    if (has(g, "data")) out["data"] = g.at("data");
    if (auto e = checked_word(g, out, "color", at + ".color", SKETCH_COLORS)) return Err(*e);
    groups.push_back(std::move(out));
  }
  for (std::size_t i = 0; i < p.nodes.size(); ++i) {
    const Json& n = p.nodes[i];
    std::string at = "nodes[" + std::to_string(i) + "]";
    auto id = checked_id(n, at, box_ids, "box");
    if (!id) return Err(id.error());
    Json out = {{"id", *id}};
    if (auto e = checked_string(n, out, "label", at)) return Err(*e);
    if (has(n, "data")) {
      auto data = linked(ctx, n.at("data"), *id);
      if (!data) return Err(data.error());
      out["data"] = std::move(*data);
    }
    if (auto e = checked_word(n, out, "color", at + ".color", SKETCH_COLORS)) return Err(*e);
    if (has(n, "group")) {
      if (!n.at("group").is_string()) return Err(missing(at + ".group", "a string"));
      std::string group = n.at("group").get<std::string>();
      if (!region_ids.contains(group))
        return Err(tick(at + ".group") + " is " + tick(group) + ", and there is no group with that id.");
      out["group"] = group;
    }
    nodes.push_back(std::move(out));
  }
  std::set<std::pair<std::string, std::string>> pairs;
  for (std::size_t i = 0; i < p.edges.size(); ++i) {
    const Json& e = p.edges[i];
    std::string at = "edges[" + std::to_string(i) + "]";
    for (const char* end : {"from", "to"})
      if (!has(e, end) || !e.at(end).is_string()) return Err(missing(at + "." + end, "a string"));
    std::string from = e.at("from").get<std::string>(), to = e.at("to").get<std::string>();
    if (!box_ids.contains(from))
      return Err(tick(at + ".from") + " is " + tick(from) + ", and there is no box with that id.");
    if (!box_ids.contains(to)) return Err(tick(at + ".to") + " is " + tick(to) + ", and there is no box with that id.");
    if (from == to) return Err(tick(at) + " joins " + tick(from) + " to itself.");
    if (!pairs.insert({from, to}).second)
      return Err(tick(at) + " joins " + tick(from) + " to " + tick(to) +
                 " again. There is one arrow per ordered pair.");
    Json out = {{"from", from}, {"to", to}};
    if (has(e, "label")) {
      if (auto err = checked_string(e, out, "label", at)) return Err(*err);
    }
    if (has(e, "data")) out["data"] = e.at("data");
    if (auto err = checked_word(e, out, "color", at + ".color", SKETCH_COLORS)) return Err(*err);
    if (auto err = checked_word(e, out, "line", at + ".line", LINE_STYLES)) return Err(*err);
    if (auto err = checked_word(e, out, "heads", at + ".heads", HEAD_STYLES)) return Err(*err);
    edges.push_back(std::move(out));
  }
  for (const auto& [id, v] : p.positions.value.items()) {
    if (!box_ids.contains(id)) continue;
    if (!finite_xy(v)) return Err(tick("positions." + id) + " must be " + s(kXY) + ".");
    positions[id] = xy(v);
  }
  return Json{{"name", p.name},
              {"title", p.title},
              {"nodes", std::move(nodes)},
              {"edges", std::move(edges)},
              {"groups", std::move(groups)},
              {"positions", std::move(positions)}};
}

const Op* known_op(std::string_view name) {
  for (const auto& op : op_table())
    if (op.name == name) return &op;
  return nullptr;
}

std::optional<std::string> apply(const Ctx& ctx, SetArgs& p, const Json& op) {
  std::string name = text(op, "op");
  if (name == "set_title") {
    auto title = string_field(op, "title");
    if (!title) return title.error();
    if (trim(*title).empty()) return "a sketch needs a title. It is what the rail calls it.";
    p.title = *title;
    return std::nullopt;
  }
  if (name == "add_node") return add_node(ctx, p, op);
  if (name == "update_node") return update_node(ctx, p, op);
  if (name == "remove_node") return remove_node(p, op);
  if (name == "add_edge") return add_edge(ctx, p, op);
  if (name == "update_edge") return update_edge(p, op);
  if (name == "remove_edge") return remove_edge(p, op);
  if (name == "add_group") return add_group(p, op);
  if (name == "update_group") return update_group(p, op);
  if (name == "remove_group") return remove_group(p, op);
  if (name == "move") return move(p, op);
  if (name == "arrange") return arrange(p, op);
  return "`" + name + "` is not an operation. " + s(kOperations);
}

Result<Json> edited(const Ctx& ctx, std::string_view name, const Json& current, const std::vector<Json>& ops) {
  auto base = checked(ctx, unlinked(parts(name, current)));
  if (!base) return Err("The " + s(name) + " file does not read as a sketch, so no op can land on it. " + base.error());
  SetArgs working = parts((*base)["name"].get<std::string>(), *base);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const Json& op = ops[i];
    std::string at = "op " + std::to_string(i);
    if (!op.is_object())
      return Err(at + ": an op must be an object with an `op` field saying what to do, not " + kind_of(op) + ".");
    if (!op.contains("op"))
      return Err(at + ": `op` is missing: it must be the name of an operation. " + s(kOperations));
    if (!op["op"].is_string())
      return Err(at + ": `op` must be the name of an operation, not " + kind_of(op["op"]) + ". " + s(kOperations));
    const Op* known = known_op(op["op"].get<std::string>());
    if (!known) return Err(at + ": `" + op["op"].get<std::string>() + "` is not an operation. " + s(kOperations));
    at += " (" + s(known->name) + "): ";
    for (const auto& [key, v] : op.items()) {
      if (key == "op" || std::find(known->fields.begin(), known->fields.end(), key) != known->fields.end()) continue;
      return Err(at + tick(key) + " is not a field of " + s(known->name) + ". Its fields are " +
                 list_of(known->fields, "and") + ".");
    }
    if (auto reason = apply(ctx, working, op)) return Err(at + *reason);
  }
  return checked(ctx, unlinked(std::move(working)));
}

// --- the tools ---

Result<Json> list_sketches(const Ctx& ctx, const Empty&) {
  auto all = names(ctx.project);
  if (!all) return Err(all.error());
  std::vector<std::pair<std::string, Json>> rows;
  for (const auto& name : *all) {
    auto sketch = read(ctx.project, name);
    if (!sketch) return Err(sketch.error());
    std::string title = text(*sketch, "title");
    rows.emplace_back(utf8::lower(title), Json{{"name", name}, {"title", title}});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json list = Json::array();
  for (auto& [key, row] : rows) list.push_back(std::move(row));
  return Json{{"count", list.size()}, {"sketches", std::move(list)}};
}

Result<Json> get_sketch(const Ctx& ctx, const NameArg& args) {
  if (!is_slug(args.name) || !is_file(ctx.project, file(ctx.project, args.name)))
    return Err(no_such(ctx.project, args.name));
  auto sketch = read(ctx.project, args.name);
  if (!sketch) return sketch;
  auto said = comments(ctx.project, args.name);
  if (!said) return said;
  sketch->erase("comments");
  (*sketch)["comments"] = std::move(*said);
  return sketch;
}

Result<Json> set_sketch(Ctx& ctx, const SetArgs& args) {
  if (!is_slug(args.name)) return Err("`" + args.name + s(kBadName));
  if (args.name.size() > longest_name(".json")) return Err(too_long("sketch", args.name, longest_name(".json")));
  if (trim(args.title).empty()) return Err(s(kNoTitle));
  if (drawn_this_turn(ctx, args.name)) return Err("You already drew " + args.name + s(kDrawnSet));
  auto sketch = checked(ctx, args);
  if (!sketch) return sketch;
  if (!is_file(ctx.project, file(ctx.project, args.name))) {
    if (args.rev) return Err(no_such(ctx.project, args.name) + s(kLeaveRevOut));
    auto made = write_new(ctx, "sketch", *sketch);
    if (!made) return Err(made.error());
    if (made->outcome == NewFile::refused) return Err(made->reason);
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
  if (*args.rev != rev)
    return Err(args.name + " is at rev " + std::to_string(rev) + ", and this was drawn on rev " +
               std::to_string(*args.rev) +
               ". Somebody has drawn on it since. Read it again and build your changes on what is there now.");
  Json proposed = *sketch;
  proposed["rev"] = rev;
  ctx.drawn.push_back({args.name, std::nullopt});
  return propose(ctx, tool::set_sketch.name, Json{{"sketch", std::move(proposed)}},
                 "Draw over the " + text(*current, "title") + " sketch.");
}

Result<Json> edit_sketch(Ctx& ctx, const EditArgs& args) {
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
  auto given = [](const Text& t) { return t ? std::string(trim(*t)) : std::string(); };
  std::string node = given(args.node), from = given(args.from), to = given(args.to);
  std::string own = has(sketch, "name") ? board::as_text(sketch["name"]) : "";
  Json nodes = has(sketch, "nodes") && sketch["nodes"].is_array() ? sketch["nodes"] : Json::array();
  std::vector<std::string> ids;
  for (const auto& n : nodes)
    if (has(n, "id")) ids.push_back(board::as_text(n["id"]));
  std::string boxes = ids.empty() ? "It has none." : "Its boxes are: " + board::join(ids, ", ") + ".";
  Json anchor = {{"kind", "sketch"}};
  if (!node.empty() && (!from.empty() || !to.empty())) return Err(s(kOneThing));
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
  if (said->size() >= limits::kComments) return Err(args.sketch + s(kFull));
  std::string id = mint();
  Json event = {
      {"type", "sketchComment"}, {"id", id}, {"sketch", args.sketch}, {"anchor", anchor}, {"body", args.body}};
  if (auto sent = ctx.emit(std::move(event)); !sent) return Err(sent.error());
  return Json{{"comment", id}, {"sketch", args.sketch}, {"note", kCommentNote}};
}

Result<Json> reply_to_sketch_comment(const Ctx& ctx, const ReplyArgs& args) {
  if (trim(args.body).empty()) return Err(s(kEmptyReply));
  std::string id(trim(args.comment));
  fs::path dir = ctx.project / "sketches" / "comments";
  std::optional<std::string> holder, unread;
  auto all = entries(ctx.project, dir);
  if (!all) return Err(all.error());
  for (const std::string& f : *all) {
    if (holder) break;
    if (f.size() <= 5 || !f.ends_with(".json")) continue;
    std::string sketch = f.substr(0, f.size() - 5);
    auto said = comments(ctx.project, sketch);
    // One broken file does not hide the comments of every other: it is told only when the id is nowhere.
    if (!said) {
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
  Json event = {{"type", "sketchReply"}, {"id", mint()}, {"comment", id}, {"sketch", *holder}, {"body", args.body}};
  if (auto sent = ctx.emit(std::move(event)); !sent) return Err(sent.error());
  return Json{{"comment", id}, {"sketch", *holder}, {"note", kReplyNote}};
}

using tasks::decoded;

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
