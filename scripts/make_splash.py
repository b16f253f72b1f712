#!/usr/bin/env python3
"""Regenerates resources/splash.png, the 800 x 600 picture behind the start-up splash, and the
program's icon, its emblem, under resources/icons/.

A dark field with a faint dot grid and a softly glowing database drum in the middle. The bands
where the program writes its two names (rows 40-100 and 500-550) are kept dark so that the
white text reads. The icon is the drum and its haze on a dark rounded square, drawn anew at each
size of the hicolor theme (resources/icons/hicolor/SIZExSIZE/apps/quarnveil.png), with outlines
at least about a pixel wide. Standard library only; the output is the same on every run.

Usage: scripts/make_splash.py [OUTPUT]   (default: resources/splash.png beside this script, and
                                          the icons; with OUTPUT, only the splash, there)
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


def background(x, y, dots=True):
    # A vertical gradient darkened towards the corners.
    t = y / (HEIGHT - 1)
    base = (13 + 8 * t, 15 + 9 * t, 20 + 12 * t)
    nx, ny = (x - WIDTH / 2) / (WIDTH / 2), (y - HEIGHT / 2) / (HEIGHT / 2)
    vignette = clamp(1.0 - 0.45 * (nx * nx + ny * ny))
    colour = [c * vignette for c in base]
    # A faint dot grid, left out of the text bands.
    if dots and x % 20 == 10 and y % 20 == 10 and not (30 <= y <= 110 or 490 <= y <= 560):
        colour = [c + 14 for c in colour]
    return colour


def pixel(x, y):
    return bytes(int(clamp(c, 0, 255) + 0.5) for c in drum(background(x, y), x, y))


def drum(colour, x, y, half_width=0.9):
    """The haze, the lid and the drum's outlines over the colour at (x, y) of the splash."""
    # Haze: brighter nearer the drum's middle.
    d = math.hypot((x - CX) / 230.0, (y - (TOP + BOTTOM) / 2) / 170.0)
    haze = 0.55 * math.exp(-2.2 * d * d)
    colour = [c + g * haze for c, g in zip(colour, GLOW)]

    # The lid, filled, then every outline.
    if ((x - CX) / RX) ** 2 + ((y - TOP) / RY) ** 2 <= 1.0:
        colour = [0.5 * c + 0.5 * f for c, f in zip(colour, TOP_FILL)]
    cover = line_coverage(ellipse_distance(x, y, TOP), half_width)
    for ring in RINGS[1:]:
        if y >= ring:  # only the front half of the lower rings is seen
            cover = max(cover, line_coverage(ellipse_distance(x, y, ring), half_width))
    if TOP <= y <= BOTTOM:
        cover = max(cover, line_coverage(abs(abs(x - CX) - RX), half_width))
    return [c * (1 - cover) + l * cover for c, l in zip(colour, LINE)]


# The icon: a square of the splash this many pixels wide around the drum, at these sizes.
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
ICON_SPAN = 300.0
ICON_CENTRE = (CX, (TOP + BOTTOM) / 2)
ICON_CORNER = 0.18  # radius of the square's corners, a share of its side
ICON_SAMPLES = 4  # per pixel and axis


def in_rounded_square(u, v):
    """Whether (u, v), in units of the square's side from its top left corner, is inside."""
    r = ICON_CORNER
    du = max(r - u, 0.0, u - (1.0 - r))
    dv = max(r - v, 0.0, v - (1.0 - r))
    return du * du + dv * dv <= r * r


def icon_rows(size):
    """The RGBA rows of the icon at a size: each pixel the mean of its samples."""
    scale = ICON_SPAN / size  # splash pixels per icon pixel
    half_width = max(0.9, 0.55 * scale)
    left, top = ICON_CENTRE[0] - ICON_SPAN / 2, ICON_CENTRE[1] - ICON_SPAN / 2
    n = ICON_SAMPLES
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            total, inside = [0.0, 0.0, 0.0], 0
            for j in range(n):
                for i in range(n):
                    u, v = (px + (i + 0.5) / n) / size, (py + (j + 0.5) / n) / size
                    if not in_rounded_square(u, v):
                        continue
                    x, y = left + u * ICON_SPAN, top + v * ICON_SPAN
                    colour = drum(background(x, y, dots=False), x, y, half_width)
                    total = [t + c for t, c in zip(total, colour)]
                    inside += 1
            if inside == 0:
                row += bytes(4)
                continue
            row += bytes(int(clamp(t / inside, 0, 255) + 0.5) for t in total)
            row.append(int(255 * inside / (n * n) + 0.5))
        rows.append(bytes(row))
    return rows


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, width, height, rows, alpha=False):
    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    colour_type = 6 if alpha else 2  # 8-bit RGBA or RGB
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    data = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))
    with open(path, "wb") as out:
        out.write(data)


def main():
    resources = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(resources, "splash.png")
    rows = [b"".join(pixel(x, y) for x in range(WIDTH)) for y in range(HEIGHT)]
    write_png(path, WIDTH, HEIGHT, rows)
    print(f"wrote {os.path.normpath(path)}")
    if len(sys.argv) > 1:
        return
    for size in ICON_SIZES:
        folder = os.path.join(resources, "icons", "hicolor", f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        icon = os.path.join(folder, "quarnveil.png")
        write_png(icon, size, size, icon_rows(size), alpha=True)
        print(f"wrote {os.path.normpath(icon)}")


if __name__ == "__main__":
    main()
