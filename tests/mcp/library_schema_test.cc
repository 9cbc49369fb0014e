/*
 * Pins the tool lists, descriptions and input schemas that agents in three roles are given, so
 * that a change to wording, order or parameters shows up as a failed test. Tools come from two
 * places: the per-role lists in mcp::schema, and mcp::shown, which yields one tool as a given role
 * sees it. The tests compare these with literals and with each other. Some texts are matched
 * exactly and others only by approximate length. The tests share no state and can run in any
 * order; the two helpers reduce a list to its names or look up one tool in it.
 */
#include "mcp/library/library_schema.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "mcp/sketches/sketch_schema.h"
#include "mcp/text.h"
#include "mcp/library/tile_schema.h"
#include "mcp/library/tiles.h"

namespace {

using mcp::Json;
using mcp::schema::Tool;

// Copies the names out in list order, so comparing the result with a literal vector fails on a
// missing, extra, renamed or moved tool alike.
std::vector<std::string> names(const std::vector<Tool>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t.name);
  return out;
}

// Returns the first match as a pointer into the vector passed in, so it lasts no longer than that
// vector. Calls that pass a list straight from a function must read through the pointer within the
// same expression, as the tests here do. A name that is not in the list gives nullptr, so callers
// that dereference at once rely on the name being there.
const Tool* find(const std::vector<Tool>& tools, const std::string& name) {
  for (const auto& t : tools)
    if (t.name == name) return &t;
  return nullptr;
}

// Every role's whole list, in the order the agent sees it.
TEST(LibrarySchema, RoleListsInOrder) {
  // Pages, sketches and documents can be listed and read from this list, but set_page, edit_page,
  // set_sketch and edit_sketch are absent. Adding a writing tool here widens what the role is
  // offered.
  EXPECT_EQ(names(mcp::schema::task_tools()),
            (std::vector<std::string>{"complete", "reply", "list_tasks", "get_task", "selected_task", "create_task",
                                      "set_task_fields", "list_documents", "get_document", "add_note", "list_sketches",
                                      "get_sketch", "list_pages", "get_page", "list_files", "get_file"}));
  // This role gets the page and sketch writing tools but no document tools, which is why the
  // description checks further down compare get_page, set_page and edit_page for it and leave
  // get_document out.
  EXPECT_EQ(names(mcp::schema::action_tools()),
            (std::vector<std::string>{"get_task", "list_sketches", "get_sketch", "set_sketch", "edit_sketch",
                                      "list_pages", "get_page", "set_page", "edit_page", "get_diff",
                                      "add_review_comment", "resolve_review_comment", "submit_review", "run_in_window",
                                      "set_task_fields", "set_task_links", "decide", "fail"}));
  // set_document and edit_document appear here and in neither of the other two lists. A new tool
  // has to be put at its exact position in this literal, since the comparison is by order as well
  // as by content.
  EXPECT_EQ(names(mcp::schema::assistant_tools()), (std::vector<std::string>{"list_tasks",
                                                                             "get_task",
                                                                             "get_diff",
                                                                             "get_project",
                                                                             "create_task",
                                                                             "add_review_comment",
                                                                             "show_task",
                                                                             "show_file",
                                                                             "update_task",
                                                                             "reorder_task",
                                                                             "move_task",
                                                                             "delete_task",
                                                                             "reset_task",
                                                                             "update_project",
                                                                             "add_repo",
                                                                             "update_repo",
                                                                             "remove_repo",
                                                                             "set_action",
                                                                             "delete_action",
                                                                             "set_column",
                                                                             "delete_column",
                                                                             "list_sketches",
                                                                             "get_sketch",
                                                                             "show_sketch",
                                                                             "set_sketch",
                                                                             "edit_sketch",
                                                                             "add_sketch_comment",
                                                                             "reply_to_sketch_comment",
                                                                             "list_documents",
                                                                             "get_document",
                                                                             "show_document",
                                                                             "add_document_comment",
                                                                             "reply_to_document_comment",
                                                                             "set_document",
                                                                             "edit_document",
                                                                             "list_pages",
                                                                             "get_page",
                                                                             "show_page",
                                                                             "name_chat",
                                                                             "set_page",
                                                                             "edit_page",
                                                                             "add_page_comment",
                                                                             "reply_to_page_comment",
                                                                             "list_files",
                                                                             "get_file",
                                                                             "get_library",
                                                                             "edit_library",
                                                                             "get_repo_comments",
                                                                             "add_repo_comment",
                                                                             "list_tiles",
                                                                             "get_tile",
                                                                             "set_tile",
                                                                             "edit_tile",
                                                                             "remove_tile",
                                                                             "set_tile_recipe"}));
  // The card agent's and the assistant's file tools are the builders' own.
  for (const char* name : {"list_files", "get_file"})
    EXPECT_EQ(find(mcp::schema::task_tools(), name)->description,
              find(mcp::schema::assistant_tools(), name)->description);
}

