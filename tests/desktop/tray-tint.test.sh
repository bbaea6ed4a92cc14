#!/usr/bin/env bash
# The tray icon in an XEmbed tray (trayer) takes a tint that suits the tray: on a
# dark tray that announces no colours, the theme's dark text colour would vanish,
# so the icon is drawn light enough to stand out (WCAG contrast ratio >= 3); when
# the tray announces a foreground colour (_NET_SYSTEM_TRAY_COLORS on its manager
# window), the icon takes that colour, also when the hint changes under it.
set -uo pipefail
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:83}" tray-tint
desk_start_x 0x202020
desk_start_sink
LOOK="/usr/bin/python3 $DESK_ROOT/tests/desktop/lib/tray-look.py"

# looks: the icon's slot captured and measured into LOOKED.
LOOKED=
looks() {
  local g
  read -r -a g <<<"$(desk_tray_geometry)" && ((${#g[@]} >= 4)) || return 1
  import -window root -crop "${g[2]}x${g[3]}+${g[0]}+${g[1]}" +repage "ppm:$DESK_DIR/slot.ppm" 2>/dev/null &&
    LOOKED=$($LOOK icon "$DESK_DIR/slot.ppm")
}
stands_out() { looks && awk -v r="${LOOKED##* }" 'BEGIN { exit !(r >= 3) }'; }
# drawn_in R G B: the icon's most distinct colour lies within 40 of (R, G, B) in each channel.
drawn_in() {
  looks || return 1
  local colour=${LOOKED#* icon \#}
  colour=${colour%% *}
  local r=$((16#${colour:0:2})) g=$((16#${colour:2:2})) b=$((16#${colour:4:2}))
  ((r - $1 < 40 && $1 - r < 40 && g - $2 < 40 && $2 - g < 40 && b - $3 < 40 && $3 - b < 40))
}
# announce R G B: the tray manager's hint, foreground (R, G, B) in 16-bit channels.
announce() {
  local manager c="$1,$2,$3"
  manager=$($LOOK manager) || return 1
  xprop -id "$manager" -f _NET_SYSTEM_TRAY_COLORS 32c -set _NET_SYSTEM_TRAY_COLORS "$c,$c,$c,$c"
}

desk_start_app "$DESK_PROBE"
desk_expect "on a dark tray without a hint the icon stands out" desk_wait_until 60 stands_out
desk_log "dark tray: $LOOKED"
cp "$DESK_DIR/slot.ppm" "$DESK_DIR/slot-dark.ppm" && convert "$DESK_DIR/slot-dark.ppm" "$DESK_OUT/dark-tray.png"

announce 65535 0 0 || desk_fail "cannot set the tray's colour hint"
desk_expect "a hint announced under the running app turns the icon red" desk_wait_until 60 drawn_in 255 0 0
desk_log "red hint: $LOOKED"
convert "$DESK_DIR/slot.ppm" "$DESK_OUT/red-hint.png"
desk_stop_app TERM

announce 0 32896 65535 || desk_fail "cannot change the tray's colour hint"
desk_start_app "$DESK_PROBE"
desk_expect "an app started under a hint takes its colour at once" desk_wait_until 60 drawn_in 0 128 255
desk_log "blue hint: $LOOKED"
desk_finish
