/*
 * Reads dashboard tiles straight from the project's dashboard folder, and sends changes out as
 * events or a removal proposal without writing a file itself. The write tools make all their
 * checks before they emit, so a refused call sends nothing. The disk still shows the old state
 * after an event is sent, so set_tile and edit_tile record the name in ctx.written_tiles and
 * refuse a second write of it, while set_tile_recipe accepts a name found there. tile_list joins
 * tiles.json with the HTML files for the tools that need a tile's rules.
 */
#include "mcp/library/tiles.h"

#include <algorithm>
#include <cerrno>

#include "agents/agents.h"
#include "mcp/args.h"
#include "mcp/cards.h"
#include "mcp/content.h"
#include "mcp/library/documents.h"
#include "mcp/handshake.h"
#include "mcp/library/library_schema.h"
#include "mcp/library/pages.h"
#include "mcp/readers.h"
#include "mcp/text.h"
#include "paths.h"

namespace mcp::tiles {

namespace {

// These are pieces of sentences joined around a name or a value, so their outer blanks matter.
// This one begins with the backtick that closes the quoted name; set_tile supplies the opening
// one.
constexpr const char* kBadName =
    "` cannot name a tile. A name is lower-case letters, digits and dashes, starting with a letter or a digit — it is "
    "what the file is called.";
constexpr const char* kEmpty = "A tile with nothing in it shows nothing.";
constexpr const char* kLeaveRevOut = " Leave rev out to draw a new one.";
constexpr const char* kNewTile =
    " It goes last on the dashboard, one column wide and one row high, with no recipe. Give it one with "
    "set_tile_recipe.";
constexpr const char* kHasOneTail = ". Read it with get_tile and pass the rev you read.";
constexpr const char* kEditMissing = " edit_tile changes a tile that is there. set_tile makes a new one.";
constexpr const char* kNoEdits = "No edits, so nothing changes.";
constexpr const char* kNotObject = "The arguments are an object.";
constexpr const char* kTakes =
    "set_tile_recipe takes name, recipe, onOpen, every, staleAfter, width and height. It does not take ";
constexpr const char* kIntervalTail = " is off, or whole minutes or hours such as 5m or 2h. ";
constexpr const char* kOnOpen = "onOpen is one of refresh, stale, never. ";
constexpr const char* kNoCommand = "A command recipe needs its command: the line that prints the JSON.";
constexpr const char* kNoPrompt = "A prompt recipe needs its prompt: what the turn is asked for.";
constexpr const char* kKinds = "A recipe's kind is one of command, prompt, board. ";
constexpr const char* kNothingToSet = "Nothing to set. Name at least one rule.";
constexpr const char* kCostLead = " This is a prompt tile, so each refresh is an agent turn. Tell the human every ";
constexpr const char* kCostTail = " costs a turn that often while the dashboard is open.";

std::string filed() { return "Filed to the log. " + std::string(PICKED_UP); }

fs::path dashboard(const Ctx& ctx) { return ctx.project / "dashboard"; }
fs::path html_path(const Ctx& ctx, std::string_view name) { return dashboard(ctx) / (std::string(name) + ".html"); }

Result<std::string> read_html(const Ctx& ctx, std::string_view name) {
  return read_present(ctx.project, html_path(ctx, name));
}

std::string no_such(const Ctx& ctx, std::string_view name) {
  auto all = names_in(ctx.project, dashboard(ctx), ".html");
  std::string out = "The dashboard has no tile called " + std::string(name) + ".";
  if (!all || all->empty()) return out + " It has none.";
  return out + " It has: " + board::join(*all, ", ") + ".";
}

// The slug test comes first, so a name with a slash or a dot is not made into a path at all.
bool there(const Ctx& ctx, std::string_view name) {
  return is_slug(name) && present(ctx.project, html_path(ctx, name));
}

bool written(const Ctx& ctx, std::string_view name) {
  return std::find(ctx.written_tiles.begin(), ctx.written_tiles.end(), name) != ctx.written_tiles.end();
}

std::string twice(std::string_view name) {
  return "You already wrote " + std::string(name) +
         " this turn. The app has not written it yet, so this cannot read what you wrote. Make the whole change in one "
         "call.";
}

// A JSON file of the dashboard: none when it cannot even be looked at.
Result<std::optional<Json>> json_file(const Ctx& ctx, const fs::path& path) {
  if (!present(ctx.project, path)) return std::optional<Json>();
  // From here a failure is an error, not an absence: a tiles.json that is there but cannot be read
  // stops the tool instead of passing for a dashboard without rules.
  auto value = read_json_in(ctx.project, path);
  if (!value) return Err(value.error());
  return std::optional<Json>(std::move(*value));
}

std::string entry_name(const Json& entry) {
  return entry.is_object() && entry.contains("name") && entry["name"].is_string() ? entry["name"].get<std::string>()
                                                                                  : "";
}

// The first `count` code points of well-formed UTF-8.
std::string first_chars(const std::string& text, std::size_t count) {
  // Counts lead bytes and steps over continuation bytes (10xxxxxx), so the cut falls just before
  // the first character that is too many. For "aéb" and a count of 2 it stops at index 3, the b,
  // and returns the three bytes of "aé".
  std::size_t seen = 0, i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80 && seen++ == count) break;
  }
  return text.substr(0, i);
}

