#!/usr/bin/env python3
"""Writes the SVG sources of the recording plug-in's pictures (images/) with the program's glyphs and
colours; the build recolours their day-light twins and renders warning.png, as the program's build does.
Run from anywhere: python3 draw_pictures.py"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "app", "resources", "tools"))
from theme_kit import A, BG, D, MID, N, RED, YEL, check, chevron, cross, folder, gear, svg, write  # noqa: E402


def record_face(ring, mark):
    marks = {
        "dot": f'<circle cx="35" cy="35" r="14" fill="{mark}" stroke="none"/>',
        "stop": f'<rect x="24" y="24" width="22" height="22" rx="4" fill="{mark}" stroke="none"/>',
    }
    kind = "stop" if mark == A else "dot"
    return svg(f'<circle cx="35" cy="35" r="32" stroke="{ring}" stroke-width="3"/>' + marks[kind], 70, 70)


def triangle(c, d):
    pts = {"right": "9,6 17,12 9,18", "down": "6,9 18,9 12,17"}[d]
    return f'<polygon points="{pts}" fill="{c}" stroke="{c}" stroke-width="1"/>'


def main():
    P = {
        "start-btn.svg": record_face(A, RED),
        "start-btn-disabled.svg": record_face(D, D),
        "btn-recording-stop.svg": record_face(A, A),
        "dir-button.svg": svg(folder(N), 34, 28, 24, 24, sw=1.5),
        "dir-button-disabled.svg": svg(folder(D), 34, 28, 24, 24, sw=1.5),
        "checkmark.svg": svg(f'<rect x="2" y="2" width="20" height="20" rx="4" fill="{A}" stroke="none"/>' + check(BG),
                             16, 16, 24, 24, sw=3),
        "unchecked.svg": svg(f'<rect x="3" y="3" width="18" height="18" rx="4" stroke="{MID}"/>', 16, 16, 24, 24, sw=2),
        "spin-up.svg": svg(chevron(N, "up"), 10, 10, 24, 24, sw=3),
        "spin-down.svg": svg(chevron(N, "down"), 10, 10, 24, 24, sw=3),
        "spin-left.svg": svg(chevron(N, "left"), 10, 10, 24, 24, sw=3),
        "spin-right.svg": svg(chevron(N, "right"), 10, 10, 24, 24, sw=3),
        "triangle-right.svg": svg(triangle(N, "right"), 12, 12, 24, 24),
        "triangle-down.svg": svg(triangle(N, "down"), 12, 12, 24, 24),
        "back-arrow.svg": svg(f'<path d="M19 12H5M11 6l-6 6 6 6" stroke="{A}"/>'),
        "x.svg": svg(cross(N), 16, 16, 24, 24, sw=2.5),
        "global-settings.svg": svg(gear(N)),
        # Rendered to warning.png for the overwrite question.
        "warning-sign.svg": svg(f'<path d="M12 3.5L21.5 20h-19z" stroke="{YEL}"/><path d="M12 9.5v5" stroke="{YEL}"/>'
                                f'<circle cx="12" cy="17" r="0.4" stroke="{YEL}" stroke-width="1.8"/>', 48, 48, 24, 24),
    }
    for name, text in P.items():
        write(os.path.join(HERE, "images", name), text)


if __name__ == "__main__":
    main()
