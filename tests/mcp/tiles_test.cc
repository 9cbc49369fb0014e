/*
 * Pins down the dashboard tile tools: listing, reading, drawing, editing, removing and setting the
 * rules of a tile. Reads come from the dashboard folder, where each tile is an HTML page, with
 * tiles.json for order and rules and a last-data file beside the page. The writing tools leave
 * those files alone and append an event to the log for the app to carry out. So a test must put a
 * page on disk itself to play the app's part, and the context remembers what was written in the
 * turn until it is cleared.
 */
#include "mcp/library/tiles.h"

#include <gtest/gtest.h>

#include <chrono>

#include "mcp/content.h"
#include "mcp/project_fixture.h"
#include "utf8.h"

namespace {

namespace fs = std::filesystem;
using fixture::Project;
using mcp::Json;
using namespace std::chrono_literals;

// The note that goes with a filed change. Tests compare it whole, so a tool that adds advice has
// to append it after this text.
constexpr const char* kFiled =
    "Filed to the log. The app picks it up from the log. Nothing here can tell you when it does, or whether it already "
    "has.";

struct Dashboard : Project {
  Dashboard() : Project("", mcp::Role::assistant) {
    // With no wait, a proposal returns at once instead of holding up the test for an answer that
    // will not come.
    ctx.proposal_wait = 0ms;
    write("project.json", fixture::standard_project());
  }
  // Writes the page straight to disk, as if the app had already carried out a set_tile.
  void tile(const std::string& name, const std::string& html) const {
    testkit::write_file(ctx.project / "dashboard" / (name + ".html"), html);
  }
};

// The order in tiles.json comes first, and pages it does not mention follow by name. Entries keep
// their stored values as they are, even a width of 9 that set_tile_recipe would refuse.
TEST(TileList, GridOrderEntriesAsStored) {
  Dashboard d;
  EXPECT_EQ(d.run(mcp::tiles::list_tiles, Json::object()), R"({"count":0,"tiles":[]})");
  d.tile("b", "<title>Bee</title>");
  d.tile("a", "<title>Ay</title>");
  d.tile("c", "no title");
  // Three things are tried at once: gone has no page and is dropped, the second entry for b is
  // ignored in favour of the first, and a and c have no entry but are still listed.
  testkit::write_file(
      d.ctx.project / "dashboard/tiles.json",
      R"({"tiles": [{"name": "gone", "width": 2}, {"name": "b", "width": 9, "x": 1}, {"name": "b", "width": 1}]})");
  EXPECT_EQ(
      d.run(mcp::tiles::list_tiles, Json::object()),
      R"({"count":3,"tiles":[{"name":"b","width":9,"x":1,"title":"Bee"},{"name":"a","title":"Ay"},{"name":"c","title":"c"}]})");
  testkit::write_file(d.ctx.project / "dashboard/tiles.json", "{");
  // Finding the text at position 0 means the answer starts with it. A tiles.json that cannot be
  // parsed is reported with its path, and not taken for an empty dashboard.
  EXPECT_EQ(
      d.run(mcp::tiles::list_tiles, Json::object()).rfind((d.ctx.project / "dashboard/tiles.json").string() + ": ", 0),
      0u);
}

// A tile with no stored entry still has rules, holding just its name, and last is null until there
// is data. The rev is computed from the page's HTML, and it is what set_tile and edit_tile ask
// for.
TEST(GetTile, RulesAndLastData) {
  Dashboard d;
  d.tile("prs", "<title>PRs</title>");
  EXPECT_EQ(d.run(mcp::tiles::get_tile, {{"name", "x"}}), "The dashboard has no tile called x. It has: prs.");
  Json got = Json::parse(d.run(mcp::tiles::get_tile, {{"name", "prs"}}));
  EXPECT_EQ(got.dump(), Json({{"name", "prs"},
                              {"title", "PRs"},
                              {"rev", mcp::rev_of("<title>PRs</title>")},
                              {"html", "<title>PRs</title>"},
                              {"rules", {{"name", "prs"}}},
                              {"last", nullptr}})
                            .dump());

  // Data whose compact JSON is 20 000 bytes comes whole; one byte more is cut to 20 000 characters.
  std::string at = "2025-01-01T00:00:00.000Z";
  // Stores the given JSON text as the tile's latest data and returns what get_tile makes of it.
  auto last = [&](const std::string& data_text) {
    testkit::write_file(d.ctx.project / "dashboard/prs.last.json",
                        R"({"at": ")" + at + R"(", "data": )" + data_text + "}");
    return Json::parse(d.run(mcp::tiles::get_tile, {{"name", "prs"}}))["last"];
  };
  // The two quotes count as well: 19 998 + 2 = 20 000 bytes, right on the limit.
  std::string fits = "\"" + std::string(19998, 'a') + "\"";
  EXPECT_EQ(last(fits)["data"].get<std::string>().size(), 19998u);
  // Each é is two bytes but one character, so this text passes the limit in bytes while staying
  // far below it in characters. A cut made by bytes could split a character or lose the end.
  std::string e;
  for (int i = 0; i < 10000; ++i) e += "\xc3\xa9";
  Json cut = last("\"" + e + "a\"");  // 2 + 20 000 + 1 bytes
  EXPECT_EQ(cut["at"], at);
  EXPECT_EQ(cut["cut"], true);
  std::string start = cut["start"];
  EXPECT_TRUE(utf8::valid(start));
  EXPECT_EQ(mcp::chars(start), 10003u) << "all of its 10 003 characters are kept";
  Json ascii = last("\"" + std::string(30000, 'a') + "\"");
  // The opening quote is the first of the 20 000 characters kept, which leaves room for 19 999
  // letters.
  EXPECT_EQ(ascii["start"], "\"" + std::string(19999, 'a'));
  // The padding makes the file itself longer than the limit, but the size is measured on the
  // compact JSON, which is three bytes here.
  testkit::write_file(d.ctx.project / "dashboard/prs.last.json", "[" + std::string(20001, ' ') + "1]");
  EXPECT_EQ(Json::parse(d.run(mcp::tiles::get_tile, {{"name", "prs"}}))["last"].dump(), "[1]")
      << "no data key: T is null";
}

// Follows a tile from its first drawing to a redraw. A new tile must come without a rev and an
// existing one with its current rev, so that nobody draws over a page they have not read. The
// refusals at the start do not use up the turn's one write of t.
TEST(SetTile, NewExistingAndOncePerTurn) {
  Dashboard d;
  EXPECT_EQ(d.run(mcp::tiles::set_tile, {{"name", "t"}, {"html", "<title>T</title>"}, {"rev", "x"}}),
            "The dashboard has no tile called t. It has none. Leave rev out to draw a new one.");
  EXPECT_EQ(
      d.run(mcp::tiles::set_tile, {{"name", "T"}, {"html", "<title>T</title>"}}),
      "`T` cannot name a tile. A name is lower-case letters, digits and dashes, starting with a letter or a digit "
      "— it is what the file is called.");
  EXPECT_EQ(d.run(mcp::tiles::set_tile, {{"name", "t"}, {"html", " "}}), "A tile with nothing in it shows nothing.");
  EXPECT_EQ(d.run(mcp::tiles::set_tile, {{"name", "t"}, {"html", "<b>"}}).rfind("This page has no <title>.", 0), 0u);

  Json r = Json::parse(d.run(mcp::tiles::set_tile, {{"name", "t"}, {"html", "<title>T</title>"}}));
  EXPECT_EQ(r["note"],
            std::string(kFiled) +
                " It goes last on the dashboard, one column wide and one row high, with no recipe. Give it one "
                "with set_tile_recipe.");
  // An event for a new tile has no rev, as there is no earlier page it was based on.
  EXPECT_EQ(d.logged().back().dump(), R"({"type":"tile","tile":{"name":"t","html":"<title>T</title>"}})");
  EXPECT_EQ(
      d.run(mcp::tiles::set_tile, {{"name", "t"}, {"html", "<title>U</title>"}}),
      "You already wrote t this turn. The app has not written it yet, so this cannot read what you wrote. Make the "
      "whole change in one call.");
  // Its rules can follow in the same turn, before the app has written it.
  EXPECT_EQ(Json::parse(d.run(mcp::tiles::set_tile_recipe, {{"name", "t"}, {"width", 2}}))["note"], kFiled);

  // Stands for the next turn: the record of writes is cleared and the page is now on disk. Without
  // both steps the calls below would meet the once-per-turn refusal or find no tile.
  d.ctx.clear_turn();
  d.tile("t", "<title>T</title>");
  std::string rev = mcp::rev_of("<title>T</title>");
  EXPECT_EQ(d.run(mcp::tiles::set_tile, {{"name", "t"}, {"html", "<title>U</title>"}}),
            "The dashboard already has a tile called t, at rev " + rev +
                ". Read it with get_tile and pass the rev you read.");
  EXPECT_EQ(d.run(mcp::tiles::set_tile, {{"name", "t"}, {"html", "<title>U</title>"}, {"rev", "0"}}),
            "t is at rev " + rev +
                ", and this was drawn on rev 0. The file has moved since. Read it again and draw from "
                "what is there now.");
  r = Json::parse(d.run(mcp::tiles::set_tile, {{"name", "t"}, {"html", "<title>U</title>"}, {"rev", rev}}));
  EXPECT_EQ(r.dump(), Json({{"name", "t"}, {"rev", mcp::rev_of("<title>U</title>")}, {"note", kFiled}}).dump());
  // The answer gives the rev of the new page, while the event carries the rev it was drawn on.
  EXPECT_EQ(d.logged().back()["tile"]["rev"], rev);
}

// Edits are applied to the page on disk and filed as a whole new page, in the same kind of event
// that set_tile uses.
TEST(EditTile, Checks) {
  Dashboard d;
  d.tile("t", "<title>T</title><p>1</p>");
  std::string rev = mcp::rev_of("<title>T</title><p>1</p>");
  // Passes the rev of the page on disk each time, so the refusals below are not caused by an
  // outdated one.
  auto edit = [&](const std::string& name, Json edits) {
    return d.run(mcp::tiles::edit_tile, {{"name", name}, {"rev", rev}, {"edits", edits}});
  };
  // The edit list is empty here too, so this also shows that a missing tile is reported first.
  EXPECT_EQ(edit("u", Json::array()),
            "The dashboard has no tile called u. It has: t. edit_tile changes a tile that is there. set_tile makes a "
            "new one.");
  EXPECT_EQ(edit("t", Json::array()), "No edits, so nothing changes.");
  EXPECT_EQ(edit("t", {{{"old", "2"}, {"new", "3"}}}),
            "Edit 0, counted from 0, matches 0 times. Its old text has to match exactly once, on the text as the edits "
            "before it left it. Copy it from get_tile exactly, whitespace included.");
  Json r = Json::parse(edit("t", {{{"old", "1"}, {"new", "2"}}}));
  EXPECT_EQ(r["rev"], mcp::rev_of("<title>T</title><p>2</p>"));
  EXPECT_EQ(d.logged().back().dump(),
            R"({"type":"tile","tile":{"name":"t","html":"<title>T</title><p>2</p>","rev":")" + rev + R"("}})");
  // The page on disk still has the old text and the same rev, so the edit itself would match
  // again. The refusal comes from the record of this turn's writes, since a second edit would drop
  // the first.
  EXPECT_EQ(edit("t", {{{"old", "1"}, {"new", "2"}}}).rfind("You already wrote t this turn.", 0), 0u);
}

// Removing a tile is put to the human as a proposal. The sentence uses the page's title, and the
// event carries both name and title.
TEST(RemoveTile, Proposes) {
  Dashboard d;
  d.tile("t", "<title>Open PRs</title>");
  Json r = Json::parse(d.run(mcp::tiles::remove_tile, {{"name", "t"}}));
  EXPECT_EQ(r["asked"], "Remove the Open PRs tile from the dashboard.");
  EXPECT_EQ(d.logged().back()["args"].dump(), R"({"name":"t","title":"Open PRs"})");
  // A name is looked up among the tiles there are, so a path gets the ordinary not-found answer.
  EXPECT_EQ(d.run(mcp::tiles::remove_tile, {{"name", "../t"}}), "The dashboard has no tile called ../t. It has: t.");
}

// Checks each rule's accepted values and what is filed for a good call. Nothing is filed if one
// key or value is wrong.
TEST(SetTileRecipe, Rules) {
  Dashboard d;
  d.tile("t", "<title>T</title>");
  struct Case {
    const char* name;
    const char* args;
    const char* result;  // the rules filed, or the refusal
  } cases[] = {
      {"unknown key first", R"({"name": "t", "foo": 1, "width": 9})",
       "set_tile_recipe takes name, recipe, onOpen, every, staleAfter, width and height. It does not take foo."},
      {"unknown key after a good one", R"({"name": "t", "width": 2, "foo": 1})",
       "set_tile_recipe takes name, recipe, onOpen, every, staleAfter, width and height. It does not take foo."},
      {"width 2.0", R"({"name": "t", "width": 2.0})", "width is a whole number from 1 to 4. 2.0 is not."},
      {"width 5", R"({"name": "t", "width": 5})", "width is a whole number from 1 to 4. 5 is not."},
      {"height text", R"({"name": "t", "height": "2"})", "height is a whole number from 1 to 3. \"2\" is not."},
      {"every number", R"({"name": "t", "every": 5})",
       "every is off, or whole minutes or hours such as 5m or 2h. 5 is neither."},
      {"staleAfter 05m", R"({"name": "t", "staleAfter": "05m"})",
       "staleAfter is off, or whole minutes or hours such as 5m or 2h. \"05m\" is neither."},
      {"onOpen", R"({"name": "t", "onOpen": "always"})", "onOpen is one of refresh, stale, never. \"always\" is not."},
      {"kind", R"({"name": "t", "recipe": {"kind": "shell"}})",
       "A recipe's kind is one of command, prompt, board. \"shell\" is not."},
      {"no kind", R"({"name": "t", "recipe": "x"})", "A recipe's kind is one of command, prompt, board. \"\" is not."},
      {"board extra", R"({"name": "t", "recipe": {"kind": "board", "command": "x", "every": 1}})",
       "A board recipe takes kind. It does not take command, every."},
      {"command blank", R"({"name": "t", "recipe": {"kind": "command", "command": " "}})",
       "A command recipe needs its command: the line that prints the JSON."},
      {"command repo", R"({"name": "t", "recipe": {"kind": "command", "command": "ls", "repo": "nope"}})",
       "This project has no repo called nope. It has: web, api, tools"},
      {"prompt agent", R"({"name": "t", "recipe": {"kind": "prompt", "prompt": "x", "agent": "gpt"}})",
       "No agent called gpt. They are: claude, codex, grok, agy, opencode."},
      {"prompt blank", R"({"name": "t", "recipe": {"kind": "prompt", "prompt": ""}})",
       "A prompt recipe needs its prompt: what the turn is asked for."},
      {"nothing", R"({"name": "t"})", "Nothing to set. Name at least one rule."},
      {"no such tile", R"({"name": "u", "width": 1})", "The dashboard has no tile called u. It has: t."},
      {"in order, checked values",
       R"({"name": "t", "every": "off", "height": 3, "recipe": {"repo": "", "command": "ls -l", "kind": "command"}, "onOpen": "never"})",
       R"({"every":"off","height":3,"recipe":{"kind":"command","command":"ls -l"},"onOpen":"never"})"},
      {"prompt recipe rebuilt",
       R"({"name": "t", "recipe": {"kind": "prompt", "prompt": " p ", "agent": "codex", "model": ""}, "staleAfter": "2h"})",
       R"({"recipe":{"kind":"prompt","prompt":" p ","agent":"codex"},"staleAfter":"2h"})"},
  };
  for (const auto& c : cases) {
    std::string r = d.run(mcp::tiles::set_tile_recipe, Json::parse(c.args));
    // A filed call answers with a JSON object and a refusal with plain text, so the first
    // character tells them apart. For a filed call the rules are taken from the newest log line.
    // Filed rules keep the caller's order, but a recipe is rebuilt with kind first and empty repo
    // or model values dropped, while the prompt keeps its spaces. Two cases file rules for t
    // without clearing the turn, so rules are not held to one write per turn.
    if (r.front() == '{') {
      Json e = d.logged().back();
      EXPECT_EQ(e["type"], "tileRules") << c.name;
      EXPECT_EQ(e["name"], "t") << c.name;
      r = e["rules"].dump();
    }
    EXPECT_EQ(r, c.result) << c.name;
  }
  EXPECT_EQ(d.run(mcp::tiles::set_tile_recipe, Json::array()), "The arguments are an object.");
}

// A timer on a prompt tile starts an agent turn at each refresh, so the answer asks the agent to
// tell the human. The warning needs both an interval other than off and a prompt recipe, which may
// come from the same call or from tiles.json.
TEST(SetTileRecipe, APromptTileOnATimerCostsTurns) {
  Dashboard d;
  d.tile("t", "<title>T</title>");
  std::string cost =
      " This is a prompt tile, so each refresh is an agent turn. Tell the human every 15m costs a turn that often "
      "while "
      "the dashboard is open.";
  auto note = [&](const char* args) {
    return Json::parse(d.run(mcp::tiles::set_tile_recipe, Json::parse(args)))["note"];
  };
  EXPECT_EQ(note(R"({"name": "t", "every": "15m", "recipe": {"kind": "prompt", "prompt": "x"}})"), kFiled + cost);
  EXPECT_EQ(note(R"({"name": "t", "every": "off", "recipe": {"kind": "prompt", "prompt": "x"}})"), kFiled);
  // The prompt recipe from the first call is only in the log. Stored rules are read from
  // tiles.json, which does not exist yet, so there is no warning.
  EXPECT_EQ(note(R"({"name": "t", "every": "15m"})"), kFiled) << "the stored tile has no recipe";
  testkit::write_file(d.ctx.project / "dashboard/tiles.json",
                      R"({"tiles": [{"name": "t", "recipe": {"kind": "prompt"}}]})");
  EXPECT_EQ(note(R"({"name": "t", "every": "15m"})"), kFiled + cost) << "the stored recipe is a prompt";
}

}  // namespace
