/*
 * Checks how the Library files project items into folders, from the rules for a folder path up to
 * the two tools an agent calls. Stored text is normalised into a layout of folders and places,
 * get_library joins that layout with the items found on disk, and edit_library checks a request
 * before filing it to the log as a proposal. The rev ties the steps together: it is computed from
 * the text of library.json, and an edit must carry the current one. The context also remembers
 * that an edit was proposed, so tests that need a second accepted edit build a new project.
 */
#include "mcp/library/library.h"

#include <gtest/gtest.h>

#include "mcp/content.h"
#include "mcp/library/library_schema.h"
#include "mcp/project_fixture.h"
#include "support/temp.h"

namespace {

using fixture::Project;
using mcp::Json;
namespace library = mcp::library;

TEST(Library, FolderPaths) {
  for (const char* ok : {"a", "Design/Screens", "a b/c", "a/b/c"}) EXPECT_TRUE(library::is_path(ok)) << ok;
  // Empty names fail at the start, middle and end of a path, and so does blank space at the edge
  // of any one name, not just of the whole path. The no-break space and the tab show that blank
  // means more than the plain space.
  for (const char* bad : {"", "/a", "a/", "a//b", " a", "a /b", "a/\u00a0b", "a/b\t"})
    EXPECT_FALSE(library::is_path(bad)) << bad;
  // The result runs from the outermost folder inwards and ends with the path itself.
  EXPECT_EQ(library::with_ancestors("a/b/c"), (std::vector<std::string>{"a", "a/b", "a/b/c"}));
}

// The table the web side reads too: both sides call the same paths valid.
TEST(Library, FolderPathsFixture) {
  // The path is built from the source directory, so the test does not depend on the directory it
  // is run from.
  Json table =
      Json::parse(testkit::read_file(std::filesystem::path(MORVEX_SOURCE_DIR) / "tests/fixtures/library_paths.json"));
  for (const auto& p : table["valid"]) EXPECT_TRUE(library::is_path(p.get<std::string>())) << p;
  for (const auto& p : table["invalid"]) EXPECT_FALSE(library::is_path(p.get<std::string>())) << p;
}

TEST(Library, LayoutIsNormalised) {
  // Text that cannot be read gives an empty layout, not an error, and one bad entry is dropped
  // without losing its neighbours. In the last case only file:g.pdf survives: the others have an
  // unknown kind, no colon, an empty folder, a malformed path or a number for a folder. Its folder
  // F is then added even though the folders value is not a list.
  struct Case {
    const char* name;
    const char* text;
    std::set<std::string> folders;
    std::map<std::string, std::string> places;
  } cases[] = {
      {"missing", "", {}, {}},
      {"not JSON", "{", {}, {}},
      {"not an object", "[1]", {}, {}},
      {"ancestors", R"({"folders": ["a/b/c", 3, "", "x//y"]})", {"a", "a/b", "a/b/c"}, {}},
      {"a place brings its folder",
       R"({"folders": [], "places": {"document:x": "p/q"}})",
       {"p", "p/q"},
       {{"document:x", "p/q"}}},
      {"places dropped",
       R"({"folders": "no", "places": {"tile:t": "a", "nocolon": "a", "page:p": "", "sketch:s": "b/", "file:f": 5, "file:g.pdf": "F"}})",
       {"F"},
       {{"file:g.pdf", "F"}}},
  };
  for (const auto& c : cases) {
    auto layout = library::layout_of(c.text);
    EXPECT_EQ(layout.folders, c.folders) << c.name;
    EXPECT_EQ(layout.places, c.places) << c.name;
  }
  // Nesting past the reader's depth limit reads as an unreadable file, not as a layout.
  std::string deep = R"({"folders": ["a"], "x": )" + std::string(600, '[') + std::string(600, ']') + "}";
  // The text also lists a valid folder a, so an empty result shows that the whole text was refused
  // and not just the deep part.
  EXPECT_TRUE(library::layout_of(deep).folders.empty());
}

// A project with one item of each kind, x in folder p/q.
struct LibraryProject {
  Project p{"", mcp::Role::assistant};
  // No library.json is written here, so the items start at the top and the rev is that of empty
  // text. Each kind takes its title from somewhere else: a document from its heading, a sketch
  // from its title field, a page from its title tag, and a file from its own name.
  LibraryProject() {
    testkit::write_file(p.ctx.project / "docs/x.md", "# Ex\n");
    testkit::write_file(p.ctx.project / "docs/b.md", "# Bee\n");
    p.write("sketches/flow.json", Json{{"version", 1}, {"name", "flow"}, {"title", "Flow"}});
    testkit::write_file(p.ctx.project / "pages/home.html", "<title>Home</title>");
    testkit::write_file(p.ctx.project / "files/scan.pdf", "%PDF");
  }
};

TEST(Library, GetLibraryListsEveryKind) {
  LibraryProject l;
  auto bare = library::get_library(l.p.ctx, Json::object());
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ((*bare)["rev"], "811c9dc59dc5811c");
  EXPECT_EQ((*bare)["folders"].dump(), "[]");
  EXPECT_EQ((*bare)["count"], 5);

  // The place for document:gone matches no item. Its folder Old must still be listed, while the
  // item itself must not appear.
  std::string text =
      R"({"folders": ["Design"], "places": {"document:x": "p/q", "page:home": "Design", "document:gone": "Old"}})";
  testkit::write_file(l.p.ctx.project / "library.json", text);
  auto got = library::get_library(l.p.ctx, Json::object());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["rev"], mcp::rev_of(text));
  EXPECT_EQ((*got)["folders"].dump(), R"(["Design","Old","p","p/q"])");
  // Comparing the dumped text pins the order as well as the content: document, sketch, page, file,
  // and by name within a kind.
  EXPECT_EQ((*got)["items"].dump(), R"([{"kind":"document","name":"b","title":"Bee","folder":""},)"
                                    R"({"kind":"document","name":"x","title":"Ex","folder":"p/q"},)"
                                    R"({"kind":"sketch","name":"flow","title":"Flow","folder":""},)"
                                    R"({"kind":"page","name":"home","title":"Home","folder":"Design"},)"
                                    R"({"kind":"file","name":"scan.pdf","title":"scan.pdf","folder":""}])");
}

TEST(Library, EditLibraryChecksThenProposes) {
  LibraryProject l;
  // Nothing in this test answers a proposal, so the wait is zero and the call returns at once.
  l.p.ctx.proposal_wait = std::chrono::milliseconds(0);
  std::string rev = mcp::rev_of("");
  struct Case {
    const char* name;
    Json args;
    std::string refusal;
  } cases[] = {
      {"nothing", {{"rev", rev}}, "Name a folder to make or an item to move. This changes nothing."},
      {"old rev",
       {{"rev", "0000000000000000"}, {"folders", {"a"}}},
       "The Library is at rev 811c9dc59dc5811c, and this was made on rev 0000000000000000. Somebody has changed its "
       "folders since. Read it again with get_library and build on what is there now."},
      {"bad folder",
       {{"rev", rev}, {"folders", {"a", "a//b"}}},
       "`a//b` cannot name a folder. A folder is names joined by /, none of them blank and none with a space at either "
       "end."},
      {"bad kind",
       {{"rev", rev}, {"moves", {{{"kind", "tile"}, {"name", "x"}, {"folder", ""}}}}},
       "`tile` is not a kind of item. The kinds are document, sketch, page and file."},
      {"no such item",
       {{"rev", rev}, {"moves", {{{"kind", "page"}, {"name", "nope"}, {"folder", ""}}}}},
       "This project has no page called nope. It has: home."},
      {"moved twice",
       {{"rev", rev},
        {"folders", {"a"}},
        {"moves",
         {{{"kind", "document"}, {"name", "x"}, {"folder", "a"}},
          {{"kind", "document"}, {"name", "x"}, {"folder", ""}}}}},
       "The document x is moved twice. Give it one folder."},
      {"a folder below one made",
       {{"rev", rev},
        {"folders", {"New"}},
        {"moves", {{{"kind", "file"}, {"name", "scan.pdf"}, {"folder", "New/Sub"}}}}},
       "There is no folder called New/Sub. Put it in folders to make it, or use \"\" for the top."},
  };
  // The cases share one project, so each refusal must leave no trace. A case that got through
  // would mark the turn as edited and change the answers after it.
  for (const auto& c : cases) {
    auto got = library::edit_library(l.p.ctx, c.args);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.refusal) << c.name;
  }
  EXPECT_FALSE(l.p.ctx.library_edited) << "a refusal before proposing leaves the turn free";

