#!/usr/bin/env bash
# The machine's time zone changes under the running app, the way a desktop's date settings
# change it (/etc/localtime and /etc/timezone): the page's get_timezone follows within
# seconds and the time it shows is the new zone's. The host tells the page of a change as
# machine.timezone: a change while the popover is hidden at its next show, one while it is
# shown within seconds, and one timedated announces (here a fake one on a system bus of the
# test's own) at once, shown or not. The zone files are bind-mounted in a mount namespace of
# this test's own, so the machine's are never touched; a bind mount gives no file event, so
# only the host's looks while shown, at a show, or timedated's word can reveal it.
set -uo pipefail
if [ -z "${ZONE_TEST_PRIVATE:-}" ]; then
  if [ "$(id -u)" = 0 ]; then
    private=(unshare --mount --propagation private)
  else
    private=(unshare --map-root-user --mount --propagation private)
  fi
  ZONE_TEST_PRIVATE=1 exec "${private[@]}" "$0" "$@"
fi
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:86}" zone
TIMEDATED="/usr/bin/python3 $DESK_ROOT/tests/desktop/lib/fake-timedated.py"
zones=/usr/share/zoneinfo
[ -f "$zones/Europe/London" ] && [ -f "$zones/America/New_York" ] || desk_fail "needs tzdata"

# move_to ZONE: the machine's zone data and name become ZONE's.
move_to() {
  printf '%s\n' "$1" >"$DESK_DIR/timezone-$2"
  mount --bind "$DESK_DIR/timezone-$2" /etc/timezone &&
    mount --bind "$zones/$1" /etc/localtime
}
# zone_events: the zones of the page's machine.timezone events so far, space-separated.
zone_events() { desk_report events | tr ',' '\n' | sed -n 's/^machine\.timezone://p' | paste -sd ' '; }
zone_events_are() { [ "$(zone_events)" = "$*" ]; }
# clock_in ZONE [SECONDS_AGO]: the time of day in ZONE, as HH:MM.
clock_in() { TZ=$1 date -d "@$(($(date +%s) - ${2:-0}))" +%H:%M; }
# shows_time_of ZONE [KEY]: the page's time (KEY, default clock) is ZONE's now (or a minute
# ago, across a minute's turn).
shows_time_of() {
  local shown
  shown=$(desk_report "${2:-clock}")
  [ "$shown" = "$(clock_in "$1")" ] || [ "$shown" = "$(clock_in "$1" 60)" ]
}
# announced ZONE: the page's latest zone event is ZONE's, with ZONE's time.
announced() { [ "$(desk_report eventZone)" = "$1" ] && shows_time_of "$1" eventClock; }

move_to Europe/London london || desk_fail "cannot bind-mount the zone files"
desk_start_system_bus
desk_start_x
desk_start_sink
desk_start_app "$DESK_PROBE" DBUS_SYSTEM_BUS_ADDRESS="$SYSTEM_BUS"
desk_wait_report 60 visible false || desk_fail "the probe page did not report"
desk_expect "before the move the zone is Europe/London" \
  desk_wait_until 30 desk_report_is timezone Europe/London
desk_expect "and the time shown is London's" shows_time_of Europe/London

move_to America/New_York new-york || desk_fail "cannot bind-mount the new zone files"
desk_expect "after the move the zone is America/New_York, with the app still running" \
  desk_wait_until 30 desk_report_is timezone America/New_York
desk_expect "and the time shown is New York's" shows_time_of America/New_York
desk_expect "while hidden the host has not announced the move (nothing looks)" zone_events_are ""

desk_click_tray
desk_expect "a click on the icon shows the popover" desk_wait_until 60 desk_window_mapped
desk_expect "at the show the host announces New York" desk_wait_until 30 zone_events_are America/New_York
desk_expect "and the page shows New York's time from the event" announced America/New_York

move_to Asia/Tokyo tokyo || desk_fail "cannot bind-mount the zone files"
desk_expect "a move while shown is announced with the popover still shown" \
  desk_wait_until 30 zone_events_are America/New_York Asia/Tokyo
desk_expect "and the page shows Tokyo's time from the event" announced Asia/Tokyo
desk_expect "the popover stayed shown" desk_window_mapped

desk_click_tray
desk_expect "a second click hides the popover" desk_wait_until 60 desk_window_hidden
move_to Europe/London london-again || desk_fail "cannot bind-mount the zone files"
# timedated is started on demand: the host may still be joining the bus when it first
# speaks, so each try waits a while for the event.
told() { $TIMEDATED "$SYSTEM_BUS" Europe/London && desk_wait_until 5 announced Europe/London; }
desk_expect "timedated's announcement reaches the hidden page as machine.timezone" desk_wait_until 90 told
desk_expect "and the popover stayed hidden" desk_window_hidden
desk_expect "it is the same app process" desk_alive "$DESK_APP_PID"
desk_stop_app TERM
# The zone files leave the test's folder free to be removed.
while umount /etc/timezone 2>/dev/null; do :; done
while umount /etc/localtime 2>/dev/null; do :; done
desk_finish
