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

# window_shot FILE: the popover alone.
window_shot() {
  local w
  w=$(desk_app_window) || return 1
  desk_window_png "$1"
}

# pixels_near FILE HEX [FUZZ]: how many pixels of FILE lie within FUZZ of the colour.
pixels_near() { desk_pixels "$@"; }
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

# settled_shot FILE [SECONDS]: waits for the popover to hold still and saves it as FILE.
settled_shot() {
  desk_wait_settled "${2:-60}" || return 1
  convert "$DESK_SETTLED" "$1"
}

# changed_shot FILE BEFORE: waits for the popover to hold still with other pixels
# than BEFORE (a picture taken before the action) and saves it as FILE.
changed_shot() {
  desk_wait_settled 60 "$2" || return 1
  convert "$DESK_SETTLED" "$1"
}

# swipe_first_row DISTANCE: presses on the first card and drags it DISTANCE pixels
# left in four steps, then waits for the card to come to rest.
swipe_first_row() {
  local w g x y step
  w=$(desk_app_window) || desk_fail "the popover is not open"
  read -r -a g <<<"$(desk_geometry "$w")"
  x=$((g[0] + FIRST_ROW[0])) y=$((g[1] + FIRST_ROW[1]))
  desk_move "$x" "$y" && xdotool mousedown 1
  for step in 1 2 3 4; do
    # The pace of the drag itself (a gesture, not a wait for an outcome).
    sleep 0.05
    xdotool mousemove --sync $((x - $1 * step / 4)) "$y"
  done
  xdotool mouseup 1
}

# add_through_search QUERY: opens the search, types QUERY, picks the first result;
# each step waits for the popover to change and hold still.
add_through_search() {
  desk_window_ppm "$DESK_DIR/before.ppm" || desk_fail "the popover is not open"
  desk_click_window "${ADD_BUTTON[@]}"
  desk_wait_settled 60 "$DESK_DIR/before.ppm" || desk_fail "the search did not open for \"$1\""
  cp "$DESK_SETTLED" "$DESK_DIR/search-open.ppm"
  desk_type "$1"
  changed_shot "$DESK_DIR/search-$1.png" "$DESK_DIR/search-open.ppm" ||
    desk_fail "the search did not change after typing \"$1\""
  cp "$DESK_SETTLED" "$DESK_DIR/search-typed.ppm"
  desk_click_window "${FIRST_RESULT[@]}"
  desk_wait_settled 60 "$DESK_DIR/search-typed.ppm" || desk_fail "picking the first result for \"$1\" changed nothing"
}

# ---- sign in ------------------------------------------------------------------
desk_start_app "$DESK_APP"
desk_click_tray
desk_wait_until 60 desk_window_mapped || desk_fail "the popover did not open"
desk_wait_until 60 desk_window_has 0066CC || desk_fail "the login screen did not get ready"
desk_type 123456
desk_key Return
desk_wait_until 60 desk_signed_in || desk_fail "the fixed code did not sign in"
for path in /api/workspace/101/users/ /api/working-hours/101/users/ /api/working-hours/101/timezones/ \
  /api/holidays/101/ /api/dst/101/transitions/; do
  desk_expect "the app loaded $path" desk_wait_until 60 requested "$path"
done
settled_shot "$DESK_OUT/00-empty.png" || desk_fail "the signed-in view did not come to rest"

# ---- the list -------------------------------------------------------------------
# Members: Maya (the signed-in user), Liam (a split shift of his own, Monday to
# Thursday), Megan (weekend afternoons), Priya (no zone); zones: "new york" finds only
# the zone, not its members. Some row has working hours on every day of the week.
for query in maya liam megan priya "new york"; do
  add_through_search "$query"
done
desk_expect "the search showed results for \"new york\"" differs "$DESK_DIR/search-new york.png" "$DESK_OUT/00-empty.png"
settled_shot "$DESK_OUT/01-clock.png" || desk_fail "the list did not come to rest"
desk_expect "the chosen rows replace the empty list" differs "$DESK_OUT/01-clock.png" "$DESK_OUT/00-empty.png"
# Solid chart colours: working-hours blocks #10b981, the marker #f97316.
desk_expect "the clock view draws no chart" lacks "$DESK_OUT/01-clock.png" 10B981

desk_click_window "${VIEW_SWITCH[@]}"
# Chart view: working-hours blocks and the time marker appear.
desk_wait_until 60 desk_window_has 10B981 || desk_log "no working-hours blocks appeared"
desk_wait_until 60 desk_window_has F97316 || desk_log "no time marker appeared"
settled_shot "$DESK_OUT/02-chart.png" || desk_fail "the chart view did not come to rest"
desk_expect "the chart view draws working-hours blocks" shows "$DESK_OUT/02-chart.png" 10B981
desk_expect "the chart view draws the time marker" shows "$DESK_OUT/02-chart.png" F97316

