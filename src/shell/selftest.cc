#include "shell/selftest.h"

#ifdef MORVEX_TEST_HOOKS
#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include <mutex>
#include <vector>

#include "files.h"
#include "paths.h"
#include "events.h"
#include "log_key.h"
#include "updater/test_options.h"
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
  (void)files::replace(dir / (window.label + ".json"), result.dump(2) + "\n");
}

bool automation_asked = false;
// The desktop role's arguments, which live as long as the process.
int arg_count = 0;
char** args = nullptr;

// Hands WebKitWebDriver the main window's view for its session; the app's other windows (the panel) are
// driven under automation too, reached by switching to their handles.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
  Window* main = find_window("main");
  return main ? main->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

std::mutex marks_lock;
std::vector<std::string> marks;

// When the page last finished loading (wall clock, ms): the result reports it, so a start-up bench can stop its
// clock there rather than after the script's round trip.
gint64 loaded_at_ms = 0;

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
  result["loadedAt"] = loaded_at_ms;
  write_result(*window, std::move(result));
}

// Each time the page has loaded (again, after its web process ended, say), the script runs anew.
void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  loaded_at_ms = g_get_real_time() / 1000;
  std::ifstream in(std::getenv("MORVEX_SELFTEST"));
  std::stringstream script;
  script << in.rdbuf();
  webkit_web_view_call_async_javascript_function(view, script.str().c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_finished, data);
}

}  // namespace

void parse_args(int argc, char** argv) {
  arg_count = argc;
  args = argv;
  for (int i = 1; i < argc; i++)
    if (std::string(argv[i]) == "--automation") automation_asked = true;
  // Dropped once read: the agents the app starts inherit its environment.
  if (const char* key = std::getenv("MORVEX_TEST_LOG_KEY"); key && *key) {
    log_key::use(key);
    ::unsetenv("MORVEX_TEST_LOG_KEY");
  }
}

bool automation() { return automation_asked; }

updater::Config updater_config(updater::Config config) {
  for (int i = 1; i < arg_count;) {
    int took = updater::test_option(config, arg_count, args, i);
    i += took > 0 ? took : 1;
  }
  return config;
}

void setup_context(WebKitWebContext* context) {
  if (!automation_asked) return;
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
}

void register_commands(commands::Table& t) {
  using commands::Args;
  using commands::Reply;
  using commands::Runs;
  // Records that a call got through; the bridge tests read the marks back.
  t.add("selftest_mark", Runs::main, [](Args& a) -> Reply {
    auto tag = a.text("tag");
    if (!a) return a.error();
    std::lock_guard guard(marks_lock);
    marks.push_back(a.window() + ":" + tag);
    return json(marks.size());
  });
  t.add("selftest_marks", Runs::main, [](Args&) -> Reply {
    std::lock_guard guard(marks_lock);
    return json(marks);
  });
  // Asks to close the calling window the way the window manager's close button does.
  t.add("selftest_close", Runs::main, [](Args& a) -> Reply {
    if (Window* window = find_window(a.window())) gtk_window_close(window->gtk);
    return json();
  });
  // Sends `count` messages on `onEvent` from a worker, then answers the count.
  t.add("selftest_channel", Runs::worker, [](Args& a) -> Reply {
    auto channel = a.channel("onEvent");
    auto count = a.number("count");
    if (!a) return a.error();
    for (int i = 0; i < static_cast<int>(count); i++) events::send(channel, {{"n", i}});
    return json(count);
  });
}

bool withheld(const std::string& path) {
  const char* list = std::getenv("MORVEX_TEST_MISSING");
  if (!list) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    auto comma = rest.find(',');
    if (rest.substr(0, comma) == path) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

void note_served(const std::string& uri, int status) {
  const char* file = std::getenv("MORVEX_TEST_SERVED");
  if (!file || !*file) return;
  std::ofstream out(file, std::ios::app);
  out << g_get_real_time() / 1000 << ' ' << status << ' ' << uri << '\n';
}

void note_call(const std::string& cmd, const json& args) {
  const char* file = std::getenv("MORVEX_TEST_CALLS");
  if (!file || !*file) return;
  std::ofstream out(file, std::ios::app);
  out << g_get_real_time() / 1000 << ' ' << cmd;
  if (auto path = args.find("path"); args.is_object() && path != args.end() && path->is_string())
    out << ' ' << path->get<std::string>();
  out << '\n';
}

void note_ready(const std::string& what) {
  const char* file = std::getenv("MORVEX_TEST_READY");
  if (!file || !*file) return;
  std::ofstream out(file, std::ios::app);
  out << what << '\n';
}

void attach(Window& window) {
  const char* script = std::getenv("MORVEX_SELFTEST");
  if (!script || !*script || window.label != "main") return;
  g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load), &window);
}
#else
void parse_args(int, char**) {}
bool automation() { return false; }
updater::Config updater_config(updater::Config config) { return config; }
void setup_context(WebKitWebContext*) {}
void attach(Window&) {}
bool withheld(const std::string&) { return false; }
void note_served(const std::string&, int) {}
void note_call(const std::string&, const nlohmann::ordered_json&) {}
void note_ready(const std::string&) {}
void register_commands(commands::Table&) {}
#endif

}  // namespace shell::selftest
