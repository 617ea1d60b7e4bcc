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


def main():
    os.makedirs(OUT, exist_ok=True)
    items = {
        "logo64.png": (64, 64, circle(GREEN, lambda x, y, w, h: 18 <= y <= 26 and 16 <= x <= 48 or 26 <= y <= 48 and 28 <= x <= 36)),
        "logo-text.png": (160, 40, logo_text),
        "top-logo.png": (200, 48, logo_text),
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
        "home-scan.png": (64, 64, rounded(GREEN, 10)),
        "home-schema.png": (64, 64, rounded((86, 160, 245), 10)),
        "home-barcode.png": (64, 64, strokes(DARK, [(0.15 + i * 0.1, 0.2, 0.15 + i * 0.1, 0.8) for i in range(8)], 2.5)),
    }
    for name, (w, h, fn) in items.items():
        png(os.path.join(OUT, name), w, h, fn)


if __name__ == "__main__":
    main()
