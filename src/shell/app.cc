// The desktop role: the GTK application, its windows and the event loop.
#include <gtk/gtk.h>

#include "commands.h"
#include "shell/context.h"
#include "shell/dispatch.h"
#include "shell/plugins.h"
#include "shell/selftest.h"
#include "shell/window.h"

namespace {

void on_activate(GtkApplication* app, gpointer) {
  if (shell::Window* main = shell::find_window("main")) {
    gtk_window_present(main->gtk);
    return;
  }
  shell::create_main_window(app);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int morvex_desktop_main(int argc, char** argv) {
  if (!g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
  shell::selftest::parse_args(argc, argv);
  shell::context::install(shell::context::inner());
  commands::register_all(commands::table());
  shell::register_commands(commands::table());
  shell::selftest::register_commands(commands::table());
  shell::plugins::install();
  shell::dispatch::install_sink();
  GtkApplication* app = gtk_application_new("dev.morvex.Morvex", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  // The main window is hidden, not closed, so the app lives on in the tray.
  g_application_hold(G_APPLICATION(app));
  // Arguments belong to the process entry; GApplication must not parse them.
  int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  return status != 0 ? status : shell::plugins::exit_code();
}
