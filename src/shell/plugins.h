#pragma once
/// The shell's own operations a page calls as "plugin:<facility>|<op>": events, its window and the
/// process. They are served from a table of their own, apart from the program's commands.

#include "commands.h"

namespace shell::plugins {

/// The operations, filled by install().
commands::Table& table();

/// Registers the operations.
void install();

}  // namespace shell::plugins
