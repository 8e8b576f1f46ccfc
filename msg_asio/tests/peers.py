#!/usr/bin/env python3
"""Plain-socket peers for the message transport tests (standard library only).

  read HOST PORT NBYTES          connect, print "connected", read exactly NBYTES, print them as hex
  serve PORT [--send HEX]... [--close|--hold]
                                  listen on 127.0.0.1:PORT, print "listening", accept one client, print
                                  "accepted", send each chunk (after a short pause between chunks), then
                                  close at once or hold until the client goes away
  flood HOST PORT HEX            connect, send the bytes, print "sent", then print "closed" once the server
                                  ends the connection (or "open" after PATIENCE seconds)
  send HOST PORT HEX             connect, send the bytes, print "sent", stay until stdin closes
"""
import socket
import sys
import time

# How long a peer waits for what the test expects before it gives up (the tests' own limit, in seconds).
PATIENCE = 60


def out(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def connect(host, port):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    s.connect((host, int(port)))
    return s


def cmd_read(host, port, nbytes):
    s = connect(host, port)
    out("connected")
    want = int(nbytes)
    data = b""
    s.settimeout(PATIENCE)
    while len(data) < want:
        chunk = s.recv(want - len(data))
        if not chunk:
            break
        data += chunk
    out(data.hex())
    s.close()


def cmd_serve(port, args):
    chunks = []
    mode = "--close"
    i = 0
    while i < len(args):
        if args[i] == "--send":
            chunks.append(bytes.fromhex(args[i + 1]))
            i += 2
        else:
            mode = args[i]
            i += 1
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", int(port)))
    srv.listen(4)
    out("listening")
    conn, _ = srv.accept()
    out("accepted")
    for n, chunk in enumerate(chunks):
        if n:
            time.sleep(0.05)
        conn.sendall(chunk)
    out("sent")
    if mode == "--hold":
        conn.settimeout(PATIENCE)
        try:
            while conn.recv(65536):
                pass
        except OSError:
            pass
    conn.close()
    srv.close()
    out("done")


def cmd_flood(host, port, hexbytes):
    s = connect(host, port)
    s.sendall(bytes.fromhex(hexbytes))
    out("sent")
    s.settimeout(PATIENCE)
    try:
        while True:
            if not s.recv(65536):
                out("closed")
                return
    except socket.timeout:
        out("open")
    except OSError:
        out("closed")


def cmd_send(host, port, hexbytes):
    s = connect(host, port)
    s.sendall(bytes.fromhex(hexbytes))
    out("sent")
    sys.stdin.read()
    s.close()


def main():
    cmd = sys.argv[1]
    if cmd == "read":
        cmd_read(*sys.argv[2:5])
    elif cmd == "serve":
        cmd_serve(sys.argv[2], sys.argv[3:])
    elif cmd == "flood":
        cmd_flood(*sys.argv[2:5])
    elif cmd == "send":
        cmd_send(*sys.argv[2:5])
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
