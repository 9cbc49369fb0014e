/*
 * Pins down the schemas and wording of the sketch tools, first the shared builders, then the
 * finished tools, then how the wording differs by role. Key order is checked through lists of keys
 * or dumped text, and long descriptions mostly through their length. Several numbers depend on
 * each other, so changing one shared text can mean updating lengths in more than one test.
 */
#include "mcp/sketches/sketch_schema.h"

#include <gtest/gtest.h>

#include "mcp/text.h"

namespace {

using mcp::Json;
using mcp::schema::Tool;
using Ids = std::vector<std::string>;

// Gives the keys in stored order, so comparing with an Ids list checks both which keys exist and
// how they are arranged.
Ids keys(const Json& o) {
  Ids out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

// For a JSON value that must hold a string; any other type throws here. The overload below takes
// the text constants.
std::size_t chars(const Json& v) { return mcp::chars(v.get<std::string>()); }
std::size_t chars(std::string_view v) { return mcp::chars(v); }

// Throws on an unknown name, which ends the test at once. The result refers into the list, so the
// list must outlive it.
const Tool& named(const std::vector<Tool>& list, const std::string& name) {
  for (const auto& t : list)
    if (t.name == name) return t;
  throw std::runtime_error("no tool " + name);
}

// A length catches an edit to a text without repeating the text here, but not one that keeps the
// same length.
TEST(SketchSchema, Builders) {
  namespace s = mcp::schema;
  EXPECT_EQ(chars(s::BOX_ID_TEXT), 167u);
  EXPECT_EQ(chars(s::LINE_TEXT), 191u);
  EXPECT_EQ(chars(s::HEADS_TEXT), 114u);
  EXPECT_EQ(chars(s::REDRAW_TEXT), 101u);
  EXPECT_EQ(chars(s::EDIT_PROPOSES_TEXT), 56u);

  Json box = s::color("the box");
  EXPECT_EQ(keys(box), (Ids{"type", "enum", "description"}));
  EXPECT_EQ(box["enum"].dump(), R"(["red","orange","yellow","green","teal","blue","purple","pink"])");
  EXPECT_EQ(chars(box["description"]), 191u);
  // The subject appears once in the text: 191 less the 7 characters of "the box" leaves 184, so
  // "the arrow" gives 184 + 9 = 193 and "the region" 184 + 10 = 194.
  EXPECT_EQ(chars(s::color("the arrow")["description"]), 193u);
  EXPECT_EQ(chars(s::color("the region")["description"]), 194u);

  // The builder adds null to the given values, so that a style can be cleared, and writes no type.
  // Searching backwards from position 0 can only match at the start, so this checks the beginning
  // of the dump.
  Json heads = s::clearable_arrow_style({"end", "both", "none"}, s::HEADS_TEXT);
  EXPECT_EQ(heads.dump().rfind(R"({"enum":["end","both","none",null],"description":"add_edge and update_edge: )", 0),
            0u);
  // The builder puts 70 characters around the text it is given: 114 + 70 = 184 here, and 191 + 70
  // = 261 for the line style.
  EXPECT_EQ(chars(heads["description"]), 184u);
  EXPECT_EQ(chars(s::clearable_arrow_style({"solid", "dashed", "dotted"}, s::LINE_TEXT)["description"]), 261u);

  Json link = s::link();
  EXPECT_EQ(keys(link), (Ids{"type", "description", "properties"}));
  EXPECT_EQ(keys(link["properties"]), (Ids{"task", "file", "document", "page", "sketch"}));
  EXPECT_EQ(link["properties"]["file"]["required"].dump(), R"(["repo","path"])");
  EXPECT_FALSE(link["properties"]["file"]["properties"]["repo"].contains("enum"));

  Json drawing = s::drawing();
  EXPECT_EQ(keys(drawing), (Ids{"nodes", "edges", "groups", "positions"}));
  EXPECT_EQ(drawing["nodes"]["items"]["required"].dump(), R"(["id","label"])");
  EXPECT_EQ(keys(drawing["nodes"]["items"]["properties"]), (Ids{"id", "label", "group", "color", "data"}));
  EXPECT_EQ(drawing["nodes"]["items"]["properties"]["data"]["properties"]["link"], link);
  EXPECT_EQ(keys(drawing["edges"]["items"]["properties"]),
            (Ids{"from", "to", "label", "color", "line", "heads", "data"}));
  EXPECT_EQ(chars(drawing["edges"]["description"]), 158u);
  // Groups and nodes share one id schema, description included, so a change to one must reach the
  // other.
  EXPECT_EQ(drawing["groups"]["items"]["properties"]["id"], drawing["nodes"]["items"]["properties"]["id"]);
  // Positions has no fixed property names: any key is allowed, and its value must be an object
  // with both x and y.
  EXPECT_EQ(keys(drawing["positions"]), (Ids{"type", "description", "additionalProperties"}));
  EXPECT_EQ(drawing["positions"]["additionalProperties"].dump(),
            R"({"type":"object","properties":{"x":{"type":"number"},"y":{"type":"number"}},"required":["x","y"]})");
}

TEST(SketchSchema, Tools) {
  namespace s = mcp::schema;
  EXPECT_EQ(mcp::shown(mcp::sketches::tool::list_sketches, mcp::Role::assistant).input_schema.dump(),
            R"({"type":"object","properties":{}})");
  EXPECT_EQ(
      mcp::shown(mcp::sketches::tool::get_sketch, mcp::Role::assistant).input_schema.dump(),
      R"({"type":"object","properties":{"name":{"type":"string","description":"Which sketch, by the name list_sketches gives. Not its title."}},"required":["name"]})");

  Tool set = mcp::shown(mcp::sketches::tool::set_sketch, mcp::Role::assistant);
  EXPECT_EQ(keys(set.input_schema["properties"]),
            (Ids{"name", "title", "rev", "nodes", "edges", "groups", "positions"}));
  // Here rev may be left out, whereas edit_sketch below requires it.
  EXPECT_EQ(set.input_schema["required"].dump(), R"(["name","title"])");
  // The shared text and the sentence after it are searched for as one string, so they must follow
  // each other directly.
  EXPECT_NE(set.description.find(std::string(s::REDRAW_TEXT) +
                                 " A sketch this project does not have is drawn straight away;"),
            std::string::npos);
  EXPECT_TRUE(set.description.ends_with(
      " One it has proposes, because the picture that was on it is gone and nothing brings it back."));

  Tool edit = mcp::shown(mcp::sketches::tool::edit_sketch, mcp::Role::assistant);
  // One item schema serves all twelve operations, so op is the only key it can require.
  Json op = edit.input_schema["properties"]["ops"]["items"];
  EXPECT_EQ(edit.input_schema["required"].dump(), R"(["name","rev","ops"])");
  EXPECT_EQ(op["required"].dump(), R"(["op"])");
  EXPECT_EQ(op["properties"]["op"]["enum"].size(), 12u);
  EXPECT_EQ(keys(op["properties"]), (Ids{"op", "title", "id", "label", "group", "from", "to", "color", "line", "heads",
                                         "data", "flow", "spacing", "keep", "positions"}));
  // These have no type because a type of string would rule out null, which color, for one, lists
  // among its values.
  for (const char* untyped : {"label", "group", "color", "line", "heads", "data"})
    EXPECT_FALSE(op["properties"][untyped].contains("type")) << untyped;
  // The eight colours plus null, which comes last.
  EXPECT_EQ(op["properties"]["color"]["enum"].size(), 9u);
  EXPECT_TRUE(op["properties"]["color"]["enum"].back().is_null());
  EXPECT_NE(op["properties"]["spacing"].dump().find(R"("minimum":16,"maximum":320,)"), std::string::npos);
  EXPECT_EQ(keys(op["properties"]["keep"]), (Ids{"type", "items", "description"}));
  EXPECT_EQ(keys(op["properties"]["positions"]), (Ids{"type", "description", "additionalProperties"}));
  EXPECT_EQ(chars(op["properties"]["id"]["description"]), 186u);
  EXPECT_EQ(chars(edit.input_schema["properties"]["rev"]["description"]), 169u);
  // Both tools must describe the name in the same way.
  EXPECT_EQ(edit.input_schema["properties"]["name"],
            mcp::shown(mcp::sketches::tool::get_sketch, mcp::Role::assistant).input_schema["properties"]["name"]);
  EXPECT_TRUE(edit.description.ends_with(std::string(s::EDIT_PROPOSES_TEXT)));
  // 56 is the length of EDIT_PROPOSES_TEXT, checked in the Builders test. With that ending cut
  // off, the shared part must finish on this sentence.
  EXPECT_TRUE(edit.description.substr(0, edit.description.size() - 56).ends_with("what to do instead."));

  Json comment = mcp::shown(mcp::sketches::tool::add_sketch_comment, mcp::Role::assistant).input_schema;
  EXPECT_EQ(keys(comment["properties"]), (Ids{"sketch", "node", "from", "to", "body"}));
  // The schema leaves node, from and to optional, so it does not itself demand a place for the
  // comment.
  EXPECT_EQ(comment["required"].dump(), R"(["sketch","body"])");
  EXPECT_EQ(chars(comment["properties"]["node"]["description"]), 166u);
  EXPECT_EQ(chars(comment["properties"]["from"]["description"]), 220u);
  EXPECT_EQ(chars(comment["properties"]["to"]["description"]), 109u);
  EXPECT_EQ(
      keys(mcp::shown(mcp::sketches::tool::reply_to_sketch_comment, mcp::Role::assistant).input_schema["properties"]),
      (Ids{"comment", "body"}));
}

TEST(SketchSchema, EachRoleHasItsOwnWording) {
  namespace s = mcp::schema;
  // The references and pointers below point into these lists, so the lists have to stay in local
  // variables until the test ends.
  const auto card_list = s::task_tools(), action_list = s::action_tools(), assistant_list = s::assistant_tools();
  const Tool& card = named(card_list, "get_sketch");
  const Tool& action_get = named(action_list, "get_sketch");
  const Tool& action_set = named(action_list, "set_sketch");
  const Tool& action_edit = named(action_list, "edit_sketch");
  // Card and action agents get the assistant's schema for get_sketch, but not its description.
  for (const Tool* t : {&card, &action_get}) {
    EXPECT_EQ(t->input_schema, mcp::shown(mcp::sketches::tool::get_sketch, mcp::Role::assistant).input_schema);
    EXPECT_NE(t->description, mcp::shown(mcp::sketches::tool::get_sketch, mcp::Role::assistant).description);
  }
  EXPECT_EQ(named(assistant_list, "get_sketch").description,
            mcp::shown(mcp::sketches::tool::get_sketch, mcp::Role::assistant).description);
  EXPECT_EQ(action_set.input_schema, mcp::shown(mcp::sketches::tool::set_sketch, mcp::Role::assistant).input_schema);
  EXPECT_EQ(action_edit.input_schema, mcp::shown(mcp::sketches::tool::edit_sketch, mcp::Role::assistant).input_schema);
  // Dropping the 56 characters of EDIT_PROPOSES_TEXT leaves the part both roles share. The
  // action's text must start with exactly that part and go on with its own sentence about the
  // Library.
  std::string cut = mcp::shown(mcp::sketches::tool::edit_sketch, mcp::Role::assistant).description;
  cut.resize(cut.size() - 56);
  EXPECT_EQ(action_edit.description.rfind(cut + " It lands in the project's Library, never in a repo.", 0), 0u);
  EXPECT_EQ(action_edit.description.find("It proposes, because"), std::string::npos);
  for (const Tool* t : {&action_set, &action_edit}) {
    EXPECT_TRUE(t->description.ends_with(" so say in your reply what you asked for.")) << t->name;
    // The descriptions are joined from pieces, and a double space would mean that two pieces both
    // brought one.
    EXPECT_EQ(t->description.find("  "), std::string::npos) << t->name;
  }
}

}  // namespace
