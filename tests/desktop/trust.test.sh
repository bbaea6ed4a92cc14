#!/usr/bin/env bash
# The window shows the app's own page and nothing else. The probe page works
# through the bridge; every way out of it either goes to the desktop's opener
# (a link the user clicked, a new window the user asked for) or is refused (a
# script setting location, a navigation or window no user action started).
# The foreign pages live on the report sink: were one ever shown, it would
# call the bridge and report page=foreign; the test shows it is never even
# requested, and that the probe page is never replaced. A crash of the page's
# process reloads the page.
set -uo pipefail
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:91}" trust
desk_start_x
desk_start_sink
SINK=https://127.0.0.1:$DESK_SINK_PORT
FETCHED=$DESK_REPORTS.fetched
: >"$FETCHED"

# A stand-in for the desktop's browser and mail program: the default handler
# of http, https and mailto addresses records each one it is given.
OPENED=$DESK_DIR/opened.txt
: >"$OPENED"
cat >"$DESK_DIR/fake-opener" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$OPENED"
EOF
chmod +x "$DESK_DIR/fake-opener"
mkdir -p "$XDG_DATA_HOME/applications"
cat >"$XDG_DATA_HOME/applications/quorlan-test-opener.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Test opener
Exec=$DESK_DIR/fake-opener %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;
NoDisplay=true
EOF
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<EOF
[Default Applications]
x-scheme-handler/http=quorlan-test-opener.desktop
x-scheme-handler/https=quorlan-test-opener.desktop
x-scheme-handler/mailto=quorlan-test-opener.desktop
EOF

app_logged() { grep -qF -- "$1" "$DESK_DIR/app.log"; }
opened() { grep -qxF -- "$1" "$OPENED"; }
opened_times() { [ "$(grep -cxF -- "$1" "$OPENED")" -eq "$2" ]; }
never_opened() { ! grep -qF -- "$1" "$OPENED"; }
no_page_fetched() { ! grep -q '\.html' "$FETCHED"; }
no_foreign_report() { ! grep -q '"page": "foreign"' "$DESK_REPORTS"; }

# page_command NAME URL: the probe page runs it from a timer, without user input.
page_command() {
  printf '{"name": "%s", "url": "%s"}' "$1" "$2" >"$DESK_REPORTS.command.tmp"
  mv "$DESK_REPORTS.command.tmp" "$DESK_REPORTS.command"
  desk_wait_until 30 desk_report_is command "$1 $2"
}

# The trust panel of the probe page: two rows of two 180x48 cells at the bottom.
PLAIN_LINK="90 408" SET_LOCATION="270 408" OPEN_WINDOW="90 456" BLANK_LINK="270 456"

