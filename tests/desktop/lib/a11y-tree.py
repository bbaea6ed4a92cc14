#!/usr/bin/python3
"""Walks the accessibility tree (AT-SPI) of one running application.

  a11y-tree.py buttons APP_NAME   one line per shown button: "ROLE<TAB>NAME" (empty name
                                  when it has none); exits 1 while the application or
                                  its page is not in the tree yet
  a11y-tree.py controls APP_NAME  the same for every shown control: buttons, text entries
                                  and menu items
  a11y-tree.py focused APP_NAME   "ROLE<TAB>NAME" of the object with the keyboard focus;
                                  exits 1 when none has it
  a11y-tree.py roles APP_NAME     every role that occurs, one per line
"""
import sys

import pyatspi

# Plain, toggle and menu buttons ("push button", "toggle button", "push button menu"); the
# web view exposes a button that opens a pop-up (aria-haspopup) as a "combo box".
def is_button(node):
    role = node.getRoleName()
    return "button" in role or role == "combo box"

# A control: a button, a text entry (the code boxes) or an item of a menu ("menu item",
# "check menu item", "radio menu item").
def is_control(node):
    role = node.getRoleName()
    return is_button(node) or role in ("entry", "password text") or role.endswith("menu item")


MODES = {"buttons": is_button, "controls": is_control}

# The page's own objects live below the document the web view exposes.
DOCUMENT_ROLES = {pyatspi.ROLE_DOCUMENT_WEB, pyatspi.ROLE_DOCUMENT_FRAME}


def find_app(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def walk(node, depth=0):
    """Every object under `node`, skipping branches that fail to answer."""
    if node is None or depth > 200:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("buttons", "controls", "focused", "roles"):
        print(__doc__, file=sys.stderr)
        return 2
    app = find_app(sys.argv[2])
    if app is None:
        print(f"no application named {sys.argv[2]!r} on the accessibility bus", file=sys.stderr)
        return 1
    objects = list(walk(app))
    if not any(o.getRole() in DOCUMENT_ROLES for o in objects):
        print("the page's document is not in the tree yet", file=sys.stderr)
        return 1
    if sys.argv[1] == "roles":
        for role in sorted({o.getRoleName() for o in objects}):
            print(role)
        return 0
    if sys.argv[1] == "focused":
        # The innermost one: the document around it may say it is focused too.
        focused = [o for o in objects if o.getState().contains(pyatspi.STATE_FOCUSED)]
        if not focused:
            return 1
        print(f"{focused[-1].getRoleName()}\t{focused[-1].name or ''}")
        return 0
    wanted = MODES[sys.argv[1]]
    for o in objects:
        if wanted(o):
            state = o.getState()
            if not state.contains(pyatspi.STATE_SHOWING):
                continue
            print(f"{o.getRoleName()}\t{o.name or ''}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
