/*
 * Pins the tool lists and JSON schemas that mcp::schema builds for card agents, action runs and
 * the assistant. Tests fetch a list and pick a tool out of it by name, or call a builder directly,
 * and compare the result with literal text or with another role's copy. Many schemas are compared
 * as dumps or key lists, so the order of keys counts as well as their content.
 */
#include "mcp/tasks/task_schema.h"

#include <gtest/gtest.h>

#include "mcp/project_fixture.h"

namespace {

using mcp::Json;
using mcp::schema::Tool;
using Ids = std::vector<std::string>;

Ids names(const std::vector<Tool>& list) {
  Ids out;
  for (const auto& t : list) out.push_back(t.name);
  return out;
}

// Returns a reference into the list, to the first tool of that name. When the list is a temporary,
// the result has to be copied within the same statement, as the tests below do. A missing tool
// throws, which fails the test at that point.
const Tool& named(const std::vector<Tool>& list, const std::string& name) {
  for (const auto& t : list) {
    if (t.name == name) return t;
  }
  throw std::runtime_error("no tool " + name);
}

// Gives the keys in the object's own iteration order. Expected lists such as column, repos,
// feature are not alphabetical, so they hold only while Json keeps insertion order.
Ids keys(const Json& o) {
  Ids out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(TaskSchema, ListsKeepTheirOrder) {
  // Tools of other modules join these lists at their own places as they land.
  auto card = names(mcp::schema::task_tools());
  // Cuts the list to its first seven names, so a tool added after them passes while one inserted
  // among them fails. A shorter list would be padded with empty names and fail too.
  card.resize(7);
  EXPECT_EQ(card,
            (Ids{"complete", "reply", "list_tasks", "get_task", "selected_task", "create_task", "set_task_fields"}));
  EXPECT_EQ(names(mcp::schema::action_tools()).front(), "get_task");
  auto assistant = names(mcp::schema::assistant_tools());
  // Gives a tool's index. A name that is not in the list gives the list's size, which is larger
  // than any real index.
  auto at = [&](const char* n) { return std::find(assistant.begin(), assistant.end(), n) - assistant.begin(); };
  EXPECT_EQ(at("list_tasks"), 0);
  EXPECT_LT(at("get_task"), at("create_task"));
  EXPECT_LT(at("create_task"), at("show_task"));
  EXPECT_LT(at("show_task"), at("name_chat"));
}

TEST(TaskSchema, GetTaskPerRole) {
  const Tool card = named(mcp::schema::task_tools(), "get_task");
  const Tool action = named(mcp::schema::action_tools(), "get_task");
  const Tool assistant = named(mcp::schema::assistant_tools(), "get_task");
  // Comparing the whole dump also proves that there is no required key here: id is optional for a
  // card agent and an action run, and mandatory for the assistant.
  EXPECT_EQ(card.input_schema.dump(), R"({"type":"object","properties":{"id":{"type":"string"}}})");
  EXPECT_EQ(action.input_schema, card.input_schema);
  EXPECT_EQ(assistant.input_schema.dump(),
            R"({"type":"object","properties":{"id":{"type":"string"}},"required":["id"]})");
  std::string attention(mcp::schema::ATTENTION_TEXT);
  EXPECT_EQ(attention.rfind("Each task carries attention:", 0), 0u);
  EXPECT_EQ(assistant.description.rfind("Everything the board knows about one task", 0), 0u);
  // Ends-with check: the last attention.size() characters are cut off and the attention text is
  // put back, which restores the description only if it ended with that text.
  EXPECT_EQ(assistant.description,
            assistant.description.substr(0, assistant.description.size() - attention.size()) + attention);
  EXPECT_NE(assistant.description.find("which only the review pane sees. Each task carries attention:"),
            std::string::npos);
  EXPECT_NE(card.description.find(" Each task carries attention:"), std::string::npos);
  EXPECT_EQ(action.description.find("attention"), std::string::npos);
}

TEST(TaskSchema, ListTasks) {
  const Tool card = named(mcp::schema::task_tools(), "list_tasks");
  const Tool assistant = named(mcp::schema::assistant_tools(), "list_tasks");
  EXPECT_EQ(card.description, assistant.description);
  EXPECT_EQ(card.input_schema, assistant.input_schema);
  const Json& props = card.input_schema["properties"];
  EXPECT_EQ(keys(props), (Ids{"column", "repos", "feature", "ticket", "q", "limit", "archived"}));
  EXPECT_FALSE(card.input_schema.contains("required"));
  EXPECT_EQ(keys(props["column"]), (Ids{"type", "items", "description"}));
  // The cap of 50 is worded here and again in the tool's own description, checked just below, so a
  // new cap has to change both texts.
  EXPECT_EQ(
      props["limit"]["description"],
      "How many tasks to answer with, at most. Defaults to 50, taken from the top in board order. A larger number "
      "still answers with 50.");
  EXPECT_NE(card.description.find("At most 50 tasks come back"), std::string::npos);
  EXPECT_EQ(card.description.substr(card.description.size() - mcp::schema::ATTENTION_TEXT.size()),
            mcp::schema::ATTENTION_TEXT);
}

TEST(TaskSchema, CardAgentTools) {
  auto list = mcp::schema::task_tools();
  EXPECT_EQ(named(list, "selected_task").input_schema.dump(), R"({"type":"object","properties":{}})");
  const Json complete = named(list, "complete").input_schema;
  EXPECT_EQ(keys(complete["properties"]), (Ids{"summary", "howToTest", "risks"}));
  EXPECT_FALSE(complete.contains("required"));
  EXPECT_EQ(named(list, "reply").input_schema["required"], Json::array({"comment", "body"}));

  const Json card = named(list, "create_task").input_schema;
  const Json assistant = named(mcp::schema::assistant_tools(), "create_task").input_schema;
  EXPECT_EQ(keys(card["properties"]), (Ids{"title", "body", "repos", "ticket", "feature", "base", "target",
                                           "startsAfter", "links", "fields", "start"}));
  EXPECT_EQ(keys(assistant["properties"]), (Ids{"title", "body", "repos", "ticket", "feature", "base", "target",
                                                "startsAfter", "links", "fields", "start", "repoComment"}));
  EXPECT_EQ(card["required"], Json::array({"title", "body"}));
  // The two differ only in body and start (and repoComment).
  for (const char* same : {"title", "repos", "ticket", "feature", "base", "target", "startsAfter", "links", "fields"}) {
    EXPECT_EQ(card["properties"][same], assistant["properties"][same]) << same;
  }
  EXPECT_NE(card["properties"]["body"], assistant["properties"]["body"]);
  // The loop has shown the two fields properties equal, so this one check covers the assistant's
  // wording too.
  EXPECT_EQ(card["properties"]["fields"]["description"], mcp::schema::FIELDS_TEXT);
}

TEST(TaskSchema, SharedBuilders) {
  EXPECT_EQ(
      mcp::schema::links("").dump(),
      R"({"type":"array","description":"","items":{"type":"object","properties":{"kind":{"type":"string","enum":["plan","document","page","sketch","file"],"description":"What the file is. A plan is a document that the card is built from."},"name":{"type":"string","description":"The file, by the name list_documents, list_pages, list_sketches or list_files gives. Not its title."}},"required":["kind","name"]}})");
  // The argument becomes the description. A field's value is either one string or an object of
  // strings, as in {"PR": {"web": "x"}} for a field held per repo.
  EXPECT_EQ(
      mcp::schema::card_fields("F").dump(),
      R"({"type":"object","description":"F","additionalProperties":{"anyOf":[{"type":"string"},{"type":"object","additionalProperties":{"type":"string"}}]}})");
  Json diff = mcp::schema::diffing(false), diff_id = mcp::schema::diffing(true);
  EXPECT_EQ(keys(diff), (Ids{"type", "properties"}));
  EXPECT_EQ(keys(diff_id), (Ids{"type", "properties", "required"}));
  EXPECT_EQ(keys(diff_id["properties"]), (Ids{"repo", "since", "id"}));
  EXPECT_EQ(diff_id["required"], Json::array({"id"}));
  EXPECT_EQ(diff["properties"]["since"]["type"], Json::array({"string", "integer"}));
  Json comment = mcp::schema::commenting(false), comment_id = mcp::schema::commenting(true);
  EXPECT_EQ(comment["required"], Json::array({"repo", "file", "context", "line", "body"}));
  EXPECT_EQ(keys(comment_id["properties"]), (Ids{"repo", "file", "context", "line", "body", "id"}));
  // With the flag, id comes last among the properties but first in required, so the two lists do
  // not follow one order.
  EXPECT_EQ(comment_id["required"], Json::array({"id", "repo", "file", "context", "line", "body"}));
}

TEST(TaskSchema, AssistantOnlyTools) {
  auto list = mcp::schema::assistant_tools();
  EXPECT_EQ(named(list, "show_task").input_schema.dump(),
            R"({"type":"object","properties":{"id":{"type":"string"}},"required":["id"]})");
  EXPECT_EQ(
      named(list, "name_chat").input_schema.dump(),
      R"({"type":"object","properties":{"title":{"type":"string","description":"The name, 48 characters at most. No quotes and no full stop."}},"required":["title"]})");
  const std::string& named_text = named(list, "name_chat").description;
  EXPECT_NE(named_text.find("\"Split TRL-412 into cards\""), std::string::npos);
  EXPECT_NE(named_text.find("\"Why is a7e2 stuck in Approved\""), std::string::npos);
}

}  // namespace
