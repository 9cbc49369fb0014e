/*
 * Checks the descriptors an assistant is shown for the project tools, without running a tool.
 * mcp::shown turns each tool into a Tool for the assistant role, and the tests compare its
 * input_schema and description with the argument records the tools decode, so a key added to a
 * record but not to its schema fails here. record_keys reads the names from the record's own field
 * table and property_keys reads them from the schema. The last test holds text lengths to a band
 * around a stated number.
 */
#include "mcp/project/project_schema.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "agents/agents.h"
#include "mcp/project/project_tools.h"
#include "mcp/text.h"

namespace {

using mcp::Json;
using mcp::schema::Tool;

// The JSON names a record decodes, in declaration order (a collecting field has none).
template <class R>
std::vector<std::string> record_keys() {
  std::vector<std::string> names;
  // std::apply unpacks the tuple of field descriptors and the comma fold visits them left to
  // right, which keeps declaration order. Both branches of the conditional must have type void:
  // push_back returns nothing, and void() stands in for a field with an empty name.
  std::apply([&](const auto&... f) { ((f.name.empty() ? void() : names.push_back(std::string(f.name))), ...); },
             R::fields());
  return names;
}

// Keys come out in the order Json holds them, and the callers rely on that: comparing this vector
// with record_keys checks the order of the properties as well as their names. Sort both sides
// first where order must not count.
std::vector<std::string> property_keys(const Json& schema) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : schema["properties"].items()) keys.push_back(k);
  return keys;
}

TEST(ProjectDescriptors, InTheAssistantsListInOrder) {
  auto list = mcp::schema::assistant_tools();
  std::vector<std::string> names;
  for (const auto& t : list) names.push_back(t.name);
  // Gives the position of a name in the list. An absent name gets the list's size, so it ranks
  // behind all present ones; get_project is therefore tested on both sides, and its absence would
  // fail the comparison with create_task.
  auto at = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("get_task"), at("get_project"));
  EXPECT_LT(at("get_project"), at("create_task"));
  // Starts one past reset_task. The eight names are copied out before anything is compared, so
  // reset_task has to be listed with at least eight names behind it; the comparison then fixes
  // both membership and order of that block.
  auto from = names.begin() + at("reset_task") + 1;
  EXPECT_EQ(std::vector<std::string>(from, from + 8),
            (std::vector<std::string>{"update_project", "add_repo", "update_repo", "remove_repo", "set_action",
                                      "delete_action", "set_column", "delete_column"}));
  EXPECT_LT(at("delete_column"), at("name_chat"));
  for (const auto& role : {mcp::schema::task_tools(), mcp::schema::action_tools()})
    for (const auto& t : role) EXPECT_TRUE(t.name.find("project") == std::string::npos) << t.name;
}

TEST(ProjectDescriptors, SchemasOfferExactlyTheRecordsKeys) {
  using namespace mcp::project;
  struct Case {
    Tool tool;
    std::vector<std::string> keys;
    std::vector<std::string> required;
  };
  // Each row pairs a tool with the record it decodes and the keys a caller must pass. Keys are
  // taken from the record type rather than spelled out, so a new field needs no edit here, while a
  // newly required one does.
  const Case cases[] = {
      {mcp::shown(mcp::project::tool::get_project, mcp::Role::assistant), record_keys<Empty>(), {}},
      {mcp::shown(mcp::project::tool::update_project, mcp::Role::assistant), record_keys<ProjectArgs>(), {}},
      {mcp::shown(mcp::project::tool::add_repo, mcp::Role::assistant), record_keys<AddRepoArgs>(), {"path"}},
      {mcp::shown(mcp::project::tool::update_repo, mcp::Role::assistant), record_keys<UpdateRepoArgs>(), {"repo"}},
      {mcp::shown(mcp::project::tool::remove_repo, mcp::Role::assistant), record_keys<RepoArg>(), {"repo"}},
      {mcp::shown(mcp::project::tool::delete_action, mcp::Role::assistant), record_keys<NameArg>(), {"name"}},
      {mcp::shown(mcp::project::tool::set_column, mcp::Role::assistant), record_keys<ColumnArgs>(), {"name", "after"}},
      {mcp::shown(mcp::project::tool::delete_column, mcp::Role::assistant), record_keys<IdArg>(), {"id"}},
  };
  for (const auto& c : cases) {
    const Json& s = c.tool.input_schema;
    EXPECT_EQ(property_keys(s), c.keys) << c.tool.name;
    // A schema with nothing required leaves the member out instead of holding an empty array, so
    // absence is read as an empty list. The exact text checked for get_project at the end of this
    // test shows the same.
    EXPECT_EQ(s.contains("required") ? s["required"].get<std::vector<std::string>>() : std::vector<std::string>(),
              c.required)
        << c.tool.name;
  }
  // set_action offers the same 23 keys, in the order its table shows them.
  auto action = record_keys<ActionArgs>();
  auto offered = property_keys(mcp::shown(mcp::project::tool::set_action, mcp::Role::assistant).input_schema);
  EXPECT_EQ(offered.size(), 23u);
  // Sorted copies are compared because the schema's order for set_action is not the record's
  // declaration order. The separate count of 23 also catches a key added to or dropped from both
  // sides at once, which the comparison alone would let through.
  std::vector<std::string> a = action, b = offered;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
  EXPECT_EQ(
      property_keys(
          mcp::shown(mcp::project::tool::set_action, mcp::Role::assistant).input_schema["properties"]["keepScript"]),
      record_keys<KeepScriptArgs>());
  EXPECT_EQ(mcp::shown(mcp::project::tool::get_project, mcp::Role::assistant).input_schema.dump(),
            R"({"type":"object","properties":{}})");
}

