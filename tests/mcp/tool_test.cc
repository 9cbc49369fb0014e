/*
 * Checks two things: the JSON schema built from a record's field list plus a description of its
 * properties, and the table of declared tools. The first group of tests uses a small record and
 * looks at what ends up in the required list, in which order, and when building throws
 * std::logic_error. The second group looks a tool up by name, asks for the form a role sees, and
 * compares that form with what the role's list publishes. The tests share the local record and the
 * string-property helper, and hold no state between them.
 */
#include "mcp/tool.h"

#include <gtest/gtest.h>

#include "mcp/args.h"
#include "mcp/schema.h"
#include "mcp/tasks/task_schema.h"

namespace {

using mcp::Json;

// The smallest record that tells the cases apart: an optional field sits between two required
// ones, so both a wrong order and a wrongly required field show up.
struct Pair {
  std::string first;
  std::optional<std::string> second;
  std::string third;
  static constexpr std::string_view record = "Pair";
  static auto fields() {
    return std::tuple(mcp::required("first", &Pair::first), mcp::optional("second", &Pair::second),
                      mcp::required("third", &Pair::third));
  }
};

Json str() { return Json{{"type", "string"}}; }

TEST(Derived, SchemaFollowsTheRecord) {
  struct Case {
    const char* what;
    Json described;
    std::string schema;
  };
  // The descriptions are written in the reverse of the record's order. Properties keep that
  // written order, while required goes back to the record's: third, second, first gives
  // ["first","third"].
  const Case cases[] = {
      {"required in the record's order, properties in the written order",
       {{"third", str()}, {"second", str()}, {"first", str()}},
       R"({"type":"object","properties":{"third":{"type":"string"},"second":{"type":"string"},"first":{"type":"string"}},"required":["first","third"]})"},
      {"a field left undescribed is not required of the agent",
       {{"second", str()}, {"third", str()}},
       R"({"type":"object","properties":{"second":{"type":"string"},"third":{"type":"string"}},"required":["third"]})"},
      {"nothing required", {{"second", str()}}, R"({"type":"object","properties":{"second":{"type":"string"}}})"},
      {"no properties", Json::object(), R"({"type":"object","properties":{}})"},
  };
  // Comparing compact text instead of JSON values makes the key order part of the check, and also
  // shows that required is left out instead of being written as an empty list.
  for (const auto& c : cases) EXPECT_EQ(mcp::compact(mcp::derived<Pair>(c.described)), c.schema) << c.what;
}

TEST(Derived, AskedFieldsJoinRequiredInTheRecordsOrder) {
  Json described = {{"third", str()}, {"second", str()}, {"first", str()}};
  // The record marks second as optional, but asking for it makes it required, and it lands between
  // first and third instead of at the end.
  EXPECT_EQ(mcp::derived<Pair>(described, {"second"})["required"], Json::array({"first", "second", "third"}));
  EXPECT_THROW(mcp::derived<Pair>({{"first", str()}}, {"second"}), std::logic_error) << "asked but not described";
  EXPECT_THROW(mcp::derived<Pair>(described, {"fourth"}), std::logic_error) << "asked but no field";
}

TEST(Derived, APropertyTheRecordLacksIsRefused) {
  EXPECT_THROW(mcp::derived<Pair>({{"first", str()}, {"fourth", str()}}), std::logic_error);
}

TEST(Declared, RowsByName) {
  // Compares addresses, so the lookup must hand back the declared row itself and not an equal
  // copy.
  ASSERT_EQ(mcp::declared("get_task"), &mcp::tasks::tool::get_task);
  EXPECT_EQ(mcp::declared("no_such"), nullptr);
  EXPECT_EQ(mcp::shown(mcp::tasks::tool::get_task, mcp::Role::assistant).input_schema["required"], Json::array({"id"}));
  // The same row differs by role: the assistant must pass id, while for the card role nothing is
  // required.
  EXPECT_FALSE(mcp::shown(mcp::tasks::tool::get_task, mcp::Role::card).input_schema.contains("required"));
  EXPECT_THROW(mcp::shown(mcp::tasks::tool::complete, mcp::Role::assistant), std::logic_error)
      << "a role list naming a tool its role is not shown";
}

// The dispatcher and the role lists read the same rows: every listed tool is found by its name,
// and that row shows the role what the list shows.
TEST(Declared, EveryListedToolIsADeclaredRow) {
  struct List {
    mcp::Role role;
    std::vector<mcp::schema::Tool> tools;
  };
  const List lists[] = {{mcp::Role::card, mcp::schema::task_tools()},
                        {mcp::Role::action, mcp::schema::action_tools()},
                        {mcp::Role::action, {mcp::schema::remember()}},
                        {mcp::Role::assistant, mcp::schema::assistant_tools()}};
  for (const auto& list : lists) {
    for (const auto& tool : list.tools) {
      const mcp::Declared* row = mcp::declared(tool.name);
      // The fatal form is needed because the next lines dereference row.
      ASSERT_NE(row, nullptr) << tool.name;
      EXPECT_EQ(row->name, tool.name);
      EXPECT_EQ(mcp::shown(*row, list.role).input_schema, tool.input_schema) << tool.name;
    }
  }
}

}  // namespace