  // Only Design/Screens is asked for, yet the move into Design passes, because making a nested
  // folder makes its parents too. The summary still says 1 folder, since it counts the entries
  // given. The move of scan.pdf to the top, where it already is, counts as one of the 2 items.
  auto filed = library::edit_library(l.p.ctx, Json{{"rev", rev},
                                                   {"folders", {"Design/Screens"}},
                                                   {"moves",
                                                    {{{"kind", "sketch"}, {"name", "flow"}, {"folder", "Design"}},
                                                     {{"kind", "file"}, {"name", "scan.pdf"}, {"folder", ""}}}}});
  ASSERT_TRUE(filed) << filed.error();
  Json line = l.p.logged().back();
  EXPECT_EQ(line["tool"], "edit_library");
  EXPECT_EQ((*filed)["asked"], "Make 1 folders and move 2 items in the Library.");
  EXPECT_EQ(
      line["args"].dump(),
      R"({"rev":"811c9dc59dc5811c","folders":["Design/Screens"],"moves":[{"kind":"sketch","name":"flow","folder":"Design"},)"
      R"({"kind":"file","name":"scan.pdf","folder":""}]})");

  // The rev still matches because library.json has not changed. What refuses this call is the
  // memory of the earlier proposal.
  auto again = library::edit_library(l.p.ctx, Json{{"rev", rev}, {"folders", {"b"}}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            "You already edited the Library this turn. The app has not written it yet, so this cannot read what you "
            "proposed. Send every folder and move in one call.");
}

// The schema offers every kind the Library lists and the tool moves, so an agent may move an uploaded file.
TEST(Library, EditLibrarySchemaNamesEveryKind) {
  LibraryProject l;
  l.p.ctx.proposal_wait = std::chrono::milliseconds(0);
  auto listed = library::get_library(l.p.ctx, Json::object());
  ASSERT_TRUE(listed) << listed.error();
  std::set<std::string> kinds;
  for (const auto& item : (*listed)["items"]) kinds.insert(item["kind"].get<std::string>());
  Json offered = mcp::shown(mcp::library::tool::edit_library, mcp::Role::assistant)
                     .input_schema["properties"]["moves"]["items"]["properties"]["kind"]["enum"];
  // Comparing sets checks both directions: a kind listed but not offered fails, and so does one
  // offered but not listed.
  EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), kinds);
  Json moves = Json::array();
  // Names go back exactly as get_library gave them, so this also shows that its output can be used
  // as input for a move.
  for (const auto& item : (*listed)["items"])
    moves.push_back({{"kind", item["kind"]}, {"name", item["name"]}, {"folder", "All"}});
  auto filed = library::edit_library(l.p.ctx, Json{{"rev", (*listed)["rev"]}, {"folders", {"All"}}, {"moves", moves}});
  EXPECT_TRUE(filed) << filed.error();
}

TEST(Library, Summaries) {
  struct Case {
    // An empty list is written as Json::array() because empty braces would make a null.
    Json folders, moves;
    const char* summary;
  } cases[] = {
      {{"a"}, Json::array(), "Make 1 folders in the Library."},
      {Json::array(), {{{"kind", "document"}, {"name", "x"}, {"folder", ""}}}, "Move 1 items in the Library."},
  };
  for (const auto& c : cases) {
    // Each case needs its own project, as a second edit in the same turn is refused.
    LibraryProject l;
    l.p.ctx.proposal_wait = std::chrono::milliseconds(0);
    auto got =
        library::edit_library(l.p.ctx, Json{{"rev", mcp::rev_of("")}, {"folders", c.folders}, {"moves", c.moves}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["asked"], c.summary);
  }
}

}  // namespace
