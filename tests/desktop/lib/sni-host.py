#!/usr/bin/python3
"""A small StatusNotifierWatcher and host for the desktop tests, on the session bus.

  sni-host.py watch STATEFILE        owns org.kde.StatusNotifierWatcher; every item
                                     registration appends "SERVICE PATH" to STATEFILE
  sni-host.py props STATEFILE        prints the newest item's Id, Title, Status, Menu
                                     and "pixmap WxH" per icon pixmap
  sni-host.py pixmap-ok STATEFILE PNG
                                     checks the largest pixmap: ARGB32 in network byte
                                     order, PNG's size and alpha, one tint colour
  sni-host.py call STATEFILE METHOD X Y
                                     calls Activate, SecondaryActivate or ContextMenu
  sni-host.py menu STATEFILE         prints the menu's item labels, one a line
  sni-host.py click STATEFILE LABEL  sends "clicked" to the menu item with that label
"""
import subprocess
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


class Watcher(dbus.service.Object):
    def __init__(self, bus, statefile):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.statefile = statefile
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = "/StatusNotifierItem"
        if service.startswith("/"):
            path, service = service, sender
        self.items.append(f"{service}{path}")
        with open(self.statefile, "a") as f:
            f.write(f"{service} {path}\n")
        self.StatusNotifierItemRegistered(f"{service}{path}")

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }


def watch(statefile):
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    open(statefile, "a").close()
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    Watcher(bus, statefile)
    print("watching", flush=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del name


def newest_item(statefile):
    lines = [line.split() for line in open(statefile) if line.strip()]
    if not lines:
        sys.exit("no item has registered")
    service, path = lines[-1]
    return dbus.SessionBus().get_object(service, path)


def item_props(item):
    return item.GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE)


def props(statefile):
    p = item_props(newest_item(statefile))
    for key in ("Id", "Title", "Status", "Menu"):
        print(f"{key}={p[key]}")
    for w, h, data in p["IconPixmap"]:
        print(f"pixmap {int(w)}x{int(h)} {len(data)}")


def png_rgba(png):
    size = subprocess.run(["identify", "-format", "%w %h", png], check=True,
                          capture_output=True, text=True).stdout.split()
    raw = subprocess.run(["convert", png, "-depth", "8", "rgba:-"], check=True,
                         capture_output=True).stdout
    return int(size[0]), int(size[1]), raw


def pixmap_ok(statefile, png):
    pixmaps = sorted(item_props(newest_item(statefile))["IconPixmap"], key=lambda p: -int(p[0]))
    w, h, data = pixmaps[0]
    data = bytes(data)
    pw, ph, rgba = png_rgba(png)
    problems = []
    if (int(w), int(h)) != (pw, ph):
        problems.append(f"largest pixmap is {int(w)}x{int(h)}, the picture {pw}x{ph}")
    elif len(data) != pw * ph * 4:
        problems.append(f"pixmap has {len(data)} bytes, expected {pw * ph * 4}")
    else:
        if data[0::4] != rgba[3::4]:
            problems.append("alpha is not the first byte of each pixel (network byte order)")
        colours = {data[i + 1:i + 4] for i in range(0, len(data), 4) if data[i] > 0}
        if len(colours) != 1:
            problems.append(f"a template should be one tint colour, found {len(colours)}")
    for problem in problems:
        print(problem, file=sys.stderr)
    sys.exit(1 if problems else 0)


def call(statefile, method, x, y):
    getattr(newest_item(statefile), method)(dbus.Int32(int(x)), dbus.Int32(int(y)),
                                            dbus_interface=ITEM)


def menu_object(statefile):
    item = newest_item(statefile)
    path = item_props(item)["Menu"]
    return dbus.SessionBus().get_object(item.requested_bus_name, path)


def menu_items(statefile):
    menu = menu_object(statefile)
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
    return menu, [(int(child[0]), str(child[1].get("label", ""))) for child in layout[2]]


def menu(statefile):
    for _, label in menu_items(statefile)[1]:
        print(label)


def click(statefile, label):
    menu, items = menu_items(statefile)
    ids = [i for i, text in items if text == label]
    if not ids:
        sys.exit(f"no menu item {label!r}")
    menu.Event(dbus.Int32(ids[0]), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
               dbus_interface=MENU)


if __name__ == "__main__":
    commands = {"watch": watch, "props": props, "pixmap-ok": pixmap_ok, "call": call,
                "menu": menu, "click": click}
    if len(sys.argv) < 3 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    commands[sys.argv[1]](*sys.argv[2:])
