#!/usr/bin/env python3
"""Draws the pictures of the template editor's canvas into imgs/: the round
previous-page and next-page buttons (normal, hover "-h" and disabled "-d"),
the hint bar's combo-box arrow and the loading animation shown while a page
image is on its way. Reuses the PNG writer of ../../resources/draw_pictures.py
and the GIF writer of ../../resources/draw_kit_pictures.py; shapes are sampled
4 x 4 per pixel for smooth edges. Standard library only; the files are
committed.
"""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "resources"))
from draw_pictures import png  # noqa: E402
from draw_kit_pictures import gif  # noqa: E402

OUT = os.path.join(HERE, "imgs")

WHITE = (255, 255, 255)
GREEN = (43, 212, 141)
DARK_GREEN = (33, 186, 122)
GREY = (176, 188, 200)
ARROW = (128, 145, 163)


def smooth(shape, samples=4):
    def f(x, y, w, h):
        acc = [0.0, 0.0, 0.0, 0.0]
        n = samples * samples
        for i in range(samples):
            for j in range(samples):
                sx = x - 0.5 + (i + 0.5) / samples
                sy = y - 0.5 + (j + 0.5) / samples
                c = shape(sx, sy, w, h)
                if c is None:
                    continue
                a = c[3] / 255.0
                for k in range(3):
                    acc[k] += c[k] * a
                acc[3] += a
        if acc[3] == 0:
            return (0, 0, 0, 0)
        return (int(round(acc[0] / acc[3])), int(round(acc[1] / acc[3])), int(round(acc[2] / acc[3])),
                int(round(255 * acc[3] / n)))
    return f


def page_button(fill, chevron, pointing_left):
    """A filled disc with a chevron, shadowed by a faint ring."""
    def shape(x, y, w, h):
        cx, cy = w / 2, h / 2
        d = math.hypot(x - cx, y - cy)
        r = w / 2 - 3
        if d > r + 2.5:
            return None
        if d > r:
            return (0, 0, 0, int(40 * (r + 2.5 - d) / 2.5))
        u = (cx - x) if pointing_left else (x - cx)
        v = abs(y - cy)
        # the chevron: two strokes meeting at u = 5
        if -5 <= u <= 6 and abs((5 - u) - v) <= 2.2 and v <= 10:
            return chevron + (255,)
        return fill + (255,)
    return shape


def down_arrow(colour):
    def shape(x, y, w, h):
        t = (y - 2) / (h - 4)
        half = (1 - t) * (w - 2) / 2
        if 0 <= t <= 1 and abs(x - w / 2) <= half:
            return colour + (255,)
        return None
    return shape


def loading_gif(path):
    """Twelve dots on a ring, the bright one going round."""
    size, n = 64, 12
    greens = [(int(232 + (GREEN[0] - 232) * s), int(236 + (GREEN[1] - 236) * s), int(240 + (GREEN[2] - 240) * s))
              for s in [k / (n - 1) for k in range(n)]]
    palette = [(232, 236, 240)] + greens
    frames = []
    for f in range(n):
        pixels = []
        for y in range(size):
            for x in range(size):
                index = 0
                for k in range(n):
                    a = 2 * math.pi * k / n
                    cx, cy = size / 2 + 22 * math.cos(a), size / 2 + 22 * math.sin(a)
                    if math.hypot(x + 0.5 - cx, y + 0.5 - cy) <= 4.2:
                        index = 1 + (k - f) % n
                pixels.append(index)
        frames.append(pixels)
    gif(path, size, size, frames, palette, 8)


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, left in (("shangyimian", True), ("xiayimian", False)):
        png(os.path.join(OUT, name + ".png"), 52, 52, smooth(page_button(WHITE, GREEN, left)))
        png(os.path.join(OUT, name + "-h.png"), 52, 52, smooth(page_button(GREEN, WHITE, left)))
        png(os.path.join(OUT, name + "-d.png"), 52, 52, smooth(page_button((244, 246, 248), GREY, left)))
    png(os.path.join(OUT, "xialasanjiao.png"), 10, 7, smooth(down_arrow(ARROW)))
    loading_gif(os.path.join(OUT, "template-loading.gif"))


if __name__ == "__main__":
    main()
