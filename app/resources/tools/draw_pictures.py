#!/usr/bin/env python3
"""Writes the SVG sources of the program's pictures (images/, images/raster/, images/day_light_mode_on/,
languages/). Dark-theme colours are used throughout; the build recolours day-light twins (svg_raster recolour).
Run from anywhere: python3 tools/draw_pictures.py"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

sys.path.insert(0, HERE)
from theme_kit import (A, BG, D, DEEP, GLYPH_DAY, GRN, H, MID, N, PANEL, RED, WHITE, YEL, arrow, check,  # noqa: E402
                       chevron, circle_mark, cross, eye, folder, gear, lock, magnifier, refresh, reload, svg)
import theme_kit  # noqa: E402

LOGO = "#2aa89a"   # reads on both themes' backgrounds
# Day-light only colours (not recoloured).
L_N = GLYPH_DAY["line"]
L_H = GLYPH_DAY["hover"]


def write(rel, text):
    theme_kit.write(os.path.join(ROOT, rel), text)


# Left-pane feature icons
def ic_dashboard(c):
    return "".join(f'<rect x="{x}" y="{y}" width="7" height="7" rx="1.5" stroke="{c}"/>' for x, y in
                   ((4, 4), (13, 4), (4, 13), (13, 13)))


def ic_visualizer(c):
    return (f'<path d="M12 3l8 4.5v9L12 21l-8-4.5v-9z" stroke="{c}"/><path d="M4 7.5l8 4.5 8-4.5M12 12v9" stroke="{c}"/>')


def ic_recorder(c):
    return f'<circle cx="12" cy="12" r="8.5" stroke="{c}"/><circle cx="12" cy="12" r="4" fill="{c}" stroke="none"/>'


def ic_calibration(c):
    return (f'<circle cx="12" cy="12" r="7" stroke="{c}"/><circle cx="12" cy="12" r="2" stroke="{c}"/>'
            f'<path d="M12 2v4M12 18v4M2 12h4M18 12h4" stroke="{c}"/>')


def ic_vigil(c):
    return (f'<path d="M12 3l7 3v5c0 4.5-3 8.3-7 10-4-1.7-7-5.5-7-10V6z" stroke="{c}"/>'
            f'<path d="M12 8v4.5" stroke="{c}"/><circle cx="12" cy="15.8" r="0.4" stroke="{c}" stroke-width="1.8"/>')


def cube_ortho(c):
    return (f'<rect x="4" y="8" width="12" height="12" stroke="{c}"/><path d="M4 8l4-4h12v12l-4 4M16 8l4-4" stroke="{c}"/>')


def cube_persp(c):
    return (f'<path d="M3 8l9-4 9 4v9l-9 4-9-4z" stroke="{c}"/><path d="M3 8l9 4 9-4M12 12v9" stroke="{c}"/>'
            f'<path d="M12 4v2" stroke="{c}" stroke-dasharray="1 2"/>')


def view_side(c):
    return (f'<rect x="3" y="6" width="18" height="12" rx="1.5" stroke="{c}"/><path d="M3 14h18" stroke="{c}"/>'
            f'<circle cx="12" cy="10.5" r="2" stroke="{c}"/>')


def view_top(c):
    return (f'<rect x="4" y="4" width="16" height="16" rx="1.5" stroke="{c}"/>'
            f'<circle cx="12" cy="12" r="3.5" stroke="{c}"/><path d="M12 4v4M12 16v4M4 12h4M16 12h4" stroke="{c}"/>')


def play_button(glyph, c, filled):
    bg = f'<circle cx="20" cy="20" r="18" fill="{c}" stroke="none"/>' if filled else \
         f'<circle cx="20" cy="20" r="18" stroke="{c}" stroke-width="2"/>'
    g = BG if filled else c
    glyphs = {
        "play": f'<path d="M16 13l11 7-11 7z" fill="{g}" stroke="{g}" stroke-width="1.5"/>',
        "pause": f'<path d="M16 13v14M24 13v14" stroke="{g}" stroke-width="3.5"/>',
        "next": f'<path d="M14 13l10 7-10 7z" fill="{g}" stroke="{g}" stroke-width="1.5"/><path d="M27 13v14" stroke="{g}" stroke-width="2.5"/>',
        "replay": f'<path d="M27.5 20a7.5 7.5 0 1 1-2.2-5.3" stroke="{g}" stroke-width="2.2"/><polyline points="27,10.5 27,15 22.5,15" stroke="{g}" stroke-width="2.2"/>',
    }
    return svg(bg + glyphs[glyph], 40, 40)


def switch(track, knob, on):
    x = 26 if on else 10
    return svg(f'<rect x="1" y="1" width="34" height="18" rx="9" fill="{track}" stroke="none"/>'
               f'<circle cx="{x}" cy="10" r="7" fill="{knob}" stroke="none"/>', 36, 20)


def dot(c, size=10):
    r = size / 2
    return svg(f'<circle cx="{r}" cy="{r}" r="{r-0.5}" fill="{c}" stroke="none"/>', size, size)


# ---- view cube buttons (48x48) ----
def view_button(face, c, hover):
    frame = (f'<rect x="2" y="2" width="44" height="44" rx="8" fill="{DEEP}" stroke="{c}" stroke-width="{1.5 if hover else 2}"/>')
    # isometric cube points
    top = "24,9 37,16 24,23 11,16"
    left = "11,16 24,23 24,38 11,31"
    right = "24,23 37,16 37,31 24,38"
    faces = {"Top": top, "Bottom": top, "Front": left, "Back": right, "Left": left, "Right": right}
    hidden = face in ("Bottom", "Back", "Left")
    fill_op = "0.35" if hover else "0.9"
    body = frame
    for pts in (top, left, right):
        body += f'<polygon points="{pts}" stroke="{N}" stroke-width="1.5"/>'
    if hidden:
        body += f'<polygon points="{faces[face]}" fill="{c}" fill-opacity="{fill_op}" stroke="{c}" stroke-width="1.5" stroke-dasharray="2 2"/>'
    else:
        body += f'<polygon points="{faces[face]}" fill="{c}" fill-opacity="{fill_op}" stroke="{c}" stroke-width="1.5"/>'
    label = {"Top": "T", "Bottom": "B", "Front": "F", "Back": "K", "Left": "L", "Right": "R"}[face]
    return svg(body + f'<text x="40" y="42" font-family="Open Sans" font-size="9" fill="{N}" stroke="none" '
               f'text-anchor="middle">{label}</text>', 48, 48)


# ---- sensor silhouettes (90x90 box) ----
def sensor_defs():
    return (f'<defs><linearGradient id="body" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="{MID}"/>'
            f'<stop offset="0.45" stop-color="#e4ecef"/><stop offset="1" stop-color="#6d8794"/></linearGradient>'
            f'<linearGradient id="win" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#0b3344"/>'
            f'<stop offset="1" stop-color="{BG}"/></linearGradient></defs>')


def sensor_puck(tall=1.0, twin=False):
    h = 40 * tall
    top = 45 - h / 2
    body = sensor_defs()
    body += f'<ellipse cx="45" cy="{top+h}" rx="26" ry="7" fill="#5d7683"/>'
    body += f'<rect x="19" y="{top}" width="52" height="{h}" fill="url(#body)"/>'
    body += f'<ellipse cx="45" cy="{top}" rx="26" ry="7" fill="#eef3f5" stroke="{MID}" stroke-width="1"/>'
    bands = [top + h * 0.3] if not twin else [top + h * 0.18, top + h * 0.58]
    for y in bands:
        body += f'<rect x="19" y="{y}" width="52" height="{h*0.22}" fill="url(#win)"/>'
        body += f'<path d="M26 {y+h*0.11}h38" stroke="{A}" stroke-width="1.2" stroke-opacity="0.8"/>'
    return svg(body, 90, 90, sw=1)


def sensor_box(wide=False):
    body = sensor_defs()
    w = 64 if wide else 50
    x = 45 - w / 2
    body += f'<rect x="{x}" y="24" width="{w}" height="44" rx="6" fill="url(#body)"/>'
    body += f'<rect x="{x+6}" y="32" width="{w-12}" height="20" rx="3" fill="url(#win)"/>'
    body += f'<path d="M{x+10} 42h{w-20}" stroke="{A}" stroke-width="1.2" stroke-opacity="0.8"/>'
    body += f'<rect x="{x+4}" y="68" width="{w-8}" height="5" rx="1.5" fill="#5d7683"/>'
    return svg(body, 90, 90, sw=1)


def sensor_pebble():
    body = sensor_defs()
    body += f'<ellipse cx="45" cy="50" rx="30" ry="22" fill="url(#body)"/>'
    body += f'<ellipse cx="45" cy="48" rx="16" ry="9" fill="url(#win)"/>'
    body += f'<circle cx="45" cy="48" r="3" fill="{A}"/>'
    return svg(body, 90, 90, sw=1)


def sensor_dome():
    body = sensor_defs()
    body += f'<rect x="20" y="56" width="50" height="14" rx="3" fill="url(#body)"/>'
    body += f'<path d="M24 56a21 21 0 0 1 42 0z" fill="url(#win)" stroke="{MID}" stroke-width="1.5"/>'
    body += f'<path d="M33 44a13 13 0 0 1 10-8" stroke="{A}" stroke-width="1.5"/>'
    return svg(body, 90, 90, sw=1)


def sensor_crest(lite=False):
    body = sensor_defs()
    body += f'<path d="M18 66L28 28h34l10 38z" fill="url(#body)"/>'
    body += f'<path d="M30 36h30l4 16H26z" fill="url(#win)"/>'
    body += f'<path d="M31 44h28" stroke="{A}" stroke-width="1.2" stroke-opacity="0.8"/>'
    if not lite:
        body += f'<rect x="16" y="66" width="58" height="6" rx="2" fill="#5d7683"/>'
    return svg(body, 90, 90, sw=1)


def logo_mark(cx, cy, s, c=A):
    return (f'<g transform="translate({cx} {cy}) scale({s})">'
            f'<circle r="3" fill="{c}" stroke="none"/>'
            f'<path d="M-8 -6a10 10 0 0 1 16 0M-13 -10a16 16 0 0 1 26 0" stroke="{c}" stroke-width="2.2"/>'
            f'<path d="M-8 6a10 10 0 0 0 16 0M-13 10a16 16 0 0 0 26 0" stroke="{c}" stroke-width="2.2" stroke-opacity="0.55"/>'
            f'</g>')


def wordmark(x, y, size, text, c=N, weight="300"):
    return (f'<text x="{x}" y="{y}" font-family="Open Sans" font-weight="{weight}" font-size="{size}" '
            f'letter-spacing="{size*0.06:.1f}" fill="{c}" stroke="none">{text}</text>')


def main():
    P = {}
    for d, name in (("left", "arrow-chevron-left"), ("right", "arrow-chevron-right")):
        P["raster/" + name] = svg(chevron(N, d))
    P["arrow-up.svg"] = svg(arrow(N, "up"))
    P["arrow-down.svg"] = svg(arrow(N, "down"))
    P["arrow-down-mode-change.svg"] = svg(chevron(A, "down"), 12, 12, 24, 24, sw=2.5)
    P["down-arrow.svg"] = svg(chevron(N, "down"), 12, 12, 24, 24, sw=2.5)
    P["raster/down-arrow"] = svg(chevron(N, "down"), 16, 16, 24, 24, sw=2.5)
    P["raster/down"] = svg(chevron(A, "down"), 16, 16, 24, 24, sw=2.5)
    P["raster/up-arrow"] = svg(chevron(N, "up"), 16, 16, 24, 24, sw=2.5)
    P["expand-more-material-icons.svg"] = svg(chevron(N, "down"))
    P["step-size-arrow-down.svg"] = svg(chevron(A, "down"), 10, 10, 24, 24, sw=3)

    # Splash background: calm gradient with faint scan rings.
    rings = "".join(f'<circle cx="470" cy="300" r="{r}" stroke="{A}" stroke-opacity="{0.14 - r/6000:.3f}" stroke-width="1.2"/>'
                    for r in range(60, 460, 45))
    pts = "".join(f'<circle cx="{(i*97)%600}" cy="{(i*53)%360}" r="1.2" fill="{A}" fill-opacity="0.25" stroke="none"/>'
                  for i in range(1, 40))
    P["background-image.svg"] = svg(
        f'<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="{PANEL}"/>'
        f'<stop offset="1" stop-color="{BG}"/></linearGradient></defs>'
        f'<rect width="600" height="360" fill="url(#g)" stroke="none"/>{rings}{pts}', 600, 360)

    for g in ("next-frame", "pause", "play", "replay"):
        key = "next" if g == "next-frame" else g
        P[f"button-{g}-active.svg"] = play_button(key, A, False)
        P[f"button-{g}-hover.svg"] = play_button(key, H, True)

    P["ClearIcon.svg"] = svg(circle_mark(MID, "x"), 16, 16, 24, 24)
    P["ClearIcon-disabled.svg"] = svg(circle_mark(D, "x"), 16, 16, 24, 24)
    P["close-icon.svg"] = svg(cross(N, 5))
    P["close-icon-hover.svg"] = svg(cross(H, 5))
    P["close.svg"] = svg(cross(N, 6))
    P["i-close.svg"] = svg(cross(N, 6))
    P["credential_close_icon.svg"] = svg(cross(N, 5))
    P["green_close.svg"] = svg(cross(GRN, 5))
    P["yellow_close.svg"] = svg(cross(YEL, 5))
    P["raster/close-icon-large"] = svg(cross(N, 7), 32, 32, 24, 24)
    P["raster/close-icon-hover-large"] = svg(cross(H, 7), 32, 32, 24, 24)
    P["raster/close-box"] = svg(f'<rect x="3" y="3" width="18" height="18" rx="3" stroke="{N}"/>' + cross(N, 4.5))
    P["connection-spinner.svg"] = svg(
        f'<circle cx="12" cy="12" r="8.5" stroke="{D}" stroke-width="2.5"/>'
        f'<g><path d="M12 3.5a8.5 8.5 0 0 1 8.5 8.5" stroke="{A}" stroke-width="2.5"/>'
        f'<animateTransform attributeName="transform" type="rotate" from="0 12 12" to="360 12 12" dur="1s" repeatCount="indefinite"/></g>')
    P["LoadingBar.svg"] = svg(
        f'<rect x="0" y="8" width="220" height="6" rx="3" fill="{PANEL}" stroke="none"/>'
        f'<g><rect x="0" y="8" width="220" height="6" rx="3" fill="{A}" stroke="none"/>'
        f'<animateTransform attributeName="transform" type="scale" from="0.01 1" to="1.12 1" dur="1.5s" repeatCount="indefinite"/></g>'
        f'<text x="110" y="38" font-family="Open Sans" font-size="12" letter-spacing="3" fill="{N}" stroke="none" '
        f'text-anchor="middle">LOADING</text>', 220, 46)
    P["error-warning-circle.svg"] = svg(circle_mark(RED, "!"))
    P["no-errors-circle.svg"] = svg(circle_mark(GRN, "v"))
    P["unknown-status-circle.svg"] = svg(circle_mark(MID, "?"))
    P["warning.svg"] = svg(f'<path d="M12 3.5L21.5 20h-19z" stroke="{YEL}"/><path d="M12 9.5v5" stroke="{YEL}"/>'
                           f'<circle cx="12" cy="17.2" r="0.4" stroke="{YEL}" stroke-width="1.8"/>')
    P["icon-moreinfo-dark.svg"] = svg(circle_mark(N, "i"))

    for name, fn in (("calibration", ic_calibration), ("dashboard", ic_dashboard), ("recorder", ic_recorder),
                     ("vigil", ic_vigil), ("visualizer", ic_visualizer)):
        P[f"i-{name}-normal.svg"] = svg(fn(N))
        P[f"i-{name}-active.svg"] = svg(fn(A))
        P[f"i-{name}-disabled.svg"] = svg(fn(D))
        P[f"day_light_mode_on/i-{name}-hover.svg"] = svg(fn(L_H))

    P["i-connect.svg"] = svg(f'<path d="M9 7V3M15 7V3M7 7h10v4a5 5 0 0 1-10 0zM12 16v5" stroke="{A}"/>')
    P["i-disconnect.svg"] = svg(f'<path d="M9 7V3M15 7V3M7 7h10v4a5 5 0 0 1-10 0zM12 16v5" stroke="{N}"/><path d="M4 4l16 16" stroke="{N}"/>')
    P["i-disconnect-hover.svg"] = svg(f'<path d="M9 7V3M15 7V3M7 7h10v4a5 5 0 0 1-10 0zM12 16v5" stroke="{RED}"/><path d="M4 4l16 16" stroke="{RED}"/>')
    P["i-edit.svg"] = svg(f'<path d="M4 20h4L19 9l-4-4L4 16z" stroke="{N}"/><path d="M13 7l4 4" stroke="{N}"/>')
    P["i-settings-menu.svg"] = svg(gear(N))
    P["i-settings-menuhover.svg"] = svg(gear(A))
    P["i-stream.svg"] = svg(f'<path d="M3 12c2-5 4-5 6 0s4 5 6 0 4-5 6 0" stroke="{A}"/>')

    P["icon-folder-regular.svg"] = svg(folder(N))
    P["icon-folder-regular-hover.svg"] = svg(folder(H))
    P["icon-folder-active.svg"] = svg(folder(A))
    P["icon-folder-active-hover.svg"] = svg(folder(H, H))
    P["icon-locked.svg"] = svg(lock(N))
    P["icon-unlocked.svg"] = svg(lock(N, False))
    P["Lock.svg"] = svg(lock(A))
    P["Unlock.svg"] = svg(lock(N, False))
    P["Lock_Error.svg"] = svg(lock(RED))
    P["MagnifyingGlass_Icon.svg"] = svg(magnifier(N))
    P["MagnifyingGlass_Icon-disabled.svg"] = svg(magnifier(D))
    P["raster/search"] = svg(magnifier(N), 16, 16, 24, 24, sw=2.2)
    P["searching-network-icon.svg"] = svg(
        magnifier(A) + f'<circle cx="10.5" cy="8.5" r="1" fill="{A}" stroke="none"/>'
        f'<circle cx="8" cy="12" r="1" fill="{A}" stroke="none"/><circle cx="13" cy="12" r="1" fill="{A}" stroke="none"/>'
        f'<path d="M10.5 8.5L8 12h5z" stroke="{A}" stroke-width="0.8"/>')

    P["Ortho_ACTIVE.svg"] = svg(cube_ortho(A))
    P["Ortho_REGULAR.svg"] = svg(cube_ortho(N))
    P["Perspective_ACTIVE.svg"] = svg(cube_persp(A))
    P["PerspectiveREGULAR.svg"] = svg(cube_persp(N))
    P["Perspective_DISABLED.svg"] = svg(cube_persp(D))
    P["perspective-view-icon.svg"] = svg(cube_persp(A))
    P["perspective-view-icon-inactive.svg"] = svg(cube_persp(N))
    P["side-view-icon.svg"] = svg(view_side(A))
    P["side-view-icon-inactive.svg"] = svg(view_side(N))
    P["top-view-icon.svg"] = svg(view_top(A))
    P["top-view-icon-inactive.svg"] = svg(view_top(N))
    P["password_hidden_icon.svg"] = svg(eye(MID, True))
    P["password_visible_icon.svg"] = svg(eye(MID))
    P["refresh.svg"] = svg(refresh(A))
    P["Refresh-Disabled.svg"] = svg(refresh(D))
    P["reload.svg"] = svg(reload(N))

    P["status-green.svg"] = dot(GRN)
    P["status-red.svg"] = dot(RED)
    P["status-grey.svg"] = dot(MID)
    P["green_dot.svg"] = dot(GRN, 8)
    P["white_dot.svg"] = dot(WHITE, 8)
    P["switch-on.svg"] = switch(A, WHITE, True)
    P["switch-off.svg"] = switch(D, N, False)
    P["switch-disabled.svg"] = switch(PANEL, D, False)
    P["switch-disabled-on.svg"] = switch("#2b6b67", D, True)

    for face in ("Top", "Bottom", "Front", "Back", "Left", "Right"):
        sep = "-" if face == "Top" else "_"
        P[f"raster/{face}View{sep}Active"] = view_button(face, A, False)
        P[f"raster/{face}View_Hover"] = view_button(face, H, True)

    P["raster/checkmark"] = svg(check(A), 16, 16, 24, 24, sw=2.5)
    P["raster/green_checkmark"] = svg(check(GRN), 16, 16, 24, 24, sw=2.5)
    P["raster/white_checkmark"] = svg(check(WHITE), 16, 16, 24, 24, sw=2.5)
    P["raster/x"] = svg(cross(N, 5), 16, 16, 24, 24, sw=2.5)
    P["raster/green_x"] = svg(cross(GRN, 5), 16, 16, 24, 24, sw=2.5)
    P["raster/yellow_x"] = svg(cross(YEL, 5), 16, 16, 24, 24, sw=2.5)
    P["raster/globalsettings"] = svg(f'<path d="M4 7h10M18 7h2M4 17h2M10 17h10" stroke="{N}"/>'
                                     f'<circle cx="16" cy="7" r="2" stroke="{N}"/><circle cx="8" cy="17" r="2" stroke="{N}"/>'
                                     f'<path d="M4 12h6M14 12h6" stroke="{N}"/><circle cx="12" cy="12" r="2" stroke="{N}"/>')
    P["raster/solvane_settings"] = svg(gear(N))
    P["raster/wait"] = svg(f'<path d="M7 3h10M7 21h10M8 3c0 5 8 6 8 9s-8 4-8 9M16 3c0 5-8 6-8 9s8 4 8 9" stroke="{A}"/>', 32, 32, 24, 24)
    P["raster/turret_bg_overlay"] = svg(
        "".join(f'<circle cx="90" cy="90" r="{r}" stroke="{A}" stroke-width="2"/>' for r in (30, 55, 80))
        + f'<path d="M90 5v170M5 90h170" stroke="{A}" stroke-width="1.5" stroke-dasharray="4 6"/>', 180, 180)

    P["raster/fjord-copy-9"] = sensor_puck()
    P["raster/fjord-copy-9@2x"] = sensor_puck()
    P["raster/fjord-copy-9@3x"] = sensor_puck()
    P["raster/Fjord-Apex-ICON"] = sensor_puck(0.8)
    P["raster/Fjord-Apex_90x90"] = sensor_puck(0.8)
    P["raster/FjordDuo-PWR"] = sensor_puck(1.3, twin=True)
    P["raster/Crest@1"] = sensor_crest()
    P["raster/crest-lite"] = sensor_crest(lite=True)
    P["raster/pebble-8"] = sensor_pebble()
    P["raster/pebble-icon"] = sensor_pebble()
    P["raster/UDP-Vista"] = sensor_box(wide=True)
    P["raster/UDP-Cupola"] = sensor_dome()

    P["raster/dashboard-scanora-logo"] = svg(logo_mark(24, 24, 1.0, LOGO) + wordmark(50, 32, 24, "scanora", LOGO, "400"),
                                             200, 48)
    P["raster/splash-scanora-logo"] = svg(logo_mark(40, 40, 1.6) + wordmark(84, 54, 40, "scanora"), 320, 80)
    P["raster/solvane_logo_transparent"] = svg(wordmark(8, 40, 30, "solvane", "#6d8794", "400"), 200, 60)
    P["raster/scanora"] = svg(f'<rect x="2" y="2" width="60" height="60" rx="14" fill="{BG}" stroke="none"/>'
                              + logo_mark(32, 32, 1.5), 64, 64)

    P["day_light_mode_on/expand-icon-light.svg"] = svg(chevron(L_N, "down"))

    for rel, text in P.items():
        if rel.startswith("raster/") or rel.startswith("day_light_mode_on/"):
            rel = rel if rel.endswith(".svg") else rel + ".svg"
        write(os.path.join("images", rel), text)

    # Flags of the language menu (24x16).
    write("languages/English.svg", svg(
        f'<rect width="24" height="16" fill="#1f3f8f" stroke="none"/>'
        f'<path d="M0 0L24 16M24 0L0 16" stroke="{WHITE}" stroke-width="3" stroke-linecap="butt"/>'
        f'<path d="M0 0L24 16M24 0L0 16" stroke="#c8102e" stroke-width="1" stroke-linecap="butt"/>'
        f'<path d="M12 0v16M0 8h24" stroke="{WHITE}" stroke-width="5" stroke-linecap="butt"/>'
        f'<path d="M12 0v16M0 8h24" stroke="#c8102e" stroke-width="3" stroke-linecap="butt"/>', 24, 16))
    write("languages/Spanish.svg", svg(
        f'<rect width="24" height="16" fill="#c60b1e" stroke="none"/>'
        f'<rect y="4" width="24" height="8" fill="#ffc400" stroke="none"/>', 24, 16))


if __name__ == "__main__":
    main()
