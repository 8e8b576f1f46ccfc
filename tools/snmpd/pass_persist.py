#!/usr/bin/env python3
"""snmpd "pass_persist" handler serving values from a file that tests may rewrite at any time.

    pass_persist.py VALUES_FILE

One process answers every request of snmpd's session on stdin/stdout (PING, get, getnext, set), so a
request costs no process start. VALUES_FILE holds one "OID TYPE VALUE" per line (TYPE: integer, gauge,
counter, timeticks, string, objectid, ipaddress); the value runs to the end of the line. Lines starting
with # are ignored. The file is read again for every request.
"""
import sys


def key(oid):
    return [int(p) for p in oid.strip(".").split(".") if p]


def entries(path):
    found = []
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                if not line.strip() or line.lstrip().startswith("#"):
                    continue
                parts = line.split(None, 2)
                if len(parts) < 2:
                    continue
                oid = parts[0] if parts[0].startswith(".") else "." + parts[0]
                found.append((key(oid), oid, parts[1], parts[2] if len(parts) > 2 else ""))
    except OSError:
        pass
    return found


def answer(mode, oid, path):
    want = key(oid)
    best = None
    for k, o, t, v in entries(path):
        if mode == "get" and k == want:
            best = (k, o, t, v)
        elif mode == "getnext" and k > want and (best is None or k < best[0]):
            best = (k, o, t, v)
    return "NONE\n" if best is None else "%s\n%s\n%s\n" % best[1:]


def main():
    path = sys.argv[1]
    out = sys.stdout
    for line in sys.stdin:
        command = line.strip()
        if command == "PING":
            out.write("PONG\n")
        elif command in ("get", "getnext"):
            out.write(answer(command, sys.stdin.readline().strip(), path))
        elif command == "set":
            sys.stdin.readline()
            sys.stdin.readline()
            out.write("not-writable\n")
        elif command == "":
            break
        else:
            out.write("NONE\n")
        out.flush()


if __name__ == "__main__":
    main()
