#!/bin/sh
# Starts the real program on the virtual display and tries every browser
# zoom gesture with real input: the window's pixels must not change.
set -u
app=$1
input=$2
title="Velune · diario de sueños"
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; rm -rf "$home"' EXIT
HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config \
  "$app" &
pid=$!
# Wait until the page is drawn and stays the same for a second.
previous=""
for _ in $(seq 1 30); do
  sleep 1
  current=$("$input" "$title" snap) || exit 1
  [ "$current" = "$previous" ] && break
  previous=$current
done
after=$("$input" "$title" ctrl-wheel-up ctrl-wheel-up ctrl-plus ctrl-equal ctrl-plus ctrl-wheel-down \
        ctrl-minus ctrl-0 key-a snap) || exit 1
sleep 0.5
settled=$("$input" "$title" snap) || exit 1
echo "before: $current after: $after settled: $settled"
[ "$current" = "$after" ] && [ "$current" = "$settled" ]
