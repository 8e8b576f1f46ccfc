#!/bin/sh
# snmpd "pass" handler serving values from a file that tests may rewrite at any time.
#   pass.sh VALUES_FILE -g OID   (get)
#   pass.sh VALUES_FILE -n OID   (get-next)
#   pass.sh VALUES_FILE -s ...   (set: refused)
# VALUES_FILE holds one "OID TYPE VALUE" per line (TYPE: integer, gauge, counter, timeticks, string, objectid,
# ipaddress); the value runs to the end of the line. Lines starting with # are ignored.
values=$1
mode=$2
oid=$3
[ "$mode" = "-s" ] && { echo not-writable; exit 0; }
[ -r "$values" ] || exit 0
exec awk -v want="$oid" -v mode="$mode" '
function cmp(a, b,   x, y, n, m, i) {
  n = split(a, x, "."); m = split(b, y, ".")
  for (i = 2; i <= n && i <= m; i++) {
    if (x[i] + 0 < y[i] + 0) return -1
    if (x[i] + 0 > y[i] + 0) return 1
  }
  return (n < m) ? -1 : (n > m)
}
/^[ \t]*(#|$)/ { next }
{
  o = $1; if (substr(o, 1, 1) != ".") o = "." o
  t = $2; v = $0
  sub(/^[ \t]*[^ \t]+[ \t]+[^ \t]+[ \t]?/, "", v)
  if (mode == "-g") {
    if (o == want) { found = 1; bo = o; bt = t; bv = v }
  } else if (cmp(o, want) > 0 && (!found || cmp(o, bo) < 0)) {
    found = 1; bo = o; bt = t; bv = v
  }
}
END { if (found) { print bo; print bt; print bv } }
' "$values"
