#pragma once
/// The tray menu as plain data: the shared `Menus` state, the items built from it and the tooltip.
/// The desktop shell draws the items with GTK; tests read them here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator.h"
#include "result.h"

namespace tray {

/// What the web interface last told the tray: the file-a-task shortcut, the quit waiting line and
/// the two check marks.
struct Menus {
  std::string shortcut;
  std::optional<std::string> waiting;
  bool notify = false;
  bool anywhere = false;
};

/// A copy of the process's `Menus`, taken under its lock.
Menus menus();
/// Sets the marks and the shortcut under the lock.
void set_ticks(bool notify, bool anywhere, std::string shortcut);
/// Sets (or clears) the waiting line under the lock.
void set_waiting(std::optional<std::string> waiting);

enum class Kind { item, check, separator };

/// One entry of the menu.
struct Item {
  std::string id;
  std::string text;
  Kind kind = Kind::item;
  bool enabled = true;
  bool checked = false;
  std::optional<accelerator::Accelerator> accel;
};

/// The built menu. A shortcut that is no valid key combination leaves its item without an accelerator
/// and is reported in `error`: the rest of the menu (the waiting line above all) still shows.
struct Menu {
  std::vector<Item> items;
  std::optional<std::string> error;
};

inline constexpr std::string_view kOpen = "open";
inline constexpr std::string_view kNotify = "morvex://menu-notify";
inline constexpr std::string_view kAnywhere = "morvex://menu-anywhere";
inline constexpr std::string_view kCheckUpdate = "morvex://menu-check-update";
inline constexpr std::string_view kLegal = "morvex://menu-legal";
inline constexpr std::string_view kFeedback = "morvex://menu-feedback";
inline constexpr std::string_view kQuitWhenFinished = "morvex://quit-when-finished";
inline constexpr std::string_view kQuit = "quit";
inline constexpr std::string_view kQuitNow = "morvex://quit-now";
inline constexpr std::string_view kCancelQuit = "morvex://cancel-quit";
inline constexpr std::string_view kStopAll = "stop-all";
inline constexpr std::string_view kWaiting = "waiting";
/// The accelerator of "Quit Morvex".
inline constexpr std::string_view kQuitAccel = "CmdOrCtrl+Q";

inline constexpr std::string_view kNoRoot = "no state root to name the tray icon after: ";

/// The menu for `m`.
Menu tray_menu(const Menus& m);

/// The tooltip: the waiting line, else "Morvex — <state root>" when MORVEX_HOME names one, else "Morvex".
Result<std::string> tray_tooltip(const std::optional<std::string>& waiting);

}  // namespace tray
