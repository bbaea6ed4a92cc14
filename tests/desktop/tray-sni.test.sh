#!/usr/bin/env bash
# The tray as a StatusNotifierItem: on a session bus where a status bar
# watches for items (our own watcher, tests/desktop/lib/sni-host.py), the app
# registers an item with its id, title and tinted pixmap, and registers again
# when the watcher restarts. Activate(x, y) drops the popover below the point
# and keeps it on screen, a second Activate hides it, SecondaryActivate does
# nothing, ContextMenu(x, y) pops the application menu up at the point, and
# the exported menu's items open the update centre and quit.
set -uo pipefail
if [ -z "${QUORLAN_TEST_SESSION_BUS:-}" ]; then
  exec dbus-run-session -- env QUORLAN_TEST_SESSION_BUS=1 bash "$0" "$@"
fi
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:91}" tray-sni
desk_start_x
desk_start_sink
SNI="/usr/bin/python3 $DESK_ROOT/tests/desktop/lib/sni-host.py"

start_watcher() {
  WATCH_STATE=$DESK_DIR/watcher-$1.txt
  desk_spawn "watcher-$1" $SNI watch "$WATCH_STATE"
  WATCHER_PID=$DESK_LAST_PID
  desk_wait_until 30 grep -qs watching "$DESK_DIR/watcher-$1.log" || desk_fail "the watcher did not start"
}
item_registered() { [ -s "$WATCH_STATE" ]; }
sni() { $SNI "$1" "$WATCH_STATE" "${@:2}"; }
prop_is() {
  local props
  props=$(sni props) && grep -qxF "$1" <<<"$props"
}

start_watcher 1
desk_spawn app "$DESK_PROBE"
DESK_APP_PID=$DESK_LAST_PID
desk_expect "the app registers an item with the watcher" desk_wait_until 60 item_registered
desk_expect "the item's id is main-tray" prop_is "Id=main-tray"
desk_expect "the item's title is Quorlan" prop_is "Title=Quorlan"
desk_expect "the item is active" prop_is "Status=Active"
desk_expect "the item names its menu" prop_is "Menu=/MenuBar"
desk_expect "the largest pixmap is the tray picture, tinted, ARGB32 in network byte order" \
  sni pixmap-ok "$DESK_ROOT/icons/tray-icon.png"
desk_expect "a half-size pixmap is offered too" prop_is "pixmap 22x22 1936"
desk_expect "no XEmbed icon was docked" sh -c '! xwininfo -root -tree | grep -q "\"main-tray\" \"main-tray\""'
desk_expect "the page reports the window hidden at start" desk_wait_report 30 visible false

sni call Activate 700 30
desk_expect "Activate(700, 30) shows the popover at (680, 34)" desk_wait_until 30 desk_window_at 680 34
desk_expect "the page sees it visible" desk_wait_report 30 visible true
sni call Activate 700 30
desk_expect "a second Activate hides it" desk_wait_until 30 desk_window_hidden
sni call SecondaryActivate 700 30
sni props >/dev/null # a round trip: the call before it has been handled
desk_expect "SecondaryActivate does nothing" desk_window_hidden
sni call Activate 1270 790
desk_expect "near the screen's corner the popover stays on screen at (920, 320)" \
  desk_wait_until 30 desk_window_at 920 320
sni call Activate 1270 790
desk_expect "and hides again" desk_wait_until 30 desk_window_hidden

# menu_shown_at X Y: a viewable window of the app other than the popover has
# its top-left corner within a few pixels of (X, Y): the popped-up menu.
menu_shown_at() {
  local w g
  for w in $(xdotool search --onlyvisible --pid "$DESK_APP_PID" '' 2>/dev/null); do
    read -r -a g <<<"$(desk_geometry "$w")"
    ((${#g[@]} == 5)) && [ "${g[4]}" = IsViewable ] && [ "${g[2]}" != 360 ] || continue
    ((g[2] > 20 && g[3] > 20)) || continue
    ((g[0] - $1 <= 4 && $1 - g[0] <= 4 && g[1] - $2 <= 4 && $2 - g[1] <= 4)) && return 0
  done
  return 1
}
menu_gone() { ! menu_shown_at "$1" "$2"; }
sni call ContextMenu 400 40
desk_expect "ContextMenu(400, 40) pops the menu up below the point" desk_wait_until 30 menu_shown_at 400 40
desk_screenshot "$DESK_OUT/context-menu.png"
desk_key Escape
desk_expect "Escape closes it" desk_wait_until 30 menu_gone 400 40
sni call ContextMenu 400 40
desk_wait_until 30 menu_shown_at 400 40 || desk_fail "the menu did not pop up again"
desk_key Down Return # the first item: "Open Quorlan"
desk_expect "its first item, Open Quorlan, shows the popover" desk_wait_until 30 desk_window_mapped
sni call Activate 700 30
desk_expect "which an Activate hides again" desk_wait_until 30 desk_window_hidden

desk_expect "the menu holds Open, Check for Updates and Quit" \
  test "$(sni menu | tr '\n' '|')" = "Open Quorlan|Check for Updates…|Quit Quorlan|"

kill -TERM "$WATCHER_PID"
desk_wait_until 30 sh -c "! kill -0 $WATCHER_PID 2>/dev/null"
start_watcher 2
desk_expect "the item registers again with a restarted watcher" desk_wait_until 60 item_registered

sni click "Check for Updates…"
desk_expect "Check for Updates… shows the popover" desk_wait_until 30 desk_window_mapped
desk_expect "and sends the page app.check_for_updates" \
  desk_wait_until 30 desk_report_has events app.check_for_updates

sni click "Quit Quorlan"
desk_expect "Quit Quorlan ends the app" desk_wait_until 30 sh -c "! kill -0 $DESK_APP_PID 2>/dev/null"
wait "$DESK_APP_PID"
status=$?
DESK_APP_PID=
desk_expect "with status 0 (got $status)" test "$status" = 0
desk_finish
