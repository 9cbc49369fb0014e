#include "shell/plugins.h"

#include <gtk/gtk.h>

#include "shell/app.h"
#include "shell/context.h"
#include "shell/window.h"

namespace shell::plugins {
namespace {

using commands::Args;
using commands::Reply;
using commands::Runs;
using json = nlohmann::ordered_json;

}  // namespace

commands::Table& table() {
  static commands::Table t;
  return t;
}

void install() {
  commands::Table& t = table();
  t.add("plugin:event|emit", Runs::main, [](Args& a) -> Reply {
    auto event = a.text("event");
    auto payload = a.opt_value("payload");
    if (!a) return a.error();
    emit(event, payload.value_or(json()));
    return json();
  });
  t.add("plugin:event|emit_to", Runs::main, [](Args& a) -> Reply {
    auto target = a.text("target");
    auto event = a.text("event");
    auto payload = a.opt_value("payload");
    if (!a) return a.error();
    emit_to(target, event, payload.value_or(json()));
    return json();
  });
  t.add("plugin:window|hide", Runs::main, [](Args& a) -> Reply {
    if (Window* window = find_window(a.window())) gtk_widget_hide(GTK_WIDGET(window->gtk));
    return json();
  });
  t.add("plugin:window|is_focused", Runs::main, [](Args& a) -> Reply {
    Window* window = find_window(a.window());
    return json(window && gtk_window_is_active(window->gtk));
  });
  t.add("plugin:process|exit", Runs::main, [](Args& a) -> Reply {
    auto code = a.opt_number("code");
    if (!a) return a.error();
    exit_app(static_cast<int>(code.value_or(0)));
    return json();
  });
  t.add("plugin:app|version", Runs::main, [](Args&) -> Reply { return json(context::get().package.version); });
  t.add("plugin:process|restart", Runs::main, [](Args&) -> Reply {
    restart_app();
    return json();
  });
}

}  // namespace shell::plugins
