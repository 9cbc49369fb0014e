/*
 * Draws the tray icon and its menu through an indicator library opened at run time, and turns
 * activated menu items into actions of the app. setup() must come first: it finds the library's
 * functions, writes the icon file, creates the indicator and ends in redraw(). Later changes store
 * new state in the tray menu's own module and call redraw() again, which works on a copy of that
 * state. An activated item travels from on_activate() through an idle turn to on_menu_event(),
 * which shows the main window, sends an event to the pages or asks to quit. The indicator, its
 * function table and the menu widget are globals without a lock, so they belong to the main
 * thread.
 */
#include "shell/tray.h"

#include <dlfcn.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <string>

#include "quit.h"
#include "shell/window.h"
#include "tray_menu.h"

namespace shell::tray {
namespace {

using json = nlohmann::ordered_json;
using ::tray::Item;
using ::tray::Kind;

// The few indicator functions the tray uses, looked up once.
struct Indicator {
  using New = GObject* (*)(const char* id, const char* icon, int category, const char* theme_path);
  using SetStatus = void (*)(GObject*, int);
  using SetMenu = void (*)(GObject*, GtkMenu*);
  using SetTitle = void (*)(GObject*, const char*);
  // load() sets these. `icon` is made only after load() has succeeded, so code that has checked
  // `icon` may call them without a null check.
  New make = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetTitle set_title = nullptr;
};
// The library's header is not included, so its enum values are written out here as the plain ints
// that `New` and `SetStatus` take.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;
constexpr const char* kIconName = "morvex-tray";
// The grid fills this exactly: 4 + 10 + 3 + 10 + 3 + 10 + 4 = 44. Changing it means changing the
// offsets in icon_image() too.
constexpr int kIconPixels = 44;

Indicator api;
GObject* icon = nullptr;
std::string icon_dir;

Result<Ok> load() {
  // RTLD_NOW resolves the library's symbols here, so a broken dependency fails the start-up and
  // not a later call. The handle is never closed, because `api` keeps pointers into the library.
  void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    // dlerror() may return null, and appending a null pointer to a std::string is undefined.
    const char* why = dlerror();
    return Err(std::string(kNoLibrary) + (why ? why : "not found"));
  }
  api.make = reinterpret_cast<Indicator::New>(dlsym(lib, "app_indicator_new_with_path"));
  api.set_status = reinterpret_cast<Indicator::SetStatus>(dlsym(lib, "app_indicator_set_status"));
  api.set_menu = reinterpret_cast<Indicator::SetMenu>(dlsym(lib, "app_indicator_set_menu"));
  api.set_title = reinterpret_cast<Indicator::SetTitle>(dlsym(lib, "app_indicator_set_title"));
  if (!api.make || !api.set_status || !api.set_menu || !api.set_title)
    return Err(std::string(kNoLibrary) + "a function is missing");
  return Ok{};
}

// Nine black squares of 10 pixels in a 3 x 3 grid, 3 apart and 4 from each edge; their corner pixels
// half transparent so the squares read as slightly rounded.
GdkPixbuf* icon_image() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kIconPixels, kIconPixels);
  // A new pixbuf holds uninitialised memory; the fill makes the gaps and the margin transparent.
  gdk_pixbuf_fill(pixbuf, 0x00000000);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // Rows may be padded, so the offset uses the stride and not 44 * 4.
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
          bool corner = (x == 0 || x == 9) && (y == 0 || y == 9);
          guchar* p = pixels + (4 + row * 13 + y) * stride + (4 + col * 13 + x) * 4;
          p[0] = p[1] = p[2] = 0;
          p[3] = corner ? 0x80 : 0xff;
        }
  return pixbuf;
}

