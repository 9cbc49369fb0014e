#pragma once
/// The desktop application: start-up, the one way to bring the main window forward, and exit.

#include <gtk/gtk.h>

#include <string_view>

#include "result.h"

namespace shell {

inline constexpr std::string_view kNoMainWindow = "no main window to show";

/// Unminimizes, shows and focuses the window "main"; "no main window to show" when there is none.
Result<Ok> show_window();

/// Ends the app with `code` through the exit path (markers removed, children reaped). Any thread.
void exit_app(int code);

}  // namespace shell
