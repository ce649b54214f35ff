#!/bin/sh
# Builds the Debian package from a release build of the sources and lets
# lintian judge it: no error, and dependencies read from the linked libraries.
set -eu
source=$1
build=$2
cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELUNE_TESTS=OFF \
      -DVELUNE_AUTOMATION=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
rm -f "$build"/velune_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/velune_*_amd64.deb)
echo "package: $deb"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libbrotli1 libc6; do
  case ", $depends," in *", $lib "*|*", $lib,"*) ;; *) echo "no dependency on $lib"; exit 1 ;; esac
done
# Debian's rules for a package: an error fails the check; warnings are shown.
lintian --fail-on error --display-info "$deb" 2>&1 | grep -v "running with root privileges" || true
lintian --fail-on error "$deb" >/dev/null 2>&1
