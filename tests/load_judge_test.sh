#!/usr/bin/env bash
# zentro-load must fail a run whose outcomes differ from its predictions: here
# the simulator runs without the faults the load plan counts on, so every
# call meant to meet one succeeds instead.
#   load_judge_test.sh ZENTRO_LOAD ZENTRO_SIM PORT
set -euo pipefail
load=$1 sim=$2 port=$3
work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

secret=$("$load" --print-sim-args | sed -n 's/.*--secret \([^ ]*\).*/\1/p')
for _ in $(seq 100); do
  "$sim" serve --port "$port" --secret "$secret" > "$work/sim.out" 2>&1 &
  pid=$!
  for _ in $(seq 50); do grep -q listening "$work/sim.out" && break; sleep 0.1; done
  grep -q listening "$work/sim.out" && break
  wait "$pid" 2>/dev/null || true; pid=; sleep 0.2   # port still held by an earlier run
done
[ -n "$pid" ] || { echo "FAIL: simulator did not start"; cat "$work/sim.out"; exit 1; }

rc=0
"$load" --sim external --threads 2 --calls 30 --fault-share 0.5 --callback-server none \
  > "$work/load.out" 2>&1 || rc=$?
cat "$work/load.out"
[ "$rc" = 1 ] || { echo "FAIL: exit status $rc, expected 1"; exit 1; }
grep -q '^UNEXPECTED: .*status 0, expected -1000' "$work/load.out" \
  || { echo "FAIL: the unexpected outcomes are not described"; exit 1; }
grep -q '"result":"fail"' "$work/load.out" || { echo "FAIL: summary does not say fail"; exit 1; }
echo "load judge: a run with wrong outcomes fails"
