// The validator every sketch an agent sends passes: a file's value read into parts, each part
// checked in turn, and a box's link normalised or refused.

#include <set>
#include <tuple>
#include <utility>

#include "files.h"
#include "mcp/cards.h"
#include "mcp/library/documents.h"
#include "mcp/library/file_targets.h"
#include "mcp/library/pages.h"
#include "mcp/limits.h"
#include "mcp/readers.h"
#include "mcp/sketches/sketch_common.h"
#include "mcp/sketches/sketches.h"

namespace mcp::sketches {

using namespace detail;

namespace {

constexpr std::string_view kSlugRule =
    "An id is lower-case letters, digits and dashes, starting with a letter or a digit.";
constexpr std::string_view kTooManyTail =
    ". Split it into sketches of a part each, linked from one that shows the whole.";

// The colour (or line style, or heads) of a record being checked: none, a word, or the refusal.
template <std::size_t N>
std::optional<std::string> checked_word(const Json& in_record, Json& out, std::string_view key, std::string_view field,
                                        const std::array<std::string_view, N>& words) {
  // Absent and null mean the same here: the key is left out of `out`, so a checked record holds
  // either a known word or no key at all.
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
  // The insert is both the test and the record. If nodes[0] and nodes[1] both have the id api, the
  // first takes it and the second is refused. Groups and boxes use separate sets, so a group and a
  // box may share an id.
  if (!taken.insert(id).second)
    return Err(tick(field) + " is " + tick(id) + ", which an earlier " + s(earlier) + " already uses.");
  return id;
}

std::optional<std::string> checked_string(const Json& element, Json& out, std::string_view key, const std::string& at) {
  // The value only has to be a string; an empty one passes.
  if (!has(element, key) || !element.at(key).is_string()) return missing(at + "." + s(key), "a string");
  out[s(key)] = element.at(key);
  return std::nullopt;
}

}  // namespace

namespace detail {

// Works on its own copy of `data`, so the caller's record stays as it was. Data that is not an
// object, or whose link is absent or null, comes back unchanged; otherwise only the link is
// replaced, by its normalised form.
Result<Json> linked(const Ctx& ctx, Json data, std::string_view box) {
  if (data.is_object() && data.contains("link") && !data["link"].is_null()) {
    auto l = link(ctx, data["link"], box);
    if (!l) return Err(l.error());
    data["link"] = std::move(*l);
  }
  return data;
}

}  // namespace detail

// Never refuses: a part that is absent or of the wrong type comes out empty, and list elements are
// copied whatever they are. Judging them is left to `checked`, which expects its input in this
// form.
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

// Without links, `checked` has no target to look up, so a sketch whose linked card or file can no
// longer be found still passes. The argument is a copy, and the rest of each box's data is kept.
SetArgs unlinked(SetArgs p) {
  for (auto& n : p.nodes)
    if (has(n, "data") && n["data"].is_object()) n["data"].erase("link");
  return p;
}

// Failures come in two kinds: a value of the wrong shape gets the general text on what a link is,
// and a well-formed link whose target is refused gets the reason from the lookup. A good link is
// rebuilt from the known keys, so extra ones do not survive.
Result<Json> link(const Ctx& ctx, const Json& value, std::string_view box) {
  std::string not_link = "The link on box " + s(box) +
                         " is not a link. It takes one key: task for a card's id, file for { repo, path, line, "
                         "endLine }, document, page or sketch for a name.";
  std::string cannot = "The link on box " + s(box) + " cannot be opened. ";
  if (!value.is_object() || value.size() != 1) return Err(not_link);
  const auto& [key, target] = *value.items().begin();
  if (key == "task" && target.is_string()) {
    // The card is looked up only to prove that it can be found; the link keeps the id as it was
    // given.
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
    // Holds a message when the name is refused and nothing when it is known.
    auto refusal = key == "document" ? documents::known(ctx, name)
                   : key == "page"   ? pages::known(ctx, name)
                                     : sketches::known(ctx, name);
    if (refusal) return Err(cannot + *refusal);
    return Json{{key, name}};
  }
  return Err(not_link);
}

// The order of the loops matters: groups fill `region_ids` before the boxes name them, and boxes
// fill `box_ids` before the arrows and positions do. The first refusal ends the check. Each record
// is built anew from the keys read here, so unknown keys are dropped from the result.
Result<Json> checked(const Ctx& ctx, const SetArgs& p) {
  for (auto [count, most, what] :
       {std::tuple(p.nodes.size(), limits::kBoxes, "boxes"), std::tuple(p.edges.size(), limits::kArrows, "arrows"),
        std::tuple(p.groups.size(), limits::kRegions, "regions")}) {
    // Runs before any element is read. A count equal to the limit passes; one more is refused.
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
      // Only a box's data goes through the link check; the data of groups and arrows is copied as
      // it is.
      auto data = linked(ctx, n.at("data"), *id);
      if (!data) return Err(data.error());
      out["data"] = std::move(*data);
    }
    if (auto e = checked_word(n, out, "color", at + ".color", SKETCH_COLORS)) return Err(*e);
    if (has(n, "group")) {
      // Null is refused here, unlike for a color: a box outside any group has to leave the key
      // out.
      if (!n.at("group").is_string()) return Err(missing(at + ".group", "a string"));
      std::string group = n.at("group").get<std::string>();
      if (!region_ids.contains(group))
        return Err(tick(at + ".group") + " is " + tick(group) + ", and there is no group with that id.");
      out["group"] = group;
    }
    nodes.push_back(std::move(out));
  }
  // Pairs are ordered, so an arrow from a to b and one from b to a can both stand, while a second
  // one from a to b is refused.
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
    // A label is optional on an arrow but required on a box or a group. When the key is present it
    // must hold a string, so null is refused.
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
    // A place for a box that does not exist is dropped before its value is looked at, so a
    // leftover entry does not spoil the sketch. The reverse also passes: a box needs no place.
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

}  // namespace mcp::sketches