// Accepts off, or digits without a leading zero followed by m or h: 5m and 120m pass, while 0m,
// 05m, m and 1.5h do not. A value that is no string fails the length test.
bool interval(const Json& value) {
  std::string text = value.is_string() ? value.get<std::string>() : "";
  if (text == "off") return true;
  if (text.size() < 2 || text[0] < '1' || text[0] > '9') return false;
  if (text.back() != 'm' && text.back() != 'h') return false;
  return std::all_of(text.begin() + 1, text.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

std::string text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// A recipe rebuilt from what the call gave, or why it cannot be one.
Result<Json> recipe(const Ctx& ctx, const Json& given) {
  Json r = given.is_object() ? given : Json::object();
  std::string kind = text_of(r, "kind");
  std::vector<std::string> allowed;
  if (kind == "command")
    allowed = {"kind", "command", "repo"};
  else if (kind == "prompt")
    allowed = {"kind", "prompt", "agent", "model"};
  else if (kind == "board")
    allowed = {"kind"};
  else
    return Err(kKinds + compact(Json(kind)) + " is not.");
  std::vector<std::string> others;
  // Keys that do not belong are refused by name, not dropped, so a command recipe that also
  // carries a prompt is told so.
  for (const auto& [key, value] : r.items())
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) others.push_back(key);
  if (!others.empty())
    return Err("A " + kind + " recipe takes " + board::join(allowed, ", ") + ". It does not take " +
               board::join(others, ", ") + ".");
  if (kind == "board") return Json{{"kind", "board"}};
  if (kind == "command") {
    std::string command = text_of(r, "command");
    if (trim(command).empty()) return Err(kNoCommand);
    Json out = {{"kind", "command"}, {"command", command}};
    if (std::string repo = text_of(r, "repo"); !repo.empty()) {
      if (auto found = repo_named(ctx, repo); !found) return Err(found.error());
      out["repo"] = repo;
    }
    return out;
  }
  std::string prompt = text_of(r, "prompt");
  if (trim(prompt).empty()) return Err(kNoPrompt);
  Json out = {{"kind", "prompt"}, {"prompt", prompt}};
  if (std::string agent = text_of(r, "agent"); !agent.empty()) {
    // The check and the refusal's list use the same ids, so they cannot disagree. The model below
    // is passed on without such a check.
    auto ids = recipe_agents();
    if (std::find(ids.begin(), ids.end(), agent) == ids.end())
      return Err("No agent called " + agent + ". They are: " + board::join(ids, ", ") + ".");
    out["agent"] = agent;
  }
  if (std::string model = text_of(r, "model"); !model.empty()) out["model"] = model;
  return out;
}

// The rule of one key, as the tileRules event carries it, or the refusal.
Result<Json> rule(const Ctx& ctx, const std::string& key, const Json& value) {
  if (key == "width" || key == "height") {
    std::int64_t most = key == "width" ? 4 : 3;
    bool whole = value.is_number_integer();
    // An unsigned value is cut to 100 before the cast, because one past the int64 range would not
    // keep its value. 100 is above both limits, so 250 becomes 100 and is still refused, while 3
    // stays 3. The test n < 1 catches zero and negatives.
    std::int64_t n = !whole ? 0
                     : value.is_number_unsigned()
                         ? static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), 100))
                         : value.get<std::int64_t>();
    if (!whole || n < 1 || n > most)
      return Err(key + " is a whole number from 1 to " + std::to_string(most) + ". " + compact(value) + " is not.");
    return Json(n);
  }
  if (key == "every" || key == "staleAfter") {
    if (!interval(value)) return Err(key + kIntervalTail + compact(value) + " is neither.");
    return value;
  }
  if (key == "onOpen") {
    std::string v = value.is_string() ? value.get<std::string>() : "";
    if (v != "refresh" && v != "stale" && v != "never") return Err(kOnOpen + compact(value) + " is not.");
    return value;
  }
  if (key == "recipe") return recipe(ctx, value);
  return Err(kTakes + key + ".");
}

}  // namespace

std::vector<std::string> recipe_agents() {
  std::vector<std::string> ids;
  for (const auto& agent : agents::AGENTS)
    if (agent.turn) ids.emplace_back(agent.id);
  return ids;
}

