#!/usr/bin/python3
"""timedated's zone announcement on a bus of the test's own, for the desktop tests.

  fake-timedated.py ADDRESS ZONE
      Takes the name org.freedesktop.timedate1 on the bus at ADDRESS and sends
      org.freedesktop.DBus.Properties.PropertiesChanged from /org/freedesktop/timedate1
      with Timezone=ZONE, as timedated does once it has set the machine's zone, then
      leaves the bus.
"""
import sys

from gi.repository import Gio, GLib


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    flags = (
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    )
    bus = Gio.DBusConnection.new_for_address_sync(sys.argv[1], flags, None, None)
    owned = bus.call_sync(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        GLib.Variant("(su)", ("org.freedesktop.timedate1", 4)),  # DO_NOT_QUEUE
        GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 10000, None,
    ).unpack()[0]
    if owned not in (1, 4):  # primary owner, or already the owner
        sys.exit("cannot own org.freedesktop.timedate1")
    bus.emit_signal(
        None, "/org/freedesktop/timedate1", "org.freedesktop.DBus.Properties", "PropertiesChanged",
        GLib.Variant("(sa{sv}as)", (
            "org.freedesktop.timedate1", {"Timezone": GLib.Variant("s", sys.argv[2])}, [],
        )),
    )
    bus.flush_sync(None)
    bus.close_sync(None)


if __name__ == "__main__":
    main()
