#!/usr/bin/env bash
# What packing in units costs and gains, in one run on this machine's cores:
#
#   bench/units.sh [ZOK_BINARY [SINGLE_UNIT_ZOK]]
#
# SINGLE_UNIT_ZOK is a build with one unit for any input, made with
#   cmake -S . -B build-one-unit -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
#         -DZOK_TESTS=OFF -DZOK_UNIT_BYTES=1099511627776 && cmake --build build-one-unit
# (default: build-one-unit/zok when it exists). Times `zok a -r -s` of a
# tree (ZOK_BENCH_TREE, default /usr/include) at -m1 and -m3 with -mt1 and
# with the default thread count, and `zok a` of a single file of 100 MB
# made from the tree (solid and not); then changes of the tree's solid
# archive (-m1): `d` of its first entry (every other one is compressed
# again) and `a` of the 100 MB file behind its entries.
# Checks that both thread counts make the same archive (creation time
# aside) and prints each archive's size against the single-unit build's.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ZOK=$(realpath "${1:-$ROOT/build/zok}")
ONE=${2:-$ROOT/build-one-unit/zok}
[ -x "$ONE" ] && ONE=$(realpath "$ONE") || ONE=""
TREE=${ZOK_BENCH_TREE:-/usr/include}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
TIMER=/usr/bin/time
[ -x "$TIMER" ] || { echo "units.sh needs /usr/bin/time (GNU time)" >&2; exit 1; }

echo "cores: $(nproc) (the processors this process may run on)"
echo "load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
find "$TREE" -type f -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c 100000000 >"$WORK/big.bin" || true
printf '%-36s %8s %8s %12s %12s %9s\n' "run" "wall s" "cpu s" "bytes" "one unit" "growth"

masked() { python3 -c '
import sys
d = bytearray(open(sys.argv[1], "rb").read())
for o, s in ((0, 2), (18, 4), (22, 2), (24, 2)): d[o:o + s] = bytes(s)
sys.stdout.buffer.write(d)' "$1"; }

# run LABEL ARCHIVE INPUT SWITCHES...: `zok a SWITCHES ARCHIVE INPUT`
# (the archive made afresh), timed.
run() {
  local label=$1 archive=$2 input=$3
  shift 3
  rm -f "$WORK/$archive"
  (cd "$WORK" && "$TIMER" -f '%e %U %S' -o "$WORK/time" "$ZOK" a -y "$@" "$archive" "$input" >/dev/null 2>&1) || {
    echo "$label: failed" >&2
    exit 1
  }
  read -r wall user sys <"$WORK/time"
  printf '%-36s %8.2f %8.2f %12s' "$label" "$wall" "$(echo "$user + $sys" | bc)" "$(stat -c %s "$WORK/$archive")"
}

# compare ARCHIVE INPUT SWITCHES...: the single-unit build's size for the
# same input.
compare() {
  local archive=$1 input=$2
  shift 2
  if [ -z "$ONE" ]; then
    printf '\n'
    return
  fi
  rm -f "$WORK/one.zok"
  (cd "$WORK" && "$ONE" a -y "$@" one.zok "$input" >/dev/null 2>&1)
  local a b
  a=$(stat -c %s "$WORK/one.zok")
  b=$(stat -c %s "$WORK/$archive")
  printf ' %12s %+8.3f%%\n' "$a" "$(echo "($b - $a) * 100 / $a" | bc -l)"
}

check_same() {
  cmp -s <(masked "$WORK/$1") <(masked "$WORK/$2") || { echo "$1 and $2 differ" >&2; exit 1; }
}

for level in 1 3; do
  run "zok a -r -s -m$level -mt1" "s$level-mt1.zok" "$TREE" -r -s -m$level -mt1
  printf '\n'
  run "zok a -r -s -m$level (default)" "s$level.zok" "$TREE" -r -s -m$level
  compare "s$level.zok" "$TREE" -r -s -m$level
  check_same "s$level-mt1.zok" "s$level.zok"
done
for solid in -s -s-; do
  run "zok a $solid -m1 100 MB file -mt1" "f$solid-mt1.zok" big.bin $solid -m1 -mt1
  printf '\n'
  run "zok a $solid -m1 100 MB file (default)" "f$solid.zok" big.bin $solid -m1
  compare "f$solid.zok" big.bin $solid -m1
  check_same "f$solid-mt1.zok" "f$solid.zok"
done

# change LABEL ARCHIVE FROM ARGS...: `zok ARGS` (ARC stands for the archive)
# on a copy of the archive FROM, timed.
change() {
  local label=$1 archive=$2 from=$3
  shift 3
  cp "$WORK/$from" "$WORK/$archive"
  local args=()
  for a in "$@"; do if [ "$a" = ARC ]; then args+=("$archive"); else args+=("$a"); fi; done
  (cd "$WORK" && "$TIMER" -f '%e %U %S' -o "$WORK/time" "$ZOK" "${args[@]}" >/dev/null 2>&1) || {
    echo "$label: failed" >&2
    exit 1
  }
  read -r wall user sys <"$WORK/time"
  printf '%-36s %8.2f %8.2f %12s\n' "$label" "$wall" "$(echo "$user + $sys" | bc)" "$(stat -c %s "$WORK/$archive")"
}

"$ZOK" lb "$WORK/s1-mt1.zok" >"$WORK/names"
first=$(awk '!/\/$/ { print; exit }' "$WORK/names")
for threads in -mt1 ""; do
  shown=${threads:-(default)}
  change "d of the first entry $shown" "d$threads.zok" s1-mt1.zok d -m1 $threads ARC "$first"
  change "a of 100 MB to it $shown" "a$threads.zok" s1-mt1.zok a -y -m1 $threads ARC big.bin
done
for kind in d a; do check_same "$kind-mt1.zok" "$kind.zok"; done
