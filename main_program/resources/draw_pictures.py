#!/usr/bin/env python3
"""Draws the program's pictures (simple shapes of our own) into imgs/.

Run it again after changing a shape; the PNG files are committed so the build
needs no generator. Standard library only.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "imgs")

GREEN = (43, 212, 141)
GREY = (146, 160, 175)
WHITE = (255, 255, 255)
DARK = (74, 74, 74)
RED = (255, 108, 89)


def png(path, w, h, pixel):
    rows = []
    for y in range(h):
        row = bytearray([0])
        for x in range(w):
            r, g, b, a = pixel(x + 0.5, y + 0.5, w, h)
            row += bytes((r, g, b, a))
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def clear():
    return (0, 0, 0, 0)


def circle(colour, inner=None):
    def f(x, y, w, h):
        d = math.hypot(x - w / 2, y - h / 2)
        if d <= min(w, h) / 2 - 0.5:
            if inner and inner(x, y, w, h):
                return WHITE + (255,)
            return colour + (255,)
        return clear()
    return f


def near_segment(x, y, ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    if dx == 0 and dy == 0:
        return math.hypot(x - ax, y - ay) <= width / 2
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= width / 2


def strokes(colour, segments, width, rel=True):
    def f(x, y, w, h):
        for ax, ay, bx, by in segments:
            if rel:
                ax, ay, bx, by = ax * w, ay * h, bx * w, by * h
            if near_segment(x, y, ax, ay, bx, by, width):
                return colour + (255,)
        return clear()
    return f


def rounded(colour, radius, border=None):
    def f(x, y, w, h):
        cx = min(max(x, radius), w - radius)
        cy = min(max(y, radius), h - radius)
        d = math.hypot(x - cx, y - cy)
        if d > radius:
            return clear()
        if border and (d > radius - 1.5 or x < 1.5 or y < 1.5 or x > w - 1.5 or y > h - 1.5):
            return border + (255,)
        return colour + (255,)
    return f


def banner(x, y, w, h):
    t = y / h
    c = tuple(int(GREEN[i] * (1 - t) + WHITE[i] * t) for i in range(3))
    if math.hypot(x - w * 0.5, y - h * 0.45) < h * 0.25:
        return WHITE + (255,)
    return c + (255,)


def logo_text(x, y, w, h):
    # a stylised "T" and a plain bar beside it, white for the green bands
    # (no row of small blocks: it reads like text whose glyphs are missing)
    if 4 <= y <= 10 and 4 <= x <= 28:
        return WHITE + (255,)
    if 10 <= y <= h - 4 and 13 <= x <= 19:
        return WHITE + (255,)
    if h * 0.45 <= y <= h * 0.55 and 36 <= x <= w - 4:
        return WHITE + (220,)
    return clear()


def png_smooth(path, w, h, pixel, ss=4):
    """Like png, with each pixel the average of ss x ss samples (smooth edges)."""
    def averaged(x, y, w_, h_):
        r = g = b = a = 0.0
        x0, y0 = x - 0.5, y - 0.5
        for j in range(ss):
            for i in range(ss):
                pr, pg, pb, pa = pixel(x0 + (i + 0.5) / ss, y0 + (j + 0.5) / ss, w_, h_)
                r += pr * pa
                g += pg * pa
                b += pb * pa
                a += pa
        if a == 0:
            return (0, 0, 0, 0)
        return (int(round(r / a)), int(round(g / a)), int(round(b / a)), int(round(a / (ss * ss))))
    png(path, w, h, averaged)


def layers(*fns):
    """The first shape that covers a point, from the top."""
    def f(x, y, w, h):
        for fn in fns:
            c = fn(x, y, w, h)
            if c[3]:
                return c
        return clear()
    return f


def arc(cx, cy, r, a0, a1, steps=12):
    """Points of a circle arc, angles in degrees (0 right, 90 down)."""
    return [(cx + r * math.cos(math.radians(a0 + (a1 - a0) * k / steps)),
             cy + r * math.sin(math.radians(a0 + (a1 - a0) * k / steps))) for k in range(steps + 1)]


def polyline(points):
    return [(points[k][0], points[k][1], points[k + 1][0], points[k + 1][1]) for k in range(len(points) - 1)]


# A small stroke alphabet for the word mark: each letter as polylines in a
# box one unit high (0 the cap line, 0.45 the x-height, 1 the baseline), with
# its advance.
GLYPHS = {
    "T": (0.62, [[(0, 0), (0.62, 0)], [(0.31, 0), (0.31, 1)]]),
    "a": (0.52, [arc(0.24, 0.76, 0.24, -90, 270, 20), [(0.48, 0.47), (0.48, 1)]]),
    "l": (0.18, [[(0.09, 0), (0.09, 1)]]),
    "m": (0.86, [[(0, 0.47), (0, 1)], arc(0.21, 0.68, 0.21, 180, 360) + [(0.42, 1)],
                 [(0.42, 0.68)] + arc(0.63, 0.68, 0.21, 180, 360) + [(0.84, 1)]]),
    "r": (0.36, [[(0, 0.47), (0, 1)], arc(0.3, 0.76, 0.3, 180, 270, 8)]),
    "k": (0.46, [[(0, 0), (0, 1)], [(0.44, 0.47), (0, 0.78)], [(0.14, 0.68), (0.46, 1)]]),
}


GAP = 0.14


def word_advance(text):
    return sum(GLYPHS[ch][0] + GAP for ch in text) - GAP


def word(text, x0, top, height, colour, width):
    """The strokes of a word written from x0, letters height high."""
    segments = []
    x = x0
    for ch in text:
        advance, lines = GLYPHS[ch]
        for line in lines:
            pts = [(x + px * height, top + py * height) for px, py in line]
            segments += polyline(pts)
        x += (advance + GAP) * height
    return strokes(colour, segments, width, rel=False)


def card_mark(colour, card, fill):
    """The program's mark: a rounded square holding an answer card with three
    rows of bubbles, one filled in each row."""
    def f(x, y, w, h):
        s = min(w, h)
        u = x / s, y / s
        if rounded(card, 0.06 * s)(x - 0.22 * s, y - 0.16 * s, 0.56 * s, 0.68 * s)[3] and 0.22 * s <= x <= 0.78 * s and 0.16 * s <= y <= 0.84 * s:
            for row in range(3):
                cy = 0.33 + row * 0.17
                for col in range(3):
                    cx = 0.36 + col * 0.14
                    d = math.hypot(u[0] - cx, u[1] - cy)
                    if d <= 0.05:
                        if col == (row * 2) % 3:
                            return fill + (255,)
                        if d >= 0.032:
                            return GREY + (255,)
            return card + (255,)
        return rounded(colour, 0.18 * s)(x, y, w, h)
    return f


def word_mark(colour, mark_colour, card, fill):
    """The mark followed by the word Tallmark."""
    m = card_mark(mark_colour, card, fill)
    letters = {}

    def f(x, y, w, h):
        if x < h:
            c = m(x, y, h, h)
            if c[3]:
                return c
        if h not in letters:
            # letters as high as fits beside the mark, at most 0.62 of it
            size = min(h * 0.62, (w - h * 1.2 - 3) / word_advance("Tallmark"))
            letters[h] = word("Tallmark", h * 1.2, h * 0.5 - size * 0.42, size, colour, max(1.5, size * 0.13))
        return letters[h](x, y, w, h)
    return f


def scanner(colour, paper):
    """A flat-bed scanner with a sheet going in and its scan light."""
    def f(x, y, w, h):
        # body
        body = rounded(colour, h * 0.08)(x - w * 0.08, y - h * 0.45, w * 0.84, h * 0.42)
        if w * 0.08 <= x <= w * 0.92 and h * 0.45 <= y <= h * 0.87 and body[3]:
            if h * 0.58 <= y <= h * 0.62 and w * 0.18 <= x <= w * 0.82:
                return WHITE + (255,)
            if math.hypot(x - w * 0.8, y - h * 0.76) < h * 0.04:
                return WHITE + (255,)
            return body
        # sheet with lines
        if w * 0.26 <= x <= w * 0.74 and h * 0.1 <= y <= h * 0.47:
            if w * 0.26 + 1.5 <= x <= w * 0.74 - 1.5 and h * 0.1 + 1.5 <= y:
                for k in range(4):
                    ly = h * (0.18 + k * 0.07)
                    if abs(y - ly) < max(0.8, h * 0.012) and w * 0.32 <= x <= w * (0.68 - 0.06 * (k % 2)):
                        return colour + (255,)
                return paper + (255,)
            return colour + (255,)
        return clear()
    return f


def folder(colour, light):
    """A folder with two sheets in it."""
    def f(x, y, w, h):
        if w * 0.12 <= x <= w * 0.45 and h * 0.16 <= y <= h * 0.3:
            return colour + (255,)
        if w * 0.26 <= x <= w * 0.8 and h * 0.22 <= y <= h * 0.55:
            inner = w * 0.26 + 1.5 <= x <= w * 0.8 - 1.5 and h * 0.22 + 1.5 <= y
            return (WHITE if inner else colour) + (255,)
        front = rounded(light, h * 0.05)(x - w * 0.12, y - h * 0.3, w * 0.76, h * 0.56)
        if w * 0.12 <= x <= w * 0.88 and h * 0.3 <= y <= h * 0.86:
            if front[3]:
                return front if y > h * 0.36 else colour + (255,)
        return clear()
    return f


def magnifier(colour):
    def f(x, y, w, h):
        d = math.hypot(x - w * 0.42, y - h * 0.42)
        if abs(d - w * 0.28) < w * 0.07:
            return colour + (255,)
        if near_segment(x, y, w * 0.62, h * 0.62, w * 0.9, h * 0.9, w * 0.14):
            return colour + (255,)
        return clear()
    return f


def add_file(colour):
    def f(x, y, w, h):
        edge = (abs(x - w * 0.2) < 0.7 or abs(x - w * 0.8) < 0.7) and h * 0.08 <= y <= h * 0.92 or \
               (abs(y - h * 0.08) < 0.7 or abs(y - h * 0.92) < 0.7) and w * 0.2 <= x <= w * 0.8
        plus = abs(x - w * 0.5) < 0.8 and h * 0.32 <= y <= h * 0.68 or abs(y - h * 0.5) < 0.8 and w * 0.32 <= x <= w * 0.68
        return colour + (255,) if edge or plus else clear()
    return f


def triangle(colour):
    def f(x, y, w, h):
        t = y / h
        return colour + (255,) if abs(x - w / 2) <= (1 - t) * w / 2 and y <= h else clear()
    return f


def home_entry(colour, inner):
    """A home-page entry: a rounded square of the section's colour with its
    white picture."""
    return layers(inner, rounded(colour, 12))


def scan_inner(x, y, w, h):
    return scanner(WHITE, colour_of(GREEN))(x - w * 0.16, y - h * 0.14, w * 0.68, h * 0.68) \
        if w * 0.16 <= x <= w * 0.84 and h * 0.14 <= y <= h * 0.82 else clear()


def colour_of(c):
    return c


def schema_inner(x, y, w, h):
    # a card with a dashed selection frame over one of its areas
    if w * 0.26 <= x <= w * 0.74 and h * 0.2 <= y <= h * 0.8:
        fx0, fy0, fx1, fy1 = w * 0.33, h * 0.42, w * 0.67, h * 0.7
        on_frame = (abs(x - fx0) < 1.3 or abs(x - fx1) < 1.3) and fy0 <= y <= fy1 or \
                   (abs(y - fy0) < 1.3 or abs(y - fy1) < 1.3) and fx0 <= x <= fx1
        if on_frame and int((x + y) / 4) % 2 == 0:
            return (86, 160, 245, 255)
        if abs(y - h * 0.3) < 1.3 and w * 0.33 <= x <= w * 0.6:
            return (86, 160, 245, 255)
        return WHITE + (255,)
    return clear()


def barcode_inner(x, y, w, h):
    widths = [2, 1, 3, 1, 2, 2, 1, 3, 1, 2]
    if not (h * 0.26 <= y <= h * 0.74):
        return clear()
    cx = w * 0.24
    for k, bw in enumerate(widths):
        if k % 2 == 0 and cx <= x <= cx + bw * 1.6:
            return WHITE + (255,)
        cx += bw * 1.6 + 1.4
    return clear()


def main():
    os.makedirs(OUT, exist_ok=True)
    smooth = {
        "logo64.png": (64, 64, card_mark(GREEN, WHITE, GREEN)),
        "logo-text.png": (160, 40, word_mark(WHITE, WHITE, GREEN, WHITE)),
        "top-logo.png": (200, 48, word_mark(WHITE, WHITE, GREEN, WHITE)),
        "logo.png": (150, 36, word_mark(WHITE, WHITE, GREEN, WHITE)),
        "home-scan.png": (64, 64, home_entry(GREEN, scan_inner)),
        "home-schema.png": (64, 64, home_entry((86, 160, 245), schema_inner)),
        "home-barcode.png": (64, 64, home_entry((255, 164, 61), barcode_inner)),
        "saomiaoyi.png": (160, 110, scanner((128, 145, 163), WHITE)),
        "wenjianjia.png": (160, 110, folder((128, 145, 163), (205, 214, 224))),
        "tianjiawenjian.png": (16, 16, add_file((68, 196, 255))),
        "chazhao.png": (17, 17, magnifier((146, 161, 175))),
        "xialasanjiao.png": (10, 6, triangle((146, 161, 175))),
    }
    for name, (w, h, fn) in smooth.items():
        png_smooth(os.path.join(OUT, name), w, h, fn)
    items = {
        "xunwen.png": (40, 40, circle(GREEN, lambda x, y, w, h: 10 <= y <= 24 and 18 <= x <= 22 or 28 <= y <= 32 and 18 <= x <= 22)),
        "wanchengtishi.png": (40, 40, circle(GREEN, lambda x, y, w, h: near_segment(x, y, 11, 20, 18, 27, 3) or near_segment(x, y, 18, 27, 30, 13, 3))),
        "guanbiduihuakuang.png": (25, 25, strokes(GREY, [(0.25, 0.25, 0.75, 0.75), (0.75, 0.25, 0.25, 0.75)], 2)),
        "guanbiduihuakuang-f.png": (25, 25, strokes(RED, [(0.25, 0.25, 0.75, 0.75), (0.75, 0.25, 0.25, 0.75)], 2)),
        "zuixiaohua.png": (20, 20, strokes(GREY, [(0.2, 0.5, 0.8, 0.5)], 2)),
        "zuixiaohua-f.png": (20, 20, strokes(GREEN, [(0.2, 0.5, 0.8, 0.5)], 2)),
        "zuidahua.png": (20, 20, strokes(GREY, [(0.2, 0.2, 0.8, 0.2), (0.8, 0.2, 0.8, 0.8), (0.8, 0.8, 0.2, 0.8), (0.2, 0.8, 0.2, 0.2)], 2)),
        "zuidahua-f.png": (20, 20, strokes(GREEN, [(0.2, 0.2, 0.8, 0.2), (0.8, 0.2, 0.8, 0.8), (0.8, 0.8, 0.2, 0.8), (0.2, 0.8, 0.2, 0.2)], 2)),
        "close.png": (20, 20, strokes(GREY, [(0.2, 0.2, 0.8, 0.8), (0.8, 0.2, 0.2, 0.8)], 2)),
        "close-f.png": (20, 20, strokes(RED, [(0.2, 0.2, 0.8, 0.8), (0.8, 0.2, 0.2, 0.8)], 2)),
        "caidanbiaoshi.png": (10, 6, strokes(WHITE, [(0.1, 0.1, 0.5, 0.9), (0.5, 0.9, 0.9, 0.1)], 1.6)),
        "gerentouxiang.png": (24, 24, circle(GREY, lambda x, y, w, h: math.hypot(x - 12, y - 9) < 4.5 or (y > 15 and math.hypot(x - 12, y - 24) < 8))),
        "update_bg.png": (320, 143, banner),
        "xuanzhong.png": (16, 16, rounded(GREEN, 3)),
        "weixuanzhong.png": (16, 16, rounded(WHITE, 3, border=(189, 197, 205))),
    }
    for name, (w, h, fn) in items.items():
        png(os.path.join(OUT, name), w, h, fn)


if __name__ == "__main__":
    main()
