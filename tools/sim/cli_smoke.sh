#!/usr/bin/env bash
# Smoke test of the zentro-sim program: help and version, it starts on a free
# port (the secret read from a file), reports it, refuses bad options, reports "no response" from a non-callback peer, and
# stops cleanly on SIGTERM and on a closed standard input.
# Usage: cli_smoke.sh path/to/zentro-sim
set -euo pipefail
sim=$1
line="7,signkey123,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8,prog1"
tmp=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

wait_port() {  # prints the port once the listening line shows up
  for _ in $(seq 100); do
    p=$(sed -n 's/^zentro-sim listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$1")
    [ -n "$p" ] && { echo "$p"; return 0; }
    sleep 0.05
  done
  return 1
}

# --help and --version answer on standard output and exit 0; a usage error
# prints the same usage on standard error.
"$sim" --help >"$tmp/help" 2>"$tmp/help.err" || fail "--help exit $?"
grep -q '^  zentro-sim callback' "$tmp/help" && [ ! -s "$tmp/help.err" ] || fail "--help output"
[ "$("$sim" --version)" = "zentro-sim $(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")" ] ||
  fail "--version: $("$sim" --version)"

# Usage errors exit 2.
set +e
"$sim" serve --secret "$line" --secret-file "$tmp/none" >/dev/null 2>&1; [ $? -eq 2 ] || fail "--secret with --secret-file"
"$sim" serve --secret-file "$tmp/none" >/dev/null 2>&1; [ $? -eq 2 ] || fail "missing --secret-file accepted"
"$sim" callback --url http://127.0.0.1:1/cb --secret "$line" --fields @"$tmp/none" >/dev/null 2>&1; [ $? -eq 2 ] || fail "missing --fields file accepted"
"$sim" serve --secret "0,k,x,p" >/dev/null 2>&1; [ $? -eq 2 ] || fail "incomplete secret accepted"
"$sim" serve --secret "$line" --fault sync_msg=nonsense >/dev/null 2>&1; [ $? -eq 2 ] || fail "bad fault accepted"
"$sim" callback --url http://127.0.0.1:1/cb >/dev/null 2>&1; [ $? -eq 2 ] || fail "callback without secret"
t=http://127.0.0.1:1/cb
"$sim" callback --targets $t --url $t --secret "$line" --fields '{}' >/dev/null 2>&1; [ $? -eq 2 ] || fail "--targets with --url"
"$sim" callback --targets $t,,$t --secret "$line" --fields '{}' >/dev/null 2>&1; [ $? -eq 2 ] || fail "empty target accepted"
"$sim" callback --targets $t --secret "$line" --fields '{}' --replay-share 100 >/dev/null 2>&1; [ $? -eq 2 ] || fail "replays only accepted"
"$sim" callback --targets $t --secret "$line" --fields '{}' --concurrency 0 >/dev/null 2>&1; [ $? -eq 2 ] || fail "--concurrency 0 accepted"
"$sim" callback --targets $t --secret "$line" --fields '{}' --count -5 >/dev/null 2>&1; [ $? -eq 2 ] || fail "negative --count accepted"
"$sim" serve --secret "$line" --inspect localhost:0 >/dev/null 2>&1; [ $? -eq 2 ] || fail "named --inspect address accepted"
"$sim" serve --secret "$line" --inspect 0 --inspect-keep 0 >/dev/null 2>&1; [ $? -eq 2 ] || fail "--inspect-keep 0 accepted"
"$sim" serve --port 0 --secret "$line" --inspect 0.0.0.0:0 >"$tmp/remote.err" 2>&1; [ $? -eq 2 ] || fail "--inspect on every address without --inspect-allow-remote"
grep -q -- "--inspect-allow-remote" "$tmp/remote.err" || fail "refusal does not name --inspect-allow-remote: $(cat "$tmp/remote.err")"
"$sim" serve --port 0 --secret "$line" --inspect-allow-remote >/dev/null 2>&1; [ $? -eq 2 ] || fail "--inspect-allow-remote without --inspect"
"$sim" serve --secret "$line" --record "$tmp/no/such/dir" >/dev/null 2>&1; [ $? -eq 1 ] || fail "unwritable --record accepted"
ln -s "$tmp/elsewhere" "$tmp/planted"
"$sim" serve --port 0 --secret "$line" --record "$tmp/planted" >"$tmp/rec.err" 2>&1; [ $? -eq 1 ] || fail "--record followed a link"
grep -q "refusing the record file $tmp/planted: it is a symbolic link" "$tmp/rec.err" || fail "--record refusal: $(cat "$tmp/rec.err")"
[ ! -e "$tmp/elsewhere" ] || fail "--record created the link's target"
set -e

# Serve, then stop with SIGTERM.
"$sim" serve --port 0 --secret "$line" --fault sync_msg=status:503 --inspect 0 \
  --cert-host gateway.test --ca-out "$tmp/ca.pem" >"$tmp/out" 2>&1 &
pid=$!
port=$(wait_port "$tmp/out") || fail "no listening line: $(cat "$tmp/out")"
grep -q '^zentro-sim inspector on http://127\.0\.0\.1:[0-9]*/$' "$tmp/out" || fail "no inspector line"

# The gateway speaks TLS, so a plain-HTTP callback to it gets no response.
set +e
printf '%s\r\n' "$line" >"$tmp/secret"
printf '{"corpid":"c"}' >"$tmp/fields.json"
"$sim" callback --url "http://127.0.0.1:$port/cb" --secret-file "$tmp/secret" \
  --fields @"$tmp/fields.json" >"$tmp/cb" 2>&1
rc=$?
set -e
[ $rc -eq 1 ] || fail "callback exit $rc: $(cat "$tmp/cb")"
grep -q "NOT as expected: no response" "$tmp/cb" || fail "callback output: $(cat "$tmp/cb")"

# A fan-out the serving simulator sends for callback --inspector: its counts
# come back, and its inspector logged the delivery.
inspector=$(sed -n 's/^zentro-sim inspector on \(http.*\)$/\1/p' "$tmp/out")
set +e
"$sim" callback --targets http://127.0.0.1:1/cb --inspector "$inspector" --fields '{}' >"$tmp/fan" 2>&1
rc=$?
"$sim" callback --targets http://127.0.0.1:1/cb --inspector "$inspector" --secret "$line" --fields '{}' \
  >/dev/null 2>&1
rc_secret=$?
"$sim" callback --url http://127.0.0.1:1/cb --inspector "$inspector" --secret "$line" --fields '{}' \
  >/dev/null 2>&1
rc_url=$?
"$sim" callback --targets http://127.0.0.1:1/cb --inspector http://127.0.0.1:1/ --fields '{}' >"$tmp/fan2" 2>&1
rc_gone=$?
set -e
[ $rc -eq 1 ] && grep -qx "failed: 1" "$tmp/fan" && grep -qx "target http://127.0.0.1:1/cb: accepted 0, refused 0, failed 1" "$tmp/fan" ||
  fail "fan-out through the inspector ($rc): $(cat "$tmp/fan")"
[ $rc_secret -eq 2 ] && [ $rc_url -eq 2 ] || fail "--inspector with --secret ($rc_secret) or --url ($rc_url)"
[ $rc_gone -eq 1 ] && grep -q "cannot reach the inspector" "$tmp/fan2" || fail "inspector gone ($rc_gone): $(cat "$tmp/fan2")"
python3 -c 'import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1] + "api/requests?kind=callback").read().decode())' \
  "$inspector" >"$tmp/logged"
grep -q '"fan_out":1,"replica":1,"outcome":"failed"' "$tmp/logged" || fail "delivery not logged: $(cat "$tmp/logged")"

kill -TERM "$pid"
wait "$pid" || fail "serve exited $? after SIGTERM"
pid=""
grep -q "zentro-sim stopped (1 connections accepted)" "$tmp/out" || fail "no stop line: $(cat "$tmp/out")"
grep -q "BEGIN CERTIFICATE" "$tmp/ca.pem" || fail "no CA written"

# Beyond loopback the inspector prints its access token and a login link.
"$sim" serve --port 0 --secret "$line" --inspect 0.0.0.0:0 --inspect-allow-remote \
  --until-stdin-eof </dev/null >"$tmp/remote.out" 2>&1 || fail "remote inspector: $(cat "$tmp/remote.out")"
grep -Eq '^zentro-sim inspector access token: [0-9a-f]{64} ' "$tmp/remote.out" || fail "no token line: $(cat "$tmp/remote.out")"
grep -Eq '^zentro-sim inspector login link \(works once\): http://127\.0\.0\.1:[0-9]+/login\?code=[0-9a-f]{64}$' "$tmp/remote.out" ||
  fail "no login line: $(cat "$tmp/remote.out")"

# Serve until standard input closes.
mkfifo "$tmp/in"
"$sim" serve --port 0 --secret-file "$tmp/secret" --until-stdin-eof <"$tmp/in" >"$tmp/out2" 2>&1 &
pid=$!
exec 3>"$tmp/in"
wait_port "$tmp/out2" >/dev/null || fail "no listening line (stdin mode)"
exec 3>&-
wait "$pid" || fail "serve exited $? after stdin closed"
pid=""
# The CONNECT proxy: a 407 for a CONNECT without the credentials it wants,
# a line per tunnel that names the credentials without their value, and a
# clean stop on SIGTERM.
"$sim" proxy --port 0 --fault nonsense >/dev/null 2>&1 && fail "bad proxy fault accepted"
"$sim" proxy --port 0 --require-auth u:pw-77 --record "$tmp/tunnels.jsonl" >"$tmp/proxy.out" 2>&1 &
pid=$!
for _ in $(seq 100); do
  pport=$(sed -n 's/^zentro-sim proxy listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$tmp/proxy.out")
  [ -n "$pport" ] && break
  sleep 0.05
done
[ -n "$pport" ] || fail "no proxy listening line: $(cat "$tmp/proxy.out")"
exec 4<>"/dev/tcp/127.0.0.1/$pport"
printf 'CONNECT localhost:1 HTTP/1.1\r\nProxy-Authorization: Basic d3Jvbmc=\r\n\r\n' >&4
read -r answer <&4 || true
exec 4<&-
case "$answer" in "HTTP/1.1 407"*) ;; *) fail "proxy answered: $answer" ;; esac
for _ in $(seq 100); do grep -q '^tunnel: ' "$tmp/proxy.out" && break; sleep 0.05; done
kill -TERM "$pid"
wait "$pid" || fail "proxy exited $? after SIGTERM"
pid=""
grep -q '^tunnel: CONNECT localhost:1 HTTP/1.1 proxy-authorization=present status=407 clear-text-http=no' "$tmp/proxy.out" ||
  fail "no tunnel line: $(cat "$tmp/proxy.out")"
grep -q 'd3Jvbmc' "$tmp/proxy.out" "$tmp/tunnels.jsonl" && fail "a credential in the proxy's record"
grep -q '"status":407' "$tmp/tunnels.jsonl" || fail "no JSON record: $(cat "$tmp/tunnels.jsonl")"
echo "zentro-sim smoke test passed"
