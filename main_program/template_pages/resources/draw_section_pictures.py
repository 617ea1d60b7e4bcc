#!/usr/bin/env python3
"""Draws the pictures of the template section's pages into imgs/: the header
logo, the import page's source pictures, the intake dialog's pictures and its
scanning animation (a GIF), the edit step's arrows, step-bar toggle and view
tool icons. Reuses the PNG writer of ../../resources/draw_pictures.py and the
sub-pixel sampling of draw_template_pictures.py. Standard library only; the
files are committed, so the build needs no generator.
"""
import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "resources"))
sys.path.insert(0, HERE)
from draw_pictures import near_segment, png  # noqa: E402
from draw_template_pictures import down_arrow, smooth  # noqa: E402

OUT = os.path.join(HERE, "imgs")

GREEN = (43, 212, 141)
LIGHT_GREEN = (202, 244, 226)
WHITE = (255, 255, 255)
GREY = (146, 160, 175)
PALE = (227, 238, 243)
LINE = (210, 226, 229)
BLUE = (68, 196, 255)
ORANGE = (255, 153, 74)
ARROW = (128, 145, 163)
PAPER_EDGE = (190, 204, 214)


def opaque(c):
    return c + (255,)


def in_round_rect(x, y, left, top, right, bottom, radius):
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return math.hypot(x - cx, y - cy) <= radius


def layered(*layers):
    """The first layer that paints a point wins (layers listed top first)."""
    def shape(x, y, w, h):
        for layer in layers:
            c = layer(x, y, w, h)
            if c is not None:
                return c
        return None
    return shape


def rect_fill(colour, left, top, right, bottom, radius=0.0):
    def shape(x, y, w, h):
        return opaque(colour) if in_round_rect(x, y, left, top, right, bottom, radius) else None
    return shape


def rect_outline(colour, left, top, right, bottom, radius, width):
    def shape(x, y, w, h):
        if in_round_rect(x, y, left, top, right, bottom, radius) and not in_round_rect(
                x, y, left + width, top + width, right - width, bottom - width, max(0.0, radius - width)):
            return opaque(colour)
        return None
    return shape


def segments(colour, segs, width):
    def shape(x, y, w, h):
        for ax, ay, bx, by in segs:
            if near_segment(x, y, ax, ay, bx, by, width):
                return opaque(colour)
        return None
    return shape


def disc(colour, cx, cy, r):
    def shape(x, y, w, h):
        return opaque(colour) if math.hypot(x - cx, y - cy) <= r else None
    return shape


# --- header logo: a white tile with a green "T", and a white bar beside it ---

def logo():
    return layered(
        rect_fill(GREEN, 9, 8, 23, 11),
        rect_fill(GREEN, 14.5, 11, 17.5, 24),
        rect_fill(WHITE, 2, 2, 30, 30, 6),
        rect_fill(WHITE, 38, 12, 104, 20, 4),
    )


# --- import page: the two sources -------------------------------------------

def scanner():
    # a flat-bed scanner seen from the front with a sheet coming out on top
    sheet_lines = [(50, 16 + 7 * i, 90, 16 + 7 * i) for i in range(4)]
    return layered(
        segments(LINE, sheet_lines, 2),
        rect_outline(PAPER_EDGE, 40, 6, 100, 60, 2, 1.5),
        rect_fill(WHITE, 40, 6, 100, 60, 2),
        rect_fill(GREEN, 30, 62, 110, 66, 2),
        rect_fill(GREEN, 96, 80, 106, 86, 3),
        rect_outline(GREY, 14, 54, 126, 100, 8, 2),
        rect_fill(PALE, 14, 54, 126, 100, 8),
    )


