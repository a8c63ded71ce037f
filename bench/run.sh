#!/usr/bin/env bash
# ZOK's benchmark: its codec next to gzip, bzip2, xz, zstd and brotli on the
# same inputs in one run, `zok a` and `zok t` on one core next to zstd,
# brotli, lz4 and gzip on the /usr/include tar, then (once the archiver can
# add, test and extract) the archiver next to zip, 7-Zip and tar piped to zstd and xz, and the cost
# of the entry cipher (alone, and adding and testing with a password), and
# a set of volumes next to one archive of the same tree.
#
#   bench/run.sh                     full run (several minutes)
#   ZOK_BENCH_QUICK=1 bench/run.sh   quick run (under a minute)
#
# Environment:
#   ZOK_BENCH_QUICK=1   fewer levels, one run each, the corpus concatenated
#                       and the first 4 MB of the /usr/include tar only (the
#                       full run adds the sizes of each corpus file)
#   ZOK_BENCH_RUNS=n    runs per figure (median taken; default 3, quick 1)
#   ZOK_CORPUS=dir      the corpus (default: ../shared/corpus next to the repository)
#   ZOK_BENCH_INCLUDE=dir  the tree to tar and archive (default /usr/include)
#   ZOK_BENCH_NO_ARCHIVER=1  skip the archiver section
#   ZOK_BENCH_ARCHIVER_ONLY=1  run the archiver section alone
#   ZOK_BENCH_RACE_ONLY=1  run the one-core section on the whole tar alone
#   ZOK_BENCH_BASELINE=zok  another zok binary (say, of the previous release)
#                       whose `zok a` / `zok t` speed the one-core section
#                       compares with
#
# Every figure is single-threaded. Throughput is whole-data MB/s (1 MB =
# 10^6 bytes of the original data) from the CPU time (user + system) of the
# work, which the load of other processes on a shared machine disturbs far
# less than the wall clock; the load average is printed next to each table.
# ZOK's codec runs in memory (zok_codec_bench); the other tools read their
# input from the page cache and write to a file or /dev/null.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build-bench"
QUICK=${ZOK_BENCH_QUICK:-0}
[[ "$QUICK" == 0 ]] && RUNS=${ZOK_BENCH_RUNS:-3} || RUNS=${ZOK_BENCH_RUNS:-1}
CORPUS=${ZOK_CORPUS:-"$ROOT/../shared/corpus"}
INCLUDE=${ZOK_BENCH_INCLUDE:-/usr/include}

