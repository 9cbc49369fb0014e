#pragma once
/// The application's windows, looked up by label ("main", "panel").

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace shell {

/// A window of the shell and the web view it holds.
struct Window {
  std::string label;
  GtkWindow* gtk = nullptr;
  WebKitWebView* view = nullptr;
};

/// The web context every window's view shares (scheme registered, automation set up).
WebKitWebContext* web_context();

/// Creates the main window from the configuration and loads its page.
Window* create_main_window(GtkApplication* app);

/// The window with this label, or null.
Window* find_window(const std::string& label);

}  // namespace shell
