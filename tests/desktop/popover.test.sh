#!/usr/bin/env bash
# The popover: hidden at start, dropped below the tray icon by a left click,
# hidden by a second click and by a click elsewhere; the page learns of it
# through window.is_visible and the focus events.
set -uo pipefail
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:91}" popover
desk_start_x
desk_start_sink
desk_start_app "$DESK_PROBE"

desk_expect "the page reports the window hidden at start" desk_wait_report 60 visible false
desk_expect "the window is not mapped at start" desk_window_hidden

read -r tx ty tw th _ <<<"$(desk_tray_geometry)"
want_x=$((tx - 20)) want_y=$((ty + th + 4))
desk_click_tray
desk_expect "a left click shows the window at (icon x - 20, icon bottom + 4) = ($want_x, $want_y)" \
  desk_wait_until 60 desk_window_at "$want_x" "$want_y"
desk_expect "the page sees the window visible" desk_wait_report 60 visible true
desk_wait_settled 60 || desk_log "the popover did not come to rest"
desk_screenshot "$DESK_OUT/popover-shown.png"
desk_log "screenshot: $DESK_OUT/popover-shown.png"
desk_expect "the shown window was focused (window.focus reached the page)" \
  desk_wait_until 60 desk_report_has events window.focus
# The window manager reads the window's icon each time it maps the popover, and holds
# the X server meanwhile: the icon comes as small pictures it can take as they are,
# never as one large picture it must copy and scale at every click.
icon_sides() {
  xprop -id "$(desk_app_window)" _NET_WM_ICON 2>/dev/null | sed -n 's/.*Icon (\([0-9]*\) x \([0-9]*\)).*/\1 \2/p' |
    tr ' ' '\n' | sort -n | uniq | tr '\n' ' '
}
small_icons() {
  local sides largest
  sides=$(icon_sides)
  largest=${sides% }
  largest=${largest##* }
  [ -n "$largest" ] && ((largest <= 256))
}
desk_log "window icon sides: $(icon_sides)"
desk_expect "the window's icon comes as small pictures (at most 256 pixels a side)" small_icons
# The page's web process runs the app's part of it (it gives the heap back at rest), loaded
# from the bundle beside the executable.
extension=$(dirname "$DESK_PROBE")/web-extensions/libquorlan-web-extension.so
web_process_has_extension() {
  local p
  for p in $(pgrep -P "$DESK_APP_PID"); do
    grep -q "WebKitWebProces" "/proc/$p/comm" 2>/dev/null && grep -qF "$extension" "/proc/$p/maps" && return 0
  done
  return 1
}
desk_expect "the page's web process loaded $extension" web_process_has_extension

desk_click_tray
desk_expect "a second click hides the window" desk_wait_until 60 desk_window_hidden
desk_expect "the page sees the window hidden again" desk_wait_report 60 visible false

desk_click_tray
desk_expect "a third click shows it again in the same place" desk_wait_until 60 desk_window_at "$want_x" "$want_y"
desk_click 100 700
desk_expect "a click elsewhere (focus loss) hides the window" desk_wait_until 60 desk_window_hidden
desk_expect "the page received window.blur" \
  desk_wait_until 60 desk_report_has events window.blur
desk_expect "the tray handler printed the press line for each click" \
  sh -c "[ \$(grep -c '^  ⏬ Left click DOWN (ignoring)\$' '$DESK_DIR/app.log') -eq 3 ]"

# Two clicks in one go on the open popover: the first hides it, the second shows it
# again before the X server has reported the unmap and the focus loss that go with
# the hiding. That late focus loss belongs to the hiding; the popover shown again
# stays open and gets the focus back.
focus_count() { desk_report events | tr ',' '\n' | grep -c '^window\.focus$'; }
focused_more_than() { (($(focus_count) > $1)); }
desk_click_tray
desk_expect "a click shows the window once more" desk_wait_until 60 desk_window_at "$want_x" "$want_y"
desk_expect "the shown window has the focus" desk_wait_until 60 focused_more_than 1
focused=$(focus_count)
read -r tx ty tw th _ <<<"$(desk_tray_geometry)"
desk_move $((tx + tw / 2)) $((ty + th / 2)) && xdotool click --repeat 2 --delay 1 1
desk_expect "both clicks reached the tray handler" desk_wait_until 60 \
  sh -c "[ \$(grep -c '^  ⏬ Left click DOWN (ignoring)\$' '$DESK_DIR/app.log') -eq 6 ]"
desk_expect "the window shown again by the second click gets the focus" \
  desk_wait_until 60 focused_more_than "$focused"
desk_expect "and stays open" desk_window_at "$want_x" "$want_y"
desk_click 100 700
desk_expect "a click elsewhere still hides it" desk_wait_until 60 desk_window_hidden

desk_finish
