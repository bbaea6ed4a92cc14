"""What the fake system services of the desktop tests share: a signal sent under a
service's well-known name on a bus of the test's own."""
import sys

from gi.repository import Gio, GLib


def own_name(bus, name):
    """Takes the well-known `name` on `bus`, or ends the program saying it cannot."""
    owned = bus.call_sync(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        GLib.Variant("(su)", (name, 4)),  # DO_NOT_QUEUE
        GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 10000, None,
    ).unpack()[0]
    if owned not in (1, 4):  # primary owner, or already the owner
        sys.exit("cannot own " + name)


def send_as(address, name, path, interface, signal, params):
    """Takes `name` on the bus at `address`, sends `signal` from `path`, then leaves the bus."""
    flags = (
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    )
    bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    own_name(bus, name)
    bus.emit_signal(None, path, interface, signal, params)
    bus.flush_sync(None)
    bus.close_sync(None)
