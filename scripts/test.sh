#!/bin/sh
# Installs what is missing, builds Velune for automation and runs every test:
# the host tests (CTest, then again under the sanitizers) and the app tests
# (the real program in WebKitGTK, driven through WebDriver on a virtual
# display).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh --test
cmake -S . -B build/automation -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELUNE_AUTOMATION=ON >/dev/null
cmake --build build/automation -j"$(nproc)"
(cd build/automation && ctest --output-on-failure)
# The host and its tests once more under AddressSanitizer and UBSan, in a
# build of their own without the automation seams. Left out: the Windows
# program's cross-build and what is read back from it (mingw-w64 code that
# the sanitizers cannot instrument, checked above), and the Debian package,
# which its test builds as a plain Release tree of its own (checked above).
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELUNE_SANITIZE=ON -DVELUNE_AUTOMATION=OFF \
      -DVELUNE_TESTS=ON >/dev/null
cmake --build build/sanitize -j"$(nproc)"
(cd build/sanitize && UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -E '^(windows[.]stub_|install[.]debian_package_)')
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  node --test --test-concurrency=1 tests/app/*.test.mjs
