#include "quit.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <thread>

#include "commands.h"
#include "events.h"
#include "paths.h"
#include "session.h"
#include "tmux.h"

namespace quit {
namespace {

using json = nlohmann::ordered_json;

// `Asked`: requests sent to the window, and the latest request it confirmed.
std::atomic<std::uint64_t> requested{0};
std::atomic<std::uint64_t> heard_upto{0};

std::mutex hooks_lock;
Hooks& installed() {
  static Hooks h;
  return h;
}
Hooks hooks() {
  std::lock_guard hold(hooks_lock);
  return installed();
}

// `Queued`.
std::mutex queue_lock;
Queue& queued() {
  static Queue q;
  return q;
}

// Threads that must not keep the process from ending: a failure to start one leaves the request sent.
void detach(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace

void set_hooks(Hooks h) {
  std::lock_guard hold(hooks_lock);
  installed() = std::move(h);
}

std::uint64_t request(std::string_view event) {
  std::uint64_t n = requested.fetch_add(1, std::memory_order_acq_rel) + 1;
  events::emit(event, nullptr);
  detach([n] { watchdog(n); });
  return n;
}

void heard() { heard_upto.store(requested.load(std::memory_order_acquire), std::memory_order_release); }

void watchdog(std::uint64_t n) {
  Hooks h = hooks();
  if (h.sleep)
    h.sleep(kWatchdog);
  else
    std::this_thread::sleep_for(kWatchdog);
  // Only the latest request may raise the dialog, and any confirmation after it silences it.
  if (requested.load(std::memory_order_acquire) != n) return;
  if (heard_upto.load(std::memory_order_acquire) >= n) return;
  if (h.offer_stop_all) h.offer_stop_all();
}

void queue(Queue q) {
  std::lock_guard hold(queue_lock);
  queued() = std::move(q);
}

void answer_queued(const Queue& q, std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::uint64_t at = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  for (const auto& [project, asks] : q) {
    auto log = paths::event_log(project, "assistant");
    if (!log) continue;
    std::string lines;
    for (const auto& ask : asks) {
      json line = {{"at", at}, {"morvex", {{"type", "said"}, {"ask", ask}, {"text", text}}}};
      lines += line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    }
    // One write, so a reader never sees half the answers; a failure loses them, the exit goes on.
    (void)session::append(*log, lines);
  }
}

void stop_all_worker() {
  Hooks h = hooks();
  auto stopped = tmux::stop_all();
  if (!stopped) {
    if (h.stop_failed) h.stop_failed(stopped.error());
    return;
  }
  {
    std::lock_guard hold(queue_lock);
    Queue taken = std::move(queued());
    queued().clear();
    answer_queued(taken, kQuitAnswer);
  }
  if (h.exit) h.exit(0);
}

void stop_all_and_quit() { detach(stop_all_worker); }

}  // namespace quit
