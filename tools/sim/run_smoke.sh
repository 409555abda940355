#!/usr/bin/env bash
# zentro-sim run as a program sees it: the environment that puts the
# development runtime in front, the key folder of its own with the key file,
# the command it prints for callbacks, the exit status it forwards, usage
# errors that say what is missing, and a gateway that is gone when run
# returns, also when the program was killed or run itself was told to stop.
#   run_smoke.sh path/to/zentro-sim
set -euo pipefail
sim=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
secret="5,consumer-sign-key,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8,consumer-prog"
echo "$secret" > "$tmp/secret"
run() { "$sim" run --port 0 --secret-file "$tmp/secret" -- "$@"; }
gateway_port() { sed -n 's/^zentro-sim run: gateway on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$1"; }
closed() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# The program's environment, its key folder and the key file in it.
run sh -c 'echo "LD=$LD_LIBRARY_PATH"; echo "PORT=$ZENTRO_SIM_PORT"; echo "JAVA=$JAVA_TOOL_OPTIONS"
  echo "KEYS=$ZENTRO_SIM_KEY_FOLDER"; echo "MODE=$(stat -c %a "$ZENTRO_SIM_KEY_FOLDER")"
  echo "KEY=$(cat "$ZENTRO_SIM_KEY_FOLDER/secret_key")"' \
  > "$tmp/env" 2> "$tmp/err" || fail "env program: $(cat "$tmp/err")"
port=$(gateway_port "$tmp/err")
[ -n "$port" ] || fail "no gateway line: $(cat "$tmp/err")"
runtime=$(sed -n 's/^LD=\([^:]*\).*/\1/p' "$tmp/env")
[ -f "$runtime/libzentro_spec_sdk.so.1" ] || fail "LD_LIBRARY_PATH does not start with the runtime: $(cat "$tmp/env")"
grep -qx "PORT=$port" "$tmp/env" || fail "ZENTRO_SIM_PORT is not $port: $(cat "$tmp/env")"
grep -qx "JAVA=-Dzentro.library=$runtime/libzentro_spec_sdk.so.1" "$tmp/env" ||
  fail "JAVA_TOOL_OPTIONS: $(cat "$tmp/env")"
closed "$port" || fail "gateway still listens after the program ended"
base=/tmp/zentro-sim-$(id -u)
keys=$(sed -n 's/^KEYS=//p' "$tmp/env")
case "$keys" in "$base"/run-*) ;; *) fail "key folder '$keys' is not a run folder in $base" ;; esac
grep -qx "MODE=700" "$tmp/env" || fail "key folder is not private: $(cat "$tmp/env")"
grep -qx "KEY=$secret" "$tmp/env" || fail "key file does not hold the secret: $(cat "$tmp/env")"
[ "$(stat -c %a "$base")" = 700 ] || fail "$base is not private"
[ ! -e "$keys" ] || fail "the run's key folder is left behind"
# The command that sends the program a callback names the run's key file.
grep -qF "zentro-sim run:   zentro-sim callback --secret-file $keys/secret_key --fields '{" "$tmp/err" ||
  fail "no callback command: $(cat "$tmp/err")"

# Every refused request shows the gateway's verdict line.
run python3 -c '
import http.client, os, ssl
ctx = ssl._create_unverified_context()
for path in ("/cgi-bin/no_such_api", "/cgi-bin/chatdata/sync_msg"):
    c = http.client.HTTPSConnection("127.0.0.1", int(os.environ["ZENTRO_SIM_PORT"]), context=ctx)
    c.request("POST", path, body="x", headers={"Content-Type": "text/plain"})
    c.getresponse().read()
' > "$tmp/refused" 2>&1 || fail "refused-request program: $(cat "$tmp/refused")"
[ "$(grep -c '^zentro-sim run: refused: POST /cgi-bin/' "$tmp/refused")" = 2 ] ||
  fail "not one verdict line per refused request: $(cat "$tmp/refused")"
grep -q '^zentro-sim run: refused: POST /cgi-bin/chatdata/sync_msg -> 4[0-9][0-9] (.*version' "$tmp/refused" ||
  fail "verdict line lacks the check that failed: $(cat "$tmp/refused")"
grep -q "2 requests, 0 accepted" "$tmp/refused" || fail "no summary: $(cat "$tmp/refused")"

# Exit statuses: the program's own, 128 + a signal that ended it, 127 for a
# program that cannot start, 2 for a usage error.
check_status() {  # check_status EXPECTED COMMAND...
  local want=$1
  shift
  set +e
  "$@" > "$tmp/out" 2>&1
  local got=$?
  set -e
  [ "$got" = "$want" ] || fail "$* exited $got, expected $want: $(cat "$tmp/out")"
}
check_status 7 run sh -c 'exit 7'
check_status 137 run sh -c 'kill -KILL $$'
port=$(gateway_port "$tmp/out")
closed "$port" || fail "gateway still listens after the program was killed"
check_status 127 run "$tmp/no such program"
grep -qF "cannot start $tmp/no such program: No such file or directory" "$tmp/out" || fail "no reason: $(cat "$tmp/out")"
chmod -x "$tmp/secret"
check_status 127 run "$tmp/secret"
grep -qF "cannot start $tmp/secret: Permission denied" "$tmp/out" || fail "no reason: $(cat "$tmp/out")"
# Usage errors name what is missing.
check_status 2 "$sim" run --port 0 sh -c true
grep -qF '"--" is missing before the program: zentro-sim run [OPTIONS] -- sh ...' "$tmp/out" || fail "$(cat "$tmp/out")"
check_status 2 "$sim" run ./app
grep -qF '"--" is missing before the program' "$tmp/out" || fail "$(cat "$tmp/out")"
check_status 2 "$sim" run --port 0 --
grep -qF 'the program to run is missing after "--"' "$tmp/out" || fail "$(cat "$tmp/out")"
check_status 2 "$sim" run --port
grep -qF -- '--port needs a value' "$tmp/out" || fail "$(cat "$tmp/out")"
# A secret file whose AES key keeps its padding says which field and how.
sed 's/Hh8,/Hh8=,/' "$tmp/secret" > "$tmp/padded"
check_status 1 "$sim" run --port 0 --secret-file "$tmp/padded" -- true
grep -qF 'the AES key (third field) has 44 characters and ends in "="' "$tmp/out" || fail "$(cat "$tmp/out")"

# SIGTERM to run reaches the program; run waits for it, then stops.
"$sim" run --port 0 --secret-file "$tmp/secret" -- \
  sh -c 'trap "echo program got TERM; exit 3" TERM; echo ready; while :; do sleep 0.05; done' \
  > "$tmp/term" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q ready "$tmp/term" && break; sleep 0.05; done
kill -TERM "$pid"
set +e
wait "$pid"
got=$?
set -e
[ "$got" = 3 ] || fail "run exited $got after SIGTERM: $(cat "$tmp/term")"
grep -q "program got TERM" "$tmp/term" || fail "the program never saw SIGTERM"
closed "$(gateway_port "$tmp/term")" || fail "gateway still listens after SIGTERM"
echo "zentro-sim run smoke test passed"
