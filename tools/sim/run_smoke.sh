#!/usr/bin/env bash
# zentro-sim run as a program sees it: the environment that puts the
# development runtime in front, the key file it writes, the exit status it
# forwards, and a gateway that is gone when run returns, also when the
# program was killed or run itself was told to stop.
#   run_smoke.sh path/to/zentro-sim
set -euo pipefail
sim=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# Every test that writes the runtime's key file writes this same line, so
# that test runs of several build trees of one user cannot disturb each
# other through it (tests/install/staged_install_test.sh).
secret="5,consumer-sign-key,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8,consumer-prog"
echo "$secret" > "$tmp/secret"
run() { "$sim" run --port 0 --secret-file "$tmp/secret" -- "$@"; }
gateway_port() { sed -n 's/^zentro-sim run: gateway on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$1"; }
closed() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# The program's environment and the key file.
run sh -c 'echo "LD=$LD_LIBRARY_PATH"; echo "PORT=$ZENTRO_SIM_PORT"; echo "JAVA=$JAVA_TOOL_OPTIONS"' \
  > "$tmp/env" 2> "$tmp/err" || fail "env program: $(cat "$tmp/err")"
port=$(gateway_port "$tmp/err")
[ -n "$port" ] || fail "no gateway line: $(cat "$tmp/err")"
runtime=$(sed -n 's/^LD=\([^:]*\).*/\1/p' "$tmp/env")
[ -f "$runtime/libzentro_spec_sdk.so.1" ] || fail "LD_LIBRARY_PATH does not start with the runtime: $(cat "$tmp/env")"
grep -qx "PORT=$port" "$tmp/env" || fail "ZENTRO_SIM_PORT is not $port: $(cat "$tmp/env")"
grep -qx "JAVA=-Dzentro.library=$runtime/libzentro_spec_sdk.so.1" "$tmp/env" ||
  fail "JAVA_TOOL_OPTIONS: $(cat "$tmp/env")"
closed "$port" || fail "gateway still listens after the program ended"
folder=/tmp/zentro-sim-$(id -u)
[ "$(stat -c %a "$folder")" = 700 ] || fail "$folder is not private"
[ "$(cat "$folder/secret_key")" = "$secret" ] || fail "key file does not hold the secret"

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
check_status 2 "$sim" run --port 0 sh -c true
check_status 2 "$sim" run --port 0 --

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
