#!/usr/bin/env python3
"""Regenerates resources/splash.png: the 800 x 600 picture behind the start-up splash.

A dark field with a faint dot grid and a softly glowing database drum in the middle. The bands
where the program writes its two names (rows 40-100 and 500-550) are kept dark so that the
white text reads. Standard library only; the output is the same on every run.

Usage: scripts/make_splash.py [OUTPUT]   (default: resources/splash.png beside this script)
"""

import math
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 800, 600

# The drum: an upright cylinder of three stacked discs, seen slightly from above.
CX, RX, RY = 400.0, 118.0, 30.0
TOP, BOTTOM = 215.0, 385.0
RINGS = (TOP, TOP + (BOTTOM - TOP) / 3.0, TOP + 2.0 * (BOTTOM - TOP) / 3.0, BOTTOM)

LINE = (92, 168, 170)     # outline colour of the drum
GLOW = (40, 70, 90)       # haze around it
TOP_FILL = (22, 34, 42)   # the lid


def clamp(value, low=0.0, high=1.0):
    return low if value < low else high if value > high else value


def ellipse_distance(x, y, cy):
    """Approximate distance in pixels from (x, y) to the outline of the ellipse at height cy."""
    dx, dy = x - CX, y - cy
    f = (dx / RX) ** 2 + (dy / RY) ** 2 - 1.0
    gx, gy = 2.0 * dx / (RX * RX), 2.0 * dy / (RY * RY)
    grad = math.hypot(gx, gy)
    return abs(f) / grad if grad > 1e-9 else 1e9


def line_coverage(distance, half_width=0.9):
    return clamp(half_width + 0.5 - distance)


def background(x, y):
    # A vertical gradient darkened towards the corners.
    t = y / (HEIGHT - 1)
    base = (13 + 8 * t, 15 + 9 * t, 20 + 12 * t)
    nx, ny = (x - WIDTH / 2) / (WIDTH / 2), (y - HEIGHT / 2) / (HEIGHT / 2)
    vignette = clamp(1.0 - 0.45 * (nx * nx + ny * ny))
    colour = [c * vignette for c in base]
    # A faint dot grid, left out of the text bands.
    if x % 20 == 10 and y % 20 == 10 and not (30 <= y <= 110 or 490 <= y <= 560):
        colour = [c + 14 for c in colour]
    return colour


def pixel(x, y):
    colour = background(x, y)

    # Haze: brighter nearer the drum's middle.
    d = math.hypot((x - CX) / 230.0, (y - (TOP + BOTTOM) / 2) / 170.0)
    haze = 0.55 * math.exp(-2.2 * d * d)
    colour = [c + g * haze for c, g in zip(colour, GLOW)]

    # The lid, filled, then every outline.
    if ((x - CX) / RX) ** 2 + ((y - TOP) / RY) ** 2 <= 1.0:
        colour = [0.5 * c + 0.5 * f for c, f in zip(colour, TOP_FILL)]
    cover = line_coverage(ellipse_distance(x, y, TOP))
    for ring in RINGS[1:]:
        if y >= ring:  # only the front half of the lower rings is seen
            cover = max(cover, line_coverage(ellipse_distance(x, y, ring)))
    if TOP <= y <= BOTTOM:
        cover = max(cover, line_coverage(abs(abs(x - CX) - RX)))
    colour = [c * (1 - cover) + l * cover for c, l in zip(colour, LINE)]
    return bytes(int(clamp(c, 0, 255) + 0.5) for c in colour)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, width, height, rows):
    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)  # 8-bit RGB
    data = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))
    with open(path, "wb") as out:
        out.write(data)


def main():
    default = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources",
                           "splash.png")
    path = sys.argv[1] if len(sys.argv) > 1 else default
    rows = [b"".join(pixel(x, y) for x in range(WIDTH)) for y in range(HEIGHT)]
    write_png(path, WIDTH, HEIGHT, rows)
    print(f"wrote {os.path.normpath(path)}")


if __name__ == "__main__":
    main()
