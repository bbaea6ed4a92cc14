#!/usr/bin/env bash
# The service-only tree (make service) configures and builds without the app's
# toolkit, its other libraries or the test framework: none of them is looked up
# (the CMake cache names none), no app, tool or test target exists, no compile
# command names a GTK or WebKit header folder, and the service and its holiday
# data are built; the built service answers --version and --help.
#   tests/cmake/service-only.sh SOURCE_DIR SCRATCH_DIR [GENERATOR]
# GENERATOR is the enclosing build's CMake generator; without it, CMake's own
# choice ($CMAKE_GENERATOR, or its default). ccache (when installed) makes the
# build quick after the first.
set -euo pipefail
src=$1 dir=$2
generator=()
[ -z "${3:-}" ] || generator=(-G "$3")
rm -rf "$dir"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
started=$SECONDS

cmake "${generator[@]}" -S "$src" -B "$dir" -DQUORLAN_SERVICE_ONLY=ON >"$dir.configure.log" 2>&1 ||
  { cat "$dir.configure.log" >&2; fail "the service-only tree does not configure"; }
cache=$dir/CMakeCache.txt
for looked_up in WEBKITGTK GTK GTest GTEST SODIUM ARCHIVE BROTLIENC QUORLAN_PROFILE; do
  if grep -q "^${looked_up}[_A-Za-z0-9]*:" "$cache"; then
    fail "the service-only configure looked up $looked_up: $(grep -m1 "^${looked_up}" "$cache")"
  fi
done
if grep -qi 'gtk\|webkit' "$dir.configure.log"; then
  fail "the configure output mentions the toolkit: $(grep -i -m1 'gtk\|webkit' "$dir.configure.log")"
fi
echo "ok: no toolkit, test framework or app library looked up ($(grep -m1 '^CMAKE_GENERATOR:' "$cache"))"

targets=$(cmake --build "$dir" --target help)
for wanted in quorlan-service quorlan_holiday_data; do
  grep -q "$wanted" <<<"$targets" || fail "no $wanted target"
done
for unwanted in quorlan_app_lib quorlan-embed _tests quorlan_shell quorlan_fuzzers; do
  if grep -q -- "$unwanted" <<<"$targets"; then fail "the tree has a $unwanted target"; fi
done
echo "ok: only the service's targets"

cmake --build "$dir" -j "$(nproc)" >"$dir.build.log" 2>&1 ||
  { tail -n 60 "$dir.build.log" >&2; fail "the service-only tree does not build"; }
commands=$dir/compile_commands.json
[ -s "$commands" ] || fail "the build wrote no $commands"
grep -q 'quorlan_service_lib' "$commands" || fail "$commands has no command for the service"
if grep -qiE 'gtk-3\.0|webkitgtk|gtest' "$commands"; then
  fail "a compile command names the toolkit or the test framework: $(grep -iE -m1 -o '[^ ]*(gtk-3\.0|webkitgtk|gtest)[^ ]*' "$commands")"
fi
echo "ok: built, and no compile command names a toolkit or test header folder"

exe=$dir/service/quorlan-service
holidays=$(find "$dir/service" -maxdepth 1 -name 'holidays-*.json')
[ -x "$exe" ] || fail "no $exe"
if [ -z "$holidays" ] || ! grep -q '"format": *"quorlan-holidays"' "$holidays"; then
  fail "no holiday data file in $dir/service"
fi
version=$(sed -n 's/^QUORLAN_VERSION:[A-Z]*=//p' "$cache")
[ "$("$exe" --version)" = "quorlan-service $version" ] ||
  fail "--version says \"$("$exe" --version 2>&1)\", not \"quorlan-service $version\""
help=$("$exe" --help) || fail "--help failed"
for flag in --config --cert --key --data --holidays --version; do
  grep -q -- "^  $flag " <<<"$help" || fail "--help lists no $flag"
done
echo "ok: the service answers --version ($version) and --help"

rm -rf "$dir" "$dir.configure.log" "$dir.build.log"
echo "1 passed, 0 failed ($((SECONDS - started)) s)"
