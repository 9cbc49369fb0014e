#pragma once
/// The opener plug-in ("plugin:opener|<op>"): web and mail addresses and files handed to the desktop's
/// default programs, and items shown in the file manager. Through GIO, never a shell.

#include "commands.h"

namespace plugins::opener {

/// Adds `open_url`, `open_path` and `reveal_item_in_dir` to `t`.
void register_ops(commands::Table& t);

}  // namespace plugins::opener
