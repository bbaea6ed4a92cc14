#!/usr/bin/env bash
# Both packages installed with dpkg into a private mount namespace whose /usr,
# /etc and /var are overlays (the machine's own stay untouched): the launcher
# names the version and starts the installed app; the service runs from its
# config file as its own user with the installed holiday data, and a person
# signs in against it; a backup taken as the service user opens as a store;
# dpkg --purge leaves no file of ours behind.
set -uo pipefail

if [ -z "${PKG_OVERLAID:-}" ]; then
  skip() {
    echo "  SKIP package-install: $*"
    exit 0
  }
  [ "$(id -u)" = 0 ] || skip "installing packages into overlays of /usr, /etc and /var needs root (this runs as $(id -un))"
  unshare --mount --propagation private true 2>/dev/null ||
    skip "no private mount namespace here (unshare --mount failed)"
  PKG_OVERLAID=1 exec unshare --mount --propagation private bash "$0" "$@"
fi

source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:91}" package-install
source "$(dirname "$0")/lib/packages.sh"
pkg_find_debs

# The overlays: every write below lands in $layers, and leaves with this namespace.
layers=$DESK_DIR/layers
mkdir -p "$layers"
mount -t tmpfs tmpfs "$layers" || desk_fail "cannot mount a tmpfs for the overlays"
# Detached at the end (lazily: the overlays still use it), so the temp dir can go.
pkg_cleanup() {
  local status=$?
  umount -l "$layers"
  (exit "$status")
  desk_cleanup
}
trap pkg_cleanup EXIT
for dir in usr etc var; do
  mkdir -p "$layers/$dir/upper" "$layers/$dir/work"
  if ! mount -t overlay overlay \
    -o "lowerdir=/$dir,upperdir=$layers/$dir/upper,workdir=$layers/$dir/work" "/$dir" 2>"$DESK_DIR/mount.log"; then
    echo "  SKIP package-install: no overlay over /$dir here: $(cat "$DESK_DIR/mount.log")"
    exit 0
  fi
done
for dir in usr etc var; do
  [ "$(findmnt -n -o FSTYPE --mountpoint "/$dir")" = overlay ] ||
    desk_fail "/$dir is not an overlay: refusing to install into the machine's own root"
done
# Maintainer scripts talk to systemd when it runs; this one must not hear of them.
[ ! -d /run/systemd ] || mount -t tmpfs tmpfs /run/systemd

as_service=(setpriv --reuid=quorlan-service --regid=quorlan-service --init-groups)
svc() { "${as_service[@]}" "$@"; }
conf=/etc/quorlan-service/quorlan-service.conf
admin() { svc /usr/bin/quorlan-service admin --config "$conf" "$@"; }

dpkg -i "$PKG_APP_DEB" "$PKG_SERVICE_DEB" >"$DESK_DIR/dpkg-install.log" 2>&1
desk_expect "dpkg -i installs both packages" test $? = 0
desk_expect "the launcher names the installed version" \
  test "$(/usr/bin/quorlan --version)" = "Quorlan $PKG_BUILD_VERSION"

desk_start_x
desk_start_app /usr/bin/quorlan
desk_expect "the launcher starts the installed app (its tray icon appeared)" \
  test "$(readlink "/proc/$DESK_APP_PID/exe")" = /usr/lib/quorlan/Quorlan/quorlan
desk_stop_app TERM

desk_expect "the service has its own system user" \
  sh -c 'getent passwd quorlan-service | grep -q ":/var/lib/quorlan-service:/usr/sbin/nologin$"'
desk_expect "and its state folder, 0700" \
  test "$(stat -c %U:%G:%a /var/lib/quorlan-service)" = quorlan-service:quorlan-service:700
desk_expect "systemd-analyze verifies the installed unit" pkg_unit_verifies

# A certificate as README.Debian places it, then the service from its config file.
install -m 644 "$DESK_TLS/server.pem" /etc/quorlan-service/fullchain.pem
install -m 640 -g quorlan-service "$DESK_TLS/server.key" /etc/quorlan-service/privkey.pem
desk_spawn service "${as_service[@]}" /usr/bin/quorlan-service --config "$conf"
service_pid=$DESK_LAST_PID
api() { curl -sS --cacert "$DESK_TLS/ca.pem" "$@"; }
desk_wait_until 60 api -o /dev/null https://127.0.0.1:7443/health 2>/dev/null ||
  desk_fail "the installed service did not answer on 7443 (see $DESK_DIR/service.log)"
