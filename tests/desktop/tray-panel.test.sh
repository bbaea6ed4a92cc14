#!/usr/bin/env bash
# The tray icon on a real status bar: Xfce's panel, whose systray plugin watches
# for StatusNotifierItems, themed dark and then light. The item names a symbolic
# icon that the panel draws in its own foreground colour, so on either panel the
# icon stands out from the panel's background (a WCAG contrast ratio of at least
# 3, what non-text graphics need) — while the app's own text colour is the same
# dark grey in both runs.
set -uo pipefail
if [ -z "${QUORLAN_TEST_SESSION_BUS:-}" ]; then
  exec dbus-run-session -- env QUORLAN_TEST_SESSION_BUS=1 bash "$0" "$@"
fi
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:84}" tray-panel
command -v xfce4-panel >/dev/null || desk_fail "needs xfce4-panel (scripts/install-deps)"
XFCONFD=$(ls /usr/lib/*/xfce4/xfconf/xfconfd 2>/dev/null | head -1)
[ -x "$XFCONFD" ] || desk_fail "needs xfconfd (package xfconf)"
LOOK="/usr/bin/python3 $DESK_ROOT/tests/desktop/lib/tray-look.py"

# One panel along the top holding only the status tray, so nothing else on it changes.
conf=$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml
mkdir -p "$conf"
cat >"$conf/xfce4-panel.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
XML

owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
not_owned() { ! owned "$1"; }
# The panel's window: the viewable xfce4-panel window as wide as the screen.
panel_window() {
  local w
  for w in $(xdotool search --class xfce4-panel 2>/dev/null); do
    read -r -a g <<<"$(desk_geometry "$w")"
    ((${#g[@]} == 5)) && [ "${g[2]}" = 1280 ] && [ "${g[4]}" = IsViewable ] && echo "$w" && return 0
  done
  return 1
}
# capture FILE: the panel's strip as a PPM.
capture() {
  local w g
  w=$(panel_window) || return 1
  read -r -a g <<<"$(desk_geometry "$w")"
  import -window root -crop "${g[2]}x${g[3]}+${g[0]}+${g[1]}" +repage "ppm:$1" 2>/dev/null
}
# settled FILE: three captures in a row alike; the last is left in FILE.
SAME=0
settled() {
  capture "$DESK_DIR/strip-now.ppm" || return 1
  if [ -f "$1" ] && cmp -s "$1" "$DESK_DIR/strip-now.ppm"; then
    SAME=$((SAME + 1))
  else
    SAME=0
  fi
  mv "$DESK_DIR/strip-now.ppm" "$1"
  ((SAME >= 2))
}
# icon_settled: the icon has appeared on the strip and holds still.
LOOKED=
icon_settled() {
  settled "$DESK_DIR/after.ppm" || return 1
  LOOKED=$($LOOK icon "$DESK_DIR/before.ppm" "$DESK_DIR/after.ppm") || return 1
  local pixels=${LOOKED#pixels }
  ((${pixels%% *} >= 20))
}
stands_out() { awk -v r="${LOOKED##* }" 'BEGIN { exit !(r >= 3) }'; }

desk_start_display
desk_spawn xfconfd "$XFCONFD"
desk_wait_until 30 owned org.xfce.Xfconf || desk_fail "xfconfd did not start"

for look in dark light; do
  theme=Adwaita
  [ "$look" = dark ] && theme=Adwaita:dark
  desk_spawn "panel-$look" env GTK_THEME="$theme" xfce4-panel --disable-wm-check
  panel_pid=$DESK_LAST_PID
  desk_wait_until 60 owned org.kde.StatusNotifierWatcher || desk_fail "the $look panel watches for no items"
  desk_wait_until 60 panel_window >/dev/null || desk_fail "the $look panel did not show"
  SAME=0
  rm -f "$DESK_DIR/before.ppm" "$DESK_DIR/after.ppm"
  desk_wait_until 60 settled "$DESK_DIR/before.ppm" || desk_fail "the $look panel does not hold still"

  desk_spawn "app-$look" "$DESK_PROBE"
  DESK_APP_PID=$DESK_LAST_PID
  SAME=0
  desk_expect "the icon appears on the $look panel" desk_wait_until 60 icon_settled
  desk_log "$look panel: $LOOKED"
  convert "$DESK_DIR/after.ppm" "$DESK_OUT/panel-$look.png"
  desk_expect "and stands out from its background (contrast ratio ${LOOKED##* } >= 3)" stands_out

  desk_stop_app TERM
  kill -TERM "$panel_pid"
  desk_wait_until 30 sh -c "! kill -0 $panel_pid 2>/dev/null" || desk_fail "the $look panel did not end"
  desk_wait_until 30 not_owned org.kde.StatusNotifierWatcher || desk_fail "the $look panel's watcher stayed"
done
desk_finish
