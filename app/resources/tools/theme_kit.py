"""What the picture scripts and sheet writers of the program and its plug-ins share: the two themes' colours, the
SVG frame and the line glyphs (24 x 24 box, one colour each), and the writing of both themes' files.

    sys.path.insert(0, os.path.join(<repository>, "app", "resources", "tools"))
    import theme_kit as kit
    kit.write(path, kit.svg(kit.chevron(kit.GLYPH_DARK["line"], "down")))

A script keeps only its own pictures and rules; it never edits what it writes by hand (tests compare)."""
import math
import os
import re
import sys

sys.dont_write_bytecode = True

# ---- colours ----
# The program's sheet palettes; a plug-in's sheets start from them.
DARK = dict(
    bg="#02202d", bg2="#03202d", pane="#02202d", panel="#203e4d", deep="#112836", tab="#1b3645", text="#cbd7dd",
    muted="#8aa4b0", dim="#4a6878", accent="#4ed0c0", accent2="#74cdc0", hover="#50e3c2", on_accent="#02202d",
    line="#203e4d", field="#02202d", tip_bg="#02202d", tip_fg="#4ed0c0", menu="#112836", copyright="#89979e",
    tile="#112836", tile_sel="#17404c", tile_off="#0a1a24", tile_warn="#2a2a1e", tile_err="#2e1c22", btn="#0a1f2c", btn_fg="#74cdc0", btn_hover_fg="#254b51",
    red="#e5534b", yellow="#f2b84b", green="#3ecf8e", sel_bg="#1b3645", mbox="#1b3645", dialog="#203e4d",
    left_pane="qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #02202d, stop:1 #03202d)",
    tab_sel="qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #1b3645, stop:1 #74cdc0)", tab_sel_fg="#74cdc0",
    mbox_btn_border="#74cdc0", white="#ffffff", checked_fg="#02202d")

DAY = dict(DARK)
DAY.update(
    bg="#d0e7e6", bg2="#d0e7e6", pane="#d0e7e6", panel="#a3bdbc", deep="#daeceb", tab="#a3bdbc", text="#02202d",
    muted="#405a66", dim="#7d9090", accent="#4ed0c0", accent2="#0e7d71", hover="#139c8d", on_accent="#02202d",
    line="#a3bdbc", field="#ffffff", tip_bg="#7d9090", tip_fg="#000", menu="#112836", copyright="#405a66",
    tile="#e4f2f1", tile_sel="#c4e8e4", tile_off="#c3d6d5", tile_warn="#f1e6c8", tile_err="#f3d4d1", btn="#4ed0c0", btn_fg="#02202d", btn_hover_fg="#02202d",
    red="#c8322b", yellow="#b7791f", green="#1f9d62", sel_bg="#4ed0c0", mbox="#7d9090", dialog="#daeceb",
    left_pane="#d0e7e6", tab_sel="#4ed0c0", tab_sel_fg="#000", mbox_btn_border="#011118", white="#ffffff", checked_fg="#ffffff")

# Picture colours of each theme: lines, the active (checked) and hovered states, the disabled one, backgrounds.
GLYPH_DARK = dict(line="#cbd7dd", active="#4ed0c0", hover="#50e3c2", disabled="#4a6878", bg="#02202d",
                  panel="#203e4d", deep="#112836", mid="#8aa4b0", red="#e5534b", yellow="#f2b84b", green="#3ecf8e",
                  white="#ffffff")
GLYPH_DAY = dict(line="#02202d", active="#0e7d71", hover="#139c8d", disabled="#7d9090", bg="#d0e7e6",
                 panel="#a3bdbc", deep="#daeceb", mid="#4b6470", red="#c8322b", yellow="#b7791f", green="#1f9d62",
                 white="#ffffff")

# Short names of the dark picture colours, for pictures the build recolours into their day-light twins.
N, A, H, D = (GLYPH_DARK[k] for k in ("line", "active", "hover", "disabled"))
BG, PANEL, DEEP, MID = (GLYPH_DARK[k] for k in ("bg", "panel", "deep", "mid"))
RED, YEL, GRN, WHITE = (GLYPH_DARK[k] for k in ("red", "yellow", "green", "white"))


# ---- files ----
def svg(body, w=24, h=24, vw=None, vh=None, sw=1.75):
    vw = vw or w
    vh = vh or h
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {vw} {vh}" '
            f'fill="none" stroke-width="{sw}" stroke-linecap="round" stroke-linejoin="round">\n{body}\n</svg>\n')


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def write_both_themes(root, folder, pictures, dark=GLYPH_DARK, day=GLYPH_DAY):
    """Writes pictures(colours) -> {name: glyph body} as 24 x 24 SVGs: dark ones in root/folder, day-light ones in
    root/folder/day_light_mode_on."""
    for where, colours in ((folder, dark), (os.path.join(folder, "day_light_mode_on"), day)):
        for name, body in pictures(colours).items():
            write(os.path.join(root, where, name), svg(body))


def image_url(name, day):
    """The resource path of one of the program's (or a plug-in's) pictures in the theme."""
    return (":/images/day_light_mode_on/" if day else ":/images/") + name


