#!/usr/bin/env bash
# Two builds of zok side by side on the same data in one run: archive size,
# adding and testing throughput of each, and the new build's speed as a share
# of the old one's. Used to show that a change which must not alter
# behaviour costs no speed either.
#
#   bench/compare-builds.sh OLD_ZOK NEW_ZOK [INPUT...]
#
# INPUT is a file or a directory (default: the corpus next to the repository
# and the first 4 MB of /usr/include's files). Each figure is the median of
# ZOK_BENCH_RUNS runs (default 5), old and new taking turns so that a change
# in the machine's load falls on both. Throughput is MB/s of input from the
# CPU time (user + system) of the run.
#
# On a shared machine: ZOK_BENCH_STAT=min takes the best run instead of the
# median, ZOK_BENCH_CORE=N pins every run to core N, ZOK_BENCH_SWITCHES adds
# switches to each `a` (e.g. -mt1 for one thread) and ZOK_BENCH_LEVELS
# chooses the levels (default "1 3 5"). For example, the single-thread speed
# of two builds on a tar of /usr/include:
#   tar -cf /tmp/inc.tar -C /usr include
#   ZOK_BENCH_STAT=min ZOK_BENCH_CORE=3 ZOK_BENCH_SWITCHES=-mt1 \
#     bench/compare-builds.sh OLD_ZOK NEW_ZOK /tmp/inc.tar
set -euo pipefail

[[ $# -ge 2 ]] || { echo "usage: $0 OLD_ZOK NEW_ZOK [INPUT...]" >&2; exit 2; }
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OLD=$(realpath "$1")
NEW=$(realpath "$2")
shift 2
RUNS=${ZOK_BENCH_RUNS:-5}
STAT=${ZOK_BENCH_STAT:-median}
LEVELS=${ZOK_BENCH_LEVELS:-1 3 5}
read -r -a SWITCHES <<< "${ZOK_BENCH_SWITCHES:-}"
PIN=()
[[ -n ${ZOK_BENCH_CORE:-} ]] && PIN=(taskset -c "$ZOK_BENCH_CORE")
WORK=$(mktemp -d "${TMPDIR:-/tmp}/zok-compare.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

inputs=("$@")
if ((${#inputs[@]} == 0)); then
  inputs=("${ZOK_CORPUS:-$ROOT/../shared/corpus}")
  # A tree of small files: the first 4 MB of /usr/include, copied.
  mkdir -p "$WORK/include"
  (cd /usr/include && find . -type f -name '*.h' | sort > "$WORK/headers")
  total=0
  while read -r f; do
    ((total < 4000000)) || break
    mkdir -p "$WORK/include/$(dirname "$f")"; cp "/usr/include/$f" "$WORK/include/$f"
    total=$((total + $(stat -c %s "/usr/include/$f")))
  done < "$WORK/headers"
  inputs+=("$WORK/include")
fi

cpu_time() {
  local TIMEFORMAT='%3U %3S' t
  t=$( { time "$@" > /dev/null 2> "$WORK/stderr" ; } 2>&1 ) || { cat "$WORK/stderr" >&2; return 1; }
  awk '{ printf "%.4f\n", $1 + $2 }' <<< "$t"
}
median() {
  sort -g | awk -v stat="$STAT" '{ a[NR] = $1 } END {
    if (stat == "min") print a[1];
    else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
mbps() { awk -v b="$1" -v s="$2" 'BEGIN { if (s <= 0) s = 0.0005; printf "%.1f", b / 1e6 / s }'; }

printf 'load before: %s; %s of %s runs\n' "$(cut -d' ' -f1-3 /proc/loadavg)" "$STAT" "$RUNS"
printf '%-12s %-6s %10s %10s | %9s %9s %7s | %9s %9s %7s\n' input level "old size" "new size" \
  "old add" "new add" "new/old" "old test" "new test" "new/old"
for input in "${inputs[@]}"; do
  input=$(realpath "$input")
  bytes=$(du -sb "$input" | cut -f1)
  dir=$(dirname "$input"); base=$(basename "$input")
  for level in $LEVELS; do
    declare -A size=()
    add_old=(); add_new=(); test_old=(); test_new=()
    for ((i = 0; i < RUNS; ++i)); do
      for which in old new; do
        bin=$OLD; [[ $which == new ]] && bin=$NEW
        arc="$WORK/$which.zok"; rm -f "$arc"
        t=$(cd "$dir" && cpu_time "${PIN[@]}" "$bin" a -r -y -m$level "${SWITCHES[@]}" "$arc" "$base")
        [[ $which == old ]] && add_old+=("$t") || add_new+=("$t")
        t=$(cpu_time "${PIN[@]}" "$bin" t -y "$arc")
        [[ $which == old ]] && test_old+=("$t") || test_new+=("$t")
        size[$which]=$(stat -c %s "$arc")
      done
    done
    ao=$(printf '%s\n' "${add_old[@]}" | median); an=$(printf '%s\n' "${add_new[@]}" | median)
    to=$(printf '%s\n' "${test_old[@]}" | median); tn=$(printf '%s\n' "${test_new[@]}" | median)
    printf '%-12s -m%-4s %10s %10s | %9s %9s %6.0f%% | %9s %9s %6.0f%%\n' "$(basename "$input" | cut -c1-12)" \
      "$level" "${size[old]}" "${size[new]}" "$(mbps "$bytes" "$ao")" "$(mbps "$bytes" "$an")" \
      "$(awk -v o="$ao" -v n="$an" 'BEGIN { print 100 * o / n }')" \
      "$(mbps "$bytes" "$to")" "$(mbps "$bytes" "$tn")" "$(awk -v o="$to" -v n="$tn" 'BEGIN { print 100 * o / n }')"
  done
done
printf 'load after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
