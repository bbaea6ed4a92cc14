#!/usr/bin/env bash
# The signed-in popover in the real app, in the light and the dark appearance: sign in with
# a code from the service, see the tab strip and footer of the first workspace, screenshot
# it; restart the app with a dark GTK theme (the session is kept) and screenshot it again.
set -uo pipefail
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:93}" frame
[ -x "$DESK_SERVICE_BIN" ] || desk_fail "needs the reference service at $DESK_SERVICE_BIN"
desk_start_x
facts=$DESK_DIR/service-facts.jsonl
desk_start_service "$facts"

# desk_window_shows HEX...: the popover's pixels contain every one of these exact colours.
desk_window_shows() {
  local w colours
  w=$(desk_app_window) || return 1
  desk_window_png "$DESK_DIR/window.png" || return 1
  colours=$(convert "$DESK_DIR/window.png" -format %c histogram:info:- 2>/dev/null) || return 1
  for hex in "$@"; do
    grep -qi "#$hex" <<<"$colours" || return 1
  done
}

# pixels_are X Y HEX [X Y HEX...]: the popover's pixel at each X,Y (its own coordinates)
# has exactly that colour.
pixels_are() {
  local w
  w=$(desk_app_window) || return 1
  desk_window_png "$DESK_DIR/window.png" || return 1
  while (($# >= 3)); do
    [ "$(convert "$DESK_DIR/window.png" -format "%[hex:p{$1,$2}]" info: 2>/dev/null | cut -c1-6)" = "$3" ] || return 1
    shift 3
  done
}

# window_shot NAME: the popover alone, saved as $DESK_OUT/NAME.png.
window_shot() {
  import -window "$(desk_app_window)" "$DESK_OUT/$1.png"
}

open_popover() {
  desk_click_tray
  desk_wait_until 60 desk_window_mapped || desk_fail "the popover did not open"
}

# ---- light ----------------------------------------------------------------------
desk_start_app "$DESK_APP" GTK_THEME=Adwaita
open_popover
desk_expect "the login screen is ready" desk_wait_until 60 desk_window_shows 0066CC
code=$(curl -sk -d account=1 https://127.0.0.1:7443/device-approval |
  sed -n 's/.*id="approval-code">\([0-9]\{6\}\)<.*/\1/p')
[ -n "$code" ] || desk_fail "the service issued no approval code"
desk_type "$code"
desk_key Return

# Light palette: the active tab's #D9D9D9 on the strip's muted #F5F5F5, the blue tab icon (#2563EB).
desk_expect "the light popover shows the tab strip of the first workspace" \
  desk_wait_until 60 desk_window_shows D9D9D9 F5F5F5 2563EB
desk_expect "the light popover paints its content and footer from the light palette" \
  pixels_are 180 200 FFFFFF 180 476 F5F5F5
# The active tab's label finishes growing.
desk_wait_settled 60 || desk_log "the light popover did not come to rest"
window_shot signed-in-light
desk_stop_app TERM

# ---- dark -----------------------------------------------------------------------
desk_start_app "$DESK_APP" GTK_THEME=Adwaita:dark
open_popover
# Dark palette: the active tab's #333333, the muted #262626 and the page's #0A0A0A.
desk_expect "the dark popover follows the dark theme with the session kept" \
  desk_wait_until 60 desk_window_shows 333333 262626 0A0A0A
# The content area and the footer's background in each appearance.
desk_expect "the dark popover paints its content and footer from the dark palette" \
  pixels_are 180 200 0A0A0A 180 476 262626
desk_wait_settled 60 || desk_log "the dark popover did not come to rest"
window_shot signed-in-dark

desk_finish
