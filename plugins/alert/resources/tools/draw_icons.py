#!/usr/bin/env python3
"""Writes the alert plug-in's SVG icons in both themes: icons/ (dark) and icons/day_light_mode_on/.
Run from anywhere: python3 tools/draw_icons.py"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "..", "..", "..", "app", "resources", "tools"))
import theme_kit as kit  # noqa: E402


def eye(c, crossed):
    body = (f'<path d="M2 12c2.5-4.5 6-7 10-7s7.5 2.5 10 7c-2.5 4.5-6 7-10 7S4.5 16.5 2 12z" stroke="{c}"/>'
            f'<circle cx="12" cy="12" r="3" stroke="{c}"/>')
    if crossed:
        body += f'<path d="M4 20L20 4" stroke="{c}"/>'
    return body


def folder(c):
    return f'<path d="M3 7h6l2 2h10v10H3z" stroke="{c}"/><path d="M3 7V5h6l2 2" stroke="{c}"/>'


def disk(c):
    return (f'<path d="M4 4h13l3 3v13H4z" stroke="{c}"/><rect x="8" y="4" width="7" height="5" stroke="{c}"/>'
            f'<rect x="7" y="13" width="10" height="7" stroke="{c}"/>')


def transfer(c, down):
    arrow = 'M12 4v11M7 10l5 5 5-5' if down else 'M12 15V4M7 9l5-5 5 5'
    return f'<path d="{arrow}" stroke="{c}"/><path d="M4 17v3h16v-3" stroke="{c}"/>'


def bin_(c):
    return (f'<path d="M5 7h14M9 7V4h6v3M7 7l1 13h8l1-13" stroke="{c}"/>'
            f'<path d="M10 11v6M14 11v6" stroke="{c}"/>')


def plus(c):
    return f'<circle cx="12" cy="12" r="9" stroke="{c}"/><path d="M12 7v10M7 12h10" stroke="{c}"/>'


def chevron(c, open_):
    pts = "6,9 12,15 18,9" if open_ else "9,6 15,12 9,18"
    return f'<polyline points="{pts}" stroke="{c}"/>'


def polygon(c, fill=None):
    f = kit.fill(fill)
    return f'<polygon points="4,8 11,3 20,7 18,19 7,20" stroke="{c}"{f}/>'


def rect(c, fill=None):
    f = kit.fill(fill)
    return f'<rect x="4" y="6" width="16" height="12" stroke="{c}"{f}/>'


def arc(c, fill=None):
    f = kit.fill(fill)
    return f'<path d="M12 20L4.2 8.5A10 10 0 0 1 19.8 8.5z" stroke="{c}"{f}/>'


def icons(p):
    out = {
        "icon-eye-on.svg": eye(p["line"], False),
        "icon-eye-on-hover.svg": eye(p["hover"], False),
        "icon-eye-off.svg": eye(p["disabled"], True),
        "icon-eye-off-hover.svg": eye(p["hover"], True),
        "icon-open.svg": folder(p["line"]),
        "icon-save.svg": disk(p["line"]),
        "icon-download.svg": transfer(p["line"], True),
        "icon-upload.svg": transfer(p["line"], False),
        "icon-download-off.svg": transfer(p["disabled"], True),
        "icon-upload-off.svg": transfer(p["disabled"], False),
        "icon-delete.svg": bin_(p["line"]),
        "icon-delete-hover.svg": bin_(p["hover"]),
        "icon-add-new.svg": plus(p["active"]),
        "icon-list-expanded.svg": chevron(p["line"], True),
        "icon-list-collapsed.svg": chevron(p["line"], False),
    }
    for name, draw in (("polygon", polygon), ("rect", rect), ("arc", arc)):
        out[f"icon-zone-{name}.svg"] = draw(p["line"], p["panel"])
        out[f"icon-zone-{name}-hover.svg"] = draw(p["hover"], p["panel"])
        out[f"icon-zone-{name}-off.svg"] = draw(p["disabled"])
    for name, draw in (("polygon", polygon), ("rect", rect), ("circle-section", arc)):
        out[f"icon-addzone-{name}.svg"] = draw(p["line"])
        out[f"icon-addzone-{name}-hover.svg"] = draw(p["hover"])
    return out


def main():
    kit.write_both_themes(ROOT, "icons", icons)


if __name__ == "__main__":
    main()
