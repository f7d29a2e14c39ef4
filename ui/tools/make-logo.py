#!/usr/bin/python3
"""Draws the application's logo (a speech bubble with a sound wave on a rounded square) as a PNG.

Usage: make-logo.py OUT.png [SIZE]. Pure standard library, so it runs wherever the build runs.
"""
import math
import struct
import sys
import zlib


def rounded_rect(x, y, cx, cy, hw, hh, r):
    # Signed distance to a rounded rectangle centred at (cx, cy).
    qx, qy = abs(x - cx) - hw + r, abs(y - cy) - hh + r
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r


def triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def colour(x, y):
    # Coordinates in a 0..1 square; returns (r, g, b, a) in 0..1.
    if rounded_rect(x, y, 0.5, 0.5, 0.5, 0.5, 0.22) > 0:
        return (0, 0, 0, 0)
    t = (x + y) / 2
    bg = (0.85 + (0.45 - 0.85) * t, 0.28 + (0.24 - 0.28) * t, 0.56 + (0.85 - 0.56) * t)
    bubble = rounded_rect(x, y, 0.5, 0.46, 0.31, 0.23, 0.12) <= 0 or triangle(
        x, y, (0.30, 0.60), (0.44, 0.66), (0.26, 0.82))
    if not bubble:
        return (*bg, 1)
    # Five bars of a sound wave inside the bubble.
    for i, h in enumerate((0.05, 0.11, 0.16, 0.11, 0.05)):
        bx = 0.34 + i * 0.08
        if rounded_rect(x, y, bx, 0.46, 0.022, h, 0.022) <= 0:
            return (*bg, 1)
    return (1, 1, 1, 1)


def main():
    out = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 128
    ss = 4
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(ss):
                for sx in range(ss):
                    r, g, b, a = colour((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = ss * ss
            alpha = acc[3] / n
            rgb = [c / acc[3] if acc[3] else 0 for c in acc[:3]]
            row += bytes(round(v * 255) for v in (*rgb, alpha))
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(b''.join(rows), 9)) + chunk(b'IEND', b'')
    with open(out, 'wb') as f:
        f.write(png)


if __name__ == '__main__':
    main()
