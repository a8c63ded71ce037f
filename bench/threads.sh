#!/usr/bin/env bash
# ZOK on one thread and on every processor, beside the usual parallel
# peers, in one run on this machine's cores:
#
#   bench/threads.sh [ZOK_BINARY]
#   taskset -c 0,1 bench/threads.sh          # the same on two cores
#
# Times `zok a -r` of a tree into a solid and a non-solid archive at -m1 and
# -m3, and `zok t` / `zok x` of both -m3 archives, each with -mt1 and with
# the default thread count; beside them `tar -c | zstd -T0 -3`,
# `tar -c | pigz`, `tar -c | xz -T0` and `7zz a` (each when installed) and
# their unpacking. Each run is made ZOK_BENCH_REPEAT times (default 3) and
# the fastest is shown: its wall and CPU seconds, its largest resident size
# and the output's size. Checks that the archives of both thread counts are
# the same (creation time aside), and prints the core count the run had and
# the machine's load before and after.
#
#   ZOK_BENCH_TREE   the input: one directory (default /usr/include), or
#                    several absolute paths below one top directory (shell
#                    patterns allowed), which are copied with
#                    `cp -a --parents` (links kept as links) into one
#                    scratch tree first, e.g.
#                    "/usr/include /usr/share/doc /usr/lib/x86_64-linux-gnu/*.so*"
#   ZOK_BENCH_BIG_MB with a size in MB (e.g. 1000), also times `zok a -m1`
#                    and `zok t` of one file of that size (four copies of a
#                    tar of /usr/lib cut at a quarter of it), -mt1 and default
#   ZOK_BENCH_DIR    where the scratch files go (default: a new directory in
#                    TMPDIR or /tmp)
#   ZOK_BENCH_PARTS  which parts run (default "zok peers big")
#   ZOK_BENCH_REPEAT how many times each run is made (default 3)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ZOK=$(realpath "${1:-$ROOT/build/zok}")
REPEAT=${ZOK_BENCH_REPEAT:-3}
WORK=$(mktemp -d ${ZOK_BENCH_DIR:+-p "$ZOK_BENCH_DIR"})
trap 'rm -rf "$WORK"' EXIT
TIMER=/usr/bin/time
[ -x "$TIMER" ] || { echo "threads.sh needs /usr/bin/time (GNU time)" >&2; exit 1; }

# The input tree: a directory as it is, or several paths copied into one.
read -r -a sources <<<"${ZOK_BENCH_TREE:-/usr/include}"
if [ "${#sources[@]}" = 1 ] && [ -d "${sources[0]}" ]; then
  parent=$(dirname "${sources[0]}")
  base=$(basename "${sources[0]}")
else
  mkdir "$WORK/input"
  # Relative to the root, so that the copy keeps the paths below it whole.
  # shellcheck disable=SC2086
  (cd / && cp -a --parents $(printf '%s\n' ${ZOK_BENCH_TREE} | sed 's|^/*||') "$WORK/input/")
  parent=$WORK/input
  base=$(ls "$WORK/input")
fi
TREE=$parent/$base

