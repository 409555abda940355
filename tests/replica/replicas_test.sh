#!/usr/bin/env bash
# Three replicas of the example callback server behind
# `zentro-sim callback --targets`, with a real redis-server on a Unix socket
# in a private folder:
#  - sharing their replay memory, of 10,000 callbacks with 30 % exact replays
#    sent to another replica exactly the distinct ones are accepted, counted
#    from the replicas' own replies;
#  - each with its own memory, those replays pass (what sharing is for);
#  - the server killed mid-run: replicas that fail closed refuse every
#    callback, stay up and log the outage once each; after a restart of the
#    server they are exact again without a restart of their own; replicas
#    that fail open accept the callbacks meanwhile.
# The replicas take their store from the command line (--replay-store URL,
# --replay-store-fail-open), which the example passes to the public options.
# They read the local variant's key file, which this script writes.
# Usage: replicas_test.sh ZENTRO_SIM CALLBACK_SERVER KEY_FILE
set -euo pipefail
sim=$1
replica=$2
key_file=$3
command -v redis-server >/dev/null && command -v redis-cli >/dev/null ||
  { echo "SKIP: redis-server is not installed"; exit 77; }
line="31,sign-key-replicas,ZmVkY2JhOTg3NjU0MzIxMGZlZGNiYTk4NzY1NDMyMTA,prog-replicas"
fields='{"corpid":"corp-replicas","agentid":7,"data":"event"}'
tmp=$(mktemp -d /tmp/zentro-replicas-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
printf '%s\n' "$line" > "$tmp/secret_key"
mkdir -p "$(dirname "$key_file")"
printf '%s\n' "$line" > "$key_file"
socket="$tmp/redis.sock"

redis_pid=""
start_redis() {  # no TCP port at all: the Unix socket only
  redis-server --port 0 --unixsocket "$socket" --unixsocketperm 700 --dir "$tmp" \
    --save "" --appendonly no --daemonize no --logfile "$tmp/redis.log" &
  redis_pid=$!
  pids+=("$redis_pid")
  for _ in $(seq 200); do
    [ "$(redis-cli -s "$socket" ping 2>/dev/null)" = PONG ] && return 0
    sleep 0.05
  done
  fail "redis-server did not start"
}

# start_replicas NAME STORE_URL [fail-open]: three replicas ("" for a memory
# of their own each); sets $targets.
start_replicas() {
  targets=""
  for i in 1 2 3; do
    log="$tmp/$1-$i.log"
    "$replica" 0 --replay-store "$2" ${3:+--replay-store-fail-open} >"$log" 2>&1 &
    pids+=("$!")
    eval "${1}_pid_$i=$!"
    port=""
    for _ in $(seq 200); do
      port=$(sed -n 's/^callback_server listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$log" \
               2>/dev/null || true)
      [ -n "$port" ] && break
      sleep 0.05
    done
    [ -n "$port" ] || fail "replica $1-$i did not start: $(cat "$log")"
    targets="$targets${targets:+,}http://127.0.0.1:$port/callback"
  done
}

# send OUT COUNT SHARE: runs the sender; its exit status is in $sent_rc.
send() {
  set +e
  "$sim" callback --targets "$targets" --secret-file "$tmp/secret_key" --fields "$fields" \
    --count "$2" --concurrency 8 --replay-share "$3" >"$tmp/$1" 2>&1
  sent_rc=$?
  set -e
}
expect_line() { grep -qx "$2" "$tmp/$1" || fail "$1: no line \"$2\": $(cat "$tmp/$1")"; }

start_redis

# Shared memory: exact.
start_replicas shared "unix://$socket"
send shared.out 10000 30
[ "$sent_rc" -eq 0 ] || fail "shared replicas: $(cat "$tmp/shared.out")"
expect_line shared.out "accepted: 7000"
expect_line shared.out "refused: 3000"
expect_line shared.out "failed: 0"
[ "$(grep -c '^target .*: accepted [1-9][0-9]*, refused [1-9]' "$tmp/shared.out")" -eq 3 ] ||
  fail "some replica got no share: $(cat "$tmp/shared.out")"

# A memory per replica: every replay goes to another replica than its
# original, so it passes unless an earlier replay of the same callback went
# to the same replica.
start_replicas alone ""
send alone.out 300 30
[ "$sent_rc" -eq 1 ] || fail "replicas without a shared memory refused replays"
accepted=$(sed -n 's/^accepted: //p' "$tmp/alone.out")
[ "$accepted" -ge 255 ] || fail "only $accepted accepted: $(cat "$tmp/alone.out")"

# Fail-open replicas on the same store, started before the outage.
start_replicas open "unix://$socket" fail-open

# The server killed: the shared replicas refuse everything, stay up, and
# log one line each for the outage.
targets_shared=$(sed -n 's/^target \(http[^:]*:[^:]*:[0-9]*\/callback\):.*/\1/p' "$tmp/shared.out" | paste -sd,)
targets_open=$targets
kill -9 "$redis_pid"
{ wait "$redis_pid"; } 2>/dev/null || true
targets=$targets_shared
send outage.out 200 0
expect_line outage.out "accepted: 0"
expect_line outage.out "refused: 200"
expect_line outage.out "failed: 0"
for i in 1 2 3; do
  eval "kill -0 \$shared_pid_$i" || fail "shared replica $i died in the outage"
  n=$(grep -c 'replay memory unreachable (unix://.*callbacks are refused with -10014' \
        "$tmp/shared-$i.log" || true)
  [ "$n" -eq 1 ] || fail "shared replica $i logged the outage $n times"
done
targets=$targets_open
send open.out 90 0
[ "$sent_rc" -eq 0 ] || fail "fail-open replicas: $(cat "$tmp/open.out")"
expect_line open.out "accepted: 90"
for i in 1 2 3; do
  n=$(grep -c 'accepted as unseen (fail open)' "$tmp/open-$i.log" || true)
  [ "$n" -eq 1 ] || fail "fail-open replica $i logged the outage $n times"
done

# The server back (empty): the same replicas are exact again.
start_redis
sleep 0.2
targets=$targets_shared
send back.out 3000 30
[ "$sent_rc" -eq 0 ] || fail "after the restart: $(cat "$tmp/back.out")"
echo "replicas: all as expected"
