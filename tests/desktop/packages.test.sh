#!/usr/bin/env bash
# The Debian packages `make package` builds: each file where Debian and the
# updater look for it, with its mode; the metadata validators, systemd-analyze
# (the unit, as any user) and lintian accept them; the app's bundle marker names
# its package.
set -uo pipefail
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:91}" packages
source "$(dirname "$0")/lib/packages.sh"
pkg_find_debs

not() { ! "$@"; }
list() { dpkg-deb -c "$1" | awk '{ sub(/^\./, "", $6); print $1, $2, $6 }'; }
app_list=$(list "$PKG_APP_DEB")
svc_list=$(list "$PKG_SERVICE_DEB")

# PACKAGE PATH MODE: what each package holds.
contents=(
  "app /usr/bin/quorlan -rwxr-xr-x"
  "app /usr/lib/quorlan/Quorlan/quorlan -rwxr-xr-x"
  "app /usr/lib/quorlan/Quorlan/quorlan-bundle.json -rw-r--r--"
  "app /usr/lib/quorlan/Quorlan/icons/tray-icon.png -rw-r--r--"
  "app /usr/lib/quorlan/Quorlan/web-extensions/libquorlan-web-extension.so -rw-r--r--"
  "app /usr/libexec/quorlan/quorlan-install-update -rwxr-xr-x"
  "app /usr/share/polkit-1/actions/dev.quorlan.app.install-update.policy -rw-r--r--"
  "app /usr/share/applications/dev.quorlan.app.desktop -rw-r--r--"
  "app /usr/share/metainfo/dev.quorlan.app.metainfo.xml -rw-r--r--"
  "app /usr/share/icons/hicolor/32x32/apps/dev.quorlan.app.png -rw-r--r--"
  "app /usr/share/icons/hicolor/128x128/apps/dev.quorlan.app.png -rw-r--r--"
  "app /usr/share/icons/hicolor/256x256/apps/dev.quorlan.app.png -rw-r--r--"
  "app /usr/share/man/man1/quorlan.1.gz -rw-r--r--"
  "app /usr/share/doc/quorlan/copyright -rw-r--r--"
  "app /usr/share/doc/quorlan/changelog.gz -rw-r--r--"
  "app /usr/share/lintian/overrides/quorlan -rw-r--r--"
  "service /usr/bin/quorlan-service -rwxr-xr-x"
  "service /usr/share/quorlan-service/holidays.json -rw-r--r--"
  "service $PKG_UNIT_DIR/quorlan-service.service -rw-r--r--"
  "service /usr/lib/sysusers.d/quorlan-service.conf -rw-r--r--"
  "service /etc/quorlan-service/quorlan-service.conf -rw-r--r--"
  "service /usr/share/man/man1/quorlan-service.1.gz -rw-r--r--"
  "service /usr/share/doc/quorlan-service/README.Debian -rw-r--r--"
  "service /usr/share/doc/quorlan-service/examples/nginx-quorlan.conf -rw-r--r--"
  "service /usr/share/doc/quorlan-service/copyright -rw-r--r--"
  "service /usr/share/doc/quorlan-service/changelog.gz -rw-r--r--"
  "service /usr/share/lintian/overrides/quorlan-service -rw-r--r--"
)
for symbolic in "$DESK_ROOT"/icons/*-symbolic.svg; do
  [ -e "$symbolic" ] || continue
  contents+=("app /usr/share/icons/hicolor/scalable/apps/$(basename "$symbolic") -rw-r--r--")
done
has() {
  local listing=$1 path=$2 mode=$3
  grep -qx -- "$mode root/root $path" <<<"$listing"
}
for row in "${contents[@]}"; do
  read -r which path mode <<<"$row"
  if [ "$which" = app ]; then listing=$app_list; else listing=$svc_list; fi
  desk_expect "$which holds $path ($mode, root's)" has "$listing" "$path" "$mode"
done
desk_expect "every file of both is root's" \
  test -z "$(printf '%s\n%s\n' "$app_list" "$svc_list" | awk '$2 != "root/root"')"

# Metadata and what the files say.
extract=$DESK_DIR/extract
mkdir -p "$extract"
dpkg-deb -x "$PKG_APP_DEB" "$extract/app"
dpkg-deb -x "$PKG_SERVICE_DEB" "$extract/service"
field() { dpkg-deb -f "$1" "$2"; }
desk_expect "the app's version is the build's" test "$(field "$PKG_APP_DEB" Version)" = "$PKG_VERSION"
desk_expect "the service's version is the build's" \
  test "$(field "$PKG_SERVICE_DEB" Version)" = "$PKG_VERSION"
for deb in "$PKG_APP_DEB" "$PKG_SERVICE_DEB"; do
  desk_expect "$(basename "$deb") depends on the libraries it links (dpkg-shlibdeps)" \
    grep -q 'libc6 (>= ' <<<"$(field "$deb" Depends)"
done
desk_expect "the app depends on WebKitGTK" grep -q libwebkit2gtk-4.1 <<<"$(field "$PKG_APP_DEB" Depends)"
desk_expect "the service depends on SQLite" grep -q libsqlite3 <<<"$(field "$PKG_SERVICE_DEB" Depends)"

marker=$extract/app/usr/lib/quorlan/Quorlan/quorlan-bundle.json
desk_expect "the bundle marker names the package (updates come from the package manager)" \
  python3 -c 'import json, sys; m = json.load(open(sys.argv[1])); sys.exit(m != {"name": "Quorlan", "version": sys.argv[2], "package": "quorlan"})' \
  "$marker" "$PKG_BUILD_VERSION"
entry=$extract/app/usr/share/applications/dev.quorlan.app.desktop
desk_expect "the desktop entry validates" desktop-file-validate "$entry"
desk_expect "it runs the launcher" grep -qx "Exec=/usr/bin/quorlan" "$entry"
desk_expect "the launcher runs the installed bundle" \
  grep -q '^exec "/usr/lib/quorlan/Quorlan/quorlan" "\$@"$' "$extract/app/usr/bin/quorlan"
desk_expect "the AppStream metadata validates" \
  appstreamcli validate --no-net --explain "$extract/app/usr/share/metainfo/dev.quorlan.app.metainfo.xml"
policy=$extract/app/usr/share/polkit-1/actions/dev.quorlan.app.install-update.policy
desk_expect "the polkit action runs only the installed helper" \
  test "$(xmllint --xpath "string(//annotate[@key='org.freedesktop.policykit.exec.path'])" "$policy")" = \
  /usr/libexec/quorlan/quorlan-install-update
stripped() { readelf -S "$1" >"$DESK_DIR/sections" && ! grep -q '\.debug_' "$DESK_DIR/sections"; }
for binary in app/usr/lib/quorlan/Quorlan/quorlan app/usr/libexec/quorlan/quorlan-install-update \
  service/usr/bin/quorlan-service; do
  desk_expect "${binary#*/} carries no debug information" stripped "$extract/$binary"
