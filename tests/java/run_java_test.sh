#!/bin/sh
# Runs one JNI test group (see JniTestDriver) and fails when the run fails or
# when -Xcheck:jni printed any warning: a JNI warning is a bug in the bindings
# even when every assertion held.
# Usage: run_java_test.sh JAVA GROUP [JVM options...]
set -u
java=$1
group=$2
shift 2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$java" "$@" com.velmora.zentro.JniTestDriver "$group" >"$out" 2>&1
status=$?
cat "$out"
if grep -n "WARNING" "$out" >/dev/null; then
  echo "FAILED: -Xcheck:jni warnings:"
  grep -n "WARNING" "$out"
  exit 1
fi
exit $status
