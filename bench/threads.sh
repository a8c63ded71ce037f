#!/usr/bin/env bash
# ZOK on one thread and on every processor, beside the usual parallel
# peers, in one run on this machine's cores:
#
#   bench/threads.sh [ZOK_BINARY]
#
# Times `zok a -r` of a tree (ZOK_BENCH_TREE, default /usr/include) into a
# non-solid archive at -m1 and -m3, and `zok t` / `zok x` of the -m3 one,
# each with -mt1 and with the default thread count; the same for a solid
# -m3 archive; beside them
# `tar -c | zstd -T0 -3` and `tar -c | pigz` (when installed) and their
# unpacking. Prints wall and CPU seconds, the largest resident size and the
# archive sizes, checks that the archives of both thread counts are the
# same (creation time aside), and the core count the run had.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ZOK=$(realpath "${1:-$ROOT/build/zok}")
TREE=${ZOK_BENCH_TREE:-/usr/include}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
TIMER=/usr/bin/time
[ -x "$TIMER" ] || { echo "threads.sh needs /usr/bin/time (GNU time)" >&2; exit 1; }

cores=$(nproc)
files=$(find "$TREE" -type f | wc -l)
bytes=$(find "$TREE" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
echo "cores: $cores (the processors this process may run on)"
echo "input: $TREE, $files files, $bytes bytes"
printf '%-34s %8s %8s %9s %12s\n' "run" "wall s" "cpu s" "max MB" "output bytes"

# run LABEL OUTPUT_FILE COMMAND...: times the command (in $WORK) and prints
# a line; OUTPUT_FILE ("-" for none) is sized after it.
run() {
  local label=$1 output=$2
  shift 2
  (cd "$WORK" && "$TIMER" -f '%e %U %S %M' -o "$WORK/time" "$@" >/dev/null 2>&1) || {
    echo "$label: failed" >&2
    exit 1
  }
  read -r wall user sys rss <"$WORK/time"
  local size=-
  [ "$output" = - ] || size=$(stat -c %s "$WORK/$output")
  printf '%-34s %8.2f %8.2f %9.1f %12s\n' "$label" "$wall" "$(echo "$user + $sys" | bc)" "$(echo "$rss / 1024" | bc -l)" "$size"
}

# The archive without the main header's creation time and the fields
# computed from it.
masked() { python3 -c '
import sys
d = bytearray(open(sys.argv[1], "rb").read())
for o, s in ((0, 2), (18, 4), (22, 2), (24, 2)): d[o:o + s] = bytes(s)
sys.stdout.buffer.write(d)' "$1"; }

for level in 1 3; do
  for threads in 1 0; do
    switch=-mt$threads
    name=default
    [ "$threads" = 0 ] && switch="" || name=mt1
    rm -f "$WORK/m$level-$name.zok"
    run "zok a -r -s- -m$level ${switch:-(default)}" "m$level-$name.zok" \
      "$ZOK" a -r -s- -m$level $switch -y "m$level-$name.zok" "$TREE"
  done
  if ! cmp -s <(masked "$WORK/m$level-mt1.zok") <(masked "$WORK/m$level-default.zok"); then
    echo "the -m$level archives of -mt1 and the default differ" >&2
    exit 1
  fi
done
for threads in 1 0; do
  switch=-mt$threads
  [ "$threads" = 0 ] && switch=""
  run "zok t -m3 archive ${switch:-(default)}" - "$ZOK" t $switch m3-mt1.zok
  rm -rf "$WORK/out"
  mkdir "$WORK/out"
  run "zok x -m3 archive ${switch:-(default)}" - "$ZOK" x -y $switch m3-mt1.zok out/
done

# A solid -m3 archive: tested and extracted with its decoder on a thread
# of its own beside the walk (the default) and all on one thread.
run "zok a -r -s -m3 (default)" solid.zok "$ZOK" a -r -s -m3 -y solid.zok "$TREE"
for threads in 1 0; do
  switch=-mt$threads
  [ "$threads" = 0 ] && switch=""
  run "zok t -s -m3 archive ${switch:-(default)}" - "$ZOK" t $switch solid.zok
  rm -rf "$WORK/out"
  mkdir "$WORK/out"
  run "zok x -s -m3 archive ${switch:-(default)}" - "$ZOK" x -y $switch solid.zok out/
done

parent=$(dirname "$TREE")
base=$(basename "$TREE")
if command -v zstd >/dev/null; then
  run "tar -c | zstd -T0 -3" tree.tar.zst sh -c "tar -C '$parent' -cf - '$base' | zstd -q -T0 -3 >tree.tar.zst"
  rm -rf "$WORK/out" && mkdir "$WORK/out"
  run "zstd -d | tar -x" - sh -c "zstd -q -d -c tree.tar.zst | tar -C out -xf -"
else
  echo "zstd: not installed"
fi
if command -v pigz >/dev/null; then
  run "tar -c | pigz" tree.tar.gz sh -c "tar -C '$parent' -cf - '$base' | pigz >tree.tar.gz"
  rm -rf "$WORK/out" && mkdir "$WORK/out"
  run "pigz -d | tar -x" - sh -c "pigz -d -c tree.tar.gz | tar -C out -xf -"
else
  echo "pigz: not installed"
fi