def folder():
    # an open folder holding two sheets
    return layered(
        rect_fill(GREEN, 18, 46, 122, 100, 6),
        segments(LINE, [(42, 30 + 7 * i, 94, 30 + 7 * i) for i in range(2)], 2),
        rect_outline(PAPER_EDGE, 34, 18, 106, 60, 2, 1.5),
        rect_fill(WHITE, 34, 18, 106, 60, 2),
        rect_outline(PAPER_EDGE, 42, 10, 112, 50, 2, 1.5),
        rect_fill(WHITE, 42, 10, 112, 50, 2),
        rect_fill((33, 178, 118), 18, 30, 122, 96, 6),
        rect_fill((33, 178, 118), 18, 22, 60, 36, 5),
    )


def add_folder():
    # a folder outline with a plus, for the folder choice button
    return layered(
        segments(BLUE, [(8.5, 7.5, 8.5, 12.5), (6, 10, 11, 10)], 1.4),
        rect_outline(BLUE, 1.5, 4, 14.5, 14, 1.5, 1.2),
        rect_outline(BLUE, 1.5, 2, 7, 5, 1, 1.2),
    )


# --- intake dialog -----------------------------------------------------------

def scanning_frame(bar):
    # a sheet with text lines; a green scan bar at height `bar` (0..1) with
    # the part above it already lit
    top, bottom = 14, 106
    y_bar = top + 6 + bar * (bottom - top - 12)
    lines = [(56, 26 + 9 * i, 104, 26 + 9 * i) for i in range(8)]

    def lit(x, y, w, h):
        if 46 <= x <= 114 and top + 2 <= y <= y_bar:
            return opaque(LIGHT_GREEN)
        return None

    return layered(
        rect_fill(GREEN, 38, y_bar - 2, 122, y_bar + 2, 2),
        segments(LINE, lines, 3),
        rect_outline(PAPER_EDGE, 46, top, 114, bottom, 3, 1.5),
        lit,
        rect_fill(WHITE, 46, top, 114, bottom, 3),
    )


def pause_icon():
    return layered(rect_fill(GREY, 3, 2, 6, 12, 1), rect_fill(GREY, 8, 2, 11, 12, 1))


def ok_big():
    return layered(
        segments(WHITE, [(22, 41, 35, 54), (35, 54, 58, 29)], 6),
        disc(GREEN, 40, 40, 38),
    )


def tip_big():
    return layered(
        rect_fill(WHITE, 36.5, 18, 43.5, 48, 3.5),
        disc(WHITE, 40, 59, 4.5),
        disc(ORANGE, 40, 40, 38),
    )


# --- edit step ----------------------------------------------------------------

def next_step_arrow():
    # a short shaft with a chevron below it
    return segments((182, 195, 207), [(6, 1, 6, 11), (2, 8, 6, 12), (10, 8, 6, 12)], 1.6)


def nav_toggle(pointing_down):
    # a tab hanging from the step bar with a white chevron
    def tab(x, y, w, h):
        return opaque(GREEN) if in_round_rect(x, y, 18, -6, 62, 10, 5) else None
    if pointing_down:
        chevron = [(34, 3, 40, 7), (40, 7, 46, 3)]
    else:
        chevron = [(34, 7, 40, 3), (40, 3, 46, 7)]
    return layered(segments(WHITE, chevron, 1.6), tab)


def hand(colour):
    # four arrows around a centre: the pan tool
    c = 8
    segs = [(c, 2, c, 14), (2, c, 14, c),
            (c, 2, c - 2.5, 4.5), (c, 2, c + 2.5, 4.5),
            (c, 14, c - 2.5, 11.5), (c, 14, c + 2.5, 11.5),
            (2, c, 4.5, c - 2.5), (2, c, 4.5, c + 2.5),
            (14, c, 11.5, c - 2.5), (14, c, 11.5, c + 2.5)]
    return segments(colour, segs, 1.4)


def eraser(colour):
    # a page outline crossed out: clear the page's frames
    return layered(
        segments(colour, [(5.5, 5.5, 10.5, 10.5), (10.5, 5.5, 5.5, 10.5)], 1.4),
        rect_outline(colour, 2, 2, 14, 14, 1.5, 1.2),
    )


