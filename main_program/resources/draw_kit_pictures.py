#!/usr/bin/env python3
"""Draws the pictures of the shared widget kit and the scan controls into imgs/
(simple shapes of our own, reusing draw_pictures.py), including the animated
wait picture. Standard library only; the files are committed.
"""
import math
import os
import struct

from draw_pictures import GREEN, GREY, OUT, RED, WHITE, circle, clear, near_segment, png, rounded, strokes

BLUE = (68, 196, 255)


def gif(path, w, h, frames, palette, delay_cs):
    """frames: lists of palette indices (row-major); index 0 is transparent."""
    assert len(palette) <= 128
    palette = palette + [(0, 0, 0)] * (128 - len(palette))
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", w, h, 0xF0 | 6, 0, 0)  # global table of 128 colours
    for r, g, b in palette:
        out += bytes((r, g, b))
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for frame in frames:
        out += b"\x21\xF9\x04" + bytes((0x09,)) + struct.pack("<H", delay_cs) + b"\x00\x00"
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, w, h, 0)
        out += bytes((7,))
        # LZW kept at 8-bit codes: a clear code before the table would grow.
        clear_code, end_code = 128, 129
        codes = []
        for i, index in enumerate(frame):
            if i % 100 == 0:
                codes.append(clear_code)
            codes.append(index)
        codes.append(end_code)
        data = bytes(codes)
        for i in range(0, len(data), 255):
            block = data[i:i + 255]
            out += bytes((len(block),)) + block
        out += b"\x00"
    out += b"\x3B"
    with open(path, "wb") as f:
        f.write(out)


def dot_ring_frames(size, n, ring, dot):
    """n frames of n dots on a ring of radius `ring`; in frame f dot k has
    palette index 1 + (k - f) % n (0 elsewhere), so the shades go round."""
    frames = []
    for f in range(n):
        pixels = []
        for y in range(size):
            for x in range(size):
                index = 0
                for k in range(n):
                    a = 2 * math.pi * k / n
                    cx, cy = size / 2 + ring * math.cos(a), size / 2 + ring * math.sin(a)
                    if math.hypot(x + 0.5 - cx, y + 0.5 - cy) <= dot:
                        index = 1 + (k - f) % n
                pixels.append(index)
        frames.append(pixels)
    return frames


def waiting_gif(path):
    size, n = 40, 8
    shades = [(255, 255, 255)] + [(int(255 - 20 * k), int(255 - 20 * k), int(255 - 20 * k)) for k in range(1, n)]
    palette = [(0, 0, 0)] + shades
    gif(path, size, size, dot_ring_frames(size, n, 14, 3.6), palette, 10)


def pill(x, y, w, h):
    r = h / 2 - 1
    cx = min(max(x, r + 1), w - r - 1)
    d = math.hypot(x - cx, y - h / 2)
    if d <= r - 1:
        return WHITE + (255,)
    if d <= r:
        return (227, 238, 243, 255)
    return clear()


def play_icon(colour):
    def f(x, y, w, h):
        d = math.hypot(x - w / 2, y - h / 2)
        if d > w / 2 - 0.5:
            return clear()
        # a white triangle pointing right
        u, v = x - w / 2, y - h / 2
        if -6 <= u <= 9 and abs(v) <= (9 - u) * 0.6:
            return WHITE + (255,)
        return colour + (255,)
    return f


def stop_icon(x, y, w, h):
    d = math.hypot(x - w / 2, y - h / 2)
    if d > w / 2 - 0.5:
        return clear()
    if abs(x - w / 2) <= 8 and abs(y - h / 2) <= 8:
        return WHITE + (255,)
    return RED + (255,)


def bin_icon(x, y, w, h):
    if 3 <= y <= 5 and 2 <= x <= w - 2 or 1 <= y <= 3 and 6 <= x <= w - 6:
        return BLUE + (255,)
    if 5 <= y <= h - 1 and (4 <= x <= 6 or w - 6 <= x <= w - 4) or h - 3 <= y <= h - 1 and 4 <= x <= w - 4:
        return BLUE + (255,)
    return clear()


def main():
    os.makedirs(OUT, exist_ok=True)
    items = {
        "tip-c.png": (16, 16, circle(GREEN, lambda x, y, w, h: near_segment(x, y, 4, 8, 7, 11, 2) or near_segment(x, y, 7, 11, 12, 5, 2))),
        "shanchupici.png": (16, 16, bin_icon),
        "ctrl-bg.png": (134, 46, pill),
        "kaishi.png": (56, 56, play_icon(GREEN)),
        "saomiaokongzhi.png": (56, 56, stop_icon),
    }
    for name, (w, h, fn) in items.items():
        png(os.path.join(OUT, name), w, h, fn)
    waiting_gif(os.path.join(OUT, "waiting.gif"))


if __name__ == "__main__":
    main()
