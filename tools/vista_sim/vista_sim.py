#!/usr/bin/env python3
"""UDP Vista sensor simulator (test peer, standard library only).

stream:   sends device-info packets and point packets of several revolutions (shuffled in chunks of 30)
          from a sensor address on the loopback, records configuration writes sent back to it, and
          writes the expected x, y, z of every completed revolution to a file. Each write is checked
          against the sensor's own device-info packet (--expect-write names the fields it must change;
          every other byte must come back as sent) and, with --apply-writes, a matching write changes
          the motor speed, target and mask of the packets sent after it.
discover: answers discovery requests on UDP 2368 with one device-info packet per simulated sensor.
serve:    one sensor until stopped (the demo's): answers discovery requests on its own address, and streams
          device-info packets and point packets of a steady scene at its motor speed to a destination.
          Configuration writes are read on the device-info socket and logged ("WRITE applied ..." or
          "WRITE ignored"); with --apply-writes a write changes the motor speed, target and mask that the
          sensor reports, and the point stream follows the new motor speed.
"""
import argparse
import datetime
import math
import os
import random
import socket
import struct
import sys
import threading
import time

# Vertical angle of each firing slot, degrees.
VISTA_ANGLES = [-54.7, -31, -9, 3, -51.5, -28, -7.5, 4.5, -49, -25, -6, 6, -46, -22, -4.5, 7.5,
                -43, -18.5, -3, 9, -40, -15, -1.5, 11, -37, -12, 0, 13, -34, -10.5, 1.5, 15]
MAKER_BYTE = 0x56
DEVINFO_SIGNATURE = bytes([0xA5, 0xFF, 0x00, 0x5A])
WRITE_HEADER = bytes([0xAA, 0x00, 0xFF, 0x11, 0x22, 0x22, 0xAA, 0xAA])
DISCOVERY_HEADER = bytes([0xAA, 0x00, 0xFF, 0x11, 0x22, 0x22, 0xDD, 0xDD])


def ip_bytes(text):
    return bytes(int(f) for f in text.split("."))


def device_info_packet(own_ip, target, mac, mask, rpm, temp_raw, dirt, maker=MAKER_BYTE):
    p = bytearray(1206)
    p[0:4] = DEVINFO_SIGNATURE
    p[4:8] = b"\x01\x02\x03\x04"
    struct.pack_into(">H", p, 8, rpm)
    p[10:14] = ip_bytes(own_ip)
    p[14:18] = ip_bytes(target)
    p[18:24] = bytes(int(h, 16) for h in mac.split(":"))
    p[36:40] = ip_bytes(mask)
    struct.pack_into(">H", p, 80, temp_raw)
    p[97] = dirt
    p[159] = maker
    # Bytes the driver does not read still travel back in a write: make them recognisable.
    for i in range(160, 1206):
        p[i] = (i * 7) & 0xFF
    return bytes(p)


WRITE_FIELDS = {"motorSpeed": 8, "new_host": 10, "target": 14, "mask": 36}
RPM_OF_HZ = {5: 300, 10: 600, 20: 1200}


def field_bytes(key, value):
    if key == "motorSpeed":
        return struct.pack(">H", RPM_OF_HZ[int(value)])
    return ip_bytes(value)


def expected_write(info, expect):
    """The write the sensor takes: its own packet with the write header and the expected fields."""
    p = bytearray(info)
    p[0:8] = WRITE_HEADER
    for key, value in expect.items():
        b = field_bytes(key, value)
        off = WRITE_FIELDS[key]
        p[off:off + len(b)] = b
    return bytes(p)


def check_write(data, info, expect):
    """'MATCH', or 'MISMATCH' with the offsets that differ from the expected write."""
    want = expected_write(info, expect)
    if len(data) != len(want):
        return "MISMATCH length %d" % len(data)
    diff = [i for i in range(len(want)) if data[i] != want[i]]
    if not diff:
        return "MATCH"
    return "MISMATCH at " + ",".join(str(i) for i in diff[:16])


def apply_write(info, data):
    """Takes the motor speed, target and mask of an accepted write (the own address stays: the
    simulator keeps its socket)."""
    p = bytearray(info)
    for off, width in ((8, 2), (14, 4), (36, 4)):
        p[off:off + width] = data[off:off + width]
    return bytes(p)


