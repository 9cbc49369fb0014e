/*
 * Posts desktop notifications over the session bus and turns a click on one into an event naming
 * its project and card. A post checks the ids, gets the shared connection, asks whether the
 * service reads markup, then sends and files the ids under the number the service answers with.
 * Signals arrive on the loop thread and look that number up in the same map, under the same lock.
 * Getting the connection also makes the signal subscription, so it has to come before the post.
 */
#include "notify/notify.h"

#include <gio/gio.h>

#include <map>
#include <optional>
#include <mutex>

#include "events.h"
#include "paths.h"
#include "plugins/loop.h"

namespace notify {
namespace {

using json = nlohmann::ordered_json;

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// A service that hangs must not hold a worker (or the window) for D-Bus's own 25 seconds.
constexpr int kCallLimitMs = 4000;

// Clicks arrive as bus signals, delivered on the shared GLib loop thread (subscribed from it), so they
// are heard the same in the desktop app and in morvex-ctl.

// The notifications awaiting a click, by the service's id. Held while posting, so a click that comes
// before the post's answer waits for its entry.
std::mutex posted_lock;
std::map<guint32, Clicked> posted;

// Takes the entry out of the map on the first action or on closing, so one post gives at most one
// event. The argument types are tested first because g_variant_get needs its format to match.
void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant* params,
               gpointer) {
  std::string name(member);
  guint32 id = 0;
  std::optional<Clicked> clicked;
  {
    std::lock_guard<std::mutex> hold(posted_lock);
    if (name == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
      const gchar* key = nullptr;
      // The & makes key point into params, so it is not freed and must not outlive them.
      g_variant_get(params, "(u&s)", &id, &key);
      auto it = posted.find(id);
      // The service may also signal about notifications that were not posted here; their ids have
      // no entry.
      if (it == posted.end()) return;
      if (std::string(key) == "default") clicked = it->second;
      posted.erase(it);
    } else if (name == "NotificationClosed" && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
      guint32 reason = 0;
      g_variant_get(params, "(uu)", &id, &reason);
      posted.erase(id);
    }
  }
  // Emitted after the lock is let go, so nothing the event sets off holds up a post.
  if (clicked) events::emit(kClicked, *clicked);
}

// Takes over the error and frees it, so the caller must not use it afterwards. For an error sent
// by the service, GLib's prefix with the D-Bus error name is stripped first.
std::string error_text(GError* error) {
  if (!error) return "the notification service did not answer";
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  std::string text = error->message;
  g_error_free(error);
  return text;
}

// The session bus, with the one subscription to the service's signals made before the first post.
Result<GDBusConnection*> bus() {
  static std::mutex lock;
  static GDBusConnection* connection = nullptr;
  std::lock_guard<std::mutex> hold(lock);
  if (connection && !g_dbus_connection_is_closed(connection)) return connection;
  GError* error = nullptr;
  GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!c) return Err(error_text(error));
  loop::run([c] {
    for (const char* member : {"ActionInvoked", "NotificationClosed"})
      g_dbus_connection_signal_subscribe(c, kService, kService, member, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                         on_signal, nullptr, nullptr);
    return true;
  });
  if (connection) g_object_unref(connection);
  connection = c;
  return c;
}

// Consumes a floating params and fails when the answer is not of the type in reply. The result is
// the caller's to unref; err is written only when the result is null.
GVariant* call(GDBusConnection* c, const char* method, GVariant* params, const char* reply, std::string& err) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(c, kService, kPath, kService, method, params, G_VARIANT_TYPE(reply),
                                            G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, &error);
  if (!r) err = error_text(error);
  return r;
}

bool reads_markup(GDBusConnection* c) {
  std::string err;
  GVariant* r = call(c, "GetCapabilities", nullptr, "(as)", err);
  // Without an answer the body goes out unescaped, as to a service that reads no markup.
  if (!r) return false;
  bool markup = false;
  GVariantIter* caps = nullptr;
  const gchar* cap = nullptr;
  g_variant_get(r, "(as)", &caps);
  while (g_variant_iter_loop(caps, "&s", &cap))
    if (std::string(cap) == "body-markup") markup = true;
  g_variant_iter_free(caps);
  g_variant_unref(r);
  return markup;
}

}  // namespace

void to_json(json& j, const Clicked& c) { j = json{{"project", c.project}, {"card", c.card}}; }

// Works in one pass over the input, so the & of an entity just written is not escaped again.
std::string escape_markup(const std::string& body) {
  std::string out;
  out.reserve(body.size());
  for (char ch : body) {
    if (ch == '&')
      out += "&amp;";
    else if (ch == '<')
      out += "&lt;";
    else if (ch == '>')
      out += "&gt;";
    else
      out += ch;
  }
  return out;
}

Result<Ok> send(const std::string& title, const std::string& body, const std::string& project,
                const std::string& card) {
  if (auto ok = paths::name("project id", project); !ok) return Err(ok.error());
  if (auto ok = paths::name("card id", card); !ok) return Err(ok.error());
  auto c = bus();
  if (!c) return Err(c.error());
  std::string shown = reads_markup(*c) ? escape_markup(body) : body;

  // Actions go as pairs of key and label; "default" is the key on_signal tests for.
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Open");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("morvex"));
  // The 0 replaces no earlier notification and the -1 leaves the expiry to the service.
  // g_variant_new takes over both builders, so they need no clearing.
  GVariant* params =
      g_variant_new("(susssasa{sv}i)", "morvex", 0u, "", title.c_str(), shown.c_str(), &actions, &hints, -1);

  std::lock_guard<std::mutex> hold(posted_lock);
  std::string err;
  GVariant* r = call(*c, "Notify", params, "(u)", err);
  if (!r) return Err(err);
  guint32 id = 0;
  g_variant_get(r, "(u)", &id);
  g_variant_unref(r);
  // Assigned rather than inserted, so an id the service hands out again names the newer card.
  posted[id] = Clicked{project, card};
  return Ok{};
}

void register_commands(commands::Table& t) {
  t.add("notify_card", commands::Runs::worker, [](commands::Args& a) -> commands::Reply {
    auto title = a.text("title");
    auto body = a.text("body");
    auto project = a.text("project");
    auto card = a.text("card");
    if (!a) return a.error();
    auto sent = send(title, body, project, card);
    if (!sent) return Err(sent.error());
    return json();
  });
}

}  // namespace notify
