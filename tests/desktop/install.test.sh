#!/usr/bin/env bash
# make install PREFIX=… puts the bundle, a launcher, a desktop entry and icons
# under the prefix, and (run by root, as here) the installer for administrators
# with its polkit action; the launcher starts the installed app; make uninstall
# leaves the prefix empty. Start at login, through the bridge (the probe page's
# key "a"), writes and removes the autostart entry.
set -uo pipefail
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:91}" install
desk_start_x
desk_start_sink

prefix=$DESK_DIR/prefix
make -C "$DESK_ROOT" --no-print-directory install PREFIX="$prefix" BUILD="$DESK_BUILD" \
  >"$DESK_DIR/install.log" 2>&1
desk_expect "make install succeeds" test $? = 0
desk_expect "the bundle is in PREFIX/lib/quorlan/Quorlan/" test -x "$prefix/lib/quorlan/Quorlan/quorlan"
desk_expect "with its tray picture" test -f "$prefix/lib/quorlan/Quorlan/icons/tray-icon.png"
desk_expect "the launcher is PREFIX/bin/quorlan" test -x "$prefix/bin/quorlan"
entry=$prefix/share/applications/dev.quorlan.app.desktop
desk_expect "the desktop entry validates" desktop-file-validate "$entry"
desk_expect "the entry runs the launcher" grep -qx "Exec=$prefix/bin/quorlan" "$entry"
for size in 32x32 128x128 256x256; do
  desk_expect "a $size icon is in hicolor" test -f "$prefix/share/icons/hicolor/$size/apps/dev.quorlan.app.png"
done

helper=$prefix/libexec/quorlan/quorlan-install-update
policy=$prefix/share/polkit-1/actions/dev.quorlan.app.install-update.policy
desk_expect "the installer for administrators is PREFIX/libexec/quorlan/quorlan-install-update" test -x "$helper"
desk_expect "it is root's and nobody else may write it" test "$(stat -c %U:%a "$helper")" = root:755
desk_expect "the bundle is root's and closed to others" \
  test -z "$(find "$prefix/lib/quorlan" \( ! -user root -o \( ! -type l -perm /022 \) \) -print -quit)"
desk_expect "the polkit action is well-formed XML" xmllint --noout "$policy"
action() { xmllint --xpath "string(//action[@id='dev.quorlan.app.install-update']/$1)" "$policy"; }
desk_expect "the action runs only that installer" \
  test "$(action "annotate[@key='org.freedesktop.policykit.exec.path']")" = "$helper"
desk_expect "it asks for an administrator, kept for a while" test "$(action defaults/allow_active)" = auth_admin_keep
desk_expect "its message names the app" grep -q "<message>[^<]*Quorlan" "$policy"
desk_expect "the installer refuses to run for anyone but root" \
  sh -c "! setpriv --reuid=65534 --regid=65534 --clear-groups '$helper' a b 2>/dev/null"

desk_start_app "$prefix/bin/quorlan"
desk_expect "the launcher starts the installed app" \
  test "$(readlink "/proc/$DESK_APP_PID/exe")" = "$prefix/lib/quorlan/Quorlan/quorlan"
desk_stop_app TERM
desk_expect "which ends with status 0 on SIGTERM" test "$DESK_APP_EXIT" = 0

make -C "$DESK_ROOT" --no-print-directory uninstall PREFIX="$prefix" >>"$DESK_DIR/install.log" 2>&1
desk_expect "make uninstall succeeds" test $? = 0
desk_expect "and leaves nothing under the prefix" test -z "$(find "$prefix" -mindepth 1 -print -quit)"

# Start at login, from the page.
autostart=$XDG_CONFIG_HOME/autostart/dev.quorlan.app.desktop
desk_start_app "$DESK_PROBE"
desk_expect "the page reads start-at-login as off" desk_wait_report 30 autostart false
desk_click_tray
desk_wait_until 30 desk_window_mapped && desk_wait_until 30 desk_report_has events window.focus
desk_key a
desk_expect "turning it on answers true" desk_wait_report 30 autostart true
desk_expect "and writes the autostart entry" test -f "$autostart"
desk_expect "which validates" desktop-file-validate "$autostart"
desk_expect "and starts this app" grep -qx "Exec=$DESK_PROBE" "$autostart"
desk_key a
desk_expect "turning it off answers false" desk_wait_report 30 autostart false
desk_expect "and removes the entry" test ! -e "$autostart"
desk_finish
