#pragma once
/// Descriptors of the assistant's tools that propose changes to existing cards.

#include "mcp/schema.h"

namespace mcp::schema {

Tool update_task();
Tool reorder_task();
Tool move_task();
Tool delete_task();
Tool reset_task();

}  // namespace mcp::schema
