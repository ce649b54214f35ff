#!/bin/sh
# Installs the Debian package on a clean Debian 12 and starts it, from its
# installed path and from its menu entry, on a virtual display. Too slow for
# every test run (a fresh system is bootstrapped, then the package and what it
# depends on are downloaded), so it lives here. Needs root and the network of
# Debian's mirrors.
#
#   bench/package_install.sh [velune_X_amd64.deb]
#
# Without an argument the package is built first (tests/install/package_check.sh).
# The bootstrapped base is kept in $VELUNE_CHROOT_BASE and copied for each run,
# so every run starts from the same clean system.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
base=${VELUNE_CHROOT_BASE:-/var/cache/velune/deb12-base}
mirror=${VELUNE_MIRROR:-http://deb.debian.org/debian}

if [ $# -ge 1 ]; then
  deb=$(realpath "$1")
else
  tests/install/package_check.sh "$root" "$root/build/package" >/dev/null
  deb=$(ls "$root"/build/package/velune_*_amd64.deb)
fi
[ "$(id -u)" -eq 0 ] || { echo "needs root (chroot)"; exit 2; }
command -v debootstrap >/dev/null || { apt-get update -qq && apt-get install -y -qq debootstrap >/dev/null; }

started=$(date +%s)
if [ ! -x "$base/usr/bin/apt-get" ]; then
  echo "bootstrapping Debian 12 into $base"
  debootstrap --variant=minbase bookworm "$base" "$mirror" >/dev/null
fi

work=$(mktemp -d /var/tmp/velune-chroot.XXXXXX)
cleanup() {
  for m in dev/shm dev/pts dev sys proc; do umount -l "$work/$m" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cp -a "$base/." "$work/"
mount -t proc proc "$work/proc"
mount -t sysfs sys "$work/sys"
mount --bind /dev "$work/dev"
mount --bind /dev/pts "$work/dev/pts"
mount -t tmpfs shm "$work/dev/shm"
cp /etc/resolv.conf "$work/etc/resolv.conf"
cp "$deb" "$work/tmp/"
name=$(basename "$deb")

in_chroot() { chroot "$work" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

in_chroot apt-get update -qq
echo "== apt install ./$name"
t0=$(date +%s)
in_chroot sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ./tmp/$name >/tmp/apt.log 2>&1" ||
  { tail -20 "$work/tmp/apt.log"; exit 1; }
echo "installed in $(( $(date +%s) - t0 )) s: $(in_chroot dpkg-query -W -f='${Package} ${Version} ${Status}' velune)"

# Only what the check itself needs: a display, a way to read the window's
# properties and the desktop's launcher.
in_chroot sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends xvfb xauth x11-utils procps libglib2.0-bin dbus-x11 >/dev/null 2>&1"

cat > "$work/tmp/start.sh" <<'INNER'
#!/bin/sh
# Starts Velune one way ($1: path or menu), waits for its window and reports
# the window's title and class; then ends the program.
set -u
title="Velune · diario de sueños"
export HOME=$(mktemp -d) XDG_RUNTIME_DIR=$(mktemp -d)
if [ "$1" = path ]; then
  /usr/bin/velune >/tmp/velune.log 2>&1 &
else
  gio launch /usr/share/applications/com.morvanemagazine.velune.desktop >/tmp/velune.log 2>&1 &
fi
# The window is found by its class, which must be the one the menu entry
# names; its title is then read from the same line.
class=$(sed -n 's/^StartupWMClass=//p' /usr/share/applications/com.morvanemagazine.velune.desktop)
for i in $(seq 1 120); do
  line=$(xwininfo -root -tree 2>/dev/null | grep -F "(\"$class\" \"$class\")" | grep -v "has no name" | head -1)
  [ -n "$line" ] && break
  sleep 0.5
done
if [ -z "$line" ]; then echo "no window of class $class"; cat /tmp/velune.log; xwininfo -root -tree | grep -i velune; exit 1; fi
echo "window after $((i / 2)) s: $line"
echo "$line" | grep -qF "\"$title\"" || { echo "the title is not \"$title\""; exit 1; }
pkill -TERM -x velune
for i in $(seq 1 20); do pgrep -x velune >/dev/null || exit 0; sleep 0.5; done
echo "did not end"; exit 1
INNER
chmod +x "$work/tmp/start.sh"
for way in path menu; do
  echo "== start from the $way"
  in_chroot dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" /tmp/start.sh "$way"
done
echo "== passed in $(( $(date +%s) - started )) s"
