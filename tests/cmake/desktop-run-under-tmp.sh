#!/usr/bin/env bash
# tests/desktop/run from a checkout under /tmp: with two tests at a time each
# runs with a private /tmp, and the checkout stays visible and writable in it
# (the runner binds it back), while the machine's own /tmp is hidden. The
# checkout is a scratch one holding the runner, its lib/ and two small test
# files that look at their own checkout; nothing is started but the tests.
# Skips (77) where the runner cannot give tests private namespaces.
#   tests/cmake/desktop-run-under-tmp.sh SOURCE_DIR
set -euo pipefail
src=$1
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if ! DESK_JOBS=2 "$src/tests/desktop/run" --private-check; then
  echo "skipped: no private namespaces for the desktop tests here"
  exit 77
fi

# Under /tmp itself, whatever TMPDIR says: that is the case under test.
checkout=$(mktemp -d /tmp/quorlan-desktop-run.XXXXXX)
outside=$(mktemp /tmp/quorlan-outside.XXXXXX)
trap 'rm -rf "$checkout" "$outside"' EXIT
mkdir -p "$checkout/tests/desktop"
cp "$src/tests/desktop/run" "$checkout/tests/desktop/"
cp -r "$src/tests/desktop/lib" "$checkout/tests/desktop/"
marker=$(basename "$checkout")
echo "$marker" >"$checkout/marker"

for name in first second; do
  cat >"$checkout/tests/desktop/$name.test.sh" <<TEST
#!/usr/bin/env bash
# Sees its own checkout by its absolute path, writes into it, and does not see
# the machine's /tmp.
set -uo pipefail
source "\$(dirname "\$0")/lib/desktop.sh"
desk_setup "\${DESK_DISPLAY:-:91}" $name
desk_expect "the checkout is $checkout" test "\$DESK_ROOT" = "$checkout"
desk_expect "its marker reads $marker" test "\$(cat "\$DESK_ROOT/marker" 2>&1)" = "$marker"
desk_expect "the output folder is in the checkout" \
  sh -c 'echo written >"\$1/out.txt" && test -f "$checkout/build/desktop/$name/out.txt"' sh "\$DESK_OUT"
desk_expect "the machine's /tmp is hidden" test ! -e "$outside"
desk_finish
TEST
done

status=0
output=$(cd / && DESK_JOBS=2 "$checkout/tests/desktop/run" 2>&1) || status=$?
printf '%s\n' "$output" | sed 's/^/    /'
[ "$status" = 0 ] || fail "the runner failed in a checkout under /tmp"
grep -q '^desktop tests passed (2 files, 2 at a time' <<<"$output" ||
  fail "the runner did not run both tests side by side"
for name in first second; do
  [ -f "$checkout/build/desktop/$name/out.txt" ] || fail "$name wrote nothing into the checkout"
done
echo "1 passed, 0 failed"
