#!/bin/sh
# The embedding tool refuses a script whose markers are out of place, in
# either build, and accepts one whose regions are whole.
#
#   embed_markers.sh <embed_assets> <work>
set -eu
tool=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
status=0
check() {  # name, expected text of the refusal ("" when accepted), script
  name=$1 expected=$2
  printf '%s\n' "$3" > "$work/$name.js"
  printf '/x.js\t%s\n' "$work/$name.js" > "$work/$name.manifest"
  for mode in "" --release; do
    if "$tool" $mode "$work/$name.manifest" "$work/$name.cpp" > "$work/out.txt" 2>&1; then
      [ -z "$expected" ] || { echo "FAIL: $name ($mode) was accepted"; status=1; }
    elif [ -z "$expected" ]; then
      echo "FAIL: $name ($mode) was refused: $(cat "$work/out.txt")"; status=1
    elif ! grep -q -F -- "$expected" "$work/out.txt"; then
      echo "FAIL: $name ($mode) said: $(cat "$work/out.txt")"; status=1
    fi
  done
}
check whole "" 'a();
  // automation-only {
  hook();
  // automation-only }
  // release-only: const held = async () => {};
b();'
check never_closed "line 2: a region never closed" 'a();
// automation-only {
hook();'
check closed_unopened "line 2: a region closed that was never opened" 'a();
// automation-only }'
check nested "line 3: a region opened inside the one of line 1" '// automation-only {
a();
// automation-only {
// automation-only }
// automation-only }'
check misspelt "line 1: a marker must read" '// automation-only{
a();
// automation-only }'
check trailing_code "line 1: a marker must read" 'a(); // automation-only {
// automation-only }'
check release_inside "line 2: a release-only line inside" '// automation-only {
// release-only: b();
// automation-only }'
exit $status
