#!/usr/bin/env bash
# The real app driven by the keyboard and read through the accessibility bus: a tray click
# opens the popover with the keyboard focus in the page, the sign-in and an Escape take keys
# only (an Escape with nothing open in the page hides the popover), and every button the
# page shows has a name in the accessibility tree (AT-SPI).
set -uo pipefail
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:87}" a11y
[ -x "$DESK_SERVICE_BIN" ] || desk_fail "needs the reference service at $DESK_SERVICE_BIN"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || desk_fail "needs python3-pyatspi for /usr/bin/python3"
desk_start_x
facts=$DESK_DIR/service-facts.jsonl
desk_start_service "$facts"

# A session bus of our own with the accessibility bus on it, and the app's bridge to it on.
desk_spawn session-bus dbus-daemon --session --nofork --address="unix:path=$DESK_DIR/session-bus"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$DESK_DIR/session-bus
desk_wait_until 30 test -S "$DESK_DIR/session-bus" || desk_fail "the session bus did not start"
desk_spawn a11y-bus /usr/libexec/at-spi-bus-launcher --launch-immediately
bus_ready() {
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null 2>&1
}
desk_wait_until 30 bus_ready || desk_fail "the accessibility bus did not start"
unset NO_AT_BRIDGE

tree() { /usr/bin/python3 "$DESK_ROOT/tests/desktop/lib/a11y-tree.py" "$@"; }
app_name=""
# The name the app goes by on the accessibility bus: the one holding a web document.
find_app() {
  local name
  for name in Quorlan quorlan; do
    if tree roles "$name" >/dev/null 2>&1; then
      app_name=$name
      return 0
    fi
  done
  return 1
}

facts_have() {
  python3 - "$facts" "$1" "$2" "$3" <<'PY'
import json, sys
path, kind, field, value = sys.argv[1:]
try:
    lines = open(path).read().splitlines()
except FileNotFoundError:
    sys.exit(1)
for line in lines:
    fact = json.loads(line)
    if fact.get("kind") == kind and str(fact.get(field)).lower() == value:
        sys.exit(0)
sys.exit(1)
PY
}

desk_start_app "$DESK_APP"
desk_click_tray
desk_wait_until 60 desk_window_mapped || desk_fail "the popover did not open"
desk_expect "the page's accessibility tree is on the bus" desk_wait_until 90 find_app
desk_wait_settled 60 || desk_log "the login screen did not come to rest"

code=$(curl -sk -d account=1 https://127.0.0.1:7443/device-approval |
  sed -n 's/.*id="approval-code">\([0-9]\{6\}\)<.*/\1/p')
[ -n "$code" ] || desk_fail "the service issued no approval code"

# From here on, keys only: the tray click left the focus in the page, on the first box.
desk_type "$code"
desk_key Tab
desk_key Return
desk_expect "the typed code signs in" desk_wait_until 60 facts_have approval ok true
desk_expect "the signed-in view is shown" desk_wait_until 60 facts_have event event_name app_open

# buttons_named: every shown button of the page has a name, and the signed-in footer's are there.
buttons=$DESK_DIR/buttons.txt
signed_in_buttons_named() {
  tree buttons "$app_name" >"$buttons" 2>/dev/null || return 1
  grep -q $'\tUser menu$' "$buttons" && grep -q $'\tAdd timezone$' "$buttons" || return 1
  ! grep -q $'\t$' "$buttons"
}
desk_expect "every button in the signed-in view has a name on the accessibility bus" \
  desk_wait_until 60 signed_in_buttons_named
desk_log "buttons: $(cut -f2 "$buttons" 2>/dev/null | paste -sd '|')"
desk_expect "the tab strip is a page tab list" sh -c "tree() { /usr/bin/python3 '$DESK_ROOT/tests/desktop/lib/a11y-tree.py' \"\$@\"; }; tree roles '$app_name' | grep -qx 'page tab list'"

# The menu opens and closes with keys; with nothing left open, Escape hides the popover.
desk_key Escape
desk_expect "an Escape with nothing open in the page hides the popover" \
  desk_wait_until 60 desk_window_hidden
desk_click_tray
desk_expect "a tray click shows it again" desk_wait_until 60 desk_window_mapped
desk_screenshot "$DESK_OUT/shown-again.png"

desk_finish
