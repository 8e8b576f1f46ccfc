#!/bin/sh
# run_test.sh [--netns] [--display] PROGRAM [ARGS...]: runs a test in a process namespace of its own (with its own
# /proc), so that every process it starts (a daemon, a peer, a tool) ends with it, also when it fails or is killed
# at its time-out, and no later test meets what it left.
#   --netns    also in a network namespace of its own (loopback up), so that ports it binds on every address never
#              meet a program of the machine (a viewer holding the sensor ports, say);
#   --display  on an X server of its own (Xvfb), so that no other test's windows take its focus or pointer.
# Where the caller may not make namespaces, the test runs in the caller's.
netns=0
display=0
while :; do
  case "${1:-}" in
    --netns) netns=1; shift ;;
    --display) display=1; shift ;;
    *) break ;;
  esac
done
if [ "${SCANORA_RUN_TEST_INSIDE:-0}" != 1 ]; then
  spaces="-p -f --kill-child -m --mount-proc"
  [ "$netns" = 1 ] && spaces="$spaces -n"
  # This script is then the namespace's first process and stays so while the test runs (the test is its child):
  # when it ends, the kernel ends everything else in the namespace; --kill-child ends it when unshare is killed.
  # shellcheck disable=SC2086
  if unshare $spaces true 2>/dev/null; then
    SCANORA_RUN_TEST_INSIDE=1 exec unshare $spaces "$0" --netns-made="$netns" --display-wanted="$display" "$@"
  fi
  if [ "$netns" = 1 ] && unshare -n true 2>/dev/null; then
    SCANORA_RUN_TEST_INSIDE=1 exec unshare -n "$0" --netns-made=1 --display-wanted="$display" "$@"
  fi
  set -- --netns-made=0 --display-wanted="$display" "$@"
fi
unset SCANORA_RUN_TEST_INSIDE
made=${1#--netns-made=}; shift
display=${1#--display-wanted=}; shift
if [ "$made" = 1 ]; then ip link set lo up || exit 1; fi
xvfb=
if [ "$display" = 1 ] && command -v Xvfb >/dev/null 2>&1; then
  numbers=$(mktemp)
  errors=$(mktemp)
  # Xvfb picks a free display itself and writes its number once clients may connect. Two servers choosing at
  # once may both take one display, and the loser exits before naming any: it is started again. No reset when
  # the last client leaves: a program whose helper connects and leaves first would meet a server between its
  # sockets and fail to open the display.
  number=
  tries=0
  while [ -z "$number" ] && [ "$tries" -lt 10 ]; do
    tries=$((tries + 1))
    : >"$numbers"
    Xvfb -displayfd 9 -screen 0 1920x1080x24 -nolisten tcp -noreset 9>"$numbers" 2>"$errors" &
    xvfb=$!
    while [ ! -s "$numbers" ] && kill -0 "$xvfb" 2>/dev/null; do sleep 0.05; done
    number=$(tr -dc 0-9 <"$numbers")
    if [ -z "$number" ]; then
      wait "$xvfb" 2>/dev/null
      xvfb=
      sleep "0.$tries"
    fi
  done
  rm -f "$numbers"
  if [ -z "$number" ]; then
    echo "run_test.sh: Xvfb did not start ($tries tries); its last words:" >&2
    cat "$errors" >&2
    rm -f "$errors"
    exit 1
  fi
  rm -f "$errors"
  export DISPLAY=":$number"
fi
"$@"
rc=$?
[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
exit $rc
