#!/usr/bin/env bash
# Quitting and closing with the XEmbed tray (a session bus, but no status bar
# watching for items): the icon docks into trayer as before; a close request
# from the window manager hides the popover and the next click shows it again;
# Ctrl+Q and the right-click menu's "Quit Quorlan" end the app with status 0.
set -uo pipefail
if [ -z "${QUORLAN_TEST_SESSION_BUS:-}" ]; then
  exec dbus-run-session -- env QUORLAN_TEST_SESSION_BUS=1 bash "$0" "$@"
fi
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:91}" quit
desk_start_x
desk_start_sink

app_exited() { ! kill -0 "$DESK_APP_PID" 2>/dev/null; }
exit_status() {
  wait "$DESK_APP_PID"
  local status=$?
  DESK_APP_PID=
  echo "$status"
}
# A mapped window of the app other than the popover: the tray menu.
menu_mapped() {
  local w g
  for w in $(xdotool search --pid "$DESK_APP_PID" --onlyvisible '' 2>/dev/null); do
    read -r -a g <<<"$(desk_geometry "$w")"
    [ "${g[4]:-}" = IsViewable ] && [ "${g[2]}" != 360 ] && [ "${g[2]}" -gt 40 ] && return 0
  done
  return 1
}

# below_icon: the popover is shown at (icon x - 20, icon bottom + 4), the icon where it
# is now (trayer may still move it while the app draws its first picture).
below_icon() {
  local tx ty tw th
  read -r tx ty tw th _ <<<"$(desk_tray_geometry)" && desk_window_at $((tx - 20)) $((ty + th + 4))
}

desk_start_app "$DESK_PROBE"
desk_expect "without a watcher the icon docks into the XEmbed tray" desk_find_tray
desk_wait_report 30 visible false
desk_click_tray
desk_expect "a left click shows the popover below the icon" desk_wait_until 30 below_icon
desk_expect "and it has the focus" desk_wait_until 30 desk_report_has events window.focus
desk_key alt+F4
desk_expect "a close request (openbox's Alt+F4) hides the popover" desk_wait_until 30 desk_window_hidden
desk_expect "the page heard the close request" \
  desk_wait_until 30 desk_report_has events window.close_requested
desk_click_tray
desk_expect "the next click shows it again" desk_wait_until 30 below_icon
desk_expect "the tray still finds its window (no \"Window not found\")" \
  sh -c "! grep -q 'Window not found' '$DESK_DIR/app.log'"

desk_wait_until 30 desk_report_has events window.focus
desk_key ctrl+q
desk_expect "Ctrl+Q in the popover ends the app" desk_wait_until 30 app_exited
desk_expect "with status 0" test "$(exit_status)" = 0

desk_start_app "$DESK_PROBE"
read -r tx ty tw th _ <<<"$(desk_tray_geometry)"
desk_move $((tx + tw / 2)) $((ty + th / 2)) && xdotool click 3
desk_expect "a right click opens the tray menu" desk_wait_until 30 menu_mapped
# In a GTK menu with nothing selected, Up selects the last item: "Quit Quorlan".
desk_key Up Return
desk_expect "its \"Quit Quorlan\" ends the app" desk_wait_until 30 app_exited
desk_expect "with status 0" test "$(exit_status)" = 0
desk_finish