// Replacements change the description only.
TEST(LibrarySchema, RolesShareNamesAndSchemas) {
  // Each entry pairs a tool as the assistant sees it with the same tool as shown to other roles.
  // Only tools whose text differs by role belong here: one with the same wording everywhere would
  // fail the inequality check in the loop below.
  std::vector<std::pair<Tool, std::vector<Tool>>> shared = {
      {mcp::shown(mcp::library::tool::get_document, mcp::Role::assistant),
       {mcp::shown(mcp::library::tool::get_document, mcp::Role::card)}},
      {mcp::shown(mcp::library::tool::get_page, mcp::Role::assistant),
       {mcp::shown(mcp::library::tool::get_page, mcp::Role::card),
        mcp::shown(mcp::library::tool::get_page, mcp::Role::action)}},
      {mcp::shown(mcp::library::tool::set_page, mcp::Role::assistant),
       {mcp::shown(mcp::library::tool::set_page, mcp::Role::action)}},
      {mcp::shown(mcp::library::tool::edit_page, mcp::Role::assistant),
       {mcp::shown(mcp::library::tool::edit_page, mcp::Role::action)}},
  };
  for (const auto& [built, others] : shared)
    for (const auto& other : others) {
      // Name and parameters have to match so that one call shape works for each role. The
      // description must differ, which proves that the role's own text was really applied and did
      // not fall back to the assistant's.
      EXPECT_EQ(other.name, built.name);
      EXPECT_EQ(other.input_schema, built.input_schema) << built.name;
      EXPECT_NE(other.description, built.description) << built.name;
    }
  // The opposite case: list_documents has no wording of its own for the card agent, so both lists
  // must carry the assistant's text.
  for (const auto& list : {mcp::schema::task_tools(), mcp::schema::assistant_tools()})
    EXPECT_EQ(find(list, "list_documents")->description,
              mcp::shown(mcp::library::tool::list_documents, mcp::Role::assistant).description);
  // The checks above look at single tools from mcp::shown. These two tie that result to the lists,
  // so a list built with another role's wording is caught.
  EXPECT_EQ(find(mcp::schema::assistant_tools(), "get_page")->description,
            mcp::shown(mcp::library::tool::get_page, mcp::Role::assistant).description);
  EXPECT_EQ(find(mcp::schema::action_tools(), "set_page")->description,
            mcp::shown(mcp::library::tool::set_page, mcp::Role::action).description);
}

