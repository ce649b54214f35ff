#!/bin/sh
# Runs the icon packer on input it must refuse: it has to fail, say why,
# and leave no icon (nor half of one) behind.
set -u
message=$1 tool=$2 output=$3
shift 3
rm -f "$output" "$output.partial"
if said=$("$tool" "$output" "$@" 2>&1); then
  echo "accepted: $*"
  exit 1
fi
case $said in
  *"$message"*) ;;
  *) echo "expected \"$message\", got: $said"; exit 1 ;;
esac
for f in "$output" "$output.partial"; do
  if [ -e "$f" ]; then echo "left $f behind"; exit 1; fi
done
echo "refused as expected: $said"
