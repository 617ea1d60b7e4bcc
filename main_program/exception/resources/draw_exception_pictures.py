#!/usr/bin/env python3
"""Draws the exception pages' pictures (simple shapes of our own) into imgs/.

Uses the shape helpers of the program's main drawing script; the PNG files are
committed so the build needs no generator. Standard library only.
"""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "resources"))
from draw_pictures import png, clear, circle, strokes, rounded, near_segment  # noqa: E402

OUT = os.path.join(HERE, "imgs")
GREEN = (43, 212, 141)
GREY = (146, 160, 175)
LIGHT = (205, 214, 224)
WHITE = (255, 255, 255)
DARK = (43, 52, 64)


def layers(*fns):
    def f(x, y, w, h):
        out = clear()
        for fn in fns:
            p = fn(x, y, w, h)
            if p[3]:
                out = p
        return out
    return f


def dot(colour):
    # an 8 x 6 kind marker: a round dot at the left
    def f(x, y, w, h):
        if math.hypot(x - 3, y - 3) <= 2.8:
            return colour + (255,)
        return clear()
    return f


def disc(colour, alpha=255):
    def f(x, y, w, h):
        if math.hypot(x - w / 2, y - h / 2) <= min(w, h) / 2 - 0.5:
            return colour + (alpha,)
        return clear()
    return f


def chevron(colour, left, width=2.5):
    a, b = (0.6, 0.3), (0.4, 0.5)
    c = (0.6, 0.7)
    if not left:
        a, b, c = (0.4, 0.3), (0.6, 0.5), (0.4, 0.7)
    return strokes(colour, [(a[0], a[1], b[0], b[1]), (b[0], b[1], c[0], c[1])], width)


def arrow(colour, left, width=2):
    if left:
        segs = [(0.2, 0.5, 0.8, 0.5), (0.2, 0.5, 0.45, 0.25), (0.2, 0.5, 0.45, 0.75)]
    else:
        segs = [(0.2, 0.5, 0.8, 0.5), (0.8, 0.5, 0.55, 0.25), (0.8, 0.5, 0.55, 0.75)]
    return strokes(colour, segs, width)


def turn(colour, left):
    # a three-quarter circle with an arrow head: the page turned left or right
    def f(x, y, w, h):
        cx, cy, r = w / 2, h / 2 + 1, w * 0.32
        d = math.hypot(x - cx, y - cy)
        ang = math.degrees(math.atan2(y - cy, x - cx))
        gap = (-120 < ang < -60)
        if abs(d - r) < 1.1 and not gap:
            return colour + (255,)
        tipx = cx + (-1 if left else 1) * r * 0.5
        if near_segment(x, y, tipx, cy - r, tipx + (3 if left else -3), cy - r - 3, 2) or \
           near_segment(x, y, tipx, cy - r, tipx + (3 if left else -3), cy - r + 3, 2):
            return colour + (255,)
        return clear()
    return f


def magnifier(colour, plus):
    def f(x, y, w, h):
        cx, cy, r = w * 0.42, h * 0.42, w * 0.28
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) < 1.0:
            return colour + (255,)
        if near_segment(x, y, cx + r * 0.7, cy + r * 0.7, w * 0.9, h * 0.9, 2.2):
            return colour + (255,)
        if near_segment(x, y, cx - r * 0.55, cy, cx + r * 0.55, cy, 1.6):
            return colour + (255,)
        if plus and near_segment(x, y, cx, cy - r * 0.55, cx, cy + r * 0.55, 1.6):
            return colour + (255,)
        return clear()
    return f


def mask_icon(colour):
    def f(x, y, w, h):
        # a page outline with a dashed frame laid over it, shifted
        if (abs(x - 2.5) < 0.8 or abs(x - w * 0.7) < 0.8) and 2 <= y <= h * 0.75 or \
           (abs(y - 2.5) < 0.8 or abs(y - h * 0.75) < 0.8) and 2 <= x <= w * 0.7:
            return colour + (255,)
        if ((abs(x - w * 0.3) < 0.8 or abs(x - w - 0.5 + 2) < 0.8) and h * 0.3 <= y <= h - 2 or
                (abs(y - h * 0.3) < 0.8 or abs(y - h + 2) < 0.8) and w * 0.3 <= x <= w - 2) and \
                int((x + y) / 2) % 2 == 0:
            return colour + (255,)
        return clear()
    return f


