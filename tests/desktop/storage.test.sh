#!/usr/bin/env bash
# localStorage lives in the data folder named by the app's identifier and
# survives both a restart from outside and process.restart from the page.
set -uo pipefail
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:91}" storage
desk_start_x
desk_start_sink

desk_start_app "$DESK_PROBE"
desk_expect "a fresh data folder starts the counter at 1" desk_wait_report 60 counter 1
desk_stop_app TERM
desk_expect "the app ends with status 0 on SIGTERM" test "$DESK_APP_EXIT" = 0
desk_expect "the page's data is kept under \$XDG_DATA_HOME/dev.quorlan.macos-app" \
  test -d "$XDG_DATA_HOME/dev.quorlan.macos-app"

desk_start_app "$DESK_PROBE"
desk_expect "the counter survives a restart of the app" desk_wait_report 60 counter 2

# process.restart from the page: the Restart button at the top of the probe page.
old_pid=$DESK_APP_PID
desk_click_tray
desk_wait_until 60 desk_window_mapped || desk_fail "the popover did not open"
read -r wx wy _ <<<"$(desk_geometry "$(desk_app_window)")"
desk_click $((wx + 180)) $((wy + 35))
desk_expect "process.restart ends the running process" desk_wait_until 60 sh -c "! kill -0 $old_pid 2>/dev/null"
wait "$old_pid" 2>/dev/null
desk_expect "the old process exits with status 0" test "$?" = 0
desk_expect "process.restart starts the same executable again" \
  desk_wait_until 60 desk_adopt_app "$DESK_PROBE" "$old_pid"
desk_expect "the relaunched app keeps the counter" desk_wait_report 60 counter 3
desk_expect "the relaunched app shows its tray icon" desk_wait_until 60 desk_find_tray

desk_finish
