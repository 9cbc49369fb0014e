/*
 * Keeps the last reported switch states in one process-wide value; the `menu_ticks` command
 * replaces it, then calls the registered listeners in the order they were added.
 */
#include "shell/menu.h"

#include <vector>

namespace shell::menu {
namespace {

Ticks& current() {
  static Ticks t;
  return t;
}

std::vector<std::function<void(const Ticks&)>>& listeners() {
  static std::vector<std::function<void(const Ticks&)>> l;
  return l;
}

}  // namespace

const Ticks& ticks() { return current(); }

void on_change(std::function<void(const Ticks&)> listener) { listeners().push_back(std::move(listener)); }

void register_commands(commands::Table& t) {
  t.add("menu_ticks", commands::Runs::main, [](commands::Args& a) -> commands::Reply {
    auto notifying = a.flag("notifying");
    auto anywhere = a.flag("anywhere");
    auto shortcut = a.text("shortcut");
    // Checked only after all three reads, so a bad argument leaves the old ticks in place and
    // calls no listener.
    if (!a) return a.error();
    current() = Ticks{notifying, anywhere, shortcut};
    for (auto& l : listeners()) l(current());
    return commands::json();
  });
}

}  // namespace shell::menu
