#!/usr/bin/env bash
# Self-update in the real app: the app built as 0.1.0 runs against the
# reference service holding a signed 0.2.0 release. A release signed by
# another key is refused through the update centre and 0.1.0 keeps running;
# the properly signed one is installed through the update centre, the app
# restarts from its bundle, and the running app asks for updates as 0.2.0.
# The service sends release files slowly (--download-rate), so the update
# centre's download bar is seen filling from the left before the restart.
#
# Then the same release updates an installation made by `make install` into a
# prefix the app's user owns: started through PREFIX/bin/quorlan, it installs
# in place without asking for elevation, restarts from the installed location
# as 0.2.0, and the launcher starts 0.2.0 afterwards.
#
# The first installation is system-wide: `make install` run by root into a
# prefix, with the installer for administrators beside the bundle
# (PREFIX/libexec/quorlan/quorlan-install-update) and its polkit action. The
# bundle's folder is not writable by the app, so the installation goes through
# `pkexec HELPER ARCHIVE SIGNATURE`. pkexec cannot run under the test display,
# so only the privilege step is stubbed: the app runs without the capabilities
# that let root ignore file modes, and a stand-in `pkexec` first on its PATH
# hands the command to a runner of this script, which runs it with full
# rights, as pkexec would after the password prompt.
#
# The 0.2.0 bundle is built in the app's own build folder (only the version
# target recompiles), which is then put back to its own version at once.
# QUORLAN_RELEASE_BUILD_DIR builds the release in another folder instead.
set -uo pipefail
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:96}" update
[ -x "$DESK_SERVICE_BIN" ] || desk_fail "needs the reference service at $DESK_SERVICE_BIN"
[ -x "$DESK_APP" ] || desk_fail "needs the app at $DESK_APP"
command -v minisign >/dev/null || desk_fail "needs the minisign tool"

old_version=$(sed -n 's/^QUORLAN_VERSION:[A-Z]*=//p' "$DESK_BUILD/CMakeCache.txt")
[ "$old_version" = 0.1.0 ] || desk_fail "the app in $DESK_BUILD is version \"$old_version\", not 0.1.0"
new_version=0.2.0
archive=Quorlan-$new_version.tar.gz

# ---- the releases and the system-wide installation ------------------------------
release_build=${QUORLAN_RELEASE_BUILD_DIR:-$DESK_BUILD}
desk_log "building release $new_version in $release_build"
"$DESK_ROOT/scripts/make-release" "$new_version" --build-dir "$release_build" --out "$DESK_DIR/release" \
  --notes $'Faster start\nFewer clicks' --jobs 2 >"$DESK_DIR/make-release.log" 2>&1
made=$?
if [ "$release_build" = "$DESK_BUILD" ]; then
  (cmake -S "$DESK_ROOT" -B "$DESK_BUILD" -DQUORLAN_VERSION="$old_version" >/dev/null &&
    cmake --build "$DESK_BUILD" -j 2 --target quorlan >/dev/null) ||
    desk_fail "could not put $DESK_BUILD back to version $old_version"
fi
((made == 0)) || desk_fail "make-release failed (see $DESK_DIR/make-release.log)"

system=$DESK_DIR/system
make -C "$DESK_ROOT" --no-print-directory install PREFIX="$system" BUILD="$DESK_BUILD" \
  >"$DESK_DIR/system-install.log" 2>&1 || desk_fail "make install failed (see $DESK_DIR/system-install.log)"
apps=$system/lib/quorlan
bundle=$apps/Quorlan
app=$bundle/quorlan
helper=$system/libexec/quorlan/quorlan-install-update
cp "$app" "$DESK_DIR/quorlan-$old_version"
desk_expect "the system-wide bundle is $old_version" grep -q "\"version\": \"$old_version\"" "$bundle/quorlan-bundle.json"
desk_expect "the installer for administrators is root's and closed to others" \
  test "$(stat -c %U:%a "$helper")" = root:755
mkdir -p "$DESK_DIR/released"
tar -C "$DESK_DIR/released" -xzf "$DESK_DIR/release/$archive"

# The same archive signed by a key the app does not trust.
minisign -G -W -p "$DESK_DIR/other.pub" -s "$DESK_DIR/other.key" >/dev/null </dev/null ||
  desk_fail "minisign -G failed"
minisign -S -s "$DESK_DIR/other.key" -m "$DESK_DIR/release/$archive" -x "$DESK_DIR/other.minisig" \
  </dev/null >/dev/null || desk_fail "minisign -S failed"

