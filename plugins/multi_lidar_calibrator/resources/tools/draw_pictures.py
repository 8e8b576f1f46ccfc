#!/usr/bin/env python3
"""Writes the calibration plug-in's pictures in both themes: images/<name> (dark) and
images/day_light_mode_on/<name> (day-light), and the resource list multi_lidar_calibrator.qrc.
Run from anywhere: python3 tools/draw_pictures.py"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
REPO = os.path.normpath(os.path.join(ROOT, "..", "..", ".."))

sys.path.insert(0, os.path.join(REPO, "app", "resources", "tools"))
import theme_kit as kit  # noqa: E402


def sensor(status_colour, outline=None, fill_dot=True):
    """A sensor puck with a status dot at its lower right."""
    def draw(c):
        line = outline(c) if outline else c["line"]
        dot = status_colour(c)
        fill = f' fill="{dot}"' if fill_dot else ' fill="none"'
        return (f'<rect x="4" y="5" width="13" height="14" rx="3" stroke="{line}"/>'
                f'<path d="M4 10h13M4 14h13" stroke="{line}" stroke-width="1.2"/>'
                f'<circle cx="18" cy="18" r="3.6" stroke="{dot}"{fill}/>')
    return draw


def world(k):
    return (f'<circle cx="12" cy="12" r="8.5" stroke="{k}"/><path d="M3.5 12h17M12 3.5c3 3 3 14 0 17M12 3.5c-3 3-3 14 0 17" '
            f'stroke="{k}" stroke-width="1.3"/>')


def folder_plus(k):
    return kit.folder(k) + f'<path d="M12 10v6M9 13h6" stroke="{k}"/>'


def folder_open(k):
    return (f'<path d="M3 7a2 2 0 0 1 2-2h4l2 2h7a2 2 0 0 1 2 2v1" stroke="{k}"/>'
            f'<path d="M3 18l2.5-7.5h16L19 18z" stroke="{k}"/><path d="M3 7v11" stroke="{k}"/>')


def floppy(k):
    return (f'<path d="M5 4h11l3 3v12a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1z" stroke="{k}"/>'
            f'<path d="M8 4v5h7V4M7.5 20v-6h9v6" stroke="{k}"/>')


def trash(k):
    return (f'<path d="M4.5 7h15M9.5 7V4.5h5V7M6.5 7l1 13h9l1-13" stroke="{k}"/>'
            f'<path d="M10 11v5.5M14 11v5.5" stroke="{k}"/>')


def fused(k):
    return (f'<circle cx="9" cy="10" r="5" stroke="{k}"/><circle cx="15" cy="10" r="5" stroke="{k}"/>'
            f'<circle cx="12" cy="15" r="5" stroke="{k}"/>')


def play(k):
    return f'<path d="M8 5.5v13l10.5-6.5z" stroke="{k}"/>'


def pause(k):
    return f'<path d="M8.5 5.5v13M15.5 5.5v13" stroke="{k}" stroke-width="2.2"/>'


def step(sign):
    return lambda k: f'<circle cx="12" cy="12" r="9" stroke="{k}"/><path d="M7.5 12h9{"M12 7.5v9" if sign > 0 else ""}" stroke="{k}"/>'


def warning_triangle(k):
    return (f'<path d="M12 3.2L21.2 19.5H2.8z" stroke="{k}"/><path d="M12 9.3v5" stroke="{k}"/>'
            f'<circle cx="12" cy="17" r="0.4" stroke="{k}" stroke-width="1.8"/>')


PICTURES = {
    "i-critical-warning.svg": lambda c: warning_triangle(c["red"]),
    "connected-calibrated-fused-white.svg": sensor(lambda c: c["white"]),
    "connected-not-calibrated-red.svg": sensor(lambda c: c["red"]),
    "not-connected-black.svg": sensor(lambda c: c["disabled"], outline=lambda c: c["disabled"], fill_dot=False),
    "floor-aligned-sensor.svg": sensor(lambda c: c["yellow"]),
    "connected-calibrating-green.svg": sensor(lambda c: c["green"]),
    "reload.svg": lambda c: kit.reload(c["active"]),
    "lock_icon.svg": lambda c: kit.lock(c["active"], True),
    "unlock_icon.svg": lambda c: kit.lock(c["line"], False),
}
# Tool pictures in their normal, active (checked or hovered) and disabled colours.
for name, shape in (("world", world), ("play", play), ("pause", pause), ("new-folder", folder_plus),
                    ("open-folder", folder_open), ("save", floppy), ("remove", trash), ("fused-cloud", fused),
                    ("step-down", step(-1)), ("step-up", step(1)), ("back", lambda k: kit.chevron(k, "left")),
                    ("next", lambda k: kit.chevron(k, "right")), ("folder", kit.folder), ("settings", kit.gear)):
    for suffix, key in (("", "line"), ("-active", "active"), ("-disabled", "disabled")):
        PICTURES[f"cal-{name}{suffix}.svg"] = (lambda shape_, key_: lambda c: shape_(c[key_]))(shape, key)


def main():
    kit.write_both_themes(ROOT, "images", lambda colours: {name: draw(colours) for name, draw in PICTURES.items()})
    names = [f"{folder}/{name}" for name in sorted(PICTURES) for folder in ("images", "images/day_light_mode_on")]
    sheets = ["qss/multi_lidar_calibrator.qss", "qss/calibration_day_light_mode_on.qss"]
    lines = ['<!DOCTYPE RCC>', '<RCC version="1.0">', '  <qresource prefix="/">']
    for n in sheets:
        if os.path.exists(os.path.join(ROOT, n)):
            lines.append(f'    <file compress="9" threshold="0">{n}</file>')
    lines += [f"    <file>{n}</file>" for n in names]
    lines += ["  </qresource>", "</RCC>", ""]
    kit.write(os.path.join(ROOT, "multi_lidar_calibrator.qrc"), "\n".join(lines))


if __name__ == "__main__":
    main()
