#!/usr/bin/env bash
# Builds ZOK and shows what the command line does with the real binary.
set -euo pipefail
cd "$(dirname "$0")/.."
# A build directory of its own, so the test build's settings stay untouched.
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOK_TESTS=OFF >/dev/null
cmake --build build-demo -j "$(nproc)" --target zok >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
zok=$PWD/build-demo/zok
cd "$work"

step() { printf '\n\n=== zok %s\n' "$*"; }
run() { step "$@"; set +e; "$zok" "$@" </dev/null; rc=$?; set -e; printf '\n(exit code %d)\n' "$rc"; }

# The help text (redirected output: no paging pause).
run
# The lone-archive check: a missing name, then a file that is no archive.
run nosuch
printf 'plain text\n' > notes.zok
run notes
# Archive selection and the command-line errors.
run l nosuch
run l notes.zok
run a -m6 arc
run x -d500 arc
run a arc file -s file2
run q arc
