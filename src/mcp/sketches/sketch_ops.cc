// Edit ops on a sketch, tried before they are proposed: each op applied to a working copy in
// turn, and the result checked as a whole. Nothing here writes.

#include <algorithm>
#include <cmath>
#include <utility>

#include "mcp/sketches/sketch_common.h"
#include "mcp/sketches/sketches.h"
#include "mcp/text.h"

namespace mcp::sketches {

using namespace detail;

namespace {

constexpr std::string_view kNewIdRule =
    "` cannot be an id: ids are lower-case letters, digits and dashes, starting with a letter or a digit, and never "
    "change.";
constexpr std::string_view kOperations =
    "The operations are set_title, add_node, update_node, remove_node, add_edge, update_edge, remove_edge, add_group, "
    "update_group, remove_group, move and arrange.";
constexpr std::string_view kFlows = "\"left-to-right\" or \"top-to-bottom\"";

// Needs at least one word, since the last is read without a check. With "and", from and to give
// "from and to", and id, label, data, color give "id, label, data and color".
std::string list_of(const std::vector<std::string_view>& words, std::string_view joiner) {
  if (words.size() == 1) return s(words[0]);
  std::string out;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) out += (i ? ", " : "") + s(words[i]);
  return out + " " + s(joiner) + " " + s(words.back());
}

const Json* box_in(const SetArgs& p, std::string_view id) {
  // The `has` test matters for an empty `id`: `text` also gives an empty string for a box without
  // an id, which would then match. The pointer is good only until the list of boxes changes.
  for (const auto& n : p.nodes)
    if (text(n, "id") == id && has(n, "id")) return &n;
  return nullptr;
}

// Casting const away is sound because `p` itself is not const here; it saves a second copy of the
// search.
Json* box_in(SetArgs& p, std::string_view id) { return const_cast<Json*>(box_in(std::as_const(p), id)); }

Json* region_in(SetArgs& p, std::string_view id) {
  for (auto& g : p.groups)
    if (text(g, "id") == id && has(g, "id")) return &g;
  return nullptr;
}

// Matches one direction only, and gives the end of the list when there is no such arrow.
std::vector<Json>::iterator arrow_in(SetArgs& p, std::string_view from, std::string_view to) {
  return std::find_if(p.edges.begin(), p.edges.end(), [&](const Json& e) {
    return has(e, "from") && has(e, "to") && text(e, "from") == from && text(e, "to") == to;
  });
}

// The fields each op may have besides `op`; `edited` refuses others. A new op needs a row here, a
// branch in `apply` and its name in `kOperations`. The table is built once and never changed, so
// pointers into it stay good.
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

// Null is refused here, unlike in `clearable_string`. It reads fields that can be set but not
// removed, such as the label of a box.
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
  // Builds an outer optional that holds an empty inner one. For `group`, an absent key leaves the
  // box where it is, null takes it out of its group, and "core" puts it into core.
  if (v.is_null()) return Out(std::in_place);
  if (!v.is_string()) return Err(tick(key) + " must be a string, or null to remove it, not " + kind_of(v) + ".");
  return Out(std::optional<std::string>(v.get<std::string>()));
}

// The slug rule is applied only where an id is made. Ops that name an existing record use
// `string_field` and fail at the lookup instead.
Result<std::string> new_id(const Json& op) {
  auto id = string_field(op, "id");
  if (!id) return id;
  if (!is_slug(*id)) return Err("`" + *id + s(kNewIdRule));
  return id;
}

std::optional<std::string> something_to_change(const Json& op, const std::vector<std::string_view>& keys,
                                               std::string_view nouns) {
  // Presence is enough, even with null, because null can be the change: an update_node with color
  // null removes the color, while one with only an id is refused.
  for (auto k : keys)
    if (has(op, k)) return std::nullopt;
  return "there is nothing to change. Give it " + s(nouns) + ".";
}

