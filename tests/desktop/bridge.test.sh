#!/usr/bin/env bash
# What the page gets through the bridge in the real webview: the native
# commands, the permission gate, the updater's check, and the Origin it
# sends on a cross-origin request (the service's CORS must allow it).
set -uo pipefail
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:91}" bridge
desk_start_x
desk_start_sink
desk_start_app "$DESK_PROBE" -u COMPUTERNAME "HOSTNAME=Team Mac.LOCAL"
desk_wait_report 60 visible false || desk_fail "the probe page did not report"

desk_expect "get_platform answers linux" desk_report_is platform linux
desk_expect "get_hostname answers HOSTNAME unchanged" desk_report_is hostname "Team Mac.LOCAL"
desk_expect "an op outside the permission table is refused, naming it" \
  desk_report_is refused 'Operation "window.set_position" is not allowed in window "main"'
desk_expect "a refusal reaches the page with its code" desk_report_is refusedCode refused
# No update server runs here: the updater's check answers with its transport
# failure (or nothing to install, should a service hold the port).
updater_answered() {
  case "$(desk_report updater)" in
    accepted | "error sending request for url (https://127.0.0.1:7443/api/updates/linux-x86_64/"*) return 0 ;;
    *) return 1 ;;
  esac
}
desk_expect "the updater's check is served by the updater" updater_answered
desk_expect "cross-origin requests carry Origin quorlan://app and trust the demo certificate" \
  desk_report_is origin "quorlan://app"
desk_stop_app TERM

desk_start_app "$DESK_PROBE" "COMPUTERNAME=" "HOSTNAME=ignored"
desk_expect "an empty COMPUTERNAME is answered as is" desk_wait_until 60 desk_report_is hostname ""

desk_finish
