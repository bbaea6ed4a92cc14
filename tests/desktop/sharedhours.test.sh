#!/usr/bin/env bash
# The shared working hours inside the real app, signed in against the reference service:
# Maya (London) and Jonas (Berlin) are added, the time panel's "next shared working hour"
# moves the view, Copy puts one line per person on the X clipboard (read back as a paste
# would), and the chart view shades the shared hours. Screenshots go to
# build/desktop/sharedhours/.
#
# Positions inside the 360×480 popover (the page's layout at that size): the footer's
# "Add timezone", time and view-switch buttons, the search's first result, and in the open
# time panel the "next" step and Copy.
set -uo pipefail
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:88}" sharedhours
[ -x "$DESK_SERVICE_BIN" ] || desk_fail "needs the reference service at $DESK_SERVICE_BIN"
desk_start_x
desk_start_service "$DESK_DIR/service-facts.jsonl"

ADD_BUTTON=(41 451)
TIME_BUTTON=(212 451)
VIEW_SWITCH=(280 451)
FIRST_RESULT=(178 171)
NEXT_SHARED=(283 345)
COPY=(320 390)
# The shared hours' band on the chart: its #3b82f6 outline, about 750 pixels of exactly
# that blue for the two rows. Near it, within a few percent, are the blue icons that
# every view shows (30 to 300 pixels of them), but none of exactly it.
BAND=3B82F6

# act WHAT X Y: a click in the popover, then a wait for it to change and hold still.
act() {
  desk_window_ppm "$DESK_DIR/before.ppm" || desk_fail "the popover is not open ($1)"
  desk_click_window "$2" "$3"
  desk_wait_settled 60 "$DESK_DIR/before.ppm" || desk_fail "the popover did not change after $1"
}

# What a paste would get: the CLIPBOARD selection's text, asked of its owner (the app).
clipboard() { timeout 20 xclip -o -selection clipboard 2>/dev/null; }
# The two lines Copy writes: each person's start and end on their own clock, and their zone.
copied_lines() {
  clipboard | grep -Pzq '^Maya Okafor — (Mon|Tue|Wed|Thu|Fri) \d{1,2} [A-Z][a-z]{2} 09:00–(15:30|13:00), Europe/London\nJonas Becker — (Mon|Tue|Wed|Thu|Fri) \d{1,2} [A-Z][a-z]{2} 10:00–(16:30|14:00), Europe/Berlin$'
}

desk_start_app "$DESK_APP"
desk_click_tray
desk_wait_until 60 desk_window_mapped || desk_fail "the popover did not open"
desk_wait_until 60 desk_window_has 0066CC || desk_fail "the login screen did not get ready"
desk_type 123456
desk_key Return
desk_wait_until 60 desk_signed_in || desk_fail "the fixed code did not sign in"
desk_wait_settled 60 || desk_fail "the signed-in view did not come to rest"

for query in maya jonas; do
  act "opening the search" "${ADD_BUTTON[@]}"
  desk_window_ppm "$DESK_DIR/before.ppm"
  desk_type "$query"
  desk_wait_settled 60 "$DESK_DIR/before.ppm" || desk_fail "the search did not change after \"$query\""
  act "picking $query" "${FIRST_RESULT[@]}"
done

act "opening the time panel" "${TIME_BUTTON[@]}"
not_copied() { ! copied_lines; }
desk_expect "the clipboard holds none of the lines before Copy" not_copied
act "next shared working hour" "${NEXT_SHARED[@]}"
desk_window_png "$DESK_OUT/01-next-shared-hour.png"

desk_click_window "${COPY[@]}"
desk_expect "Copy puts one line per person on the X clipboard" desk_wait_until 60 copied_lines
clipboard >"$DESK_OUT/clipboard.txt"

act "switching to the chart view" "${VIEW_SWITCH[@]}"
desk_window_png "$DESK_OUT/02-chart-shared-hours.png"
desk_expect "the chart shades the shared hours" desk_window_has "$BAND" 0% 200

desk_log "screenshots in $DESK_OUT"
desk_finish
