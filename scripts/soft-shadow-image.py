#!/usr/bin/env python3
"""Prints the data URI of the message box's shadow image (`shadow-sm-image` in
frontend/src/index.css): Tailwind's shadow-sm, two layers of black at 10 %
(0 1px 3px 0 and 0 1px 2px -1px), around a 64 px box with 16 px corners that
stands 8 px from the edges of an 80 px image. A blur radius is twice the
Gaussian's standard deviation, as for a box-shadow."""
import base64
import math
import struct
import zlib

SIZE = 80


def rounded_box(x0, y0, side, radius, samples=4):
    """Coverage of each pixel by the rounded square, 4 x 4 samples a pixel."""
    def covered(x, y):
        cx = min(max(x, x0 + radius), x0 + side - radius)
        cy = min(max(y, y0 + radius), y0 + side - radius)
        inside = x0 <= x <= x0 + side and y0 <= y <= y0 + side
        return inside and (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius

    offsets = [(i + 0.5) / samples for i in range(samples)]
    return [[sum(covered(px + dx, py + dy) for dx in offsets for dy in offsets) / samples**2
             for px in range(SIZE)] for py in range(SIZE)]


def blurred(image, sigma):
    reach = math.ceil(sigma * 3)
    kernel = [math.exp(-(i * i) / (2 * sigma * sigma)) for i in range(-reach, reach + 1)]
    kernel = [k / sum(kernel) for k in kernel]
    at = lambda i: min(max(i, 0), SIZE - 1)
    rows = [[sum(k * image[y][at(x + i - reach)] for i, k in enumerate(kernel))
             for x in range(SIZE)] for y in range(SIZE)]
    return [[sum(k * rows[at(y + i - reach)][x] for i, k in enumerate(kernel))
             for x in range(SIZE)] for y in range(SIZE)]


def png(alpha):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + bytes(v for a in row for v in (0, 0, 0, round(255 * a))) for row in alpha)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


# Layer one: 1 px down, blur 3 px. Layer two: 1 px down, spread -1 px, blur 2 px.
one = blurred(rounded_box(8, 9, 64, 16), 1.5)
two = blurred(rounded_box(9, 10, 62, 15), 1.0)
alpha = [[1 - (1 - 0.1 * a) * (1 - 0.1 * b) for a, b in zip(r1, r2)] for r1, r2 in zip(one, two)]
print("data:image/png;base64," + base64.b64encode(png(alpha)).decode())
