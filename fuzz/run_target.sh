#!/bin/sh
# run_target.sh FUZZER WORK_DIR CORPUS_DIR SECONDS [libFuzzer flags...]
# Replays every input of CORPUS_DIR (a crash fails at once), then fuzzes for
# SECONDS with the target's dictionary (dict/NAME.dict) when it has one. New
# inputs and crash artefacts go to WORK_DIR, so the committed corpus is never
# written. Exits non-zero on any finding.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
fuzzer=$1 work=$2 corpus=$3 seconds=$4
shift 4
dict="$here/dict/$(basename "$fuzzer").dict"
[ -f "$dict" ] && set -- "-dict=$dict" "$@"
mkdir -p "$work/corpus" "$work/artifacts"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$@" \
  "$work/corpus" "$corpus"
