#!/usr/bin/python3
"""A small window at X,Y that offers URL by drag and drop, as a file manager or
browser would (text/uri-list and plain text). The desktop tests drag it with
xdotool onto the popover. Each drag's outcome is appended to LOG as one line:
"data <target>" when a drop target asked for the data, "failed <result>" when
the drop was not taken, then "end".

usage: drag-source.py X Y URL LOG
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

x, y, url, log = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]


def note(line):
    with open(log, "a", encoding="utf-8") as out:
        out.write(line + "\n")


def on_data_get(_widget, _context, data, info, _time):
    note("data " + data.get_target().name())
    if info == 0:
        data.set_uris([url])
    else:
        data.set_text(url, -1)


def on_failed(_widget, _context, result):
    note("failed " + result.value_nick)
    return True  # no snap-back animation


window = Gtk.Window(title="drag-source")
window.set_default_size(120, 80)
window.set_accept_focus(False)  # the popover keeps the focus, so it stays open
window.move(x, y)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY | Gdk.DragAction.LINK)
targets = Gtk.TargetList.new([])
targets.add_uri_targets(0)
targets.add_text_targets(1)
box.drag_source_set_target_list(targets)
box.connect("drag-data-get", on_data_get)
box.connect("drag-failed", on_failed)
box.connect("drag-end", lambda *_: note("end"))
window.connect("map-event", lambda *_: note("mapped"))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
