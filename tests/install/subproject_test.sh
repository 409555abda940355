#!/usr/bin/env bash
# The source tree used by another project through add_subdirectory: the
# parent links Zentro::SpecSdk and gets the library and its headers, but none
# of the tests, benchmarks, examples or install rules of this project.
#   subproject_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1
work=$2
fail() { echo "FAILED: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/parent"
cat > "$work/parent/CMakeLists.txt" <<PARENT
cmake_minimum_required(VERSION 3.20)
project(parent LANGUAGES C CXX)
enable_testing()
add_subdirectory("$src" zentro)
add_executable(app "$src/examples/consumers/c/consumer.c")
target_link_libraries(app PRIVATE Zentro::SpecSdk)
PARENT
launcher=()
if command -v ccache > /dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$work/parent" -B "$work/build" "${launcher[@]}" > "$work/configure.log" 2>&1 || {
  cat "$work/configure.log"; fail "configure"; }
if grep -rqs 'add_test' "$work/build/zentro"; then
  fail "the subproject registered tests"
fi
if grep -qs 'zentro_spec_sdk' "$work/build/zentro/cmake_install.cmake"; then
  fail "the subproject installs the library into the parent's install"
fi
cmake --build "$work/build" --target app > "$work/build.log" 2>&1 || {
  tail -50 "$work/build.log"; fail "build"; }
# Captured first: with pipefail, grep -q leaving early would fail ldd with
# SIGPIPE now and then.
deps=$(ldd "$work/build/app")
grep -qF "$work/build/zentro/libzentro_spec_sdk.so.1" <<<"$deps" ||
  fail "app does not use the subproject's library: $deps"
echo "add_subdirectory works"
