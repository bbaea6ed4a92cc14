#!/usr/bin/env bash
# Waking from sleep: logind's PrepareForSleep(false), here from a fake logind on a
# system bus of the test's own, reaches the page as the host event machine.resumed,
# after the first sleep and after the next.
set -uo pipefail
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:82}" resume
LOGIND="/usr/bin/python3 $DESK_ROOT/tests/desktop/lib/fake-logind.py"

desk_start_system_bus

desk_start_x
desk_start_sink
desk_start_app "$DESK_PROBE" DBUS_SYSTEM_BUS_ADDRESS="$SYSTEM_BUS"
desk_wait_report 60 visible false || desk_fail "the probe page did not report"

resumes() { desk_report events | tr ', ' '\n\n' | grep -cx machine.resumed; }
more_resumes_than() { (($(resumes) > $1)); }
# woken: a wake is sent and the page then sees a resume. The host may still be
# subscribing when the first is sent, so each try waits a while for its event.
woken() { $LOGIND "$SYSTEM_BUS" wake && desk_wait_until 5 more_resumes_than 0; }
desk_expect "a wake reaches the page as machine.resumed" desk_wait_until 90 woken
before=$(resumes)

$LOGIND "$SYSTEM_BUS" sleep || desk_fail "cannot send PrepareForSleep(true)"
$LOGIND "$SYSTEM_BUS" wake || desk_fail "cannot send PrepareForSleep(false)"
desk_expect "after the next sleep, its wake is announced again" \
  desk_wait_until 30 more_resumes_than "$before"
desk_expect "the app is the same process" desk_alive "$DESK_APP_PID"
desk_finish
