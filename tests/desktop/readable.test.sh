#!/usr/bin/env bash
# The login screen on a screen without a compositor (Xvfb): the transparent
# popover would show black behind the text, so the window gets an opaque
# background in the palette's background colour. Its heading "Device
# Authentication" then stands out with a contrast ratio of at least 4.5:1, in
# the light and in the dark appearance.
set -uo pipefail
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:93}" readable
[ -x "$DESK_SERVICE_BIN" ] || desk_fail "needs the reference service at $DESK_SERVICE_BIN"
desk_start_x
desk_expect "the screen has no compositor" sh -c '! xprop -root _NET_WM_CM_S0 2>/dev/null | grep -q "window id"'
desk_start_service

capture() {
  local w
  w=$(desk_app_window) || return 1
  import -window "$w" "$DESK_DIR/window.png" 2>/dev/null
}
# The login screen is ready once "Generate Code" is drawn in its blue.
login_ready() {
  local n
  capture && n=$(desk_pixels "$DESK_DIR/window.png" 0066CC) && ((${n:-0} > 0))
}
# heading_contrast: the contrast ratio between the window's background (its
# commonest colour) and the heading's text (the commonest other colour in the
# heading's rows: the first band of rows from the top that holds text).
heading_contrast() {
  convert "$DESK_DIR/window.png" -alpha off -depth 8 rgb:- | /usr/bin/python3 -c '
import collections, sys
w, h = int(sys.argv[1]), int(sys.argv[2])
raw = sys.stdin.buffer.read()
px = [raw[i:i + 3] for i in range(0, len(raw), 3)]
bg = collections.Counter(px).most_common(1)[0][0]
far = lambda c: sum(abs(a - b) for a, b in zip(c, bg)) > 90
rows = [y for y in range(h) if sum(far(px[y * w + x]) for x in range(w)) >= 3]
band = []
for y in rows:  # the first run of text rows
    if band and y > band[-1] + 1:
        break
    band.append(y)
text = collections.Counter(c for y in band for c in px[y * w:(y + 1) * w] if far(c))
fg = text.most_common(1)[0][0]
def lum(c):
    def ch(v):
        v /= 255
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = (ch(v) for v in c)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b
hi, lo = sorted((lum(bg), lum(fg)), reverse=True)
print("background #%02x%02x%02x heading #%02x%02x%02x rows %d-%d ratio %.2f" % (*bg, *fg, band[0], band[-1], (hi + 0.05) / (lo + 0.05)))
' $(identify -format '%w %h' "$DESK_DIR/window.png")
}

for appearance in light dark; do
  theme=Adwaita
  [ "$appearance" = dark ] && theme=Adwaita:dark
  desk_start_app "$DESK_APP" GTK_THEME="$theme"
  desk_click_tray
  desk_wait_until 30 desk_window_mapped || desk_fail "the popover did not open ($appearance)"
  desk_expect "the login screen is ready ($appearance)" desk_wait_until 90 login_ready
  cp "$DESK_DIR/window.png" "$DESK_OUT/login-$appearance.png"
  measured=$(heading_contrast)
  desk_log "$appearance: $measured"
  ratio=${measured##* }
  desk_expect "the heading's contrast is at least 4.5:1 in $appearance ($ratio)" \
    /usr/bin/python3 -c "import sys; sys.exit(0 if float('$ratio') >= 4.5 else 1)"
  desk_stop_app TERM
done
desk_finish
