#!/usr/bin/env python3
"""Draws the images of the volume slider, the progress bar and the search controls as PNG files.

The controls draw these images at their own size (or stretched into a fixed height), so they are
made here at exactly the sizes the controls expect. Shapes are sampled 4 x 4 times per pixel for
smooth edges. Run from the repository root: tools/draw-control-images.py resources/controls
"""

import math
import os
import struct
import sys
import zlib

SAMPLES = 4


def write_png(path, width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples with components 0..255."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        out.write(chunk(b"IEND", b""))


class Canvas:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.pixels = [[(0.0, 0.0, 0.0, 0.0) for _ in range(width)] for _ in range(height)]

    def fill(self, inside, colour):
        """inside(x, y) -> bool for a point in pixel units; colour(x, y) -> (r, g, b, a) 0..1."""
        for py in range(self.height):
            for px in range(self.width):
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        if inside(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES):
                            hits += 1
                if hits:
                    r, g, b, a = colour(px + 0.5, py + 0.5)
                    self.blend(px, py, (r, g, b, a * hits / (SAMPLES * SAMPLES)))

    def blend(self, px, py, source):
        sr, sg, sb, sa = source
        dr, dg, db, da = self.pixels[py][px]
        oa = sa + da * (1 - sa)
        if oa <= 0:
            self.pixels[py][px] = (0.0, 0.0, 0.0, 0.0)
            return
        mix = lambda s, d: (s * sa + d * da * (1 - sa)) / oa
        self.pixels[py][px] = (mix(sr, dr), mix(sg, dg), mix(sb, db), oa)

    def save(self, path):
        rows = [[tuple(max(0, min(255, round(c * 255))) for c in p) for p in row] for row in self.pixels]
        write_png(path, self.width, self.height, rows)


def rounded_rect(x, y, w, h, radius, left=True, right=True):
    def inside(px, py):
        if px < x or px > x + w or py < y or py > y + h:
            return False
        for cx, on in ((x + radius, left), (x + w - radius, right)):
            if not on:
                continue
            if (px < cx and cx == x + radius) or (px > cx and cx == x + w - radius):
                for cy in (y + radius, y + h - radius):
                    if (py < cy and cy == y + radius) or (py > cy and cy == y + h - radius):
                        if math.hypot(px - cx, py - cy) > radius:
                            return False
        return True
    return inside


def circle(cx, cy, radius):
    return lambda px, py: math.hypot(px - cx, py - cy) <= radius


def polygon(points):
    def inside(px, py):
        hit = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit
    return inside


def minus(shape, hole):
    return lambda px, py: shape(px, py) and not hole(px, py)


def solid(r, g, b, a=1.0):
    return lambda px, py: (r, g, b, a)


def vertical(top, bottom, y0, y1):
    def colour(px, py):
        t = min(1.0, max(0.0, (py - y0) / max(1e-6, y1 - y0)))
        return tuple(a + (b - a) * t for a, b in zip(top, bottom))
    return colour


def grey(v, a=1.0):
    return (v, v, v, a)


# The fill of both sliders: the blue-grey of the window's text, lighter at the top.
FILL_TOP = (0.55, 0.66, 0.80, 1.0)
FILL_BOTTOM = (0.29, 0.39, 0.55, 1.0)


def framed(canvas, x, y, w, h, radius, border, inner_top, inner_bottom, left=True, right=True):
    canvas.fill(rounded_rect(x, y, w, h, radius, left, right), solid(*border))
    canvas.fill(rounded_rect(x + 1, y + 1, w - 2, h - 2, max(0, radius - 1), left, right),
                vertical(inner_top, inner_bottom, y + 1, y + h - 1))


def cap(width, height, path, left_side):
    c = Canvas(width, height)
    # A cap is half of a pill: its rounded side faces outwards.
    c.fill(rounded_rect(0 if left_side else -width, 0, width * 2, height, height / 2.0),
           vertical(FILL_TOP, FILL_BOTTOM, 0, height))
    c.save(path)


def middle(width, height, path):
    c = Canvas(width, height)
    c.fill(lambda px, py: True, vertical(FILL_TOP, FILL_BOTTOM, 0, height))
    c.save(path)


def person(cx, top, scale):
    head = circle(cx, top + 3.2 * scale, 2.6 * scale)
    body = rounded_rect(cx - 5.0 * scale, top + 6.8 * scale, 10.0 * scale, 7.0 * scale, 4.0 * scale)
    clip = lambda px, py: py <= top + 11.5 * scale
    return lambda px, py: head(px, py) or (body(px, py) and clip(px, py))


def tag_shape(cx, cy):
    outline = polygon([(cx - 6, cy - 4), (cx + 2.5, cy - 4), (cx + 6.5, cy), (cx + 2.5, cy + 4), (cx - 6, cy + 4)])
    return minus(outline, circle(cx + 2.2, cy, 1.3))


def segment(path, index, active):
    width, height = 32, 22
    c = Canvas(width, height)
    left, right = index == 0, index == 2
    if active:
        framed(c, 0, 0, width, height, 5, grey(0.30), (0.47, 0.55, 0.66, 1), (0.29, 0.35, 0.43, 1), left, right)
        ink = grey(1.0)
    else:
        framed(c, 0, 0, width, height, 5, grey(0.58), grey(0.98), grey(0.84), left, right)
        ink = (0.29, 0.35, 0.43, 1.0)
    cx, cy = width / 2.0, height / 2.0
    if index == 0:
        c.fill(person(cx, cy - 6.5, 1.0), solid(*ink))
    elif index == 1:
        c.fill(tag_shape(cx, cy), solid(*ink))
    else:
        c.fill(person(cx - 3.5, cy - 5.5, 0.8), solid(*ink))
        c.fill(person(cx + 3.5, cy - 5.5, 0.8), solid(*ink))
    c.save(path)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/controls"
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)

    # Volume slider: an 80 x 8 groove, a 6-point fill and a 14-point round knob.
    c = Canvas(80, 8)
    framed(c, 0, 0, 80, 8, 4, grey(0.55), grey(0.74), grey(0.90))
    c.save(p("volume-empty.png"))
    cap(3, 6, p("volume-fill-cap-left.png"), True)
    middle(1, 6, p("volume-fill-middle.png"))
    cap(3, 6, p("volume-fill-cap-right.png"), False)
    c = Canvas(14, 14)
    c.fill(circle(7, 7.4, 6.6), solid(*grey(0.0, 0.25)))
    c.fill(circle(7, 7, 6.5), solid(*grey(0.50)))
    c.fill(circle(7, 7, 5.5), vertical(grey(1.0), grey(0.82), 1.5, 12.5))
    c.save(p("volume-knob.png"))

    # Progress bar: a 10-point groove stretched to the bar's width, with a 6-point fill inside.
    c = Canvas(40, 10)
    # Every column alike (rims at top and bottom only): the image is stretched to the bar's
    # width, which would smear any rounded or framed ends.
    c.fill(lambda px, py: True, solid(*grey(0.60)))
    c.fill(lambda px, py: 1 <= py <= 9, vertical(grey(0.78), grey(0.93), 1, 9))
    c.save(p("progress-bg.png"))
    cap(2, 6, p("progress-fill-cap-left.png"), True)
    middle(1, 6, p("progress-fill-middle.png"))
    cap(2, 6, p("progress-fill-cap-right.png"), False)

    # Search field: a white rounded field 20 points high.
    c = Canvas(180, 20)
    framed(c, 0, 0, 180, 20, 9.5, grey(0.56), grey(0.93), grey(1.0))
    c.save(p("search-field.png"))

    for index, name in enumerate(("artist", "tags", "similar")):
        segment(p("search-%s-active.png" % name), index, True)
        segment(p("search-%s-inactive.png" % name), index, False)


if __name__ == "__main__":
    main()
