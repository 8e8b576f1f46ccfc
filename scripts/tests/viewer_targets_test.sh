#!/bin/sh
# The "viewer" target that scripts/run builds: it makes the program, its plug-ins and the demo's tools, and not one
# test, test plug-in or benchmark. Usage: viewer_targets_test.sh BUILD_DIR
set -u
build=${1:?usage: viewer_targets_test.sh BUILD_DIR}
here=$(cd "$(dirname "$0")/../.." && pwd)
grep -q 'SCANORA_TARGETS=viewer' "$here/scripts/run" || { echo "FAIL: scripts/run does not build the viewer target"; exit 1; }
cmds=$(ninja -C "$build" -t commands viewer) || { echo "FAIL: no viewer target in $build"; exit 1; }
failed=0
for out in bin/scanora bin/alert_server_host bin/fake_sensor bin/record_sensors plugins/; do
  printf '%s\n' "$cmds" | grep -q -- "-o $out" || { echo "FAIL: the viewer target does not make $out"; failed=1; }
done
extra=$(printf '%s\n' "$cmds" | grep -oE -- '-o [^ ]*' | grep -E '_test\.dir/|/tests?/|^-o tests/|test_plugins|bench' | sort -u)
if [ -n "$extra" ]; then
  echo "FAIL: the viewer target builds tests or benchmarks:"; printf '%s\n' "$extra" | head -20; failed=1
fi
[ $failed = 0 ] && echo "viewer target: $(printf '%s\n' "$cmds" | wc -l) commands, no test or benchmark"
exit $failed
