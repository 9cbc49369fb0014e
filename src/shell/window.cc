/*
 * Creates the app's windows, each a GTK window around one WebKit view, and keeps their pages,
 * positions and lifetimes in order. create_window() connects the signal handlers, starts the page
 * and hands the Window to the registry, which owns it until on_destroy() takes it out. Handlers
 * and callers hold raw Window pointers, so GTK work stays on the main thread. Events for pages go
 * through shared outboxes that are copied out under the registry lock and used after it is
 * released. The main window is hidden on close, while the panel is really destroyed and made anew
 * by the next `panel_open`.
 */
#include "shell/window.h"

#include <cstdio>
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "plugins/resources.h"
#include "shell/bridge.h"
#include "shell/context.h"
#include "shell/hang_watch.h"
#include "shell/scheme.h"
#include "shell/selftest.h"
#include "shell/shortcut.h"
#include "take.h"

namespace shell {
namespace {

// Windows are made and destroyed on the main thread; events may be sent from any thread, so the
// registry is read under its lock.
std::map<std::string, std::unique_ptr<Window>>& registry() {
  // The unique_ptr keeps a Window at the same address while the map changes, which the signal
  // handlers rely on.
  static std::map<std::string, std::unique_ptr<Window>> windows;
  return windows;
}

std::mutex& registry_lock() {
  static std::mutex lock;
  return lock;
}

// A null `label` means the outboxes of the whole registry. The shared pointers let callers send
// without the lock, and keep an outbox alive when its window is destroyed meanwhile.
std::vector<std::shared_ptr<Outbox>> outboxes(const std::string* label) {
  std::lock_guard guard(registry_lock());
  std::vector<std::shared_ptr<Outbox>> found;
  for (auto& [name, window] : registry())
    if (!label || name == *label) found.push_back(window->outbox);
  return found;
}

// FALSE leaves the decision to WebKit, which goes on with the load; TRUE says it was settled here,
// by ignoring it.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (navigation_allowed(uri ? uri : "")) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // Pages never open windows of their own; links out go through the opener.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Subframes and subresources pass. This is where a blob: address, which the navigation check
      // lets through, is stopped from filling the main frame.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (main_frame_allowed(uri ? uri : "")) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// The main window is never destroyed: its page hears of the close and hides it. Other windows close.
// A page that cannot answer (not loaded yet, its web process gone, stuck) must not leave a window
// that can be neither hidden nor closed: the shell hides it when the page has not in a short while.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // FALSE lets GTK go on and destroy the window, which ends in on_destroy().
  if (window->label != "main") return FALSE;
  window->outbox->event(kCloseRequested, nullptr);
  // Closing again while the timer runs sends the event again but does not start a second timer or
  // extend the first.
  if (window->close_fallback == 0)
    window->close_fallback = g_timeout_add(
        kCloseFallbackMs,
        [](gpointer data) -> gboolean {
          auto* window = static_cast<Window*>(data);
          // Cleared before hiding, because the hide signal runs on_hide(), which would otherwise
          // remove the very source that is running.
          window->close_fallback = 0;
          gtk_widget_hide(GTK_WIDGET(window->gtk));
          return G_SOURCE_REMOVE;
        },
        window);
  // TRUE stops GTK's default handling, which would destroy the window.
  return TRUE;
}

// The main frame only ever shows the window's own page. The navigation policy cannot tell the main
// frame from a subframe, and subframes may load about:blank, so a main frame that got there all the
// same goes home at once: a window whose page is gone would drop every command and never close.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // At the commit the new document has replaced the old one. Reloads come through here too, so a
  // page starts without what its predecessor registered.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* window = static_cast<Window*>(data);
  // A page that goes away takes its open files, watches and global shortcuts with it.
  resources::drop_owner(window->label);
  shortcut::drop_owner(window->label);
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !is_app_uri(uri)) webkit_web_view_load_uri(view, window->home.c_str());
}

