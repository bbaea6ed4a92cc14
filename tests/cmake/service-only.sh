#!/usr/bin/env bash
# The service-only tree (make service) configures without the app's toolkit,
# its other libraries or the test framework: none of them is looked up (the
# CMake cache names none), no app, tool or test target exists, and the
# service's executable and holiday data have a complete build graph. The
# sources themselves are compiled by the full build; this checks the tree
# around them.
#   tests/cmake/service-only.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
src=$1 dir=$2
rm -rf "$dir"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake -G Ninja -S "$src" -B "$dir" -DQUORLAN_SERVICE_ONLY=ON >"$dir.configure.log" 2>&1 ||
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
echo "ok: no toolkit, test framework or app library looked up"

targets=$(cmake --build "$dir" --target help)
for wanted in quorlan-service quorlan_holiday_data; do
  grep -q "$wanted" <<<"$targets" || fail "no $wanted target"
done
for unwanted in quorlan_app_lib quorlan-embed _tests quorlan_shell quorlan_fuzzers; do
  if grep -q -- "$unwanted" <<<"$targets"; then fail "the tree has a $unwanted target"; fi
done
echo "ok: only the service's targets"

# ninja -n: what would run, without compiling.
cmake --build "$dir" --target quorlan-service -- -n >"$dir.dry-run.log" 2>&1 ||
  { cat "$dir.dry-run.log" >&2; fail "the service's build graph is incomplete"; }
echo "ok: the service's build graph is complete"
rm -rf "$dir" "$dir.configure.log" "$dir.dry-run.log"
echo "1 passed, 0 failed"