def frame_icon(colour):
    def f(x, y, w, h):
        inside = 2 <= x <= w - 2 and 3 <= y <= h - 3
        edge = inside and (x < 3.5 or x > w - 3.5 or y < 4.5 or y > h - 4.5)
        if edge:
            return colour + (255,)
        if near_segment(x, y, w * 0.3, h * 0.7, w * 0.5, h * 0.45, 1.5) or \
           near_segment(x, y, w * 0.5, h * 0.45, w * 0.7, h * 0.7, 1.5):
            return colour + (255,)
        return clear()
    return f


def page_turn(colour, up):
    # previous / next student: a person's head and an arrow
    def f(x, y, w, h):
        if math.hypot(x - w * 0.5, y - h * 0.3) < w * 0.14:
            return colour + (255,)
        if y > h * 0.5 and math.hypot(x - w * 0.5, y - h * 0.95) < w * 0.35 and y < h * 0.8:
            return colour + (255,)
        ax = w * 0.12 if up else w * 0.88
        d = 1 if up else -1
        if near_segment(x, y, ax, h * 0.9, ax + d * 5, h * 0.9 - 4, 1.6) or \
           near_segment(x, y, ax, h * 0.9, ax + d * 5, h * 0.9 + 4, 1.6) or \
           near_segment(x, y, ax, h * 0.9, ax + d * 9, h * 0.9, 1.6):
            return colour + (255,)
        return clear()
    return f


def triangle_down(colour):
    def f(x, y, w, h):
        top, bottom = h / 2 - 2.5, h / 2 + 2.5
        if top <= y <= bottom:
            half = (bottom - y) / (bottom - top) * 4
            if abs(x - w / 2) <= half:
                return colour + (255,)
        return clear()
    return f


def empty_tray(x, y, w, h):
    if abs(x - w / 2) < w * 0.32 and h * 0.45 < y < h * 0.8:
        if y < h * 0.47 or y > h * 0.78 or abs(abs(x - w / 2) - w * 0.31) < 1.2:
            return (199, 208, 218, 255)
        return (240, 244, 248, 255)
    if abs(x - w / 2) < w * 0.2 and h * 0.15 < y < h * 0.45 and (abs(abs(x - w / 2) - w * 0.19) < 1.2 or y < h * 0.17):
        return (199, 208, 218, 255)
    for i in range(3):
        if near_segment(x, y, w * 0.4, h * (0.24 + i * 0.07), w * 0.6, h * (0.24 + i * 0.07), 1.6):
            return (199, 208, 218, 255)
    return clear()