done

unit=$extract/service$PKG_UNIT_DIR/quorlan-service.service
unit_has() { grep -qx -- "$1" "$unit"; }
for line in "User=quorlan-service" "StateDirectory=quorlan-service" "StateDirectoryMode=0700" \
  "ProtectSystem=strict" "NoNewPrivileges=true" "PrivateTmp=true" "CapabilityBoundingSet=" \
  "ExecStart=/usr/bin/quorlan-service --config /etc/quorlan-service/quorlan-service.conf"; do
  desk_expect "the unit says $line" unit_has "$line"
done
desk_expect "systemd-analyze verifies the unit, as any user (in a scratch root)" \
  pkg_unit_verifies "$DESK_DIR/unit-root"
desk_expect "the sysusers entry makes the user quorlan-service" \
  grep -q '^u quorlan-service ' "$extract/service/usr/lib/sysusers.d/quorlan-service.conf"
desk_expect "the config file is a conffile" \
  sh -c "dpkg-deb --ctrl-tarfile '$PKG_SERVICE_DEB' | tar -xO ./conffiles | grep -qx /etc/quorlan-service/quorlan-service.conf"
conf=$extract/service/etc/quorlan-service/quorlan-service.conf
for key in bind port cert key data public-origin smtp-url smtp-from smtp-credentials; do
  desk_expect "the config file names $key" grep -Eq "^#?$key = " "$conf"
done
desk_expect "the installed service accepts the config file as shipped (bar the certificate)" \
  sh -c "'$extract/service/usr/bin/quorlan-service' --config '$conf' --help >/dev/null"
starts_on_install() {
  dpkg-deb --ctrl-tarfile "$PKG_SERVICE_DEB" | tar -xO ./postinst |
    grep -Eq 'systemctl [^|;]*\b(enable|start)\b|deb-systemd-helper +enable|deb-systemd-invoke +start'
}
desk_expect "the unit does not start on install: postinst neither enables nor starts it" \
  not starts_on_install

# md5sums: every file but the conffile, with its sum.
md5sums_match() {
  local deb=$1 root=$2 listed expected
  listed=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./md5sums) || return 1
  expected=$(cd "$root" && find . -type f -printf '%P\n' | grep -vx 'etc/quorlan-service/quorlan-service.conf' |
    LC_ALL=C sort | xargs -d '\n' md5sum)
  [ "$(LC_ALL=C sort -k2 <<<"$listed")" = "$expected" ]
}
desk_expect "the app's md5sums list every file" md5sums_match "$PKG_APP_DEB" "$extract/app"
desk_expect "the service's md5sums list every file but its conffile" \
  md5sums_match "$PKG_SERVICE_DEB" "$extract/service"

# lintian: no errors or warnings; the info hints are listed in the log, and
# the ones packaging/LINTIAN.md says were fixed stay away.
for deb in "$PKG_APP_DEB" "$PKG_SERVICE_DEB"; do
  log=$DESK_DIR/lintian-$(basename "$deb").log
  lintian --fail-on error,warning -I --pedantic "$deb" >"$log" 2>&1
  status=$?
  sed 's/^/    /' "$log"
  desk_expect "lintian finds no errors or warnings in $(basename "$deb")" test "$status" = 0
  for fixed in hardening-no-bindnow hardening-no-fortify-functions hardening-no-relro \
    hardening-no-pie no-md5sums-control-file; do
    desk_expect "lintian does not say $fixed" not grep -q ": $fixed" "$log"
  done
done

desk_finish
