#pragma once
/// The application's windows, looked up by label ("main", "panel"), and the events sent to them.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "commands.h"
#include "result.h"
#include "shell/outbox.h"
#include "take.h"

namespace shell {

/// A window of the shell, the web view it holds and the outbox to its page.
struct Window {
  std::string label;
  GtkWindow* gtk = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<Outbox> outbox;
  std::string home;          // the page's address, where its main frame always returns
  guint close_fallback = 0;  // the timer that hides the window when its page does not answer a close
  // The last mouse button press on the page, where a window move the page asks for starts.
  struct Press {
    int button = 0;
    int x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press;
};

/// The event a window's page gets when the human asks to close the window; the window stays.
inline constexpr const char* kCloseRequested = "morvex://close-requested";
/// Sent to a window's page when the window gains the keyboard focus; the web view's own focus
/// event does not fire when the person comes back to the window from another program.
inline constexpr const char* kFocused = "morvex://focused";
/// How long the main window's page has to hide the window after a close before the shell does.
inline constexpr guint kCloseFallbackMs = 1000;
/// `show_window`'s failure when there is no main window.
inline constexpr const char* kNoMainWindow = "no main window to show";

/// The web context every window's view shares (scheme registered, automation set up).
WebKitWebContext* web_context();

/// Creates the main window from the configuration and loads its page.
Window* create_main_window(GtkApplication* app);

/// Builds a window holding a web view that shows `page` of the interface, registered by label.
/// The caller sets the GTK window's attributes and shows it.
Window* create_window(GtkApplication* app, const std::string& label, const std::string& page);

/// Destroys the window with `label`, when there is one.
void destroy_window(const std::string& label);

/// The window with this label, or null.
Window* find_window(const std::string& label);

/// Places the main window for a take: unmaximized, then its inner size, then its position.
Result<Ok> place_main(const take::Placement& p);

/// Every open window.
std::vector<Window*> all_windows();

/// Unminimizes, shows and focuses the main window.
Result<Ok> show_window();

/// The outbox of the window labelled `label`; null when there is none. Safe from any thread.
std::shared_ptr<Outbox> outbox_of(const std::string& label);

/// Sends an event to every window's page.
void emit(const std::string& name, const nlohmann::ordered_json& payload);

/// Sends an event to the page of the window labelled `label` only.
void emit_to(const std::string& label, const std::string& name, const nlohmann::ordered_json& payload);

/// The window of the file-a-task panel.
inline constexpr const char* kPanel = "panel";
/// `panel_resize`'s failure when there is no panel.
inline constexpr const char* kNoPanel = "no panel window";

/// The panel's built size: with a size asked for, at least 420 by 98; without one, 520 by 249.
struct PanelSize {
  int width = 0, height = 0;
};
PanelSize panel_size(const std::optional<PanelSize>& asked);

/// Where a panel of `size` opens on a monitor at (mx, my) of (mw, mh) logical pixels: centred across, a third down.
std::pair<int, int> panel_position(int mx, int my, int mw, int mh, PanelSize size);

/// Registers `window_show`, `dock_hide` and the panel's commands in the command table.
void register_commands(commands::Table& t);

/// Whether any frame may navigate to `uri`: the interface's own pages, inline documents and the
/// interface's own object URLs (a subframe only: the main frame is held by `main_frame_allowed`). Frames
/// are held to the legal pages by the content security policy.
bool navigation_allowed(const std::string& uri);

/// Whether the main frame may show the document at `uri`: only the interface's own pages.
bool main_frame_allowed(const std::string& uri);

}  // namespace shell
