#!/usr/bin/env bash
# Configures the project as on a machine without GoogleTest: with
# -DZOK_TESTS=OFF it must configure (and so build) without it; with the tests
# asked for, it must stop with a line that says how to do without them.
set -euo pipefail
source_dir=$1
generator=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! out=$(cmake -S "$source_dir" -B "$work/off" -G "$generator" -DZOK_TESTS=OFF \
             -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON 2>&1); then
  echo "configuring with -DZOK_TESTS=OFF failed without GoogleTest:"
  echo "$out"
  exit 1
fi
if out=$(cmake -S "$source_dir" -B "$work/on" -G "$generator" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON 2>&1); then
  echo "configuring with the tests succeeded without GoogleTest"
  exit 1
fi
if ! grep -q -- "-DZOK_TESTS=OFF" <<<"$out"; then
  echo "the failure does not say how to build without the tests:"
  echo "$out"
  exit 1
fi
echo "configure ok"
