#!/bin/sh
# build.sh BUILD_DIR [JOBS]: configures (the first time) and builds the fuzz
# targets with clang in BUILD_DIR, a build of their own.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dir=$1 jobs=${2:-2}
if [ ! -f "$dir/CMakeCache.txt" ]; then
  if command -v ccache >/dev/null 2>&1; then
    set -- -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
  else
    set --
  fi
  CC=clang CXX=clang++ cmake -S "$here" -B "$dir" "$@"
fi
cmake --build "$dir" -j "$jobs"
