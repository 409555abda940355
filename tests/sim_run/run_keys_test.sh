#!/usr/bin/env bash
# Two "zentro-sim run" of one user at once, each with its own secret: each
# program reads its own run's key (a shared key file would let the second
# run's secret reach the first program, whose calls the first gateway then
# refuses). "zentro-sim callback" without a secret finds the key of the run
# whose program listens on the URL's port, and says which runs there are
# when it cannot tell.
#   run_keys_test.sh ZENTRO_SIM RUN_PROBE
set -euo pipefail
sim=$1
probe=$2
. "$(dirname "$0")/run_test_common.sh"
aes_a=$(head -c 32 /dev/urandom | base64 | tr -d '=\n')
aes_b=$(head -c 32 /dev/urandom | base64 | tr -d '=\n')
echo "3,sign-a,$aes_a,prog-a" > "$tmp/a.secret"
echo "4,sign-b,$aes_b,prog-b" > "$tmp/b.secret"

start_runs() {  # start_runs PROGRAM ARGS...: runs a and b, each key file in $tmp/RUN.key
  for r in a b; do
    "$sim" run --port 0 --secret-file "$tmp/$r.secret" -- "$@" > "$tmp/$r.out" 2>&1 &
    pids+=($!)
  done
  for r in a b; do
    wait_line "$tmp/$r.out" '^zentro-sim run: gateway on .*, key file \(.*\)$' > "$tmp/$r.key" ||
      fail "run $r did not start"
  done
}

start_runs "$probe" "$tmp/go"
[ "$(cat "$tmp/a.key")" != "$(cat "$tmp/b.key")" ] || fail "both runs use one key file"
# Both runs have written their keys; only now do the programs read them.
touch "$tmp/go"
for r in a b; do
  wait_line "$tmp/$r.out" '^invoke -> \(-*[0-9]*\)$' > "$tmp/$r.rc" || fail "program $r made no call"
  [ "$(cat "$tmp/$r.rc")" = 0 ] || fail "program $r: invoke -> $(cat "$tmp/$r.rc")"
  wait_line "$tmp/$r.out" '^listening on 127\.0\.0\.1:\([0-9]*\)$' > "$tmp/$r.port" || fail "program $r does not listen"
done

fields='{"corpid":"c","agentid":1,"data":"{}"}'
callback() {  # callback RUN [OPTIONS...]: a callback to RUN's program, no secret given
  local r=$1
  shift
  set +e
  "$sim" callback --url "http://127.0.0.1:$(cat "$tmp/$r.port")/callback" --fields "$fields" "$@" \
    > "$tmp/cb.out" 2>&1
  echo $? > "$tmp/cb.rc"
  set -e
}
# Each run's key is found by the port its program listens on.
for r in b a; do
  callback "$r"
  [ "$(cat "$tmp/cb.rc")" = 0 ] || fail "callback to $r: $(cat "$tmp/cb.out")"
  grep -qF "the secret of zentro-sim run (pid " "$tmp/cb.out" || fail "key not found by itself: $(cat "$tmp/cb.out")"
  grep -qF "$(cat "$tmp/$r.key")" "$tmp/cb.out" || fail "callback to $r took another key: $(cat "$tmp/cb.out")"
  wait_line "$tmp/$r.out" '^callback -> \(.*\)$' | grep -qx accepted || fail "program $r rejected the callback"
done
for i in 0 1; do
  wait "${pids[$i]}" || fail "run $i exited $?"
done
pids=()

# With no program listening there, two runs are too many to choose from.
start_runs sleep 30
echo 1 > "$tmp/a.port"
callback a
[ "$(cat "$tmp/cb.rc")" = 2 ] || fail "callback chose among two runs: $(cat "$tmp/cb.out")"
for r in a b; do
  grep -qF "$(cat "$tmp/$r.key")" "$tmp/cb.out" || fail "run $r not listed: $(cat "$tmp/cb.out")"
done
echo "two runs at once: own keys, callbacks find theirs"
