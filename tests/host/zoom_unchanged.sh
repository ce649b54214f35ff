#!/bin/sh
# Starts the real program on the virtual display and tries every browser
# zoom gesture with real input: the brand block in the top-left corner, which
# nothing else moves (no hover, no scroll bar, no caret), must not change.
set -u
app=$1
input=$2
title="Velune · diario de sueños"
region="snap:0,0,300,56"
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; rm -rf "$home"' EXIT
# Core X events: under XInput 2 the virtual test pointer's wheel never
# reaches GTK, so the gestures below would prove nothing.
GDK_CORE_DEVICE_EVENTS=1 HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config \
  "$app" &
pid=$!
# Wait until the page is drawn, its fonts in place, and it stays the same
# over three looks.
sleep 4
previous=""
same=0
for _ in $(seq 1 40); do
  sleep 1
  current=$("$input" "$title" "$region") || exit 1
  if [ "$current" = "$previous" ]; then same=$((same + 1)); else same=0; fi
  [ "$same" -ge 2 ] && break
  previous=$current
done
after=$("$input" "$title" ctrl-wheel-up ctrl-wheel-up ctrl-plus ctrl-equal ctrl-plus ctrl-wheel-down \
        ctrl-minus ctrl-0 "$region") || exit 1
# A zoom takes a moment to lay the page out again.
sleep 2
settled=$("$input" "$title" "$region") || exit 1
echo "before: $current after: $after settled: $settled"
[ "$current" = "$after" ] && [ "$current" = "$settled" ]
