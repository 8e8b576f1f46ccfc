#!/usr/bin/env python3
"""Writes the pictures of the alert panels in both themes, beside those of draw_icons.py: the list states of the
evaluation fields, the field-of-view toggle, the top-view button, the small markers, and the spin-box arrows
(dark: SVG sources in icons/raster/ that the build renders to PNG; day-light: SVG).
Run from anywhere: python3 tools/draw_panel_icons.py"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import draw_icons as base  # noqa: E402

ROOT = base.ROOT
kit = base.kit
# A selected row's background behind its list chevron.
DARK = dict(kit.GLYPH_DARK, selected="#0b2938")
DAY = dict(kit.GLYPH_DAY, selected="#a3bdbc")


def list_chevron(c, open_, ring=None):
    body = base.chevron(c, open_)
    if ring:
        body = f'<rect x="3" y="3" width="18" height="18" rx="3" fill="{ring}" stroke="{c}"/>' + body
    return body


def coverage(c, fill=None):
    f = f' fill="{fill}" fill-opacity="0.45"' if fill else ''
    return (f'<path d="M12 19L4.5 7.8A11 11 0 0 1 19.5 7.8z" stroke="{c}"{f}/>'
            f'<path d="M12 19L7.6 12.4A6 6 0 0 1 16.4 12.4" stroke="{c}"/>'
            f'<circle cx="12" cy="19" r="1.6" fill="{c}" stroke="{c}"/>')


def zoom_to_fit(c):
    return (f'<path d="M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5" stroke="{c}"/>'
            f'<rect x="8.5" y="8.5" width="7" height="7" stroke="{c}"/>')


def dot(c):
    return f'<circle cx="12" cy="12" r="6" fill="{c}" stroke="{c}"/>'


def warning(c):
    return (f'<path d="M12 3.5L21.5 20h-19z" stroke="{c}"/>'
            f'<path d="M12 10v4.5" stroke="{c}"/><circle cx="12" cy="17.2" r="0.6" fill="{c}" stroke="{c}"/>')


def spin_arrow(c, up):
    pts = "6,15 12,9 18,15" if up else "6,9 12,15 18,9"
    return f'<polyline points="{pts}" stroke="{c}" stroke-width="2.5"/>'


def icons(p):
    return {
        "icon-list-expanded-hover.svg": list_chevron(p["hover"], True),
        "icon-list-collapsed-hover.svg": list_chevron(p["hover"], False),
        "icon-list-collapsed-selected.svg": list_chevron(p["line"], False, p["selected"]),
        "icon-list-collapsed-selected-hover.svg": list_chevron(p["hover"], False, p["selected"]),
        "icon-sensor-coverage-ON.svg": coverage(p["active"], p["active"]),
        "icon-sensor-coverage-OFF.svg": coverage(p["disabled"]),
        "i-zoom-to-fit.svg": zoom_to_fit(p["line"]),
        "i-zoom-to-fit-hover.svg": zoom_to_fit(p["hover"]),
        "green_circle.svg": dot(p["green"]),
        "polygon.svg": base.polygon(p["line"]),
    }


def write(rel, body):
    kit.write(os.path.join(ROOT, rel), kit.svg(body))


def main():
    kit.write_both_themes(ROOT, "icons", icons, DARK, DAY)
    write(os.path.join("icons", "warning_yellow.svg"), warning(DARK["yellow"]))
    for name, up in (("up-arrow", True), ("down-arrow", False)):
        write(os.path.join("icons", "raster", name + ".svg"), spin_arrow(DARK["line"], up))
        write(os.path.join("icons", "day_light_mode_on", name + ".svg"), spin_arrow(DAY["line"], up))


if __name__ == "__main__":
    main()
