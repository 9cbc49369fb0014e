// The desktop role: start-up in a fixed order, the event loop, and the exit path.
#include "shell/app.h"

#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "commands.h"
#include "env.h"
#include "environment.h"
#include "files.h"
#include "headless.h"
#include "notify/notify.h"
#include "paths.h"
#include "plugins/serve.h"
#include "running.h"
#include "runtime.h"
#include "setup.h"
#include "shell/context.h"
#include "shell/dispatch.h"
#include "shell/hang_watch.h"
#include "shell/plugins.h"
#include "shell/quit_dialogs.h"
#include "shell/scheme.h"
#include "shell/selftest.h"
#include "shell/tray.h"
#include "shell/window.h"
#include "updater/updater.h"

namespace shell {
namespace {

constexpr const char* kAppId = "dev.morvex.Morvex";
constexpr std::string_view kNoThread = "unable to create thread with 8MiB stack";
constexpr std::string_view kConfigFault = "the generated configuration failed during its creation";
constexpr std::string_view kBuildFailed = "building the application failed: ";
constexpr std::string_view kSetupFailed = "Failed to setup app: ";
constexpr std::size_t kConfigStack = 8u << 20;

GtkApplication* the_app = nullptr;
std::atomic<int> exit_code{0};
std::atomic<bool> restarting{false};
constexpr int kNameWaitMs = 10000;

// Every start-up failure of the desktop role: one line, status 101.
[[noreturn]] void fatal(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
  std::_Exit(101);
}

// The shell's configuration is built on a thread of its own with a deep stack; a build that
// embedded a broken configuration stops here.
struct ConfigJob {
  std::optional<context::Context> built;
};

void* build_config(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  try {
    job->built = context::inner();
  } catch (...) {
    job->built.reset();
  }
  return nullptr;
}

void configure() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  ConfigJob job;
  pthread_t thread;
  int err = pthread_create(&thread, &attr, build_config, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) fatal(kNoThread);
  pthread_join(thread, nullptr);
  if (!job.built) fatal(kConfigFault);
  context::install(std::move(*job.built));
}

// One instance per state root: the default root has the plain id, a root named by MORVEX_HOME an id of its own
// drawn from its path, so a second start on the same root finds the first and two roots run side by side.
const std::string& app_id() {
  static const std::string id = [] {
    const char* home = g_getenv("MORVEX_HOME");
    if (!home || !*home || !g_utf8_validate(home, -1, nullptr)) return std::string(kAppId);
    std::error_code ec;
    std::string root = std::filesystem::weakly_canonical(std::filesystem::path(home), ec).string();
    if (ec || root.empty()) root = home;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    gchar* sum = g_compute_checksum_for_string(G_CHECKSUM_SHA256, root.c_str(), static_cast<gssize>(root.size()));
    std::string own = std::string(kAppId) + ".r" + std::string(sum, 16);
    g_free(sum);
    return own;
  }();
  return id;
}

void on_startup(GApplication* app, gpointer) {
  // Closing the last window asks to exit without a code: refused, the app lives on in the tray.
  g_application_hold(app);
}

// The first activation is the loop becoming ready; later ones are second launches.
void on_activate(GtkApplication* app, gpointer) {
  if (find_window("main")) {
    (void)show_window();  // nobody to tell when it fails
    return;
  }
  if (!create_main_window(app)) fatal(std::string(kSetupFailed) + "the main window could not be created");
  if (auto tray = tray::setup(); !tray) fatal(std::string(kSetupFailed) + tray.error());
}

gboolean on_signal(gpointer) {
  exit_app(0);
  return G_SOURCE_REMOVE;
}

// Once, after the loop has ended and before the process does: the process groups that end with
// the app (headless turns, then streamed commands) are reaped first, then the marker goes.
// Tmux sessions stay: they outlive the app.
void on_the_way_out() {
  // A login shell still answering ends within its time limit; nothing may outlive the exit.
  environment::await_settled();
  headless::reap();
  setup::reap();
  running::unmark();
  tray::cleanup();
}

// The session bus connection takes tens of milliseconds to open: it opens on a thread while GTK starts, and
// registration finds it ready. Holding it until then keeps GIO's shared connection alive.
std::future<GDBusConnection*> open_bus_early() {
  return std::async(std::launch::async, [] { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); });
}

// Waits (bounded) until no process owns the single-instance name on the session bus.
void wait_for_name() {
  // A connection of its own: the shared one was closed to give the name up.
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (!bus) return;
  for (int waited = 0; waited < kNameWaitMs; waited += 50) {
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", app_id().c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean has = FALSE;
    if (owned) {
      g_variant_get(owned, "(b)", &has);
      g_variant_unref(owned);
    }
    if (!has) break;
    g_usleep(50 * 1000);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

// After the exit path: the same arguments, the new program. A failure leaves the app ended.
// The same sentence the window's prerequisite check gives, shown before any window or file is made.
void refuse_second_app(const std::string& pid) {
  auto root = paths::root();
  const std::string home = root ? root->string() : std::string("this state root");
  const std::string text = "Another Morvex is using " + home + (pid.empty() ? "" : ", as process " + pid) +
                           ". The two will write over each other's boards and stop each other's agents. This one "
                           "needs a MORVEX_HOME of its own.";
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_CLOSE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Morvex");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

[[noreturn]] void restart(char** argv) {
  std::string program;
  if (auto image = updater::target(updater::config())) program = image->string();
  if (program.empty()) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) program.assign(self, static_cast<std::size_t>(n));
  }
  // Our own connection holds the name until it closes; another launch may hold it after.
  if (GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_close_sync(own, nullptr, nullptr);
    g_object_unref(own);
  }
  wait_for_name();
  execv(program.c_str(), argv);
  std::fprintf(stderr, "could not restart %s: %s\n", program.c_str(), g_strerror(errno));
  std::_Exit(exit_code.load());
}

}  // namespace

