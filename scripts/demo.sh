#!/usr/bin/env bash
# Builds ZOK and runs a real job with it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOK_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target zok >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
./build/zok -std || true
./build/zok "$work/nosuch" || echo "(exit code $?)"