// The page's web process ended (crashed, killed, out of memory): show the page again.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* window = static_cast<Window*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED             ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "ended by the shell"
                                                                     : "killed or out of memory";
  std::fprintf(stderr, "the web process of window \"%s\" ended (%s); reloading its page\n", window->label.c_str(), why);
  // The dead page cannot close these itself. Its global shortcuts are dropped when the reloaded
  // page commits, in on_load_changed().
  resources::drop_owner(window->label);
  webkit_web_view_load_uri(view, window->home.c_str());
}

// The page hid the window (or the shell did): the pending close is answered.
void on_hide(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // The id is already 0 when the fallback itself did the hiding; then there is no source left to
  // remove.
  if (window->close_fallback != 0) g_source_remove(window->close_fallback);
  window->close_fallback = 0;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Window*>(data)->outbox->event(kFocused, nullptr);
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // Root coordinates are relative to the whole screen and not to the view; fractions are cut off,
  // so 12.7 becomes 12. Returning FALSE afterwards lets the page still get the click.
  window->last_press = {static_cast<int>(event->button), static_cast<int>(event->x_root),
                        static_cast<int>(event->y_root), event->time};
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // The timer holds a raw pointer to this Window, so it must be gone before the Window is freed
  // below.
  if (window->close_fallback != 0) g_source_remove(window->close_fallback);
  window->close_fallback = 0;
  resources::drop_owner(window->label);
  shortcut::drop_owner(window->label);
  // A sender on another thread may still hold this outbox through outboxes(), so it is closed
  // explicitly and not left to the last reference.
  window->outbox->close();
  // Declared before the guard, so it is destroyed after it: the Window is freed once the lock has
  // been released.
  std::unique_ptr<Window> gone;
  std::lock_guard guard(registry_lock());
  auto it = registry().find(window->label);
  // The pointer is compared as well as the label, so a newer window under the same label would
  // stay registered.
  if (it != registry().end() && it->second.get() == window) {
    gone = std::move(it->second);
    registry().erase(it);
  }
}

}  // namespace

bool navigation_allowed(const std::string& uri) {
  // Object URLs the interface made (an uploaded PDF in the web view's own viewer); the response check keeps
  // them out of the main frame.
  constexpr std::string_view kAppBlob = "blob:morvex://app/";
  return is_app_uri(uri) || uri == "about:blank" || uri == "about:srcdoc" || uri.starts_with(kAppBlob);
}

// Stricter than navigation_allowed(): the about: and blob: addresses that a subframe may load are
// not accepted here.
bool main_frame_allowed(const std::string& uri) { return is_app_uri(uri); }

// Made on the first call and shared by the windows from then on. The scheme is registered before
// the context is handed out, so a view cannot start loading without it.
WebKitWebContext* web_context() {
  static WebKitWebContext* context = [] {
    WebKitWebContext* c = webkit_web_context_new();
    register_scheme(c);
    selftest::setup_context(c);
    return c;
  }();
  return context;
}

namespace {

void set_default_icon() {
  static const bool done = [] {
    // The pixbuf borrows the icon's bytes without copying them, and the null destroy function
    // means it never frees them. The row length is the width times 4, one byte each for red,
    // green, blue and alpha.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(context::kDefaultIcon, GDK_COLORSPACE_RGB, TRUE, 8, context::kIconSize,
                                               context::kIconSize, context::kIconSize * 4, nullptr, nullptr);
    gtk_window_set_default_icon(icon);
    // GTK keeps its own reference to the default icon.
    g_object_unref(icon);
    return true;
  }();
  (void)done;
}

}  // namespace

