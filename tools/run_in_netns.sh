#!/bin/sh
# Runs a test in a network namespace of its own (loopback up) when the caller may make one, so that ports it binds
# on every address never meet a program of the machine (a viewer holding the sensor ports, say); otherwise as is.
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
