#!/usr/bin/env bash
# Installs the build into a scratch prefix (cmake --install --prefix) and uses
# it the way an outside project does: the layout, every installed header
# compiled alone with the flags that pkg-config gives, the CMake package and
# its version rule, and the consumer programs built by their own CMake and
# make invocations.
# Then each consumer runs against the simulator through the installed
# `zentro-sim run`, and the Java classes must find the installed library by
# themselves.
#   staged_install_test.sh BUILD_DIR SOURCE_DIR WORK_DIR JNI_INCLUDE_DIR [JAVAC JAVA]
set -euo pipefail
build=$1
src=$2
work=$3
jni_include=$4
javac=${5:-}
java=${6:-}

fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo "== $*"; }

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

step "cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || {
  cat "$work/install.log"; fail "cmake --install"; }

libdir=$(cd "$prefix" && ls -d lib/*/libzentro_spec_sdk.so.1 2>/dev/null | xargs -r dirname)
[ -n "$libdir" ] || fail "no libzentro_spec_sdk.so.1 under lib/<triplet>"
step "library in $libdir"
for f in libzentro_spec_sdk.so libzentro_spec_sdk.so.1; do
  [ -L "$prefix/$libdir/$f" ] || fail "$libdir/$f is not a link"
done
real=$(readlink -f "$prefix/$libdir/libzentro_spec_sdk.so")
[ "$(basename "$real")" = libzentro_spec_sdk.so.1.4.0 ] || fail "link points at $real"
soname=$(objdump -p "$real" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libzentro_spec_sdk.so.1 ] || fail "SONAME is '$soname'"

# The headers a user includes, as the README's table of installed files
# lists them, and no internal one (the JNI layer's need jni.h and are not
# for users).
step "public headers only"
expected="ZentroSpecSdk.h ZentroSpecSdk_C.h iBase64.h iMd5.h iNetUtil.h iStrUtil.h zentro_export.h zentro_version.h"
for h in $expected; do
  grep -q "\`$h\`" "$src/README.md" || fail "README.md does not list the installed header $h"
done
actual=$(cd "$prefix/include/zentro" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | xargs)
[ "$actual" = "$(printf '%s\n' $expected | LC_ALL=C sort | xargs)" ] ||
  fail "installed headers: '$actual', expected '$expected'"
[ "$(cd "$prefix/include" && ls)" = zentro ] || fail "files beside include/zentro"

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
cflags=$(pkg-config --cflags zentro-spec-sdk)
[ "$(pkg-config --modversion zentro-spec-sdk)" = 1.4.0 ] || fail "pkg-config version"

# Each header alone, under the flags pkg-config gives and under the plain
# <zentro/...> spelling of a prefix on the default include path, with no
# other flag (no JDK, no HTTP, JSON or TLS library of the implementation).
step "each header compiles alone"
for h in $expected; do
  extra=()
  for spelling in "$cflags|$h" "-I$prefix/include|zentro/$h"; do
    flags=${spelling%%|*}
    name=${spelling#*|}
    # shellcheck disable=SC2086
    printf '#include <%s>\n' "$name" | g++ -std=c++17 -Wall -Wextra -Werror -pedantic \
      $flags "${extra[@]}" -x c++ -M - > "$work/deps" 2> "$work/err" || {
      cat "$work/err"; fail "$name with $flags (C++)"; }
    if grep -Eq 'httplib|rapidjson|openssl' "$work/deps"; then
      fail "$name pulls in an implementation library"
    fi
    printf '#include <%s>\nint zentro_header_check;\n' "$name" | g++ -std=c++17 -Wall -Wextra \
      -Werror -pedantic $flags "${extra[@]}" -x c++ -fsyntax-only - 2> "$work/err" || {
      cat "$work/err"; fail "$name with $flags (C++)"; }
  done
done
for h in ZentroSpecSdk_C.h zentro_export.h zentro_version.h; do
  # shellcheck disable=SC2086
  printf '#include <%s>\nint zentro_header_check;\n' "$h" | gcc -std=c99 -Wall -Wextra -Werror \
    -pedantic $cflags -x c -fsyntax-only - 2> "$work/err" || {
    cat "$work/err"; fail "$h as C99"; }
done

step "CMake package and its version rule"
probe=$work/version_probe
mkdir -p "$probe"
cat > "$probe/CMakeLists.txt" <<'PROBE'
cmake_minimum_required(VERSION 3.16)
project(version_probe LANGUAGES C)
find_package(ZentroSpecSdk ${WANT} REQUIRED)
if(NOT TARGET Zentro::SpecSdk)
  message(FATAL_ERROR "no Zentro::SpecSdk")
endif()
PROBE
for want in 1 1.0 1.4 1.4.0; do
  cmake -S "$probe" -B "$probe/b-$want" -DCMAKE_PREFIX_PATH="$prefix" -DWANT="$want" \
    > "$work/probe.log" 2>&1 || { cat "$work/probe.log"; fail "find_package($want)"; }
done
for want in 0.9 1.5 2.0; do
  if cmake -S "$probe" -B "$probe/b-$want" -DCMAKE_PREFIX_PATH="$prefix" -DWANT="$want" \
    > "$work/probe.log" 2>&1; then
    fail "find_package($want) accepted version 1.4.0"
  fi
done

# The examples of the README's first steps, built as it says: the compile
# lines of its "use it" sections (pkg-config; the rpath only because this
# prefix is no system one), the C++ one also with its CMake package, and the
# C one with its Makefile.
rpath="-Wl,-rpath,$(pkg-config --variable=libdir zentro-spec-sdk)"
readme_line() {  # the README's compile line that starts with $1
  grep -m1 "^$1 " "$src/README.md" || fail "README.md has no line starting with '$1 '"
}
step "C++ example: the README's line"
mkdir -p "$work/cpp-line"
line=$(readme_line "g++ -std=c++17")
(cd "$src/examples/consumers/cpp" && eval "${line/-o app/-o $work/cpp-line/app} $rpath") \
  > "$work/cpp-line.log" 2>&1 || { cat "$work/cpp-line.log"; fail "C++ example, README line: $line"; }

step "C++ example (find_package)"
cmake -S "$src/examples/consumers/cpp" -B "$work/cpp" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release > "$work/cpp.log" 2>&1 &&
  cmake --build "$work/cpp" >> "$work/cpp.log" 2>&1 || { cat "$work/cpp.log"; fail "C++ consumer"; }

step "C example: the README's line and the Makefile"
mkdir -p "$work/c"
line=$(readme_line "cc -std=c99")
(cd "$src/examples/consumers/c" && eval "${line/-o app/-o $work/c/app} $rpath") \
  > "$work/c.log" 2>&1 || { cat "$work/c.log"; fail "C example, README line: $line"; }
make -s -C "$src/examples/consumers/c" OUT="$work/c" LDFLAGS="$rpath" > "$work/c.log" 2>&1 || {
  cat "$work/c.log"; fail "C consumer"; }

for exe in "$work/cpp/app" "$work/cpp-line/app" "$work/c/app" "$work/c/c_consumer"; do
  lib=$(ldd "$exe" | awk '/libzentro_spec_sdk/ {print $3}')
  [ "$(readlink -f "$lib")" = "$real" ] || fail "$exe loads '$lib', not the installed library"
done

if [ -n "$javac" ]; then
  step "Java consumer (installed jar only)"
  jar=$prefix/share/java/zentro-spec-sdk.jar
  [ -L "$jar" ] && [ -f "$prefix/share/java/zentro-spec-sdk-1.4.0.jar" ] || fail "jar layout"
  "$(dirname "$javac")/jar" --describe-module --file "$jar" | grep -q '^com.velmora.zentro automatic' ||
    fail "the jar is not the automatic module com.velmora.zentro"
  [ -f "$prefix/share/java/zentro-spec-sdk-1.4.0-javadoc.jar" ] || fail "no Javadoc jar beside the jar"
  mkdir -p "$work/java"
  "$javac" -Xlint:all -Werror -cp "$jar" -d "$work/java" \
    "$src/examples/consumers/java/Consumer.java" "$src/tests/install/LoadCheck.java" ||
    fail "Java consumer"
  # Without any property the classes load the library of their own prefix,
  # by its SONAME file.
  "$java" -cp "$work/java:$jar" LoadCheck > "$work/load.out" 2>&1 || {
    cat "$work/load.out"; fail "LoadCheck"; }
  loaded=$(grep '^loaded ' "$work/load.out")
  [ "$loaded" = "loaded $prefix/$libdir/libzentro_spec_sdk.so.1.4.0" ] || fail "Java $loaded"
fi

# The consumers, linked against the shipped library, run unchanged against
# the simulator. The secret is the one of tools/sim/run_smoke.sh: all runs
# of one user share the runtime's key file, also runs of other build trees.
secret_file=$work/secret
echo "5,consumer-sign-key,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8,consumer-prog" > "$secret_file"
secret=$(cat "$secret_file")
fields='{"corpid":"callback-corp","agentid":2000002,"call_type":1,"is_async":false,"data":"{\"event\":\"consumer\"}","job_info":"callback-job","ability_id":"callback-ability","notify_id":"00112233445566778899aabbccddeeff"}'
# Both roads: the program calls an API, then serves one callback that the
# simulator sends (and checks the reply of), then calls an API under the
# callback's identity. The gateway must have accepted both calls. Each
# program listens on the port it is given (0: any free one) and says which.
run_consumer() {  # run_consumer NAME PROGRAM ARGS...
  local name=$1 port="" pid
  shift
  step "$name through zentro-sim run"
  # Made here: the background job's own redirection may come after the
  # first look below.
  : > "$work/$name.out"
  "$prefix/bin/zentro-sim" run --port 0 --secret-file "$secret_file" -- "$@" \
    > "$work/$name.out" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    port=$(sed -n 's/^callback server listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/$name.out")
    [ -n "$port" ] && break
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.05
  done
  if [ -z "$port" ]; then
    kill "$pid" 2> /dev/null || true
    cat "$work/$name.out"; fail "$name never listened for its callback"
  fi
  "$prefix/bin/zentro-sim" callback --url "http://127.0.0.1:$port/callback" --secret "$secret" \
    --fields "$fields" > "$work/$name.callback" 2>&1 || {
    kill "$pid" 2> /dev/null || true
    cat "$work/$name.out" "$work/$name.callback"; fail "$name: the callback reply is not as expected"; }
  wait "$pid" || { cat "$work/$name.out"; fail "$name against the simulator"; }
  grep -q "2 requests, 2 accepted" "$work/$name.out" || {
    cat "$work/$name.out"; fail "$name: the gateway did not accept two requests"; }
  grep -q "callback from callback-corp" "$work/$name.out" || {
    cat "$work/$name.out"; fail "$name: callback fields"; }
}
run_consumer cpp "$work/cpp/app" 0
run_consumer cpp-line "$work/cpp-line/app" 0
run_consumer c "$work/c/app" 0
if [ -n "$javac" ]; then
  # On the JDK's own web server, which hands header names over in its own
  # spelling ("Zt-signature") and sends the reply's so too.
  run_consumer java "$java" -Xcheck:jni -cp "$work/java:$jar" Consumer 0
  if grep -n "WARNING" "$work/java.out"; then fail "-Xcheck:jni warnings"; fi
  "$prefix/bin/zentro-sim" run --port 0 --secret-file "$secret_file" -- \
    "$java" -cp "$work/java:$jar" LoadCheck > "$work/load.out" 2>&1 || fail "LoadCheck under run"
  grep -qx "loaded $prefix/$libdir/zentro-sim/libzentro_spec_sdk.so.1.4.0" "$work/load.out" || {
    cat "$work/load.out"; fail "Java under zentro-sim run did not load the development runtime"; }
fi
echo "staged install works"
