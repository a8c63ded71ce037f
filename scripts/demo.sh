#!/usr/bin/env bash
# Builds ZOK and shows what the command line does with the real binary.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
# A build directory of its own, so the test build's settings stay untouched.
echo "Building zok in build-demo/ (the binary is build-demo/zok) ..."
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOK_TESTS=OFF >/dev/null
cmake --build build-demo -j "$JOBS" --target zok
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
zok=$PWD/build-demo/zok
cd "$work"

step() { printf '\n\n=== zok %s\n' "$*"; }
run() { step "$@"; set +e; "$zok" "$@" </dev/null; rc=$?; set -e; printf '\n(exit code %d)\n' "$rc"; }

# The project's own source tree: archived (solid), listed, tested, extracted
# again and compared with the original.
step "a -r -s demo.zok src   (run in the project directory)"
set +e; (cd "$root" && "$zok" a -r -s "$work/demo.zok" src </dev/null); rc=$?; set -e
printf '\n(exit code %d)\n' "$rc"
run l demo.zok
run t demo.zok
run x demo.zok extracted/
if diff -r "$root/src" extracted/src >/dev/null; then
  printf '\nThe extracted tree equals the source tree.\n'
else
  printf '\nThe extracted tree differs from the source tree!\n'
fi
# Deleting from the solid archive repacks the files behind the deleted one.
run d demo.zok src/driver/main.cpp
run t demo.zok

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
