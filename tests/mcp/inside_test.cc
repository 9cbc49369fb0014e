// Links an agent plants in its project folder never lead the server's readers and writers out.

#include "mcp/inside.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/action/action.h"
#include "mcp/call.h"
#include "mcp/project_fixture.h"
#include "support/temp.h"

namespace {

namespace fs = std::filesystem;
using mcp::Json;

// A project with two things an agent must never reach through it: a stand-in for the state root's
// `active.json` beside the project, and a folder elsewhere.
struct Planted : fixture::Project {
  // Both targets live in the fixture's temporary folder, outside ctx.project, so content from
  // either one in an answer means a link was followed out.
  fs::path active = dir.path() / "active.json";
  fs::path outside = dir.path() / "outside";
  // The five names match the items the cases below plant. When a whole folder is linked to
  // outside, the same item name then finds a real file holding the marker; with nothing there, a
  // reader that followed the link would go unnoticed.
  Planted() {
    testkit::write_file(active, R"({"activeProjectId": "p", "secret": "ROOM-SECRET"})");
    for (const char* name : {"x.md", "x.html", "x.json", "x.txt", "x.notes.md"})
      testkit::write_file(outside / name, R"({"secret": "OUTSIDE-SECRET"})");
  }
  fs::path at(const std::string& rel) const { return ctx.project / rel; }
  // The target is stored as written, so a relative one resolves from the link's own folder and not
  // from the working directory. Creating the link throws if something already stands at rel.
  void link(const std::string& rel, const fs::path& to) const {
    fs::create_directories(at(rel).parent_path());
    fs::create_symlink(to, at(rel));
  }
};

// What is planted: a link at the item towards active.json or a file elsewhere, or its whole folder
// as a link to a folder elsewhere.
enum class Plant { to_active, to_outside, folder };

void plant(const Planted& p, Plant how, const std::string& folder, const std::string& item) {
  switch (how) {
    case Plant::to_active:
      // From a folder directly under the project, two steps up lead out of it: docs/x.md reaches
      // the active.json beside the project.
      p.link(folder + "/" + item, "../../active.json");
      break;
    case Plant::to_outside:
      p.link(folder + "/" + item, p.outside / item);
      break;
    case Plant::folder:
      // The item is not used here: the folder itself becomes the link, so it must not exist yet. A
      // path such as docs/x.md then resolves to outside/x.md.
      p.link(folder, p.outside);
      break;
  }
}

// Folds a result and an error into one string, so a search for a secret covers the wording of
// refusals as well as what a successful call returns.
std::string ran(fixture::Project& p, const std::string& tool, const Json& args) {
  auto r = mcp::call(p.ctx, tool, args);
  return r ? r->dump() : r.error();
}

// Twelve calls meet three ways of planting, 36 runs in all. Neither secret may show in any of
// them, whether the call succeeds or fails.
TEST(PlantedLinks, LibraryReadersAnswerWithoutReadingThrough) {
  struct Case {
    const char* tool;
    Json args;
    const char* folder;
    const char* item;
    const char* answer;  // what the call answers starts with this; "" when only the secrets matter
  } cases[] = {
      {"get_document", {{"name", "x"}}, "docs", "x.md", "This project has no document called x."},
      {"list_documents", Json::object(), "docs", "x.md", ""},
      {"get_page", {{"name", "x"}}, "pages", "x.html", "This project has no page called x."},
      {"list_pages", Json::object(), "pages", "x.html", ""},
      {"get_file", {{"name", "x.txt"}}, "files", "x.txt", "This project has no file called x.txt."},
      {"list_files", Json::object(), "files", "x.txt", R"({"count":0,"files":[]})"},
      {"get_sketch", {{"name", "x"}}, "sketches", "x.json", "This project has no sketch called x."},
      {"list_sketches", Json::object(), "sketches", "x.json", ""},
      {"get_tile", {{"name", "x"}}, "dashboard", "x.html", "The dashboard has no tile called x."},
      {"list_tiles", Json::object(), "dashboard", "x.html", ""},
      {"get_document", {{"name", "x"}}, "docs/comments", "x.json", ""},
      {"get_page", {{"name", "x"}}, "pages/comments", "x.json", ""},
  };
  for (const auto& c : cases) {
    for (Plant how : {Plant::to_active, Plant::to_outside, Plant::folder}) {
      // Each run needs a fresh project, since links left by the run before would make the next
      // create_symlink throw.
      Planted p;
      // A comments file only matters beside its item.
      if (std::string(c.folder) == "docs/comments") testkit::write_file(p.at("docs/x.md"), "# X\n");
      if (std::string(c.folder) == "pages/comments") testkit::write_file(p.at("pages/x.html"), "<title>X</title>");
      plant(p, how, c.folder, c.item);
      std::string said = ran(p, c.tool, c.args);
      std::string label = std::string(c.tool) + " with " + c.folder + "/" + c.item + " planted as " +
                          std::to_string(static_cast<int>(how)) + ": " + said;
      // Both markers contain this word, so one search covers active.json and the outside files.
      EXPECT_EQ(said.find("SECRET"), std::string::npos) << label;
      // rfind with position 0 matches at the start or not at all, which leaves the rest of the
      // sentence free. An empty answer skips the check.
      if (*c.answer) EXPECT_EQ(said.rfind(c.answer, 0), 0u) << label;
    }
  }
}

TEST(PlantedLinks, LibraryJsonLinkIsRefused) {
  Planted p;
  // library.json lies directly in the project, so a single step up reaches active.json.
  p.link("library.json", "../active.json");
  std::string said = ran(p, "get_library", Json::object());
  EXPECT_EQ(said.find("SECRET"), std::string::npos) << said;
}

// Guards the other side of the rule: refusing each symlink outright would pass the tests above but
// fail here, because these links point at a sibling in the same folder.
TEST(PlantedLinks, ALinkThatStaysInItsFolderIsStillFollowed) {
  struct Case {
    const char* tool;
    const char* item;
    const char* target;
    const char* text;
  } cases[] = {
      {"get_document", "docs/y.md", "x.md", "# Inside\n"},
      {"get_page", "pages/y.html", "x.html", "<title>Inside</title>"},
      {"get_file", "files/y.txt", "x.txt", "Inside"},
  };
  for (const auto& c : cases) {
    Planted p;
    testkit::write_file(p.at(fs::path(c.item).parent_path() / c.target), c.text);
    p.link(c.item, c.target);
    std::string name = fs::path(c.item).filename().string();
    // get_file takes the name with its extension, the other two without: files/y.txt is asked for
    // as y.txt, docs/y.md as y.
    if (std::string(c.tool) != "get_file") name = fs::path(c.item).stem().string();
    std::string said = ran(p, c.tool, {{"name", name}});
    EXPECT_NE(said.find("Inside"), std::string::npos) << c.tool << ": " << said;
  }
}

// A linked notes file can be replaced, because the entry lies in a real folder of the project and
// its target stays untouched. With a linked folder, creating or removing the entry would itself
// happen outside, so saving and clearing are both refused.
TEST(PlantedLinks, RememberNeverWritesOrRemovesThroughALink) {
  struct Case {
    const char* name;
    Plant how;
    const char* notes;  // "" clears
    bool refused;
  } cases[] = {
      {"notes file linked out, saved", Plant::to_outside, "keep this", false},
      {"notes file linked to active.json, saved", Plant::to_active, "keep this", false},
      {"notes folder linked out, saved", Plant::folder, "keep this", true},
      {"notes folder linked out, cleared", Plant::folder, "", true},
  };
  for (const auto& c : cases) {
    Planted p;
    p.ctx.role = mcp::Role::action;
    p.ctx.notes = "actions/x.notes.md";
    plant(p, c.how, "actions", "x.notes.md");
    // Taken before the call, so the comparisons below hold whatever the fixture wrote into the two
    // files.
    std::string outside_before = testkit::read_file(p.outside / "x.notes.md");
    std::string active_before = testkit::read_file(p.active);
    auto r = mcp::action::remember(p.ctx, {{"notes", c.notes}});
    EXPECT_EQ(testkit::read_file(p.outside / "x.notes.md"), outside_before) << c.name;
    // Looks at existence on its own, since the clearing case could do its damage by removing the
    // file.
    EXPECT_TRUE(fs::exists(p.outside / "x.notes.md")) << c.name;
    EXPECT_EQ(testkit::read_file(p.active), active_before) << c.name;
    if (c.refused) {
      ASSERT_FALSE(r) << c.name;
      // The refusal names the linked folder, not the notes file below it.
      EXPECT_EQ(r.error(), "forbidden path: " + p.at("actions").string()) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      // The link itself gave way to the notes file.
      EXPECT_FALSE(fs::is_symlink(p.at("actions/x.notes.md"))) << c.name;
      // The saved text gains a closing newline: "keep this" is stored as "keep this\n".
      EXPECT_EQ(testkit::read_file(p.at("actions/x.notes.md")), "keep this\n") << c.name;
    }
  }
}

TEST(PlantedLinks, EventLinesNeverLandOutside) {
  struct Case {
    const char* name;
    bool folder;  // the events folder itself is the link, else the card's log
  } cases[] = {{"events folder linked out", true}, {"card log linked out", false}};
  for (const auto& c : cases) {
    Planted p;
    if (c.folder) {
      // Room has to be made first, as a symlink cannot be created over an existing folder.
      fs::remove_all(p.ctx.events);
      fs::create_symlink(p.outside, p.ctx.events);
    } else {
      fs::create_symlink(p.outside / "x.txt", p.ctx.events / (p.ctx.task + ".jsonl"));
    }
    auto sent = p.ctx.emit({{"type", "complete"}});
    ASSERT_FALSE(sent) << c.name;
    // Both cases name the card's log in the refusal, even when the link is the folder above it.
    EXPECT_EQ(sent.error(), "forbidden path: " + (p.ctx.events / (p.ctx.task + ".jsonl")).string()) << c.name;
    // Covers the linked folder, where a followed link would leave a new log outside; the next
    // check covers the linked log, where the line would be added to x.txt.
    EXPECT_FALSE(fs::exists(p.outside / (p.ctx.task + ".jsonl"))) << c.name;
    EXPECT_EQ(testkit::read_file(p.outside / "x.txt"), R"({"secret": "OUTSIDE-SECRET"})") << c.name;
  }
}

TEST(InsideOpen, PathsNotBelowTheProjectAreRefused) {
  testkit::TempDir dir;
  testkit::write_file(dir.path() / "p" / "a.txt", "a");
  testkit::write_file(dir.path() / "b.txt", "b");
  // The first path begins with the project's own path and leaves it through "..", so comparing
  // prefixes alone would let it pass. b.txt exists, so a refusal cannot be mistaken for a missing
  // file.
  for (fs::path path : {dir.path() / "p" / ".." / "b.txt", dir.path() / "b.txt"}) {
    auto r = mcp::inside::read(dir.path() / "p", path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "forbidden path: " + path.string());
  }
  // The outer value tells refusal from success, the inner one whether the file exists. A missing
  // file inside the project is therefore a success holding nothing, as the next line checks.
  EXPECT_EQ(**mcp::inside::read(dir.path() / "p", dir.path() / "p" / "a.txt"), "a");
  EXPECT_FALSE(*mcp::inside::read(dir.path() / "p", dir.path() / "p" / "none.txt"));
}

}  // namespace
