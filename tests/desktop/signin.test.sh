#!/usr/bin/env bash
# Signing in inside the real app: the popover shows the login screen, a code
# the reference service issues on its approval page is typed with xdotool, and
# the signed-in view appears. The service records the sign-in and the events.
set -uo pipefail
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:92}" signin
[ -x "$DESK_SERVICE_BIN" ] || desk_fail "needs the reference service at $DESK_SERVICE_BIN"
desk_start_x
facts=$DESK_DIR/service-facts.jsonl
desk_start_service "$facts"

desk_start_app "$DESK_APP"
desk_click_tray
desk_wait_until 60 desk_window_mapped || desk_fail "the popover did not open"
# "Generate Code" turns solid blue once the device information is gathered.
desk_expect "the login screen is ready" desk_wait_until 60 desk_window_has 0066CC
desk_screenshot "$DESK_OUT/login.png"

code=$(curl -sk -d account=1 https://127.0.0.1:7443/device-approval |
  sed -n 's/.*id="approval-code">\([0-9]\{6\}\)<.*/\1/p')
[ -n "$code" ] || desk_fail "the service issued no approval code"

# The first code box has the focus when the login screen shows.
desk_type "$code"
desk_key Return
desk_expect "the service accepts the typed code" desk_wait_until 60 desk_service_recorded "$facts" approval ok true
desk_expect "the sign-in posts app_login" desk_wait_until 60 desk_service_recorded "$facts" event event_name app_login
desk_expect "the visible window posts app_open" desk_wait_until 60 desk_service_recorded "$facts" event event_name app_open
# The signed-in view's footer and tab strip replace the login screen.
desk_expect "the signed-in view is shown" desk_wait_until 60 desk_signed_in
desk_wait_settled 60 || desk_log "the signed-in view did not come to rest"
desk_screenshot "$DESK_OUT/signed-in.png"

# Focus loss hides the window; the next visibility check posts app_close.
desk_click 40 700
desk_expect "the popover hides on focus loss" desk_wait_until 60 desk_window_hidden
desk_expect "hiding posts app_close" desk_wait_until 60 desk_service_recorded "$facts" event event_name app_close

desk_finish