desk_expect "it runs as quorlan-service" test "$(stat -c %U "/proc/$service_pid")" = quorlan-service
desk_expect "it found the installed holiday data" \
  sh -c "! grep -q 'no holiday data' '$DESK_DIR/service.log'"
desk_expect "it read its config file (a store under its state folder)" \
  test -s /var/lib/quorlan-service/quorlan.db
year=$(date -u +%Y)
imported=$(admin holidays --years "$year" 2>&1)
desk_expect "admin holidays reads the installed holiday data by default ($imported)" \
  grep -Eq "^imported [1-9][0-9]* holidays for $year$" <<<"$imported"

# The first person, a code from admin issue-code, and a sign-in with it.
admin add-person --email first@team.test --name "First Person" --zone Europe/Berlin \
  --country Germany >"$DESK_DIR/admin.log" 2>&1
desk_expect "admin add-person works as the service user" test $? = 0
code=$(admin issue-code first@team.test 2>>"$DESK_DIR/admin.log")
tokens=$(api -X POST -H 'Content-Type: application/json' \
  --data "{\"approval_code\": \"$code\"}" https://127.0.0.1:7443/api/auth/device-approval/verify/)
access=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1]).get("access_token", ""))' "$tokens" 2>/dev/null)
desk_expect "the code signs in" test -n "$access"
me=$(api -H "Authorization: Bearer $access" https://127.0.0.1:7443/api/users/me/)
desk_expect "as that person" grep -q '"email": *"first@team.test"' <<<"$me"

# A backup while the service runs, as the service user, into its state folder.
admin backup /var/lib/quorlan-service/backup.db >>"$DESK_DIR/admin.log" 2>&1
desk_expect "admin backup works as the service user while the service runs" test $? = 0
for file in backup.db backup.db.key; do
  desk_expect "$file is the service user's alone" \
    test "$(stat -c %U:%a "/var/lib/quorlan-service/$file")" = quorlan-service:600
done
backup_holds_person() {
  svc /usr/bin/quorlan-service admin --data /var/lib/quorlan-service/backup.db people | grep -q first@team.test
}
desk_expect "the backup opens as a store holding the person" backup_holds_person

kill -TERM "$service_pid"
desk_wait_until 30 sh -c "! kill -0 $service_pid 2>/dev/null" || desk_fail "the service did not stop"

# Purging leaves nothing of ours: the files we added by hand go first.
rm -f /etc/quorlan-service/fullchain.pem /etc/quorlan-service/privkey.pem
dpkg --purge quorlan quorlan-service >"$DESK_DIR/dpkg-purge.log" 2>&1
desk_expect "dpkg --purge removes both" test $? = 0
# What dpkg, the system user and the desktop caches leave in the overlays is the
# machine's, not ours.
leftovers=$(cd "$layers" && find usr/upper etc/upper var/upper -mindepth 1 ! -type d -printf '%P\n' 2>/dev/null |
  grep -Ev '^(lib/dpkg/|log/|cache/debconf/|cache/man/|passwd-?$|group-?$|shadow-?$|gshadow-?$|subuid-?$|subgid-?$|\.pwd\.lock$|share/icons/hicolor/icon-theme\.cache$|share/applications/mimeinfo\.cache$|lib/systemd/deb-systemd-helper)' |
  sort -u)
leftover_dirs=$(cd "$layers" && find usr/upper etc/upper var/upper -mindepth 1 -type d -iname '*quorlan*' -printf '%p\n')
desk_expect "nothing of ours is left${leftovers:+: $leftovers}${leftover_dirs:+ $leftover_dirs}" \
  test -z "$leftovers$leftover_dirs"
for path in /usr/bin/quorlan /usr/bin/quorlan-service /usr/lib/quorlan /usr/share/quorlan-service \
  /etc/quorlan-service /var/lib/quorlan-service "$PKG_UNIT_DIR/quorlan-service.service"; do
  desk_expect "$path is gone" test ! -e "$path"
done

desk_finish
