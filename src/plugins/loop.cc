/*
 * Starts one detached thread on the first call and keeps it iterating a private GLib context for
 * later callers.
 */
#include "plugins/loop.h"

#include <thread>

namespace loop {

GMainContext* context() {
  static GMainContext* c = [] {
    GMainContext* made = g_main_context_new();
    std::thread([made] {
      g_main_context_push_thread_default(made);
      GMainLoop* l = g_main_loop_new(made, FALSE);
      g_main_loop_run(l);
    }).detach();
    return made;
  }();
  return c;
}

}  // namespace loop