// Returns a window that is not shown yet and that the registry owns. `label` must not be in use:
// storing a second Window under it would free the first while its signal handlers still point to
// it. open_panel() looks for an existing panel first for this reason.
Window* create_window(GtkApplication* app, const std::string& label, const std::string& page) {
  set_default_icon();
  auto window = std::make_unique<Window>();
  window->label = label;
  window->gtk = GTK_WINDOW(gtk_application_window_new(app));
  WebKitUserContentManager* content = bridge::new_content_manager();
  // These properties can be set only while the view is being constructed, hence g_object_new and
  // not setters.
  window->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager", content,
                                   "is-controlled-by-automation", selftest::automation(), nullptr));
  // The view holds its own reference to the content manager.
  g_object_unref(content);
  window->outbox = std::make_shared<Outbox>(window->view);
  gtk_container_add(GTK_CONTAINER(window->gtk), GTK_WIDGET(window->view));
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window.get());
  g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), window.get());
  g_signal_connect(window->view, "button-press-event", G_CALLBACK(on_button_press), window.get());
  g_signal_connect(window->gtk, "delete-event", G_CALLBACK(on_delete), window.get());
  g_signal_connect(window->gtk, "hide", G_CALLBACK(on_hide), window.get());
  g_signal_connect(window->gtk, "focus-in-event", G_CALLBACK(on_focus_in), window.get());
  g_signal_connect(window->gtk, "destroy", G_CALLBACK(on_destroy), window.get());
  bridge::attach(*window);
  selftest::attach(*window);
  window->home = std::string(kAppOrigin) + "/" + page;
  // Loading starts only after the handlers, the bridge and the self-test are in place, so they see
  // the page from its beginning. `home` is kept because on_load_changed() and
  // on_web_process_terminated() go back to it.
  webkit_web_view_load_uri(window->view, window->home.c_str());

  // Taken before the move, which leaves `window` empty.
  Window* raw = window.get();
  std::lock_guard guard(registry_lock());
  registry()[label] = std::move(window);
  return raw;
}

// Returns null when the configuration has no window labelled "main".
Window* create_main_window(GtkApplication* app) {
  const context::WindowConfig* config = context::window(context::get(), "main");
  if (!config) return nullptr;
  Window* window = create_window(app, config->label, config->page);
  hang_watch::attach(*window);
  // The page's own <title> never replaces the window title.
  gtk_window_set_title(window->gtk, config->title.c_str());
  gtk_window_set_default_size(window->gtk, config->width, config->height);
  GdkGeometry geometry{};
  geometry.min_width = config->min_width;
  geometry.min_height = config->min_height;
  // The flag tells GTK to read only the two minimum fields; the others stay zero and unused.
  gtk_window_set_geometry_hints(window->gtk, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window->gtk, config->resizable);
  gtk_window_set_decorated(window->gtk, config->decorations);
  gtk_window_set_deletable(window->gtk, config->closable);
  gtk_window_set_focus_on_map(window->gtk, config->focus);
  if (config->visible) gtk_widget_show_all(GTK_WIDGET(window->gtk));
  return window;
}

void destroy_window(const std::string& label) {
  // find_window() has released the registry lock by the time the widget is destroyed. That
  // matters, because on_destroy() runs within this call and takes the same lock, which is not
  // recursive. An unknown label does nothing.
  if (Window* window = find_window(label)) gtk_widget_destroy(GTK_WIDGET(window->gtk));
}