log() { printf '%s\n' "$*" >&2; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# ---- Peers ------------------------------------------------------------------
install_peers() {
  local -A package=([gzip]=gzip [bzip2]=bzip2 [xz]=xz-utils [zstd]=zstd [brotli]=brotli [lz4]=lz4
                    [zip]=zip [unzip]=unzip [7zz]=7zip)
  local missing=()
  for tool in "${!package[@]}"; do
    command -v "$tool" > /dev/null || missing+=("${package[$tool]}")
  done
  ((${#missing[@]} == 0)) && return 0
  if [[ $(id -u) == 0 ]] && command -v apt-get > /dev/null; then
    log "installing ${missing[*]}"
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" > /dev/null 2>&1; then
      apt-get update -qq > /dev/null 2>&1 || true
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" > /dev/null 2>&1 ||
        log "could not install ${missing[*]}: those tools are left out"
    fi
  else
    log "missing (not root, left out): ${missing[*]}"
  fi
}

# ---- Build ------------------------------------------------------------------
build() {
  log "building zok_codec_bench, zok_cipher_bench and zok in $BUILD"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DZOK_BENCH=ON -DZOK_TESTS=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
  cmake --build "$BUILD" -j2 --target zok_codec_bench zok_cipher_bench zok > /dev/null
}

# ---- Measuring ----------------------------------------------------------------
WORK=$(mktemp -d "${TMPDIR:-/tmp}/zok-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# cpu_time CMD...: runs CMD (a shell string) and prints its user + system CPU
# seconds; fails when CMD fails.
cpu_time() {
  local TIMEFORMAT='%3U %3S' t
  t=$( { time eval "$1" 2> "$WORK/stderr" ; } 2>&1 ) || { cat "$WORK/stderr" >&2; return 1; }
  awk '{ printf "%.4f\n", $1 + $2 }' <<< "$t"
}

# median_time CMD: the median CPU seconds of $RUNS runs of CMD.
median_time() {
  local i times=()
  for ((i = 0; i < RUNS; ++i)); do times+=("$(cpu_time "$1")") || return 1; done
  printf '%s\n' "${times[@]}" | median
}

# median: the median of the numbers on standard input, one a line.
median() {
  sort -g | awk '{ a[NR] = $1 } END {
    if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

mbps() { awk -v b="$1" -v s="$2" 'BEGIN { if (s <= 0) s = 0.0005; printf "%.1f", b / 1e6 / s }'; }
kv() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<< " $2"; }

# Results of the current input: name -> size, comp MB/s, decomp MB/s.
declare -A SIZE COMP DECOMP
declare -a ORDER

record() {  # name size comp decomp
  ORDER+=("$1"); SIZE[$1]=$2; COMP[$1]=$3; DECOMP[$1]=$4
}

# peer NAME COMPRESS DECOMPRESS: filters from standard input to standard output.
peer() {
  local name=$1 compress=$2 decompress=$3 ct dt size
  local packed="$WORK/packed"
  if [[ $SIZES_ONLY == 1 ]]; then
    eval "$compress < '$INPUT' > '$packed'" 2> /dev/null || { log "$name failed"; return 0; }
    ct=0; dt=0
  else
    ct=$(median_time "$compress < '$INPUT' > '$packed'") || { log "$name failed"; return 0; }
    dt=$(median_time "$decompress < '$packed' > /dev/null") || { log "$name -d failed"; return 0; }
  fi
  size=$(stat -c %s "$packed")
  cmp -s <(bash -c "$decompress < '$packed'") "$INPUT" || { log "$name: round trip differs"; return 0; }
  record "$name" "$size" "$(mbps "$INPUT_BYTES" "$ct")" "$(mbps "$INPUT_BYTES" "$dt")"
}

zok_level() {  # level dictionary_bits
  local line
  local runs=$RUNS
  [[ $SIZES_ONLY == 1 ]] && runs=1
  line=$("$BUILD/bench/zok_codec_bench" -l "$1" -d "$2" -n "$runs" "$INPUT") || { log "zok -m$1 failed"; return 0; }
  local name="zok -m$1"
  [[ "$2" != 20 ]] && name="zok -m$1 -d$((1 << ($2 - 10)))"
  record "$name" "$(kv packed "$line")" "$(kv comp_mbps "$line")" "$(kv decomp_mbps "$line")"
}

have() { command -v "$1" > /dev/null; }

run_codecs() {
  ORDER=(); SIZE=(); COMP=(); DECOMP=()
  local zok_levels=(1 2 3 4 5)
  [[ "$QUICK" != 0 ]] && zok_levels=(1 3 5)
  for l in "${zok_levels[@]}"; do zok_level "$l" 20; done
  [[ "$QUICK" == 0 ]] && zok_level 5 17
  if have gzip; then
    for l in 1 6 9; do
      [[ "$QUICK" != 0 && $l == 9 ]] && continue
      peer "gzip -$l" "gzip -$l -c" "gzip -d -c"
    done
  fi
  have bzip2 && peer "bzip2 -9" "bzip2 -9 -c" "bzip2 -d -c"
  if have xz; then
    [[ "$QUICK" == 0 ]] && peer "xz -1" "xz -1 -T1 -c" "xz -d -T1 -c"
    peer "xz -6" "xz -6 -T1 -c" "xz -d -T1 -c"
  fi
  if have zstd; then
    for l in 1 3 9 19; do
      [[ "$QUICK" != 0 && ($l == 9 || $l == 19) ]] && continue
      peer "zstd -$l" "zstd -q -$l -T1 -c" "zstd -q -d -c"
    done
  fi
  if have brotli; then
    for q in 1 5 9; do
      [[ "$QUICK" != 0 && $q == 9 ]] && continue
      peer "brotli -q$q" "brotli -q $q -c" "brotli -d -c"
    done
  fi
}

print_table() {
  printf '\n== %s: %s bytes (load %s)\n' "$INPUT_NAME" "$INPUT_BYTES" "$(load)"
  printf '%-18s %12s %8s %11s %11s\n' tool size ratio% "comp MB/s" "decomp MB/s"
  for name in "${ORDER[@]}"; do
    printf '%-18s %12s %8s %11s %11s\n' "$name" "${SIZE[$name]}" \
      "$(awk -v p="${SIZE[$name]}" -v b="$INPUT_BYTES" 'BEGIN { printf "%.2f", b ? 100 * p / b : 0 }')" \
      "${COMP[$name]}" "${DECOMP[$name]}"
  done
  # ZOK's ratios to each peer.
  local zoks=() peers=()
  for name in "${ORDER[@]}"; do
    if [[ $name == zok* ]]; then zoks+=("$name"); else peers+=("$name"); fi
  done
  ((${#peers[@]} == 0)) && return 0
  printf '\nZOK / peer (size: below 1 is smaller; speed: above 1 is faster)\n'
  printf '%-14s' peer
  for z in "${zoks[@]}"; do printf ' | %-21s' "${z#zok }"; done
  printf '\n%-14s' ''
  for z in "${zoks[@]}"; do printf ' | %6s %6s %7s' size comp decomp; done
  printf '\n'
  for p in "${peers[@]}"; do
    printf '%-14s' "$p"
    for z in "${zoks[@]}"; do
      awk -v zs="${SIZE[$z]}" -v ps="${SIZE[$p]}" -v zc="${COMP[$z]}" -v pc="${COMP[$p]}" \
          -v zd="${DECOMP[$z]}" -v pd="${DECOMP[$p]}" \
          'BEGIN { printf " | %6.3f %6.2f %7.2f", zs / ps, zc / pc, zd / pd }'
    done
    printf '\n'
  done
}

# ---- Targets (on the /usr/include tar) -------------------------------------
check_targets() {
  local tar=$1 line
  printf '\n== Targets on %s (load %s)\n' "$INPUT_NAME" "$(load)"
  verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a >= b) ? "met" : "NOT met" }'; }
  if [[ -n "${DECOMP[gzip -6]:-}" ]]; then
    local need; need=$(awk -v g="${DECOMP[gzip -6]}" 'BEGIN { print 2 * g }')
    printf '%-62s %s\n' "decompression (zok -m3) >= 2 x gzip -d (${DECOMP[zok -m3]:-0} vs $need MB/s)" \
      "$(verdict "${DECOMP[zok -m3]:-0}" "$need")"
    printf '%-62s %s\n' "zok -m3 compression >= gzip -6 (${COMP[zok -m3]:-0} vs ${COMP[gzip -6]} MB/s)" \
      "$(verdict "${COMP[zok -m3]:-0}" "${COMP[gzip -6]}")"
    need=$(awk -v g="${COMP[gzip -6]}" 'BEGIN { print 2 * g }')
    printf '%-62s %s\n' "zok -m1 compression >= 2 x gzip -6 (${COMP[zok -m1]:-0} vs $need MB/s)" \
      "$(verdict "${COMP[zok -m1]:-0}" "$need")"
  fi
  if [[ -n "${SIZE[bzip2 -9]:-}" ]]; then
    printf '%-62s %s\n' "zok -m5 (1 MB) smaller than bzip2 -9 (${SIZE[zok -m5]:-0} vs ${SIZE[bzip2 -9]})" \
      "$(awk -v a="${SIZE[zok -m5]:-0}" -v b="${SIZE[bzip2 -9]}" 'BEGIN { print (a < b) ? "met" : "NOT met" }')"
  fi
  line=$("$BUILD/bench/zok_codec_bench" -l 5 -d 20 --stream "$tar")
  local peak base tables
  peak=$(kv peak_rss_kb "$line"); base=$(kv baseline_rss_kb "$line"); tables=$(kv tables_kb "$line")
  printf '%-62s %s\n' "zok -m5 (1 MB) streaming peak RSS ${peak} KB = ${base} KB before set-up + $((peak - base)) KB" \
    "$( ((peak - base <= 12 * 1024)) && echo met || echo 'NOT met')"
  printf '  (codec tables %s KB of the 12288 KB budget)\n' "$tables"
}

# ---- The archiver on one core next to the usual tools ----------------------
# `zok a` and `zok t` of the tar as one entry (-d1024) at -m1, -m3 and -m5,
# beside zstd -1/-3/-9, brotli -q5, lz4 and gzip, each decoding its own
# output, all pinned to one core (taskset) and timed in CPU seconds. With
# ZOK_BENCH_BASELINE=<zok binary> the same archiver steps of that binary are
# timed too, for the speed-up targets of the compressor.
run_race() {
  local tar=$1 pin="" core
  core=$(($(nproc) - 1))
  have taskset && pin="taskset -c $core"
  ORDER=(); SIZE=(); COMP=(); DECOMP=()
  local race="$WORK/race" name
  mkdir -p "$race"
  ln -f "$tar" "$race/data.tar" 2> /dev/null || cp "$tar" "$race/data.tar"
  race_zok() {  # name binary level
    local ct dt
    ct=$(median_time "cd '$race' && rm -f r.zok && $pin '$2' a -y -m$3 -d1024 r.zok data.tar > /dev/null") ||
      { log "$1 a failed"; return 0; }
    dt=$(median_time "cd '$race' && $pin '$2' t -y r.zok > /dev/null") || { log "$1 t failed"; return 0; }
    record "$1" "$(stat -c %s "$race/r.zok")" "$(mbps "$INPUT_BYTES" "$ct")" "$(mbps "$INPUT_BYTES" "$dt")"
    rm -f "$race/r.zok"
  }
  for m in 1 3 5; do race_zok "zok -m$m" "$BUILD/zok" "$m"; done
  local baseline=${ZOK_BENCH_BASELINE:-}
  if [[ -n "$baseline" ]]; then
    for m in 1 3 5; do race_zok "zok-base -m$m" "$baseline" "$m"; done
  fi
  have zstd && for l in 1 3 9; do peer "zstd -$l" "$pin zstd -q -$l -T1 -c" "$pin zstd -q -d -c"; done
  have brotli && peer "brotli -q5" "$pin brotli -q 5 -c" "$pin brotli -d -c"
  have lz4 && peer "lz4" "$pin lz4 -q -c" "$pin lz4 -q -d -c"
  have gzip && peer "gzip -6" "$pin gzip -6 -c" "$pin gzip -d -c"
  INPUT_NAME="$INPUT_NAME, zok a / zok t on core $core${pin:+ (taskset)}"
  # The rows of the baseline binary are ZOK rows for the ratio table too;
  # they are left out of it and only serve the targets below.
  local saved_order=("${ORDER[@]}")
  ORDER=()
  for name in "${saved_order[@]}"; do [[ $name == zok-base* ]] || ORDER+=("$name"); done
  print_table
  printf '\n== One-core targets (load %s)\n' "$(load)"
  ratio_target() {  # text value reference factor
    awk -v a="$2" -v b="$3" -v f="$4" -v t="$1" 'BEGIN {
      printf "%-62s %s\n", sprintf("%s (%.1f vs %.1f MB/s, %.2fx)", t, a, b, b > 0 ? a / b : 0),
        (a >= f * b) ? "met" : "NOT met" }'
  }
  [[ -n "${DECOMP[zstd -3]:-}" ]] &&
    ratio_target "zok t -m3 decoding >= 0.85 x zstd -d" "${DECOMP[zok -m3]:-0}" "${DECOMP[zstd -3]}" 0.85
  if [[ -n "$baseline" ]]; then
    ratio_target "zok a -m1 >= 1.3 x the baseline" "${COMP[zok -m1]:-0}" "${COMP[zok-base -m1]:-0}" 1.3
    ratio_target "zok a -m3 >= 1.3 x the baseline" "${COMP[zok -m3]:-0}" "${COMP[zok-base -m3]:-0}" 1.3
    ratio_target "zok a -m5 no slower than the baseline" "${COMP[zok -m5]:-0}" "${COMP[zok-base -m5]:-0}" 1.0
    local m
    for m in 1 3 5; do
      printf '  baseline -m%s: size %s, a %s MB/s, t %s MB/s\n' "$m" "${SIZE[zok-base -m$m]:-?}" \
        "${COMP[zok-base -m$m]:-?}" "${DECOMP[zok-base -m$m]:-?}"
    done
  else
    printf '  (set ZOK_BENCH_BASELINE=<zok binary> for the compressor speed-up targets)\n'
  fi
  ORDER=("${saved_order[@]}")
}

# ---- Cipher --------------------------------------------------------------------
# The entry cipher alone on the tar (MB/s of the original data, CPU time),
# against level-3 compression of the same bytes, then adding and testing the
# include tree with and without a password.
run_cipher() {
  local tar=$1 line enc dec setup comp3
  printf '\n== Cipher on %s (load %s)\n' "$INPUT_NAME" "$(load)"
  line=$("$BUILD/bench/zok_cipher_bench" -n "$RUNS" "$tar") || { log "zok_cipher_bench failed"; return 0; }
  enc=$(kv encrypt_mbps "$line"); dec=$(kv decrypt_mbps "$line"); setup=$(kv key_setup_us "$line")
  comp3=${COMP[zok -m3]:-}
  if [[ -z "$comp3" ]]; then
    comp3=$(kv comp_mbps "$("$BUILD/bench/zok_codec_bench" -l 3 -d 20 -n "$RUNS" "$tar")")
  fi
  printf 'encrypt %s MB/s, decrypt %s MB/s, key set-up %s us; zok -m3 compression %s MB/s\n' \
    "$enc" "$dec" "$setup" "$comp3"
  # The cipher runs over the packed data only: its time is the packed size at
  # the cipher's speed, against the whole input at the compressor's.
  local packed3=${SIZE[zok -m3]:-$INPUT_BYTES}
  printf '%-62s %s\n' "cipher on the -m3 output at most 1/3 of -m3 compression time" \
    "$(awk -v e="$enc" -v c="$comp3" -v p="$packed3" -v b="$INPUT_BYTES" \
         'BEGIN { print (p / e <= b / c / 3) ? "met" : "NOT met" }')"
  printf '  (cipher %.3f s for %s packed bytes, -m3 compression %.3f s for %s bytes)\n' \
    "$(awk -v e="$enc" -v p="$packed3" 'BEGIN { print p / 1e6 / e }')" "$packed3" \
    "$(awk -v c="$comp3" -v b="$INPUT_BYTES" 'BEGIN { print b / 1e6 / c }')" "$INPUT_BYTES"
  zok_archiver_works || { printf 'archiver figures skipped: zok a/t/x do not work in this build\n'; return 0; }
  local parent base zok="$BUILD/zok" pass a t
  parent=$(dirname "$INCLUDE"); base=$(basename "$INCLUDE")
  printf '%-30s %14s %14s\n' "$INCLUDE" "add cpu/wall s" "test cpu/wall"
  for pass in "" "-pBenchmark42"; do
    mkdir -p "$WORK/arc"
    a=$(arc_step "cd '$parent' && '$zok' a -r -y -m3 -s $pass '$WORK/arc/p.zok' '$base'" "$WORK/arc") ||
      { log "zok a $pass failed"; continue; }
    t=$(arc_step "'$zok' t -y $pass '$WORK/arc/p.zok'" "") || { log "zok t $pass failed"; continue; }
    printf '%-30s %14s %14s\n' "zok -m3 -s ${pass:+-p<password>}" "$a" "$t"
    rm -rf "$WORK/arc"
  done
}

# ---- Archiver workload --------------------------------------------------------
# archiver_row NAME ADD_CMD TEST_CMD EXTRACT_CMD: CPU and wall time of each
# step, each the median of $RUNS runs (the archive or the extracted tree is
# removed before each run of the step that makes it).
declare -a ARC_ROWS
arc_once() {  # cmd -> "cpu wall"
  local TIMEFORMAT='%3U %3S %3R' t
  t=$( { time bash -c "$1" > /dev/null 2> "$WORK/stderr" ; } 2>&1 ) || { cat "$WORK/stderr" >&2; return 1; }
  awk '{ printf "%.2f %.2f\n", $1 + $2, $3 }' <<< "$t"
}
arc_step() {  # cmd clean-dir -> "cpu/wall" (medians)
  local i cpus=() walls=() c w
  for ((i = 0; i < RUNS; i++)); do
    [[ -n "$2" ]] && { rm -rf "$2"; mkdir -p "$2"; }
    read -r c w < <(arc_once "$1") || return 1
    [[ -n "$c" ]] || return 1
    cpus+=("$c"); walls+=("$w")
  done
  printf '%s/%s\n' "$(printf '%s\n' "${cpus[@]}" | median)" "$(printf '%s\n' "${walls[@]}" | median)"
}

# tree_matches SOURCE COPY: every file of SOURCE came back with the same bytes.
# Links to directories are not followed when archiving (no loops) and tar
# keeps links as links, so differences under a link of SOURCE do not count.
tree_matches() {
  local line path
  while IFS= read -r line; do
    path=""
    case $line in
      "Only in $1"*) path="${line#Only in }"; path="${path%%: *}/${path#*: }" ;;
      "diff: $2"*": No such file or directory") path="${line#diff: }"; path="$1${path#"$2"}"
                                               path="${path%: No such file or directory}" ;;
    esac
    [[ -n $path && -L $path ]] && continue
    log "  $line"
    return 1
  done < <(diff -r -q "$1" "$2" 2>&1)
  return 0
}

archiver_row() {
  local name=$1 add=$2 test=$3 extract=$4 a t x size
  rm -rf "$WORK/arc" "$WORK/out"; mkdir -p "$WORK/arc" "$WORK/out"
  a=$(arc_step "$add" "$WORK/arc") || { log "$name: adding failed"; return 0; }
  size=$(du -cb "$WORK/arc"/* | tail -1 | cut -f1)
  t=$(arc_step "$test" "") || { log "$name: testing failed"; return 0; }
  x=$(arc_step "$extract" "$WORK/out") || { log "$name: extracting failed"; return 0; }
  local check=ok
  tree_matches "$INCLUDE" "$WORK/out/$(basename "$INCLUDE")" || check=DIFFERS
  ARC_ROWS+=("$(printf '%-22s %12s %8s %14s %14s %14s %s' "$name" "$size" \
    "$(awk -v p="$size" -v b="$TREE_BYTES" 'BEGIN { printf "%.2f", 100 * p / b }')" "$a" "$t" "$x" "$check")")
  ARC_SIZE[$name]=$size; ARC_ADD[$name]=$a; ARC_X[$name]=$x
  rm -rf "$WORK/arc" "$WORK/out"
}

zok_archiver_works() {
  local probe="$WORK/probe"
  mkdir -p "$probe/in/sub" "$probe/out"
  printf 'probe %s\n' {1..200} > "$probe/in/sub/p.txt"
  (cd "$probe" && "$BUILD/zok" a -r -y p.zok in) > /dev/null 2>&1 &&
    (cd "$probe" && "$BUILD/zok" t -y p.zok) > /dev/null 2>&1 &&
    (cd "$probe" && "$BUILD/zok" x -y p.zok out/) > /dev/null 2>&1 &&
    cmp -s "$probe/in/sub/p.txt" "$probe/out/in/sub/p.txt"
}

declare -A ARC_SIZE ARC_ADD ARC_X
# A "cpu/wall" figure is met when its CPU time is no more than the peer's (the
# wall clock is shown, but other processes on a shared machine disturb it).
not_slower() {
  awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, "/"); split(b, y, "/");
    print (x[1] + 0 <= y[1] + 0) ? "met" : "NOT met" }'
}
# within_tenth A B: A's CPU time is at most 10 % over B's.
within_tenth() {
  awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, "/"); split(b, y, "/");
    print (x[1] + 0 <= 1.1 * (y[1] + 0) + 0.005) ? "met" : "NOT met" }'
}
archiver_targets() {
  local z="zok a -r -m3 -s" p="zip -r -6" v="zok a -r -m3 -s -v1000"
  if [[ -n "${ARC_SIZE[$z]:-}" && -n "${ARC_SIZE[$v]:-}" ]]; then
    printf '\n%-62s %s\n' "volumes add at most 10%% over one archive (${ARC_ADD[$v]} vs ${ARC_ADD[$z]} s)" \
      "$(within_tenth "${ARC_ADD[$v]}" "${ARC_ADD[$z]}")"
    printf '%-62s %s\n' "volumes extract at most 10%% over one archive (${ARC_X[$v]} vs ${ARC_X[$z]} s)" \
      "$(within_tenth "${ARC_X[$v]}" "${ARC_X[$z]}")"
  fi
  [[ -n "${ARC_SIZE[$z]:-}" && -n "${ARC_SIZE[$p]:-}" ]] || return 0
  printf '\n%-62s %s\n' "$z adds faster than $p (${ARC_ADD[$z]} vs ${ARC_ADD[$p]} s)" \
    "$(not_slower "${ARC_ADD[$z]}" "${ARC_ADD[$p]}")"
  printf '%-62s %s\n' "$z at most half the size of $p (${ARC_SIZE[$z]} vs ${ARC_SIZE[$p]})" \
    "$( ((2 * ${ARC_SIZE[$z]} <= ${ARC_SIZE[$p]})) && echo met || echo 'NOT met')"
  printf '%-62s %s\n' "zok x at least as fast as unzip (${ARC_X[$z]} vs ${ARC_X[$p]} s)" \
    "$(not_slower "${ARC_X[$z]}" "${ARC_X[$p]}")"
}
run_archivers() {
  printf '\n== Archiver workload: %s, %s bytes in %s files (load %s)\n' "$INCLUDE" "$TREE_BYTES" \
    "$(find "$INCLUDE" -type f | wc -l)" "$(load)"
  if ! zok_archiver_works; then
    printf 'skipped: zok a/t/x do not work yet in this build (a probe archive failed)\n'
    return 0
  fi
  local parent base zok="$BUILD/zok"
  parent=$(dirname "$INCLUDE"); base=$(basename "$INCLUDE")
  ARC_ROWS=()
  # -v1000: the same archive as a set of volumes of 1 MB (-y takes each
  # next volume without asking), to weigh what the volumes cost.
  for variant in "-m3 -s" "-m5 -s" "-m3 -s-" "-m3 -s -v1000"; do
    archiver_row "zok a -r $variant" \
      "cd '$parent' && '$zok' a -r -y $variant -d1024 '$WORK/arc/i.zok' '$base'" \
      "'$zok' t -y '$WORK/arc/i.zok'" \
      "'$zok' x -y '$WORK/arc/i.zok' '$WORK/out/'"
  done
  have zip && have unzip && archiver_row "zip -r -6" \
    "cd '$parent' && zip -q -r -6 '$WORK/arc/i.zip' '$base'" \
    "unzip -q -t '$WORK/arc/i.zip'" \
    "unzip -q '$WORK/arc/i.zip' -d '$WORK/out'"
  local sz=""
  have 7zz && sz=7zz; [[ -z "$sz" ]] && have 7z && sz=7z
  [[ -n "$sz" ]] && archiver_row "$sz a -mmt1" \
    "cd '$parent' && $sz a -bd -mmt1 '$WORK/arc/i.7z' '$base'" \
    "$sz t -bd -mmt1 '$WORK/arc/i.7z'" \
    "$sz x -bd -mmt1 '-o$WORK/out' '$WORK/arc/i.7z'"
  have zstd && archiver_row "tar | zstd -3" \
    "tar -C '$parent' -cf - '$base' | zstd -q -3 -T1 > '$WORK/arc/i.tar.zst'" \
    "zstd -q -t '$WORK/arc/i.tar.zst'" \
    "zstd -q -d -c '$WORK/arc/i.tar.zst' | tar -C '$WORK/out' -xf -"
  have xz && archiver_row "tar | xz -6" \
    "tar -C '$parent' -cf - '$base' | xz -6 -T1 > '$WORK/arc/i.tar.xz'" \
    "xz -t -T1 '$WORK/arc/i.tar.xz'" \
    "xz -d -T1 -c '$WORK/arc/i.tar.xz' | tar -C '$WORK/out' -xf -"
  printf '%-22s %12s %8s %14s %14s %14s %s\n' archiver size ratio% "add cpu/wall s" "test cpu/wall" \
    "extract cpu/w" check
  printf '%s\n' "${ARC_ROWS[@]}"
  archiver_targets
  local z="zok a -r -m5 -s"
  [[ -n "${ARC_SIZE[$z]:-}" ]] || return 0
  printf '\n%s archive size / peer:' "$z"
  for name in "${!ARC_SIZE[@]}"; do
    [[ $name == zok* ]] && continue
    printf '  %s %.3f' "$name" "$(awk -v a="${ARC_SIZE[$z]}" -v b="${ARC_SIZE[$name]}" 'BEGIN { print a / b }')"
  done
  printf '\n'
}

# ---- Main -------------------------------------------------------------------
install_peers
build
[[ -d "$CORPUS" ]] || { log "no corpus at $CORPUS (set ZOK_CORPUS)"; exit 1; }

printf 'ZOK codec benchmark, commit %s%s, %s, runs per figure: %d (median), quick: %s\n' \
  "$(git -C "$ROOT" rev-parse --short HEAD 2> /dev/null || echo unknown)" \
  "$(git -C "$ROOT" diff --quiet HEAD 2> /dev/null || echo '+changes')" "$(date -u '+%Y-%m-%d %H:%M UTC')" \
  "$RUNS" "$QUICK"
printf 'MB/s = 10^6 bytes of original data per CPU second (user + system), single thread.\n'
printf 'zok -mN: level N, 1 MB dictionary unless -d says otherwise.\n'

TREE_BYTES=$(find "$INCLUDE" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
if [[ "${ZOK_BENCH_ARCHIVER_ONLY:-0}" != 0 ]]; then
  run_archivers
  exit 0
fi

if [[ "${ZOK_BENCH_RACE_ONLY:-0}" != 0 ]]; then
  tar --sort=name -C "$(dirname "$INCLUDE")" -cf "$WORK/include.tar" "$(basename "$INCLUDE")" 2> /dev/null
  INPUT="$WORK/include.tar"; INPUT_BYTES=$(stat -c %s "$INPUT"); INPUT_NAME="tar of $INCLUDE"
  SIZES_ONLY=0
  run_race "$INPUT"
  exit 0
fi

# Inputs: the corpus files one by one (full mode), the corpus concatenated,
# and a tar of the include tree.
corpus_files=()
while IFS= read -r f; do corpus_files+=("$f"); done < <(find "$CORPUS" -maxdepth 1 -type f ! -name README.md | sort)
cat "${corpus_files[@]}" > "$WORK/corpus.cat"
tar --sort=name -C "$(dirname "$INCLUDE")" -cf "$WORK/include.tar" "$(basename "$INCLUDE")" 2> /dev/null
if [[ "$QUICK" != 0 ]]; then
  head -c 4000000 "$WORK/include.tar" > "$WORK/include.part.tar"
  inputs=("$WORK/corpus.cat" "$WORK/include.part.tar")
else
  inputs=("$WORK/corpus.cat" "$WORK/include.tar")
fi

# The single corpus files are small: tools that start a process for each
# run would be timed mostly on their start-up, so only their sizes are shown.
SIZES_ONLY=1
if [[ "$QUICK" == 0 ]]; then
  declare -A FILE_SIZES
  header_done=0
  for INPUT in "${corpus_files[@]}"; do
    INPUT_BYTES=$(stat -c %s "$INPUT")
    run_codecs
    if [[ $header_done == 0 ]]; then
      printf '\n== Corpus files one by one: compressed sizes in bytes (load %s)\n%-16s %9s' "$(load)" file original
      for name in "${ORDER[@]}"; do printf ' %11s' "${name// /}"; done
      printf '\n'
      header_done=1
    fi
    printf '%-16s %9s' "$(basename "$INPUT")" "$INPUT_BYTES"
    for name in "${ORDER[@]}"; do printf ' %11s' "${SIZE[$name]}"; done
    printf '\n'
  done
fi
SIZES_ONLY=0

for INPUT in "${inputs[@]}"; do
  INPUT_BYTES=$(stat -c %s "$INPUT")
  INPUT_NAME=$(basename "$INPUT")
  [[ $INPUT_NAME == corpus.cat ]] && INPUT_NAME="corpus (all files concatenated)"
  [[ $INPUT_NAME == include.tar ]] && INPUT_NAME="tar of $INCLUDE"
  [[ $INPUT_NAME == include.part.tar ]] && INPUT_NAME="first 4 MB of a tar of $INCLUDE"
  run_codecs
  print_table
  if [[ $INPUT == *include* ]]; then
    check_targets "$INPUT"
    run_race "$INPUT"
    run_cipher "$INPUT"
  fi
done

if [[ "${ZOK_BENCH_NO_ARCHIVER:-0}" == 0 && "$QUICK" == 0 ]]; then
  run_archivers
elif [[ "$QUICK" != 0 ]]; then
  printf '\n(archiver workload left out in quick mode)\n'
fi
