#!/bin/sh
# Starts the real program on the virtual display, checks its window against
# the menu entry's StartupWMClass, closes it like a user would, and expects
# exit status 0.
set -u
app=$1
closer=$2
class=$(sed -n 's/^StartupWMClass=//p' "$3")
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config \
  "$app" &
pid=$!
"$closer" "Velune · diario de sueños" 1200 750 800 600 "$class"
closed=$?
wait "$pid"
status=$?
echo "window check: $closed, exit status: $status"
[ "$closed" -eq 0 ] && [ "$status" -eq 0 ]
