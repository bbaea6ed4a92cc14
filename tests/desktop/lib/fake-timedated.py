#!/usr/bin/python3
"""timedated's zone announcement on a bus of the test's own, for the desktop tests.

  fake-timedated.py ADDRESS ZONE
      Takes the name org.freedesktop.timedate1 on the bus at ADDRESS and sends
      org.freedesktop.DBus.Properties.PropertiesChanged from /org/freedesktop/timedate1
      with Timezone=ZONE, as timedated does once it has set the machine's zone, then
      leaves the bus.
"""
import sys

from gi.repository import GLib

from fake_bus import send_as


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    send_as(
        sys.argv[1], "org.freedesktop.timedate1", "/org/freedesktop/timedate1",
        "org.freedesktop.DBus.Properties", "PropertiesChanged",
        GLib.Variant("(sa{sv}as)", (
            "org.freedesktop.timedate1", {"Timezone": GLib.Variant("s", sys.argv[2])}, [],
        )),
    )


if __name__ == "__main__":
    main()
