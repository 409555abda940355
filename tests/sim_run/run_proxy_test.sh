#!/usr/bin/env bash
# zentro-sim run --via-proxy --inspect: a program that takes its proxy from
# the environment reaches the gateway through the proxy run put in front of
# it, with the proxy's credentials on the CONNECT; the inspector lists the
# tunnel (target, credentials present but never shown, bytes, no clear-text
# HTTP) and the call's phases; run counts the requests that came through
# the proxy and those that went round it (a program that never turns the
# proxy on).
#   run_proxy_test.sh ZENTRO_SIM RUN_PROBE
set -euo pipefail
sim=$1
probe=$2
. "$(dirname "$0")/run_test_common.sh"
get() {  # get URL OUT
  python3 -c 'import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1], timeout=30).read().decode())' \
    "$1" > "$2"
}
aes=$(head -c 32 /dev/urandom | base64 | tr -d '=\n')
echo "6,sign-proxy,$aes,prog-proxy" > "$tmp/secret"
password='pa:ss w@rd%'  # needs percent-encoding in a URL
fields='{"corpid":"c","agentid":1,"data":"{}"}'

# start NAME PROBE_ARGS...: a run with the proxy and the inspector.
start() {
  local name=$1
  shift
  "$sim" run --port 0 --secret-file "$tmp/secret" --via-proxy --proxy-require-auth "dev:$password" \
    --inspect 0 -- "$probe" "$tmp/$name.go" "$@" > "$tmp/$name.out" 2>&1 &
  pids+=($!)
  run_pid=$!
  inspector=$(wait_line "$tmp/$name.out" '^zentro-sim run: inspector on \(http.*\)$') ||
    fail "$name: no inspector line"
  gateway=$(wait_line "$tmp/$name.out" '^zentro-sim run: gateway on 127\.0\.0\.1:\([0-9]*\),.*') ||
    fail "$name: no gateway line"
  key=$(wait_line "$tmp/$name.out" '^zentro-sim run: gateway on .*, key file \(.*\)$')
  touch "$tmp/$name.go"
  wait_line "$tmp/$name.out" '^invoke -> \(-*[0-9]*\)$' > "$tmp/$name.rc" || fail "$name: no call"
  [ "$(cat "$tmp/$name.rc")" = 0 ] || fail "$name: invoke -> $(cat "$tmp/$name.rc")"
  port=$(wait_line "$tmp/$name.out" '^listening on 127\.0\.0\.1:\([0-9]*\)$') ||
    fail "$name: program does not listen"
}
# finish NAME: the callback that ends the program, then run's exit.
finish() {
  "$sim" callback --url "http://127.0.0.1:$port/callback" --secret-file "$key" \
    --fields "$fields" > "$tmp/$1.cb.out" 2>&1 || fail "$1: callback"
  wait "$run_pid" || fail "$1: run exited $?"
}

# Through the proxy.
start through --environment-proxy
grep -q '^zentro-sim run: proxy on http://127\.0\.0\.1:[0-9]* in front of the gateway' "$tmp/through.out" ||
  fail "no proxy line"
get "${inspector}api/tunnels" "$tmp/tunnels.json"
get "${inspector}api/requests?kind=request" "$tmp/requests.json"
get "${inspector}api/info" "$tmp/info.json"
python3 - "$tmp" "$gateway" <<'PY' || fail "inspector's view of the tunnel"
import json, sys
tmp, gateway = sys.argv[1], sys.argv[2]
tunnels = json.load(open(tmp + "/tunnels.json"))
assert tunnels["total"] == 1 and len(tunnels["tunnels"]) == 1, tunnels
t = tunnels["tunnels"][0]
assert t["target"] == "127.0.0.1:" + gateway, t
assert t["proxy_authorization"] is True, t
# The call does not keep its connection: the tunnel may be closed already.
assert t["status"] == 200 and t["outcome"] in ("relaying", "closed"), t
assert t["bytes_up"] > 0 and t["bytes_down"] > 0, t
assert t["clear_text_http"] is False, t
names = [h[0].lower() for h in t["headers"]]
assert "proxy-authorization" in names, t
info = json.load(open(tmp + "/info.json"))
assert info["proxy_port"] == tunnels["proxy_port"] > 0, info
rows = json.load(open(tmp + "/requests.json"))["entries"]
assert len(rows) == 1 and rows[0]["ok"], rows
p = rows[0]["phases"]
assert p["request_on_connection"] == 1 and p["tls_us"] > 0 and p["bytes_in"] > 0, p
PY
finish through
grep -q '^zentro-sim run: proxy: 1 tunnels; 1 of the requests came through one, 0 went round it$' \
  "$tmp/through.out" || fail "run's proxy count"
for f in "$tmp"/*.json "$tmp"/*.out; do
  ! grep -qF "$password" "$f" || fail "the proxy password shows in $f"
  ! grep -q 'pa%3Ass' "$f" || fail "the encoded proxy password shows in $f"
done

# A program that never turns the proxy on goes round it, and run says so.
start round
get "${inspector}api/tunnels" "$tmp/round-tunnels.json"
grep -q '"total":0' "$tmp/round-tunnels.json" || fail "a tunnel without a proxied program"
finish round
grep -q '^zentro-sim run: proxy: 0 tunnels; 0 of the requests came through one, 1 went round it$' \
  "$tmp/round.out" || fail "run's count of a request that went round the proxy"

# The program's environment: the proxy, and no exemption for loopback.
no_proxy=127.0.0.1,localhost NO_PROXY=localhost "$sim" run --port 0 --via-proxy -- \
  sh -c 'echo "P=$https_proxy"; echo "Q=$HTTPS_PROXY"; echo "N=${no_proxy-unset},${NO_PROXY-unset}"' \
  > "$tmp/env.out" 2>&1 || fail "env program"
grep -qx 'P=http://127\.0\.0\.1:[0-9]*' "$tmp/env.out" || fail "https_proxy"
grep -qx 'Q=http://127\.0\.0\.1:[0-9]*' "$tmp/env.out" || fail "HTTPS_PROXY"
grep -qx 'N=unset,unset' "$tmp/env.out" || fail "no_proxy kept"
# Usage errors.
set +e
"$sim" run --proxy-require-auth a:b -- true > "$tmp/usage.out" 2>&1
rc=$?
set -e
[ "$rc" = 2 ] && grep -q -- '--proxy-require-auth goes with --via-proxy' "$tmp/usage.out" ||
  fail "usage: $rc"
echo "zentro-sim run --via-proxy: as expected"