// The image goes to a folder only this user can read, where the indicator's host finds it by name.
Result<Ok> write_icon() {
  GError* error = nullptr;
  char* dir = g_dir_make_tmp("morvex-tray-XXXXXX", &error);
  if (!dir) {
    std::string why = error ? error->message : "unknown error";
    g_clear_error(&error);
    return Err(std::string(kNoIconFile) + why);
  }
  // Remembered before the image is saved, so that cleanup() can remove the folder even when saving
  // fails.
  icon_dir = dir;
  g_free(dir);
  GdkPixbuf* pixbuf = icon_image();
  std::string file = icon_dir + "/" + kIconName + ".png";
  gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string why = error ? error->message : "unknown error";
    g_clear_error(&error);
    return Err(std::string(kNoIconFile) + why);
  }
  return Ok{};
}

// The bits are gathered in an unsigned because C++ does not turn the result of `|` back into the
// enum by itself.
GdkModifierType gdk_modifiers(unsigned m) {
  unsigned out = 0;
  if (m & accelerator::kShift) out |= GDK_SHIFT_MASK;
  if (m & accelerator::kControl) out |= GDK_CONTROL_MASK;
  if (m & accelerator::kAlt) out |= GDK_MOD1_MASK;
  if (m & accelerator::kSuper) out |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(out);
}

// Items act from an idle turn: the handler redraws, which replaces the menu the signal came from.
void on_activate(GtkMenuItem* item, gpointer) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "morvex-id"));
  if (!id) return;
  // The id is copied because the widget owns the original and may be destroyed before the idle
  // turn runs. g_free releases the copy when the source is removed.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        on_menu_event(static_cast<const char*>(data));
        return G_SOURCE_REMOVE;
      },
      g_strdup(id), g_free);
}

// Returns a floating widget, which the menu takes over when it is appended. A separator gets
// neither an id nor a handler.
GtkWidget* draw_item(const Item& item, GtkAccelGroup* group) {
  if (item.kind == Kind::separator) return gtk_separator_menu_item_new();
  GtkWidget* widget;
  if (item.kind == Kind::check) {
    widget = gtk_check_menu_item_new_with_label(item.text.c_str());
    // Set before the handler is connected: setting the mark activates the item.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
  } else {
    widget = gtk_menu_item_new_with_label(item.text.c_str());
  }
  gtk_widget_set_sensitive(widget, item.enabled);
  if (item.accel) {
    guint key = gdk_keyval_from_name(item.accel->key.c_str());
    // An unknown key name only costs the item its shown shortcut; the item itself still works.
    if (key != GDK_KEY_VoidSymbol && key != 0)
      gtk_widget_add_accelerator(widget, "activate", group, key, gdk_modifiers(item.accel->modifiers),
                                 GTK_ACCEL_VISIBLE);
  }
  // The widget keeps its own copy of the id, since `item` lives only as long as the redraw that
  // made it.
  g_object_set_data_full(G_OBJECT(widget), "morvex-id", g_strdup(item.id.c_str()), g_free);
  g_signal_connect(widget, "activate", G_CALLBACK(on_activate), nullptr);
  return widget;
}

// One menu for the icon's life: its items are replaced, so the exported menu object stays the same.
GtkMenu* menu_widget = nullptr;

void draw_menu(const std::vector<Item>& items) {
  if (!menu_widget) {
    menu_widget = GTK_MENU(gtk_menu_new());
    // Takes over the floating reference, so the menu lives on independently of the indicator.
    g_object_ref_sink(menu_widget);
    gtk_menu_set_accel_group(menu_widget, gtk_accel_group_new());
    // The menu holds its own reference to the group, so the one from its creation is dropped.
    g_object_unref(gtk_menu_get_accel_group(menu_widget));
  }
  // This list is a copy, so destroying the children while walking it is fine; g_list_free frees
  // only the links.
  GList* old = gtk_container_get_children(GTK_CONTAINER(menu_widget));
  for (GList* l = old; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(old);
  GtkAccelGroup* group = gtk_menu_get_accel_group(menu_widget);
  for (const auto& item : items) gtk_menu_shell_append(GTK_MENU_SHELL(menu_widget), draw_item(item, group));
  gtk_widget_show_all(GTK_WIDGET(menu_widget));
}

// Success answers with JSON null. An error here concerns the drawing only: the command has already
// stored its new state.
commands::Reply answer(Result<Ok> drawn) {
  if (!drawn) return Err(drawn.error());
  return json();
}

}  // namespace

