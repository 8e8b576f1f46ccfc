#!/bin/sh
# run_test.sh [--netns] PROGRAM [ARGS...]: runs a test in a process namespace of its own (with its own /proc), so
# that every process it starts (a daemon, a peer, a tool) ends with it, also when it fails or is killed at its
# time-out, and no later test meets what it left. --netns: also in a network namespace of its own (loopback up),
# so that ports it binds on every address never meet a program of the machine (a viewer holding the sensor ports,
# say). Where the caller may not make namespaces, runs the test as is.
netns=0
if [ "${1:-}" = --netns ]; then netns=1; shift; fi
net=; [ "$netns" = 1 ] && net=-n
if unshare -p -f -m --mount-proc $net true 2>/dev/null; then
  # The shell is the namespace's first process and stays so while the test runs: when it ends, the kernel ends
  # everything else in the namespace. --kill-child ends it when unshare itself is killed.
  exec unshare -p -f --kill-child -m --mount-proc $net sh -c '
    if [ "$1" = 1 ]; then ip link set lo up || exit 1; fi
    shift
    "$@"
    rc=$?
    exit $rc' sh "$netns" "$@"
fi
if [ "$netns" = 1 ] && unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
