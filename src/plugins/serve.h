#pragma once
/// Serving a page's plug-in calls ("plugin:<facility>|<op>"): the permission check of the calling
/// window first, then the operation. Both hosts (the desktop shell, morvex-ctl) route plug-in names here.

#include "commands.h"
#include "plugins/permissions.h"

namespace plugins {

/// The plug-in operations this build serves. A granted operation that is missing answers
/// "Command <name> not found".
const commands::Table& table();

/// Checks `call` against the window's grants (`local`: the page is served from our scheme), then runs it
/// on its thread and answers through `done`; a refused call answers the refusal and runs nothing.
/// `extra` holds operations the host adds (the updater's), looked up first.
void dispatch(commands::Call call, bool local, commands::Done done, const commands::Table* extra = nullptr);

/// Adds the program commands that widen the permission table at run time: `morvex_home`, `allow_dir`.
/// Each host calls it after `commands::register_all`.
void register_commands(commands::Table& t);

/// Whether `name` is a plug-in operation.
bool is_plugin(std::string_view name);

}  // namespace plugins
