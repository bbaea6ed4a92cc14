# Desktop harness: a virtual display with a window manager and a tray host, the
# reference service, the app, and xdotool to drive them. Source it from bash:
#
#   source tests/desktop/lib/desktop.sh
#   desk_setup :91                  # temp dir, cleanup on exit
#   desk_start_x                    # Xvfb + openbox + trayer
#   desk_start_service              # the reference service, when it is built
#   desk_start_app "$DESK_PROBE"    # the app; waits for its tray icon
#   desk_click_tray; desk_wait_until 20 desk_window_mapped
#   desk_screenshot "$DESK_OUT/shown.png"
#
# Everything started here is recorded by process id and ended by desk_cleanup
# (installed as an EXIT trap by desk_setup).
#
# Settings (environment):
#   QUORLAN_BUILD_DIR  build folder holding bundle/, probe/ and service/ (default: build)
#   QUORLAN_DESK_APP   the app to test (default: the build folder's bundle/Quorlan/quorlan)
#   DESK_SCREEN        screen size of the virtual display (default: 1280x800x24)
#   DESK_TRAY_HEIGHT   the tray panel's height in pixels (default: 24)

DESK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
DESK_BUILD=${QUORLAN_BUILD_DIR:-$DESK_ROOT/build}
case $DESK_BUILD in /*) ;; *) DESK_BUILD=$DESK_ROOT/$DESK_BUILD ;; esac
DESK_APP=${QUORLAN_DESK_APP:-$DESK_BUILD/bundle/Quorlan/quorlan}
DESK_PROBE=$DESK_BUILD/probe/Quorlan/quorlan-probe
DESK_SERVICE_BIN=$DESK_BUILD/service/quorlan-service
DESK_TLS=$DESK_ROOT/build/tls
DESK_SINK_PORT=7499
DESK_PIDS=()
DESK_APP_PID=
DESK_TRAY_WINDOW=

desk_log() { printf '  [desktop] %s\n' "$*" >&2; }
desk_fail() {
  printf '  FAIL: %s\n' "$*" >&2
  # What the screen showed, for the logs of the failure.
  [ -z "${DESK_DIR:-}" ] || timeout 20 import -window root "$DESK_DIR/failure-screen.png" 2>/dev/null
  exit 1
}

# desk_setup DISPLAY [NAME [OUTDIR]]: a private temp dir ($DESK_DIR), XDG
# folders inside it so the app's data stays there, and an output folder for
# screenshots ($DESK_OUT, default build/desktop/NAME).
desk_setup() {
  export DISPLAY=$1
  local name=${2:-$(basename "${BASH_SOURCE[1]:-desktop}" .sh)}
  DESK_DIR=$(mktemp -d "${TMPDIR:-/tmp}/quorlan-desktop.XXXXXX")
  DESK_OUT=${3:-$DESK_ROOT/build/desktop/$name}
  mkdir -p "$DESK_OUT" "$DESK_DIR/data" "$DESK_DIR/cache" "$DESK_DIR/config"
  export XDG_DATA_HOME=$DESK_DIR/data XDG_CACHE_HOME=$DESK_DIR/cache XDG_CONFIG_HOME=$DESK_DIR/config
  export NO_AT_BRIDGE=1 GTK_THEME=${GTK_THEME:-Adwaita}
  # A steady text caret, so a picture of the popover holds still once the page is idle.
  mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
  printf '[Settings]\ngtk-cursor-blink=false\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
  trap desk_cleanup EXIT
}

# desk_spawn LOGNAME COMMAND...: starts a background process, records its pid
# in DESK_LAST_PID; output goes to $DESK_DIR/LOGNAME.log.
desk_spawn() {
  local log=$DESK_DIR/$1.log
  shift
  "$@" >"$log" 2>&1 &
  DESK_LAST_PID=$!
  DESK_PIDS+=("$DESK_LAST_PID")
}

desk_alive() { kill -0 "$1" 2>/dev/null; }

# desk_wait_until SECONDS COMMAND...: polls every 0.1 s until COMMAND succeeds
# (or the deadline passes: then it fails).
desk_wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# desk_start_display: Xvfb and openbox, without a tray host (desk_start_x adds trayer).
desk_start_display() {
  local screen=${DESK_SCREEN:-1280x800x24}
  if [ -e "/tmp/.X${DISPLAY#:}-lock" ]; then
    desk_fail "display $DISPLAY is in use (lock file /tmp/.X${DISPLAY#:}-lock)"
  fi
  desk_spawn xvfb Xvfb "$DISPLAY" -screen 0 "$screen" -nolisten tcp -noreset
  desk_wait_until 30 xdpyinfo >/dev/null 2>&1 || desk_fail "Xvfb did not start on $DISPLAY"
  desk_spawn openbox openbox --sm-disable
  desk_wait_until 30 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    desk_fail "openbox did not start"
}

# desk_start_x [TINT]: the display and trayer. With TINT (0xRRGGBB) trayer fills its
# panel with that colour and the icons are drawn over it (its pseudo-transparency at
# alpha 0); without, the icons keep the theme's light background.
desk_start_x() {
  desk_start_display
  # Top centre: away from the screen's edges, so the popover is never clamped.
  desk_spawn trayer trayer --edge top --align center --widthtype request --height "${DESK_TRAY_HEIGHT:-24}" \
    --SetDockType true --SetPartialStrut false ${1:+--transparent true --alpha 0} --tint "${1:-0xdddddd}"
  desk_wait_until 30 sh -c 'xwininfo -root -tree | grep -q "\"panel\": (\"panel\""' ||
    desk_fail "trayer did not start"
}

# desk_start_service [LOGFILE [CERT KEY]]: the reference service on port 7443, if
# built, with the demo certificate (or CERT and its KEY). Its data stays in
# $DESK_DIR/service.db across restarts.
desk_start_service() {
  if [ ! -x "$DESK_SERVICE_BIN" ]; then
    desk_log "no reference service at $DESK_SERVICE_BIN; going on without it"
    return 0
  fi
  local log=${1:-$DESK_DIR/service-facts.jsonl}
  desk_spawn service "$DESK_SERVICE_BIN" --port 7443 --cert "${2:-$DESK_TLS/server.pem}" \
    --key "${3:-$DESK_TLS/server.key}" --approval-code 123456 --log "$log" \
    --data "$DESK_DIR/service.db" --seed-demo --demo --dev
  DESK_SERVICE_PID=$DESK_LAST_PID
  desk_wait_until 30 curl -sk -o /dev/null https://127.0.0.1:7443/ ||
    desk_fail "the reference service did not answer on 7443"
}

# desk_stop_service: ends the service desk_start_service started and waits until
# its port is free.
desk_stop_service() {
  [ -n "${DESK_SERVICE_PID:-}" ] || return 0
  kill -TERM "$DESK_SERVICE_PID" 2>/dev/null
  desk_wait_until 30 sh -c "! kill -0 $DESK_SERVICE_PID 2>/dev/null" ||
    kill -KILL "$DESK_SERVICE_PID" 2>/dev/null
  wait "$DESK_SERVICE_PID" 2>/dev/null
  DESK_SERVICE_PID=
  desk_wait_until 30 sh -c '! curl -sk -o /dev/null https://127.0.0.1:7443/' ||
    desk_fail "port 7443 still answers after the service ended"
}

# desk_service_recorded FACTS KIND FIELD VALUE: the service's fact log FACTS holds a fact of
# KIND whose FIELD reads VALUE (compared in lower case, as the log writes true and false).
desk_service_recorded() {
  python3 - "$@" <<'PY'
import json, sys
path, kind, field, value = sys.argv[1:]
try:
    lines = open(path).read().splitlines()
except FileNotFoundError:
    sys.exit(1)
for line in lines:
    fact = json.loads(line)
    if fact.get("kind") == kind and str(fact.get(field)).lower() == value:
        sys.exit(0)
sys.exit(1)
PY
}

# desk_start_system_bus: a bus of the test's own standing in for the machine's system
# bus (fake logind, NetworkManager or timedated go on it); sets SYSTEM_BUS to its address,
# for the app's DBUS_SYSTEM_BUS_ADDRESS.
desk_start_system_bus() {
  SYSTEM_BUS=unix:path=$DESK_DIR/system_bus
  desk_spawn system-bus dbus-daemon --session --nofork --print-address=1 --address="$SYSTEM_BUS"
  desk_wait_until 30 test -S "$DESK_DIR/system_bus" || desk_fail "the test's system bus did not start"
}

# desk_start_sink: the probe page's report sink on 127.0.0.1:$DESK_SINK_PORT.
desk_start_sink() {
  DESK_REPORTS=$DESK_DIR/reports.jsonl
  : >"$DESK_REPORTS"
  desk_spawn sink python3 "$DESK_ROOT/tests/desktop/lib/report-sink.py" serve "$DESK_SINK_PORT" \
    "$DESK_TLS/server.pem" "$DESK_TLS/server.key" "$DESK_REPORTS"
  desk_wait_until 30 curl -sk -o /dev/null "https://127.0.0.1:$DESK_SINK_PORT/" ||
    desk_fail "the report sink did not start"
}

# desk_report KEY: the value of KEY in the newest probe report.
desk_report() {
  python3 "$DESK_ROOT/tests/desktop/lib/report-sink.py" last "$DESK_REPORTS" | sed -n "s/^$1=//p"
}

# desk_start_app BINARY [ENV=VALUE...]: starts the app and waits for its tray icon.
desk_start_app() {
  local bin=$1
  shift
  [ -x "$bin" ] || desk_fail "no app at $bin (build it first)"
  desk_spawn app env "$@" "$bin"
  DESK_APP_PID=$DESK_LAST_PID
  desk_wait_until 60 desk_find_tray || desk_fail "the tray icon did not appear (see $DESK_DIR/app.log)"
}

# desk_stop_app [SIGNAL]: ends the app and waits for it to exit.
desk_stop_app() {
  [ -n "$DESK_APP_PID" ] || return 0
  kill "-${1:-TERM}" "$DESK_APP_PID" 2>/dev/null
  desk_wait_until 30 sh -c "! kill -0 $DESK_APP_PID 2>/dev/null" || kill -KILL "$DESK_APP_PID" 2>/dev/null
  wait "$DESK_APP_PID" 2>/dev/null
  DESK_APP_EXIT=$?
  DESK_APP_PID=
  DESK_TRAY_WINDOW=
}

# The icon's own X window: class "main-tray", a child of trayer's panel.
desk_find_tray() {
  DESK_TRAY_WINDOW=$(xwininfo -root -tree 2>/dev/null | awk '/\("main-tray" "main-tray"\)/ { print $1; exit }')
  [ -n "$DESK_TRAY_WINDOW" ]
}

# desk_geometry WINDOW: "X Y WIDTH HEIGHT MAPSTATE" (absolute position).
desk_geometry() {
  xwininfo -id "$1" 2>/dev/null | awk '
    /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /Width:/ { w = $NF } /Height:/ { h = $NF } /Map State:/ { m = $NF }
    END { if (m != "") print x, y, w, h, m }'
}

desk_tray_geometry() { desk_find_tray && desk_geometry "$DESK_TRAY_WINDOW"; }

# The app's popover window (the one 360 pixels wide), once it exists on the X server.
desk_app_window() {
  local w
  for w in $(xdotool search --pid "$DESK_APP_PID" --name '^Quorlan$' 2>/dev/null); do
    if [ "$(desk_geometry "$w" | cut -d' ' -f3)" = 360 ]; then
      echo "$w"
      return 0
    fi
  done
  return 1
}

desk_window_mapped() {
  local w
  w=$(desk_app_window) || return 1
  [ "$(desk_geometry "$w" | cut -d' ' -f5)" = IsViewable ]
}
desk_window_hidden() { ! desk_window_mapped; }

# desk_move X Y: the pointer to X Y, returning once it is there. xdotool's --sync waits
# for the pointer to move, so when it is there already that wait runs out a 15 s timeout.
desk_move() {
  local X Y
  eval "$(xdotool getmouselocation --shell 2>/dev/null | grep -E '^[XY]=[0-9]+$')"
  [ "${X:-}" = "$1" ] && [ "${Y:-}" = "$2" ] || xdotool mousemove --sync "$1" "$2"
}
desk_click() { desk_move "$1" "$2" && xdotool click 1; }

desk_click_tray() {
  desk_find_tray || desk_fail "no tray icon to click"
  local g
  read -r -a g <<<"$(desk_geometry "$DESK_TRAY_WINDOW")"
  desk_click $((g[0] + g[2] / 2)) $((g[1] + g[3] / 2))
}

desk_type() { xdotool type --delay 40 "$1"; }
desk_key() { xdotool key "$@"; }

desk_screenshot() {
  mkdir -p "$(dirname "$1")"
  import -window root "$1"
}

# desk_failure_evidence: while the display still runs, what the popover window
# itself holds (next to the screen's picture of it) and the window tree with map
# states, so a failure tells a page that did not change from a window whose
# pixels did not reach the screen.
desk_failure_evidence() {
  local w
  [ -n "${DESK_DIR:-}" ] && [ -n "${DISPLAY:-}" ] || return 0
  timeout 20 xwininfo -root -tree >"$DESK_DIR/windows.log" 2>&1
  [ -n "$DESK_APP_PID" ] && w=$(desk_app_window) || return 0
  timeout 20 xwininfo -id "$w" >>"$DESK_DIR/windows.log" 2>&1
  timeout 20 import -window "$w" "$DESK_DIR/failure-window-own.png" 2>>"$DESK_DIR/capture.log"
  desk_window_png "$DESK_DIR/failure-window-screen.png"
}

desk_cleanup() {
  local status=$? i pid
  if ((status)) || [ -n "${DESK_KEEP:-}" ]; then desk_failure_evidence; fi
  for ((i = ${#DESK_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${DESK_PIDS[i]}
    desk_alive "$pid" && kill -TERM "$pid" 2>/dev/null
  done
  for pid in "${DESK_PIDS[@]}"; do
    desk_wait_until 5 sh -c "! kill -0 $pid 2>/dev/null" || kill -KILL "$pid" 2>/dev/null
  done
  # A failed test's logs and pictures go beside its screenshots too: its temp dir may
  # live in a private /tmp that ends with it.
  if ((status)) || [ -n "${DESK_KEEP:-}" ]; then
    rm -rf "$DESK_OUT/failed"
    mkdir -p "$DESK_OUT/failed"
    find "$DESK_DIR" -maxdepth 1 -type f \( -name '*.log' -o -name '*.jsonl' -o -name '*.png' \) \
      -exec cp {} "$DESK_OUT/failed/" \; 2>/dev/null
    desk_log "logs of the failure: $DESK_OUT/failed"
  fi
  if [ -n "${DESK_KEEP:-}" ]; then
    desk_log "kept $DESK_DIR"
  else
    rm -rf "$DESK_DIR"
  fi
}

# ---- checks -------------------------------------------------------------------
# desk_expect DESCRIPTION COMMAND...: records a failed check and goes on, so one
# test file reports every behaviour it covers; desk_finish exits accordingly.
DESK_FAILURES=0
desk_expect() {
  local what=$1
  shift
  if "$@"; then
    printf '  ok   %s\n' "$what"
  else
    printf '  FAIL %s\n' "$what"
    DESK_FAILURES=$((DESK_FAILURES + 1))
  fi
}
desk_finish() {
  if ((DESK_FAILURES)); then
    desk_log "$DESK_FAILURES check(s) failed; logs: $DESK_DIR (kept)"
    DESK_KEEP=1
    exit 1
  fi
  exit 0
}

# desk_report_is KEY VALUE: the newest probe report has KEY=VALUE.
desk_report_is() { [ "$(desk_report "$1")" = "$2" ]; }
# desk_report_has KEY TEXT: the newest report's KEY contains TEXT.
desk_report_has() { case "$(desk_report "$1")" in *"$2"*) return 0 ;; *) return 1 ;; esac; }
# desk_wait_report SECONDS KEY VALUE
desk_wait_report() { desk_wait_until "$1" desk_report_is "$2" "$3"; }

# desk_click_window X Y: a click at X,Y inside the popover (its own coordinates).
desk_click_window() {
  local w g
  w=$(desk_app_window) || desk_fail "the popover is not open"
  read -r -a g <<<"$(desk_geometry "$w")"
  desk_click $((g[0] + $1)) $((g[1] + $2))
}

# desk_window_at X Y: the popover is mapped with its top-left corner there.
desk_window_at() {
  local w g
  w=$(desk_app_window) || return 1
  read -r -a g <<<"$(desk_geometry "$w")"
  [ "${g[0]}" = "$1" ] && [ "${g[1]}" = "$2" ] && [ "${g[4]}" = IsViewable ]
}

# The pid of an app this harness did not start itself (one relaunched by
# process.restart): the process of BINARY's name whose data folder is ours.
desk_adopt_app() {
  local name pid
  name=$(basename "$1")
  for pid in $(pgrep -x "$name"); do
    [ "$pid" = "${2:-}" ] && continue
    # grep reads the NUL-separated environment itself: a tr piped into grep -q would fail
    # under pipefail whenever grep stopped at the match while tr was still writing.
    if grep -qxzF "XDG_DATA_HOME=$XDG_DATA_HOME" "/proc/$pid/environ" 2>/dev/null; then
      DESK_APP_PID=$pid
      DESK_PIDS+=("$pid")
      return 0
    fi
  done
  return 1
}

# ---- waiting for the picture and the logs ------------------------------------
# Actions are followed by waits on what they visibly cause, never by fixed times:
# a machine busy with other work may take seconds to handle a click.

# desk_window_ppm FILE: the popover's pixels now, as a PPM (no timestamps inside,
# so two pictures of the same pixels are the same bytes).
# The pixels are read from the screen where the popover is (it is on top), not
# from the window itself: the transparent window can read back black while
# the screen shows the page. A failed read is noted in $DESK_DIR/capture.log.
desk_window_ppm() {
  local w g
  w=$(desk_app_window) || {
    echo "$(date +%T) no popover window of pid $DESK_APP_PID" >>"$DESK_DIR/capture.log"
    return 1
  }
  read -r -a g <<<"$(desk_geometry "$w")"
  ((${#g[@]} >= 4)) || return 1
  import -window root -crop "${g[2]}x${g[3]}+${g[0]}+${g[1]}" +repage "ppm:$1" 2>>"$DESK_DIR/capture.log"
}

# desk_window_png FILE: the popover's pixels now, as a PNG.
desk_window_png() {
  mkdir -p "$(dirname "$1")"
  desk_window_ppm "$1.ppm" && convert "$1.ppm" "$1" && rm -f "$1.ppm"
}

# desk_wait_settled SECONDS [OTHER]: waits until the popover holds still: the
# same pixels in captures spanning at least DESK_SETTLE_SPAN whole seconds
# (default 1; at least three captures), and, when OTHER (a picture from
# desk_window_ppm) is given, pixels different from OTHER. The settled picture is
# left in $DESK_SETTLED (PPM). Use it after an action whose outcome has no
# colour of its own: a panel opening, a view switching, a card springing back.
DESK_SETTLED=
desk_wait_settled() {
  local deadline=$((SECONDS + $1)) other=${2:-} span=${DESK_SETTLE_SPAN:-1}
  local cur=$DESK_DIR/settle-cur.ppm prev=$DESK_DIR/settle-prev.ppm since=0 same=0 now
  DESK_SETTLED=$DESK_DIR/settled.ppm
  rm -f "$prev"
  while ((SECONDS <= deadline)); do
    if desk_window_ppm "$cur"; then
      now=${EPOCHREALTIME/[.,]/}
      if [ -f "$prev" ] && cmp -s "$cur" "$prev"; then
        same=$((same + 1))
      else
        same=0
        since=$now
      fi
      mv "$cur" "$prev"
      if ((same >= 2 && now - since >= span * 1000000)) &&
        { [ -z "$other" ] || ! cmp -s "$prev" "$other"; }; then
        cp "$prev" "$DESK_SETTLED"
        return 0
      fi
    else
      same=0
      rm -f "$prev"
    fi
    sleep 0.2
  done
  return 1
}

# desk_pixels FILE HEX [FUZZ]: how many pixels of the picture lie within FUZZ
# (an ImageMagick percentage, default exact) of the colour.
desk_pixels() {
  convert "$1" -alpha off -fuzz "${3:-0%}" -fill black +opaque "#$2" -fill white -opaque "#$2" \
    -format '%[fx:round(mean*w*h)]' info: 2>/dev/null
}

# desk_window_has HEX [FUZZ [MIN]]: the popover shows at least MIN (default 1)
# pixels within FUZZ of the colour right now. Counting reads the picture whole; a
# histogram piped into grep -q does not: under pipefail the pipeline fails when
# grep stops at the first match and the writer dies of SIGPIPE, colour or not.
desk_window_has() {
  desk_window_ppm "$DESK_DIR/has.ppm" || return 1
  local n
  n=$(desk_pixels "$DESK_DIR/has.ppm" "$1" "${2:-0%}") || return 1
  ((${n:-0} >= ${3:-1}))
}

# desk_signed_in: the popover shows the signed-in view of a workspace (light
# appearance): the footer and the tab strip in the muted #F5F5F5 (about 31,000
# pixels) and the active tab's #D9D9D9 (about 3,800). Neither colour alone tells
# it: the login screen has 19 pixels of the grey at the edges of its code fields
# and 10 of the tab's, and while the workspaces load the footer shows alone
# (about 21,000 of the grey, no tab).
desk_signed_in() {
  desk_window_ppm "$DESK_DIR/signed-in.ppm" || return 1
  local muted tab
  muted=$(desk_pixels "$DESK_DIR/signed-in.ppm" F5F5F5) &&
    tab=$(desk_pixels "$DESK_DIR/signed-in.ppm" D9D9D9) || return 1
  ((${muted:-0} >= 5000 && ${tab:-0} >= 1000))
}

# desk_log_has FILE REGEX: a line of FILE matches the extended regular expression.
desk_log_has() { grep -Eq -- "$2" "$1" 2>/dev/null; }
# desk_wait_log SECONDS FILE REGEX: waits for such a line.
desk_wait_log() { desk_wait_until "$1" desk_log_has "$2" "$3"; }

# desk_menu_rows PNG: the popover's open user menu in a picture of it (light
# appearance): "LEFT Y1 Y2 …", the x of the menu's left border (the leftmost
# unbroken upright line of the border colour #e5e5e5 a third of the height long)
# and the middle y of every row with something dark in its first 40 pixels
# inside that border (an icon, or a workspace's name), lowest row first. Rows
# counted from the bottom stay right whatever rows the menu gains above them.
desk_menu_rows() {
  local w h left rows
  read -r w h <<<"$(identify -format '%w %h' "$1" 2>/dev/null)" && [ -n "$h" ] || return 1
  left=$(convert "$1" -alpha off -fill black +opaque '#E5E5E5' -fill white -opaque '#E5E5E5' \
    -depth 8 txt:- 2>/dev/null |
    awk -v w="$w" -v h="$h" -F'[(,:)]+' 'NR > 1 { x = $1; if ($4 > 127) { run[x]++; if (run[x] > best[x]) best[x] = run[x] } else run[x] = 0 }
      END { for (x = 0; x < w; x++) if (best[x] > h / 3) { print x; exit } }')
  [ -n "$left" ] || return 1
  rows=$(convert "$1" -alpha off -crop "38x${h}+$((left + 2))+0" +repage -colorspace gray \
    -threshold 40% -scale "1x${h}!" -depth 16 txt:- 2>/dev/null |
    awk -F'[(,:)]+' 'NR > 1 { y = $2; dark = $4 < 65535 }
      dark && !run { run = 1; top = y }
      !dark && run { run = 0; if (y - top >= 8) mid[n++] = int((top + y - 1) / 2) }
      END { for (i = n - 1; i >= 0; i--) printf " %d", mid[i] }')
  [ -n "$rows" ] || return 1
  echo "$left$rows"
}
