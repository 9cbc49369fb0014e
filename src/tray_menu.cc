/*
 * Keeps the tray's state in one process-wide record behind a mutex and turns a copy of it into
 * menu items and a tooltip. The setters write the record and menus() copies it out, each under the
 * lock. tray_menu() works on the copy it is given, so building a menu holds no lock.
 */
#include "tray_menu.h"

#include <cstdlib>
#include <mutex>

#include "paths.h"
#include "utf8.h"

namespace tray {
namespace {

std::mutex menus_lock;
// The reference is to be used while menus_lock is held, as it points at the live record.
Menus& shared() {
  static Menus m;
  return m;
}

Item item(std::string_view id, std::string_view text) { return Item{std::string(id), std::string(text)}; }
Item separator() { return Item{"", "", Kind::separator}; }
Item check(std::string_view id, std::string_view text, bool checked) {
  Item i = item(id, text);
  i.kind = Kind::check;
  i.checked = checked;
  return i;
}

}  // namespace

Menus menus() {
  std::lock_guard hold(menus_lock);
  // The copy is made before the lock is released.
  return shared();
}

void set_ticks(bool notify, bool anywhere, std::string shortcut) {
  // One lock spans the three writes, so a reader cannot see new marks beside an old shortcut.
  std::lock_guard hold(menus_lock);
  shared().notify = notify;
  shared().anywhere = anywhere;
  shared().shortcut = std::move(shortcut);
}

void set_waiting(std::optional<std::string> waiting) {
  std::lock_guard hold(menus_lock);
  shared().waiting = std::move(waiting);
}

Menu tray_menu(const Menus& m) {
  Menu menu;
  auto& items = menu.items;
  if (m.waiting) {
    Item line = item(kWaiting, *m.waiting);
    // Disabled because the line is status text, not an action.
    line.enabled = false;
    items.push_back(line);
    items.push_back(separator());
  }
  items.push_back(item(kOpen, "Open Morvex"));
  items.push_back(separator());
  items.push_back(check(kNotify, "Notify when a card needs you", m.notify));
  Item anywhere = check(kAnywhere, "File a task from anywhere", m.anywhere);
  // No shortcut set is not an error: the item then has no accelerator and menu.error stays empty.
  if (!m.shortcut.empty()) {
    auto accel = accelerator::parse(m.shortcut);
    if (accel)
      anywhere.accel = *accel;
    else
      menu.error = accel.error();
  }
  items.push_back(anywhere);
  items.push_back(item(kCheckUpdate, "Check for updates…"));
  items.push_back(item(kLegal, "Legal information"));
  items.push_back(item(kFeedback, "Send feedback…"));
  items.push_back(separator());
  // While a quit is waiting, the two ordinary quit items give way to ending the wait or calling it
  // off.
  if (m.waiting) {
    items.push_back(item(kQuitNow, "Quit now"));
    items.push_back(item(kCancelQuit, "Cancel quit"));
  } else {
    items.push_back(item(kQuitWhenFinished, "Quit when agents finish"));
    Item quit = item(kQuit, "Quit Morvex");
    // The result is dereferenced unchecked, so kQuitAccel must stay a combination that
    // accelerator::parse accepts.
    quit.accel = *accelerator::parse(kQuitAccel);
    items.push_back(quit);
  }
  items.push_back(separator());
  items.push_back(item(kStopAll, "Stop all agents and quit"));
  return menu;
}

Result<std::string> tray_tooltip(const std::optional<std::string>& waiting) {
  if (waiting) return *waiting;
  const char* home = std::getenv("MORVEX_HOME");
  // Unset, empty and non-UTF-8 values fall back to the plain name before the state root is looked
  // up.
  if (!home || !*home || !utf8::valid(home)) return std::string("Morvex");
  auto root = paths::root();
  if (!root) return Err(std::string(kNoRoot) + root.error());
  return "Morvex — " + root->string();
}

}  // namespace tray
