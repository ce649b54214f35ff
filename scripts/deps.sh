#!/bin/sh
# Installs what building Velune needs on Debian 12, and with --test what its
# tests need too. Safe to run again: it installs only what is missing.
set -eu
cd "$(dirname "$0")/.."

packages="build-essential cmake pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev
  libsodium-dev libsoup-3.0-dev fonts-noto-color-emoji locales"
if [ "${1:-}" = "--test" ]; then
  packages="$packages libgtest-dev libx11-dev libxtst-dev desktop-file-utils appstream lintian minisign poppler-utils
    webkit2gtk-driver xvfb xauth dbus-daemon dbus-x11 syncthing faketime
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64"
fi
command -v node >/dev/null 2>&1 || packages="$packages nodejs npm"

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done

if [ -n "$missing" ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing:$missing"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
fi

# The fonts, the sanitizer and the test tools come from npm, pinned by the lock
# file to versions whose declared engines include the Node that Debian 12 ships;
# a package that does not support the Node found here stops the install.
if [ ! -f node_modules/.package-lock.json ] || ! cmp -s package-lock.json node_modules/.velune-lock; then
  npm ci --engine-strict --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.velune-lock
fi
