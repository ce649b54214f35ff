#!/bin/sh
# What each build serves, read back from its embedded table. The release
# page holds none of the scripts' test hooks and no marker, each
# release-only line has become its code, and every script still parses; an
# automation build serves every file exactly as the source tree has it.
#
#   check_served_page.sh <release dump> <served dump> <manifest> <node> <work> <ON|OFF> <hook>...
set -eu
release_dump=$1 served_dump=$2 manifest=$3 node=$4 work=$5 automation=$6
shift 6
fail() { echo "FAIL: $*" >&2; exit 1; }
tab=$(printf '\t')

rm -rf "$work"
mkdir -p "$work/release"
"$release_dump" "$work/release" || fail "cannot read the release table back"
scripts=$(grep '\.js$' "$manifest" | cut -f2)

# A name no script holds would be absent from any page: nothing proved.
for hook in "$@"; do
  grep -q -F -- "$hook" $scripts || fail "no script of the source tree holds $hook"
  found=$(grep -r -l -F -- "$hook" "$work/release" || true)
  [ -z "$found" ] || fail "the release page still holds $hook, in: $found"
done
for marker in 'automation-only' '// release-only: '; do
  found=$(grep -r -l -F -- "$marker" "$work/release" || true)
  [ -z "$found" ] || fail "a marker is left in: $found"
done
grep -h -F '// release-only: ' $scripts | sed 's|^.*// release-only: ||' > "$work/release-lines.txt" || true
[ -s "$work/release-lines.txt" ] || fail "no release-only line in the scripts"
while IFS= read -r code; do
  grep -r -q -F -- "$code" "$work/release" || fail "the release page lacks: $code"
done < "$work/release-lines.txt"

if command -v "$node" >/dev/null 2>&1; then
  for js in $(find "$work/release" -name '*.js' | sort); do
    "$node" --check "$js" 2> "$work/parse.txt" || fail "$js does not parse: $(cat "$work/parse.txt")"
  done
else
  echo "node not found: the scripts were not parsed"
  exit 77
fi

if [ "$automation" = ON ]; then
  mkdir -p "$work/served"
  "$served_dump" "$work/served" || fail "cannot read the served table back"
  while IFS="$tab" read -r key path; do
    [ -n "$key" ] || continue
    cmp -s "$path" "$work/served$key" || fail "the automation build serves $key otherwise than $path"
  done < "$manifest"
fi
echo "checked $(find "$work/release" -type f | wc -l) files of the release page"
