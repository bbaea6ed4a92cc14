#!/usr/bin/python3
"""logind's sleep signal on a bus of the test's own, for the desktop tests.

  fake-logind.py ADDRESS sleep|wake
      Takes the name org.freedesktop.login1 on the bus at ADDRESS and sends
      org.freedesktop.login1.Manager.PrepareForSleep(true) for "sleep" or
      (false) for "wake" from /org/freedesktop/login1, as logind does around a
      suspend, then leaves the bus.
"""
import sys

from gi.repository import GLib

from fake_bus import send_as


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ("sleep", "wake"):
        sys.exit(__doc__)
    send_as(
        sys.argv[1], "org.freedesktop.login1", "/org/freedesktop/login1",
        "org.freedesktop.login1.Manager", "PrepareForSleep",
        GLib.Variant("(b)", (sys.argv[2] == "sleep",)),
    )


if __name__ == "__main__":
    main()
