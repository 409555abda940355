#!/usr/bin/env bash
# Compares the dynamic symbols that a library defines, each with its symbol
# version, with the committed list, so that any change of the ABI shows up in
# review. Lines are "demangled name@@VERSION"; the version node itself is a
# line of its own. After a deliberate change of the ABI, --update rewrites the
# list.
#   check_exports.sh LIBRARY EXPECTED_LIST [--update]
set -euo pipefail
lib=$1
expected=$2
# c++filt demangles the name and leaves the "@@VERSION" after it alone.
actual=$(nm -D --defined-only --with-symbol-versions "$lib" | awk '{print $3}' | c++filt |
  LC_ALL=C sort -u)
if [ "${3:-}" = "--update" ]; then
  printf '%s\n' "$actual" > "$expected"
  exit 0
fi
if ! diff -u "$expected" <(printf '%s\n' "$actual"); then
  echo "exported symbols differ from $expected (lines with + are new exports)"
  exit 1
fi
echo "exported symbols match $expected"