class Stream:
    """Point packets of whole revolutions: firing j of a revolution points at rotated azimuth j * step."""

    def __init__(self, step, revolutions, pad_packets, model, start):
        self.step = step
        self.firings = 36000 // step
        self.revolutions = revolutions
        self.model = model
        self.start = start
        total_firings = self.firings * revolutions
        self.packets = (total_firings + 11) // 12 + pad_packets

    def raw_azimuth(self, g):
        j = g % self.firings
        return (27000 + j * self.step) % 36000

    @staticmethod
    def distance_raw(g, s):
        if (g + s) % 97 == 0:
            return 0
        return 250 + (g * 7 + s * 131) % 4000

    def packet(self, n, t=None):
        """Point packet n, stamped with t (default: n milliseconds after the start)."""
        p = bytearray(1212)
        for b in range(12):
            g = 12 * n + b
            off = 100 * b
            p[off] = 0xFF
            p[off + 1] = 0xEE
            struct.pack_into("<H", p, off + 2, self.raw_azimuth(g))
            for s in range(32):
                struct.pack_into("<HB", p, off + 4 + 3 * s, self.distance_raw(g, s), (g + s) % 256)
        if t is None:
            t = self.start + datetime.timedelta(microseconds=1000 * n)
        p[1200:1206] = bytes([t.year - 2000, t.month, t.day, t.hour, t.minute, t.second])
        struct.pack_into("<i", p, 1206, t.microsecond * 1000)
        p[1210] = 0x37
        p[1211] = ord(self.model)
        return bytes(p)

    def point(self, g, s):
        """x, y, z of slot s of global firing g, in sensor terms."""
        a = self.raw_azimuth(g)
        a_pt = (a + (s * self.step) // 32) % 36000
        r = self.distance_raw(g, s) * 0.004
        if not (0.3 <= r < 150.0):
            return (math.nan, math.nan, math.nan)
        el = math.radians(VISTA_ANGLES[s])
        direction = math.radians(89.99 - a_pt / 100.0)
        offset = math.radians(a_pt / 100.0 + 110.25)
        f = 0.03416
        return (r * math.cos(el) * math.cos(direction) + f * math.cos(offset),
                r * math.cos(el) * math.sin(direction) + f * math.sin(offset),
                r * math.sin(el))

    def write_expected(self, path, frames):
        # Rows: beams from the highest to the lowest; columns: the revolution's firings, last one first.
        rows = sorted(range(32), key=lambda s: -VISTA_ANGLES[s])
        with open(path, "wb") as out:
            out.write(struct.pack("<II", frames, 32))
            for rev in range(frames):
                cols = self.firings
                out.write(struct.pack("<I", cols))
                for s in rows:
                    for k in range(cols):
                        g = rev * self.firings + (cols - 1 - k)
                        out.write(struct.pack("<ddd", *self.point(g, s)))


def run_stream(a):
    stream = Stream(a.step, a.revolutions, a.pad_packets, a.model,
                    datetime.datetime(2024, 3, 5, 10, 20, 30))
    if a.expected:
        stream.write_expected(a.expected, a.revolutions)

    dev = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    dev.bind((a.sensor_ip, 0))
    dev.settimeout(0.02)
    pts = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    pts.bind((a.sensor_ip, 0))
    for s in (dev, pts):  # a sensor's target may be a broadcast address
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    info = device_info_packet(a.sensor_ip, a.target, a.mac, a.mask, a.rpm, a.temp_raw, a.dirt,
                              a.maker if a.maker is not None else MAKER_BYTE)
    writes = []
    expect = dict(e.split("=", 1) for e in a.expect_write)
    state = {"info": info}
    done = threading.Event()
    points_done = threading.Event()
    if a.record:
        with open(a.record, "w") as rec:
            rec.write("INFO " + info.hex() + "\n")

    def device_loop():
        end = time.monotonic() + a.duration
        # Device information goes on for the whole point stream, however long a busy machine makes it, and a
        # little over a second past its end, so that a health report (one a second) follows the stream; one is
        # sent after the end too, however late this thread wakes.
        while True:
            dev.sendto(state["info"], (a.dest, a.devinfo_port))
            now = time.monotonic()
            if done.is_set() or (now >= end and points_done.is_set() and now >= points_done.at + 1.2):
                break
            stop_at = time.monotonic() + a.devinfo_interval
            while time.monotonic() < stop_at:
                try:
                    data, sender = dev.recvfrom(65536)
                except socket.timeout:
                    continue
                writes.append(data)
                verdict = check_write(data, state["info"], expect)
                if a.record:
                    with open(a.record, "a") as rec:
                        rec.write("WRITE " + data.hex() + "\n")
                print("CHECK", verdict, flush=True)
                if verdict == "MATCH" and a.apply_writes:
                    state["info"] = apply_write(state["info"], data)
        done.set()

    t = threading.Thread(target=device_loop)
    print("READY", flush=True)
    t.start()
    try:
        send_points(a, stream, pts)
    finally:
        points_done.at = time.monotonic() if a.revolutions > 0 else 0.0
        points_done.set()
    t.join()
    print("WRITES", len(writes), flush=True)


def send_points(a, stream, pts):
    if a.revolutions > 0:
        if a.points_when:
            # A client ignores point packets until it has taken the sensor's device information: the test says
            # when that is, by making this file.
            deadline = time.monotonic() + 120
            while not os.path.exists(a.points_when):
                if time.monotonic() > deadline:
                    print("NO_POINTS_GATE", a.points_when, flush=True)
                    sys.exit(3)
                time.sleep(0.005)
        time.sleep(a.point_delay)
        order = list(range(stream.packets))
        rnd = random.Random(a.seed)
        for c in range(0, len(order), 30):
            chunk = order[c:c + 30]
            rnd.shuffle(chunk)
            order[c:c + 30] = chunk
        # Paced on a fixed schedule, as a sensor's motor paces it: a late wake-up on a busy machine is made up
        # at once instead of stretching the revolution.
        due = time.monotonic()
        for i, n in enumerate(order):
            pts.sendto(stream.packet(n), (a.dest, a.points_port))
            due += a.packet_gap
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
        print("POINT_PACKETS", stream.packets, flush=True)


def run_discover(a):
    sensors = []
    for entry in a.sensor:
        ip, mac = entry.split(",")
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((ip, 0))
        sensors.append((ip, mac, s))
    listen = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listen.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listen.bind((a.listen, 2368))
    listen.settimeout(0.1)
    print("READY", flush=True)

    def reply(requester):
        for ip, mac, s in sensors:
            s.sendto(device_info_packet(ip, a.target, mac, a.mask, a.rpm, 2000, 0), (requester, 20542))

    answer_discovery(listen, reply, time.monotonic() + a.duration)


def answer_discovery(listen, reply, end=math.inf):
    """Reads discovery requests on `listen` (which has a time-out) until `end` (time.monotonic());
    answers each through `reply(requester_ip)`."""
    while time.monotonic() < end:
        try:
            data, sender = listen.recvfrom(65536)
        except socket.timeout:
            continue
        if len(data) == 1206 and data[:8] == DISCOVERY_HEADER and data[1204:1206] == b"\x0f\xf0":
            print("REQUEST", sender[0], flush=True)
            reply(sender[0])


def is_write(data):
    return len(data) == 1206 and data[:8] == WRITE_HEADER


def describe(info):
    rpm = struct.unpack_from(">H", info, 8)[0]
    return "rpm=%d target=%s mask=%s" % (rpm, ".".join(str(b) for b in info[14:18]),
                                          ".".join(str(b) for b in info[36:40]))


def run_serve(a):
    target = a.target or a.dest
    state = {"info": device_info_packet(a.sensor_ip, target, a.mac, a.mask, a.rpm, a.temp_raw, 0)}
    listen = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    # The viewer's client binds the any-address on the same port; requests to this address still come here.
    listen.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listen.bind((a.sensor_ip, 2368))
    listen.settimeout(0.2)
    dev = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    dev.bind((a.sensor_ip, 0))
    pts = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    pts.bind((a.sensor_ip, 0))
    threading.Thread(target=answer_discovery,
                     args=(listen, lambda ip: dev.sendto(state["info"], (ip, 20542))), daemon=True).start()

    def take_writes():
        while True:
            data, sender = dev.recvfrom(65536)
            if not is_write(data):
                continue
            if a.apply_writes:
                state["info"] = apply_write(state["info"], data)
                print("WRITE applied", describe(state["info"]), flush=True)
            else:
                print("WRITE ignored", flush=True)

    threading.Thread(target=take_writes, daemon=True).start()
    stream = Stream(a.step, 1, 0, a.model, datetime.datetime.utcnow())
    per_revolution = stream.firings // 12
    print("READY", flush=True)
    n = 0
    next_info = 0.0
    stamp = 0.0
    next_packet = time.monotonic()
    while True:
        now = time.monotonic()
        info = state["info"]
        if now >= next_info:
            dev.sendto(info, (a.dest, a.devinfo_port))
            next_info = now + a.devinfo_interval
        # Every revolution shows the same scene; the stamps run on at the current motor speed.
        gap = 60.0 / max(struct.unpack_from(">H", info, 8)[0], 60) / per_revolution
        t = stream.start + datetime.timedelta(seconds=stamp)
        pts.sendto(stream.packet(n % per_revolution, t), (a.dest, a.points_port))
        n += 1
        stamp += gap
        next_packet += gap
        delay = next_packet - time.monotonic()
        if delay > 0:
            time.sleep(delay)


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    st = sub.add_parser("stream")
    st.add_argument("--sensor-ip", default="127.0.0.1")
    st.add_argument("--dest", default="127.0.0.1")
    st.add_argument("--points-port", type=int, default=2368)
    st.add_argument("--devinfo-port", type=int, default=2369)
    st.add_argument("--target", default="192.0.2.10")
    st.add_argument("--mask", default="255.255.255.0")
    st.add_argument("--mac", default="0A:1B:2C:3D:4E:5F")
    st.add_argument("--rpm", type=int, default=600)
    st.add_argument("--temp-raw", type=int, default=2000)
    st.add_argument("--dirt", type=int, default=0)
    st.add_argument("--maker", type=lambda v: int(v, 0), default=None)
    st.add_argument("--model", default="G")
    st.add_argument("--step", type=int, default=40)
    st.add_argument("--revolutions", type=int, default=4)
    st.add_argument("--pad-packets", type=int, default=40)
    st.add_argument("--seed", type=int, default=7)
    st.add_argument("--point-delay", type=float, default=0.3)
    st.add_argument("--points-when", help="send the point packets only once this file exists")
    st.add_argument("--packet-gap", type=float, default=0.001, help="seconds between point packets")
    st.add_argument("--devinfo-interval", type=float, default=0.05)
    st.add_argument("--duration", type=float, default=2.0)
    st.add_argument("--expected")
    st.add_argument("--record")
    st.add_argument("--expect-write", action="append", default=[],
                    help="KEY=VALUE a write must change (motorSpeed in Hz, new_host, target, mask)")
    st.add_argument("--apply-writes", action="store_true")
    di = sub.add_parser("discover")
    di.add_argument("--sensor", action="append", required=True, help="ip,mac")
    di.add_argument("--target", default="10.77.0.1")
    di.add_argument("--mask", default="255.255.255.0")
    di.add_argument("--rpm", type=int, default=1200)
    di.add_argument("--duration", type=float, default=6.0)
    di.add_argument("--listen", default="0.0.0.0", help="address the requests are read on")
    sv = sub.add_parser("serve")
    sv.add_argument("--sensor-ip", default="127.0.0.43", help="the sensor's address; requests are read on it")
    sv.add_argument("--dest", default="127.0.0.1", help="where device-info and point packets go")
    sv.add_argument("--target", help="destination the device-info packets name (default: --dest)")
    sv.add_argument("--points-port", type=int, default=2368)
    sv.add_argument("--devinfo-port", type=int, default=2369)
    sv.add_argument("--mac", default="0A:1B:2C:3D:4E:43")
    sv.add_argument("--mask", default="255.0.0.0")
    sv.add_argument("--rpm", type=int, default=600)
    sv.add_argument("--temp-raw", type=int, default=1300)
    sv.add_argument("--model", default="G")
    sv.add_argument("--step", type=int, default=40)
    sv.add_argument("--devinfo-interval", type=float, default=0.1)
    sv.add_argument("--apply-writes", action="store_true",
                    help="a configuration write changes the motor speed, target and mask the sensor reports")
    a = ap.parse_args()
    if a.cmd == "stream":
        run_stream(a)
    elif a.cmd == "serve":
        try:
            run_serve(a)
        except KeyboardInterrupt:
            pass
    else:
        run_discover(a)


if __name__ == "__main__":
    sys.exit(main())
