#!/bin/sh
# Reads velune.exe back and compares it, line by line, with what it must be;
# the icon images must be the artwork itself, byte for byte.
set -eu
summary=$1 exe=$2 expected=$3 artwork=$4 work=$5
rm -rf "$work"
mkdir -p "$work/icons"
"$summary" "$exe" "$work/icons" >"$work/summary.txt"
grep -v '^#' "$expected" >"$work/expected.txt"
status=0
diff -u "$work/expected.txt" "$work/summary.txt" || status=1
for size in 16 24 32 48 64 256; do
  cmp "$artwork/icon-$size.png" "$work/icons/icon-32512-$size.png" || status=1
done
[ "$status" -ne 0 ] || echo "velune.exe carries what it must ($(wc -l <"$work/summary.txt") facts, 6 icon images)"
exit "$status"
