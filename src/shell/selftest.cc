#include "shell/selftest.h"

#ifdef MORVEX_TEST_HOOKS
#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "paths.h"
#endif

namespace shell::selftest {

#ifdef MORVEX_TEST_HOOKS
namespace {

using json = nlohmann::ordered_json;

// The result lands in <state root>/selftest/<label>.json, written whole by a rename.
void write_result(const Window& window, json result) {
  auto root = paths::root();
  if (!root) return;
  int width = 0, height = 0;
  gtk_window_get_size(window.gtk, &width, &height);
  result["windowTitle"] = gtk_window_get_title(window.gtk);
  result["windowSize"] = {width, height};
  auto dir = *root / "selftest";
  std::filesystem::create_directories(dir);
  auto file = dir / (window.label + ".json");
  {
    std::ofstream out(file.string() + ".part");
    out << result.dump(2) << "\n";
  }
  std::filesystem::rename(file.string() + ".part", file);
}

void on_finished(GObject* source, GAsyncResult* res, gpointer data) {
  auto* window = static_cast<Window*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
  json result;
  if (!value) {
    result["error"] = error ? error->message : "unknown error";
    if (error) g_error_free(error);
  } else {
    char* text = jsc_value_to_json(value, 0);
    result["value"] = text ? json::parse(text, nullptr, false) : json(nullptr);
    g_free(text);
    g_object_unref(value);
  }
  write_result(*window, std::move(result));
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load), data);
  std::ifstream in(std::getenv("MORVEX_SELFTEST"));
  std::stringstream script;
  script << in.rdbuf();
  webkit_web_view_call_async_javascript_function(view, script.str().c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_finished, data);
}

}  // namespace

void attach(Window& window) {
  const char* script = std::getenv("MORVEX_SELFTEST");
  if (!script || !*script || window.label != "main") return;
  g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load), &window);
}
#else
void attach(Window&) {}
#endif

}  // namespace shell::selftest
