#!/bin/sh
# The layer check on a small tree with one fault of each kind: it must fail
# and name each of them, and nothing in the file that breaks no rule.
#   check_layers_catches.sh CHECKER FIXTURE_DIR
set -u
out=$(sh "$1" "$2")
rc=$?
echo "$out"
[ $rc -eq 1 ] || { echo "FAIL: the check answered $rc, not 1"; exit 1; }
status=0
for expected in \
  'base/reply.h:4: #include "services/file_service.h"' \
  'services/view.h:3:   #  include <webkit2/webkit2.h>: GTK and WebKit' \
  'services/view.h:5: #include "core/bridge.h"' \
  'core/window.cpp:3: #include <gtk/gtk.h>: GTK and WebKit' \
  'core/window.cpp:4: #include <gdk-pixbuf/gdk-pixbuf.h>: GTK and WebKit' \
  'core/window.cpp:5: #include <jsc/jsc.h>: GTK and WebKit' \
  'core/window.cpp:8: #include "gtk/app_gtk.h"'; do
  printf '%s\n' "$out" | grep -qF "$expected" || { echo "FAIL: not reported: $expected"; status=1; }
done
[ "$(printf '%s\n' "$out" | wc -l)" -eq 7 ] || { echo "FAIL: expected exactly 7 reports"; status=1; }
exit $status
