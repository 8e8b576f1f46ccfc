#!/bin/sh
# Runs Debian's snmpd with a private configuration until stopped (SIGTERM/SIGINT) or until its parent exits.
#   run-test-snmpd.sh WORKDIR ADDRESS PORT COMMUNITY VALUES_FILE
# It listens on udp:ADDRESS:PORT only (use a 127.0.0.N address), answers SNMPv1/v2c reads with COMMUNITY from
# 127.0.0.0/8 only, and serves the sensor health subtree .1.3.6.1.4.1.52817 from VALUES_FILE through pass.sh
# (the file is read on every request, so it may be rewritten while snmpd runs). No traps are sent.
# "ready" is created in WORKDIR once snmpd answers.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$1 address=$2 port=$3 community=$4 values=$5
mkdir -p "$work"
rm -f "$work/ready"
umask 077
cat > "$work/snmpd.conf" <<CONF
agentaddress udp:$address:$port
rocommunity $community 127.0.0.0/8
pass .1.3.6.1.4.1.52817 /bin/sh $here/pass.sh $values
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

i=0
until snmpget -v2c -c "$community" -r 0 -t 0.2 -m "" "udp:$address:$port" .1.3.6.1.2.1.1.3.0 >/dev/null 2>&1; do
  i=$((i + 1)); [ $i -gt 100 ] && { echo "snmpd did not answer" >&2; cat "$work/snmpd.log" >&2; exit 1; }
  kill -0 "$snmpd_pid" 2>/dev/null || { echo "snmpd exited" >&2; cat "$work/snmpd.log" >&2; exit 1; }
  sleep 0.05
done
touch "$work/ready"
while kill -0 "$parent" 2>/dev/null && kill -0 "$snmpd_pid" 2>/dev/null; do
  sleep 0.2
done
