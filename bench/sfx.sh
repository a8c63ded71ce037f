#!/usr/bin/env bash
# The self-extracting programs: their sizes, and one run of extracting a tree
# (default /usr/include) with the program in front of the archive beside
# `zok x` of the same file.
#   ZOK_BUILD=dir        the build directory (default build)
#   ZOK_BENCH_INCLUDE=dir  the tree (default /usr/include)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${ZOK_BUILD:-build}
TREE=${ZOK_BENCH_INCLUDE:-/usr/include}
ZOK=$(realpath "$BUILD/zok")
[ -x "$ZOK" ] || { echo "build zok first: cmake --build $BUILD" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "module sizes (bytes):"
for kind in junior senior; do
  printf '  %-7s %s\n' "$kind" "$(stat -c %s "$BUILD/sfx/zok_sfx_$kind")"
done

seconds() { /usr/bin/time -f '%e' "$@" 2> "$work/time" > /dev/null; tail -n 1 "$work/time"; }

for switch in -sfx -sfxjr; do
  rm -rf "$work/arc.exe" "$work/by_module" "$work/by_zok"
  (cd "$(dirname "$TREE")" && "$ZOK" a -r -y "$switch" "$work/arc.zok" "$(basename "$TREE")" > /dev/null)
  files=$(find "$TREE" -type f | wc -l)
  module=$(seconds "$work/arc.exe" -y "$work/by_module")
  zok_x=$(seconds "$ZOK" x -y "$work/arc.exe" "$work/by_zok/")
  # Links are not archived, so the two extracted copies are compared.
  diff -r "$work/by_module" "$work/by_zok" > /dev/null || echo "  the program's copy differs from zok's" >&2
  printf '%-6s %s (%s files, archive %s bytes): ./arc.exe %ss, zok x %ss\n' "$switch" "$TREE" "$files" \
    "$(stat -c %s "$work/arc.exe")" "$module" "$zok_x"
done
