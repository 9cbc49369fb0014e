#pragma once
/// The ticks of the tray menu's switches, as the main page last reported them (`menu_ticks`); the tray
/// draws its check items and the shortcut's key hint from them.

#include <functional>
#include <string>

#include "commands.h"

namespace shell::menu {

/// The two switches of the menu and the shortcut's combination.
struct Ticks {
  bool notifying = true;
  bool anywhere = true;
  std::string shortcut;
};

/// The ticks now. Main thread.
const Ticks& ticks();

/// Calls `listener` (on the main thread) whenever the page reports new ticks.
void on_change(std::function<void(const Ticks&)> listener);

/// Registers `menu_ticks` {notifying, anywhere, shortcut}.
void register_commands(commands::Table& t);

}  // namespace shell::menu
