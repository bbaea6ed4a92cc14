#!/usr/bin/env bash
# The real app driven by the keyboard and read through the accessibility bus (AT-SPI): a tray
# click opens the popover with the keyboard focus in the page; the login screen's code boxes
# and buttons have names; the sign-in takes keys only; every button of the signed-in view has
# a name; the user menu opens from the keyboard with named items and Escape closes it back to
# its gear; and an Escape with nothing open in the page hides the popover.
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

desk_start_app "$DESK_APP"
desk_click_tray
desk_wait_until 60 desk_window_mapped || desk_fail "the popover did not open"
desk_expect "the page's accessibility tree is on the bus" desk_wait_until 90 find_app
desk_wait_settled 60 || desk_log "the login screen did not come to rest"

# controls_named FILE PATTERN...: the shown controls, written to FILE, have names, and a line
# matches each PATTERN (an extended regular expression for "ROLE<TAB>NAME").
controls_named() {
  local file=$1 pattern
  shift
  tree controls "$app_name" >"$file" 2>/dev/null || return 1
  for pattern in "$@"; do grep -Eq "$pattern" "$file" || return 1; done
  ! grep -q $'\t$' "$file"
}
login_controls=$DESK_DIR/login-controls.txt
desk_expect "the login screen's six code boxes and its buttons have names on the accessibility bus" \
  desk_wait_until 60 controls_named "$login_controls" $'^entry\tOTP digit 1$' $'^entry\tOTP digit 6$' \
  $'button\tGenerate Code$' $'button\tVerify & Login$'
desk_log "login controls: $(cut -f2 "$login_controls" 2>/dev/null | paste -sd '|')"
[ "$(grep -c $'^entry\t' "$login_controls")" = 6 ] || desk_fail "the login screen does not show six code boxes"

code=$(curl -sk -d account=1 https://127.0.0.1:7443/device-approval |
  sed -n 's/.*id="approval-code">\([0-9]\{6\}\)<.*/\1/p')
[ -n "$code" ] || desk_fail "the service issued no approval code"

# From here on, keys only: the tray click left the focus in the page, on the first box.
desk_type "$code"
desk_key Tab
desk_key Return
desk_expect "the typed code signs in" desk_wait_until 60 desk_service_recorded "$facts" approval ok true
desk_expect "the signed-in view is shown" desk_wait_until 60 desk_service_recorded "$facts" event event_name app_open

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

# The user menu opens from the keyboard: Tab along to its gear, then Return.
focused() { tree focused "$app_name" 2>/dev/null; }
focused_is() { [ "$(focused)" = "$1" ]; }
focused_name_is() { [ "$(focused | cut -f2)" = "$1" ]; }
focus_moved_from() { [ "$(focused)" != "$1" ]; }
for _ in $(seq 30); do
  focused_name_is "User menu" && break
  before=$(focused)
  desk_key Tab
  desk_wait_until 30 focus_moved_from "$before" || break
done
desk_expect "Tab reaches the user menu's gear" focused_name_is "User menu"
gear=$(focused)
desk_key Return
menu_items=$DESK_DIR/menu-items.txt
desk_expect "the user menu opens from the keyboard with its items named on the accessibility bus" \
  desk_wait_until 60 controls_named "$menu_items" $'menu item\tCheck for updates$' $'menu item\tLogout$'
desk_log "menu items: $(grep $'menu item\t' "$menu_items" | cut -f2 | paste -sd '|')"
focus_in_menu() { focused | grep -q $'menu item\t'; }
desk_expect "the focus is on a menu item" desk_wait_until 60 focus_in_menu
menu_closed() {
  tree controls "$app_name" >"$menu_items" 2>/dev/null && ! grep -q $'menu item\t' "$menu_items"
}
desk_key Escape
desk_expect "Escape closes the user menu" desk_wait_until 60 menu_closed
desk_expect "and gives the focus back to its gear" desk_wait_until 60 focused_is "$gear"
desk_expect "the popover stays open: the page took that Escape" desk_window_mapped

# With nothing left open, Escape hides the popover.
desk_key Escape
desk_expect "an Escape with nothing open in the page hides the popover" \
  desk_wait_until 60 desk_window_hidden
desk_click_tray
desk_expect "a tray click shows it again" desk_wait_until 60 desk_window_mapped
desk_screenshot "$DESK_OUT/shown-again.png"

desk_finish
