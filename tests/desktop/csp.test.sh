#!/usr/bin/env bash
# The page's Content-Security-Policy, sent by the app with every file of its
# embedded page. An inline script in the page does not run while the page's
# own scripts do and reach the origins they may (the probe page, served by the
# same program and handler, carries one and reports to its sink); the app's own
# page still signs in and loads the team from the service.
set -uo pipefail
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:98}" csp
[ -x "$DESK_SERVICE_BIN" ] || desk_fail "needs the reference service at $DESK_SERVICE_BIN"
desk_start_x
desk_start_sink

desk_start_app "$DESK_PROBE"
# Each report tells whether the inline script ran; a report at all means the
# page's own script ran and reached the sink.
desk_expect "the page's own script runs and reaches its sink; the inline script does not run" \
  desk_wait_until 60 desk_report_is inline false
desk_expect "the page's own script reaches the host's bridge" desk_wait_until 60 desk_report_is platform linux
desk_stop_app TERM

facts=$DESK_DIR/service-facts.jsonl
desk_start_service "$facts"
# requested PATH_PREFIX: the service answered a request for it with 200. One reader
# for both halves: a grep piped into grep -q fails under pipefail when grep -q stops
# at a match and the first grep, still writing, dies of SIGPIPE.
requested() {
  awk -v path="\"path\":\"$1" 'index($0, path) && index($0, "\"status\":200") { found = 1 }
    END { exit !found }' "$facts" 2>/dev/null
}

desk_start_app "$DESK_APP"
desk_click_tray
desk_wait_until 60 desk_window_mapped || desk_fail "the popover did not open"
desk_expect "the login screen comes up (the page's styles and scripts load)" \
  desk_wait_until 60 desk_window_has 0066CC
code=$(curl -sk -d account=1 https://127.0.0.1:7443/device-approval |
  sed -n 's/.*id="approval-code">\([0-9]\{6\}\)<.*/\1/p')
[ -n "$code" ] || desk_fail "the service issued no approval code"
desk_type "$code"
desk_key Return
desk_expect "the page signs in" desk_wait_until 60 desk_signed_in
desk_expect "and loads the team from the service" desk_wait_until 60 requested /api/
desk_screenshot "$DESK_OUT/signed-in.png"
desk_finish
