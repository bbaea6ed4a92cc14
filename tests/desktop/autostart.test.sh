#!/usr/bin/env bash
# "Start at login" in the real app: the user menu offers the switch (the host
# has the start-at-login commands), turning it on writes
# $XDG_CONFIG_HOME/autostart/dev.quorlan.app.desktop and turning it off
# removes it, and the switch shows the state the file gives: after the click,
# after the popover is opened again and after the app restarts.
set -uo pipefail
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:93}" autostart
[ -x "$DESK_SERVICE_BIN" ] || desk_fail "needs the reference service at $DESK_SERVICE_BIN"
desk_start_x
desk_start_service

entry=$XDG_CONFIG_HOME/autostart/dev.quorlan.app.desktop
shot() { desk_window_png "$DESK_OUT/$1.png"; }

# Menu pictures and the switch's row: the fourth row from the menu's bottom
# (Start at login, Open Website, Check for updates, Logout).
menu_png() { desk_window_png "$DESK_DIR/menu.png"; }
SWITCH_ROW=4
switch_row() {
  local m
  menu_png && read -r -a m <<<"$(desk_menu_rows "$DESK_DIR/menu.png")" && ((${#m[@]} > SWITCH_ROW)) ||
    return 1
  echo "${m[0]} ${m[$SWITCH_ROW]}"
}
# switch_shows on|off: the switch's row is highlighted (the palette's accent,
# #f5f5f5) when on and plain (#ffffff) when off; the pointer is kept off the menu.
switch_shows() {
  local r want pixel
  read -r -a r <<<"$(switch_row)" && ((${#r[@]} == 2)) || return 1
  [ "$1" = on ] && want=F5F5F5 || want=FFFFFF
  pixel=$(convert "$DESK_DIR/menu.png" -crop "1x1+$((r[0] + 6))+${r[1]}" +repage txt:- 2>/dev/null)
  grep -qi "#$want" <<<"$pixel"
}
click_switch() {
  local r
  read -r -a r <<<"$(switch_row)" && ((${#r[@]} == 2)) || return 1
  desk_click_window $((r[0] + 60)) "${r[1]}"
  xdotool mousemove 5 5 # away from the menu: no hover highlight
}
# The user menu is open: its gear button turns dark (#171717).
menu_open() {
  local pixel
  menu_png && pixel=$(convert "$DESK_DIR/menu.png" -crop 1x1+322+438 +repage txt:-) &&
    grep -qi '#171717' <<<"$pixel"
}
open_menu() {
  desk_window_mapped || { desk_click_tray && desk_wait_until 60 desk_window_mapped; } || return 1
  desk_wait_until 60 desk_signed_in || return 1
  menu_open || desk_click_window 336 450
  desk_wait_until 60 menu_open || return 1
  xdotool mousemove 5 5
  desk_wait_settled 60 || desk_log "the user menu did not come to rest"
}
# hide_and_show: the popover hidden by a click elsewhere, then shown from the tray.
hide_and_show() {
  desk_click 100 700
  desk_wait_until 60 desk_window_hidden || return 1
  desk_click_tray
  desk_wait_until 60 desk_window_mapped
}

desk_start_app "$DESK_APP"
desk_click_tray
desk_wait_until 60 desk_window_mapped || desk_fail "the popover did not open"
desk_wait_until 60 desk_window_has 0066CC || desk_fail "the login screen did not come up"
desk_type 123456
desk_key Return
desk_wait_until 60 desk_signed_in || desk_fail "the signed-in view did not come up"

open_menu || desk_fail "the user menu did not open"
desk_expect "the menu offers Start at login, off" desk_wait_until 60 switch_shows off
cp "$DESK_DIR/menu.png" "$DESK_OUT/off.png"
desk_expect "with no autostart entry" test ! -e "$entry"

click_switch || desk_fail "no Start at login row to click"
desk_expect "turning it on writes the autostart entry" desk_wait_until 60 test -f "$entry"
desk_expect "which validates" desktop-file-validate "$entry"
desk_expect "and starts this app" grep -qx "Exec=$DESK_APP" "$entry"
desk_expect "the switch shows on" desk_wait_until 60 switch_shows on
cp "$DESK_DIR/menu.png" "$DESK_OUT/on.png"

hide_and_show || desk_fail "the popover did not hide and show again"
open_menu || desk_fail "the user menu did not open again"
desk_expect "after the popover opens again the switch still shows on" desk_wait_until 60 switch_shows on

desk_stop_app TERM
desk_start_app "$DESK_APP"
open_menu || desk_fail "the user menu did not open in the restarted app"
desk_expect "after a restart the switch shows on" desk_wait_until 60 switch_shows on
cp "$DESK_DIR/menu.png" "$DESK_OUT/on-after-restart.png"

click_switch || desk_fail "no Start at login row to click"
desk_expect "turning it off removes the entry" desk_wait_until 60 test ! -e "$entry"
desk_expect "the switch shows off" desk_wait_until 60 switch_shows off
desk_stop_app TERM
desk_start_app "$DESK_APP"
open_menu || desk_fail "the user menu did not open in the restarted app"
desk_expect "after a restart the switch shows off" desk_wait_until 60 switch_shows off
desk_finish
