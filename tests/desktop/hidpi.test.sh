#!/usr/bin/env bash
# With GDK_SCALE=2 the popover is 360 × 480 logical pixels (720 × 960 on the
# screen) and drops below the tray icon at physical (icon x - 20, icon bottom + 4).
# The tray picture is crisp: in a panel 44 pixels high (22 logical) its pixels
# are the 44-pixel tray picture itself, not a 22-pixel rendering enlarged.
set -uo pipefail
DESK_SCREEN=${DESK_SCREEN:-2560x1600x24}
DESK_TRAY_HEIGHT=${DESK_TRAY_HEIGHT:-44}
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

# The icon as drawn, as grey levels stretched to the full range (a tint over
# the panel is a linear map of the picture's coverage, its alpha), is compared
# with the coverage of the 2x picture fitted to the icon's square, and with the
# same at 1x enlarged twofold; the closer one is what is on the screen. (GTK's own
# scaling of the 2x picture and ours differ slightly: about 0.04 and 0.08 from it, each
# well below the enlarged 1x one's 0.09 and 0.11.)
# rmse A B: the normalised root-mean-square difference of two same-sized pictures.
rmse() { compare -metric RMSE "$1" "$2" null: 2>&1 | sed -n 's/.*(\([0-9.e-]*\)).*/\1/p' | head -1; }
icon_drawn() {
  local g side
  read -r -a g <<<"$(desk_tray_geometry)" && ((${#g[@]} >= 4)) || return 1
  side=$((g[2] < g[3] ? g[2] : g[3]))
  import -window root -crop "${side}x${side}+${g[0]}+${g[1]}" +repage "$DESK_DIR/icon.png" 2>/dev/null &&
    convert "$DESK_DIR/icon.png" -colorspace gray -auto-level -negate "$DESK_DIR/icon-level.png" &&
    convert "$DESK_ROOT/icons/tray-icon.png" -alpha extract -resize "${side}x${side}!" "$DESK_DIR/cover-2x.png" &&
    convert "$DESK_ROOT/icons/tray-icon.png" -alpha extract -resize "$((side / 2))x$((side / 2))!" \
      -resize "${side}x${side}!" "$DESK_DIR/cover-1x-enlarged.png" &&
    cp "$DESK_DIR/icon.png" "$DESK_OUT/tray-icon.png"
}
icon_is_crisp() {
  icon_drawn || return 1
  crisp=$(rmse "$DESK_DIR/icon-level.png" "$DESK_DIR/cover-2x.png")
  enlarged=$(rmse "$DESK_DIR/icon-level.png" "$DESK_DIR/cover-1x-enlarged.png")
  [ -n "$crisp" ] && [ -n "$enlarged" ] && awk -v c="$crisp" -v e="$enlarged" 'BEGIN { exit !(c < 0.09 && c * 1.25 < e) }'
}
# The verdict is the wait's own: a second grab could catch the panel mid-redraw.
crisp= enlarged=
desk_expect "the tray picture is drawn from its 2x pixels" desk_wait_until 60 icon_is_crisp
desk_log "tray icon $(desk_tray_geometry | cut -d' ' -f3-4): difference $crisp from the 2x picture, $enlarged from the 1x one enlarged"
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