TEST(LibrarySchema, ComposedTexts) {
  // Sizes are in bytes and exact, so any edit that changes the length of these shared texts has to
  // be matched here. The blanks at the edges matter because the texts are joined without a
  // separator: this one follows a full stop directly, so it brings its own leading blank.
  EXPECT_EQ(mcp::schema::WRITE_WAIT_TEXT.size(), 168u);
  EXPECT_EQ(mcp::schema::WRITE_WAIT_TEXT.front(), ' ');
  EXPECT_EQ(mcp::schema::PAGE_EDIT_TEXT.size(), 538u);
  // The trailing blank separates this text from LIBRARY_TEXT, which is appended right after it in
  // the action role's edit_page description.
  EXPECT_EQ(mcp::schema::PAGE_EDIT_TEXT.back(), ' ');
  EXPECT_EQ(mcp::schema::TILE_GUIDE.size(), 2008u);

  // Rebuilds the whole description from the shared constants plus the literal sentences between
  // them. A reworded constant passes here by itself, while a changed order, a dropped part or a
  // lost blank fails.
  std::string set_page = mcp::shown(mcp::library::tool::set_page, mcp::Role::assistant).description;
  EXPECT_EQ(set_page,
            "Write a page, or write over one. " + std::string(mcp::schema::PAGE_TEXT) +
                " A page this project does not have is written straight away and opens on the human's screen." +
                std::string(mcp::schema::WRITE_WAIT_TEXT) + " One it has proposes. Auto mode covers that.");
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the description begins with PAGE_EDIT_TEXT. What follows it is left open for the assistant and
  // is spelled out for the action role in the next check.
  EXPECT_EQ(
      mcp::shown(mcp::library::tool::edit_page, mcp::Role::assistant).description.rfind(mcp::schema::PAGE_EDIT_TEXT, 0),
      0u);
  EXPECT_EQ(mcp::shown(mcp::library::tool::edit_page, mcp::Role::action).description,
            std::string(mcp::schema::PAGE_EDIT_TEXT) + std::string(mcp::schema::LIBRARY_TEXT) + " " +
                std::string(mcp::schema::QUESTION_TEXT) + " One write per page per turn, shared with set_page.");
  EXPECT_EQ(mcp::shown(mcp::library::tool::set_page, mcp::Role::action).description.find("  "), std::string::npos)
      << "one blank between the parts";

  std::string set_tile = mcp::shown(mcp::library::tool::set_tile, mcp::Role::assistant).description;
  EXPECT_EQ(set_tile.size(), 2225u);
  // Accepts bytes 1 to 126 only. A byte of a multi-byte character is negative where char is signed
  // and at least 128 where it is not, so it fails either way. With plain ASCII, the byte count
  // checked above is also the character count.
  EXPECT_TRUE(std::all_of(set_tile.begin(), set_tile.end(), [](char c) { return c > 0 && c < 0x7f; }));
  EXPECT_EQ(mcp::shown(mcp::library::tool::remove_tile, mcp::Role::assistant).description,
            "Take a tile off the dashboard: its file, its last data and its rules. Proposes; auto mode covers it.");
}

