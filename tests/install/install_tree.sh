#!/bin/sh
# Installs the build into an empty prefix and checks that everything a desktop
# needs is where it looks: the program, the menu entry naming an icon that is
# installed at every size, the metadata naming that entry, the manual page.
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

id=com.morvanemagazine.velune
fail=0
need() { [ -e "$prefix/$1" ] || { echo "missing: $1"; fail=1; }; }
need bin/velune
need share/applications/$id.desktop
need share/metainfo/$id.metainfo.xml
need share/man/man1/velune.1.gz
need share/icons/hicolor/scalable/apps/$id.svg
for size in 16 24 32 48 64 128 256 512; do
  png=share/icons/hicolor/${size}x${size}/apps/$id.png
  need "$png"
  # The picture must be the size its folder promises.
  if [ -e "$prefix/$png" ]; then
    got=$(od -An -tu1 -j16 -N8 "$prefix/$png" | awk '{ printf "%dx%d", $3 * 256 + $4, $7 * 256 + $8 }')
    [ "$got" = "${size}x${size}" ] || { echo "$png is $got"; fail=1; }
  fi
done
[ -x "$prefix/bin/velune" ] || { echo "bin/velune is not executable"; fail=1; }

entry=$prefix/share/applications/$id.desktop
grep -qx "Icon=$id" "$entry" || { echo "the menu entry names another icon"; fail=1; }
grep -qx "Exec=velune" "$entry" || { echo "the menu entry starts another program"; fail=1; }
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$prefix/share/metainfo/$id.metainfo.xml" ||
  { echo "the metadata names another menu entry"; fail=1; }
grep -q "@[A-Z_]*@" "$prefix/share/metainfo/$id.metainfo.xml" && { echo "the metadata was not configured"; fail=1; }
exit $fail
