#!/usr/bin/env python3
"""Draws the pictures of the barcode label section into imgs/ (simple shapes of
our own, with the helpers of the program's picture script). Standard library
only; the PNG files are committed, so the build needs no generator.
"""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "resources"))

from draw_pictures import GREEN, GREY, WHITE, clear, near_segment, png, rounded  # noqa: E402

OUT = os.path.join(HERE, "imgs")
LIGHT = (227, 238, 243)
DISABLED = (206, 214, 222)
DARK_BG = (0, 0, 0, 178)


def rgba(c, a=255):
    return c + (a,)


def partly_checked(x, y, w, h):
    """16 x 16: the green box of a checked box with a white bar across."""
    base = rounded(GREEN, 3)(x, y, w, h)
    if base[3] and 4 <= x <= 12 and 7 <= y <= 9:
        return rgba(WHITE)
    return base


def student_icon(colour):
    """16 x 16 people picture of the class tile's student button."""
    def f(x, y, w, h):
        if math.hypot(x - 8, y - 5) <= 3.2:
            return rgba(colour)
        if y >= 10 and math.hypot((x - 8) / 6.0, (y - 15) / 5.0) <= 1 and y <= 15:
            return rgba(colour)
        return clear()
    return f


def page_turn(direction, fill, arrow, alpha=230):
    """52 x 52 round page-turn button with a chevron."""
    def f(x, y, w, h):
        d = math.hypot(x - 26, y - 26)
        if d > 25.5:
            return clear()
        if direction < 0:
            segs = [(30, 16, 20, 26), (20, 26, 30, 36)]
        else:
            segs = [(22, 16, 32, 26), (32, 26, 22, 36)]
        for ax, ay, bx, by in segs:
            if near_segment(x, y, ax, ay, bx, by, 3.4):
                return rgba(arrow)
        return rgba(fill, alpha)
    return f


def close_button(hover):
    def f(x, y, w, h):
        d = math.hypot(x - 26, y - 26)
        if d > 25.5:
            return clear()
        if near_segment(x, y, 18, 18, 34, 34, 3) or near_segment(x, y, 34, 18, 18, 34, 3):
            return rgba(GREEN if hover else WHITE)
        return DARK_BG
    return f


def radio(kind):
    """16 x 16 radio indicator."""
    def f(x, y, w, h):
        d = math.hypot(x - 8, y - 8)
        if d > 7.5:
            return clear()
        ring = GREEN if kind == "checked" else (DISABLED if kind == "disabled" else (196, 206, 214))
        if d > 6.3:
            return rgba(ring)
        if kind == "checked" and d <= 3.6:
            return rgba(GREEN)
        return rgba(WHITE if kind != "disabled" else (240, 243, 245))
    return f


def main():
    os.makedirs(OUT, exist_ok=True)
    png(os.path.join(OUT, "bufenxuanzhong.png"), 16, 16, partly_checked)
    png(os.path.join(OUT, "select_student-f.png"), 16, 16, student_icon(GREY))
    png(os.path.join(OUT, "select_student-h.png"), 16, 16, student_icon(GREEN))
    png(os.path.join(OUT, "label_prepage.png"), 52, 52, page_turn(-1, WHITE, GREY))
    png(os.path.join(OUT, "label_prepage-h.png"), 52, 52, page_turn(-1, WHITE, GREEN))
    png(os.path.join(OUT, "label_prepage-d.png"), 52, 52, page_turn(-1, (245, 247, 249), DISABLED, 160))
    png(os.path.join(OUT, "label_nextpage.png"), 52, 52, page_turn(1, WHITE, GREY))
    png(os.path.join(OUT, "label_nextpage-h.png"), 52, 52, page_turn(1, WHITE, GREEN))
    png(os.path.join(OUT, "label_nextpage-d.png"), 52, 52, page_turn(1, (245, 247, 249), DISABLED, 160))
    png(os.path.join(OUT, "preview_close.png"), 52, 52, close_button(False))
    png(os.path.join(OUT, "preview_close-h.png"), 52, 52, close_button(True))
    png(os.path.join(OUT, "radio_normal.png"), 16, 16, radio("normal"))
    png(os.path.join(OUT, "radio_checked.png"), 16, 16, radio("checked"))
    png(os.path.join(OUT, "radio_disabled.png"), 16, 16, radio("disabled"))


if __name__ == "__main__":
    main()
