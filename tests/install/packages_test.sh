#!/usr/bin/env bash
# The Debian packages as a user gets them: built by CPack from the build
# tree, checked by lintian (no error or warning may remain), each with its
# copyright and changelog, a description that renders as written, no
# maintainer script beside the library's ldconfig trigger, and with computed
# dependencies; then unpacked into a scratch root
# (dpkg-deb -x), where the C++ consumer is built against /usr of that root
# and run against the simulator of that root.
#   packages_test.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build=$1
src=$2
work=$3

fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo "== $*"; }
for tool in cpack lintian dpkg-deb dpkg-shlibdeps file; do
  command -v "$tool" > /dev/null || { echo "SKIPPED: no $tool (make deps installs it)"; exit 77; }
done

rm -rf "$work"
mkdir -p "$work"
step "cpack -G DEB"
(cd "$build" && cpack -G DEB -B "$work/debs") > "$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"; fail "cpack"; }
step "lintian"
set +e
lintian --tag-display-limit 0 --fail-on error,warning "$work"/debs/*.deb > "$work/lintian.out" 2>&1
status=$?
set -e
grep -v '^running with root' "$work/lintian.out" || true
[ $status = 0 ] || fail "lintian reports an error or a warning"
packages="libzentro-spec-sdk1 libzentro-spec-sdk-dev libzentro-spec-sdk-java zentro-sim libzentro-spec-sdk-doc"
for p in $packages; do
  deb=$(ls "$work"/debs/"${p}"_1.4.0_*.deb 2>/dev/null) || fail "no package $p"
  contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for f in copyright changelog.gz; do
    grep -qx "./usr/share/doc/$p/$f" <<< "$contents" || fail "$p has no /usr/share/doc/$p/$f"
  done
  dpkg-deb -x "$deb" "$work/root"
  # CMake list separators where quotes or spaces were meant.
  dpkg-deb -f "$deb" Description | grep -q ';' && fail "$p: description: $(dpkg-deb -f "$deb" Description)"
  # The trigger runs ldconfig: the packages need no maintainer script.
  control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
  grep -Eq '(^|/)(preinst|postinst|prerm|postrm)$' <<< "$control" && fail "$p has maintainer scripts: $control"
done
dpkg-deb --ctrl-tarfile "$work"/debs/libzentro-spec-sdk1_1.4.0_*.deb | tar -t | grep -q 'triggers$' ||
  fail "the library package lost its ldconfig trigger"
depends=$(dpkg-deb -f "$work"/debs/libzentro-spec-sdk1_1.4.0_*.deb Depends)
for needed in libc6 libssl3 libstdc++6; do
  grep -q "$needed" <<< "$depends" || fail "library package does not depend on $needed: $depends"
done

root=$work/root
# The documentation a user looks for: the README, the examples and both
# references in the doc package, the Javadoc jar beside the jar, and every
# path the manual page's SEE ALSO names.
step "documentation where the manual page says"
doc=$root/usr/share/doc/libzentro-spec-sdk-doc
for f in README.md html/index.html java/index.html java/com/velmora/zentro/SpecCallbackSDK.html \
         examples/cpp/main.cpp examples/c/consumer.c examples/java/Consumer.java; do
  [ -f "$doc/$f" ] || fail "libzentro-spec-sdk-doc has no $f"
done
[ -f "$root/usr/share/java/zentro-spec-sdk-1.4.0-javadoc.jar" ] || fail "no Javadoc jar beside the jar"
man_page=$(zcat "$root/usr/share/man/man1/zentro-sim.1.gz")
see_also=$(sed -n '/^\.SH SEE ALSO/,/^\.SH/p' <<< "$man_page" | sed -n 's/^\.IR\{0,1\} \([^ ]*\).*/\1/p' | sed 's/\\-/-/g')
[ -n "$see_also" ] || fail "the manual page's SEE ALSO names no path"
for path in $see_also; do
  [ -e "$root$path" ] || fail "SEE ALSO names $path, which no package installs"
done
# The internal JNI classes stay out of both references.
if grep -rlq "JniClassMember\|JniEnvWrapper" "$doc/html"; then fail "JNI internals in the C/C++ reference"; fi
for internal in NativeHandle NativeLibrary InstallLayout; do
  [ ! -e "$doc/java/com/velmora/zentro/$internal.html" ] || fail "$internal in the Java reference"
done

step "C++ consumer against the unpacked packages"
cmake -S "$src/examples/consumers/cpp" -B "$work/cpp" -DCMAKE_PREFIX_PATH="$root/usr" \
  -DCMAKE_BUILD_TYPE=Release > "$work/cpp.log" 2>&1 &&
  cmake --build "$work/cpp" >> "$work/cpp.log" 2>&1 || { cat "$work/cpp.log"; fail "C++ consumer"; }
lib=$(ldd "$work/cpp/app" | awk '/libzentro_spec_sdk/ {print $3}')
[ "$lib" = "$root/usr/lib/$(cd "$root/usr/lib" && ls -d */libzentro_spec_sdk.so.1 | xargs dirname)/libzentro_spec_sdk.so.1" ] ||
  fail "consumer loads '$lib', not the unpacked library"
# The secret of tools/sim/run_smoke.sh, shared by every test that writes the
# runtime's key file.
echo "5,consumer-sign-key,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8,consumer-prog" > "$work/secret"
# The consumer serves a callback after its first call; this test only needs
# the client road, so it gets no callback and its listener is closed by
# stopping it once the first call came back.
: > "$work/run.out"
"$root/usr/bin/zentro-sim" run --port 0 --secret-file "$work/secret" -- "$work/cpp/app" 0 \
  > "$work/run.out" 2>&1 &
pid=$!
for _ in $(seq 600); do
  grep -q "callback server listening" "$work/run.out" && break
  kill -0 "$pid" 2> /dev/null || break
  sleep 0.05
done
kill -TERM "$pid" 2> /dev/null || true
wait "$pid" || true
grep -q "1 requests, 1 accepted" "$work/run.out" || { cat "$work/run.out"; fail "request not accepted"; }
echo "packages work"