template <std::size_t N>
std::optional<std::string> set_named(Json& record, const Json& op, std::string_view key,
                                     const std::array<std::string_view, N>& words, bool update) {
  if (!has(op, key)) return std::nullopt;
  const Json& v = op.at(key);
  // Null clears the key on an update only. On an add it falls through to the refusal at the end,
  // as there is nothing to remove yet.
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

// Replaces the data as a whole, with no merging: {"a": 1} followed by {"b": 2} leaves only b.
// There is no way for it to fail, so callers can ignore the result.
std::optional<std::string> set_data(Json& record, const Json& data) {
  if (data.is_null())
    record.erase("data");
  else
    record["data"] = data;
  return std::nullopt;
}

// The pointer leads into the working copy, so writing through it changes the sketch, and adding or
// removing a box makes it stale.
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
  // Looks for the opposite arrow only to give a better reason when the two ends were swapped.
  if (arrow_in(p, to, from) != p.edges.end())
    return Err("there is no edge from " + tick(from) + " to " + tick(to) + ", but there is one from " + tick(to) +
               " to " + tick(from) + ". Check the direction.");
  return Err("there is no edge from " + tick(from) + " to " + tick(to) +
             ". Add it with add_edge first, or check the ids.");
}

// Leaves the enclosing function with the reason when there is one, so it fits only functions that
// return an optional string.
#define TRY(expr) \
  if (auto e_ = (expr)) return std::move(*e_)
// Declares `var` in the caller's scope and returns its error if it has one. After it, `*var` is
// the value. It expands to several statements, so it cannot be the body of an `if` without braces.
#define TAKE(var, expr) \
  auto var = (expr);    \
  if (!var) return var.error()

std::optional<std::string> add_node(const Ctx& ctx, SetArgs& p, const Json& op) {
  TAKE(id, new_id(op));
  if (box_in(p, *id))
    return "there is already a node " + tick(*id) + ". Pick another id, or change that one with update_node.";
  TAKE(label, string_field(op, "label"));
  // Built aside and added last, so a refused op leaves the list of boxes as it was.
  Json box = {{"id", *id}, {"label", *label}};
  // Null data on an add counts as no data.
  if (has(op, "data") && !op["data"].is_null()) {
    TAKE(data, linked(ctx, op["data"], *id));
    box["data"] = *data;
  }
  TRY(set_named(box, op, "color", SKETCH_COLORS, false));
  TAKE(group, optional_string(op, "group"));
  if (*group) {
    // Asked only for its refusal: the group must already be there, from the file or from an
    // earlier op in the same list.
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
  // Changes are made on a copy and written back once the checks have passed, so a bad color after
  // a good label leaves the box untouched.
  Json box = **at;
  TAKE(label, optional_string(op, "label"));
  if (*label) box["label"] = **label;
  if (has(op, "data")) {
    // A link in the new data is checked here, against its real target, because the final check in
    // `edited` runs with the links removed.
    TAKE(data, linked(ctx, op["data"], *id));
    set_data(box, *data);
  }
  TRY(set_named(box, op, "color", SKETCH_COLORS, true));
  TAKE(group, clearable_string(op, "group"));
  if (*group) {
    // One star reaches the inner optional, two tell null from a string, and three give the group's
    // id.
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
  // The pointer's distance from the start of the list is the index to erase: the third box gives
  // 2. After this `at` is stale, so the steps below go by the id.
  p.nodes.erase(p.nodes.begin() + (*at - p.nodes.data()));
  // Arrows in both directions go with the box, since `checked` would refuse one whose end is
  // missing.
  std::erase_if(p.edges, [&](const Json& e) { return text(e, "from") == *id || text(e, "to") == *id; });
  p.positions.value.erase(*id);
  return std::nullopt;
}

std::optional<std::string> add_edge(const Ctx&, SetArgs& p, const Json& op) {
  TAKE(from, string_field(op, "from"));
  TAKE(to, string_field(op, "to"));
  // Both ends must exist by now, so an op that adds one of these boxes has to come earlier in the
  // list.
  TAKE(a, node_at(p, *from));
  TAKE(b, node_at(p, *to));
  if (*from == *to) return "an edge cannot join " + tick(*from) + " to itself. Draw it between two different nodes.";
  // Only the same direction counts as a duplicate; the opposite arrow may be there.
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
  // An arrow can do without a label, so null removes it here, where a box or a group would refuse
  // null.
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
  // Only other groups are looked at, so a group may have the id of a box.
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
  // A copy again, so that a refused color leaves the group as it was.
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
  // The boxes stay and only lose their membership; one that still named the group would fail the
  // final check.
  for (auto& n : p.nodes)
    if (has(n, "group") && text(n, "group") == *id) n.erase("group");
  return std::nullopt;
}

std::optional<std::string> move(SetArgs& p, const Json& op) {
  std::string expected = "an object from node id to " + s(kXY);
  if (!has(op, "positions")) return missing("positions", expected);
  const Json& given = op["positions"];
  if (!given.is_object()) return wrong("positions", expected, given);
  // All values are checked before the first is written, so one bad place means that none of them
  // moves.
  for (const auto& [id, v] : given.items())
    if (!finite_xy(v)) return wrong("positions." + id, kXY, v);
  // Ids without a box are skipped in silence, though their values had to be well formed. Given
  // places for a and for an unknown ghost, only a moves.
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
    // Both ends of the range are allowed: 16 and 320 pass, 15 and 321 do not.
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
      // A box to be kept needs a place from the file, a move or an earlier arrange. This runs
      // before the loop below fills the gaps, which would otherwise make the test pass every time.
      if (!p.positions.value.contains(id))
        return tick(id) +
               " has no place yet, so there is nothing to keep. Leave it out of keep, or place it with move first.";
    }
  }
  for (const auto& n : p.nodes) {
    std::string id = text(n, "id");
    // Boxes that have a place keep it; the others all get 0, 0. A later arrange in the same list
    // can therefore name them in `keep`.
    if (!p.positions.value.contains(id)) p.positions.value[id] = Json{{"x", 0.0}, {"y", 0.0}};
  }
  return std::nullopt;
}

