#!/usr/bin/env bash
# How zok's time and memory grow with the number of files: trees of small
# files (10,000, 100,000 and 1,000,000 by default) are added, listed,
# tested, extracted and have one entry deleted, each step timed with its
# peak resident memory (GNU time -v); `tar -c | zstd` on the same tree
# stands beside the adding. The last column gives the time per file of each
# step relative to the smallest tree: linear work keeps it near 1.
#
#   bench/scaling.sh [ZOK] [COUNTS...]
#
#   ZOK                 the binary (default build/zok)
#   COUNTS              tree sizes (default: 10000 100000 1000000)
#   ZOK_SCALING_DIR     scratch directory (default: a new one under /tmp);
#                       a million files take about 4 GB of inodes and room
#   ZOK_SCALING_SOLID=1 add as a solid archive (-s)
#
# Files are 1 to 64 bytes, 1,000 to a directory, names of 20 characters.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ZOK=$(realpath "${1:-$ROOT/build/zok}")
shift || true
COUNTS=("$@")
((${#COUNTS[@]} > 0)) || COUNTS=(10000 100000 1000000)
WORK=${ZOK_SCALING_DIR:-$(mktemp -d /tmp/zok-scaling.XXXXXX)}
SOLID=()
[[ ${ZOK_SCALING_SOLID:-0} == 1 ]] && SOLID=(-s)
TIME=/usr/bin/time
command -v zstd > /dev/null || { echo "zstd is needed beside tar" >&2; exit 2; }
[[ -x $TIME ]] || { echo "GNU time ($TIME) is needed" >&2; exit 2; }

# make_tree DIR N: N small files below DIR.
make_tree() {
  python3 - "$1" "$2" <<'EOF'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "dir%05d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "file%010d.txt" % i), "w") as f:
        f.write("x" * (1 + i % 64))
EOF
}

# measure COMMAND...: runs the command in $WORK and prints "seconds peak_kb".
measure() {
  local out
  # GNU time writes its report after the command's own standard error.
  out=$(cd "$WORK" && { "$TIME" -v "$@" > /dev/null; } 2>&1 | tail -n 30)
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' <<< "$out")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' <<< "$out")
  # m:ss.cc or h:mm:ss to seconds
  awk -v t="$wall" -v r="$rss" 'BEGIN { n = split(t, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; printf "%.2f %d\n", s, r }'
}

declare -A BASE
printf '%-9s %-14s %10s %12s %14s %8s\n' files step seconds "peak RSS MB" "us per file" "vs first"
for n in "${COUNTS[@]}"; do
  rm -rf "$WORK/tree" "$WORK/out" "$WORK/t.zok" "$WORK/t.tar.zst"
  make_tree "$WORK/tree" "$n"
  # The tree's own pages are warm for every step alike.
  steps=(
    "zok-add|$ZOK a -r -y ${SOLID[*]} t.zok tree"
    "tar|bash -c 'tar -cf - tree | zstd -q -o t.tar.zst'"
    "zok-list|$ZOK l t.zok"
    "zok-test|$ZOK t t.zok"
    "zok-extract|$ZOK x -y t.zok out/"
    "zok-delete-1|$ZOK d -y t.zok tree/dir00000/file0000000007.txt"
  )
  for entry in "${steps[@]}"; do
    label=${entry%%|*}
    command=${entry#*|}
    read -r seconds rss < <(eval measure "$command")
    per_file=$(awk -v s="$seconds" -v n="$n" 'BEGIN { printf "%.2f", s * 1e6 / n }')
    if [[ -z ${BASE[$label]:-} ]]; then BASE[$label]=$per_file; fi
    ratio=$(awk -v a="$per_file" -v b="${BASE[$label]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    printf '%-9s %-14s %10s %12.1f %14s %8s\n' "$n" "$label" "$seconds" "$(awk -v r="$rss" 'BEGIN { print r / 1024 }')" "$per_file" "$ratio"
  done
  rm -rf "$WORK/out"
done
[[ -n ${ZOK_SCALING_DIR:-} ]] || rm -rf "$WORK"
