#pragma once
/// The assistant's project tools' declarations: reading the set-up, and proposing changes to the
/// settings, the repos, the buttons and the columns.

#include "mcp/tool.h"

namespace mcp::project::tool {

extern const Declared get_project, update_project, add_repo, update_repo, remove_repo, set_action, delete_action,
    set_column, delete_column;

}  // namespace mcp::project::tool
