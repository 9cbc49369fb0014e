#pragma once
/// The native half of quitting: the counters of quit requests and confirmations, the watchdog that
/// offers to stop every agent when the window does not answer, the open assistant questions the
/// native side answers when it quits without the window, and the stop-all worker. No GUI library:
/// the desktop shell supplies the dialogs and the exit as hooks.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace commands {
class Table;
}

namespace quit {

/// Project id -> ids of the assistant's questions waiting for the human.
using Queue = std::map<std::string, std::vector<std::string>>;

/// The answer every open question gets when Morvex quits before the human answered it.
inline constexpr std::string_view kQuitAnswer = "Morvex was quit before this was answered.";
/// How long the window has to confirm a quit request.
inline constexpr std::chrono::seconds kWatchdog{5};

/// What the host does around quitting. Every hook may be called from any thread.
struct Hooks {
  /// Offer to stop every agent and quit (the window did not answer); must not wait for the answer.
  std::function<void()> offer_stop_all;
  /// Tell the human the stop failed, with its error.
  std::function<void(const std::string&)> stop_failed;
  /// End the process with a code.
  std::function<void(int)> exit;
  /// Sleep (tests put in a sleeper of their own).
  std::function<void(std::chrono::milliseconds)> sleep;
};

/// Installs the host's hooks; missing ones do nothing (sleep really sleeps).
void set_hooks(Hooks hooks);

/// A quit request: counts it, sends `event` to every window and starts a watchdog for it. Answers
/// the request's number.
std::uint64_t request(std::string_view event);

/// The window confirmed: every request so far is heard.
void heard();

/// One watchdog's whole run: sleeps, then offers the stop when request `n` is still the latest and
/// unheard.
void watchdog(std::uint64_t n);

/// Replaces the queue of open questions.
void queue(Queue q);

/// Appends a "said" line with `text` per question to each project's assistant log. A project whose
/// log cannot be named or written is skipped; one with no questions still gets its log created.
void answer_queued(const Queue& queued, std::string_view text);

/// The stop-all worker's run: stops this root's agents, then answers the queued questions and exits
/// with 0; a failed stop goes to the `stop_failed` hook and nothing else happens.
void stop_all_worker();

/// Starts `stop_all_worker` on a thread of its own and returns at once.
void stop_all_and_quit();

/// `quit_heard`, `asks_queued`.
void register_commands(commands::Table& t);

}  // namespace quit