// The first pass keeps stored entries that have HTML, the second adds the HTML names no entry
// mentions. With entries a, b, a and the files a.html and c.html, the result is the first a, then
// a bare entry for c: b has no file and the second a is a repeat.
Result<Json> tile_list(const Ctx& ctx) {
  auto html = names_in(ctx.project, dashboard(ctx), ".html");
  if (!html) return Err(html.error());
  auto file = json_file(ctx, dashboard(ctx) / "tiles.json");
  if (!file) return Err(file.error());
  Json entries = Json::array();
  if (*file && (*file)->is_object() && (*file)->contains("tiles") && (**file)["tiles"].is_array())
    entries = (**file)["tiles"];
  Json list = Json::array();
  std::vector<std::string> listed, named;
  for (const auto& entry : entries) {
    std::string name = entry_name(entry);
    named.push_back(name);
    // binary_search needs sorted input, so this rests on names_in returning the names in order.
    bool has_html = std::binary_search(html->begin(), html->end(), name);
    if (!has_html || std::find(listed.begin(), listed.end(), name) != listed.end()) continue;
    listed.push_back(name);
    list.push_back(entry);
  }
  for (const auto& name : *html)
    if (std::find(named.begin(), named.end(), name) == named.end()) list.push_back({{"name", name}});
  return list;
}

Result<Json> list_tiles(Ctx& ctx, const Json& args) {
  if (auto a = decode<Empty>(args); !a) return Err(a.error());
  auto list = tile_list(ctx);
  if (!list) return Err(list.error());
  Json tiles = Json::array();
  // Taken by value, because the entry is changed before it moves into the answer: a title stored
  // in it gives way to the one from the HTML.
  for (auto entry : *list) {
    std::string name = entry_name(entry);
    if (!entry.is_object()) entry = Json::object();
    auto html = read_html(ctx, name);
    if (!html) return Err(html.error());
    entry["title"] = pages::title_of(name, *html);
    tiles.push_back(std::move(entry));
  }
  return Json{{"count", tiles.size()}, {"tiles", std::move(tiles)}};
}

Result<Json> get_tile(Ctx& ctx, const Json& args) {
  auto a = decode<NameArg>(args);
  if (!a) return Err(a.error());
  if (!there(ctx, a->name)) return Err(no_such(ctx, a->name));
  auto html = read_html(ctx, a->name);
  if (!html) return Err(html.error());
  auto list = tile_list(ctx);
  if (!list) return Err(list.error());
  Json rules = {{"name", a->name}};
  for (const auto& entry : *list)
    if (entry_name(entry) == a->name) {
      rules = entry;
      break;
    }
  auto last = json_file(ctx, dashboard(ctx) / (a->name + ".last.json"));
  if (!last) return Err(last.error());
  Json kept = nullptr;
  if (*last) {
    const Json& value = **last;
    bool object = value.is_object();
    // Only the data is measured, in compact form. Up to 20000 bytes the whole stored value goes
    // back. Above that it is replaced by its time, a cut mark and the start of the data as a
    // string, which need not parse as JSON.
    std::string data = compact(object && value.contains("data") ? value["data"] : Json());
    // Measured in bytes, cut in characters, so the start stays whole UTF-8.
    if (data.size() > LAST_DATA_BYTES)
      kept = {{"at", object && value.contains("at") ? value["at"] : Json()},
              {"cut", true},
              {"start", first_chars(data, LAST_DATA_BYTES)}};
    else
      kept = value;
  }
  return Json{{"name", a->name},           {"title", pages::title_of(a->name, *html)},
              {"rev", rev_of(*html)},      {"html", *html},
              {"rules", std::move(rules)}, {"last", std::move(kept)}};
}

Result<Json> set_tile(Ctx& ctx, const Json& args) {
  auto a = decode<SetArgs>(args);
  if (!a) return Err(a.error());
  // The name is settled first, since later steps build paths from it. Its length is measured with
  // .last.json because those 10 characters are the longest ending, against 9 for .notes.md and 5
  // for .html: a name that fits with it fits with all three.
  if (!is_slug(a->name)) return Err("`" + a->name + kBadName);
  // dashboard/<name>.html, .last.json and .notes.md.
  if (a->name.size() > longest_name(".last.json")) return Err(too_long("tile", a->name, longest_name(".last.json")));
  if (trim(a->html).empty()) return Err(kEmpty);
  if (auto problem = pages::checked(a->html)) return Err(*problem);
  // This must come before the look at the disk. A tile created earlier this turn may not be there
  // yet, and a second call without rev would then pass for another new tile.
  if (written(ctx, a->name)) return Err(twice(a->name));
  if (!present(ctx.project, html_path(ctx, a->name))) {
    if (a->rev) return Err(no_such(ctx, a->name) + kLeaveRevOut);
    if (auto sent = ctx.emit({{"type", "tile"}, {"tile", {{"name", a->name}, {"html", a->html}}}}); !sent)
      return Err(sent.error());
    // Recorded only after emit succeeded, so a failed send can be tried again in the same turn.
    ctx.written_tiles.push_back(a->name);
    return Json{{"name", a->name}, {"note", filed() + kNewTile}};
  }
  auto now = read_html(ctx, a->name);
  if (!now) return Err(now.error());
  // A tile that exists is replaced only when the caller passes a rev, and pages::fresh then weighs
  // that rev against the HTML read just now.
  if (!a->rev)
    return Err("The dashboard already has a tile called " + a->name + ", at rev " + rev_of(*now) + kHasOneTail);
  if (auto moved = pages::fresh(a->name, *now, *a->rev)) return Err(*moved);
  if (auto sent = ctx.emit({{"type", "tile"}, {"tile", {{"name", a->name}, {"html", a->html}, {"rev", *a->rev}}}});
      !sent)
    return Err(sent.error());
  ctx.written_tiles.push_back(a->name);
  return Json{{"name", a->name}, {"rev", rev_of(a->html)}, {"note", filed()}};
}