# The service reads its release folder on every request, so a test can swap the signature.
serve=$DESK_DIR/serve
mkdir -p "$serve"
cp "$DESK_DIR/release/manifest.json" "$DESK_DIR/release/$archive" "$serve/"
cp "$DESK_DIR/other.minisig" "$serve/$archive.minisig"

# ---- the privilege step ---------------------------------------------------------
# The bundle's folder is root's and read-only; without CAP_DAC_OVERRIDE and
# CAP_FOWNER the app (uid 0 here) cannot write it, as an ordinary user could not.
chmod 0555 "$apps"
spool=$DESK_DIR/elevate
mkdir -p "$spool" "$DESK_DIR/stub-bin"
cat >"$DESK_DIR/stub-bin/pkexec" <<STUB
#!/usr/bin/env bash
# Stand-in for pkexec: hands argv to the test's runner and reports its outcome.
id=$spool/\$\$
printf '%s\\0' "\$@" >"\$id.tmp" && mv "\$id.tmp" "\$id.argv"
until [ -e "\$id.status" ]; do sleep 0.1; done
cat "\$id.err" >&2
exit "\$(cat "\$id.status")"
STUB
chmod 0755 "$DESK_DIR/stub-bin/pkexec"
# The runner: each request is a NUL-separated argv, run with full rights.
elevation_runner() {
  local req id argv
  while :; do
    for req in "$spool"/*.argv; do
      [ -e "$req" ] || continue
      id=${req%.argv}
      mapfile -d '' -t argv <"$req"
      rm -f "$req"
      echo "${argv[*]}" >>"$spool/requests.log"
      "${argv[@]}" 2>"$id.err"
      echo $? >"$id.status.tmp" && mv "$id.status.tmp" "$id.status"
    done
    sleep 0.1
  done
}
desk_spawn elevation-runner elevation_runner
# Requests to run the installer for administrators, with an archive and its signature only.
elevated_runs() { grep -cE "^$helper [^ ]+\.tar\.gz [^ ]+\.minisig\$" "$spool/requests.log" 2>/dev/null || echo 0; }
# Every request the stand-in pkexec was asked to run, whatever its command.
elevation_requests() { cat "$spool/requests.log" 2>/dev/null | wc -l; }
# start_unprivileged_app [PROGRAM]: the app (default: the test's bundle) without
# the rights to ignore file modes, the stand-in pkexec first on its PATH
# (restarts inherit both).
start_unprivileged_app() {
  desk_spawn app env PATH="$DESK_DIR/stub-bin:$PATH" \
    setpriv --bounding-set=-dac_override,-dac_read_search,-fowner --inh-caps=-all "${1:-$app}"
  DESK_APP_PID=$DESK_LAST_PID
  desk_wait_until 60 desk_find_tray || desk_fail "the tray icon did not appear (see $DESK_DIR/app.log)"
}

# ---- display, service, app --------------------------------------------------------
desk_start_x
facts=$DESK_DIR/service-facts.jsonl
# Release files go out slowly enough (about twelve seconds each) for the progress bar to be seen moving.
rate=$(($(stat -c %s "$DESK_DIR/release/$archive") / 12 + 1))
desk_spawn service "$DESK_SERVICE_BIN" --port 7443 --cert "$DESK_TLS/server.pem" --key "$DESK_TLS/server.key" \
  --approval-code 123456 --release-dir "$serve" --log "$facts" \
  --data "$DESK_DIR/service.db" --seed-demo --demo --dev --test-hooks --download-rate "$rate"
desk_wait_until 60 curl -sk -o /dev/null https://127.0.0.1:7443/health ||
  desk_fail "the reference service did not answer on 7443 (is the port taken?)"

# facts_have_request PATH STATUS: the service answered PATH with STATUS.
facts_have_request() {
  grep -F "\"path\":\"$1\"" "$facts" 2>/dev/null | grep -F "\"status\":$2" >/dev/null
}
facts_count_request() { grep -cF "\"path\":\"$1\"" "$facts" 2>/dev/null; }

# window_png: the popover as it looks now, in $DESK_DIR/window.png.
window_png() {
  local w
  w=$(desk_app_window) || return 1
  desk_window_png "$DESK_DIR/window.png"
}
# The popover's colours. Read whole before searching: under pipefail a grep -q
# that stops early would fail the pipeline through the writer's SIGPIPE.
window_colours() {
  window_png && convert "$DESK_DIR/window.png" -format %c histogram:info:- 2>/dev/null
}
# window_count HEX: how many of the popover's pixels have exactly that colour.
window_count() {
  local colours
  colours=$(window_colours) || return 1
  awk -v want="#$1" '{ for (i = 2; i <= NF; i++) if (toupper(substr($i, 1, 7)) == want && length($i) <= 9) { sub(":", "", $1); n += $1; break } }
    END { print n + 0 }' <<<"$colours"
}
# window_shows HEX [MIN]: at least MIN pixels (default 1) of that colour.
window_shows() { (($(window_count "$1" || echo 0) >= ${2:-1})); }
# window_lacks HEX [MAX]: at most MAX pixels (default 0) of that colour.
window_lacks() { (($(window_count "$1" || echo 999999) <= ${2:-0})); }
# colour_box HEX: "X Y W H" of the pixels of exactly that colour, inside the popover.
colour_box() {
  window_png || return 1
  local box
  box=$(convert "$DESK_DIR/window.png" -alpha off -fill black +opaque "#$1" -fill white -opaque "#$1" \
    -format '%@' info: 2>/dev/null) || return 1
  [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || return 1
  ((BASH_REMATCH[1] > 1 && BASH_REMATCH[2] > 1)) || return 1
  echo "${BASH_REMATCH[3]} ${BASH_REMATCH[4]} ${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
}
shot() { window_png && cp "$DESK_DIR/window.png" "$DESK_OUT/$1.png"; }

# The update centre's pieces by their colours: the card (tens of thousands of
# pixels; antialiased dark text has a few of the same grey), the violet install
# button, the error text.
CARD=1E1E1E INSTALL=4F46E5 ERROR=FF8A8A
click_install() {
  local b
  read -r -a b <<<"$(colour_box $INSTALL)" || return 1
  ((${#b[@]} == 4)) || return 1
  desk_click_window $((b[0] + b[2] / 2)) $((b[1] + b[3] / 2))
}
# "Check again": the card's only button when there is nothing to install, in
# its bottom-right corner. The card is centred and 324 pixels wide; its height
# is the longest run of the card's colour down the column just inside its left edge.
click_check_again() {
  window_png || return 1
  local run
  run=$(convert "$DESK_DIR/window.png" -alpha off -crop 1x480+22+0 +repage txt:- | awk -v want="#$CARD" '
    NR > 1 { split($1, p, /[,:]/); y = p[2]
             if (index(toupper($0), want)) { if (!n) start = y; n++; if (n > best) { best = n; top = start } } else n = 0 }
    END { if (best > 40) print top + best - 1 }')
  [ -n "$run" ] || return 1
  desk_click_window 266 $((run - 26))
}
# The download bar's unfilled part, "LEFT RIGHT" in popover pixels: the rows
# holding a run of the bar's track colour (the light appearance's muted grey;
# the update centre dims everything else), at most 8 of them, and the extent of
# that colour in those rows. The fill grows from the left, so LEFT grows while
# RIGHT stays.
TRACK=F5F5F5
bar_unfilled() {
  window_png || return 1
  local png=$DESK_DIR/window.png mask=$DESK_DIR/track.png rows box
  convert "$png" -alpha off -fill black +opaque "#$TRACK" -fill white -opaque "#$TRACK" "$mask" 2>/dev/null ||
    return 1
  rows=$(convert "$mask" -scale "1x$(identify -format %h "$mask")!" -depth 16 txt:- 2>/dev/null |
    awk -v w="$(identify -format %w "$mask")" -F'[(,:)]+' 'NR > 1 && $4 * w / 65535 >= 8 { if (top == "") top = $2; bottom = $2 }
      END { if (top != "" && bottom - top < 8) print top, bottom - top + 1 }')
  [ -n "$rows" ] || return 1
  box=$(convert "$mask" -crop "x${rows#* }+0+${rows% *}" +repage -format '%@' info: 2>/dev/null) || return 1
  [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] && ((BASH_REMATCH[1] >= 2)) || return 1
  echo "${BASH_REMATCH[3]} $((BASH_REMATCH[3] + BASH_REMATCH[1]))"
}
# bar_beyond LEFT RIGHT: the bar shows more fill than at LEFT, with the same
# right end (bar_beyond -1 0: any bar); keeps that picture as
# $DESK_DIR/bar.png and its reading in BAR.
bar_beyond() {
  local now
  now=$(bar_unfilled) || return 1
  read -r -a BAR <<<"$now"
  ((BAR[0] > $1 && ($2 == 0 || BAR[1] == $2))) && cp "$DESK_DIR/window.png" "$DESK_DIR/bar.png"
}
# The user menu is open: its gear button turns dark (#171717).
menu_open() {
  local pixel
  window_png && pixel=$(convert "$DESK_DIR/window.png" -crop 1x1+322+438 +repage txt:-) &&
    grep -qi '#171717' <<<"$pixel"
}
# click_menu_row N: a click on the open user menu's Nth row from the bottom.
click_menu_row() {
  local m
  window_png && read -r -a m <<<"$(desk_menu_rows "$DESK_DIR/window.png")" && ((${#m[@]} > $1)) ||
    return 1
  desk_click_window $((m[0] + 60)) "${m[$1]}"
}
# Opens the popover if needed, then the user menu's "Check for updates".
open_update_centre() {
  desk_window_mapped || { desk_click_tray && desk_wait_until 60 desk_window_mapped; } || return 1
  local try
  for try in 1 2 3; do
    window_shows $CARD 10000 && return 0
    menu_open || desk_click_window 336 450 # the user menu's gear
    desk_wait_until 60 menu_open || { desk_log "try $try: the user menu did not open"; continue; }
    desk_wait_settled 60 || desk_log "try $try: the user menu did not come to rest" # it slides in
    click_menu_row 2 || { desk_log "try $try: no menu rows found"; continue; } # "Check for updates"
    desk_wait_until 60 window_shows $CARD 10000 && return 0
    desk_log "try $try: no update centre after \"Check for updates\""
  done
  return 1
}

start_unprivileged_app
old_pid=$DESK_APP_PID
desk_expect "without those rights the bundle's folder is not writable" \
  sh -c "! setpriv --bounding-set=-dac_override,-dac_read_search,-fowner --inh-caps=-all touch '$apps/probe' 2>/dev/null"
desk_click_tray
desk_wait_until 60 desk_window_mapped || desk_fail "the popover did not open"
desk_wait_until 60 window_shows 0066CC || desk_fail "the login screen did not come up"
desk_type 123456
desk_key Return
desk_wait_until 60 desk_signed_in || desk_fail "the signed-in view did not come up"
desk_expect "the automatic check asks as $old_version" \
  desk_wait_until 60 facts_have_request "/api/updates/linux-x86_64/$old_version" 200

# ---- a release signed by another key is refused -------------------------------------
open_update_centre || { shot failed-open; desk_fail "the update centre did not open"; }
desk_expect "the update centre offers $new_version" desk_wait_until 60 window_shows $INSTALL 500
shot offered
click_install || desk_fail "no install button to press"
desk_expect "the download of the archive is served" \
  desk_wait_until 60 facts_have_request "/releases/$archive" 200
desk_expect "the installation fails in the update centre" desk_wait_until 60 window_shows $ERROR
desk_expect "no install button after the failure" window_lacks $INSTALL 100
shot refused
desk_expect "$old_version keeps running" desk_alive "$old_pid"
desk_expect "the installed bundle is untouched" cmp -s "$app" "$DESK_DIR/quorlan-$old_version"
desk_expect "nothing is left beside the bundle" test "$(ls -A "$apps")" = Quorlan

# ---- the properly signed release is installed --------------------------------------
cp "$DESK_DIR/release/$archive.minisig" "$serve/$archive.minisig"
checks_before=$(facts_count_request "/api/updates/linux-x86_64/$old_version")
click_check_again || desk_fail "no card to find \"Check again\" on"
desk_expect "\"Check again\" asks the service again" desk_wait_until 60 sh -c \
  "[ \$(grep -cF '\"path\":\"/api/updates/linux-x86_64/$old_version\"' '$facts') -gt $checks_before ]"
desk_expect "the update is offered again" desk_wait_until 60 window_shows $INSTALL 500
click_install || desk_fail "no install button to press"
# The service sends the archive slowly: a determinate bar fills from the left.
BAR=(-1 0)
for step in 1 2; do
  desk_expect "a download bar shows$( ((step == 1)) || echo " more fill")" \
    desk_wait_until 60 bar_beyond "${BAR[@]}"
  [ ! -f "$DESK_DIR/bar.png" ] || mv "$DESK_DIR/bar.png" "$DESK_OUT/downloading-$step.png"
  desk_log "unfilled part of the bar: ${BAR[*]}"
done
# "Installing…" takes the bar's place (kept as a picture when it is caught), or the app restarts.
installing_or_gone() {
  desk_alive "$old_pid" || return 0
  bar_unfilled >/dev/null && return 1
  desk_alive "$old_pid" && cp "$DESK_DIR/window.png" "$DESK_OUT/installing.png"
  return 0
}
desk_expect "then the bar gives way to the installation or the restart" desk_wait_until 120 installing_or_gone
desk_expect "the old process ends for the restart" desk_wait_until 60 sh -c "! kill -0 $old_pid 2>/dev/null"
desk_expect "the installation went through pkexec and the installer for administrators" \
  test "$(elevated_runs)" = 1
desk_expect "and through nothing else" test "$(elevation_requests)" = 1
desk_expect "a new process starts" desk_wait_until 60 desk_adopt_app "$app" "$old_pid"
desk_expect "it runs the bundle's executable" test "$(readlink "/proc/$DESK_APP_PID/exe")" = "$app"
desk_expect "the bundle holds the released executable" cmp -s "$app" "$DESK_DIR/released/Quorlan/quorlan"
desk_expect "nothing is left beside the new bundle" test "$(ls -A "$apps")" = Quorlan
desk_expect "the new bundle carries its marker" grep -q '"version": "0.2.0"' "$bundle/quorlan-bundle.json"
desk_expect "no group or other write in the new bundle" test -z "$(find "$bundle" ! -type l -perm /022)"
desk_expect "and all of it is root's" test -z "$(find "$bundle" ! -user root)"
desk_expect "the restarted app asks for updates as $new_version" \
  desk_wait_until 60 facts_have_request "/api/updates/linux-x86_64/$new_version" 204
desk_wait_until 60 desk_find_tray || desk_fail "the restarted app shows no tray icon"
open_update_centre || { shot failed-reopen; desk_fail "the update centre did not open in the restarted app"; }
desk_expect "the restarted app is up to date" desk_wait_until 60 sh -c \
  "[ \$(grep -cF '\"path\":\"/api/updates/linux-x86_64/$new_version\"' '$facts') -ge 2 ]"
# The answer reaches the update centre: its card comes to rest.
desk_wait_settled 60 || desk_log "the update centre did not come to rest"
desk_expect "nothing is offered to install" window_lacks $INSTALL 100
shot up-to-date

# ---- an installed bundle in a folder of the user's own updates in place ----------------
# make install into a prefix that belongs to the app's user (uid 0 here, still
# without the rights to ignore file modes); the app starts through the launcher.
desk_stop_app TERM
prefix=$DESK_DIR/prefix
make -C "$DESK_ROOT" --no-print-directory install PREFIX="$prefix" BUILD="$DESK_BUILD" \
  >"$DESK_DIR/install.log" 2>&1 || desk_fail "make install failed (see $DESK_DIR/install.log)"
installed=$prefix/lib/quorlan/Quorlan
desk_expect "the installed bundle is $old_version" grep -q "\"version\": \"$old_version\"" "$installed/quorlan-bundle.json"
requests_before=$(elevation_requests)
new_checks=$(facts_count_request "/api/updates/linux-x86_64/$new_version")
start_unprivileged_app "$prefix/bin/quorlan"
installed_pid=$DESK_APP_PID
desk_expect "the launcher runs the installed executable" \
  test "$(readlink "/proc/$installed_pid/exe")" = "$installed/quorlan"
open_update_centre || { shot failed-installed; desk_fail "the update centre did not open in the installed app"; }
desk_expect "the installed app is offered $new_version" desk_wait_until 60 window_shows $INSTALL 500
click_install || desk_fail "no install button to press in the installed app"
desk_expect "the installed app ends for the restart" \
  desk_wait_until 120 sh -c "! kill -0 $installed_pid 2>/dev/null"
desk_expect "no elevation was asked for" test "$(elevation_requests)" = "$requests_before"
desk_expect "a new process starts" desk_wait_until 60 desk_adopt_app "$installed/quorlan" "$installed_pid"
desk_expect "it runs from the installed location" \
  test "$(readlink "/proc/$DESK_APP_PID/exe")" = "$installed/quorlan"
desk_expect "the installed bundle holds the released executable" \
  cmp -s "$installed/quorlan" "$DESK_DIR/released/Quorlan/quorlan"
desk_expect "and carries the new marker" grep -q "\"version\": \"$new_version\"" "$installed/quorlan-bundle.json"
desk_expect "nothing is left beside the installed bundle" test "$(ls -A "$prefix/lib/quorlan")" = Quorlan
desk_expect "the restarted app asks for updates as $new_version" desk_wait_until 60 sh -c \
  "[ \$(grep -cF '\"path\":\"/api/updates/linux-x86_64/$new_version\"' '$facts') -gt $new_checks ]"
desk_stop_app TERM
new_checks=$(facts_count_request "/api/updates/linux-x86_64/$new_version")
start_unprivileged_app "$prefix/bin/quorlan"
desk_expect "afterwards the launcher starts the new version" desk_wait_until 60 sh -c \
  "[ \$(grep -cF '\"path\":\"/api/updates/linux-x86_64/$new_version\"' '$facts') -gt $new_checks ]"
desk_expect "from the installed location" test "$(readlink "/proc/$DESK_APP_PID/exe")" = "$installed/quorlan"

desk_finish
