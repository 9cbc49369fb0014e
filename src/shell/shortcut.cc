#include "shell/shortcut.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <map>

#include "accelerator.h"
#include "shell/selftest.h"

namespace shell::shortcut {
namespace {

using json = nlohmann::ordered_json;

struct Grab {
  std::string window;
  std::string text;
  events::Channel channel;
  KeyCode code = 0;
  unsigned mods = 0;
  int id = 0;
  bool down = false;
};

// Grabs live on the main thread only.
std::map<std::string, Grab>& grabs() {
  static std::map<std::string, Grab> g;
  return g;
}
int next_id = 1;
bool filtering = false;

// The lock states a grab must also hold in: none, NumLock, CapsLock, both.
constexpr unsigned kLocks[] = {0, Mod2Mask, LockMask, Mod2Mask | LockMask};

void send_state(Grab& g, bool press) {
  g.down = press;
  events::send(g.channel, json{{"shortcut", g.text}, {"id", g.id}, {"state", press ? "Pressed" : "Released"}});
}

// The release of a grabbed key does not always reach us, so while the key is down it is watched: the key up
// on the keyboard is the release.
constexpr guint kWatchMs = 50;

gboolean watch_release(gpointer data) {
  auto* text = static_cast<std::string*>(data);
  auto it = grabs().find(*text);
  GdkDisplay* display = gdk_display_get_default();
  if (it == grabs().end() || !it->second.down || !display) {
    delete text;
    return G_SOURCE_REMOVE;
  }
  char keys[32];
  XQueryKeymap(GDK_DISPLAY_XDISPLAY(display), keys);
  KeyCode code = it->second.code;
  if (keys[code / 8] & (1 << (code % 8))) return G_SOURCE_CONTINUE;
  send_state(it->second, false);
  delete text;
  return G_SOURCE_REMOVE;
}

GdkFilterReturn on_event(GdkXEvent* raw, GdkEvent*, gpointer) {
  auto* ev = static_cast<XEvent*>(raw);
  if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
  unsigned state = ev->xkey.state & ~(Mod2Mask | LockMask);
  for (auto& [text, g] : grabs()) {
    bool press = ev->type == KeyPress;
    if (g.code != ev->xkey.keycode) continue;
    // The modifiers may be let go before the key: a release counts by its key alone.
    if (press && g.mods != (state & (ControlMask | Mod1Mask | ShiftMask | Mod4Mask))) continue;
    if (!press && !g.down) continue;
    // Held keys repeat their presses; only the first and the release count.
    if (press == g.down) return GDK_FILTER_REMOVE;
    send_state(g, press);
    if (press) {
      // The press made the grab an active grab of the whole keyboard; end it, so the keys that follow reach the
      // window that has the focus (the panel it opens).
      XUngrabKeyboard(ev->xkey.display, ev->xkey.time);
      g_timeout_add(kWatchMs, watch_release, new std::string(text));
    }
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

unsigned mods_of(const accelerator::Accelerator& a) {
  unsigned m = a.modifiers;
  return (m & accelerator::kControl ? ControlMask : 0) | (m & accelerator::kAlt ? Mod1Mask : 0) |
         (m & accelerator::kShift ? ShiftMask : 0) | (m & accelerator::kSuper ? Mod4Mask : 0);
}

void ungrab(const Grab& g) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  ::Window root = DefaultRootWindow(x);
  gdk_x11_display_error_trap_push(display);
  for (unsigned lock : kLocks) XUngrabKey(x, g.code, g.mods | lock, root);
  XFlush(x);
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace

Result<Ok> grab(const std::string& window, const std::string& text, const events::Channel& channel) {
  auto parsed = accelerator::parse(text);
  if (!parsed) return Err(parsed.error());
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return Err(kNotX11);
  if (grabs().count(text)) return Err(text + " is already registered");
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  guint keyval = gdk_keyval_from_name(parsed->key.c_str());
  KeyCode code = keyval == GDK_KEY_VoidSymbol ? 0 : XKeysymToKeycode(x, keyval);
  if (code == 0) return Err("no key on this keyboard makes " + parsed->key);
  Grab g{window, text, channel, code, mods_of(*parsed), next_id++, false};
  ::Window root = DefaultRootWindow(x);
  gdk_x11_display_error_trap_push(display);
  for (unsigned lock : kLocks) XGrabKey(x, code, g.mods | lock, root, True, GrabModeAsync, GrabModeAsync);
  XSync(x, False);
  int error = gdk_x11_display_error_trap_pop(display);
  if (error != 0) {
    ungrab(g);
    if (error == BadAccess) return Err(kTaken);
    return Err("the X server refused the grab (error " + std::to_string(error) + ")");
  }
  if (!filtering) {
    Bool supported = False;
    XkbSetDetectableAutoRepeat(x, True, &supported);
    gdk_window_add_filter(nullptr, on_event, nullptr);
    filtering = true;
  }
  grabs().emplace(text, std::move(g));
  return Ok{};
}

void release(const std::string& text) {
  auto it = grabs().find(text);
  if (it == grabs().end()) return;
  ungrab(it->second);
  grabs().erase(it);
}

void drop_owner(const std::string& window) {
  for (auto it = grabs().begin(); it != grabs().end();) {
    if (it->second.window == window) {
      ungrab(it->second);
      it = grabs().erase(it);
    } else {
      ++it;
    }
  }
}

void register_ops(commands::Table& t) {
  t.add("plugin:global-shortcut|register", commands::Runs::main, [](commands::Args& a) -> commands::Reply {
    auto shortcuts = a.list("shortcuts");
    auto handler = a.channel("handler");
    if (!a) return a.error();
    std::vector<std::string> done;
    for (const auto& s : shortcuts) {
      auto grabbed = grab(a.window(), s, handler);
      if (!grabbed) {
        for (const auto& d : done) release(d);
        return Err(grabbed.error());
      }
      done.push_back(s);
    }
    for (const auto& s : done) selftest::note_ready("shortcut " + s);
    return json();
  });
  t.add("plugin:global-shortcut|unregister", commands::Runs::main, [](commands::Args& a) -> commands::Reply {
    auto shortcuts = a.list("shortcuts");
    if (!a) return a.error();
    for (const auto& s : shortcuts) release(s);
    return json();
  });
}

}  // namespace shell::shortcut