Result<Ok> place_main(const take::Placement& p) {
  Window* main = find_window("main");
  if (!main) return Err(std::string(take::kNoMainWindow));
  // A maximized window does not take a new size or position, so this comes first.
  gtk_window_unmaximize(main->gtk);
  // Rounded to the nearest pixel and not cut: 799.5 becomes 800.
  gtk_window_resize(main->gtk, static_cast<int>(std::lround(p.width)), static_cast<int>(std::lround(p.height)));
  gtk_window_move(main->gtk, static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
  return Ok{};
}

// The lock covers the lookup, not the use of the result: the pointer holds only until the window
// is destroyed, so use it on the main thread and do not keep it.
Window* find_window(const std::string& label) {
  std::lock_guard guard(registry_lock());
  auto it = registry().find(label);
  return it == registry().end() ? nullptr : it->second.get();
}

// A copy of the pointers, so the caller can create or destroy windows while walking it; a pointer
// to a destroyed window is then stale.
std::vector<Window*> all_windows() {
  std::lock_guard guard(registry_lock());
  std::vector<Window*> windows;
  for (auto& [label, window] : registry()) windows.push_back(window.get());
  return windows;
}

Result<Ok> show_window() {
  Window* main = find_window("main");
  if (!main) return Err(kNoMainWindow);
  // The three calls cover a minimized window, a hidden one and one behind others.
  gtk_window_deiconify(main->gtk);
  gtk_widget_show(GTK_WIDGET(main->gtk));
  gtk_window_present(main->gtk);
  return Ok{};
}

void emit(const std::string& name, const nlohmann::ordered_json& payload) {
  for (auto& outbox : outboxes(nullptr)) outbox->event(name, payload);
}

// An unknown label gives an empty list, so the event is dropped silently.
void emit_to(const std::string& label, const std::string& name, const nlohmann::ordered_json& payload) {
  for (auto& outbox : outboxes(&label)) outbox->event(name, payload);
}

}  // namespace shell

namespace shell {

// Labels are unique, so there is at most one match. The caller may keep the pointer beyond the
// window's life.
std::shared_ptr<Outbox> outbox_of(const std::string& label) {
  auto found = outboxes(&label);
  return found.empty() ? nullptr : found.front();
}

PanelSize panel_size(const std::optional<PanelSize>& asked) {
  if (!asked) return {520, 249};
  // The same minimums as kPanelMinWidth and kPanelMinHeight below; keep them in step. A request
  // for 300 x 200 becomes 420 x 200.
  return {std::max(asked->width, 420), std::max(asked->height, 98)};
}

std::pair<int, int> panel_position(int mx, int my, int mw, int mh, PanelSize size) {
  // Centred across, with a third of the spare height above. On a 1920 x 1080 monitor at 0,0 the
  // default 520 x 249 panel gets x = 1400 / 2 = 700 and y = 831 / 3 = 277.
  return {mx + (mw - size.width) / 2, my + (mh - size.height) / 3};
}

namespace {

constexpr const char* kPanelTitle = "File a task";
constexpr const char* kPanelPage = "panel.html";
constexpr int kPanelMinWidth = 420;
constexpr int kPanelMinHeight = 98;

Result<Ok> focus_window(Window& window) {
  // Passes the time of the event being handled, which window managers use to decide on focus;
  // outside an event it is GDK_CURRENT_TIME.
  gtk_window_present_with_time(window.gtk, gtk_get_current_event_time());
  return Ok{};
}

// Where the pointer is, on the monitor it is on: the panel opens there.
std::optional<std::pair<int, int>> panel_place(PanelSize size) {
  // Without a display, pointer or monitor there is no result, and open_panel() then leaves the
  // placing to the window manager.
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int px = 0, py = 0;
  gdk_device_get_position(pointer, nullptr, &px, &py);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, px, py);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);  // logical pixels already
  return panel_position(area.x, area.y, area.width, area.height, size);
}

