#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands there: the
# program, the catalog tool and the manual pages, which must render without
# a single warning.
set -euo pipefail
build_dir=$1
source_dir=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
for f in bin/zok bin/zok-msgpack share/man/man1/zok.1 share/man/man1/zok-msgpack.1; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
"$prefix/bin/zok" --version | grep -q '^ZOK v' || { echo "installed zok does not run"; exit 1; }
for page in zok.1 zok-msgpack.1; do
  warnings=$(groff -ww -man -Tutf8 "$source_dir/doc/$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "the manual page $page renders with warnings:"
    echo "$warnings"
    exit 1
  fi
done
# Every command and switch of the help screen has its entry in the page.
page=$(groff -man -Tutf8 "$source_dir/doc/zok.1" 2>/dev/null | sed 's/.\x08//g')
for word in a m f u d e x t l v cm cf cw k s rr r; do
  grep -qE "^ {7}([a-z]+ , )*$word( , [a-z]+)*( |$)" <<<"$page" || { echo "no entry for command $word"; exit 1; }
done
for sw in av bw c cfg- cm d ep err f k m o out p r rr s sfx std t tk tl v x y z; do
  grep -qE "^ {7}-$sw" <<<"$page" || { echo "no entry for switch -$sw"; exit 1; }
done
echo "install ok"
