#pragma once
/// The tray icon "tray" and its menu, drawn through libayatana-appindicator3 (opened at run time, so
/// a desktop without it fails the start-up with a sentence instead of failing to load), and the
/// commands that keep the menu current: `menu_ticks` and `quit_waiting`.
///
/// The indicator protocol has no tooltip: the tooltip text is the indicator's title.

#include "commands.h"
#include "result.h"

namespace shell::tray {

inline constexpr const char* kLibrary = "libayatana-appindicator3.so.1";
inline constexpr const char* kNoLibrary = "the tray needs libayatana-appindicator3.so.1: ";
inline constexpr const char* kNoIcon = "no tray icon";
inline constexpr const char* kNoIconFile = "could not write the tray icon: ";

/// Builds the tray icon with its image, tooltip and menu. Main thread, once the loop is ready.
Result<Ok> setup();

/// Redraws the tooltip and the menu from `Menus`. Main thread.
Result<Ok> redraw();

/// Handles the activation of the menu item `id`. Main thread.
void on_menu_event(const std::string& id);

/// Removes the icon's private folder (on the way out).
void cleanup();

/// Registers `menu_ticks` and `quit_waiting`.
void register_commands(commands::Table& t);

}  // namespace shell::tray