void restart_app() {
  restarting = true;
  exit_app(0);
}

void exit_app(int code) {
  exit_code = code;
  g_main_context_invoke(
      nullptr,
      [](gpointer) -> gboolean {
        if (the_app) g_application_quit(G_APPLICATION(the_app));
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace shell

extern "C" __attribute__((visibility("default"))) int morvex_desktop_main(int argc, char** argv) {
  using namespace shell;
  // 1. Before any thread exists: WebKit's DMABUF renderer fails under many X servers and VMs.
  if (!g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
  selftest::parse_args(argc, argv);

  // 2. The login shell's PATH, so every child started later finds the user's tools. A login shell
  // can take a long while (version managers, prompts): it answers while the window is built, and
  // commands and children wait for it.
  env::adopt_in_background();

  // 3-4. The application, unique on the session bus for its state root.
  GtkApplication* app = gtk_application_new(app_id().c_str(), G_APPLICATION_DEFAULT_FLAGS);
  the_app = app;
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), nullptr);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);

  auto early_bus = open_bus_early();

  // 5. The shell's plug-ins.
  shell::plugins::install();

  // 7. The command table, and the sink that carries events and channel messages to the windows.
  commands::register_all(commands::table());
  ::plugins::register_commands(commands::table());
  notify::register_commands(commands::table());
  shell::register_commands(commands::table());
  hang_watch::register_commands(commands::table());
  tray::register_commands(commands::table());
  updater::register_commands(commands::table(), shell::plugins::table());
  quit_dialogs::install();
  selftest::register_commands(commands::table());
  dispatch::install_sink();
  // A main command waiting for the login shell's PATH would hold every call and reply of the window meanwhile.
  // An idle source runs on the loop's thread; an invoke may run a job on the calling thread when the loop is between
  // iterations.
  commands::set_main_thread([](std::function<void()> job) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  });

  // 8. The configuration, on a thread of its own.
  configure();
  updater::configure(selftest::updater_config(
      updater::from_settings(context::plugin_settings(context::get(), "updater"), context::get().package.version)));

  // The page's files are decoded while GTK starts, so its requests are answered from memory.
  if (const context::WindowConfig* main = context::window(context::get(), "main"))
    runtime::spawn([page = main->page] { prepare_page(page); });

  // 9. Build: the display, then registration, where a second launch learns it is one.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    fatal(std::string(kBuildFailed) + "cannot open display" + (display && *display ? ": " + std::string(display) : ""));
  }
  GDBusConnection* bus = early_bus.get();
  GError* error = nullptr;
  bool registered = g_application_register(G_APPLICATION(app), nullptr, &error);
  if (bus) g_object_unref(bus);
  if (!registered) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    fatal(std::string(kBuildFailed) + message);
  }
  // Arguments belong to the process entry; GApplication parses none of them.
  if (g_application_get_is_remote(G_APPLICATION(app))) {
    // The first instance shows its window; this one ends.
    int status = g_application_run(G_APPLICATION(app), 1, argv);
    g_object_unref(app);
    return status;
  }

  // 10. One app per state root. The bus name brings the first window forward; where no bus could (none here, or
  // the first runs without one), the root's lock finds the first, and this launch says so and opens nothing that
  // writes.
  auto held = running::hold();
  if (!held) fatal(held.error());
  if (!held->ours) {
    refuse_second_app(held->other);
    g_object_unref(app);
    return 1;
  }

  // A termination signal is caught before the marker exists: one that came between the two killed the process and
  // left the marker behind. The loop, once it runs, ends on it.
  g_unix_signal_add(SIGTERM, on_signal, nullptr);
  g_unix_signal_add(SIGINT, on_signal, nullptr);

  // The running marker.
  auto marker = running::mark();
  if (!marker) fatal(marker.error());
  // Temporary files of writes a crash cut short, unless another app works in this root. A second
  // is taken off the start: file times run on a coarser clock.
  auto started = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(1);
  runtime::spawn([root = marker->parent_path().parent_path(), started] {
    auto other = running::shared_home();
    if (other && !*other) files::sweep_temps(root, started);
  });

  // 11. The loop; an explicit exit or a termination signal ends it with a code.
  g_application_run(G_APPLICATION(app), 1, argv);
  on_the_way_out();
  the_app = nullptr;
  g_object_unref(app);
  if (restarting) restart(argv);
  return exit_code.load();
}
