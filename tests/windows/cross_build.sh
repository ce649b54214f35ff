#!/bin/sh
# Configures and builds the Windows program (windows/) with mingw-w64,
# reusing the native build's asset table and icon packer.
set -eu
cmake=$1 source=$2 build=$3 assets=$4 make_ico=$5 downloads=$6
"$cmake" -S "$source/windows" -B "$build" -DVELUNE_ASSETS_CPP="$assets" -DVELUNE_MAKE_ICO="$make_ico" \
  -DVELUNE_DOWNLOADS="$downloads"
"$cmake" --build "$build" -j"$(nproc)"
