#include "mcp/project_schema.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "agents/agents.h"
#include "mcp/project_tools.h"
#include "mcp/text.h"

namespace {

using mcp::Json;
using mcp::schema::Tool;

// The JSON names a record decodes, in declaration order (a collecting field has none).
template <class R>
std::vector<std::string> record_keys() {
  std::vector<std::string> names;
  std::apply([&](const auto&... f) { ((f.name.empty() ? void() : names.push_back(std::string(f.name))), ...); },
             R::fields());
  return names;
}

std::vector<std::string> property_keys(const Json& schema) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : schema["properties"].items()) keys.push_back(k);
  return keys;
}

TEST(ProjectDescriptors, InTheAssistantsListInOrder) {
  auto list = mcp::schema::assistant_tools();
  std::vector<std::string> names;
  for (const auto& t : list) names.push_back(t.name);
  auto at = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("get_task"), at("get_project"));
  EXPECT_LT(at("get_project"), at("create_task"));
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
  const Case cases[] = {
      {mcp::schema::get_project(), record_keys<Empty>(), {}},
      {mcp::schema::update_project(), record_keys<ProjectArgs>(), {}},
      {mcp::schema::add_repo(), record_keys<AddRepoArgs>(), {"path"}},
      {mcp::schema::update_repo(), record_keys<UpdateRepoArgs>(), {"repo"}},
      {mcp::schema::remove_repo(), record_keys<RepoArg>(), {"repo"}},
      {mcp::schema::delete_action(), record_keys<NameArg>(), {"name"}},
      {mcp::schema::set_column(), record_keys<ColumnArgs>(), {"name", "after"}},
      {mcp::schema::delete_column(), record_keys<IdArg>(), {"id"}},
  };
  for (const auto& c : cases) {
    const Json& s = c.tool.input_schema;
    EXPECT_EQ(property_keys(s), c.keys) << c.tool.name;
    EXPECT_EQ(s.contains("required") ? s["required"].get<std::vector<std::string>>() : std::vector<std::string>(),
              c.required)
        << c.tool.name;
  }
  // set_action offers the same 23 keys, in the order its table shows them.
  auto action = record_keys<ActionArgs>();
  auto offered = property_keys(mcp::schema::set_action().input_schema);
  EXPECT_EQ(offered.size(), 23u);
  std::vector<std::string> a = action, b = offered;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
  EXPECT_EQ(property_keys(mcp::schema::set_action().input_schema["properties"]["keepScript"]),
            record_keys<KeepScriptArgs>());
  EXPECT_EQ(mcp::schema::get_project().input_schema.dump(), R"({"type":"object","properties":{}})");
}

TEST(ProjectDescriptors, ShapesAndEnums) {
  Json action = mcp::schema::set_action().input_schema;
  const Json& p = action["properties"];
  EXPECT_EQ(p["kind"].dump(), R"({"type":"string","enum":["merge","command","prompt"]})");
  Json keep = p["keepScript"];
  std::vector<std::string> keep_keys;
  for (const auto& [k, v] : keep.items()) keep_keys.push_back(k);
  EXPECT_EQ(keep_keys, (std::vector<std::string>{"type", "properties", "additionalProperties", "description"}));
  EXPECT_EQ(keep["additionalProperties"], false);
  EXPECT_EQ(p["params"]["items"]["required"], Json::array({"name"}));
  EXPECT_EQ(p["repos"]["items"], Json({{"type", "string"}}));

  Json agents = Json::array();
  for (const auto& a : agents::AGENTS)
    if (a.turn) agents.push_back(std::string(a.id));
  EXPECT_EQ(p["agent"]["enum"], agents);

  Json project = mcp::schema::update_project().input_schema["properties"];
  for (const char* gate : {"readyGate", "approvedGate"})
    EXPECT_EQ(project[gate]["enum"], Json::array({"user", "none", "action"})) << gate;
  EXPECT_EQ(project["ticketBranches"]["additionalProperties"], Json({{"type", "string"}}));
  EXPECT_FALSE(project["ticketBranches"].contains("properties"));
  EXPECT_EQ(project["assistantAllow"]["items"], Json({{"type", "string"}}));
  EXPECT_EQ(mcp::schema::set_column().input_schema["properties"]["after"]["enum"],
            Json::array({"backlog", "review", "approved"}));
}

