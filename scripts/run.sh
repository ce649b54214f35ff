#!/bin/sh
# Installs what is missing, builds Velune and starts it.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVELUNE_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
exec build/release/velune
