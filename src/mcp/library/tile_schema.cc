/*
 * Describes the six dashboard tile tools to an agent: the words it reads about each tool and the
 * JSON schema of the arguments. Each view function returns both as a `Shown`, and the declarations
 * at the end pair it with the tool's name and its handler in `tiles`. Five of the schemas are
 * derived from the handler's argument record, with the wording added here; the one for
 * set_tile_recipe is written out by hand. The descriptions state behaviour that the handlers and
 * the app carry out, so a change there needs the same change in these words.
 */
#include "mcp/library/tile_schema.h"

#include <string>

#include "mcp/args.h"
#include "mcp/library/library_schema.h"
#include "mcp/library/tiles.h"

namespace mcp::schema {

// `set_tile_view` puts this text in the middle of its description. Agents write tiles from it, so
// the custom properties, classes, data- attributes and morvex calls named here have to match what
// the app provides. For example, by these words a button with data-action="deploy" and
// data-param-env="staging" runs the project's deploy action with env set to staging, while a
// parameter left out falls back to its default.
const std::string_view TILE_GUIDE =
    "A tile is one self-contained HTML file on the project's dashboard, drawn in a page's sandbox, with no network. "
    "Its recipe fetches the data; the app hands it to the tile. The app draws the frame around it: the name (from the "
    "tile's <title>), the recipe badge, the age, refresh and settings, so the body has no header of its own. A base "
    "stylesheet comes first: the custom properties --text, --text-2, --label, --dim, --accent, --ok, --warn, --bad, "
    "--line, --ui and --mono; plain table, th, td, ul and li; .num for a figure in a column, .stat for one big number, "
    ".badge, and .ok, .warn, .bad and .dim for colour. Each child of the body other than a table or a list gets a 9px "
    "side margin, as a table cell does, so loose text lines up with the table; add no side padding of your own. A "
    "tile with no styles still looks like the app, and may override any of it. The data arrives in a script as "
    "morvex.onData((data, at) => draw(data)), which runs at once when there is data and on each refresh. A link does "
    "nothing in the sandbox: morvex.open(url) opens an http or https address in the browser, and morvex.card(id) "
    "opens a card on the board; a press on an element with data-open (the address) or data-card (the card id) does "
    "the same with no script. A button can run one of the project's actions: data-action holding the action's name "
    "and one data-param-<name> per parameter holding its value, or morvex.action(name, params) from a script. Only an "
    "action that shows on the project runs; a parameter left out takes its default, and one with no value opens the "
    "action's form. The tile adds no power: a prompt action's move_task still waits for the human. A button can send "
    "a review comment to a card's agent: data-comment holding the card id, with data-body, and data-repo, data-file "
    "and data-line where the comment has a place, or morvex.comment(card, { repo, file, line, body }) from a script. "
    "The human confirms each such comment in the app; no tool of yours sends one. Nothing else the tile posts reaches "
    "the app.";

namespace {

// For the tools that name a tile already there. set_tile has wording of its own, since its name
// may be a new one and has to follow the slug rule.
constexpr const char* kTileName =
    "Which tile, by the name list_tiles gives. It is the file's name without the .html, not the title.";

// Shared by get_tile and remove_tile, which take nothing but a name.
Json name_only() { return derived<tiles::NameArg>({{"name", property("string", kTileName)}}); }

// Starts from an array because a default Json is null, and an empty list would then give "enum" a
// null instead of [].
Json strings(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

// There are no arguments to explain, so the text describes the answer. A missing rule has to be
// read as never set, not as off or zero.
Shown list_tiles_view() {
  return {
      "Returns the project's dashboard tiles, in grid order. Each tile has its name, its title and its rules: "
      "\"width\" and \"height\" in grid cells, its \"recipe\", \"onOpen\", \"every\" and \"staleAfter\". A rule the "
      "tile never set is left out. The dashboard is a mode of its own, not the Library, and a tile is never a "
      "page.",
      derived<tiles::Empty>(Json::object())};
}

// This is the first step of a rewrite: the rev returned here is the one set_tile and edit_tile ask
// for. The last data comes along so the agent can draw to its real shape, and "cut" warns that the
// sample is not complete.
Shown get_tile_view() {
  return {
      "Returns one tile whole: its HTML, its rules, the rev a write has to pass, and the last data its recipe "
      "printed, with the time it printed it. Read it before set_tile or edit_tile writes over the tile, and draw "
      "to the shape of that data. Data past 20,000 characters comes back cut, with \"cut\" set.",
      name_only()};
}

// The 2 MB in the text is `pages::MAX_BYTES`, 2 × 1024 × 1024 = 2097152 bytes. Whether rev has to
// be sent depends on whether the tile exists, which a fixed list of required names can't express,
// so the property's wording says it.
Shown set_tile_view() {
  Json props = {
      {"name", property("string",
                        "What the tile is called on disk, and its identity — lower-case letters, digits and dashes, "
                        "starting with a letter or a digit.")},
      {"html", property("string",
                        "The whole tile, one HTML file of at most 2 MB. It needs a <title>: that is the name in its "
                        "frame. Every data-id is a slug and used once.")},
      {"rev", property("string",
                       "The rev get_tile gave you. Required when the tile is already there, and refused when it is "
                       "not.")},
  };
  // The guide is a string_view, which `+` doesn't join to a string, hence the conversion. It ends
  // without a blank, so the next piece has to begin with one.
  std::string description = "Draw a dashboard tile, or draw over one. " + std::string(TILE_GUIDE) +
                            " A new tile goes last, one cell wide, with no recipe. Give it one with set_tile_recipe. "
                            "It writes at once, with no proposal. One write per tile per turn, shared with edit_tile.";
  return {description, derived<tiles::SetArgs>(std::move(props))};
}

Shown edit_tile_view() {
  // Each edit is a record of its own inside the array, so its schema is derived separately and
  // then set as "items". Sending "old" as "<b>x</b>" with an empty "new" removes that piece,
  // provided it occurs exactly once in the file.
  Json item = derived<tiles::Edit>(
      {{"old", property("string", "Exact text from the file, whitespace included. It has to match once.")},
       {"new", property("string", "What replaces it. Empty deletes it.")}});
  Json props = {
      {"name", property("string", kTileName)},
      {"rev", property("string", "The rev get_tile gave you.")},
      {"edits", {{"type", "array"}, {"description", "The changes, in order."}, {"items", std::move(item)}}},
  };
  return {
      "Changes part of a tile that is there, without sending the rest of it. The edits work as edit_page's do: "
      "each swaps one exact piece of the file for another, in order, and each old text has to match exactly once. "
      "It writes at once, with no proposal. One write per tile per turn, shared with set_tile.",
      derived<tiles::EditArgs>(std::move(props))};
}

// Of the six, this is the one whose words say it proposes; the other writing tools say they write
// at once.
Shown remove_tile_view() {
  return {"Take a tile off the dashboard: its file, its last data and its rules. Proposes; auto mode covers it.",
          name_only()};
}

// The handler reads the rules it is sent one by one rather than as a record.
Shown set_tile_recipe_view() {
  // The three kinds share one flat object in which only "kind" is required, so each field's
  // wording has to say which kind it belongs to. A board recipe is complete as { kind: "board" }.
  // The agent values come from `tiles::recipe_agents()` and follow that list, but the advice on
  // model names is fixed text, so a new agent needs words there too.
  Json recipe_props = {
      {"kind", {{"type", "string"}, {"enum", {"command", "prompt", "board"}}}},
      {"command", property("string", "A command recipe's shell line. Its stdout has to be JSON.")},
      {"repo", property("string", "A command recipe's repo, by name. Leave it out for the first repo.")},
      {"prompt", property("string", "A prompt recipe's request. Say what JSON to return.")},
      {"agent",
       {{"type", "string"},
        {"enum", strings(tiles::recipe_agents())},
        {"description",
         "A prompt recipe's agent: which program takes the turn. Leave it out for Claude Code. Only Claude "
         "Code reads the project's allowed tools."}}},
      {"model", property("string",
                         "A prompt recipe's model, in its agent's own words: an alias or a full model id for Claude "
                         "Code, a slug for Codex, a name from \"grok models\" for Grok Build, a slug from \"agy "
                         "models\" for Antigravity. Left out, the turn uses whatever the human's own CLI is set to.")},
  };
  // Ranges, time formats and defaults are given in words, not as schema limits. The onOpen default
  // differs by recipe kind, so no single default value would be right. As an example of the rules
  // together, with onOpen "stale" and staleAfter "10m", opening the dashboard on 4-minute-old data
  // leaves it alone, and on 12-minute-old data refreshes it.
  Json props = {
      {"name", property("string", kTileName)},
      {"recipe",
       {{"type", "object"},
        {"description",
         "{ kind: \"command\", command, repo? }, { kind: \"prompt\", prompt, agent?, model? } or { kind: "
         "\"board\" }."},
        {"properties", std::move(recipe_props)},
        {"required", {"kind"}}}},
      {"onOpen",
       {{"type", "string"},
        {"enum", {"refresh", "stale", "never"}},
        {"description",
         "What opening the dashboard does: refresh the tile (\"refresh\"), refresh it only when its data is "
         "older than staleAfter (\"stale\"), or nothing (\"never\"). A prompt tile with no data yet waits for "
         "a press under \"stale\". The default is \"refresh\" for a command recipe and \"stale\" for a prompt "
         "recipe."}}},
      {"every", property("string",
                         "Auto refresh while the dashboard is open: off, or whole minutes or hours such as 5m or 1h. "
                         "The default is off.")},
      {"staleAfter",
       property("string",
                "How old the data may get before its age turns amber: off, or whole minutes or hours such "
                "as 10m.")},
      {"width", property("integer", "Columns wide, 1 to 4. The grid has four.")},
      {"height", property("integer", "Rows high, 1 to 3.")},
  };
  // Only "name" is required, so a call can change a single rule: a name and a width of 2 leave the
  // recipe and timing as they were. The text weighs the kinds by cost, since a prompt recipe
  // spends an agent turn on every refresh: with "every" at 5m, a dashboard left open for an hour
  // costs about 12 turns, where a command or board recipe costs none.
  return {
      "Sets how a tile gets its data, when it refreshes, and its size. Send only the rules you change; a rule left "
      "out keeps its value. It writes at once. A recipe prints JSON, and the app hands that JSON to the tile. A "
      "command recipe is a shell line run in the project's worktree of one repo, the first repo when it names "
      "none; it prints JSON to its standard output and costs no agent turn. The environment variable MORVEX_BOARD "
      "names a file with the board a board recipe gets, so a command can find a pull request's card: jq -r "
      "'.cards[] | select(.ticket==\"ABC-12\") | .id' \"$MORVEX_BOARD\". A prompt recipe is an agent turn with the "
      "project's allowed tools; it runs Claude Code on the CLI's default model unless it names an agent and a "
      "model; it costs tokens on every refresh; its reply is the JSON, nothing else. A board recipe needs no "
      "refresh: the app hands the tile every card's \"id\", \"title\", \"column\", \"repos\", \"branches\" (from "
      "repo to branch), \"ticket\", \"feature\" and \"since\" (when the card entered its column). "
      "\"mergeBlocked\", \"gateBlocked\" and \"doneBlocked\" say why a card is stopped, where one is. \"handoff\" "
      "is the latest note the card's agent left for the reviewer, where it left one: \"at\", and any of "
      "\"summary\", \"howToTest\" and \"risks\". \"attention\" is true on a card with the amber border; "
      "\"attentionReason\" is the word for why, one of \"waiting\", \"blocked\", \"idle\", \"untrusted\", "
      "\"died\", \"review\", \"stuck\", \"failed\", \"changed\" or \"gated\"; \"attentionSince\" is when it turned "
      "amber; both are null on a card that needs nobody. The app hands the board again whenever the board or the "
      "border changes. A tile with a prompt recipe and auto refresh costs a turn every interval; tell the human "
      "so.",
      object(props, {"name"})};
}

}  // namespace

}  // namespace mcp::schema

namespace mcp::library::tool {

using namespace schema;

// Each declaration ties the name agents call to its handler and its view. The descriptions mention
// other tools by these names, such as "The rev get_tile gave you", so renaming one means changing
// those words too. The view is passed as a function, not as finished text.
const Declared list_tiles = {"list_tiles", tiles::list_tiles, nullptr, nullptr, list_tiles_view};
const Declared get_tile = {"get_tile", tiles::get_tile, nullptr, nullptr, get_tile_view};
// set_tile and edit_tile share one write per tile per turn, as both descriptions say, so an agent
// has to choose between replacing the whole file and changing part of it.
const Declared set_tile = {"set_tile", tiles::set_tile, nullptr, nullptr, set_tile_view};
const Declared edit_tile = {"edit_tile", tiles::edit_tile, nullptr, nullptr, edit_tile_view};
const Declared remove_tile = {"remove_tile", tiles::remove_tile, nullptr, nullptr, remove_tile_view};
// Comes after set_tile for a new tile, which starts one cell wide and with no recipe.
const Declared set_tile_recipe = {"set_tile_recipe", tiles::set_tile_recipe, nullptr, nullptr, set_tile_recipe_view};

}  // namespace mcp::library::tool
