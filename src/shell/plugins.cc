#include "shell/plugins.h"

#include <gtk/gtk.h>

#include <atomic>

#include "shell/dispatch.h"
#include "shell/window.h"

namespace shell::plugins {
namespace {

using json = nlohmann::ordered_json;
using dispatch::Caller;
using dispatch::Runs;

std::atomic<int> asked_exit_code{0};

Result<std::string> text_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return Err(std::string("missing or invalid `") + key + "`");
  return it->get<std::string>();
}

json payload_arg(const json& args) {
  auto it = args.find("payload");
  return it == args.end() ? json(nullptr) : *it;
}

}  // namespace

int exit_code() { return asked_exit_code.load(); }

void install() {
  dispatch::add("plugin:event|emit", Runs::main, [](const Caller&, const json& args) -> Result<json> {
    auto event = text_arg(args, "event");
    if (!event) return Err(event.error());
    emit(*event, payload_arg(args));
    return json(nullptr);
  });
  dispatch::add("plugin:event|emit_to", Runs::main, [](const Caller&, const json& args) -> Result<json> {
    auto target = text_arg(args, "target");
    if (!target) return Err(target.error());
    auto event = text_arg(args, "event");
    if (!event) return Err(event.error());
    emit_to(*target, *event, payload_arg(args));
    return json(nullptr);
  });
  dispatch::add("plugin:window|hide", Runs::main, [](const Caller& caller, const json&) -> Result<json> {
    if (Window* window = find_window(caller.label)) gtk_widget_hide(GTK_WIDGET(window->gtk));
    return json(nullptr);
  });
  dispatch::add("plugin:process|exit", Runs::main, [](const Caller&, const json& args) -> Result<json> {
    auto code = args.find("code");
    int value = code != args.end() && code->is_number_integer() ? code->get<int>() : 0;
    asked_exit_code = value;
    g_application_quit(g_application_get_default());
    return json(nullptr);
  });
}

}  // namespace shell::plugins
