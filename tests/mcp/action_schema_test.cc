/*
 * Pins the tools offered to an action run and to the assistant: their order, their input schemas
 * and the tidiness of their descriptions. Lists are built by the schema functions and searched by
 * name; schemas are compared either as dumped text or with the shared builders that both roles
 * use.
 */
#include "mcp/action/action_schema.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "mcp/tasks/task_schema.h"

namespace {

using mcp::Json;
using mcp::schema::Tool;
using Ids = std::vector<std::string>;

// Returns a reference into `list`, so a result taken from a temporary list must be used within the
// same expression. A missing tool throws, which fails the test with the tool's name.
const Tool& named(const std::vector<Tool>& list, const std::string& name) {
  for (const auto& t : list)
    if (t.name == name) return t;
  throw std::runtime_error("no tool " + name);
}

TEST(ActionSchema, TheRunsListInOrder) {
  // The Library's tools take places 2 to 9 as they land; these keep their order around them.
  const Ids order = {"get_diff",      "add_review_comment", "resolve_review_comment", "submit_review",
                     "run_in_window", "set_task_fields",    "set_task_links",         "decide",
                     "fail"};
  Ids got;
  auto list = mcp::schema::action_tools();
  // Other tools are skipped, so new ones may be added between these, but a missing or swapped one
  // fails.
  for (const auto& t : list)
    if (std::find(order.begin(), order.end(), t.name) != order.end()) got.push_back(t.name);
  EXPECT_EQ(got, order);
  EXPECT_EQ(list.front().name, "get_task");
  EXPECT_EQ(list.back().name, "fail");
}

TEST(ActionSchema, Schemas) {
  auto run = mcp::schema::action_tools();
  auto assistant = mcp::schema::assistant_tools();
  struct Case {
    Tool tool;
    const char* schema;
  };
  const Case cases[] = {
      {named(run, "submit_review"), R"({"type":"object","properties":{}})"},
      {named(run, "fail"),
       R"({"type":"object","properties":{"because":{"type":"string","description":"What you could not do and why, in a sentence or two. It is what the card shows as the failure."}},"required":["because"]})"},
  };
  // Comparing the text pins the order of the keys as well as their values.
  for (const auto& c : cases) EXPECT_EQ(c.tool.input_schema.dump(), c.schema) << c.tool.name;

  // The review schemas: without the card id for the run, with it for the assistant.
  EXPECT_EQ(named(run, "get_diff").input_schema, mcp::schema::diffing(false));
  EXPECT_EQ(named(assistant, "get_diff").input_schema, mcp::schema::diffing(true));
  EXPECT_EQ(named(run, "add_review_comment").input_schema, mcp::schema::commenting(false));
  EXPECT_EQ(named(assistant, "add_review_comment").input_schema, mcp::schema::commenting(true));
  // An action run may set other things than `fields`, so nothing is required of it, unlike the
  // tool of the same name in the task list.
  EXPECT_FALSE(named(run, "set_task_fields").input_schema.contains("required"));
  EXPECT_EQ(named(mcp::schema::task_tools(), "set_task_fields").input_schema["required"], Json::array({"fields"}));

  // set_task_links changes the name text alone.
  Json links = named(run, "set_task_links").input_schema["properties"]["links"];
  // Built with the same outer description, the two differ before the patch below and match after
  // it, so the name's text is the whole difference.
  Json built = mcp::schema::links(links["description"].get<std::string>());
  EXPECT_NE(links, built);
  built["items"]["properties"]["name"]["description"] =
      "The file, by the name list_pages or list_sketches gives, or a document's name. Not its title.";
  EXPECT_EQ(links.dump(), built.dump());
}

TEST(ActionSchema, DescriptionsHaveNoStrayBlanks) {
  std::vector<Tool> all = mcp::schema::action_tools();
  for (const auto& t : mcp::schema::assistant_tools()) all.push_back(t);
  for (const auto& t : all) {
    // Double blanks are the usual trace of string literals joined with a space on both sides.
    EXPECT_EQ(t.description.find("  "), std::string::npos) << t.name;
    EXPECT_NE(t.description.front(), ' ') << t.name;
    EXPECT_NE(t.description.back(), ' ') << t.name;
  }
}

}  // namespace
