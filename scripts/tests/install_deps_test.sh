#!/bin/sh
# scripts/install-deps on a machine without a package registry: "--viewer" (what scripts/run uses) asks the
# registry for nothing once the build's own packages are there; the full install (scripts/test, CI) still installs
# the test peers; with everything installed it calls no package tool at all. apt-get, dpkg-query and npm are
# stand-ins that note each call; apt-get and npm fail as they do without a registry.
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/tree/tools/npm-peers" "$work/bin"
cp "$here/scripts/install-deps" "$work/tree/scripts/"
echo '{}' > "$work/tree/tools/npm-peers/package-lock.json"
# dpkg's status file as the machine would have it: every package the script names, less those missing.
pkgs=$(sed -nE '/^(PKGS|TEST_PKGS)=\(/,/\)/p' "$here/scripts/install-deps" | tr -d '()' | sed -E 's/^[A-Z_]+=//' | tr ' ' '\n' | grep -E '^[a-z0-9]')
write_status() {
  : > "$work/status"
  for p in $pkgs; do
    case " $1 " in *" $p "*) continue ;; esac
    printf 'Package: %s\nStatus: install ok installed\n\n' "$p" >> "$work/status"
  done
}
cat > "$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
echo "dpkg-query $*" >> "$CALLS"; exit 1
STUB
cat > "$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >> "$CALLS"; echo "no registry" >&2; exit 100
STUB
cat > "$work/bin/npm" <<'STUB'
#!/bin/sh
echo "npm $*" >> "$CALLS"; echo "no registry" >&2; exit 1
STUB
chmod +x "$work/bin/"*

failed=0
# option | packages missing | expected exit (0 or "fail") | expected calls (grep pattern, or "none")
while IFS='|' read -r option missing expected calls; do
  : > "$work/calls"
  write_status "$missing"
  CALLS="$work/calls" SCANORA_DPKG_STATUS="$work/status" PATH="$work/bin:$PATH" \
    bash "$work/tree/scripts/install-deps" $option >"$work/out" 2>&1
  rc=$?
  what="install-deps '$option' with '$missing' missing"
  if [ "$expected" = 0 ] && [ $rc -ne 0 ]; then echo "FAIL: $what exited $rc"; cat "$work/out"; failed=1; fi
  if [ "$expected" = fail ] && [ $rc -eq 0 ]; then echo "FAIL: $what succeeded without its registry"; failed=1; fi
  if [ "$calls" = none ]; then
    if [ -s "$work/calls" ]; then echo "FAIL: $what asked a registry:"; cat "$work/calls"; failed=1; fi
  elif ! grep -q "$calls" "$work/calls"; then
    echo "FAIL: $what did not call '$calls':"; cat "$work/calls"; failed=1
  fi
done <<'CASES'
--viewer||0|none
--viewer|socat jq|0|none
|socat|fail|apt-get update
||fail|npm ci
--viewer|cmake|fail|apt-get
CASES
[ $failed = 0 ] && echo "install-deps: all cases pass"
exit $failed
