#!/usr/bin/env python3
"""Writes the calibration plug-in's pictures in both themes: images/<name> (dark) and
images/day_light_mode_on/<name> (day-light), and the resource list multi_lidar_calibrator.qrc.
Run from anywhere: python3 tools/draw_pictures.py"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# The program's dark colours and their day-light counterparts.
DARK = dict(line="#cbd7dd", active="#4ed0c0", hover="#50e3c2", disabled="#4a6878", bg="#02202d",
            panel="#203e4d", deep="#112836", mid="#8aa4b0", red="#e5534b", yellow="#f2b84b", green="#3ecf8e",
            white="#ffffff")
DAY = dict(line="#02202d", active="#0e7d71", hover="#139c8d", disabled="#7d9090", bg="#d0e7e6",
           panel="#a3bdbc", deep="#daeceb", mid="#4b6470", red="#c8322b", yellow="#b7791f", green="#1f9d62",
           white="#ffffff")


def svg(body, w=24, h=24, sw=1.75):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}" '
            f'fill="none" stroke-width="{sw}" stroke-linecap="round" stroke-linejoin="round">\n{body}\n</svg>\n')


def critical_warning(c):
    return (f'<path d="M12 3.2L21.2 19.5H2.8z" stroke="{c["red"]}"/>'
            f'<path d="M12 9.3v5" stroke="{c["red"]}"/>'
            f'<circle cx="12" cy="17" r="0.4" stroke="{c["red"]}" stroke-width="1.8"/>')


PICTURES = {
    "i-critical-warning.svg": critical_warning,
}


def main():
    names = []
    for name, draw in sorted(PICTURES.items()):
        for folder, colours in (("images", DARK), ("images/day_light_mode_on", DAY)):
            path = os.path.join(ROOT, folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(svg(draw(colours)))
            names.append(f"{folder}/{name}")
    sheets = ["qss/multi_lidar_calibrator.qss", "qss/calibration_day_light_mode_on.qss"]
    lines = ['<!DOCTYPE RCC>', '<RCC version="1.0">', '  <qresource prefix="/">']
    for n in sheets:
        if os.path.exists(os.path.join(ROOT, n)):
            lines.append(f'    <file compress="9" threshold="0">{n}</file>')
    lines += [f"    <file>{n}</file>" for n in names]
    lines += ["  </qresource>", "</RCC>", ""]
    with open(os.path.join(ROOT, "multi_lidar_calibrator.qrc"), "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
