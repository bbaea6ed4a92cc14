#!/usr/bin/env bash
# The time-zone list and the four other tabs inside the real app, signed in against
# the reference service: members and zones are added through the search, the list
# is shot in clock and chart view, the tab arrows step through Holidays, DST,
# Anniversaries and Birthdays and back, and the first row is swiped open and removed.
# Screenshots go to build/desktop/views/.
#
# Positions inside the 360×480 popover (the page's layout at that size): the footer's
# "Add timezone" and view-switch buttons, the search's first result, the tab strip's
# right arrow, the first row's card and its Remove button.
set -uo pipefail
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:97}" views
[ -x "$DESK_SERVICE_BIN" ] || desk_fail "needs the reference service at $DESK_SERVICE_BIN"
desk_start_x
facts=$DESK_DIR/service-facts.jsonl
desk_start_service "$facts"

ADD_BUTTON=(41 451)
VIEW_SWITCH=(280 451)
FIRST_RESULT=(178 171)
TABS_RIGHT=(340 23)
FIRST_ROW=(300 86)
REMOVE=(308 86)

# window_click X Y: a click at page coordinates inside the popover.
window_click() {
  local w g
  w=$(desk_app_window) || desk_fail "the popover is not open"
  read -r -a g <<<"$(desk_geometry "$w")"
  desk_click $((g[0] + $1)) $((g[1] + $2))
}

# window_shot FILE: the popover alone.
window_shot() {
  local w
  w=$(desk_app_window) || return 1
  import -window "$w" "$1" 2>/dev/null
}

# pixels_near FILE HEX [FUZZ]: how many pixels of FILE lie within FUZZ of the colour.
pixels_near() {
  convert "$1" -alpha off -fuzz "${3:-0%}" -fill black +opaque "#$2" -fill white -opaque "#$2" \
    -format '%[fx:round(mean*w*h)]' info: 2>/dev/null
}
# shows FILE HEX [FUZZ]: the colour is on the picture.
shows() { [ "$(pixels_near "$@")" -gt 0 ] 2>/dev/null; }
lacks() { ! shows "$@"; }

# differs A B: the two pictures are not the same.
differs() {
  local n
  n=$(compare -metric AE "$1" "$2" null: 2>&1 >/dev/null)
  [ "${n%% *}" != 0 ]
}

# requested PATH: the service answered PATH with 200.
requested() {
  python3 - "$facts" "$1" <<'PY'
import json, sys
path, want = sys.argv[1:]
try:
    lines = open(path).read().splitlines()
except FileNotFoundError:
    sys.exit(1)
sys.exit(0 if any(json.loads(l).get("kind") == "request" and json.loads(l).get("path") == want
                  and json.loads(l).get("status") == 200 for l in lines) else 1)
PY
}

# swipe_first_row DISTANCE: presses on the first card and drags it DISTANCE pixels left.
swipe_first_row() {
  local w g x y step
  w=$(desk_app_window) || desk_fail "the popover is not open"
  read -r -a g <<<"$(desk_geometry "$w")"
  x=$((g[0] + FIRST_ROW[0])) y=$((g[1] + FIRST_ROW[1]))
  xdotool mousemove --sync "$x" "$y" mousedown 1
  for step in 1 2 3 4; do
    xdotool mousemove --sync $((x - $1 * step / 4)) "$y"
    sleep 0.05
  done
  xdotool mouseup 1
  sleep 0.8  # the card settles in 0.3 s
}

window_shows() {
  window_shot "$DESK_DIR/now.png" && shows "$DESK_DIR/now.png" "$@"
}

# add_through_search QUERY: opens the search, types QUERY, picks the first result.
add_through_search() {
  window_click "${ADD_BUTTON[@]}"
  sleep 0.5
  desk_type "$1"
  sleep 0.7
  window_shot "$DESK_DIR/search-$1.png"
  window_click "${FIRST_RESULT[@]}"
  sleep 0.7
}

# ---- sign in ------------------------------------------------------------------
desk_start_app "$DESK_APP"
desk_click_tray
desk_wait_until 5 desk_window_mapped || desk_fail "the popover did not open"
desk_wait_until 20 window_shows 0066CC || desk_fail "the login screen did not get ready"
desk_type 123456
desk_key Return
# The signed-in footer (#f5f5f5) replaces the login screen.
desk_wait_until 15 window_shows F5F5F5 || desk_fail "the fixed code did not sign in"
for path in /api/workspace/101/users/ /api/working-hours/101/users/ /api/working-hours/101/timezones/ \
  /api/holidays/101/ /api/dst/101/transitions/; do
  desk_expect "the app loaded $path" desk_wait_until 10 requested "$path"
