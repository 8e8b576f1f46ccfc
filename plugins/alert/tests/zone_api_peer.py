#!/usr/bin/env python3
"""A stand-in for a sensor's zone API in the tests: a TCP server speaking the topic framing (a 32-bit big-endian
length and the topic bytes, then a length and the payload bytes).

  zone_api_peer.py 127.0.8.1        prints "PORT <n>" once it listens, then "RECV <topic> <payload hex>" per message,
                                    "UP" / "DOWN" per client connection
stdin commands, one per line:
  SEND <topic> <payload hex>        to every connected client ("-" for an empty payload)
  SENDSIZE <topic> <n>              a JSON text of n bytes to every connected client, then prints "SENT"
  SENDHALF <topic> <n>              as SENDSIZE, but only up to half the payload, then prints "HALF" and holds the
                                    rest until "REST" (QUIT ends the peer); sends it then and prints "SENT"
  VERSION <version hex>             answers "RequestAPIVersion" with it from now on, at once (also a request
                                    already received and not answered)
  DROP                              closes every client connection
  QUIT
"""
import socket
import struct
import sys
import threading

clients = []
lock = threading.Lock()
version = None  # the answer to "RequestAPIVersion", once the test gave one
unanswered = []  # clients that asked for the version before that


def frame(topic, payload):
    return struct.pack(">I", len(topic)) + topic + struct.pack(">I", len(payload)) + payload


def answer_version(sock):
    try:
        sock.sendall(frame(b"APIVersionTopic", version))
    except OSError:
        pass


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def serve(sock):
    say("UP")
    try:
        while True:
            topic = read_exact(sock, struct.unpack(">I", read_exact(sock, 4))[0])
            payload = read_exact(sock, struct.unpack(">I", read_exact(sock, 4))[0])
            say("RECV %s %s" % (topic.decode("utf-8", "replace"), payload.hex() or "-"))
            if topic == b"RequestAPIVersion":
                with lock:
                    if version is None:
                        unanswered.append(sock)
                    else:
                        answer_version(sock)
    except (ConnectionError, OSError):
        pass
    with lock:
        if sock in clients:
            clients.remove(sock)
        if sock in unanswered:
            unanswered.remove(sock)
    say("DOWN")


def accept(server):
    while True:
        try:
            sock, _ = server.accept()
        except OSError:
            return
        with lock:
            clients.append(sock)
        threading.Thread(target=serve, args=(sock,), daemon=True).start()


def main():
    global version
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 0))
    server.listen(4)
    say("PORT %d" % server.getsockname()[1])
    threading.Thread(target=accept, args=(server,), daemon=True).start()
    for line in sys.stdin:
        parts = line.split()
        if not parts:
            continue
        if parts[0] in ("SEND", "SENDSIZE", "SENDHALF"):
            topic = parts[1].encode()
            if parts[0] == "SEND":
                payload = b"" if parts[2] == "-" else bytes.fromhex(parts[2])
            else:
                payload = b'{"a":"' + b"x" * (int(parts[2]) - 8) + b'"}'
            data = frame(topic, payload)
            pieces = [data]
            if parts[0] == "SENDHALF":
                cut = len(data) - len(payload) // 2
                pieces = [data[:cut], data[cut:]]
            with lock:
                targets = list(clients)
            for i, piece in enumerate(pieces):
                if i > 0:
                    say("HALF")
                    held = sys.stdin.readline()
                    while held and held.split() not in (["REST"], ["QUIT"]):
                        held = sys.stdin.readline()
                    if held.split() != ["REST"]:
                        return  # QUIT or the end of input while held
                with lock:
                    for c in targets:
                        try:
                            c.sendall(piece)
                        except OSError:
                            pass  # the client dropped the connection
            if parts[0] != "SEND":
                say("SENT")
        elif parts[0] == "VERSION":
            with lock:
                version = b"" if parts[1] == "-" else bytes.fromhex(parts[1])
                for c in unanswered:
                    if c in clients:
                        answer_version(c)
                unanswered.clear()
        elif parts[0] == "DROP":
            with lock:
                for c in clients:
                    c.shutdown(socket.SHUT_RDWR)
                    c.close()
                clients.clear()
        elif parts[0] == "QUIT":
            break
    server.close()


if __name__ == "__main__":
    main()
