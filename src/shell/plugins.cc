/*
 * Fills one table with the operations a page can call on events, its window, the zoom, the app's
 * identity, the process and the file dialogs. Handlers that take arguments check `a` for an error
 * before acting on them, and windows are looked up by label at each call, since none may be found.
 * The two dialog operations run on a worker: run_dialog hands the chooser to the main thread
 * through on_main and blocks on a promise until the response signal fills it.
 */
#include "shell/plugins.h"

#include <gtk/gtk.h>

#include <future>
#include <utility>
#include <vector>
#include <mutex>

#include "plugins/permissions.h"
#include "shell/app.h"
#include "shell/context.h"
#include "shell/shortcut.h"
#include "shell/window.h"

namespace shell::plugins {
namespace {

using commands::Args;
using commands::Reply;
using commands::Runs;
using json = nlohmann::ordered_json;

// Runs `job` on the main thread and waits for what it hands to its promise (dialogs answer later).
template <class T, class Job>
T on_main(Job job) {
  // Shared because std::function needs a copyable closure and a promise can only be moved; the job
  // may also pass its share on to a later callback.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  auto* task = new std::function<void()>([job, promise] { job(promise); });
  // Must not be called on the main thread for a job that answers later: GLib would run the job at
  // once, and the wait below would then stop the loop that has to deliver the answer.
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<std::function<void()>*>(data);
        (*t)();
        delete t;
        return G_SOURCE_REMOVE;
      },
      task);
  return future.get();
}

// The page's dialog options as plain values, so the whole request can be copied into the job that
// crosses to the main thread.
struct DialogAsk {
  bool save = false;
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
};

// The native file chooser over the caller's window; the chosen path(s), or null when cancelled.
json run_dialog(const DialogAsk& ask, const std::string& window_label) {
  // The window's label crosses over, not a pointer, and is resolved on the main thread. If no
  // window has it by then, the chooser opens without a parent.
  return on_main<json>([ask, window_label](std::shared_ptr<std::promise<json>> done) {
    Window* owner = find_window(window_label);
    // `save` wins over `directory`: with both set, the chooser is a save dialog.
    GtkFileChooserAction action = ask.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : ask.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        ask.title.empty() ? nullptr : ask.title.c_str(), owner ? owner->gtk : nullptr, action, "_Cancel",
        GTK_RESPONSE_CANCEL, ask.save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, ask.multiple && !ask.save);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // Without a folder of its own the chooser would open on "Recent", where a folder cannot be chosen.
    if (ask.default_path.empty() && !ask.save) gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    // A save takes only the last part as the suggested name: "/tmp/out/notes.txt" fills in
    // "notes.txt". Otherwise the whole path is taken as the folder to open in.
    if (!ask.default_path.empty()) {
      if (ask.save) {
        char* name = g_path_get_basename(ask.default_path.c_str());
        gtk_file_chooser_set_current_name(chooser, name);
        g_free(name);
      } else
        gtk_file_chooser_set_current_folder(chooser, ask.default_path.c_str());
    }
    // Each extension becomes a glob: "png" matches "*.png". The chooser takes over the new
    // filter's floating reference, so nothing is released here.
    for (const auto& [name, extensions] : ask.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, name.c_str());
      for (const auto& e : extensions) gtk_file_filter_add_pattern(filter, ("*." + e).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // This job returns as soon as the dialog is shown, so the promise is kept on the heap until
    // the response handler has answered and deletes it.
    auto* held = new std::shared_ptr<std::promise<json>>(std::move(done));
    auto multiple = ask.multiple && !ask.save;
    // The handler is a plain C callback and captures nothing, so these three facts travel on the
    // dialog itself. "open" is set for choosing files only: picking a folder grants no read access
    // through this handler.
    g_object_set_data(G_OBJECT(dialog), "multiple", GINT_TO_POINTER(multiple ? 1 : 0));
    g_object_set_data(G_OBJECT(dialog), "open", GINT_TO_POINTER(!ask.save && !ask.directory ? 1 : 0));
    g_object_set_data(G_OBJECT(dialog), "save", GINT_TO_POINTER(ask.save ? 1 : 0));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       auto* held = static_cast<std::shared_ptr<std::promise<json>>*>(data);
                       json answer;
                       // Any other response, Cancel or closing the dialog, leaves `answer` null,
                       // and the waiting worker is still released.
                       if (response == GTK_RESPONSE_ACCEPT) {
                         bool many = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "multiple")) != 0;
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         json list = json::array();
                         bool open = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "open")) != 0;
                         bool save = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "save")) != 0;
                         // The permission calls come before set_value wakes the worker, so they
                         // have been made by the time the page learns a path. GTK hands over both
                         // the list and its strings: each string is freed after its last use, the
                         // list after the loop.
                         for (GSList* f = files; f; f = f->next) {
                           // The page may read exactly the files the person chose, as they were named; nothing beside
                           // them.
                           if (open) (void)permissions::authority().allow_read(static_cast<char*>(f->data));
                           // And write exactly the file the person named to save to.
                           if (save) (void)permissions::authority().allow_write(static_cast<char*>(f->data));
                           list.push_back(static_cast<char*>(f->data));
                           g_free(f->data);
                         }
                         g_slist_free(files);
                         // The shape follows the request, not the number picked: one file
                         // "/a/b.txt" answers ["/a/b.txt"] when `multiple` was asked for, and
                         // "/a/b.txt" when not.
                         answer = many ? list : (list.empty() ? json() : list[0]);
                       }
                       (*held)->set_value(answer);
                       delete held;
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     held);
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  });
}

