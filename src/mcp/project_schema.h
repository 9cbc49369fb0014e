#pragma once
/// Descriptors of the assistant's project tools: reading the set-up, and proposing changes to the
/// settings, the repos, the buttons and the columns.

#include "mcp/schema.h"

namespace mcp::schema {

Tool get_project();
Tool update_project();
Tool add_repo();
Tool update_repo();
Tool remove_repo();
Tool set_action();
Tool delete_action();
Tool set_column();
Tool delete_column();

}  // namespace mcp::schema
