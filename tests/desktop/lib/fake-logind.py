#!/usr/bin/python3
"""logind's sleep signal on a bus of the test's own, for the desktop tests.

  fake-logind.py ADDRESS sleep|wake
      Takes the name org.freedesktop.login1 on the bus at ADDRESS and sends
      org.freedesktop.login1.Manager.PrepareForSleep(true) for "sleep" or
      (false) for "wake" from /org/freedesktop/login1, as logind does around a
      suspend, then leaves the bus.
"""
import sys

from gi.repository import Gio, GLib


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ("sleep", "wake"):
        sys.exit(__doc__)
    flags = (
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    )
    bus = Gio.DBusConnection.new_for_address_sync(sys.argv[1], flags, None, None)
    owned = bus.call_sync(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        GLib.Variant("(su)", ("org.freedesktop.login1", 4)),  # DO_NOT_QUEUE
        GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 10000, None,
    ).unpack()[0]
    if owned not in (1, 4):  # primary owner, or already the owner
        sys.exit("cannot own org.freedesktop.login1")
    bus.emit_signal(
        None, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
        GLib.Variant("(b)", (sys.argv[2] == "sleep",)),
    )
    bus.flush_sync(None)
    bus.close_sync(None)


if __name__ == "__main__":
    main()
