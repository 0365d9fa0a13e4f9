#!/usr/bin/env bash
# Regenerates the program's own artwork: bundle and window icons, interface pictures, voice
# portraits and samples, and the site files. Every output is rebuilt from the drawings below, so
# running it twice gives byte-identical files. Tools come from scripts/setup.sh: librsvg2-bin,
# imagemagick, pngquant, webp, espeak-ng, sox, lame, python3 and fonts-inter.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in rsvg-convert convert pngquant cwebp espeak-ng sox lame python3 fc-list; do
  command -v "$tool" >/dev/null || { echo "make-artwork: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done
# The drawings name these families; a silent fallback font would change every picture.
for family in "Inter" "Inter Display"; do
  fc-list ":family=$family" | grep -q . || { echo "make-artwork: font \"$family\" is missing (fonts-inter)" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export LC_ALL=C.UTF-8 SOURCE_DATE_EPOCH=0

ICONS=shell/icons
IMAGES=src/assets/images
VOICES=src/assets/voices
PUBLIC=public
mkdir -p "$ICONS" "$IMAGES/voices" "$VOICES" "$PUBLIC" "$tmp/svg"

# --- drawings (SVG), written by a small generator -------------------------------------------
python3 - "$tmp/svg" <<'PY'
"""Writes the SVG sources of the artwork into the folder given as argv[1]."""
import math
import os
import sys

OUT = sys.argv[1]
INK = "#1c1c1c"          # hsl(0 0% 11%)
PRIMARY = "#1570ef"      # hsl(215 87% 51%)
BORDER = "#ebedf0"       # hsl(220 17% 93%)
MUTED = "#6b7280"
FONT = "Inter"
DISPLAY = "Inter Display"


def write(name, svg):
    with open(os.path.join(OUT, name), "w", encoding="utf-8") as f:
        f.write(svg)


def svg(w, h, body, defs=""):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {w} {h}" width="{w}" height="{h}">\n'
            f'<defs>{defs}</defs>\n{body}\n</svg>\n')


def grad(gid, c1, c2, x2=1, y2=1):
    return (f'<linearGradient id="{gid}" x1="0" y1="0" x2="{x2}" y2="{y2}">'
            f'<stop offset="0" stop-color="{c1}"/><stop offset="1" stop-color="{c2}"/></linearGradient>')


# --- the mark: a blue badge with a sound wave rising out of an open book -------------------

def mark_defs(gid):
    return grad(gid, "#3a8cf6", "#1262dc")


def mark(gid):
    """The mark on a 256-unit grid."""
    bars = [(59, 98, 44), (89, 72, 96), (119, 52, 136), (149, 80, 80), (179, 102, 36)]
    rects = "".join(f'<rect x="{x}" y="{y}" width="18" height="{h}" rx="9"/>' for x, y, h in bars)
    return (f'<rect x="8" y="8" width="240" height="240" rx="58" fill="url(#{gid})"/>'
            f'<g fill="#fff">{rects}</g>'
            '<path d="M52 196 C80 184 108 186 128 202 C148 186 176 184 204 196" fill="none" stroke="#fff" '
            'stroke-width="12" stroke-linecap="round" stroke-linejoin="round"/>')


def mark_at(x, y, size, gid):
    return f'<g transform="translate({x} {y}) scale({size / 256})">{mark(gid)}</g>'


write("mark.svg", svg(256, 256, mark("m"), mark_defs("m")))

# Small sizes get their own pixel-aligned drawings: the full mark turns to mush below 48 px.
write("mark32.svg", svg(32, 32, (
    '<rect x="1" y="1" width="30" height="30" rx="7" fill="url(#m)"/><g fill="#fff">'
    '<rect x="7" y="11" width="2" height="6" rx="1"/><rect x="11" y="8" width="2" height="12" rx="1"/>'
    '<rect x="15" y="5" width="2" height="18" rx="1"/><rect x="19" y="9" width="2" height="10" rx="1"/>'
    '<rect x="23" y="12" width="2" height="4" rx="1"/></g>'
    '<path d="M6.5 25.5 C10 24 13.5 24.2 16 26 C18.5 24.2 22 24 25.5 25.5" fill="none" stroke="#fff" '
    'stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>'), mark_defs("m")))
write("mark16.svg", svg(16, 16, (
    '<rect width="16" height="16" rx="3.5" fill="url(#m)"/><g fill="#fff">'
    '<rect x="4" y="6" width="2" height="4" rx="1"/><rect x="7" y="3" width="2" height="9" rx="1"/>'
    '<rect x="10" y="5" width="2" height="5" rx="1"/><rect x="3" y="13" width="10" height="1" fill-opacity="0.9"/></g>'),
    mark_defs("m")))


def wordmark(x, baseline, size, fill=INK):
    return (f'<text x="{x}" y="{baseline}" font-family="{DISPLAY}" font-weight="600" font-size="{size}" '
            f'letter-spacing="{-size * 0.0185:.2f}" fill="{fill}">Orvantide</text>')


write("logo-long.svg", svg(466, 120, mark_at(0, 0, 120, "m") + wordmark(140, 87.5, 76), mark_defs("m")))

# --- people: portraits of the narration voices and the sample user avatars ----------------------

HAIR = {
    "short": ("", '<path d="M50 66 C46 40 60 30 77 31 C94 32 104 44 100 66 C98 56 94 50 88 47 C78 52 62 52 54 50 '
                  'C51 55 50 60 50 66 Z"/>'),
    "sidepart": ("", '<path d="M50 64 C47 38 62 29 78 30 C95 31 105 43 100 64 C99 55 96 49 92 46 C82 47 70 44 62 40 '
                     'C56 46 52 54 50 64 Z"/>'),
    "curly": ("", '<path d="M50 64 C48 44 58 34 76 34 C94 34 103 46 100 64 C98 56 94 52 88 50 C80 54 66 54 56 52 '
                  'C53 56 51 60 50 64 Z"/><circle cx="56" cy="48" r="9"/><circle cx="66" cy="38" r="10"/>'
                  '<circle cx="79" cy="35" r="10"/><circle cx="91" cy="41" r="9.5"/><circle cx="97" cy="52" r="7.5"/>'
                  '<circle cx="52" cy="58" r="6"/>'),
    "bun": ('<circle cx="75" cy="26" r="13"/>',
            '<path d="M50 64 C48 40 62 32 76 32 C92 32 103 42 100 64 C96 54 88 46 76 46 C64 46 54 54 50 64 Z"/>'),
    "long": ('<path d="M47 64 C44 36 60 27 76 27 C94 27 107 38 104 64 C104 84 106 100 110 116 C98 122 86 118 80 108 '
             'L70 108 C64 118 52 122 40 116 C44 100 46 84 47 64 Z"/>',
             '<path d="M50 62 C50 42 62 33 76 33 C92 33 102 44 100 62 C94 52 86 44 76 42 C70 50 60 56 50 62 Z"/>'),
    "bob": ('<path d="M46 66 C43 38 58 27 76 27 C94 27 108 38 104 66 L106 92 C98 96 92 94 90 90 L60 90 '
            'C58 94 52 96 44 92 Z"/>',
            '<path d="M50 64 C48 44 60 32 76 32 C92 32 103 44 100 64 C92 58 84 52 80 44 C74 52 62 60 50 64 Z"/>'),
    "wavy": ('<path d="M46 62 C42 36 58 26 76 26 C96 26 109 38 105 62 C108 72 103 78 108 88 C112 98 106 106 112 116 '
             'C100 124 88 120 82 110 L68 110 C62 120 50 124 38 116 C44 106 38 98 42 88 C47 78 42 72 46 62 Z"/>',
             '<path d="M50 64 C48 42 62 32 78 32 C94 33 104 45 100 64 C96 54 90 48 82 46 C76 54 62 60 50 64 Z"/>'),
}
EARS_HIDDEN = {"long", "bob", "wavy"}
GLASSES = ('<g fill="none" stroke="#1d2a3a" stroke-width="2.2"><circle cx="65.5" cy="70" r="7"/>'
           '<circle cx="84.5" cy="70" r="7"/><path d="M72.5 70 Q75 68 77.5 70"/>'
           '<path d="M58.5 69 L51 67 M91.5 69 L99 67"/></g>')


def beard(color):
    return (f'<path d="M50 72 C51 98 62 107 75 107 C88 107 99 98 100 72 C97 82 92 89 84 89 C80 87 70 87 66 89 '
            f'C58 89 53 82 50 72 Z" fill="{color}"/><path d="M65 81.5 Q75 76 85 81.5 Q75 80.5 65 81.5 Z" fill="{color}"/>')


def person(bg, skin, hair, shirt, style, extra=""):
    """A head-and-shoulders figure on a 150-unit square."""
    back, front = HAIR[style]
    ears = "" if style in EARS_HIDDEN else (
        f'<ellipse cx="50.5" cy="70" rx="4.5" ry="6.5" fill="{skin}"/>'
        f'<ellipse cx="99.5" cy="70" rx="4.5" ry="6.5" fill="{skin}"/>')
    body = (
        '<rect width="150" height="150" fill="url(#bg)"/>'
        '<g transform="translate(75 150) scale(1.1) translate(-75 -150)">'
        f'<g fill="{hair}">{back}</g>'
        f'<path d="M20 150 C22 120 44 106 75 106 C106 106 128 120 130 150 Z" fill="{shirt}"/>'
        f'<path d="M63 84 L87 84 L87 104 C87 112 63 112 63 104 Z" fill="{skin}"/>'
        '<path d="M63 96 C70 102 80 102 87 96 L87 92 L63 92 Z" fill="#000" fill-opacity="0.12"/>'
        f'{ears}<ellipse cx="75" cy="66" rx="25" ry="29" fill="{skin}"/>'
        f'<g fill="{hair}">{front}</g>'
        '<g fill="#2b2420"><circle cx="65.5" cy="70" r="2.6"/><circle cx="84.5" cy="70" r="2.6"/></g>'
        '<path d="M67.5 82 Q75 88 82.5 82" fill="none" stroke="#2b2420" stroke-width="2.4" stroke-linecap="round"/>'
        '<g fill="#ff6b6b" fill-opacity="0.18"><circle cx="60" cy="78" r="4.5"/><circle cx="90" cy="78" r="4.5"/></g>'
        f'{extra}</g>')
    return svg(150, 150, body, grad("bg", *bg))


VOICES = {
    "will": person(("#6fd0f5", "#2b7fe3"), "#f1c7a5", "#3b2a20", "#1f3b64", "sidepart", GLASSES),
    "amy": person(("#ffb59e", "#ff7b8a"), "#f6d0b4", "#5a3a28", "#ffffff", "long"),
    "dan": person(("#8fe3bf", "#2ea27a"), "#c98e66", "#20170f", "#f4b73b", "short", beard("#241910")),
    "liv": person(("#cdb0ff", "#8b5cf6"), "#f8d9c2", "#e8c06a", "#2a9d8f", "bob"),
    "scarlett": person(("#ffdc85", "#f59c2d"), "#f7d3bb", "#b5472a", "#3b5bdb", "wavy"),
}
for name, doc in VOICES.items():
    write(f"voice-{name}.svg", doc)

AVATARS = [
    person(("#9ad8ff", "#4a90e2"), "#8d5a3b", "#1b1411", "#ff8a65", "bun"),
    person(("#ffc2d6", "#f06292"), "#f3cfb3", "#8a5a3c", "#43a047", "curly"),
    person(("#b2f0e0", "#26a69a"), "#e9bd98", "#141414", "#283593", "bob"),
]
for i, doc in enumerate(AVATARS, 1):
    write(f"avatar-{i}.svg", doc)

# --- sound-wave bars --------------------------------------------------------------------------


def wave_heights(n, phase=0.0):
    out = []
    for i in range(n):
        t = i + phase
        a = 0.5 * math.sin(t * 0.31) + 0.35 * math.sin(t * 0.12 + 0.9) + 0.15 * math.sin(t * 0.9 + 0.3)
        env = math.sin(math.pi * (i + 0.5) / n) ** 0.6
        out.append(0.08 + 0.92 * min(1.0, abs(a) * 1.1) * env)
    return out


def wave_bars(x0, cy, width, height, bar, gap, fill, phase=0.0):
    n = int((width + gap) // (bar + gap))
    x = x0 + (width - (n * bar + (n - 1) * gap)) / 2
    parts = []
    for h in wave_heights(n, phase):
        bh = max(bar, h * height)
        parts.append(f'<rect x="{x:.2f}" y="{cy - bh / 2:.2f}" width="{bar}" height="{bh:.2f}" rx="{bar / 2}"/>')
        x += bar + gap
    return f'<g fill="{fill}">{"".join(parts)}</g>'


def wave_grad(gid, x0, x1):
    return (f'<linearGradient id="{gid}" gradientUnits="userSpaceOnUse" x1="{x0}" y1="0" x2="{x1}" y2="0">'
            '<stop offset="0" stop-color="#8ec5ff"/><stop offset="0.5" stop-color="#1570ef"/>'
            '<stop offset="1" stop-color="#0b4fc0"/></linearGradient>')


write("wave.svg", svg(800, 200, wave_bars(4, 100, 792, 192, 6, 6, "url(#w)"), wave_grad("w", 0, 800)))

# --- sample screenshot of the library dashboard -----------------------------------------------


def text(x, y, s, size, weight=400, fill=INK, anchor="start", family=FONT):
    s = s.replace("&", "&amp;")
    return (f'<text x="{x}" y="{y}" font-family="{family}" font-size="{size}" font-weight="{weight}" '
            f'fill="{fill}" text-anchor="{anchor}">{s}</text>')


def stroke_icon(path, x, y, scale=1.0, color=INK, width=1.8):
    return (f'<g transform="translate({x} {y}) scale({scale})" fill="none" stroke="{color}" stroke-width="{width}" '
            f'stroke-linecap="round" stroke-linejoin="round"><path d="{path}"/></g>')


ICON_HOME = "M3 10 L12 3 L21 10 V20 A1 1 0 0 1 20 21 H15 V14 H9 V21 H4 A1 1 0 0 1 3 20 Z"
ICON_NOTE = "M5 3 H15 L20 8 V20 A1 1 0 0 1 19 21 H5 A1 1 0 0 1 4 20 V4 A1 1 0 0 1 5 3 Z M15 3 V8 H20 M8 13 H16 M8 17 H13"
ICON_SEARCH = "M10.5 4 A6.5 6.5 0 1 1 10.5 17 A6.5 6.5 0 1 1 10.5 4 Z M15.5 15.5 L20 20"
ICON_UPLOAD = "M12 16 V4 M7 9 L12 4 L17 9 M4 16 V19 A2 2 0 0 0 6 21 H18 A2 2 0 0 0 20 19 V16"
ICON_CLOUD = "M7 18 A4.5 4.5 0 0 1 6.5 9 A6 6 0 0 1 18 8.5 A4.5 4.5 0 0 1 17.5 18 M12 12 V20 M9 15 L12 12 L15 15"
ICON_SPEAKER = "M4 9 H8 L13 5 V19 L8 15 H4 Z M16.5 8.5 A5 5 0 0 1 16.5 15.5 M19 6 A8.5 8.5 0 0 1 19 18"
ICON_GAUGE = "M4 16 A8 8 0 1 1 20 16 M12 16 L16 10"
ICON_BACK = "M4 12 A8 8 0 1 0 7 5.8 M4 3 V8 H9"
ICON_FWD = "M20 12 A8 8 0 1 1 17 5.8 M20 3 V8 H15"

COVER = ("#22d3ee", "#3b82f6")


def page_lines(x, y, w, h, kind):
    """Stand-in text of a document page."""
    out = [f'<rect x="{x + 10}" y="{y + 10}" width="{w * 0.62:.1f}" height="5" rx="2.5" fill="#374151"/>']
    ly = y + 22
    if kind == "figure":
        out.append(f'<rect x="{x + 10}" y="{ly}" width="{w - 20}" height="30" rx="3" fill="#dbeafe"/>'
                   f'<path d="M{x + 14} {ly + 24} L{x + 30} {ly + 12} L{x + 42} {ly + 20} L{x + 58} {ly + 6} '
                   f'L{x + w - 16} {ly + 16}" fill="none" stroke="#3b82f6" stroke-width="2"/>')
        ly += 38
    if kind == "columns":
        cw = (w - 26) / 2
        for col in range(2):
            for r in range(8):
                lw = cw * (0.7 if r % 4 == 3 else 1.0)
                out.append(f'<rect x="{x + 10 + col * (cw + 6):.1f}" y="{ly + r * 8}" width="{lw:.1f}" height="3" '
                           'rx="1.5" fill="#cbd5e1"/>')
        return "".join(out)
    r = 0
    while ly + 4 < y + h:
        lw = (w - 20) * (0.55 if r % 5 == 4 else 1.0)
        out.append(f'<rect x="{x + 10}" y="{ly}" width="{lw:.1f}" height="3" rx="1.5" fill="#cbd5e1"/>')
        ly += 8
        r += 1
    return "".join(out)


def cover(x, y, w, h, kind, cid):
    """A document cover: a white page at five sixths of the width on a cyan-to-blue ground."""
    pw = w * 5 / 6
    px = x + (w - pw) / 2
    return (f'<clipPath id="{cid}"><rect x="{x}" y="{y}" width="{w}" height="{h}" rx="8"/></clipPath>'
            f'<g clip-path="url(#{cid})"><rect x="{x}" y="{y}" width="{w}" height="{h}" fill="url(#cover)"/>'
            + ("" if kind is None else
               f'<rect x="{px:.1f}" y="{y + h * 0.12:.1f}" width="{pw:.1f}" height="{h}" rx="6" fill="#fff"/>'
               + page_lines(px, y + h * 0.12, pw, h * 0.88, kind))
            + '</g>')


def badge(x, y, label, bg, fg):
    w = 14 + len(label) * 6.2
    return (f'<rect x="{x}" y="{y}" width="{w:.1f}" height="18" rx="9" fill="{bg}"/>'
            + text(x + w / 2, y + 13, label, 10.5, 500, fg, "middle")), w


TAGS = {
    "Geology": ("#dbeafe", "#1e40af"), "Reading": ("#fef3c7", "#92400e"), "ML": ("#ede9fe", "#5b21b6"),
    "Newsletter": ("#dcfce7", "#166534"), "Design": ("#fce7f3", "#9d174d"), "Health": ("#ffe4e6", "#9f1239"),
    "Work": ("#e0f2fe", "#075985"), "Climate": ("#ccfbf1", "#115e59"),
}

CARDS = [
    (None, ["Quarterly Research", "Digest"], []),
    ("figure", ["On the Shape of", "River Deltas"], ["Geology", "Reading"]),
    ("columns", ["Sparse Attention for", "Long Documents"], ["ML"]),
    ("text", ["Weekly Briefing:", "Energy Markets"], ["Newsletter"]),
    ("text", ["A Short History of", "Typography"], ["Design"]),
    ("figure", ["Sleep and Memory", "Consolidation"], ["Health", "Reading"]),
    ("text", ["Notes from the", "Product Offsite"], ["Work"]),
    ("columns", ["Urban Heat Islands:", "A Review"], ["Climate"]),
]


def card(i, x, y, kind, title, tags):
    w, h = 150, 226
    out = [f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="12" fill="#fff" stroke="{BORDER}" stroke-width="1.5"/>']
    if kind is None:
        # Still being converted: gradient, spinner and status line.
        out.append(cover(x + 8, y + 8, w - 16, 110, None, f"c{i}"))
        cx, cy = x + w / 2, y + 63
        out.append(f'<circle cx="{cx}" cy="{cy}" r="14" fill="none" stroke="#fff" stroke-opacity="0.35" stroke-width="4"/>'
                   f'<path d="M{cx} {cy - 14} A14 14 0 0 1 {cx + 14} {cy}" fill="none" stroke="#fff" stroke-width="4" '
                   'stroke-linecap="round"/>')
    else:
        out.append(cover(x + 8, y + 8, w - 16, 110, kind, f"c{i}"))
    out.append(text(x + 10, y + 140, title[0], 13, 600))
    out.append(text(x + 10, y + 158, title[1], 13, 600))
    if kind is None:
        out.append(text(x + 10, y + 182, "Generating Audio", 12, 400, MUTED))
    bx = x + 10
    for t in tags:
        b, bw = badge(bx, y + 170, t, *TAGS[t])
        out.append(b)
        bx += bw + 6
    if kind is not None:
        out.append("".join(f'<circle cx="{x + w - 26 + k * 6}" cy="{y + h - 16}" r="1.7" fill="{MUTED}"/>' for k in range(3)))
    return "".join(out)


def note(x, y, quote, source, at):
    out = [f'<rect x="{x}" y="{y}" width="252" height="104" rx="12" fill="#fafbfc" stroke="{BORDER}" stroke-width="1.5"/>',
           cover(x + 12, y + 12, 28, 28, None, f"n{y}"),
           text(x + 50, y + 24, source, 12, 600), text(x + 50, y + 38, at, 11, 400, MUTED),
           f'<rect x="{x + 12}" y="{y + 52}" width="3" height="{len(quote) * 17 - 4}" rx="1.5" fill="{PRIMARY}"/>']
    for k, line in enumerate(quote):
        out.append(text(x + 24, y + 64 + k * 17, line, 12.5, 400, "#374151"))
    return "".join(out)


def dashboard():
    d = [f'<rect width="1200" height="750" fill="#fff"/>']
    # Navigation column.
    d.append(f'<rect width="232" height="670" fill="#fafbfc"/><rect x="231" width="1.5" height="670" fill="{BORDER}"/>')
    d.append(mark_at(22, 22, 36, "m") + wordmark(66, 48, 24))
    d.append(f'<circle cx="232" cy="92" r="12" fill="#fff" stroke="{BORDER}" stroke-width="1.5"/>'
             + stroke_icon("M14 7 L9 12 L14 17", 220, 80, 1.0, MUTED, 2))
    for k, (icon, label) in enumerate([(ICON_HOME, "Homepage"), (ICON_NOTE, "Notes")]):
        d.append(stroke_icon(icon, 26, 128 + k * 44, 0.85) + text(58, 145 + k * 44, label, 15, 500))
    d.append(f'<rect x="20" y="478" width="192" height="170" rx="12" fill="#f3f7fe" stroke="#bfd4f6" '
             'stroke-width="1.5" stroke-dasharray="6 5"/>')
    d.append(stroke_icon(ICON_CLOUD, 98, 500, 1.5, PRIMARY, 1.6))
    d.append(text(116, 560, "Drop PDFs here", 13, 500, INK, "middle")
             + text(116, 578, "or choose a file", 12, 400, MUTED, "middle"))
    d.append(f'<rect x="48" y="598" width="136" height="34" rx="17" fill="{PRIMARY}"/>'
             + text(116, 620, "Upload file", 13, 600, "#fff", "middle"))
    # App bar.
    d.append(stroke_icon(ICON_SEARCH, 256, 30, 0.9, "#9ca3af") + text(286, 48, "Search by tags or titles", 15, 400, "#9ca3af"))
    d.append(f'<rect x="902" y="22" width="170" height="40" rx="20" fill="{PRIMARY}"/>'
             + stroke_icon(ICON_UPLOAD, 918, 32, 0.8, "#fff", 2.2) + text(1000, 47, "Start listening", 14, 600, "#fff", "middle"))
    d.append(f'<circle cx="1104" cy="42" r="18" fill="#fff" stroke="{BORDER}" stroke-width="1.5"/>'
             + text(1104, 48, "?", 16, 600, INK, "middle"))
    d.append('<circle cx="1154" cy="42" r="18" fill="#e0ecff"/>' + text(1154, 47, "MI", 13, 700, PRIMARY, "middle"))
    d.append(text(256, 112, "Good morning, listener!", 28, 600, family=DISPLAY))
    # Library section.
    d.append(text(256, 150, "New", 12, 600, PRIMARY) + text(256, 176, "Uploaded files", 20, 600))
    d.append(f'<rect x="796" y="156" width="96" height="30" rx="15" fill="#fff" stroke="{BORDER}" stroke-width="1.5"/>'
             + text(812, 176, "All tags", 13, 500) + stroke_icon("M7 10 L12 15 L17 10", 866, 159, 0.7, MUTED, 2.4))
    for i, (kind, title, tags) in enumerate(CARDS):
        d.append(card(i, 256 + (i % 4) * 162, 200 + (i // 4) * 242, kind, title, tags))
    # Notes column.
    d.append(text(924, 150, "My", 12, 600, PRIMARY) + text(924, 176, "Notes", 20, 600))
    d.append(note(924, 200, ["Deltas grow fastest where sediment", "supply outpaces the rising sea."],
                  "On the Shape of River Deltas", "Chapter 2 · 04:12"))
    d.append(note(924, 320, ["Most of the attention mass settles", "on a handful of tokens."],
                  "Sparse Attention for Long…", "Chapter 4 · 11:37"))
    d.append(note(924, 440, ["Short naps improved recall on the", "following morning."],
                  "Sleep and Memory…", "Results · 02:05"))
    # Play bar.
    d.append(f'<rect y="670" width="1200" height="80" fill="#fff"/><rect y="670" width="1200" height="1.5" fill="{BORDER}"/>')
    d.append(cover(22, 684, 52, 52, "text", "pb"))
    d.append(text(88, 705, "On the Shape of River Deltas", 14, 600) + text(88, 724, "Chapter 2 · Methods", 12, 400, MUTED))
    d.append(stroke_icon(ICON_BACK, 536, 684, 1.0, INK, 1.8) + text(548, 699, "10", 7.5, 700, INK, "middle"))
    d.append(stroke_icon(ICON_FWD, 640, 684, 1.0, INK, 1.8) + text(652, 699, "10", 7.5, 700, INK, "middle"))
    d.append(f'<circle cx="600" cy="696" r="19" fill="{PRIMARY}"/>'
             '<rect x="593" y="688" width="4.5" height="16" rx="1.5" fill="#fff"/>'
             '<rect x="602.5" y="688" width="4.5" height="16" rx="1.5" fill="#fff"/>')
    d.append(text(412, 736, "04:12", 11, 500, MUTED, "end") + text(788, 736, "18:37", 11, 500, MUTED))
    d.append(f'<rect x="420" y="730" width="360" height="5" rx="2.5" fill="#e5e7eb"/>'
             f'<rect x="420" y="730" width="{360 * 252 / 1117:.1f}" height="5" rx="2.5" fill="{PRIMARY}"/>')
    d.append(stroke_icon(ICON_GAUGE, 978, 698, 0.9) + text(1004, 716, "1.0", 13, 600))
    d.append(stroke_icon(ICON_SPEAKER, 1040, 698, 0.9))
    d.append(f'<rect x="1072" y="707" width="100" height="5" rx="2.5" fill="#e5e7eb"/>'
             f'<rect x="1072" y="707" width="62" height="5" rx="2.5" fill="{INK}"/>'
             f'<circle cx="1134" cy="709.5" r="7" fill="#fff" stroke="{INK}" stroke-width="1.5"/>')
    return svg(1200, 750, "".join(d), mark_defs("m") + grad("cover", *COVER, x2=1, y2=0))


write("dashboard-sample.svg", dashboard())


# --- social-sharing image ---------------------------------------------------------------------


def social():
    d = ['<rect width="1200" height="630" fill="#fff"/>',
         '<rect y="430" width="1200" height="200" fill="url(#fade)"/>',
         mark_at(80, 72, 88, "m"), wordmark(184, 134, 52),
         text(80, 300, "Listen to your documents", 76, 700, INK, family=DISPLAY),
         text(82, 362, "Papers, web pages and emails, narrated, with every word", 30, 400, "#4b5563"),
         text(82, 404, "highlighted as you listen.", 30, 400, "#4b5563"),
         wave_bars(60, 535, 1080, 130, 8, 8, "url(#w)", 6.0)]
    defs = (mark_defs("m") + wave_grad("w", 60, 1140)
            + '<linearGradient id="fade" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#eef5ff" '
              'stop-opacity="0"/><stop offset="1" stop-color="#e3eefe"/></linearGradient>')
    return svg(1200, 630, "".join(d), defs)


write("social-og-image.svg", social())
PY

render() { # svg out.png [size]
  if [ $# -ge 3 ]; then rsvg-convert -w "$3" -h "$3" "$1" -o "$2"; else rsvg-convert "$1" -o "$2"; fi
}

# Palette PNGs where they hold up, otherwise a stripped truecolour PNG; no time stamps either way.
png() { # svg out.png [size]
  render "$@"
  local raw="$tmp/raw.png"
  mv "$2" "$raw"
  if ! pngquant --quality=85-100 --speed 1 --strip --skip-if-larger --force --output "$2" -- "$raw" 2>/dev/null; then
    convert "$raw" -strip -define png:compression-level=9 -define png:exclude-chunks=date,time,tEXt,zTXt "png:$2"
  fi
}

S=$tmp/svg

# --- icons ----------------------------------------------------------------------------------
png "$S/mark16.svg" "$tmp/16.png"
png "$S/mark32.svg" "$ICONS/32x32.png"
png "$S/mark.svg" "$tmp/48.png" 48
png "$S/mark.svg" "$ICONS/128x128.png" 128
png "$S/mark.svg" "$ICONS/128x128@2x.png" 256

convert "$tmp/16.png" "$ICONS/32x32.png" "$tmp/48.png" "$ICONS/128x128@2x.png" -strip \
  -define png:exclude-chunks=date,time,tEXt,zTXt "$ICONS/icon.ico"

convert "$ICONS/32x32.png" -depth 8 "rgba:$tmp/icon.rgba"

python3 - "$ICONS" "$tmp/icon.rgba" shell/src/window_icon_rgba.inc <<'PY'
import struct
import sys

icons, rgba_path, inc_path = sys.argv[1:]

# icns: "icns", total length, then (type, length incl. 8-byte header, PNG bytes) per size.
chunks = b""
for kind, name in ((b"ic07", "128x128.png"), (b"ic08", "128x128@2x.png")):
    data = open(f"{icons}/{name}", "rb").read()
    chunks += kind + struct.pack(">I", 8 + len(data)) + data
with open(f"{icons}/icon.icns", "wb") as f:
    f.write(b"icns" + struct.pack(">I", 8 + len(chunks)) + chunks)

rgba = open(rgba_path, "rb").read()
assert len(rgba) == 32 * 32 * 4, len(rgba)
rows = [",".join(str(b) for b in rgba[i:i + 32]) + "," for i in range(0, len(rgba), 32)]
with open(inc_path, "w") as f:
    f.write("// Generated by scripts/make-artwork.sh from shell/icons/32x32.png: 32x32 pixels, R,G,B,A each.\n")
    f.write("\n".join(rows) + "\n")
PY

# --- pictures of the interface --------------------------------------------------------------
for i in 1 2 3; do png "$S/avatar-$i.svg" "$IMAGES/avatar-$i.png" 128; done
png "$S/dashboard-sample.svg" "$IMAGES/dashboard-sample.png"
png "$S/logo-long.svg" "$IMAGES/logo-long.png"
png "$S/wave.svg" "$IMAGES/wave.png"

for v in will amy dan liv scarlett; do
  render "$S/voice-$v.svg" "$tmp/voice-$v.png" 150
  cwebp -quiet -q 88 -m 6 -sharp_yuv -metadata none "$tmp/voice-$v.png" -o "$IMAGES/voices/voice-$v.webp"
done

# --- voice samples --------------------------------------------------------------------------
# Each narration voice introduces itself; espeak-ng variants and pitch keep them apart.
# sox -R fixes the dither seed so reruns give identical files.
speak() { # output-name espeak-voice words-per-minute pitch text
  espeak-ng -v "$2" -s "$3" -p "$4" -w "$tmp/$1.raw.wav" "$5"
  sox -R "$tmp/$1.raw.wav" -r 44100 -c 1 "$tmp/$1.wav" highpass 80 pad 0.15 0.35 norm -1 rate -v 44100
  lame --quiet -m m -b 64 "$tmp/$1.wav" "$VOICES/$1.mp3"
}
speak will-2 en-us+m3 165 52 "Hello, I'm Will. Let's turn your documents into something you can listen to."
speak amy-2 en-us+f3 165 48 "Hi, I'm Amy. I'll read your papers, articles and emails aloud."
speak dan-2 en-gb+m4 155 30 "Hey there, I'm Dan. Sit back and listen to your reading list."
speak liv-2 en+f4 175 72 "Hi, I'm Liv. I can read your documents to you while you're on the go."
speak scarlett-2 en-gb-x-rp+f2 150 38 "Hello, I'm Scarlett. Let me narrate your next paper for you."

# --- site files -----------------------------------------------------------------------------
# favicon.ico is a PNG under that name: browsers take it and the asset server types it image/png.
png "$S/mark.svg" "$PUBLIC/favicon.ico" 48
png "$S/mark16.svg" "$PUBLIC/icon-16.png"
png "$S/mark.svg" "$PUBLIC/icon-48.png" 48
png "$S/mark.svg" "$PUBLIC/icon-128.png" 128
png "$S/social-og-image.svg" "$PUBLIC/social-og-image.png"

# The manifest is a template: the interface build serves it as /manifest.json with package.json's
# version in place of %PACKAGE_VERSION% (scripts/app-manifest.ts).
cat >src/manifest.json <<'JSON'
{
  "manifest_version": 3,
  "name": "Orvantide",
  "description": "Turn web pages, PDFs and emails into narrated audio, and follow along as every word is read.",
  "version": "%PACKAGE_VERSION%",
  "action": {
    "default_popup": "index.html",
    "default_title": "Orvantide",
    "default_icon": {
      "16": "icon-16.png",
      "48": "icon-48.png",
      "128": "icon-128.png"
    }
  },
  "icons": {
    "16": "icon-16.png",
    "48": "icon-48.png",
    "128": "icon-128.png"
  },
  "permissions": ["activeTab", "storage"]
}
JSON

cat >"$PUBLIC/robots.txt" <<'TXT'
User-agent: *
Allow: /

Sitemap: https://www.orvantide.com/sitemap.xml
TXT

cat >"$PUBLIC/sitemap.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">
  <url>
    <loc>https://www.orvantide.com/</loc>
    <changefreq>weekly</changefreq>
    <priority>1.0</priority>
  </url>
</urlset>
XML

echo "make-artwork: done"
