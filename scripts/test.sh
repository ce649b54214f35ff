#!/bin/sh
# Installs what is missing, builds Velune for automation and runs every test:
# the host tests (CTest) and the app tests (the real program in WebKitGTK,
# driven through WebDriver on a virtual display).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh --test
cmake -S . -B build/automation -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELUNE_AUTOMATION=ON >/dev/null
cmake --build build/automation -j"$(nproc)"
(cd build/automation && ctest --output-on-failure)
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  node --test --test-concurrency=1 tests/app/*.test.mjs
