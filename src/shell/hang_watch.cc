#include "shell/hang_watch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "shell/bridge.h"
#include "shell/window.h"

namespace shell::hang_watch {

const Timing& timing() {
  static const Timing t = [] {
    Timing t;
#ifdef MORVEX_TEST_HOOKS
    // Tests judge holds of a few seconds rather than waiting out the real figures.
    if (const char* v = std::getenv("MORVEX_TEST_HANG_MS")) {
      char* end = nullptr;
      long held = std::strtol(v, &end, 10);
      long span = end && *end == ',' ? std::strtol(end + 1, &end, 10) : 0;
      if (held > 0 && span >= held) {
        t.held = milliseconds(held);
        t.span = milliseconds(span);
      }
    }
#endif
    return t;
  }();
  return t;
}

void Pulse::committed(Clock::time_point now) {
  live_ = true;
  answered_ = false;
  since_ = now;
  waiting_.reset();
  stretches_.clear();
}

void Pulse::heard(Clock::time_point now) {
  // The wait for the first answer is start-up, which the grace judges; holds count from then on.
  if (answered_ && waiting_ && now - *waiting_ >= t_.quiet) stretches_.emplace_back(*waiting_, now);
  waiting_.reset();
  answered_ = true;
  since_ = now;
}

milliseconds Pulse::held(Clock::time_point now) const {
  const Clock::time_point from = now - t_.span;
  Clock::duration sum{};
  for (const auto& [start, end] : stretches_)
    if (end > from) sum += end - std::max(start, from);
  if (answered_ && waiting_ && now - *waiting_ >= t_.quiet) sum += now - std::max(*waiting_, from);
  return std::chrono::duration_cast<milliseconds>(sum);
}

Pulse::Step Pulse::tick(Clock::time_point now, bool framed) {
  // A late tick means this loop was stuck, and the page's answer may be waiting behind it: the wait starts again.
  if (last_tick_ && now - *last_tick_ > t_.late_tick) {
    since_ = now;
    if (waiting_) waiting_ = now;
  }
  last_tick_ = now;
  while (!stretches_.empty() && stretches_.front().second <= now - t_.span) stretches_.pop_front();
  if (!live_) return Step::wait;
  bool stop;
  if (!answered_)
    stop = now - since_ >= t_.start_grace;
  else if (framed)
    stop = held(now) >= t_.held;
  else
    stop = now - since_ >= t_.silence;
  if (!stop) {
    // Every tick pings, whether or not the last ping was answered: one answer lost on the way must not count as
    // silence.
    if (!waiting_) waiting_ = now;
    return Step::ping;
  }
  live_ = false;
  return Step::stop;
}

std::vector<Frame> to_blame(const std::vector<Frame>& open) {
  std::vector<Frame> loading;
  std::copy_if(open.begin(), open.end(), std::back_inserter(loading), [](const Frame& f) { return !f.loaded; });
  return loading.empty() ? open : loading;
}

namespace {

using json = nlohmann::ordered_json;

// Per window label, on the main thread only: the pings, the frames open since the last commit, the frames the watch
// ended and no page has shown since, and what a page restarted by the watch has yet to be told.
struct Watched {
  Pulse pulse{timing()};
  std::vector<Frame> open;
  std::vector<Frame> ended;
  std::optional<std::vector<Frame>> restarted;
};

void forget(std::vector<Frame>& list, const std::string& key) {
  std::erase_if(list, [&](const Frame& f) { return f.key == key; });
}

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
  w.open.clear();
}

gboolean on_tick(gpointer data) {
  const std::string& label = *static_cast<std::string*>(data);
  Window* window = find_window(label);
  if (!window) return G_SOURCE_REMOVE;
  Watched& w = watched()[label];
  const auto now = Clock::now();
  switch (w.pulse.tick(now, !w.open.empty())) {
    case Pulse::Step::wait:
      break;
    case Pulse::Step::ping:
      // An empty script in the bridge's world: only the process's main thread being free matters.
      webkit_web_view_evaluate_javascript(window->view, "0", 1, bridge::kWorld, nullptr, nullptr, on_answer,
                                          new std::string(label));
      break;
    case Pulse::Step::stop: {
      auto blamed = to_blame(w.open);
      std::fprintf(
          stderr,
          "the page of window \"%s\" was held %lld ms of the last %lld s (%zu frame(s) open); ending its web process\n",
          label.c_str(), static_cast<long long>(w.pulse.held(now).count()),
          static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(timing().span).count()),
          w.open.size());
      w.restarted = blamed;
      for (const Frame& f : blamed) {
        forget(w.ended, f.key);
        w.ended.push_back(f);
      }
      // The window reloads its page when the process has ended.
      webkit_web_view_terminate_web_process(window->view);
      break;
    }
  }
  return G_SOURCE_CONTINUE;
}

json frame_json(const Frame& f) { return {{"what", f.what}, {"title", f.title}, {"key", f.key}}; }

Frame* open_frame(Watched& w, const std::string& key) {
  auto it = std::find_if(w.open.begin(), w.open.end(), [&](const Frame& f) { return f.key == key; });
  return it == w.open.end() ? nullptr : &*it;
}

}  // namespace

void attach(Window& window) {
  watched()[window.label];
  g_signal_connect(window.view, "load-changed", G_CALLBACK(on_committed), &window);
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(timing().ping_every.count()), on_tick,
                     new std::string(window.label), [](gpointer data) { delete static_cast<std::string*>(data); });
}

void register_commands(commands::Table& t) {
  using commands::Args;
  using commands::Reply;
  t.add("frame_mounted", commands::Runs::main, [](Args& a) -> Reply {
    std::string what = a.text("what");
    std::string title = a.text("title");
    std::string key = a.text("key");
    if (!a) return a.error();
    if (what != "page" && what != "tile") {
      a.fail("what", "expected \"page\" or \"tile\"");
      return a.error();
    }
    auto it = watched().find(a.window());
    if (it == watched().end()) return json();
    // The page shows an ended frame again only on the person's press.
    forget(it->second.ended, key);
    // A frame made again under its key (a new version) starts loading again.
    if (Frame* f = open_frame(it->second, key))
      *f = Frame{what, title, key};
    else
      it->second.open.push_back(Frame{what, title, key});
    return json();
  });
  t.add("frame_loaded", commands::Runs::main, [](Args& a) -> Reply {
    std::string key = a.text("key");
    if (!a) return a.error();
    auto it = watched().find(a.window());
    if (it != watched().end())
      if (Frame* f = open_frame(it->second, key)) f->loaded = true;
    return json();
  });
  t.add("frame_unmounted", commands::Runs::main, [](Args& a) -> Reply {
    std::string key = a.text("key");
    if (!a) return a.error();
    auto it = watched().find(a.window());
    if (it != watched().end()) forget(it->second.open, key);
    return json();
  });
  // A window's own state: it needs no PATH, and start-up asks for it before the first board.
  t.add(
      "page_restarted", commands::Runs::main,
      [](Args& a) -> Reply {
        auto it = watched().find(a.window());
        if (it == watched().end() || !it->second.restarted) return json();
        json frames = json::array(), ended = json::array();
        for (const Frame& f : *it->second.restarted) frames.push_back(frame_json(f));
        for (const Frame& f : it->second.ended) ended.push_back(frame_json(f));
        it->second.restarted.reset();
        return json{{"frames", frames}, {"ended", ended}};
      },
      commands::Env::any);
}

}  // namespace shell::hang_watch
