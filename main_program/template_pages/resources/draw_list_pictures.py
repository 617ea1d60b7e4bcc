#!/usr/bin/env python3
"""Draws the pictures of the template list, the template view page's tool bar
and the attribute panels into imgs/ (the edit icon white
for the dark tool bar and green on hover; the delete icon is the template
section's, the panels' spin-box
arrows and the picker's branch arrows), reusing the PNG writer of
../../resources/draw_pictures.py and the sampling of draw_template_pictures.py.
Standard library only; the files are committed.
"""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "resources"))
sys.path.insert(0, HERE)
from draw_pictures import near_segment, png  # noqa: E402
from draw_template_pictures import down_arrow, smooth, up_arrow  # noqa: E402

OUT = os.path.join(HERE, "imgs")

GREEN = (43, 212, 141)
WHITE = (255, 255, 255)
ARROW = (128, 145, 163)


def pencil(colour):
    def shape(x, y, w, h):
        # a slanted pencil body with its tip at the bottom left, and a base line
        if near_segment(x, y, 3.5, h - 3.5, w - 3.5, 3.5, 3.2):
            if not near_segment(x, y, 3.5, h - 3.5, w - 3.5, 3.5, 1.4) or x < 5.5:
                return colour + (255,)
            return None
        if h - 2.5 <= y < h - 1 and w * 0.45 <= x < w - 1:
            return colour + (255,)
        return None
    return shape


def chevron(colour, direction):
    def shape(x, y, w, h):
        if direction == "right":
            a, b, c = (w * 0.35, h * 0.2), (w * 0.68, h * 0.5), (w * 0.35, h * 0.8)
        else:
            a, b, c = (w * 0.2, h * 0.35), (w * 0.5, h * 0.68), (w * 0.8, h * 0.35)
        if near_segment(x, y, *a, *b, 1.6) or near_segment(x, y, *b, *c, 1.6):
            return colour + (255,)
        return None
    return shape


def main():
    os.makedirs(OUT, exist_ok=True)
    items = {
        "bianji.png": (16, 16, pencil(WHITE)),
        "bianji-h.png": (16, 16, pencil(GREEN)),
        "spinboxup.png": (7, 4, up_arrow(ARROW)),
        "spinboxdown.png": (7, 4, down_arrow(ARROW)),
        "branch-right.png": (12, 12, chevron(ARROW, "right")),
        "branch-down.png": (12, 12, chevron(ARROW, "down")),
    }
    for name, (w, h, shape) in items.items():
        png(os.path.join(OUT, name), w, h, smooth(shape))


if __name__ == "__main__":
    main()