cores=$(nproc)
files=$(find "$TREE" -type f | wc -l)
bytes=$(find "$TREE" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
echo "cores: $cores (the processors this process may run on)"
echo "load before: $(uptime)"
echo "input: ${ZOK_BENCH_TREE:-/usr/include}, $files files, $bytes bytes; fastest of $REPEAT runs"
printf '%-36s %8s %8s %9s %12s\n' "run" "wall s" "cpu s" "max MB" "output bytes"

# run LABEL OUTPUT PREPARE COMMAND...: runs PREPARE (a shell command, in
# $WORK, untimed) and then times COMMAND, REPEAT times, and prints the
# fastest run; OUTPUT ("-" for none) is sized after it.
run() {
  local label=$1 output=$2 prepare=$3
  shift 3
  local best="" line status
  for _ in $(seq "$REPEAT"); do
    (cd "$WORK" && sh -c "$prepare")
    status=0
    (cd "$WORK" && "$TIMER" -f '%e %U %S %M' -o "$WORK/time" "$@" >"$WORK/out.log" 2>&1) || status=$?
    if [ "$status" != 0 ]; then
      echo "$label: failed with $status: $(grep -v '^ *$' "$WORK/out.log" | tail -n 2 | tr '\n' ' ')"
      failed=1
      return
    fi
    read -r wall user sys rss <"$WORK/time"
    line="$wall $(echo "$user + $sys" | bc) $rss"
    if [ -z "$best" ] || [ "$(echo "$wall < ${best%% *}" | bc)" = 1 ]; then best=$line; fi
  done
  read -r wall cpu rss <<<"$best"
  local size=-
  [ "$output" = - ] || size=$(stat -c %s "$WORK/$output")
  printf '%-36s %8.2f %8.2f %9.1f %12s\n' "$label" "$wall" "$cpu" "$(echo "$rss / 1024" | bc -l)" "$size"
}

# The archive without the main header's creation time and the fields
# computed from it.
masked() { python3 -c '
import sys
d = bytearray(open(sys.argv[1], "rb").read())
for o, s in ((0, 2), (18, 4), (22, 2), (24, 2)): d[o:o + s] = bytes(s)
sys.stdout.buffer.write(d)' "$1"; }

# same_archives A B: says so when they differ (and the run ends with 1).
failed=0
same_archives() {
  if ! cmp -s <(masked "$WORK/$1") <(masked "$WORK/$2"); then
    echo "DIFFERENT: $1 and $2 (from byte $(cmp <(masked "$WORK/$1") <(masked "$WORK/$2") | awk '{print $5}' | tr -d ,))"
    failed=1
  fi
}

# The parts to run (ZOK_BENCH_PARTS, default all): adding (with testing and
# extracting, which take its archives), the peers, the large file.
parts=" ${ZOK_BENCH_PARTS:-zok peers big} "
want() { [[ "$parts" == *" $1 "* ]]; }

# Adding: solid and not, at -m1 and -m3, on one thread and on all.
want zok && for solid in -s -s-; do
  for level in 1 3; do
    for threads in 1 0; do
      switch=-mt$threads
      name=default
      [ "$threads" = 0 ] && switch="" || name=mt1
      out="m$level$solid-$name.zok"
      run "zok a -r $solid -m$level ${switch:-(default)}" "$out" "rm -f '$out'" \
        "$ZOK" a -r $solid -m$level $switch -y "$out" "$TREE"
    done
    same_archives "m$level$solid-mt1.zok" "m$level$solid-default.zok"
  done
done

# Testing and extracting the -m3 archives: a non-solid one on the workers,
# a solid one with its decoder on a thread of its own beside the walk.
want zok && for solid in -s -s-; do
  for threads in 1 0; do
    switch=-mt$threads
    [ "$threads" = 0 ] && switch=""
    run "zok t $solid -m3 archive ${switch:-(default)}" - true "$ZOK" t $switch "m3$solid-mt1.zok"
    run "zok x $solid -m3 archive ${switch:-(default)}" - "rm -rf out && mkdir out" \
      "$ZOK" x -y $switch "m3$solid-mt1.zok" out/
  done
done

# peer NAME LABEL OUTPUT PACK UNPACK_LABEL UNPACK: a peer's packing and
# unpacking (shell commands run in $WORK), when NAME is installed.
peer() {
  if ! command -v "$1" >/dev/null; then
    echo "$1: not installed"
    return
  fi
  run "$2" "$3" "rm -f '$3'" sh -c "$4"
  run "$5" - "rm -rf out && mkdir out" sh -c "$6"
}
want peers && peer zstd "tar -c | zstd -T0 -3" tree.tar.zst "tar -C '$parent' -cf - '$base' | zstd -q -T0 -3 >tree.tar.zst" \
  "zstd -d | tar -x" "zstd -q -d -c tree.tar.zst | tar -C out -xf -"
want peers && peer pigz "tar -c | pigz" tree.tar.gz "tar -C '$parent' -cf - '$base' | pigz >tree.tar.gz" \
  "pigz -d | tar -x" "pigz -d -c tree.tar.gz | tar -C out -xf -"
want peers && peer xz "tar -c | xz -T0" tree.tar.xz "tar -C '$parent' -cf - '$base' | xz -T0 >tree.tar.xz" \
  "xz -d -T0 | tar -x" "xz -d -T0 -c tree.tar.xz | tar -C out -xf -"
want peers && peer 7zz "7zz a" tree.7z "cd '$parent' && 7zz a -bd -snl '$WORK/tree.7z' '$base'" \
  "7zz x" "7zz x -bd -oout tree.7z"

# One large file: cut into pieces that the workers compress.
if want big && [ "${ZOK_BENCH_BIG_MB:-0}" != 0 ]; then
  quarter=$((ZOK_BENCH_BIG_MB * 1000000 / 4))
  (tar -C / -cf - usr/lib 2>/dev/null || true) | head -c "$quarter" >"$WORK/part"
  cat "$WORK/part" "$WORK/part" "$WORK/part" "$WORK/part" >"$WORK/big.tar"
  rm "$WORK/part"
  echo "one file: $(stat -c %s "$WORK/big.tar") bytes"
  for threads in 1 0; do
    switch=-mt$threads
    name=default
    [ "$threads" = 0 ] && switch="" || name=mt1
    run "zok a -m1 one file ${switch:-(default)}" "big-$name.zok" "rm -f 'big-$name.zok'" \
      "$ZOK" a -m1 $switch -y "big-$name.zok" big.tar
  done
  same_archives big-mt1.zok big-default.zok
  for threads in 1 0; do
    switch=-mt$threads
    [ "$threads" = 0 ] && switch=""
    run "zok t -m1 one file ${switch:-(default)}" - true "$ZOK" t $switch big-mt1.zok
  done
fi
echo "load after: $(uptime)"
exit "$failed"
