#!/bin/sh
# tools/run_test.sh --display with a stand-in Xvfb that exits before naming a display for its first starts (as the
# loser of two servers choosing one display does): the runner starts it again and the test gets the display it
# names; a server that never names one fails the test with its own words.
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat > "$work/bin/Xvfb" <<'STUB'
#!/bin/sh
n=$(cat "$STARTS" 2>/dev/null || echo 0)
n=$((n + 1))
echo "$n" > "$STARTS"
if [ "$n" -le "$FAILS" ]; then echo "Server is already active for display 0" >&2; exit 1; fi
echo 99 >&9
exec sleep 600
STUB
chmod +x "$work/bin/Xvfb"

failed=0
# failing starts | expected exit | expected output (grep pattern) | expected starts
while IFS='|' read -r fails expected output starts; do
  rm -f "$work/starts"
  STARTS="$work/starts" FAILS="$fails" PATH="$work/bin:$PATH" \
    sh "$here/tools/run_test.sh" --display sh -c 'echo "display $DISPLAY"' >"$work/out" 2>&1
  rc=$?
  what="Xvfb failing $fails times"
  if [ "$rc" != "$expected" ]; then echo "FAIL: $what: exit $rc, not $expected"; cat "$work/out"; failed=1; fi
  if ! grep -q "$output" "$work/out"; then echo "FAIL: $what: no '$output' in:"; cat "$work/out"; failed=1; fi
  if [ "$(cat "$work/starts")" != "$starts" ]; then
    echo "FAIL: $what: started $(cat "$work/starts") times, not $starts"; failed=1
  fi
done <<'CASES'
0|0|^display :99$|1
1|0|^display :99$|2
3|0|^display :99$|4
100|1|Server is already active for display 0|10
CASES
[ "$failed" = 0 ] && echo "all cases pass"
exit "$failed"