done
sleep 1
window_shot "$DESK_OUT/00-empty.png"

# ---- the list -------------------------------------------------------------------
# Members: Maya (the signed-in user), Liam (a split shift of his own, Monday to
# Thursday), Megan (weekend afternoons), Priya (no zone); zones: "new york" finds only
# the zone, not its members. Some row has working hours on every day of the week.
for query in maya liam megan priya "new york"; do
  add_through_search "$query"
done
desk_expect "the search showed results for \"new york\"" differs "$DESK_DIR/search-new york.png" "$DESK_OUT/00-empty.png"
window_shot "$DESK_OUT/01-clock.png"
desk_expect "the chosen rows replace the empty list" differs "$DESK_OUT/01-clock.png" "$DESK_OUT/00-empty.png"
# Solid chart colours: working-hours blocks #10b981, the marker #f97316.
desk_expect "the clock view draws no chart" lacks "$DESK_OUT/01-clock.png" 10B981

window_click "${VIEW_SWITCH[@]}"
sleep 1
window_shot "$DESK_OUT/02-chart.png"
desk_expect "the chart view draws working-hours blocks" shows "$DESK_OUT/02-chart.png" 10B981
desk_expect "the chart view draws the time marker" shows "$DESK_OUT/02-chart.png" F97316

# ---- the other tabs -------------------------------------------------------------
previous=$DESK_OUT/02-chart.png
n=3
for tab in holidays dst anniversaries birthdays; do
  window_click "${TABS_RIGHT[@]}"
  sleep 1.2  # the strip scrolls the active tab into the middle
  shot=$DESK_OUT/0$n-$tab.png
  window_shot "$shot"
  desk_expect "the $tab tab replaces the previous view" differs "$shot" "$previous"
  previous=$shot
  n=$((n + 1))
done
# DST direction badges: "Forward" #16a34a or "Back" #ca8a04 text.
desk_expect "the DST tab shows direction badges" \
  sh -c "[ \$(( $(pixels_near "$DESK_OUT/04-dst.png" 16A34A 6%) + $(pixels_near "$DESK_OUT/04-dst.png" CA8A04 6%) )) -gt 0 ]"
# The seed celebrates today: a work anniversary and a birthday, both with the pink badge.
desk_expect "the anniversaries tab shows today's badge" shows "$DESK_OUT/05-anniversaries.png" EC4899 8%
desk_expect "the birthdays tab shows today's badge" shows "$DESK_OUT/06-birthdays.png" EC4899 8%
desk_expect "the holidays tab shows no chart" lacks "$DESK_OUT/03-holidays.png" 10B981

# The right arrow wraps around to the list, still in chart view.
window_click "${TABS_RIGHT[@]}"
sleep 1.2
window_shot "$DESK_DIR/back.png"
desk_expect "the strip wraps back to the list in chart view" shows "$DESK_DIR/back.png" 10B981

# ---- swipe to remove --------------------------------------------------------------
# The Remove button behind a card is #9ca3af, 80 pixels wide.
grey_at_rest=$(pixels_near "$DESK_DIR/back.png" 9CA3AF)
swipe_first_row 40
window_shot "$DESK_DIR/short-swipe.png"
desk_expect "a 40-pixel swipe springs back" test "$(pixels_near "$DESK_DIR/short-swipe.png" 9CA3AF)" -lt $((grey_at_rest + 1000))
swipe_first_row 120
window_shot "$DESK_OUT/07-swiped.png"
desk_expect "a 120-pixel swipe leaves the first card open on its Remove button" \
  test "$(pixels_near "$DESK_OUT/07-swiped.png" 9CA3AF)" -gt $((grey_at_rest + 3000))
window_click "${REMOVE[@]}"
sleep 1
window_shot "$DESK_OUT/08-removed.png"
desk_expect "Remove closes the card" test "$(pixels_near "$DESK_OUT/08-removed.png" 9CA3AF)" -lt $((grey_at_rest + 1000))
# One chart fewer: one marker and one orange time less.
desk_expect "Remove takes the row off the list" \
  test "$(pixels_near "$DESK_OUT/08-removed.png" F97316)" -lt "$(pixels_near "$DESK_DIR/back.png" F97316)"

desk_log "screenshots in $DESK_OUT"
desk_finish
