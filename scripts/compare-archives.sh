#!/usr/bin/env bash
# Proves that two zok binaries write the same archives: both compress the
# same inputs with the same switches, and the archives must be identical to
# the byte, apart from the main header's creation time and the three fields
# computed from it (the header CRC and the two AV checks).
#
#   scripts/compare-archives.sh OLD_ZOK NEW_ZOK [WORK_DIR]
#
# Inputs: the corpus (ZOK_CORPUS, default ../shared/corpus next to the
# repository) as one archive per level 0..5, dictionary 32..1024 KB and
# solid or not; a tar of the /usr/include tree (ZOK_COMPARE_INCLUDE) at
# every level and dictionary; the tree itself, recursed, in a few settings.
# ZOK_COMPARE_QUICK=1 keeps only the corpus part. Prints one line per
# difference and the number of archives compared; exits 1 on any difference.
set -euo pipefail

if (($# < 2)); then
  echo "usage: $0 OLD_ZOK NEW_ZOK [WORK_DIR]" >&2
  exit 2
fi
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OLD=$(realpath "$1")
NEW=$(realpath "$2")
WORK=${3:-$(mktemp -d)}
CORPUS=$(realpath "${ZOK_CORPUS:-$ROOT/../shared/corpus}")
INCLUDE=${ZOK_COMPARE_INCLUDE:-/usr/include}
QUICK=${ZOK_COMPARE_QUICK:-0}
mkdir -p "$WORK/old" "$WORK/new" "$WORK/input"

# The same bytes with the creation time, the header CRC and the AV checks
# of the main header (which starts the archive) zeroed.
masked() {
  python3 - "$1" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
for offset, size in ((0, 2), (18, 4), (22, 2), (24, 2)):
    data[offset:offset + size] = bytes(size)
sys.stdout.buffer.write(data)
EOF
}

compared=0
different=0
# make NAME DIR SWITCHES...: both binaries archive DIR's files into NAME.
make() {
  local name=$1 dir=$2
  shift 2
  for side in old new; do
    local zok=$OLD
    [[ $side == new ]] && zok=$NEW
    rm -f "$WORK/$side/$name.zok"
    (cd "$dir" && "$zok" a -y "$@" "$WORK/$side/$name.zok" < /dev/null > /dev/null) || {
      echo "$side binary failed: $name ($*)" >&2
      exit 1
    }
  done
  compared=$((compared + 1))
  if ! cmp -s <(masked "$WORK/old/$name.zok") <(masked "$WORK/new/$name.zok"); then
    echo "DIFFERENT: $name ($*)"
    different=$((different + 1))
  fi
  rm -f "$WORK/old/$name.zok" "$WORK/new/$name.zok"
}

dictionaries=(32 64 128 256 512 1024)
for level in 0 1 2 3 4 5; do
  for dict in "${dictionaries[@]}"; do
    make "corpus-m$level-d$dict-s" "$CORPUS" "-m$level" "-d$dict" -s
    make "corpus-m$level-d$dict-ns" "$CORPUS" "-m$level" "-d$dict" -s-
  done
done

if [[ $QUICK == 0 ]]; then
  tar -C "$(dirname "$INCLUDE")" -cf "$WORK/input/include.tar" "$(basename "$INCLUDE")" 2> /dev/null
  for level in 0 1 2 3 4 5; do
    for dict in "${dictionaries[@]}"; do
      make "include-tar-m$level-d$dict" "$WORK/input" "-m$level" "-d$dict"
    done
  done
  make "include-tree-m3-d1024-s" "$INCLUDE" -r -m3 -d1024 -s
  make "include-tree-m5-d256-s" "$INCLUDE" -r -m5 -d256 -s
  make "include-tree-m1-d64-ns" "$INCLUDE" -r -m1 -d64 -s-
  make "include-tree-m4-d1024-ns" "$INCLUDE" -r -m4 -d1024 -s-
  rm -f "$WORK/input/include.tar"
fi

echo "$compared archive pairs compared, $different different"
((different == 0))
