#pragma once
/// The main window's hang watch. Page and tile frames run agents' scripts in the page's own web process, and one
/// that never yields, or yields for a moment now and then, holds the whole window. The shell pings the page's process
/// every second and keeps the stretches it went without answering. While an agent's frame is open, the window may be
/// held for only a few seconds in all within a short span; without one, only a long silence counts. When the watch
/// gives up it ends that process, the window reloads its page, and the new page learns which frames were to blame,
/// so it can keep them closed and say so.

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"

namespace shell {
struct Window;
}

namespace shell::hang_watch {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

/// How the watch judges; the defaults, or a test's shorter ones.
struct Timing {
  /// How often the page is pinged.
  milliseconds ping_every{1000};
  /// Without an agent's frame open: how long the page may go without answering before its process is ended.
  milliseconds silence{10000};
  /// With one open: how long the window may be held in all within `span` (a frame that yields for a moment in every
  /// few seconds holds it as surely as one that never does).
  milliseconds held{5000};
  milliseconds span{20000};
  /// A wait for an answer shorter than this is ordinary latency, not a hold.
  milliseconds quiet{1000};
  /// A new document may take this long to answer its first ping: start-up on a loaded machine is slow.
  milliseconds start_grace{30000};
  /// A tick this much later than due means the shell's own loop was held up; the page is not to blame for that wait.
  milliseconds late_tick{3000};
};

/// The timing in force: the defaults, or in test builds those MORVEX_TEST_HANG_MS gives ("<held>,<span>").
const Timing& timing();

/// One window's pings, apart from the web view and the clock.
class Pulse {
 public:
  enum class Step { wait, ping, stop };  // wait: not watching (before a commit, after a stop)

  explicit Pulse(Timing t = {}) : t_(t) {}

  /// A new document committed: it gets the start-up grace for its first answer.
  void committed(Clock::time_point now);
  /// The page's process answered a ping.
  void heard(Clock::time_point now);
  /// The timer's tick, `framed` while an agent's frame is open: ping, or stop the page (once; then nothing until the
  /// next commit).
  Step tick(Clock::time_point now, bool framed);
  /// How long the window was held within the span before `now`, the stretch still open included.
  milliseconds held(Clock::time_point now) const;

 private:
  Timing t_;
  bool live_ = false;                                                      // a document committed since the last stop
  bool answered_ = false;                                                  // it answered a ping
  Clock::time_point since_{};                                              // the commit, then the last answer
  std::optional<Clock::time_point> waiting_;                               // the oldest ping not answered yet
  std::deque<std::pair<Clock::time_point, Clock::time_point>> stretches_;  // holds that ended, newest last
  std::optional<Clock::time_point> last_tick_;
};

/// A frame the page showed: "page" or "tile", its title, and the page's own key for it.
struct Frame {
  std::string what;
  std::string title;
  std::string key;
  bool loaded = false;  // its document finished loading
};

/// The frames to blame for a hold: those whose document never finished loading (a script that never yields keeps its
/// frame from loading, and the page loads one frame at a time), else every frame open.
std::vector<Frame> to_blame(const std::vector<Frame>& open);

/// Starts watching the window's page (the main window only).
void attach(Window& window);

/// `frame_mounted` {what, title, key}: the page is about to show that frame; `frame_loaded` {key}: its document
/// loaded; `frame_unmounted` {key}: it is gone. `page_restarted`: null, or, once after the shell restarted the calling
/// window's page, {"frames": the frames it blamed this time, "ended": every frame it ended that no page mounted since},
/// each frame {what, title, key}.
void register_commands(commands::Table& t);

}  // namespace shell::hang_watch
