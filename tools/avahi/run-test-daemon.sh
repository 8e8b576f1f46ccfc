#!/bin/sh
# Runs a private avahi-daemon for tests and demos until stopped (SIGTERM/SIGINT) or until its parent exits.
#   run-test-daemon.sh WORKDIR [HOSTNAME]
# The daemon lives in a network namespace of its own that holds only a loopback interface, so it cannot send on
# any real interface; clients reach it through a private D-Bus system bus whose address is written to
# WORKDIR/bus-address once the daemon answers ("ready" is created last).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$1
host=${2:-scanora-test}
mkdir -p "$work"
socket="$work/system_bus_socket"
address="unix:path=$socket"
rm -f "$work/ready" "$work/bus-address" "$socket"
sed "s|@SOCKET@|$socket|" "$here/dbus.conf.in" > "$work/dbus.conf"
sed "s|@HOSTNAME@|$host|" "$here/avahi-daemon.conf.in" > "$work/avahi-daemon.conf"

parent=$PPID
dbus_pid=
avahi_pid=
stop() {
  trap - TERM INT EXIT
  [ -n "$avahi_pid" ] && kill "$avahi_pid" 2>/dev/null || true
  [ -n "$dbus_pid" ] && kill "$dbus_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -f "$work/ready"
  exit 0
}
trap stop TERM INT EXIT

dbus-daemon --config-file="$work/dbus.conf" --nofork --nopidfile >"$work/dbus.log" 2>&1 &
dbus_pid=$!
# Each daemon gets as long as it needs on a busy machine; the wait ends when it ends, or the parent does.
while [ ! -S "$socket" ]; do
  kill -0 "$dbus_pid" 2>/dev/null || { echo "dbus-daemon exited" >&2; cat "$work/dbus.log" >&2; exit 1; }
  kill -0 "$parent" 2>/dev/null || exit 1
  sleep 0.05
done

# New network namespace (only lo, brought up here) and a private /run for avahi's pid file and socket.
DBUS_SYSTEM_BUS_ADDRESS=$address unshare --net --mount --propagation private sh -c '
  ip link set lo up
  mount -t tmpfs tmpfs /run
  mkdir -p /run/avahi-daemon
  exec avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f "$1"
' avahi "$work/avahi-daemon.conf" >"$work/avahi.log" 2>&1 &
avahi_pid=$!

until DBUS_SYSTEM_BUS_ADDRESS=$address dbus-send --system --print-reply --dest=org.freedesktop.Avahi / \
      org.freedesktop.Avahi.Server.GetState >/dev/null 2>&1; do
  kill -0 "$parent" 2>/dev/null || exit 1
  kill -0 "$avahi_pid" 2>/dev/null || { echo "avahi-daemon exited" >&2; cat "$work/avahi.log" >&2; exit 1; }
  sleep 0.05
done
echo "$address" > "$work/bus-address"
touch "$work/ready"
while kill -0 "$parent" 2>/dev/null && kill -0 "$avahi_pid" 2>/dev/null; do
  sleep 0.2
done
