#!/usr/bin/env bash
# With GDK_SCALE=2 the popover is 360 × 480 logical pixels (720 × 960 on the
# screen) and drops below the tray icon at physical (icon x - 20, icon bottom + 4).
set -uo pipefail
DESK_SCREEN=${DESK_SCREEN:-2560x1600x24}
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:91}" hidpi
desk_start_x
desk_start_sink

# The popover at double scale: the app's window 720 pixels wide.
popover() {
  local w
  for w in $(xdotool search --pid "$DESK_APP_PID" --name '^Quorlan$' 2>/dev/null); do
    [ "$(desk_geometry "$w" | cut -d' ' -f3)" = 720 ] && echo "$w" && return 0
  done
  return 1
}
# popover_near X Y W H: mapped, that size, its corner within a pixel of (X, Y)
# (GTK places windows in logical pixels, so odd coordinates round down).
popover_near() {
  local w g
  w=$(popover) || return 1
  read -r -a g <<<"$(desk_geometry "$w")"
  [ "${g[4]}" = IsViewable ] && [ "${g[2]}" = "$3" ] && [ "${g[3]}" = "$4" ] &&
    ((g[0] - $1 <= 1 && $1 - g[0] <= 1 && g[1] - $2 <= 1 && $2 - g[1] <= 1))
}

desk_start_app "$DESK_PROBE" GDK_SCALE=2
desk_wait_report 30 visible false
read -r tx ty tw th _ <<<"$(desk_tray_geometry)"
want_x=$((tx - 20)) want_y=$((ty + th + 4))
desk_click_tray
desk_expect "the popover is 720 × 960 physical pixels at ($want_x, $want_y)" \
  desk_wait_until 30 popover_near "$want_x" "$want_y" 720 960
desk_expect "the page sees it visible" desk_wait_report 30 visible true
desk_screenshot "$DESK_OUT/hidpi.png"
desk_click_tray
desk_expect "a second click hides it" desk_wait_until 30 sh -c '! xwininfo -id "$1" | grep -q IsViewable' _ "$(popover)"
desk_finish
