#pragma once
/// One thread running its own GLib loop, shared by the GIO users that no GUI serves (file watches,
/// notification clicks), so they work the same in the desktop app and in morvex-ctl and never wait on
/// the GUI thread.

#include <gio/gio.h>

#include <future>

namespace loop {

/// The loop thread's context (started on first use). Sources attached to it run on that thread.
GMainContext* context();

/// Runs `job` on the loop thread and waits for its result. Signal subscriptions and monitors made
/// inside it deliver on that thread.
template <class F>
auto run(F job) -> decltype(job()) {
  using R = decltype(job());
  struct Task {
    F job;
    std::promise<R> done;
  } task{std::move(job), {}};
  auto future = task.done.get_future();
  g_main_context_invoke(
      context(),
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Task*>(data);
        t->done.set_value(t->job());
        return G_SOURCE_REMOVE;
      },
      &task);
  return future.get();
}

}  // namespace loop
