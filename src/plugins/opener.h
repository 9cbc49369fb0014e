#pragma once
/// The opener plug-in ("plugin:opener|<op>"): web and mail addresses and files handed to the desktop's
/// default programs, and items shown in the file manager. Through GIO, never a shell.

#include <string>
#include <vector>

#include "commands.h"
#include "plugins/scope.h"
#include "result.h"

namespace plugins::opener {

/// The location `open_path` hands the desktop: the path walked once and checked where the walk ends, so a link
/// changed after the check cannot send the desktop elsewhere. Refused with "Not allowed to open path <path>".
Result<std::string> place(const std::vector<const scope::Scope*>& scopes, const std::string& path);

/// Adds `open_url`, `open_path` and `reveal_item_in_dir` to `t`.
void register_ops(commands::Table& t);

}  // namespace plugins::opener
