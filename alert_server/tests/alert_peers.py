#!/usr/bin/env python3
"""Clients and servers of the alert APIs for the tests, written from the protocol texts (standard library only).

  topic HOST PORT        alert topic protocol client: every message is a topic unit and a payload unit, each a
                         32-bit big-endian byte count and the bytes. Prints "connected", then "msg TOPIC<TAB>PAYLOAD"
                         per message received and "closed" when the server ends the connection.
  ndjson HOST PORT       JSON API client: newline-ended JSON texts. Prints "connected", then per received line
                         "line HEX KIND", KIND "object" when the line is one JSON object and "other" when not, and
                         "closed" at the end.
  ndjson-serve HOST PORT a JSON API server for one client: prints "listening", "accepted", then "line HEX" per line.

Standard input takes commands: "send TOPIC PAYLOAD" (topic) or "send TEXT" (ndjson: the text and a newline),
"sendfile PATH" (ndjson: the file's bytes and a newline), "sendhex HEX" (raw bytes), "quit".
"""
import json
import socket
import struct
import sys
import threading
import time

lock = threading.Lock()


def out(text):
    with lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def connect(host, port):
    deadline = time.time() + 10
    while True:
        try:
            return socket.create_connection((host, int(port)), timeout=5)
        except OSError:
            if time.time() > deadline:
                raise
            time.sleep(0.05)


def read_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_unit(s):
    (n,) = struct.unpack(">I", read_exact(s, 4))
    return read_exact(s, n)


def unit(data):
    return struct.pack(">I", len(data)) + data


def topic_reader(s):
    try:
        while True:
            topic = read_unit(s)
            payload = read_unit(s)
            out("msg " + topic.decode("utf-8", "replace") + "\t" + payload.decode("utf-8", "replace"))
    except (EOFError, OSError):
        out("closed")


def classify(line):
    try:
        return "object" if isinstance(json.loads(line.decode("utf-8")), dict) else "other"
    except ValueError:
        return "other"


def line_reader(s, with_kind):
    buffer = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            buffer += chunk
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                out("line " + line.hex() + ((" " + classify(line)) if with_kind else ""))
    except OSError:
        pass
    out("closed")


def commands(s, framed):
    for raw in sys.stdin:
        command = raw.rstrip("\n")
        try:
            if command == "quit":
                break
            if command.startswith("sendhex "):
                s.sendall(bytes.fromhex(command[8:]))
            elif command.startswith("sendfile "):
                with open(command[9:], "rb") as f:
                    s.sendall(f.read() + b"\n")
            elif command.startswith("send "):
                rest = command[5:]
                if framed:
                    topic, _, payload = rest.partition(" ")
                    s.sendall(unit(topic.encode()) + unit(payload.encode()))
                else:
                    s.sendall(rest.encode() + b"\n")
            out("done")
        except OSError as e:
            out("error " + str(e))


def client(host, port, framed):
    s = connect(host, port)
    s.settimeout(None)
    out("connected")
    reader = topic_reader if framed else (lambda sock: line_reader(sock, True))
    threading.Thread(target=reader, args=(s,), daemon=True).start()
    commands(s, framed)
    s.close()


def serve(host, port):
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((host, int(port)))
    srv.listen(1)
    out("listening")
    conn, _ = srv.accept()
    out("accepted")
    threading.Thread(target=line_reader, args=(conn, False), daemon=True).start()
    commands(conn, False)
    conn.close()
    srv.close()


def main():
    cmd, host, port = sys.argv[1:4]
    if cmd == "topic":
        client(host, port, True)
    elif cmd == "ndjson":
        client(host, port, False)
    elif cmd == "ndjson-serve":
        serve(host, port)
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
