#!/usr/bin/env bash
# zentro-load must fail a run whose outcomes differ from its predictions: here
# the simulator runs without the faults the load plan counts on, so every
# call meant to meet one succeeds instead.
# The simulator takes a free port, which ZENTRO_SIM_PORT names to the tool.
#   load_judge_test.sh ZENTRO_LOAD ZENTRO_SIM
set -euo pipefail
load=$1 sim=$2
work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

secret=$("$load" --print-sim-args | sed -n 's/.*--secret \([^ ]*\).*/\1/p')
"$sim" serve --port 0 --secret "$secret" > "$work/sim.out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q listening "$work/sim.out" && break; sleep 0.1; done
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/sim.out")
[ -n "$port" ] || { echo "FAIL: simulator did not start"; cat "$work/sim.out"; exit 1; }

rc=0
ZENTRO_SIM_PORT=$port "$load" --sim external --threads 2 --calls 30 --fault-share 0.5 --callback-server none \
  > "$work/load.out" 2>&1 || rc=$?
cat "$work/load.out"
[ "$rc" = 1 ] || { echo "FAIL: exit status $rc, expected 1"; exit 1; }
grep -q '^UNEXPECTED: .*status 0, expected -1000' "$work/load.out" \
  || { echo "FAIL: the unexpected outcomes are not described"; exit 1; }
grep -q '"result":"fail"' "$work/load.out" || { echo "FAIL: summary does not say fail"; exit 1; }
echo "load judge: a run with wrong outcomes fails"