def marktip(x, y, w, h):
    # a scanned page, turned a little, and the template laid over it as a
    # translucent green frame with its locate marks; an arrow shows the drag
    cx, cy = w / 2, h / 2 + 20
    a = math.radians(4)
    px = (x - cx) * math.cos(a) + (y - cy) * math.sin(a)
    py = -(x - cx) * math.sin(a) + (y - cy) * math.cos(a)
    out = (245, 247, 250, 255)
    if abs(px) < 170 and abs(py) < 220:
        out = (255, 255, 255, 255)
        if abs(abs(px) - 170) < 1.5 or abs(abs(py) - 220) < 1.5:
            out = (199, 208, 218, 255)
        for mx in (-150, 150):
            for my in (-200, 200):
                if abs(px - mx) < 10 and abs(py - my) < 10:
                    out = (43, 52, 64, 255)
        for i in range(6):
            if abs(py - (-120 + i * 45)) < 3 and -120 < px < 120:
                out = (190, 198, 208, 255)
    tx, ty = x - (cx - 30), y - (cy - 40)
    if abs(tx) < 170 and abs(ty) < 220:
        g = (43, 212, 141)
        if abs(abs(tx) - 170) < 2 or abs(abs(ty) - 220) < 2:
            return g + (255,)
        for mx in (-150, 150):
            for my in (-200, 200):
                if abs(abs(tx - mx) - 10) < 1.5 and abs(ty - my) < 11 or abs(abs(ty - my) - 10) < 1.5 and abs(tx - mx) < 11:
                    return g + (255,)
        r, gg, b, _ = out
        return (int(r * 0.8 + g[0] * 0.2), int(gg * 0.8 + g[1] * 0.2), int(b * 0.8 + g[2] * 0.2), 255)
    if near_segment(x, y, cx - 30 - 200, cy - 40 - 240, cx - 210, cy - 245, 4) or \
       near_segment(x, y, cx - 210, cy - 245, cx - 222, cy - 247, 4) or \
       near_segment(x, y, cx - 210, cy - 245, cx - 214, cy - 256, 4):
        return (255, 108, 89, 255)
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    items = {
        "shijuanchongfu.png": (8, 6, dot((68, 196, 255))),
        "shijuanqueye.png": (8, 6, dot((255, 108, 89))),
        "shunxuyichang.png": (8, 6, dot((197, 63, 80))),
        "shibieshibai.png": (8, 6, dot((255, 153, 74))),
        "kemiyichang.png": (8, 6, dot((168, 102, 225))),
        "weizhaodao.png": (8, 6, dot((183, 196, 210))),
        "quekao.png": (8, 6, dot((255, 108, 89))),
        "zhengchang.png": (8, 6, dot(GREEN)),
        "empty_bg.png": (220, 160, empty_tray),
        "marktip.png": (600, 549, marktip),
        "fanhui.png": (26, 26, arrow(GREY, True)),
        "shangyipi.png": (47, 39, chevron(GREY, True)),
        "shangyipi-d.png": (47, 39, chevron(LIGHT, True)),
        "xiayipi.png": (47, 39, chevron(GREY, False)),
        "xiayipi-d.png": (47, 39, chevron(LIGHT, False)),
        "shangyiming1.png": (26, 26, page_turn(GREEN, True)),
        "shangyiming-d.png": (26, 26, page_turn(LIGHT, True)),
        "xiayiming1.png": (26, 26, page_turn(GREEN, False)),
        "xiayiming-d.png": (26, 26, page_turn(LIGHT, False)),
        "slider-down.png": (10, 26, triangle_down(WHITE)),
        "shoudongbiaoji.png": (18, 18, mask_icon(WHITE)),
        "shoudongbiaoji-f.png": (18, 18, mask_icon(GREEN)),
        "left.png": (18, 18, turn(WHITE, True)),
        "left-f.png": (18, 18, turn(GREEN, True)),
        "right.png": (18, 18, turn(WHITE, False)),
        "right-f.png": (18, 18, turn(GREEN, False)),
        "zoomout.png": (18, 18, magnifier(WHITE, True)),
        "zoomout-f.png": (18, 18, magnifier(GREEN, True)),
        "zoomin.png": (18, 18, magnifier(WHITE, False)),
        "zoomin-f.png": (18, 18, magnifier(GREEN, False)),
        "chakanyuantu.png": (18, 18, frame_icon(WHITE)),
        "chakanyuantu-f.png": (18, 18, frame_icon(GREEN)),
        "shangyimian.png": (52, 52, layers(disc((0, 0, 0), 90), chevron(WHITE, True, 3))),
        "shangyimian-f.png": (52, 52, layers(disc(GREEN), chevron(WHITE, True, 3))),
        "shangyimian-d.png": (52, 52, layers(disc((0, 0, 0), 40), chevron(LIGHT, True, 3))),
        "xiayimian.png": (52, 52, layers(disc((0, 0, 0), 90), chevron(WHITE, False, 3))),
        "xiayimian-f.png": (52, 52, layers(disc(GREEN), chevron(WHITE, False, 3))),
        "xiayimian-d.png": (52, 52, layers(disc((0, 0, 0), 40), chevron(LIGHT, False, 3))),
    }
    for name, (w, h, fn) in items.items():
        png(os.path.join(OUT, name), w, h, fn)
    with open(os.path.join(HERE, "..", "exhandle.qrc"), "w") as f:
        f.write('<!DOCTYPE RCC><RCC version="1.0">\n<qresource prefix="/Korvane/Resources">\n')
        for name in sorted(items):
            f.write('  <file alias="imgs/%s">resources/imgs/%s</file>\n' % (name, name))
        f.write("</qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
