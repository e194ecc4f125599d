#!/usr/bin/env python3
"""Draws the Win32 printer dialog's pictures and writes them beside this script:

  banner.png  370x40 RGBA   the dialog's banner (resource 108)
  lock.png    27x27  RGBA   the lock shown beside printers that want credentials (resource 112)
  banner.bmp  370x40 24-bit the banner over the dialog colour, for when the PNG cannot be read
  lock.bmp    24x24  8-bit  the lock with a palette, likewise

Only the standard library is used, so the pictures can be made again anywhere:
    python3 app/resources/make_pictures.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DIALOG_FACE = (240, 240, 240)


def clamp(v):
    return max(0, min(255, int(round(v))))


def coverage(inside, x, y, samples=4):
    """The share of pixel (x, y) that inside(px, py) covers, by supersampling."""
    hits = 0
    for i in range(samples):
        for j in range(samples):
            if inside(x + (i + 0.5) / samples, y + (j + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def rounded_rect(left, top, right, bottom, radius):
    def inside(px, py):
        if px < left or px > right or py < top or py > bottom:
            return False
        cx = min(max(px, left + radius), right - radius)
        cy = min(max(py, top + radius), bottom - radius)
        return (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2
    return inside


def over(dst, src, alpha):
    """src over dst, both (r, g, b, a) with a in 0..1 for dst."""
    r, g, b, a = dst
    out_a = alpha + a * (1 - alpha)
    if out_a == 0:
        return (0, 0, 0, 0)
    mix = [(src[k] * alpha + dst[k] * a * (1 - alpha)) / out_a for k in range(3)]
    return (mix[0], mix[1], mix[2], out_a)


def draw_banner(width=370, height=40):
    pixels = [[(0, 0, 0, 0.0) for _ in range(width)] for _ in range(height)]
    body = rounded_rect(0.5, 0.5, width - 0.5, height - 0.5, 8)
    # A printer: paper tray on top, body, output slot; then a row of bars like a wordmark.
    printer_parts = [
        rounded_rect(14, 7, 30, 16, 1.5),   # paper
        rounded_rect(8, 14, 36, 28, 3),     # body
        rounded_rect(13, 24, 31, 33, 1.5),  # page out
    ]
    bars = []
    x = 48
    for w in (14, 10, 12, 10, 14, 8, 4, 16, 12, 10, 12, 8, 6):
        bars.append(rounded_rect(x, 15, x + w, 25, 2))
        x += w + 4
    for y in range(height):
        for x in range(width):
            c = coverage(body, x, y)
            if c == 0:
                continue
            t = x / (width - 1)
            # Deep teal on the left fading to blue on the right, a little lighter at the top.
            lift = 18 * (1 - y / (height - 1))
            base = (clamp(0 + 20 * t + lift), clamp(110 - 40 * t + lift), clamp(140 + 60 * t + lift))
            px = over(pixels[y][x], base, c)
            for part in printer_parts:
                pc = coverage(part, x, y)
                if pc:
                    px = over(px, (255, 255, 255), pc * c)
            for bar in bars:
                bc = coverage(bar, x, y)
                if bc:
                    px = over(px, (235, 245, 255), 0.9 * bc * c)
            pixels[y][x] = px
    return pixels


def draw_lock(size=27):
    pixels = [[(0, 0, 0, 0.0) for _ in range(size)] for _ in range(size)]
    s = size / 27.0
    body = rounded_rect(5 * s, 12 * s, 22 * s, 25 * s, 2.5 * s)
    cx, cy = 13.5 * s, 11 * s

    def shackle(px, py):
        d = math.hypot(px - cx, py - cy)
        if py <= cy:
            return 4.5 * s <= d <= 7.5 * s
        return py <= 13 * s and (4.5 * s <= abs(px - cx) <= 7.5 * s)

    def keyhole(px, py):
        return math.hypot(px - 13.5 * s, py - 17.5 * s) <= 2 * s or (
            abs(px - 13.5 * s) <= 0.9 * s and 17.5 * s <= py <= 22 * s)

    for y in range(size):
        for x in range(size):
            px = pixels[y][x]
            c = coverage(shackle, x, y)
            if c:
                px = over(px, (110, 110, 120), c)
            c = coverage(body, x, y)
            if c:
                px = over(px, (225, 170, 40), c)
                k = coverage(keyhole, x, y)
                if k:
                    px = over(px, (70, 50, 10), k * c)
            pixels[y][x] = px
    return pixels


def write_png(path, pixels):
    height, width = len(pixels), len(pixels[0])
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((clamp(r), clamp(g), clamp(b), clamp(a * 255)))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def flatten(pixels, background=DIALOG_FACE):
    return [[tuple(clamp(p[k] * p[3] + background[k] * (1 - p[3])) for k in range(3)) for p in row] for row in pixels]


def bmp_file(width, height, bit_count, palette, rows):
    """rows: bottom-up list of row bytes, each already padded to 4 bytes."""
    pixel_bytes = b"".join(rows)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    offset = 14 + 40 + len(colours)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixel_bytes), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bit_count, 0, len(pixel_bytes), 2835, 2835,
                       len(palette), 0)
    return header + info + colours + pixel_bytes


def write_bmp24(path, rgb):
    height, width = len(rgb), len(rgb[0])
    rows = []
    for row in reversed(rgb):
        data = b"".join(bytes((b, g, r)) for r, g, b in row)
        rows.append(data + b"\0" * ((4 - len(data) % 4) % 4))
    with open(path, "wb") as f:
        f.write(bmp_file(width, height, 24, [], rows))


def write_bmp8(path, rgb):
    height, width = len(rgb), len(rgb[0])
    palette = []
    index = {}
    for row in rgb:
        for colour in row:
            if colour not in index:
                index[colour] = len(palette)
                palette.append(colour)
    assert len(palette) <= 256, "too many colours for an 8-bit bitmap"
    rows = []
    for row in reversed(rgb):
        data = bytes(index[c] for c in row)
        rows.append(data + b"\0" * ((4 - len(data) % 4) % 4))
    with open(path, "wb") as f:
        f.write(bmp_file(width, height, 8, palette, rows))


def quantise(rgb, step=32):
    return [[tuple(min(255, (v // step) * step + step // 2) if v not in (0, 255) else v for v in c) for c in row]
            for row in rgb]


def main():
    banner = draw_banner()
    write_png(os.path.join(HERE, "banner.png"), banner)
    write_bmp24(os.path.join(HERE, "banner.bmp"), flatten(banner))
    write_png(os.path.join(HERE, "lock.png"), draw_lock(27))
    write_bmp8(os.path.join(HERE, "lock.bmp"), quantise(flatten(draw_lock(24), (255, 255, 255))))


if __name__ == "__main__":
    main()
