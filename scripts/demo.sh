#!/usr/bin/env bash
# The library's main job end to end on loopback: the platform simulator plays
# the API gateway and the callback sender; the demo programs use the local
# variant of the library, built to talk to https://localhost:47443 and to
# read its secret key file from the build tree.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
sim="$build/tools/sim/zentro-sim"
port=$(sed -n 's/^ZENTRO_LOCAL_API_PORT:STRING=//p' "$build/CMakeCache.txt")
key_file=$(sed -n 's/^ZENTRO_LOCAL_SECRET_KEY_FILE:STRING=//p' "$build/CMakeCache.txt")
callback_port=$((port + 1))
# A demo secret: version 3, a signing key, a 32-byte AES key in Base64 without
# its "=", and a program id. Real programs get theirs from the sandbox.
secret="3,demo-signing-key,$(printf 'demo AES key of thirty-two bytes' | base64 -w0 | tr -d =),demo-program"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

wait_for() {  # wait_for FILE TEXT: until TEXT shows up in FILE
  for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "timed out waiting for: $2" >&2; cat "$1" >&2; return 1
}

mkdir -p "$(dirname "$key_file")"
printf '%s\n' "$secret" > "$key_file"
log=$(mktemp -d)

echo "### starting the platform simulator on 127.0.0.1:$port"
"$sim" serve --port "$port" --secret "$secret" \
  --canned "$(dirname "$0")/../examples/demo_canned.json" > "$log/sim.out" 2>&1 &
pids+=($!)
wait_for "$log/sim.out" "listening"

echo
echo "### client road: invoke APIs through a client handle"
"$build/examples/invoke_demo"

echo
echo "### callback road: the simulator sends a callback to the program's web server"
"$build/examples/callback_server" "$callback_port" 1 > "$log/server.out" 2>&1 &
pids+=($!)
wait_for "$log/server.out" "listening"
"$sim" callback --url "http://127.0.0.1:$callback_port/callback" --secret "$secret" \
  --fields '{"corpid":"demo-corp","agentid":1000001,"call_type":1,"is_async":false,"data":"{\"event\":\"msg_arrived\"}","job_info":"demo-job","ability_id":"demo-ability","notify_id":"00112233445566778899aabbccddeeff"}' \
  --req-id demoReqId0000001
sleep 0.2
echo
echo "### what the program's web server did"
cat "$log/server.out"
rm -rf "$log"
