#!/usr/bin/env bash
# The gateway's throughput under the load tool with the inspector open and
# its page polling in headless Chromium, against the same run without them.
# The two kinds of run alternate (ROUNDS pairs, the order flipped every
# round) so that a busy machine slows both alike; for each run it prints the
# load tool's calls per second and the simulator's CPU time per call, and at
# the end the median ratios open/closed (throughput; and closed/open CPU per
# call, so that both read "1.0 = no cost, below 1 = slower"). The browser's
# own CPU time per call (Chromium and its driver) is shown beside: on a small
# machine the page competes for the same cores as the gateway.
#
#   bench/inspector_load_ratio.sh BUILD_DIR [ROUNDS] [-- ZENTRO_LOAD_ARGS...]
#
# Without load arguments: 2 threads, 1000 calls each, small payloads, no
# faults, callbacks or debug mode (the plainest load on the gateway).
# INSPECTOR_PAGE=poller makes the page's requests without a browser.
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-3}
shift $(( $# >= 2 ? 2 : $# ))
[ "${1:-}" = "--" ] && shift
load_args=("$@")
if [ ${#load_args[@]} -eq 0 ]; then
  load_args=(--threads 2 --calls 1000 --fault-share 0 --callback-share 0 --large-share 0
             --debug-opens 0)
fi
here=$(cd "$(dirname "$0")" && pwd)
sim="$build/tools/sim/zentro-sim"
load="$build/tools/load/zentro-load"
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

wait_for() {
  for _ in $(seq 300); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "timed out waiting for '$2' in $1:" >&2; cat "$1" >&2; exit 1
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
tree_ticks() {  # CPU ticks of a process and all its descendants
  local total=0 p
  for p in $1 $(pgrep -P "$1" || true); do
    if [ "$p" = "$1" ]; then
      total=$((total + $(cpu_ticks "$p" 2>/dev/null || echo 0)))
    else
      total=$((total + $(tree_ticks "$p")))
    fi
  done
  echo "$total"
}

# The load tool prints the serve arguments that match its secret and faults.
read -r -a sim_args <<< "$("$load" "${load_args[@]}" --print-sim-args)"

one_run() {  # one_run open|closed: writes "calls_per_s sim_cpu_ms page_cpu_ms" (per call) to $work/result
  local mode=$1 extra=()
  [ "$mode" = open ] && extra=(--inspect 0)
  "$sim" "${sim_args[@]}" "${extra[@]}" > "$work/sim.out" 2>&1 &
  local sim_pid=$!
  pids+=("$sim_pid")
  wait_for "$work/sim.out" listening
  [ "$mode" = open ] && wait_for "$work/sim.out" "inspector on http"
  local page_pid=""
  if [ "$mode" = open ]; then
    local url
    url=$(sed -n 's/^zentro-sim inspector on //p' "$work/sim.out")
    mkfifo "$work/page.in"
    local poller=()
    [ "${INSPECTOR_PAGE:-browser}" = poller ] && poller=(--poller)
    /usr/bin/python3 "$here/inspector_page_open.py" "$url" "${poller[@]}" \
      < "$work/page.in" > "$work/page.out" 2>&1 &
    page_pid=$!
    pids+=("$page_pid")
    exec 3> "$work/page.in"
    wait_for "$work/page.out" "page open"
  fi
  local t0 t1 p0=0 p1=0
  t0=$(cpu_ticks "$sim_pid")
  [ -n "$page_pid" ] && p0=$(tree_ticks "$page_pid")
  "$load" "${load_args[@]}" --sim external --quiet > "$work/load.out" 2>&1 \
    || { cat "$work/load.out" >&2; exit 1; }
  t1=$(cpu_ticks "$sim_pid")
  [ -n "$page_pid" ] && p1=$(tree_ticks "$page_pid")
  if [ -n "$page_pid" ]; then
    exec 3>&-
    wait "$page_pid"
    rm -f "$work/page.in"
    grep -q "rows drawn: [1-9]" "$work/page.out" || { echo "the page drew no rows:" >&2; cat "$work/page.out" >&2; exit 1; }
  fi
  kill "$sim_pid"
  wait "$sim_pid" || true
  local line calls rate
  line=$(sed -n 's/^summary-json: //p' "$work/load.out")
  rate=$(sed -n 's/.*"calls_per_s":\([0-9.e+]*\).*/\1/p' <<< "$line")
  calls=$(sed -n 's/.*"calls":\([0-9]*\).*/\1/p' <<< "$line")
  awk -v r="$rate" -v t=$((t1 - t0)) -v p=$((p1 - p0)) -v c="$calls" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%.1f %.4f %.4f\n", r, t * 1000 / hz / c, p * 1000 / hz / c }' > "$work/result"
}

printf '%-6s %-7s %10s %16s %17s\n' round mode calls/s sim-cpu-ms/call page-cpu-ms/call
: > "$work/pairs"
for r in $(seq "$rounds"); do
  order=(closed open)
  [ $((r % 2)) -eq 0 ] && order=(open closed)
  declare -A got=()
  for mode in "${order[@]}"; do
    one_run "$mode"
    got[$mode]=$(cat "$work/result")
    read -r rate cpu page <<< "${got[$mode]}"
    printf '%-6s %-7s %10s %16s %17s\n' "$r" "$mode" "$rate" "$cpu" "$page"
  done
  echo "${got[closed]} ${got[open]}" >> "$work/pairs"
done
awk '{ tr[NR] = $4 / $1; cr[NR] = $2 / $5 }
     function median(a, n,   i, j, t) {
       for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
       return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
     }
     END { printf "median throughput ratio open/closed: %.3f\nmedian CPU ratio closed/open per call: %.3f\n",
                  median(tr, NR), median(cr, NR) }' "$work/pairs"