TEST(ProjectDescriptors, ShapesAndEnums) {
  Json action = mcp::shown(mcp::project::tool::set_action, mcp::Role::assistant).input_schema;
  const Json& p = action["properties"];
  EXPECT_EQ(p["kind"].dump(), R"({"type":"string","enum":["merge","command","prompt"]})");
  Json keep = p["keepScript"];
  std::vector<std::string> keep_keys;
  for (const auto& [k, v] : keep.items()) keep_keys.push_back(k);
  // The whole key list is compared, so this also proves that keepScript has no required member: an
  // empty object is a valid value for it. Its additionalProperties of false closes the nested
  // object to unknown keys.
  EXPECT_EQ(keep_keys, (std::vector<std::string>{"type", "properties", "additionalProperties", "description"}));
  EXPECT_EQ(keep["additionalProperties"], false);
  EXPECT_EQ(p["params"]["items"]["required"], Json::array({"name"}));
  EXPECT_EQ(p["repos"]["items"], Json({{"type", "string"}}));

  // The expected enum is built from the agents table, keeping the entries whose turn is set, in
  // table order. An agent added there changes both sides together, so this list needs no upkeep.
  Json agents = Json::array();
  for (const auto& a : agents::AGENTS)
    if (a.turn) agents.push_back(std::string(a.id));
  EXPECT_EQ(p["agent"]["enum"], agents);

  // Copies the properties out of the descriptor, which is a temporary that ends with this
  // statement; a plain pointer into it would dangle on the following lines.
  Json project = mcp::shown(mcp::project::tool::update_project, mcp::Role::assistant).input_schema["properties"];
  for (const char* gate : {"readyGate", "approvedGate"})
    EXPECT_EQ(project[gate]["enum"], Json::array({"user", "none", "action"})) << gate;
  // ticketBranches is an open map from ticket key to branch. Its keys can't be listed ahead, so
  // the schema constrains the values to strings and has no properties member.
  EXPECT_EQ(project["ticketBranches"]["additionalProperties"], Json({{"type", "string"}}));
  EXPECT_FALSE(project["ticketBranches"].contains("properties"));
  EXPECT_EQ(project["assistantAllow"]["items"], Json({{"type", "string"}}));
  EXPECT_EQ(
      mcp::shown(mcp::project::tool::set_column, mcp::Role::assistant).input_schema["properties"]["after"]["enum"],
      Json::array({"backlog", "review", "approved"}));
}

