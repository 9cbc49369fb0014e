#pragma once
/// The tool catalogue: what each role of agent is shown, and so what it may call.
///
/// Adding a tool: declare it once (a `Declared` row beside its family's views, see tool.h), add the
/// row to the table in tool.cc, and put it at its place in the role list(s) that show it
/// (`task_tools`, `action_tools`, `assistant_tools`; the order is the order agents see). A name in
/// no role's list can never be called.

#include <string>
#include <string_view>
#include <vector>

#include "mcp/ctx.h"
#include "mcp/json.h"

namespace mcp::schema {

/// One tool descriptor as the catalogue builds it.
struct Tool {
  std::string name;
  std::string description;
  Json input_schema;
};

/// The role's list: the assistant's, the action run's (only with a card) plus `remember` when
/// the run keeps notes, or the card agent's.
std::vector<Tool> tools(const Ctx& ctx);

/// The card agent's tools, in the order it is shown them.
std::vector<Tool> task_tools();
/// An action run's tools (without `remember`).
std::vector<Tool> action_tools();
/// The project assistant's tools.
std::vector<Tool> assistant_tools();

/// The notes tool of prompt actions and prompt tiles.
Tool remember();

/// An input schema: {"type": "object", "properties": ..., "required": [...]} ("required" only
/// when some property is).
Json object(Json properties, const std::vector<std::string>& required = {});

/// A property schema {"type": <type>, "description": <text>}.
Json property(std::string_view type, std::string_view description);

}  // namespace mcp::schema
