#include "shell/window.h"

#include <map>
#include <memory>

#include "shell/scheme.h"
#include "shell/selftest.h"

namespace shell {
namespace {

std::map<std::string, std::unique_ptr<Window>>& registry() {
  static std::map<std::string, std::unique_ptr<Window>> windows;
  return windows;
}

struct MainWindowConfig {
  const char* page = "index.html";
  const char* title = "morvex";
  int width = 1280;
  int height = 820;
  int min_width = 720;
  int min_height = 480;
};

}  // namespace

WebKitWebContext* web_context() {
  static WebKitWebContext* context = [] {
    WebKitWebContext* c = webkit_web_context_new();
    register_scheme(c);
    return c;
  }();
  return context;
}

Window* create_main_window(GtkApplication* app) {
  const MainWindowConfig config;
  auto window = std::make_unique<Window>();
  window->label = "main";
  window->gtk = GTK_WINDOW(gtk_application_window_new(app));
  // The page's own <title> never replaces the window title.
  gtk_window_set_title(window->gtk, config.title);
  gtk_window_set_default_size(window->gtk, config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(window->gtk, nullptr, &geometry, GDK_HINT_MIN_SIZE);

  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), nullptr));
  gtk_container_add(GTK_CONTAINER(window->gtk), GTK_WIDGET(window->view));
  std::string uri = std::string(kAppOrigin) + "/" + config.page;
  selftest::attach(*window);
  webkit_web_view_load_uri(window->view, uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(window->gtk));

  Window* raw = window.get();
  // A destroyed window leaves the registry, so nobody reaches it afterwards.
  g_signal_connect(window->gtk, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer label) {
                     std::string key = *static_cast<std::string*>(label);  // the entry owns the text
                     registry().erase(key);
                   }),
                   &raw->label);
  registry()[window->label] = std::move(window);
  return raw;
}

Window* find_window(const std::string& label) {
  auto it = registry().find(label);
  return it == registry().end() ? nullptr : it->second.get();
}

}  // namespace shell