# The page's process: the app's descendant named WebKitWebProcess.
web_process() {
  local queue=("$DESK_APP_PID") p c
  while ((${#queue[@]})); do
    p=${queue[0]}
    queue=("${queue[@]:1}")
    for c in $(pgrep -P "$p"); do
      if [ "$(cat "/proc/$c/comm" 2>/dev/null)" = WebKitWebProces ]; then
        echo "$c"
        return 0
      fi
      queue+=("$c")
    done
  done
  return 1
}

desk_start_app "$DESK_PROBE"
desk_wait_report 30 visible false || desk_fail "the probe page did not report"

echo "the app's own page"
desk_expect "drives the host: get_platform answers" desk_report_is platform linux
desk_expect "and the permission gate still names refused ops" \
  desk_report_is refused 'Operation "window.set_position" is not allowed in window "main"'
page_command check-scripts "$SINK/scripts-check.html"
desk_expect "gets the host's page scripts (the link script cancels a new-window link)" \
  desk_wait_until 30 desk_report_is scripts present
desk_expect "whose link script hands that link to the opener" \
  desk_wait_until 30 opened "$SINK/scripts-check.html"

desk_click_tray
desk_wait_until 30 desk_window_mapped || desk_fail "the popover did not open"

echo "what the user starts"
# shellcheck disable=SC2086
desk_click_window $PLAIN_LINK
desk_expect "a plain link to another origin goes to the opener" \
  desk_wait_until 30 opened "$SINK/linked.html"
desk_expect "and the host says so" \
  desk_wait_until 30 app_logged "opening $SINK/linked.html with the system (a link clicked in the page)"
desk_expect "and the page stays (it counts the click)" desk_wait_report 30 clicks 1
# shellcheck disable=SC2086
desk_click_window $SET_LOCATION
desk_expect "a script setting location during a click is refused" \
  desk_wait_until 30 app_logged "refused navigation to $SINK/foreign.html?by=click"
desk_expect "and the page stays" desk_wait_report 30 clicks 2
# shellcheck disable=SC2086
desk_click_window $OPEN_WINDOW
desk_expect "window.open from a click goes to the opener" \
  desk_wait_until 30 opened "$SINK/opened.html?by=click"
desk_expect "and the page stays" desk_wait_report 30 clicks 3
# shellcheck disable=SC2086
desk_click_window $BLANK_LINK
desk_expect "a new-window link goes to the opener" desk_wait_until 30 opened "$SINK/blank.html"
desk_expect "and the page stays" desk_wait_report 30 clicks 4

echo "what no user action started"
page_command navigate "$SINK/foreign.html?by=script"
desk_expect "a navigation is refused" \
  desk_wait_until 30 app_logged "refused navigation to $SINK/foreign.html?by=script"
# WebKit blocks this window.open before asking the host; were it ever asked,
# the host would refuse it too (no user gesture). Either way nothing opens,
# which the checks after the last click below show.
page_command open "$SINK/opened.html?by=script"
page_command navigate "mailto:team@example.com?attach=/etc/passwd"
desk_expect "a mailto navigation is refused, not opened" \
  desk_wait_until 30 app_logged "refused navigation to mailto:team@example.com?attach=/etc/passwd"

echo "a link dropped onto the window"
DRAG_LOG=$DESK_DIR/drag.log
: >"$DRAG_LOG"
desk_spawn drag /usr/bin/python3 "$DESK_ROOT/tests/desktop/lib/drag-source.py" 40 600 \
  "$SINK/dropped.html" "$DRAG_LOG"
desk_wait_until 30 grep -qx mapped "$DRAG_LOG" || desk_fail "the drag source did not appear"
desk_wait_until 30 desk_window_mapped || desk_fail "the popover closed"
read -r wx wy _ <<<"$(desk_geometry "$(desk_app_window)")"
read -r sx sy sw sh _ <<<"$(desk_geometry "$(xdotool search --name '^drag-source$' | head -1)")"
sx=$((sx + sw / 2)) sy=$((sy + sh / 2))
desk_move "$sx" "$sy" && xdotool mousedown 1
for step in 1 2 3 4 5 6 7 8; do
  xdotool mousemove --sync $((sx + (wx + 180 - sx) * step / 8)) $((sy + (wy + 200 - sy) * step / 8))
done
xdotool mousemove --sync $((wx + 181)) $((wy + 201)) mouseup 1
desk_expect "the drag ends" desk_wait_until 30 grep -qx end "$DRAG_LOG"
desk_expect "with the drop not taken" grep -q '^failed' "$DRAG_LOG"
desk_expect "and the window never asked for the dropped data" sh -c "! grep -q '^data' '$DRAG_LOG'"
desk_expect "so the popover stayed open" desk_window_mapped

# The last user click: once its link reaches the opener, everything before it has.
# shellcheck disable=SC2086
desk_click_window $PLAIN_LINK
desk_expect "the page is the same one all along (no reload: five clicks counted)" \
  desk_wait_report 30 clicks 5
desk_expect "a last link click reaches the opener" desk_wait_until 30 opened_times "$SINK/linked.html" 2
desk_expect "nothing no user started reached the opener" never_opened "by=script"
desk_expect "nor the refused navigations, the dropped link or a mail with an attachment" \
  sh -c "! grep -qE 'foreign|dropped|attach' '$OPENED'"
desk_expect "the dropped link never reached the host's navigation rules" \
  sh -c "! grep -q dropped '$DESK_DIR/app.log'"
desk_expect "no foreign page was ever requested from its server" no_page_fetched
desk_expect "so no foreign page ever called the bridge" no_foreign_report
desk_screenshot "$DESK_OUT/after-links.png"

echo "a crash of the page's process"
old_web=$(web_process) || desk_fail "no web process found under the app"
kill -KILL "$old_web"
desk_expect "is logged with the back-off delay" \
  desk_wait_until 30 app_logged "the page's process ended unexpectedly; reloading in 1000 ms"
desk_expect "and the page comes back (its stored counter is 2)" desk_wait_report 30 counter 2
new_web_process() {
  local now
  now=$(web_process) && [ "$now" != "$old_web" ]
}
desk_expect "in a new process" new_web_process

desk_finish
