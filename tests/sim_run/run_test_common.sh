# What the zentro-sim run test scripts share: a private folder $tmp, the
# processes in $pids stopped and the folder removed on exit, fail (prints
# every *.out and *.json in $tmp) and wait_line. Sourced, not run.
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$tmp"/*.out "$tmp"/*.json; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; echo; }; done
  exit 1
}
wait_line() {  # wait_line FILE PATTERN: prints the first match's first group
  for _ in $(seq 600); do
    local m
    m=$(sed -n "s/$2/\1/p" "$1" | head -1)
    [ -n "$m" ] && { echo "$m"; return 0; }
    sleep 0.05
  done
  return 1
}
