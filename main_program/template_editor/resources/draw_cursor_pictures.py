#!/usr/bin/env python3
"""Draws the template editor's mouse cursors (simple shapes of our own) into
imgs/: the four double-headed resize arrows and the framing cross.

Run it again after changing a shape; the PNG files are committed so the build
needs no generator. Standard library only.
"""
import importlib.util
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "imgs")

BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
SIZE = 32


def _program_pictures():
    """The program's own picture script, for its PNG writer."""
    path = os.path.join(HERE, "..", "..", "resources", "draw_pictures.py")
    spec = importlib.util.spec_from_file_location("program_pictures", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


_PROGRAM = _program_pictures()


def in_head(x, y, tip, back, half_width):
    """Inside the triangle pointing at `tip` from the base centred on `back`."""
    tx, ty = tip
    bx, by = back
    ax, ay = tx - bx, ty - by
    length = math.hypot(ax, ay)
    ux, uy = ax / length, ay / length
    # distance along the arrow from the base, and across it
    along = (x - bx) * ux + (y - by) * uy
    across = abs(-(x - bx) * uy + (y - by) * ux)
    return 0 <= along <= length and across <= half_width * (1 - along / length)


def double_arrow(angle_deg):
    """A double-headed arrow through the centre, black with a white rim."""
    a = math.radians(angle_deg)
    c = SIZE / 2
    ux, uy = math.cos(a), -math.sin(a)
    reach, head = 13.0, 6.0
    tips = [(c + ux * reach, c + uy * reach), (c - ux * reach, c - uy * reach)]
    backs = [(c + ux * (reach - head), c + uy * (reach - head)), (c - ux * (reach - head), c - uy * (reach - head))]

    def shape(x, y, grow):
        if _PROGRAM.near_segment(x, y, backs[0][0], backs[0][1], backs[1][0], backs[1][1], 2.2 + 2 * grow):
            return True
        for tip, back in zip(tips, backs):
            # grow the head by moving its tip out and widening its base
            gtip = (tip[0] + ux * grow * (1 if tip is tips[0] else -1), tip[1] + uy * grow * (1 if tip is tips[0] else -1))
            if in_head(x, y, gtip, back, 5.0 + grow * 1.6):
                return True
        return False

    def f(x, y, w, h):
        if shape(x, y, 0.0):
            return BLACK + (255,)
        if shape(x, y, 1.4):
            return WHITE + (255,)
        return _PROGRAM.clear()
    return f


def framing_cross(x, y, w, h):
    """A thin cross with a small open frame at its lower right."""
    c = SIZE / 2
    near = _PROGRAM.near_segment
    black = near(x, y, c, 3, c, SIZE - 3, 1.6) or near(x, y, 3, c, SIZE - 3, c, 1.6)
    frame = [(c + 4, c + 4, c + 12, c + 4), (c + 12, c + 4, c + 12, c + 12),
             (c + 12, c + 12, c + 4, c + 12), (c + 4, c + 12, c + 4, c + 4)]
    black = black or any(near(x, y, *s, 1.2) for s in frame)
    if black:
        return BLACK + (255,)
    rim = near(x, y, c, 2, c, SIZE - 2, 3.8) or near(x, y, 2, c, SIZE - 2, c, 3.8)
    rim = rim or any(near(x, y, *s, 3.2) for s in frame)
    if rim:
        return WHITE + (255,)
    return _PROGRAM.clear()


def main():
    os.makedirs(OUT, exist_ok=True)
    # size1: top-right to bottom-left, size2: up and down, size3: top-left to
    # bottom-right, size4: left and right.
    for name, angle in (("size1", 45), ("size2", 90), ("size3", 135), ("size4", 0)):
        _PROGRAM.png(os.path.join(OUT, name + ".png"), SIZE, SIZE, double_arrow(angle))
    _PROGRAM.png(os.path.join(OUT, "kuangxuan.png"), SIZE, SIZE, framing_cross)


if __name__ == "__main__":
    main()
