#pragma once
/// The path plug-in ("plugin:path|<op>"): path text operations and the named base folders (home, temp).

#include "commands.h"

namespace plugins::path {

/// Adds the path operations to `t`.
void register_ops(commands::Table& t);

}  // namespace plugins::path
