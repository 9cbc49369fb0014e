#!/usr/bin/python3
"""A stand-in StatusNotifierWatcher on the session bus, for tray tests.

It owns org.kde.StatusNotifierWatcher, reports a host as present, and remembers the items that
register. Commands arrive as JSON lines on stdin; each answers one JSON line on stdout:
  {"cmd": "layout"}            -> {"title": <item title>, "icon": {"themePath", "name"}, "items": [{"id", "label", "type", "enabled",
                                   "toggle", "checked", "shortcut"}, ...]} of the latest item
  {"cmd": "click", "label": L} -> {"ok": true} after sending a "clicked" event to the item labelled L
The first line written is {"ready": true} once the name is owned; each item that registers later is
announced by a line of its own, {"registered": <service>}, between answers.
"""
import json
import sys
import time

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

items = []  # (bus name, object path)
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        if service.startswith("/"):
            items.append((sender, service))
        else:
            items.append((service, "/StatusNotifierItem"))
        conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                         "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        print(json.dumps({"registered": service}), flush=True)
    invocation.return_value(None)


def on_get(conn, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [b + p for b, p in items])
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def call(name, path, iface, method, args, reply):
    return bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 10000, None).unpack()


def item_prop(name, path, prop):
    return call(name, path, "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", prop)), "(v)")[0]


def flatten(node, out):
    ident, props, children = node
    if ident != 0:
        out.append({
            "id": ident,
            "label": props.get("label", ""),
            "type": props.get("type", "standard"),
            "enabled": props.get("enabled", True),
            "toggle": props.get("toggle-type", ""),
            "checked": props.get("toggle-state", 0) == 1,
            "shortcut": props.get("shortcut", []),
        })
    for child in children:
        flatten(child, out)


def layout():
    for _ in range(200):
        if items:
            break
        GLib.MainContext.default().iteration(False)
        time.sleep(0.05)
    if not items:
        return {"error": "no item registered"}
    name, path = items[-1]
    menu = item_prop(name, path, "Menu")
    title = item_prop(name, path, "Title")
    _, root = call(name, menu, "com.canonical.dbusmenu", "GetLayout", GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    out = []
    flatten(root, out)
    icon = {"themePath": item_prop(name, path, "IconThemePath"), "name": item_prop(name, path, "IconName")}
    return {"title": title, "icon": icon, "items": out, "menu": menu, "name": name}


def click(label):
    got = layout()
    if "error" in got:
        return got
    for item in got["items"]:
        if item["label"] == label:
            call(got["name"], got["menu"], "com.canonical.dbusmenu", "Event",
                 GLib.Variant("(isvu)", (item["id"], "clicked", GLib.Variant("i", 0), int(time.time()))), None)
            return {"ok": True}
    return {"error": "no item labelled " + label}


def on_line(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    try:
        request = json.loads(line)
        if request["cmd"] == "layout":
            answer = layout()
            answer.pop("menu", None)
            answer.pop("name", None)
        else:
            answer = click(request["label"])
    except Exception as e:  # the test reads the reason
        answer = {"error": str(e)}
    print(json.dumps(answer), flush=True)
    return True


info = Gio.DBusNodeInfo.new_for_xml(XML)
bus.register_object("/StatusNotifierWatcher", info.interfaces[0], on_call, on_get, None)


def owned(*_):
    print(json.dumps({"ready": True}), flush=True)


Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, owned, None)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_line)
loop = GLib.MainLoop()
loop.run()
