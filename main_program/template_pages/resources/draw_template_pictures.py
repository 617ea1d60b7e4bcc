#!/usr/bin/env python3
"""Draws the small pictures of the region attribute dialogs and the
question-number chips into imgs/ (radio indicators, the chip's delete cross,
the combo-box arrow) and the success badge of the template submitted page,
reusing the PNG writer of ../../resources/draw_pictures.py.
Shapes are sampled 4 x 4 per pixel for smooth edges. Standard library only;
the files are committed. The example pictures of the framing example dialogs
come from the synthetic card drawing instead (draw_example_pictures.cpp).
"""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "resources"))
from draw_pictures import near_segment, png  # noqa: E402

OUT = os.path.join(HERE, "imgs")

GREEN = (40, 212, 137)
BORDER = (197, 208, 220)
DISABLED_FILL = (236, 241, 245)
DISABLED_BORDER = (214, 222, 230)
WHITE = (255, 255, 255)
ARROW = (128, 145, 163)


def smooth(shape, samples=4):
    """shape(x, y, w, h) -> (r, g, b, a) or None; averaged over sub-pixels."""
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


def radio(ring, fill, dot=None):
    def shape(x, y, w, h):
        d = math.hypot(x - w / 2, y - h / 2)
        r = min(w, h) / 2 - 0.5
        if d > r:
            return None
        if dot and d <= r * 0.42:
            return dot + (255,)
        if d > r - 1.0:
            return ring + (255,)
        return fill + (255,)
    return shape


def cross(colour, width):
    def shape(x, y, w, h):
        if near_segment(x, y, 1, 1, w - 1, h - 1, width) or near_segment(x, y, w - 1, 1, 1, h - 1, width):
            return colour + (255,)
        return None
    return shape


def down_arrow(colour):
    def shape(x, y, w, h):
        # a filled triangle pointing down
        t = y / h
        half = (1 - t) * w / 2
        if 0 <= t <= 1 and abs(x - w / 2) <= half:
            return colour + (255,)
        return None
    return shape


def up_arrow(colour):
    def shape(x, y, w, h):
        # a filled triangle pointing up
        t = 1 - y / h
        half = (1 - t) * w / 2
        if 0 <= t <= 1 and abs(x - w / 2) <= half:
            return colour + (255,)
        return None
    return shape


def check_badge(fill, mark):
    """A filled circle with a check mark across it."""
    def shape(x, y, w, h):
        d = math.hypot(x - w / 2, y - h / 2)
        if d > min(w, h) / 2 - 0.5:
            return None
        stroke = w * 0.045
        if (near_segment(x, y, w * 0.28, h * 0.52, w * 0.44, h * 0.68, stroke)
                or near_segment(x, y, w * 0.44, h * 0.68, w * 0.73, h * 0.37, stroke)):
            return mark + (255,)
        return fill + (255,)
    return shape


def main():
    os.makedirs(OUT, exist_ok=True)
    items = {
        "radio-normal.png": (14, 14, radio(BORDER, WHITE)),
        "radio-checked.png": (14, 14, radio(GREEN, WHITE, dot=GREEN)),
        "radio-disabled.png": (14, 14, radio(DISABLED_BORDER, DISABLED_FILL)),
        "delete-tihao.png": (9, 9, cross(GREEN, 1.4)),
        "tihao-combo-arrow.png": (9, 6, down_arrow(ARROW)),
        "tihao-spin-up.png": (7, 4, up_arrow(ARROW)),
        "tihao-spin-down.png": (7, 4, down_arrow(ARROW)),
        "ok112x112.png": (112, 112, check_badge(GREEN, WHITE)),
    }
    for name, (w, h, shape) in items.items():
        png(os.path.join(OUT, name), w, h, smooth(shape))


if __name__ == "__main__":
    main()
