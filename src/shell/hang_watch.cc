#include "shell/hang_watch.h"

#include <cstdio>
#include <map>

#include "shell/bridge.h"
#include "shell/window.h"

namespace shell::hang_watch {

void Pulse::committed(Clock::time_point now) {
  live_ = true;
  answered_ = false;
  since_ = now;
}

void Pulse::heard(Clock::time_point now) {
  answered_ = true;
  since_ = now;
}

Pulse::Step Pulse::tick(Clock::time_point now) {
  // A late tick means this loop was stuck, and the page's answer may be waiting behind it: the wait starts again.
  if (last_tick_ && now - *last_tick_ > kLateTick) since_ = now;
  last_tick_ = now;
  if (!live_) return Step::wait;
  // Every tick pings, whether or not the last ping was answered: one answer lost on the way must not count as silence.
  if (now - since_ < (answered_ ? kSilence : kStartGrace)) return Step::ping;
  live_ = false;
  return Step::stop;
}

namespace {

using json = nlohmann::ordered_json;

// Per window label, on the main thread only: the pings, the frame mounted since the last commit, and what a page
// restarted by the watch has yet to be told.
struct Watched {
  Pulse pulse;
  std::optional<Frame> mounted;
  std::optional<std::optional<Frame>> restarted;
};

std::map<std::string, Watched>& watched() {
  static std::map<std::string, Watched> w;
  return w;
}

void on_answer(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> label(static_cast<std::string*>(data));
  // Any answer, an error included, came from a process that was free to give one.
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
    g_object_unref(value);
  auto it = watched().find(*label);
  if (it != watched().end()) it->second.pulse.heard(Clock::now());
}

void on_committed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  Watched& w = watched()[static_cast<Window*>(data)->label];
  w.pulse.committed(Clock::now());
  w.mounted.reset();
}

gboolean on_tick(gpointer data) {
  const std::string& label = *static_cast<std::string*>(data);
  Window* window = find_window(label);
  if (!window) return G_SOURCE_REMOVE;
  Watched& w = watched()[label];
  switch (w.pulse.tick(Clock::now())) {
    case Pulse::Step::wait:
      break;
    case Pulse::Step::ping:
      // An empty script in the bridge's world: only the process's main thread being free matters.
      webkit_web_view_evaluate_javascript(window->view, "0", 1, bridge::kWorld, nullptr, nullptr, on_answer,
                                          new std::string(label));
      break;
    case Pulse::Step::stop:
      std::fprintf(stderr, "the page of window \"%s\" has not answered for %lld s; ending its web process\n",
                   label.c_str(), static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kSilence).count()));
      w.restarted = w.mounted;
      // The window reloads its page when the process has ended.
      webkit_web_view_terminate_web_process(window->view);
      break;
  }
  return G_SOURCE_CONTINUE;
}

json frame_json(const std::optional<Frame>& f) {
  if (!f) return nullptr;
  return {{"what", f->what}, {"title", f->title}};
}

}  // namespace

void attach(Window& window) {
  watched()[window.label];
  g_signal_connect(window.view, "load-changed", G_CALLBACK(on_committed), &window);
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(kPingEvery.count()), on_tick, new std::string(window.label),
                     [](gpointer data) { delete static_cast<std::string*>(data); });
}

void register_commands(commands::Table& t) {
  using commands::Args;
  using commands::Reply;
  t.add("frame_mounted", commands::Runs::main, [](Args& a) -> Reply {
    std::string what = a.text("what");
    std::string title = a.text("title");
    if (!a) return a.error();
    if (what != "page" && what != "tile") {
      a.fail("what", "expected \"page\" or \"tile\"");
      return a.error();
    }
    auto it = watched().find(a.window());
    if (it != watched().end()) it->second.mounted = Frame{what, title};
    return json();
  });
  // A window's own state: it needs no PATH, and start-up asks for it before the first board.
  t.add(
      "page_restarted", commands::Runs::main,
      [](Args& a) -> Reply {
        auto it = watched().find(a.window());
        if (it == watched().end() || !it->second.restarted) return json();
        json answer = {{"frame", frame_json(*it->second.restarted)}};
        it->second.restarted.reset();
        return answer;
      },
      commands::Env::any);
}

}  // namespace shell::hang_watch
