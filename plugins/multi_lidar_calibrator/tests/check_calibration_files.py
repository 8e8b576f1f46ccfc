#!/usr/bin/env python3
"""Independent reader of a calibration directory, in plain Python.

usage: check_calibration_files.py <transform_alignment.xml> [<calibration.ini>]

Prints one JSON object:
  transforms: {frameName: 4x4 row-major}, read the way the recorded-data converter reads a calibration file
              (the matrix maps points of that sensor's frame into the world);
  lidars:     [{frameName, ip, mac, extra: {tag: text}}] in document order;
  ini:        {section: {key: [written, recomputed]}} for every pair section, the recomputation made from the
              XML alone (x and y exchanged, the inverse transform, intrinsic yaw-pitch-roll in degrees);
  ini_version: the version section's version_number.
"""
import configparser
import json
import math
import sys
import xml.etree.ElementTree as ET


def matrix(q, p):
    x, y, z, w = q
    tx, ty, tz = 2 * x, 2 * y, 2 * z
    return [[1 - ty * y - tz * z, tx * y - tz * w, tx * z + ty * w, p[0]],
            [tx * y + tz * w, 1 - tx * x - tz * z, ty * z - tx * w, p[1]],
            [tx * z - ty * w, ty * z + tx * w, 1 - tx * x - ty * y, p[2]],
            [0.0, 0.0, 0.0, 1.0]]


def mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(4)) for j in range(4)] for i in range(4)]


def inverse(m):
    # Rigid or at least affine: invert the 3x3 block by cofactors, then the translation.
    a = [row[:3] for row in m[:3]]
    det = (a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]))
    cof = [[0.0] * 3 for _ in range(3)]
    for i in range(3):
        for j in range(3):
            r = [k for k in range(3) if k != i]
            c = [k for k in range(3) if k != j]
            minor = a[r[0]][c[0]] * a[r[1]][c[1]] - a[r[0]][c[1]] * a[r[1]][c[0]]
            cof[i][j] = (-1) ** (i + j) * minor
    inv = [[cof[j][i] / det for j in range(3)] for i in range(3)]
    t = [m[i][3] for i in range(3)]
    ti = [-sum(inv[i][k] * t[k] for k in range(3)) for i in range(3)]
    return [inv[0] + [ti[0]], inv[1] + [ti[1]], inv[2] + [ti[2]], [0.0, 0.0, 0.0, 1.0]]


def text(node, path):
    found = node.find(path)
    if found is None:
        raise KeyError(path)
    return (found.text or "").strip()


def read_transforms(root):
    """The converter's reading of a calibration file with LidarInfo."""
    table = {}
    for lidar in root.find("LidarInfo").findall("Lidar"):
        table.setdefault(text(lidar, "mac"), text(lidar, "frameName"))
    out = {}
    for t in root.find("Transforms").findall("Transform"):
        q = [float(text(t, "Quaternion/" + k)) for k in "xyzw"]
        p = [float(text(t, "Position/" + k)) for k in "xyz"]
        m = matrix(q, p)
        src, dst = text(t, "fromFrameName"), text(t, "toFrameName")
        if src == "world":
            out[dst] = inverse(m)
        elif src in table:
            nsrc, ndst = table[src], table.get(dst, "")
            if nsrc in ("world_reference_sensor", "world"):
                out[ndst] = inverse(m)
            else:
                out[nsrc] = m
        elif src == "world_reference_sensor":
            out[dst] = inverse(m)
        else:
            out[src] = m
    return out


def memory_name(file_mac):
    return {"world": "world_reference_sensor", "fused": "fused_reference_sensor"}.get(file_mac, file_mac)


def ypr_degrees(r):
    # Intrinsic yaw-pitch-roll: R = Rz(yaw) * Ry(pitch) * Rx(roll).
    pitch = math.asin(max(-1.0, min(1.0, -r[2][0])))
    yaw = math.atan2(r[1][0], r[0][0])
    roll = math.atan2(r[2][1], r[2][2])
    return [math.degrees(a) for a in (yaw, pitch, roll)]


def recompute_ini(root, ini_path):
    # Cloud-to-world matrices by memory name, from the file alone.
    by_file_name = {}
    for lidar in root.find("LidarInfo").findall("Lidar"):
        by_file_name[text(lidar, "frameName")] = memory_name(text(lidar, "mac"))
    world = {"world_reference_sensor": [[1.0 if i == j else 0.0 for j in range(4)] for i in range(4)]}
    for name, m in read_transforms(root).items():
        world[by_file_name.get(name, name)] = m
    cp = configparser.RawConfigParser()
    cp.optionxform = str
    with open(ini_path) as f:
        cp.read_file(f)
    result = {}
    for section in cp.sections():
        if section == "version":
            continue
        s = cp[section]
        primary, secondary = s["primary_mac_address"], s["secondary_mac_address"]
        pose = mul(inverse(world[secondary]), world[primary])  # primary's frame in the secondary's
        inv = inverse(pose)
        lin = [row[:3] for row in inv[:3]]
        swap = [[lin[1][1], lin[1][0], lin[1][2]], [lin[0][1], lin[0][0], lin[0][2]], [lin[2][1], lin[2][0], lin[2][2]]]
        yaw, pitch, roll = ypr_degrees(swap)
        expect = {"rampart_yaw": yaw, "rampart_pitch": pitch, "rampart_roll": roll,
                  "rampart_x": inv[1][3], "rampart_y": inv[0][3], "rampart_z": inv[2][3]}
        entry = {k: [float(s[k]), v] for k, v in expect.items()}
        entry["addresses"] = [s["primary_ip_address"], s["primary_mac_address"], s["secondary_ip_address"],
                              s["secondary_mac_address"]]
        result[section] = entry
    return result, cp["version"]["version_number"]


def main():
    root = ET.parse(sys.argv[1]).getroot()
    if root.tag != "Settings":
        raise SystemExit("root element is " + root.tag)
    lidars = []
    for lidar in root.find("LidarInfo").findall("Lidar"):
        children = [c.tag for c in lidar]
        extra = {c.tag: (c.text or "").strip() for c in lidar if c.tag not in ("frameName", "ip", "mac")}
        lidars.append({"frameName": text(lidar, "frameName"), "ip": text(lidar, "ip"), "mac": text(lidar, "mac"),
                       "order": children, "extra": extra})
    out = {"transforms": read_transforms(root), "lidars": lidars}
    if len(sys.argv) > 2:
        out["ini"], out["ini_version"] = recompute_ini(root, sys.argv[2])
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
