#!/usr/bin/env bash
# The callback road through HTTP: the simulator, as the platform's callback
# sender, posts callbacks to the example web server; the server hands each to
# the library, calls an API under the callback's identity (answered by the
# simulator's gateway) and sends the reply, which the simulator verifies.
# Both listen on ports the system picks; the server's library is pointed at
# the simulator's by ZENTRO_SIM_PORT.
#   callback_road_test.sh ZENTRO_SIM CALLBACK_SERVER KEY_FILE
set -euo pipefail
sim=$1 server=$2 key_file=$3
secret="5,road-signing-key,$(printf 'road AES key of thirty-two bytes' | base64 -w0 | tr -d =),road-program"
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
wait_for() {
  for _ in $(seq 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "timed out waiting for '$2' in $1:"; cat "$1"; return 1
}
fail() { echo "FAIL: $*"; echo "--- server output"; cat "$work/server.out"; exit 1; }

mkdir -p "$(dirname "$key_file")"
printf '%s\n' "$secret" > "$key_file"
# The port a "... listening on 127.0.0.1:PORT" line in |1| names.
port_in() { sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$1" | head -n1; }
"$sim" serve --port 0 --secret "$secret" > "$work/sim.out" 2>&1 &
pids+=($!)
wait_for "$work/sim.out" listening
ZENTRO_SIM_PORT=$(port_in "$work/sim.out") "$server" 0 > "$work/server.out" 2>&1 &
pids+=($!)
wait_for "$work/server.out" listening
callback_port=$(port_in "$work/server.out")

url="http://127.0.0.1:$callback_port/callback"
fields='{"corpid":"road-corp","agentid":4000000001,"call_type":2,"is_async":true,"data":"{\"k\":\"v\"}","job_info":"road-job","ability_id":"road-ability","notify_id":"n-1"}'

# An accepted callback: the reply verifies, and the server's API call went out
# under the callback's request id and identity.
"$sim" callback --url "$url" --secret "$secret" --fields "$fields" --req-id roadReqId0000001 \
  > "$work/accepted.out" || { cat "$work/accepted.out"; fail "accepted callback not answered as expected"; }
grep -q '^zt-status: 0$' "$work/accepted.out" || fail "accepted callback: zt-status is not 0"
grep -q '"api_ret":0' "$work/accepted.out" || fail "reply body lacks the API call's result"
wait_for "$work/server.out" "api call under req_id=roadReqId0000001 -> 0"
grep -q 'corpid=road-corp agentid=4000000001 call_type=2' "$work/server.out" \
  || fail "decoded fields not as sent"

# Rejections: the simulator expects "1" for a wrong version, "2" otherwise, and
# the server must not call any API for them.
for fault in wrong-version bad-signature garbage-body non-object-json recased-timestamp; do
  "$sim" callback --url "$url" --secret "$secret" --fields "$fields" --fault "$fault" \
    > "$work/$fault.out" || { cat "$work/$fault.out"; fail "fault $fault not rejected as expected"; }
done
grep -q '^zt-status: 1$' "$work/wrong-version.out" || fail "wrong version: zt-status is not 1"
grep -q '^zt-secret-ver-expected: 5$' "$work/wrong-version.out" || fail "wrong version: expected version missing"
[ "$(grep -c 'callback rejected' "$work/server.out")" = 5 ] || fail "server did not reject five callbacks"
[ "$(grep -c 'api call under' "$work/server.out")" = 1 ] || fail "an API call was made for a rejected callback"

# "data" as an object: the server accepts the callback and answers rightly,
# but never saw the data; the simulator says so instead of "as expected".
set +e
"$sim" callback --url "$url" --secret "$secret" --fields '{"corpid":"road-corp","data":{"k":"v"}}' \
  > "$work/object.out"
rc=$?
set -e
[ $rc = 1 ] || { cat "$work/object.out"; fail "a data object was called as expected"; }
grep -q '^field: "data" is an object; the receiver skips it and GetData() does not hold it' \
  "$work/object.out" || { cat "$work/object.out"; fail "the unread field is not named"; }
grep -q '^zt-status: 0$' "$work/object.out" || fail "object data: the server did not accept"
echo "callback road: 1 accepted, 5 rejected, 1 unread field reported as expected"
