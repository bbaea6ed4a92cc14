#!/usr/bin/env bash
# Start-up with the tray image missing (the built-in icon is used) or damaged
# (the app does not start), from copies of the probe bundle.
set -uo pipefail
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:91}" startup
desk_start_x

bundle=$DESK_DIR/bundle
mkdir -p "$bundle"
cp "$DESK_PROBE" "$bundle/"
app=$bundle/$(basename "$DESK_PROBE")

desk_start_app "$app"
desk_expect "without icons/tray-icon.png the tray shows the built-in icon" desk_find_tray
desk_screenshot "$DESK_OUT/default-icon.png"
desk_stop_app TERM

mkdir -p "$bundle/icons"
printf 'not a picture' >"$bundle/icons/tray-icon.png"
desk_spawn broken "$app"
pid=$DESK_LAST_PID
desk_expect "with a damaged icons/tray-icon.png the app ends" desk_wait_until 60 sh -c "! kill -0 $pid 2>/dev/null"
wait "$pid" 2>/dev/null
status=$?
desk_expect "it ends with a failure status (got $status)" test "$status" -ne 0
desk_expect "it says that running the application failed" \
  grep -q 'error while running the Quorlan application: cannot decode the image' "$DESK_DIR/broken.log"
desk_expect "no tray icon was created" sh -c '! xwininfo -root -tree | grep -q "\"main-tray\""'

desk_finish
