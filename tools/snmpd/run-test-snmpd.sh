#!/bin/sh
# Runs Debian's snmpd with a private configuration until stopped (SIGTERM/SIGINT) or until its parent exits.
#   run-test-snmpd.sh WORKDIR ADDRESS PORT COMMUNITY VALUES_FILE
# It listens on udp:ADDRESS:PORT only (use a 127.0.0.N address), answers SNMPv1/v2c reads with COMMUNITY from
# 127.0.0.0/8 only, and serves the sensor health subtree .1.3.6.1.4.1.52817 from VALUES_FILE through one
# pass_persist.py process (the file is read on every request, so it may be rewritten while snmpd runs; no process
# starts per request, so a busy machine answers as quickly as an idle one). No traps are sent.
# "ready" is created in WORKDIR once snmpd answers; it waits for that as long as snmpd runs.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$1 address=$2 port=$3 community=$4 values=$5
mkdir -p "$work"
# Debian's interpreter when present (version-manager shims cost a second per start).
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3)
rm -f "$work/ready"
umask 077
cat > "$work/snmpd.conf" <<CONF
agentaddress udp:$address:$port
rocommunity $community 127.0.0.0/8
pass_persist .1.3.6.1.4.1.52817 $python $here/pass_persist.py $values
CONF

parent=$PPID
snmpd_pid=
stop() {
  trap - TERM INT EXIT
  [ -n "$snmpd_pid" ] && kill "$snmpd_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -f "$work/ready"
  exit 0
}
trap stop TERM INT EXIT

SNMP_PERSISTENT_DIR=$work MIBS= snmpd -f -C -c "$work/snmpd.conf" -Lf "$work/snmpd.log" \
  -p "$work/snmpd.pid" &
snmpd_pid=$!

# Asks for the first health value until snmpd answers it, so the value process runs before "ready" (the first
# answer may take long on a busy machine); ends if snmpd or the parent ends first.
until snmpgetnext -v2c -c "$community" -r 0 -t 1 -m "" "udp:$address:$port" .1.3.6.1.4.1.52817 >/dev/null 2>&1; do
  kill -0 "$snmpd_pid" 2>/dev/null || { echo "snmpd exited" >&2; cat "$work/snmpd.log" >&2; exit 1; }
  kill -0 "$parent" 2>/dev/null || exit 1
  sleep 0.05
done
touch "$work/ready"
while kill -0 "$parent" 2>/dev/null && kill -0 "$snmpd_pid" 2>/dev/null; do
  sleep 0.2
done