// Descriptions given as points keep near their stated lengths.
TEST(LibrarySchema, DescriptionLengths) {
  // Target lengths for the assistant's wording, compared with what mcp::chars counts. set_tile and
  // remove_tile are not listed because the previous test already fixes them exactly.
  std::map<std::string, std::size_t> about = {
      {"list_documents", 370},
      {"get_document", 355},
      {"list_pages", 370},
      {"get_page", 415},
      {"set_page", 1500},
      {"edit_page", 630},
      {"show_file", 674},
      {"show_document", 541},
      {"add_document_comment", 843},
      {"reply_to_document_comment", 290},
      {"set_document", 969},
      {"edit_document", 725},
      {"show_page", 376},
      {"add_page_comment", 438},
      {"reply_to_page_comment", 278},
      {"list_tiles", 278},
      {"get_tile", 280},
      {"edit_tile", 297},
      {"set_tile_recipe", 1569},
      {"list_files", 325},
      {"get_file", 665},
      {"get_library", 299},
      {"edit_library", 596},
      {"get_repo_comments", 514},
      {"add_repo_comment", 284},
  };
  std::vector<Tool> all = mcp::schema::assistant_tools();
  all.push_back(mcp::shown(mcp::library::tool::show_file, mcp::Role::assistant));
  for (const auto& [name, length] : about) {
    const Tool* t = find(all, name);
    // Stops the test at the first name that is not found, because the next line dereferences the
    // pointer. The length checks below do not stop it, so one run reports each description that is
    // out of range.
    ASSERT_TRUE(t) << name;
    double n = static_cast<double>(mcp::chars(t->description));
    // The allowed drift is relative to the target and must stay strictly under 15 percent. For a
    // target of 370 the limit is 55.5, so lengths from 315 to 425 pass.
    EXPECT_LT(std::abs(n - static_cast<double>(length)) / static_cast<double>(length), 0.15) << name << ": " << n;
  }
  // Targets for the card agent's list, where get_document and get_page are shorter than for the
  // assistant (286 against 355, 345 against 415). add_note is measured here because the
  // assistant's list does not have it.
  std::map<std::string, std::size_t> replaced = {{"get_document", 286}, {"add_note", 950}, {"get_page", 345}};
  for (const auto& [name, length] : replaced) {
    double n = static_cast<double>(mcp::chars(find(mcp::schema::task_tools(), name)->description));
    EXPECT_LT(std::abs(n - static_cast<double>(length)) / static_cast<double>(length), 0.15) << name << ": " << n;
  }
  // In the action role get_page is cut to about half the assistant's length, while set_page and
  // edit_page grow. The map is a temporary, but as the loop's own range it lives until the loop
  // ends.
  for (const auto& [name, length] :
       std::map<std::string, std::size_t>{{"get_page", 215}, {"set_page", 1720}, {"edit_page", 865}}) {
    double n = static_cast<double>(mcp::chars(find(mcp::schema::action_tools(), name)->description));
    EXPECT_LT(std::abs(n - static_cast<double>(length)) / static_cast<double>(length), 0.15) << name << ": " << n;
  }
}