def trash(colour):
    return layered(
        segments(colour, [(2, 4, 14, 4), (6, 2, 10, 2), (6.5, 7, 6.5, 12), (9.5, 7, 9.5, 12)], 1.3),
        rect_outline(colour, 3.5, 4, 12.5, 15, 1.2, 1.2),
    )


# --- a small GIF writer -------------------------------------------------------

def quantise(frames):
    """Palette (at most 256 colours) and index rows for opaque RGB frames."""
    counts = {}
    for rows in frames:
        for row in rows:
            for c in row:
                key = tuple(v // 8 * 8 for v in c)
                counts[key] = counts.get(key, 0) + 1
    palette = [c for c, _ in sorted(counts.items(), key=lambda kv: -kv[1])[:256]]
    cache = {}

    def nearest(c):
        if c not in cache:
            cache[c] = min(range(len(palette)),
                           key=lambda i: sum((palette[i][k] - c[k]) ** 2 for k in range(3)))
        return cache[c]

    indexed = [[[nearest(c) for c in row] for row in rows] for rows in frames]
    while len(palette) < 256:
        palette.append((0, 0, 0))
    return palette, indexed


def lzw(indices):
    """GIF LZW data with 8-bit symbols and 9-bit codes throughout: a clear
    code every 250 symbols keeps the table from growing past 9 bits."""
    clear, end = 256, 257
    codes = []
    for i, v in enumerate(indices):
        if i % 250 == 0:
            codes.append(clear)
        codes.append(v)
    codes.append(end)
    out = bytearray()
    acc = 0
    bits = 0
    for code in codes:
        acc |= code << bits
        bits += 9
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc & 0xFF)
    blocks = bytearray([8])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks.append(len(chunk))
        blocks += chunk
    blocks.append(0)
    return bytes(blocks)


def gif(path, w, h, shapes, delay_cs):
    frames = []
    for shape in shapes:
        f = smooth(shape)
        rows = []
        for y in range(h):
            row = []
            for x in range(w):
                r, g, b, a = f(x + 0.5, y + 0.5, w, h)
                t = a / 255.0
                row.append(tuple(int(round(c * t + 255 * (1 - t))) for c in (r, g, b)))
            rows.append(row)
        frames.append(rows)
    palette, indexed = quantise(frames)
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", w, h, 0xF7, 0, 0)
    for c in palette:
        data += bytes(c)
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for rows in indexed:
        data += b"\x21\xF9\x04\x00" + struct.pack("<H", delay_cs) + b"\x00\x00"
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, w, h, 0)
        data += lzw([v for row in rows for v in row])
    data += b"\x3B"
    with open(path, "wb") as f:
        f.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    items = {
        "logo.png": (106, 32, logo()),
        "saomiaoyi.png": (140, 110, scanner()),
        "wenjianjia.png": (140, 110, folder()),
        "tianjiawenjian.png": (16, 16, add_folder()),
        "xialasanjiao.png": (10, 6, down_arrow(ARROW)),
        "scanning-icon.png": (160, 120, scanning_frame(0.0)),
        "pause_icon.png": (14, 14, pause_icon()),
        "ok-big.png": (80, 80, ok_big()),
        "tip-icon-big.png": (80, 80, tip_big()),
        "xiayibu.png": (12, 14, next_step_arrow()),
        "nav-open.png": (80, 10, nav_toggle(True)),
        "nav-close.png": (80, 10, nav_toggle(False)),
        "tuodong.png": (16, 16, hand(WHITE)),
        "tuodong-h.png": (16, 16, hand(GREEN)),
        "qingkong.png": (16, 16, eraser(WHITE)),
        "qingkong-h.png": (16, 16, eraser(GREEN)),
        "shanchu.png": (16, 16, trash(WHITE)),
        "shanchu-h.png": (16, 16, trash(GREEN)),
    }
    for name, (w, h, shape) in items.items():
        png(os.path.join(OUT, name), w, h, smooth(shape))
    frames = [scanning_frame(i / 9.0) for i in range(10)]
    gif(os.path.join(OUT, "scanning.gif"), 160, 120, frames, 12)


if __name__ == "__main__":
    main()