Result<Ok> open_panel(const std::optional<PanelSize>& asked) {
  // An open panel is only brought forward; the size asked for is ignored.
  if (Window* panel = find_window(kPanel)) return focus_window(*panel);
  Window* main = find_window("main");
  // The panel joins the application of the main window, so it cannot open without one.
  GtkApplication* app = main ? gtk_window_get_application(main->gtk) : nullptr;
  if (!app) return Err("the application has no main window to open the panel beside");
  PanelSize size = panel_size(asked);
  Window* panel = create_window(app, kPanel, kPanelPage);
  gtk_window_set_title(panel->gtk, kPanelTitle);
  gtk_window_set_default_size(panel->gtk, size.width, size.height);
  GdkGeometry geometry{};
  geometry.min_width = kPanelMinWidth;
  geometry.min_height = kPanelMinHeight;
  gtk_window_set_geometry_hints(panel->gtk, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(panel->gtk, FALSE);
  gtk_window_set_resizable(panel->gtk, TRUE);
  gtk_window_set_keep_above(panel->gtk, TRUE);
  // Shows the panel on every workspace, so it is there wherever the user calls it up.
  gtk_window_stick(panel->gtk);
  gtk_window_set_skip_taskbar_hint(panel->gtk, TRUE);
  gtk_window_set_focus_on_map(panel->gtk, TRUE);
  // Moved before it is shown, so that it does not appear elsewhere first.
  if (auto at = panel_place(size)) gtk_window_move(panel->gtk, at->first, at->second);
  gtk_widget_show_all(GTK_WIDGET(panel->gtk));
  return focus_window(*panel);
}

// `size`: null, {width, height} or [width, height], each a number.
std::optional<PanelSize> read_size(commands::Args& a) {
  // An empty result means either that no size was given or that it was malformed. Only the state
  // of `a` tells them apart, so the caller must check it.
  auto v = a.opt_value("size");
  if (!a || !v) return std::nullopt;
  const nlohmann::ordered_json* w = nullptr;
  const nlohmann::ordered_json* h = nullptr;
  if (v->is_object()) {
    // contains() comes first because operator[] on a non-const object would insert a missing key
    // as null.
    if (v->contains("width")) w = &(*v)["width"];
    if (v->contains("height")) h = &(*v)["height"];
    if (!w) return a.fail("size", "missing field `width`"), std::nullopt;
    if (!h) return a.fail("size", "missing field `height`"), std::nullopt;
  } else if (v->is_array()) {
    if (v->size() != 2)
      return a.fail("size", "invalid length " + std::to_string(v->size()) + ", expected a tuple of size 2"),
             std::nullopt;
    w = &(*v)[0];
    h = &(*v)[1];
  } else {
    a.fail("size", commands::invalid_type(*v, "a size"));
    return std::nullopt;
  }
  // Both pointers are set by now, since the branches above return when a part is missing.
  for (const auto* n : {w, h})
    if (!n->is_number()) return a.fail("size", commands::invalid_type(*n, "f64")), std::nullopt;
  // Fractions are cut off, so 520.9 becomes 520; panel_size() raises values that are too small.
  return PanelSize{static_cast<int>(w->get<double>()), static_cast<int>(h->get<double>())};
}

}  // namespace

void register_commands(commands::Table& t) {
  using commands::Args;
  using commands::Reply;
  take::set_placer(place_main);
  t.add("panel_open", commands::Runs::main, [](Args& a) -> Reply {
    auto size = read_size(a);
    // Checked before opening, as a malformed size would otherwise open the panel at its default
    // size.
    if (!a) return a.error();
    auto opened = open_panel(size);
    if (!opened) return Err(opened.error());
    return commands::json();
  });
  t.add("panel_resize", commands::Runs::main, [](Args& a) -> Reply {
    auto height = a.number("height");
    if (!a) return a.error();
    Window* panel = find_window(kPanel);
    if (!panel) return Err(kNoPanel);
    int width = 0, ignored = 0;
    gtk_window_get_size(panel->gtk, &width, &ignored);
    // GTK requires a size of at least 1, and a height of 0.5 is cut to 0. The minimum set in
    // open_panel() still applies, so asking for 40 gives 98.
    gtk_window_resize(panel->gtk, width, std::max(1, static_cast<int>(height)));
    return commands::json();
  });
  t.add("panel_close", commands::Runs::main, [](Args&) -> Reply {
    // Closing a panel that is not open succeeds as well.
    destroy_window(kPanel);
    return commands::json();
  });
  t.add("window_show", commands::Runs::main, [](Args&) -> Reply {
    auto shown = show_window();
    if (!shown) return Err(shown.error());
    return commands::json();
  });
  // Linux has no dock: the main page calls it after hiding the main window, and nothing happens.
  t.add("dock_hide", commands::Runs::main, [](Args&) -> Reply { return commands::json(); });
}

}  // namespace shell