// Long texts are written to the stated length; each proposing tool says that it proposes last.
TEST(ProjectDescriptors, TextLengths) {
  struct Case {
    Tool tool;
    std::size_t about;
  };
  const Case cases[] = {
      {mcp::shown(mcp::project::tool::get_project, mcp::Role::assistant), 679},
      {mcp::shown(mcp::project::tool::update_project, mcp::Role::assistant), 470},
      {mcp::shown(mcp::project::tool::add_repo, mcp::Role::assistant), 320},
      {mcp::shown(mcp::project::tool::update_repo, mcp::Role::assistant), 740},
      {mcp::shown(mcp::project::tool::remove_repo, mcp::Role::assistant), 200},
      {mcp::shown(mcp::project::tool::set_action, mcp::Role::assistant), 785},
      {mcp::shown(mcp::project::tool::delete_action, mcp::Role::assistant), 250},
      {mcp::shown(mcp::project::tool::set_column, mcp::Role::assistant), 1165},
      {mcp::shown(mcp::project::tool::delete_column, mcp::Role::assistant), 465},
  };
  for (const auto& c : cases) {
    std::size_t n = mcp::chars(c.tool.description);
    // Both bounds are strict and use integer division. For an about of 679 they are 679 * 8 / 10 =
    // 543 and 679 * 12 / 10 = 814, so lengths from 544 to 813 pass. A text rewritten beyond its
    // band needs a new number in the table.
    EXPECT_GT(n, c.about * 8 / 10) << c.tool.name;
    EXPECT_LT(n, c.about * 12 / 10) << c.tool.name;
    if (c.tool.name != "get_project") {
      // The leading full stop is part of the suffix, so the sentence before it has to be finished.
      // get_project is exempt because it only reads and has nothing to propose.
      EXPECT_TRUE(c.tool.description.ends_with(". Proposes; the human confirms.")) << c.tool.name;
    }
  }
  struct Property {
    Tool tool;
    const char* key;
    std::size_t about;
  };
  const Property properties[] = {
      {mcp::shown(mcp::project::tool::update_project, mcp::Role::assistant), "ticketBranch", 380},
      {mcp::shown(mcp::project::tool::update_project, mcp::Role::assistant), "ticketBranches", 490},
      {mcp::shown(mcp::project::tool::update_project, mcp::Role::assistant), "ticketUrl", 240},
      {mcp::shown(mcp::project::tool::update_project, mcp::Role::assistant), "assistantInstructions", 300},
      {mcp::shown(mcp::project::tool::update_project, mcp::Role::assistant), "taskInstructions", 350},
      {mcp::shown(mcp::project::tool::update_project, mcp::Role::assistant), "assistantAllow", 1000},
      {mcp::shown(mcp::project::tool::update_project, mcp::Role::assistant), "reviewRuns", 530},
      {mcp::shown(mcp::project::tool::update_project, mcp::Role::assistant), "readyGate", 350},
      {mcp::shown(mcp::project::tool::update_project, mcp::Role::assistant), "readyGateRuns", 220},
      {mcp::shown(mcp::project::tool::update_project, mcp::Role::assistant), "approvedGate", 500},
      {mcp::shown(mcp::project::tool::update_project, mcp::Role::assistant), "approvedGateRuns", 570},
      {mcp::shown(mcp::project::tool::update_project, mcp::Role::assistant), "maxConcurrent", 220},
      {mcp::shown(mcp::project::tool::update_repo, mcp::Role::assistant), "setup", 240},
      {mcp::shown(mcp::project::tool::update_repo, mcp::Role::assistant), "readOnly", 230},
      {mcp::shown(mcp::project::tool::set_action, mcp::Role::assistant), "exits", 361},
      {mcp::shown(mcp::project::tool::set_action, mcp::Role::assistant), "repo", 207},
      {mcp::shown(mcp::project::tool::set_action, mcp::Role::assistant), "params", 479},
      {mcp::shown(mcp::project::tool::set_action, mcp::Role::assistant), "check", 341},
      {mcp::shown(mcp::project::tool::set_action, mcp::Role::assistant), "askOnConflict", 295},
      {mcp::shown(mcp::project::tool::set_action, mcp::Role::assistant), "once", 528},
      {mcp::shown(mcp::project::tool::set_action, mcp::Role::assistant), "queue", 402},
      {mcp::shown(mcp::project::tool::set_action, mcp::Role::assistant), "keepScript", 305},
      {mcp::shown(mcp::project::tool::set_action, mcp::Role::assistant), "needsWorktree", 227},
      {mcp::shown(mcp::project::tool::set_action, mcp::Role::assistant), "model", 266},
      {mcp::shown(mcp::project::tool::set_action, mcp::Role::assistant), "answers", 434},
      {mcp::shown(mcp::project::tool::set_action, mcp::Role::assistant), "maxRounds", 346},
      {mcp::shown(mcp::project::tool::set_action, mcp::Role::assistant), "newTab", 284},
      {mcp::shown(mcp::project::tool::set_column, mcp::Role::assistant), "after", 524},
      {mcp::shown(mcp::project::tool::set_column, mcp::Role::assistant), "gate", 438},
      {mcp::shown(mcp::project::tool::set_column, mcp::Role::assistant), "gateRuns", 281},
      {mcp::shown(mcp::project::tool::set_column, mcp::Role::assistant), "runs", 322},
      {mcp::shown(mcp::project::tool::set_column, mcp::Role::assistant), "position", 428},
  };
  for (const auto& c : properties) {
    std::size_t n = mcp::chars(c.tool.input_schema["properties"][c.key]["description"].get<std::string>());
    // The measured length is printed with the key, so a failure gives the number to shorten the
    // text by or to enter in the table. An about of 281 allows 225 to 336.
    EXPECT_GT(n, c.about * 8 / 10) << c.tool.name << "." << c.key << " " << n;
    EXPECT_LT(n, c.about * 12 / 10) << c.tool.name << "." << c.key << " " << n;
  }
}

}  // namespace
