#pragma once
/// The main window's hang watch. Page and tile frames run agents' scripts in the page's own web process, and one
/// that never yields stops the whole window. The shell pings the page's process every second; when a ping has gone
/// unanswered for 10 s it ends that process, the window reloads its page, and the new page learns which page or tile
/// was showing in a frame, so it can start on the Board and say so.

#include <chrono>
#include <optional>
#include <string>

#include "commands.h"

namespace shell {
struct Window;
}

namespace shell::hang_watch {

using Clock = std::chrono::steady_clock;

/// How often the page is pinged.
inline constexpr std::chrono::milliseconds kPingEvery{1000};
/// How long the page may go without answering before its process is ended.
inline constexpr std::chrono::milliseconds kSilence{10000};
/// A new document may take this long to answer its first ping: start-up on a loaded machine is slow.
inline constexpr std::chrono::milliseconds kStartGrace{30000};
/// A tick this much later than due means the shell's own loop was held up; the page is not to blame for that wait.
inline constexpr std::chrono::milliseconds kLateTick{3000};

/// One window's pings, apart from the web view and the clock.
class Pulse {
 public:
  enum class Step { wait, ping, stop };  // wait: not watching (before a commit, after a stop)

  /// A new document committed: it gets the start-up grace for its first answer.
  void committed(Clock::time_point now);
  /// The page's process answered a ping.
  void heard(Clock::time_point now);
  /// The timer's tick: ping, or stop the page (once; then nothing until the next commit).
  Step tick(Clock::time_point now);

 private:
  bool live_ = false;      // a document committed since the last stop
  bool answered_ = false;  // it answered a ping
  Clock::time_point since_{};      // the commit, then the last answer
  std::optional<Clock::time_point> last_tick_;
};

/// The frame a page mounted last: "page" or "tile", and its title.
struct Frame {
  std::string what;
  std::string title;
};

/// Starts watching the window's page (the main window only).
void attach(Window& window);

/// `frame_mounted` {what, title}: the page is about to show that frame. `page_restarted`: null, or
/// {"frame": null | {what, title}} once after the shell restarted the calling window's page.
void register_commands(commands::Table& t);

}  // namespace shell::hang_watch