Result<Json> edit_tile(Ctx& ctx, const Json& args) {
  auto a = decode<EditArgs>(args);
  if (!a) return Err(a.error());
  if (!there(ctx, a->name)) return Err(no_such(ctx, a->name) + kEditMissing);
  if (a->edits.empty()) return Err(kNoEdits);
  if (written(ctx, a->name)) return Err(twice(a->name));
  auto now = read_html(ctx, a->name);
  if (!now) return Err(now.error());
  // This test must precede the edits: they are applied to the HTML on disk, but the caller wrote
  // them against the HTML it read.
  if (auto moved = pages::fresh(a->name, *now, a->rev)) return Err(*moved);
  auto html = pages::edited(*now, a->edits, library::tool::get_tile.name);
  if (!html) return Err(html.error());
  if (auto sent = ctx.emit({{"type", "tile"}, {"tile", {{"name", a->name}, {"html", *html}, {"rev", a->rev}}}}); !sent)
    return Err(sent.error());
  ctx.written_tiles.push_back(a->name);
  return Json{{"name", a->name}, {"rev", rev_of(*html)}, {"note", filed()}};
}

Result<Json> remove_tile(Ctx& ctx, const Json& args) {
  auto a = decode<NameArg>(args);
  if (!a) return Err(a.error());
  if (!there(ctx, a->name)) return Err(no_such(ctx, a->name));
  // Read only for the title, so the proposal can name the tile as the human sees it. The tile
  // itself is not touched here.
  auto html = read_html(ctx, a->name);
  if (!html) return Err(html.error());
  std::string title = pages::title_of(a->name, *html);
  return propose(ctx, library::tool::remove_tile.name, {{"name", a->name}, {"title", title}},
                 "Remove the " + title + " tile from the dashboard.");
}

// Walks the arguments by hand instead of decoding them, so each key goes through rule() and is
// refused in its own words. All keys are checked before the single event is sent: with one bad
// key, no rule is set.
Result<Json> set_tile_recipe(Ctx& ctx, const Json& args) {
  if (!args.is_object()) return Err(kNotObject);
  std::string name = text_of(args, "name");
  // A tile written this turn counts too, so a new tile can get its recipe before its file exists.
  if (!there(ctx, name) && !written(ctx, name)) return Err(no_such(ctx, name));
  Json rules = Json::object();
  for (const auto& [key, value] : args.items()) {
    if (key == "name") continue;
    auto checked = rule(ctx, key, value);
    if (!checked) return Err(checked.error());
    rules[key] = std::move(*checked);
  }
  if (rules.empty()) return Err(kNothingToSet);
  // The cost warning depends on the recipe in this call or, without one, on the stored recipe.
  // Setting only every to 5m on a stored prompt tile therefore still brings the warning.
  bool prompt = false;
  if (rules.contains("recipe")) {
    prompt = rules["recipe"]["kind"] == "prompt";
  } else {
    auto list = tile_list(ctx);
    if (!list) return Err(list.error());
    for (const auto& entry : *list) {
      if (entry_name(entry) != name) continue;
      prompt = entry.is_object() && entry.contains("recipe") && entry["recipe"].is_object() &&
               text_of(entry["recipe"], "kind") == "prompt";
      break;
    }
  }
  if (auto sent = ctx.emit({{"type", "tileRules"}, {"name", name}, {"rules", rules}}); !sent) return Err(sent.error());
  std::string note = filed();
  // rule() lets every through only as a string, so reading it as one here cannot fail.
  if (prompt && rules.contains("every") && rules["every"] != "off")
    note += kCostLead + rules["every"].get<std::string>() + kCostTail;
  return Json{{"name", name}, {"note", note}};
}

}  // namespace mcp::tiles
