// A stand-in notification service for tests: owns org.freedesktop.Notifications on the session bus,
// prints each Notify call as one JSON line, and on standard input takes "invoke <id> <key>" and
// "close <id>" to send the service's signals. With --markup it lists "body-markup" among its
// capabilities. Prints "ready" once it owns the name.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// GDBus checks incoming calls against this description before on_call runs, so the argument types
// here must agree with the format strings used there. A method added to on_call has to be added
// here as well, or it never arrives.
constexpr const char* kXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

bool markup = false;
// Goes up by one for each Notify, whatever replaces holds, so the first notification is 1 and the
// second is 2.
guint32 next_id = 1;
// Set once in main before the loop starts; signal relies on it being there.
GDBusConnection* bus = nullptr;

// Answers the calls GDBus passes on. Each branch must complete the invocation exactly once,
// because that also gives up the reference to it; without an answer the caller would wait until
// its timeout.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  std::string m(method);
  if (m == "Notify") {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    GVariantIter *actions, *hints;
    gint32 expire;
    // The & forms borrow strings that live inside params, so they are not freed and must not
    // outlive this call. The two iterators are allocated and are freed below.
    g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &expire);
    nlohmann::ordered_json line{{"id", next_id},      {"app", app},   {"replaces", replaces}, {"icon", icon},
                                {"summary", summary}, {"body", body}, {"expire", expire}};
    // Set before the loop so that a call without actions prints an empty array instead of having
    // no such key.
    line["actions"] = nlohmann::json::array();
    const gchar* a;
    while (g_variant_iter_loop(actions, "&s", &a)) line["actions"].push_back(a);
    line["hints"] = nlohmann::json::object();
    const gchar* k;
    GVariant* v;
    // The loop form frees the previous value on each turn and the last one when it ends, so v
    // needs no unref as long as nobody breaks out early. Hints that are not strings, such as a
    // byte or a boolean, are left out of the line.
    while (g_variant_iter_loop(hints, "{&sv}", &k, &v))
      if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) line["hints"][k] = g_variant_get_string(v, nullptr);
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    // Written and flushed before the reply goes out, so by the time a caller has its id the line
    // can already be read from the pipe.
    std::cout << line.dump() << std::endl;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_id++));
  } else if (m == "GetCapabilities") {
    GVariantBuilder caps;
    g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&caps, "s", "actions");
    g_variant_builder_add(&caps, "s", "body");
    if (markup) g_variant_builder_add(&caps, "s", "body-markup");
    // g_variant_new consumes the builder, so it needs no clearing.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "morvex tests", "1", "1.2"));
  } else {
    // CloseNotification ends up here and gets an empty reply; no signal is sent for it.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// Broadcasts one signal of the interface. The params arrive as a floating variant, which the emit
// call takes over, so callers do not free them.
void signal(const char* name, GVariant* params) {
  g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", name,
                                params, nullptr);
  // Emitting only queues the message. The flush makes sure it has been sent before on_input prints
  // its done line.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

// Handles one line of standard input per call. End of input or a read error quits the loop, which
// ends the process, and returning FALSE removes the watch.
gboolean on_input(GIOChannel* channel, GIOCondition, gpointer loop) {
  gchar* text = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &text, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return FALSE;
  }
  std::istringstream in(text);
  g_free(text);
  std::string verb, key;
  // With "close 3" there is no third word, so key stays empty and goes unused.
  guint32 id = 0;
  in >> verb >> id >> key;
  if (verb == "invoke") signal("ActionInvoked", g_variant_new("(us)", id, key.c_str()));
  if (verb == "close") signal("NotificationClosed", g_variant_new("(uu)", id, 2u));
  // Printed for unknown verbs too, so the driver can wait for one answer per line.
  std::cout << "done " << verb << std::endl;
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++)
    if (std::strcmp(argv[i], "--markup") == 0) markup = true;
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::cerr << error->message << std::endl;
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  // The object is registered before the name is requested, so a client that sees the name appear
  // finds the methods already in place.
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Both callbacks run from the main loop. The second is also called when the name cannot be had
  // at the start, for instance because another service holds it, and then the process exits with 1
  // without printing ready.
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) { std::cout << "ready" << std::endl; },
      [](GDBusConnection*, const gchar*, gpointer) { std::exit(1); }, nullptr, nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, loop);
  g_main_loop_run(loop);
  return 0;
}