// Missing options give the defaults, and entries of the wrong type count as absent. An error in
// reading `options` itself stays in `a`, so the caller must check `a` before showing the dialog.
DialogAsk read_dialog(Args& a, bool save) {
  DialogAsk ask;
  ask.save = save;
  auto options = a.opt_object("options");
  if (!a || !options) return ask;
  const json& o = *options;
  // `o` is const, and operator[] on a const json must not be given a key that is absent; hence
  // `contains` comes first here and below.
  auto text = [&](const char* key) {
    return o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
  };
  auto flag = [&](const char* key) { return o.contains(key) && o[key].is_boolean() && o[key].get<bool>(); };
  ask.title = text("title");
  ask.default_path = text("defaultPath");
  ask.directory = flag("directory");
  ask.multiple = flag("multiple");
  if (o.contains("filters") && o["filters"].is_array()) {
    for (const auto& f : o["filters"]) {
      // A filter without a string name is skipped alone; the others still reach the chooser.
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string()) continue;
      std::vector<std::string> extensions;
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const auto& e : f["extensions"])
          if (e.is_string()) extensions.push_back(e.get<std::string>());
      ask.filters.emplace_back(f["name"].get<std::string>(), std::move(extensions));
    }
  }
  return ask;
}

}  // namespace

// Built on first use, so install() and whoever looks up an operation share the same table whatever
// the order of static initialisation.
commands::Table& table() {
  static commands::Table t;
  return t;
}

void install() {
  commands::Table& t = table();
  // Events, window and app operations neither read PATH nor start children: they never wait for the login shell.
  t.add(
      "plugin:event|emit", Runs::main,
      [](Args& a) -> Reply {
        auto event = a.text("event");
        auto payload = a.opt_value("payload");
        if (!a) return a.error();
        // A call without a payload is sent on with null.
        emit(event, payload.value_or(json()));
        return json();
      },
      commands::Env::any);
  t.add(
      "plugin:event|emit_to", Runs::main,
      [](Args& a) -> Reply {
        auto target = a.text("target");
        auto event = a.text("event");
        auto payload = a.opt_value("payload");
        if (!a) return a.error();
        emit_to(target, event, payload.value_or(json()));
        return json();
      },
      commands::Env::any);
  t.add(
      "plugin:window|hide", Runs::main,
      [](Args& a) -> Reply {
        // A label without a window is no error here: the page gets the same null answer.
        if (Window* window = find_window(a.window())) gtk_widget_hide(GTK_WIDGET(window->gtk));
        return json();
      },
      commands::Env::any);
  t.add(
      "plugin:window|is_focused", Runs::main,
      [](Args& a) -> Reply {
        Window* window = find_window(a.window());
        return json(window && gtk_window_is_active(window->gtk));
      },
      commands::Env::any);
  t.add(
      "plugin:window|set_title", Runs::main,
      [](Args& a) -> Reply {
        auto title = a.text("value");
        if (!a) return a.error();
        if (Window* window = find_window(a.window())) gtk_window_set_title(window->gtk, title.c_str());
        return json();
      },
      commands::Env::any);
  // The move follows the mouse button the person last pressed on the page.
  t.add(
      "plugin:window|start_dragging", Runs::main,
      [](Args& a) -> Reply {
        Window* window = find_window(a.window());
        if (!window) return Err("no window to move");
        // GTK needs the button, root coordinates and time of a real press to begin the move;
        // button 0 means none is recorded.
        const auto& p = window->last_press;
        if (p.button == 0) return Err("no mouse button was pressed on the window");
        gtk_window_begin_move_drag(window->gtk, p.button, p.x_root, p.y_root, p.time);
        return json();
      },
      commands::Env::any);
  t.add(
      "plugin:webview|set_webview_zoom", Runs::main,
      [](Args& a) -> Reply {
        auto value = a.number("value");
        if (!a) return a.error();
        // Written as a negation so that NaN, which fails every comparison, is refused along with
        // zero and negatives.
        if (!(value > 0)) return Err("the zoom must be above 0");
        if (Window* window = find_window(a.window())) webkit_web_view_set_zoom_level(window->view, value);
        return json();
      },
      commands::Env::any);
  t.add(
      "plugin:app|version", Runs::main, [](Args&) -> Reply { return json(context::get().package.version); },
      commands::Env::any);
  t.add(
      "plugin:app|name", Runs::main, [](Args&) -> Reply { return json(context::get().package.product_name); },
      commands::Env::any);
  t.add(
      "plugin:app|identifier", Runs::main, [](Args&) -> Reply { return json(context::get().package.identifier); },
      commands::Env::any);
  // Both dialog operations must stay on a worker, as run_dialog blocks its thread until the person
  // answers.
  t.add("plugin:dialog|open", Runs::worker, [](Args& a) -> Reply {
    auto ask = read_dialog(a, false);
    if (!a) return a.error();
    return run_dialog(ask, a.window());
  });
  t.add("plugin:dialog|save", Runs::worker, [](Args& a) -> Reply {
    auto ask = read_dialog(a, true);
    if (!a) return a.error();
    return run_dialog(ask, a.window());
  });
  t.add("plugin:process|exit", Runs::main, [](Args& a) -> Reply {
    auto code = a.opt_number("code");
    if (!a) return a.error();
    // Without a code the app exits with 0.
    exit_app(static_cast<int>(code.value_or(0)));
    return json();
  });
  t.add("plugin:process|restart", Runs::main, [](Args&) -> Reply {
    restart_app();
    return json();
  });
  shortcut::register_ops(t);
}

}  // namespace shell::plugins
