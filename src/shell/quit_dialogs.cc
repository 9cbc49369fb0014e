/*
 * Gives the quit module its hooks: a warning that offers to stop every agent, an error for when
 * that failed, and the app's exit. Both dialog hooks show their dialog on the main thread and
 * return without waiting for the choice, which arrives later through the response signal.
 */
#include "shell/quit_dialogs.h"

#include <gtk/gtk.h>

#include <string>

#include "quit.h"
#include "shell/app.h"

namespace shell::quit_dialogs {
namespace {

// Runs `body` on the main thread; the hooks are called from the watchdog and worker threads.
template <class F>
void on_main(F body) {
  // On the heap because the caller may return before the loop runs the body; the destroy notify
  // frees it after its single run.
  auto* job = new F(std::move(body));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<F*>(data); });
}

GtkWidget* message_box(GtkMessageType kind, const char* title, const std::string& message) {
  // The text goes through "%s" so that a percent sign in an error is shown, not read as a format.
  // No buttons are made here: each caller adds its own.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, kind, GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  return dialog;
}

void offer_stop_all() {
  on_main([] {
    GtkWidget* dialog = message_box(GTK_MESSAGE_WARNING, kHungTitle, kHungMessage);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), kHungCancel, GTK_RESPONSE_CANCEL, kHungConfirm, GTK_RESPONSE_ACCEPT,
                           nullptr);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer) {
                       gtk_widget_destroy(GTK_WIDGET(d));
                       // Keep waiting (or closing the dialog): the window may still quit by itself.
                       if (response == GTK_RESPONSE_ACCEPT) quit::stop_all_and_quit();
                     }),
                     nullptr);
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  });
}

void stop_failed(const std::string& error) {
  // Captured by copy: the caller's string may be gone when the body runs.
  on_main([error] {
    GtkWidget* dialog = message_box(GTK_MESSAGE_ERROR, kFailedTitle, kFailedMessage + error);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  });
}

}  // namespace

void install() {
  quit::Hooks hooks;
  hooks.offer_stop_all = offer_stop_all;
  hooks.stop_failed = stop_failed;
  hooks.exit = exit_app;
  quit::set_hooks(std::move(hooks));
}

}  // namespace shell::quit_dialogs
