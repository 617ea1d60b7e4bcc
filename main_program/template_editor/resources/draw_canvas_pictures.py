#!/usr/bin/env python3
"""Draws the pictures of the template editor's canvas into imgs/: the round
previous-page and next-page buttons (normal, hover "-h" and disabled "-d"),
the hint bar's combo-box arrow and the loading animation shown while a page
image is on its way. Reuses the PNG writer of ../../resources/draw_pictures.py,
the GIF writer and dot ring of ../../resources/draw_kit_pictures.py and the
smoothing and arrow of ../../template_pages/resources/draw_template_pictures.py. Standard library only; the files are
committed.
"""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "resources"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "template_pages", "resources"))
from draw_pictures import png  # noqa: E402
from draw_kit_pictures import dot_ring_frames, gif  # noqa: E402
from draw_template_pictures import down_arrow, smooth  # noqa: E402

OUT = os.path.join(HERE, "imgs")

WHITE = (255, 255, 255)
GREEN = (43, 212, 141)
DARK_GREEN = (33, 186, 122)
GREY = (176, 188, 200)
ARROW = (128, 145, 163)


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


def loading_gif(path):
    """Twelve dots on a ring, the bright one going round."""
    size, n = 64, 12
    greens = [(int(232 + (GREEN[0] - 232) * s), int(236 + (GREEN[1] - 236) * s), int(240 + (GREEN[2] - 240) * s))
              for s in [k / (n - 1) for k in range(n)]]
    gif(path, size, size, dot_ring_frames(size, n, 22, 4.2), [(232, 236, 240)] + greens, 8)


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
