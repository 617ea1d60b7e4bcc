#!/usr/bin/env python3
"""Draws the paper viewers' pictures (simple shapes of our own) into imgs/.

Run it again after changing a shape; the PNG files are committed so the build
needs no generator. Standard library only.
"""
import importlib.util
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "imgs")

GREEN = (43, 212, 141)
WHITE = (255, 255, 255)
GREY = (200, 205, 212)
DARKGREY = (153, 153, 153)
RED = (255, 76, 60)


def _program_pictures():
    """The program's own picture script, for its PNG writer."""
    path = os.path.join(HERE, "..", "resources", "draw_pictures.py")
    spec = importlib.util.spec_from_file_location("program_pictures", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


_PROGRAM = _program_pictures()


# Pictures the exception pages draw too (resources/imgs/, by
# resources/draw_exception_pictures.py) are theirs: one file per resource name.
SHARED = {"chakanyuantu", "left", "right", "shangyimian-d", "shangyimian", "shangyiming-d",
          "shangyiming1", "shoudongbiaoji", "xiayimian-d", "xiayimian", "xiayiming-d",
          "xiayiming1", "zoomin", "zoomout"}


def png(name, w, h, pixel):
    if os.path.splitext(name)[0] in SHARED:
        return

    def clamped(x, y, w, h):
        r, g, b, a = pixel(x, y, w, h)
        return r, g, b, max(0, min(255, int(a)))
    _PROGRAM.png(os.path.join(OUT, name), w, h, clamped)


def cover(d, width=1.0):
    """Coverage of a pixel at distance d from a stroke's centre line."""
    return max(0.0, min(1.0, width / 2 + 0.5 - d))


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def strokes(segments, colour, width=1.6, circle=None):
    def pixel(x, y, w, h):
        a = 0.0
        for s in segments:
            a = max(a, cover(seg_dist(x, y, *s), width))
        if circle:
            cx, cy, r = circle
            a = max(a, cover(abs(math.hypot(x - cx, y - cy) - r), width))
        return colour + (255 * a,)
    return pixel


def icons(name, segments, circle=None, size=16):
    png(name + ".png", size, size, strokes(segments, WHITE, circle=circle))
    png(name + "-h.png", size, size, strokes(segments, GREEN, circle=circle))


def main():
    os.makedirs(OUT, exist_ok=True)
    # Zoom: a magnifier with "+" (zoomout enlarges) or "-" (zoomin shrinks).
    lens = (6.5, 6.5, 4.8)
    handle = (10.0, 10.0, 14.5, 14.5)
    icons("zoomout", [handle, (4.3, 6.5, 8.7, 6.5), (6.5, 4.3, 6.5, 8.7)], lens)
    icons("zoomin", [handle, (4.3, 6.5, 8.7, 6.5)], lens)
    # Quarter turns: an arc with an arrow head.
    def arc(clockwise):
        pts = []
        for i in range(9):
            t = math.radians(200 - i * 25) if clockwise else math.radians(-20 + i * 25)
            pts.append((8 + 5.5 * math.cos(t), 9 - 5.5 * math.sin(t)))
        segs = [(pts[i][0], pts[i][1], pts[i + 1][0], pts[i + 1][1]) for i in range(len(pts) - 1)]
        ex, ey = pts[-1]
        side = 1 if clockwise else -1
        segs += [(ex, ey, ex + side * 2.8, ey - 0.5), (ex, ey, ex + side * 0.5, ey + 2.8)]
        return segs
    icons("left", arc(False))
    icons("right", arc(True))
    # Full-size image: a frame with a small mountain.
    icons("chakanyuantu", [(2, 3, 14, 3), (14, 3, 14, 13), (14, 13, 2, 13), (2, 13, 2, 3),
                           (3.5, 11.5, 7, 7), (7, 7, 9.5, 10), (9.5, 10, 11, 8.5), (11, 8.5, 12.5, 11.5)])
    # Manual mark: a pen.
    icons("shoudongbiaoji", [(3, 13, 12, 4), (5, 14, 14, 5), (12, 4, 14, 5), (3, 13, 2.5, 14.5), (2.5, 14.5, 5, 14)])

    # The mark placed on the image: a red ring with a dot.
    def mark(x, y, w, h):
        d = math.hypot(x - 10, y - 10)
        a = max(cover(abs(d - 7.5), 2.2), 1.0 if d < 3 else cover(d - 3 + 0.5, 1.0))
        return RED + (255 * a,)
    png("markpoint.png", 20, 20, mark)

    # Previous and next surface: a chevron in a dark disc.
    def pager(colour, back, disc_alpha):
        segs = [(30, 17, 21, 26), (21, 26, 30, 35)] if back else [(22, 17, 31, 26), (31, 26, 22, 35)]
        stroke = strokes(segs, colour, width=3.0)

        def pixel(x, y, w, h):
            d = math.hypot(x - 26, y - 26)
            disc = cover(d - 25 + 0.5, 1.0)
            r, g, b, a = stroke(x, y, w, h)
            fa = a / 255.0
            out = [int(c * fa + 0 * (1 - fa)) for c in (r, g, b)]
            return tuple(out) + (255 * max(fa, disc * disc_alpha),)
        return pixel
    for name, back in (("shangyimian", True), ("xiayimian", False)):
        png(name + ".png", 52, 52, pager(WHITE, back, 0.45))
        png(name + "-h.png", 52, 52, pager(GREEN, back, 0.6))
        png(name + "-d.png", 52, 52, pager(GREY, back, 0.2))

    # Close button of the enlarged viewer: a cross.
    def cross(colour):
        return strokes([(18, 18, 34, 34), (34, 18, 18, 34)], colour, width=2.6)
    png("guanbiyuantu.png", 52, 52, cross(WHITE))
    png("guanbiyuantu-h.png", 52, 52, cross(GREEN))

    # Previous and next student: a chevron in a ring.
    def student(colour, back):
        segs = [(15, 8, 10, 13), (10, 13, 15, 18)] if back else [(11, 8, 16, 13), (16, 13, 11, 18)]
        return strokes(segs, colour, width=2.0, circle=(13, 13, 11.5))
    for name, back in (("shangyiming", True), ("xiayiming", False)):
        png(name + "1.png", 26, 26, student(GREEN, back))
        png(name + "-d.png", 26, 26, student(GREY, back))


if __name__ == "__main__":
    main()