def render_sheet(text, palette, day, picture=image_url, keep_blank_lines=False):
    """Fills a sheet template: {img:name} with picture(name, day), {key} with the palette's colour. An unknown key
    stops the script. Blank lines are dropped (or, kept, only those at the start); the sheet is ASCII."""
    text = re.sub(r"\{img:([^}]+)\}", lambda m: picture(m.group(1), day), text)
    unknown = sorted(set(re.findall(r"\{([a-z_0-9]+)\}", text)) - set(palette))
    if unknown:
        raise SystemExit("unknown colours: " + ", ".join("{" + k + "}" for k in unknown))
    text = re.sub(r"\{([a-z_0-9]+)\}", lambda m: palette[m.group(1)], text)
    out = text.lstrip() if keep_blank_lines else "\n".join(line for line in text.split("\n") if line.strip()) + "\n"
    out.encode("ascii")
    return out


def write_sheets(default_folder, sheets, render):
    """Writes render(palette, day) for each (file name, palette, day) of sheets into the folder named on the command
    line, else default_folder."""
    folder = sys.argv[1] if len(sys.argv) > 1 else default_folder
    for name, palette, day in sheets:
        write(os.path.join(folder, name), render(palette, day))


# ---- glyphs (24 x 24 box) ----
def fill(colour):
    """The fill attribute of a shape: none when no colour is given."""
    return f' fill="{colour}"' if colour else ""


def chevron(c, d):
    pts = {"left": "15,5 8,12 15,19", "right": "9,5 16,12 9,19", "up": "5,15 12,8 19,15", "down": "5,9 12,16 19,9"}
    return f'<polyline points="{pts[d]}" stroke="{c}"/>'


def arrow(c, d):
    if d == "up":
        return f'<path d="M12 19V5M6 11l6-6 6 6" stroke="{c}"/>'
    return f'<path d="M12 5v14M6 13l6 6 6-6" stroke="{c}"/>'


def cross(c, s=6):
    return f'<path d="M{12-s} {12-s}L{12+s} {12+s}M{12+s} {12-s}L{12-s} {12+s}" stroke="{c}"/>'


def check(c):
    return f'<polyline points="5,12.5 10,17 19,7" stroke="{c}"/>'


def gear(c):
    teeth = ""
    for i in range(8):
        a = i * math.pi / 4
        x1, y1 = 12 + 7.2 * math.cos(a), 12 + 7.2 * math.sin(a)
        x2, y2 = 12 + 9.6 * math.cos(a), 12 + 9.6 * math.sin(a)
        teeth += f"M{x1:.2f} {y1:.2f}L{x2:.2f} {y2:.2f}"
    return (f'<circle cx="12" cy="12" r="6.5" stroke="{c}"/><circle cx="12" cy="12" r="2.5" stroke="{c}"/>'
            f'<path d="{teeth}" stroke="{c}" stroke-width="2.4"/>')


def lock(c, closed=True):
    shackle = "M8 10V7a4 4 0 0 1 8 0v3" if closed else "M8 10V7a4 4 0 0 1 7.7-1.5"
    return (f'<rect x="5" y="10" width="14" height="10" rx="2" stroke="{c}"/>'
            f'<path d="{shackle}" stroke="{c}"/><path d="M12 14v2.5" stroke="{c}"/>')


def folder(c, fill_colour=None):
    return (f'<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" '
            f'stroke="{c}"{fill(fill_colour)}/>')


def eye(c, slash=False):
    s = f'<path d="M4 4l16 16" stroke="{c}"/>' if slash else ""
    return (f'<path d="M2 12s3.5-6 10-6 10 6 10 6-3.5 6-10 6S2 12 2 12z" stroke="{c}"/>'
            f'<circle cx="12" cy="12" r="3" stroke="{c}"/>{s}')


def magnifier(c):
    return f'<circle cx="10.5" cy="10.5" r="6" stroke="{c}"/><path d="M15 15l5 5" stroke="{c}"/>'


def refresh(c):
    return (f'<path d="M19 12a7 7 0 1 1-2.05-4.95" stroke="{c}"/>'
            f'<polyline points="19,4 19,8 15,8" stroke="{c}"/>')


def reload(c):
    return (f'<path d="M5 12a7 7 0 0 1 12-4.9M19 12a7 7 0 0 1-12 4.9" stroke="{c}"/>'
            f'<polyline points="17,3.5 17,7.1 13.4,7.1" stroke="{c}"/><polyline points="7,20.5 7,16.9 10.6,16.9" stroke="{c}"/>')


def circle_mark(c, mark):
    inner = {"!": f'<path d="M12 7.5v5.5" stroke="{c}"/><circle cx="12" cy="16.3" r="0.4" stroke="{c}" stroke-width="1.8"/>',
             "v": '<polyline points="8,12.3 11,15.2 16.3,9.2" stroke="%s"/>' % c,
             "i": f'<path d="M12 11v5.5" stroke="{c}"/><circle cx="12" cy="7.8" r="0.4" stroke="{c}" stroke-width="1.8"/>',
             "x": cross(c, 3.5),
             "?": (f'<path d="M9.4 9.6a2.7 2.7 0 0 1 5.2 1c0 1.8-2.6 2.3-2.6 3.9" stroke="{c}"/>'
                   f'<circle cx="12" cy="17.1" r="0.4" stroke="{c}" stroke-width="1.8"/>')}[mark]
    return f'<circle cx="12" cy="12" r="9" stroke="{c}"/>{inner}'