#undef TRY
#undef TAKE

}  // namespace

const Op* known_op(std::string_view name) {
  for (const auto& op : op_table())
    if (op.name == name) return &op;
  return nullptr;
}

// Changes `p` in place and gives the bare reason on failure; `edited` puts the op's number and
// name in front. It reads the op's own fields but does not look for unknown ones, which `edited`
// has done beforehand.
std::optional<std::string> apply(const Ctx& ctx, SetArgs& p, const Json& op) {
  std::string name = text(op, "op");
  if (name == "set_title") {
    auto title = string_field(op, "title");
    if (!title) return title.error();
    // Trimming is only for the test: a title of blanks is refused, but a good one is stored with
    // its blanks.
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

// Works in three steps: the current file is checked, the ops are applied in turn to a copy, and
// the outcome is checked again. The first op that fails ends the trial and the copy is dropped, so
// `current` is never changed.
Result<Json> edited(const Ctx& ctx, std::string_view name, const Json& current, const std::vector<Json>& ops) {
  // Links are taken out first so that an old link whose target is gone does not block an unrelated
  // edit.
  auto base = checked(ctx, unlinked(parts(name, current)));
  if (!base) return Err("The " + s(name) + " file does not read as a sketch, so no op can land on it. " + base.error());
  // Starts from the checked form rather than the file, so the ops meet records with valid ids and
  // no places for boxes that do not exist.
  SetArgs working = parts((*base)["name"].get<std::string>(), *base);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const Json& op = ops[i];
    // Ops are counted from 0, so the second one is reported as "op 1".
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
      // An unknown field is refused rather than ignored, so a misspelt one does not pass for done.
      // A `node` on the first op, a move, gives "op 0 (move): `node` is not a field of move. Its
      // fields are positions."
      if (key == "op" || std::find(known->fields.begin(), known->fields.end(), key) != known->fields.end()) continue;
      return Err(at + tick(key) + " is not a field of " + s(known->name) + ". Its fields are " +
                 list_of(known->fields, "and") + ".");
    }
    if (auto reason = apply(ctx, working, op)) return Err(at + *reason);
  }
  // New links were already checked while the ops ran, so they are removed before this check, and
  // the sketch returned carries none. The limits on boxes, arrows and regions are tested only
  // here, on the outcome: going over one midway is fine if a later op brings the count back down.
  return checked(ctx, unlinked(std::move(working)));
}

}  // namespace mcp::sketches
