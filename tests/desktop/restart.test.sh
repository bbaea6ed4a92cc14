#!/usr/bin/env bash
# process.restart after an update replaced the bundle under the running app:
# the relaunch starts the executable now installed where the app was started
# from, not the moved-away old file.
set -uo pipefail
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:91}" restart
desk_start_x
desk_start_sink

bundle=$DESK_DIR/Quorlan
mkdir -p "$bundle/icons"
cp "$DESK_PROBE" "$bundle/"
cp "$(dirname "$DESK_PROBE")/icons/tray-icon.png" "$bundle/icons/"
app=$bundle/$(basename "$DESK_PROBE")
desk_start_app "$app"
desk_wait_report 60 counter 1 || desk_fail "the probe page did not report"

# What an installation does: the old bundle moves aside and goes, a new one takes its place.
mv "$bundle" "$DESK_DIR/current_app"
mkdir -p "$bundle/icons"
cp "$DESK_PROBE" "$bundle/"
cp "$DESK_DIR/current_app/icons/tray-icon.png" "$bundle/icons/"
rm -rf "$DESK_DIR/current_app"

old_pid=$DESK_APP_PID
desk_click_tray
desk_wait_until 60 desk_window_mapped || desk_fail "the popover did not open"
read -r wx wy _ <<<"$(desk_geometry "$(desk_app_window)")"
desk_click $((wx + 180)) $((wy + 35))
desk_expect "the old process ends" desk_wait_until 60 sh -c "! kill -0 $old_pid 2>/dev/null"
desk_expect "a new process starts" desk_wait_until 60 desk_adopt_app "$app" "$old_pid"
desk_expect "it runs the executable installed at the original path" \
  test "$(readlink "/proc/$DESK_APP_PID/exe")" = "$app"
desk_expect "its page comes up with the kept counter" desk_wait_report 60 counter 2

desk_finish
