#pragma once
/// The shell's own operations a page calls as "plugin:<facility>|<op>": events, its window and the
/// process.

namespace shell::plugins {

/// Registers the operations with the dispatcher.
void install();

/// The exit code asked for by the page's process exit (0 until one is asked for).
int exit_code();

}  // namespace shell::plugins