Result<Ok> setup() {
  if (auto loaded = load(); !loaded) return loaded;
  if (auto written = write_icon(); !written) return written;
  // The indicator gets only a name and a folder, so the image must already be on disk.
  icon = api.make("morvex", kIconName, kCategoryApplicationStatus, icon_dir.c_str());
  if (!icon) return Err(kNoIcon);
  // A new indicator starts out passive, which hosts do not show.
  api.set_status(icon, kStatusActive);
  return redraw();
}

Result<Ok> redraw() {
  ::tray::Menus copy = ::tray::menus();  // the lock is released before the tray is touched
  if (!icon) return Err(kNoIcon);
  auto tooltip = ::tray::tray_tooltip(copy.waiting);
  if (!tooltip) return Err(tooltip.error());
  api.set_title(icon, tooltip->c_str());
  ::tray::Menu menu = ::tray::tray_menu(copy);
  // The indicator gets the menu once, after it has been filled; later redraws change the items of
  // that same menu.
  bool first = !menu_widget;
  draw_menu(menu.items);
  if (first) api.set_menu(icon, menu_widget);
  // Reported last, so the items that could be built are on screen even when the menu has an error.
  if (menu.error) return Err(*menu.error);
  return Ok{};
}

// An id that matches no branch does nothing. GTK flips the mark of a check item by itself on
// activation, which is why those two items are redrawn from the stored state before the pages hear
// of them.
void on_menu_event(const std::string& id) {
  namespace t = ::tray;
  // Nobody to answer here: failures of redraw and show are dropped, the process goes on.
  auto show_then_send = [&] {
    (void)show_window();
    emit(id, nullptr);
  };
  if (id == t::kOpen) {
    (void)show_window();
  } else if (id == t::kQuit || id == t::kQuitNow) {
    quit::request(id == t::kQuit ? "morvex://quit" : "morvex://quit-now");
  } else if (id == t::kQuitWhenFinished || id == t::kCancelQuit) {
    // The pages get the event without the window being brought up.
    emit(id, nullptr);
  } else if (id == t::kNotify || id == t::kAnywhere) {
    // The marks show what `Menus` holds until the page saved the setting and sent `menu_ticks`.
    (void)redraw();
    emit(id, nullptr);
  } else if (id == t::kCheckUpdate || id == t::kLegal || id == t::kFeedback) {
    show_then_send();
  } else if (id == t::kStopAll) {
    quit::stop_all_and_quit();
  }
}

void cleanup() {
  // Empty when setup() never got as far as making the folder.
  if (icon_dir.empty()) return;
  std::string file = icon_dir + "/" + kIconName + ".png";
  // The file goes first, because g_rmdir removes only an empty folder.
  g_unlink(file.c_str());
  g_rmdir(icon_dir.c_str());
}

void register_commands(commands::Table& t) {
  using commands::Args;
  t.add("menu_ticks", commands::Runs::main, [](Args& a) -> commands::Reply {
    auto notifying = a.flag("notifying");
    auto anywhere = a.flag("anywhere");
    auto shortcut = a.text("shortcut");
    // The arguments are read before this one check, so a bad one leaves the stored ticks and the
    // menu as they were.
    if (!a) return a.error();
    ::tray::set_ticks(notifying, anywhere, shortcut);
    return answer(redraw());
  });
  t.add("quit_waiting", commands::Runs::main, [](Args& a) -> commands::Reply {
    auto waiting = a.opt_text("waiting");
    if (!a) return a.error();
    ::tray::set_waiting(waiting);
    return answer(redraw());
  });
}

}  // namespace shell::tray
