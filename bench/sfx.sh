#!/usr/bin/env bash
# The self-extracting programs: their sizes, and one run of extracting a tree
# (default /usr/include) with the program in front of the archive beside
# `zok x` of the same file, for each program and for a volume set.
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

# The senior program also reads a volume set (-v10000: volumes of 10 MB),
# following it from volume to volume without questions (-y).
for switch in -sfx -sfxjr "-sfx -v10000"; do
  rm -rf "$work"/arc.* "$work/by_module" "$work/by_zok"
  # shellcheck disable=SC2086 # the switches are split on purpose
  (cd "$(dirname "$TREE")" && "$ZOK" a -r -y $switch "$work/arc.zok" "$(basename "$TREE")" > /dev/null)
  files=$(find "$TREE" -type f | wc -l)
  module=$(seconds "$work/arc.exe" -y "$work/by_module")
  zok_x=$(seconds "$ZOK" x -y "$work/arc.exe" "$work/by_zok/")
  # Links are not archived, so the two extracted copies are compared.
  diff -r "$work/by_module" "$work/by_zok" > /dev/null || echo "  the program's copy differs from zok's" >&2
  printf '%-12s %s (%s files, archive %s bytes in %s files): ./arc.exe %ss, zok x %ss\n' "$switch" "$TREE" \
    "$files" "$(cat "$work"/arc.* | wc -c)" "$(ls "$work"/arc.* | wc -l)" "$module" "$zok_x"
done
