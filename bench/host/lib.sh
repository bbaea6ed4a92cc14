# Helpers the host benchmarks share (bench/host/run, bench/host/soak). Source it from
# bash after tests/desktop/lib/desktop.sh.

# bench_tree PID: every process below PID, PID included.
bench_tree() {
  local all queue=("$1") out=() p
  all=$(ps -e -o pid=,ppid=)
  while ((${#queue[@]})); do
    p=${queue[0]}
    queue=("${queue[@]:1}")
    out+=("$p")
    queue+=($(awk -v pp="$p" '$2 == pp { print $1 }' <<<"$all"))
  done
  echo "${out[@]}"
}

# bench_memory PID: "PSS USS" of the whole tree in KiB. PSS shares each page among the
# processes that map it (other programs using the same libraries lower it); USS counts
# the pages no other process maps.
bench_memory() {
  local p
  for p in $(bench_tree "$1"); do
    cat "/proc/$p/smaps_rollup" 2>/dev/null || true
  done | awk '/^Pss:/ { p += $2 } /^Private_(Clean|Dirty):/ { u += $2 } END { print p + 0, u + 0 }'
}
bench_pss_kib() { bench_memory "$1" | cut -d' ' -f1; }

# bench_anon_kib PID: the anonymous memory of the whole tree in KiB: what its processes
# allocated, which, unlike PSS and USS, no other program on the machine changes.
bench_anon_kib() {
  local p
  for p in $(bench_tree "$1"); do
    cat "/proc/$p/smaps_rollup" 2>/dev/null || true
  done | awk '/^Anonymous:/ { a += $2 } END { print a + 0 }'
}

# bench_anon_by_process PID: "HOST WEB NETWORK" anonymous KiB: the host (PID itself), and
# the sums over the engine's web and network processes below it.
bench_anon_by_process() {
  local p
  for p in $(bench_tree "$1"); do
    awk -v c="$(tr ' ' _ <"/proc/$p/comm" 2>/dev/null)" -v root=$((p == $1)) '/^Anonymous:/ {
      print (root ? "host" : c ~ /^WebKitWeb/ ? "web" : c ~ /^WebKitNet/ ? "network" : "other"), $2 }' \
      "/proc/$p/smaps_rollup" 2>/dev/null || true
  done | awk '{ a[$1] += $2 } END { printf "%d %d %d\n", a["host"], a["web"], a["network"] }'
}

# bench_memory_by_process PID: "name=PSS/USS" in MiB for each process of the tree.
bench_memory_by_process() {
  local p
  for p in $(bench_tree "$1"); do
    awk -v c="$(tr ' ' _ <"/proc/$p/comm" 2>/dev/null)" '/^Pss:/ { p = $2 } /^Private_(Clean|Dirty):/ { u += $2 }
      END { printf "%s=%.1f/%.1f ", c, p / 1024, u / 1024 }' "/proc/$p/smaps_rollup" 2>/dev/null || true
  done
}

bench_load() { cut -d' ' -f1-3 /proc/loadavg; }

# Positions inside the 360×480 popover (the page's layout at that size).
BENCH_ADD_BUTTON=(41 451)
BENCH_FIRST_RESULT=(178 171)

# bench_add QUERY: the list's search finds QUERY and its first result joins the list.
bench_add() {
  desk_window_ppm "$DESK_DIR/before.ppm" || return 1
  desk_click_window "${BENCH_ADD_BUTTON[@]}"
  desk_wait_settled 60 "$DESK_DIR/before.ppm" || return 1
  cp "$DESK_SETTLED" "$DESK_DIR/search-open.ppm"
  desk_type "$1"
  desk_wait_settled 60 "$DESK_DIR/search-open.ppm" || return 1
  cp "$DESK_SETTLED" "$DESK_DIR/search-typed.ppm"
  desk_click_window "${BENCH_FIRST_RESULT[@]}"
  desk_wait_settled 60 "$DESK_DIR/search-typed.ppm"
}

# bench_sign_in: with the app started and hidden, signs in with the service's fixed code
# and fills the list with people and zones (their rows, charts, avatars and flags); the
# app's data folder keeps both for every later start. Leaves the popover shown.
bench_sign_in() {
  local query
  desk_click_tray
  desk_wait_until 60 desk_window_mapped || desk_fail "the popover did not open"
  desk_wait_until 60 desk_window_has 0066CC || desk_fail "the login screen did not get ready"
  desk_type 123456
  desk_key Return
  desk_wait_until 60 desk_signed_in || desk_fail "the app did not sign in"
  desk_wait_settled 60 >/dev/null || true
  for query in maya liam megan priya "new york" tokyo; do
    bench_add "$query" || desk_fail "could not add \"$query\" to the list"
  done
}