// Long texts are written to the stated length; each proposing tool says that it proposes last.
TEST(ProjectDescriptors, TextLengths) {
  struct Case {
    Tool tool;
    std::size_t about;
  };
  const Case cases[] = {
      {mcp::schema::get_project(), 679},    {mcp::schema::update_project(), 470}, {mcp::schema::add_repo(), 320},
      {mcp::schema::update_repo(), 740},    {mcp::schema::remove_repo(), 200},    {mcp::schema::set_action(), 785},
      {mcp::schema::delete_action(), 250},  {mcp::schema::set_column(), 1165},    {mcp::schema::delete_column(), 465},
  };
  for (const auto& c : cases) {
    std::size_t n = mcp::chars(c.tool.description);
    EXPECT_GT(n, c.about * 8 / 10) << c.tool.name;
    EXPECT_LT(n, c.about * 12 / 10) << c.tool.name;
    if (c.tool.name != "get_project") {
      EXPECT_TRUE(c.tool.description.ends_with(". Proposes; the human confirms.")) << c.tool.name;
    }
  }
  struct Property {
    Tool tool;
    const char* key;
    std::size_t about;
  };
  const Property properties[] = {
      {mcp::schema::update_project(), "ticketBranch", 380},  {mcp::schema::update_project(), "ticketBranches", 490},
      {mcp::schema::update_project(), "ticketUrl", 240},     {mcp::schema::update_project(), "assistantInstructions", 300},
      {mcp::schema::update_project(), "taskInstructions", 350}, {mcp::schema::update_project(), "assistantAllow", 1000},
      {mcp::schema::update_project(), "reviewRuns", 530},    {mcp::schema::update_project(), "readyGate", 350},
      {mcp::schema::update_project(), "readyGateRuns", 220}, {mcp::schema::update_project(), "approvedGate", 500},
      {mcp::schema::update_project(), "approvedGateRuns", 570}, {mcp::schema::update_project(), "maxConcurrent", 220},
      {mcp::schema::update_repo(), "setup", 240},            {mcp::schema::update_repo(), "readOnly", 230},
      {mcp::schema::set_action(), "exits", 361},             {mcp::schema::set_action(), "repo", 207},
      {mcp::schema::set_action(), "params", 479},            {mcp::schema::set_action(), "check", 341},
      {mcp::schema::set_action(), "askOnConflict", 295},     {mcp::schema::set_action(), "once", 528},
      {mcp::schema::set_action(), "queue", 402},             {mcp::schema::set_action(), "keepScript", 305},
      {mcp::schema::set_action(), "needsWorktree", 227},     {mcp::schema::set_action(), "model", 266},
      {mcp::schema::set_action(), "answers", 434},           {mcp::schema::set_action(), "maxRounds", 346},
      {mcp::schema::set_action(), "newTab", 284},            {mcp::schema::set_column(), "after", 524},
      {mcp::schema::set_column(), "gate", 438},              {mcp::schema::set_column(), "gateRuns", 281},
      {mcp::schema::set_column(), "runs", 322},              {mcp::schema::set_column(), "position", 428},
  };
  for (const auto& c : properties) {
    std::size_t n = mcp::chars(c.tool.input_schema["properties"][c.key]["description"].get<std::string>());
    EXPECT_GT(n, c.about * 8 / 10) << c.tool.name << "." << c.key << " " << n;
    EXPECT_LT(n, c.about * 12 / 10) << c.tool.name << "." << c.key << " " << n;
  }
}

}  // namespace
