# shellcheck shell=bash
# The packages `make package` built from the desktop tests' build folder.
# Source after desktop.sh. pkg_find_debs sets PKG_APP_DEB, PKG_SERVICE_DEB,
# PKG_BUILD_VERSION (the build's version), PKG_VERSION (its Debian form) and
# PKG_UNIT_DIR (where the unit goes); it fails when the packages are missing
# or older than the build.

pkg_find_debs() {
  local arch
  PKG_BUILD_VERSION=$(sed -n 's/^QUORLAN_VERSION:[A-Z]*=//p' "$DESK_BUILD/CMakeCache.txt" 2>/dev/null)
  [ -n "$PKG_BUILD_VERSION" ] || desk_fail "no build in $DESK_BUILD"
  PKG_VERSION=${PKG_BUILD_VERSION//-/\~}
  arch=$(dpkg --print-architecture)
  PKG_APP_DEB=$DESK_BUILD/packages/quorlan_${PKG_VERSION}_$arch.deb
  PKG_SERVICE_DEB=$DESK_BUILD/packages/quorlan-service_${PKG_VERSION}_$arch.deb
  local deb built
  for deb in "$PKG_APP_DEB" "$PKG_SERVICE_DEB"; do
    [ -f "$deb" ] || desk_fail "no package $deb (run make package)"
  done
  # The app under test: beside the update test (which rebuilds the build folder's app
  # for its release and back) that is the copy of the bundle the runner took first.
  for built in "$DESK_APP" "$DESK_BUILD/service/quorlan-service"; do
    if [ ! "$built" -ot "$PKG_APP_DEB" ] || [ ! "$built" -ot "$PKG_SERVICE_DEB" ]; then
      desk_fail "the packages are older than $built (run make package)"
    fi
  done
  PKG_UNIT_DIR=$(pkg-config --variable=systemdsystemunitdir systemd 2>/dev/null || echo /lib/systemd/system)
}

# pkg_unit_verifies [ROOT]: systemd-analyze verify accepts the service's unit
# without a word. systemd only warns about an unknown key or a bad value and
# still exits 0, so any message fails. With ROOT, the unit is verified inside
# ROOT (systemd-analyze --root), which needs no privileges: the package's files
# unpacked over a copy of this system's units, so that ExecStart's program and
# the targets the unit names are found there. Without ROOT, the installed unit.
pkg_unit_verifies() {
  local root=${1:-} out
  if [ -n "$root" ]; then
    rm -rf "$root"
    mkdir -p "$root$PKG_UNIT_DIR"
    cp -r "$PKG_UNIT_DIR/." "$root$PKG_UNIT_DIR/" && dpkg-deb -x "$PKG_SERVICE_DEB" "$root" || return 1
    out=$(systemd-analyze --root="$root" verify quorlan-service.service 2>&1)
  else
    out=$(systemd-analyze verify "$PKG_UNIT_DIR/quorlan-service.service" 2>&1)
  fi
  local status=$?
  [ -z "$out" ] || printf '    %s\n' "$out"
  [ "$status" = 0 ] && [ -z "$out" ]
}
