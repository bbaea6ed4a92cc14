#!/usr/bin/env bash
# The machine's time zone changes under the running app, the way a desktop's date settings
# change it (/etc/localtime and /etc/timezone): the page's get_timezone follows within
# seconds and the time it shows is the new zone's. The zone files are bind-mounted in a
# mount namespace of this test's own, so the machine's are never touched.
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
zones=/usr/share/zoneinfo
[ -f "$zones/Europe/London" ] && [ -f "$zones/America/New_York" ] || desk_fail "needs tzdata"

# move_to ZONE: the machine's zone data and name become ZONE's.
move_to() {
  printf '%s\n' "$1" >"$DESK_DIR/timezone-$2"
  mount --bind "$DESK_DIR/timezone-$2" /etc/timezone &&
    mount --bind "$zones/$1" /etc/localtime
}
# clock_in ZONE [SECONDS_AGO]: the time of day in ZONE, as HH:MM.
clock_in() { TZ=$1 date -d "@$(($(date +%s) - ${2:-0}))" +%H:%M; }
# shows_time_of ZONE: the page's time is ZONE's now (or a minute ago, across a minute's turn).
shows_time_of() {
  local shown
  shown=$(desk_report clock)
  [ "$shown" = "$(clock_in "$1")" ] || [ "$shown" = "$(clock_in "$1" 60)" ]
}

move_to Europe/London london || desk_fail "cannot bind-mount the zone files"
desk_start_x
desk_start_sink
desk_start_app "$DESK_PROBE"
desk_wait_report 60 visible false || desk_fail "the probe page did not report"
desk_expect "before the move the zone is Europe/London" \
  desk_wait_until 30 desk_report_is timezone Europe/London
desk_expect "and the time shown is London's" shows_time_of Europe/London

move_to America/New_York new-york || desk_fail "cannot bind-mount the new zone files"
desk_expect "after the move the zone is America/New_York, with the app still running" \
  desk_wait_until 30 desk_report_is timezone America/New_York
desk_expect "and the time shown is New York's" shows_time_of America/New_York
desk_expect "it is the same app process" desk_alive "$DESK_APP_PID"
desk_stop_app TERM
# The zone files leave the test's folder free to be removed.
while umount /etc/timezone 2>/dev/null; do :; done
while umount /etc/localtime 2>/dev/null; do :; done
desk_finish