TEST(LibrarySchema, Schemas) {
  // A tool without parameters still needs an object schema with an empty properties member, and it
  // has no required key. The compact dump is compared as text, so key order counts too.
  for (const auto& t : {mcp::shown(mcp::library::tool::list_documents, mcp::Role::assistant),
                        mcp::shown(mcp::library::tool::list_pages, mcp::Role::assistant),
                        mcp::shown(mcp::library::tool::list_tiles, mcp::Role::assistant),
                        mcp::shown(mcp::library::tool::list_files, mcp::Role::assistant),
                        mcp::shown(mcp::library::tool::get_library, mcp::Role::assistant)})
    EXPECT_EQ(t.input_schema.dump(), R"({"type":"object","properties":{}})") << t.name;
  Json edit = mcp::shown(mcp::library::tool::edit_page, mcp::Role::assistant).input_schema;
  // An edit must name the revision it is based on, whereas set_page below requires just the name
  // and the full html.
  EXPECT_EQ(edit["required"].dump(), R"(["name","rev","edits"])");
  Json edits = edit["properties"]["edits"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : edits.items()) keys.push_back(k);
  // The keys are not in alphabetical order, so this also shows that Json keeps members in the
  // order they were added. The text comparisons in this test depend on that.
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "description", "items"}));
  EXPECT_EQ(edits["items"]["required"].dump(), R"(["old","new"])");
  EXPECT_EQ(mcp::shown(mcp::library::tool::set_page, mcp::Role::assistant).input_schema["required"].dump(),
            R"(["name","html"])");
  EXPECT_EQ(mcp::shown(mcp::library::tool::set_document, mcp::Role::assistant).input_schema["required"].dump(),
            R"(["name","text"])");
  EXPECT_EQ(mcp::shown(mcp::library::tool::add_document_comment, mcp::Role::assistant)
                .input_schema["properties"]["line"]["type"],
            "integer");
  EXPECT_EQ(mcp::shown(mcp::library::tool::show_file, mcp::Role::assistant).input_schema["required"].dump(),
            R"(["repo","path"])");

  // Adjacent raw literals are joined into one string. The backslashes before the quotes around 3
  // and 10-20 are real characters here, since dump escapes quotes inside a JSON string. pages is
  // not in required, so a call with the name alone is valid.
  EXPECT_EQ(
      mcp::shown(mcp::library::tool::get_file, mcp::Role::assistant).input_schema.dump(),
      R"({"type":"object","properties":{"name":{"type":"string","description":"Which file, by the name list_files )"
      R"(gives, extension and all."},"pages":{"type":"string","description":"For a PDF only: one page or a range, )"
      R"(such as \"3\" or \"10-20\". At most 20 pages. Leave it out for pages 1-20."}},"required":["name"]})");
  Json library = mcp::shown(mcp::library::tool::edit_library, mcp::Role::assistant).input_schema;
  // Only the revision is mandatory; folders and moves are both optional, so a call can carry
  // either one without the other.
  EXPECT_EQ(library["required"].dump(), R"(["rev"])");
  auto key_order = [](const Json& o) {
    std::vector<std::string> out;
    for (const auto& [k, v] : o.items()) out.push_back(k);
    return out;
  };
  // folders puts items before description and moves puts them the other way round, so each order
  // is pinned separately.
  EXPECT_EQ(key_order(library["properties"]["folders"]), (std::vector<std::string>{"type", "items", "description"}));
  EXPECT_EQ(key_order(library["properties"]["moves"]), (std::vector<std::string>{"type", "description", "items"}));
  // Tiles are not among the kinds that can be moved. Each move must give the kind along with the
  // name and the target folder.
  EXPECT_EQ(library["properties"]["moves"]["items"]["properties"]["kind"].dump(),
            R"({"type":"string","enum":["document","sketch","page","file"]})");
  EXPECT_EQ(library["properties"]["moves"]["items"]["required"].dump(), R"(["kind","name","folder"])");
  EXPECT_EQ(mcp::shown(mcp::library::tool::get_repo_comments, mcp::Role::assistant).input_schema["required"].dump(),
            R"(["repo"])");
  Json add = mcp::shown(mcp::library::tool::add_repo_comment, mcp::Role::assistant).input_schema;
  EXPECT_EQ(add["required"].dump(), R"(["repo","path","context","body"])");
  // branch and line are the two properties missing from required above, so a comment can be sent
  // without a line number but not without its context.
  EXPECT_EQ(key_order(add["properties"]),
            (std::vector<std::string>{"repo", "branch", "path", "context", "line", "body"}));
  EXPECT_EQ(add["properties"]["line"]["type"], "integer");

  // Copies the nested schema out, because the tool it comes from is a temporary that is gone after
  // this statement.
  Json recipe =
      mcp::shown(mcp::library::tool::set_tile_recipe, mcp::Role::assistant).input_schema["properties"]["recipe"];
  // The vector still holds the keys of edits from above; without clearing it the recipe keys would
  // be appended after them and the comparison would fail.
  keys.clear();
  for (const auto& [k, v] : recipe.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "description", "properties", "required"}));
  // The literal fixes the agents and their order, and the next check ties the schema to the list
  // in mcp::tiles. Adding an agent therefore means updating that list, the schema and this literal
  // together.
  EXPECT_EQ(recipe["properties"]["agent"]["enum"].dump(), R"(["claude","codex","grok","agy","opencode"])");
  EXPECT_EQ(recipe["properties"]["agent"]["enum"], Json(mcp::tiles::recipe_agents()));
  // Unlike agent, repo is not limited to a fixed set of values in the schema.
  EXPECT_FALSE(recipe["properties"]["repo"].contains("enum"));
  // onOpen sits beside recipe among the tool's properties, not inside it, so it is read from the
  // top level of the schema.
  EXPECT_EQ(mcp::shown(mcp::library::tool::set_tile_recipe, mcp::Role::assistant)
                .input_schema["properties"]["onOpen"]["enum"]
                .dump(),
            R"(["refresh","stale","never"])");
}

}  // namespace
