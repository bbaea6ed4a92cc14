#!/usr/bin/python3
"""NetworkManager's state on a bus of the test's own, for the desktop tests.

  fake-networkmanager.py ADDRESS serve STATE
      Owns org.freedesktop.NetworkManager on the bus at ADDRESS and serves the
      properties GIO's network monitor reads from /org/freedesktop/NetworkManager
      (State, Connectivity, Metered), starting in STATE, until it is ended.
  fake-networkmanager.py ADDRESS set STATE
      Moves the running fake to STATE: it announces the change the way
      NetworkManager does (org.freedesktop.DBus.Properties.PropertiesChanged, and
      the older org.freedesktop.NetworkManager.PropertiesChanged).

STATE is one of
  global   connected, with full connectivity (NM_STATE_CONNECTED_GLOBAL)
  site     connected to the local network only, limited connectivity
  local    a link but no route anywhere (NM_STATE_CONNECTED_LOCAL)
  none     disconnected
"""
import sys

from gi.repository import Gio, GLib

from fake_bus import own_name

NAME = "org.freedesktop.NetworkManager"
PATH = "/org/freedesktop/NetworkManager"
CONTROL = "org.quorlan.test.FakeNetworkManager"

# (NMState, NMConnectivityState) of each state.
STATES = {
    "global": (70, 4),
    "site": (60, 3),
    "local": (50, 1),
    "none": (20, 1),
}

INTERFACES = f"""
<node>
  <interface name="{NAME}">
    <property name="State" type="u" access="read"/>
    <property name="Connectivity" type="u" access="read"/>
    <property name="Metered" type="u" access="read"/>
    <signal name="PropertiesChanged"><arg type="a{{sv}}"/></signal>
  </interface>
  <interface name="{CONTROL}">
    <method name="SetState"><arg direction="in" type="s"/></method>
  </interface>
</node>
"""


def connect(address):
    flags = (
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    )
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


def serve(address, state):
    bus = connect(address)
    current = {"state": state}

    def properties():
        nm_state, connectivity = STATES[current["state"]]
        return {
            "State": GLib.Variant("u", nm_state),
            "Connectivity": GLib.Variant("u", connectivity),
            "Metered": GLib.Variant("u", 4),  # guess-no
        }

    def on_call(connection, sender, path, interface, method, params, invocation):
        if interface == CONTROL and method == "SetState":
            name = params.unpack()[0]
            if name not in STATES:
                invocation.return_dbus_error(f"{CONTROL}.Error", f"no state {name}")
                return
            current["state"] = name
            changed = properties()
            connection.emit_signal(
                None, PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                GLib.Variant("(sa{sv}as)", (NAME, changed, [])),
            )
            connection.emit_signal(
                None, PATH, NAME, "PropertiesChanged", GLib.Variant("(a{sv})", (changed,))
            )
            invocation.return_value(None)

    def on_get(connection, sender, path, interface, prop):
        return properties()[prop]

    node = Gio.DBusNodeInfo.new_for_xml(INTERFACES)
    for info in node.interfaces:
        bus.register_object(PATH, info, on_call, on_get, None)
    own_name(bus, NAME)
    print("serving", flush=True)
    GLib.MainLoop().run()


def set_state(address, state):
    bus = connect(address)
    bus.call_sync(
        NAME, PATH, CONTROL, "SetState", GLib.Variant("(s)", (state,)),
        None, Gio.DBusCallFlags.NONE, 10000, None,
    )
    bus.flush_sync(None)
    bus.close_sync(None)


def main():
    if len(sys.argv) != 4 or sys.argv[2] not in ("serve", "set") or sys.argv[3] not in STATES:
        sys.exit(__doc__)
    address, command, state = sys.argv[1:]
    if command == "serve":
        serve(address, state)
    else:
        set_state(address, state)


if __name__ == "__main__":
    main()
