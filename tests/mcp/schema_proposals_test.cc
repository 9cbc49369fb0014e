/*
 * Pins down the tools that let the assistant propose changes to cards: their order, exact wording
 * and JSON schemas. The tests take either the assistant's whole list and look a tool up by name,
 * or a single descriptor through mcp::shown. Most schemas are compared as dumped text, so the
 * order of keys counts as much as their content.
 */
#include "mcp/tasks/task_schema.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using mcp::Json;
using mcp::schema::Tool;

// The result refers into the list passed in, so the tests keep that list in a local variable while
// they use the tool.
const Tool& named(const std::vector<Tool>& list, std::string_view name) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Tool& t) { return t.name == name; });
  EXPECT_NE(it, list.end()) << name;
  return *it;
}

TEST(ProposalDescriptors, InTheAssistantsListInOrder) {
  auto list = mcp::schema::assistant_tools();
  std::vector<std::string> names;
  for (const auto& t : list) names.push_back(t.name);
  auto at = std::find(names.begin(), names.end(), "update_task");
  ASSERT_NE(at, names.end());
  // The five must be neighbours: a tool slipped in between them fails here, while one added before
  // or after the group does not.
  EXPECT_EQ(std::vector<std::string>(at, std::min(at + 5, names.end())),
            (std::vector<std::string>{"update_task", "reorder_task", "move_task", "delete_task", "reset_task"}));
  for (const char* name : {"update_task", "reorder_task", "move_task", "delete_task", "reset_task"}) {
    const Tool& t = named(list, name);
    EXPECT_TRUE(t.description.ends_with(". Proposes; the human confirms.")) << name;
    // Proposing belongs to the assistant alone, so neither the card list nor the action list may
    // hold a tool of the same name.
    for (const auto& tool : {mcp::schema::task_tools(), mcp::schema::action_tools()})
      EXPECT_TRUE(std::none_of(tool.begin(), tool.end(), [&](const Tool& x) { return x.name == name; })) << name;
  }
}

TEST(ProposalDescriptors, Schemas) {
  auto list = mcp::schema::assistant_tools();
  struct Case {
    const char* name;
    const char* schema;
  };
  const Case cases[] = {
      {"reorder_task",
       R"({"type":"object","properties":{"id":{"type":"string"},"position":{"type":"integer","description":"1 is the top of the column."}},"required":["id","position"]})"},
      {"move_task",
       R"({"type":"object","properties":{"tasks":{"type":"array","items":{"type":"string"}},"column":{"type":"string"}},"required":["tasks","column"]})"},
      {"delete_task", R"({"type":"object","properties":{"id":{"type":"string"}},"required":["id"]})"},
      {"reset_task", R"({"type":"object","properties":{"id":{"type":"string"}},"required":["id"]})"},
  };
  // Reordering the properties of a descriptor fails here even though the schema would accept the
  // same input.
  for (const auto& c : cases) EXPECT_EQ(named(list, c.name).input_schema.dump(), c.schema) << c.name;

  EXPECT_EQ(named(list, "reorder_task").description,
            "Move a card up or down within its own column. Board order is the human's priority order, so this is how "
            "\"put the auth work at the top\" is done. Proposes; the human confirms.");
  EXPECT_EQ(named(list, "delete_task").description,
            "Remove a card from Backlog. Anywhere else a card owns a branch, a worktree or a session, and deleting it "
            "would strand them. Proposes; the human confirms.");
}

TEST(ProposalDescriptors, UpdateTask) {
  const Tool t = mcp::shown(mcp::tasks::tool::update_task, mcp::Role::assistant);
  const Json& s = t.input_schema;
  // Nothing is marked as required, so a call that gives id and one that gives tasks both fit the
  // schema.
  EXPECT_FALSE(s.contains("required"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : s["properties"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "tasks", "title", "body", "repos", "branch", "base", "target",
                                            "ticket", "feature", "startsAfter", "links", "fields"}));
  const Json& p = s["properties"];
  EXPECT_EQ(p["title"].dump(), R"({"type":"string"})");
  EXPECT_EQ(p["body"].dump(), R"({"type":"string"})");
  EXPECT_EQ(p["tasks"]["items"].dump(), R"({"type":"string"})");
  // Type must come first and description last, with items in between.
  EXPECT_EQ(p["tasks"].begin().key(), "type");
  EXPECT_EQ(std::prev(p["tasks"].end()).key(), "description");
  EXPECT_EQ(p["links"]["description"],
            "The documents, pages, sketches and files this card is about. Send the whole list every time; an empty "
            "one clears it. A label, so it can be set in any column. One card at a time.");
  EXPECT_TRUE(p["fields"]["description"].get<std::string>().ends_with(
      ". Labels, so they can be set in any column. One card at a time."));
  EXPECT_NE(p["branch"]["description"].get<std::string>().find("\"morvex/<card id>-\""), std::string::npos);
  // Counts the keys inside each property's schema: startsAfter has three, the other four have two.
  for (const char* key : {"base", "target", "ticket", "feature", "startsAfter"})
    EXPECT_EQ(p[key].size(), std::string(key) == "startsAfter" ? 3u : 2u) << key;
}

}  // namespace