# ---- the other tabs -------------------------------------------------------------
# What shows that a tab has come up, beyond a changed picture: the DST tab's direction
# badges ("Forward" #166534 or "Back" #854d0e text, over a hundred pixels a badge; the
# anniversaries and birthdays tabs have a few of the brown too); today's pink badge on
# Anniversaries and Birthdays (the seed celebrates today).
DST_BADGE_PIXELS=30
tab_drawn() {
  case $1 in
    dst) desk_window_has 166534 6% "$DST_BADGE_PIXELS" || desk_window_has 854D0E 6% "$DST_BADGE_PIXELS" ;;
    anniversaries | birthdays) desk_window_has EC4899 8% ;;
    *) true ;;
  esac
}
previous=$DESK_OUT/02-chart.png
n=3
for tab in holidays dst anniversaries birthdays; do
  convert "$previous" "$DESK_DIR/previous.ppm"
  desk_click_window "${TABS_RIGHT[@]}"
  # The strip scrolls the active tab into the middle; the view follows.
  desk_wait_settled 60 "$DESK_DIR/previous.ppm" || desk_log "the $tab tab did not come to rest"
  desk_wait_until 60 tab_drawn "$tab" || desk_log "the $tab tab did not draw its badges"
  shot=$DESK_OUT/0$n-$tab.png
  settled_shot "$shot" || window_shot "$shot"
  desk_expect "the $tab tab replaces the previous view" differs "$shot" "$previous"
  previous=$shot
  n=$((n + 1))
done
# DST direction badges: "Forward" #166534 or "Back" #854d0e text.
desk_expect "the DST tab shows direction badges" \
  sh -c "[ \$(( $(pixels_near "$DESK_OUT/04-dst.png" 166534 6%) + $(pixels_near "$DESK_OUT/04-dst.png" 854D0E 6%) )) -ge $DST_BADGE_PIXELS ]"
# The seed celebrates today: a work anniversary and a birthday, both with the pink badge.
desk_expect "the anniversaries tab shows today's badge" shows "$DESK_OUT/05-anniversaries.png" EC4899 8%
desk_expect "the birthdays tab shows today's badge" shows "$DESK_OUT/06-birthdays.png" EC4899 8%
desk_expect "the holidays tab shows no chart" lacks "$DESK_OUT/03-holidays.png" 10B981

# The right arrow wraps around to the list, still in chart view.
convert "$previous" "$DESK_DIR/previous.ppm"
desk_click_window "${TABS_RIGHT[@]}"
desk_wait_settled 60 "$DESK_DIR/previous.ppm" || desk_log "the list did not come back to rest"
desk_wait_until 60 desk_window_has 10B981 || desk_log "the list shows no chart"
settled_shot "$DESK_DIR/back.png" || window_shot "$DESK_DIR/back.png"
desk_expect "the strip wraps back to the list in chart view" shows "$DESK_DIR/back.png" 10B981

# ---- swipe to remove --------------------------------------------------------------
# The Remove button behind a card is #9ca3af, 80 pixels wide.
grey_at_rest=$(pixels_near "$DESK_DIR/back.png" 9CA3AF)
swipe_first_row 40
# The card springs back: the popover comes to rest.
settled_shot "$DESK_DIR/short-swipe.png" || window_shot "$DESK_DIR/short-swipe.png"
desk_expect "a 40-pixel swipe springs back" test "$(pixels_near "$DESK_DIR/short-swipe.png" 9CA3AF)" -lt $((grey_at_rest + 1000))
swipe_first_row 120
# The card stays open: the Remove button shows, and the popover comes to rest.
desk_wait_until 60 desk_window_has 9CA3AF 0% $((grey_at_rest + 3001)) || desk_log "no Remove button showed"
settled_shot "$DESK_OUT/07-swiped.png" || window_shot "$DESK_OUT/07-swiped.png"
desk_expect "a 120-pixel swipe leaves the first card open on its Remove button" \
  test "$(pixels_near "$DESK_OUT/07-swiped.png" 9CA3AF)" -gt $((grey_at_rest + 3000))
convert "$DESK_OUT/07-swiped.png" "$DESK_DIR/swiped.ppm"
desk_click_window "${REMOVE[@]}"
desk_wait_settled 60 "$DESK_DIR/swiped.ppm" || desk_log "Remove changed nothing"
remove_closed() { ! desk_window_has 9CA3AF 0% $((grey_at_rest + 1000)); }
desk_wait_until 60 remove_closed || desk_log "the Remove button stayed"
settled_shot "$DESK_OUT/08-removed.png" || window_shot "$DESK_OUT/08-removed.png"
desk_expect "Remove closes the card" test "$(pixels_near "$DESK_OUT/08-removed.png" 9CA3AF)" -lt $((grey_at_rest + 1000))
# One chart fewer: one marker and one orange time less.
desk_expect "Remove takes the row off the list" \
  test "$(pixels_near "$DESK_OUT/08-removed.png" F97316)" -lt "$(pixels_near "$DESK_DIR/back.png" F97316)"

desk_log "screenshots in $DESK_OUT"
desk_finish
