#!/usr/bin/env python3
"""Draws the camera's landing picture, no_producer.png: shown to viewers while no producer is connected.

A dark blue field with a soft vignette, a camera glyph and the line "NO VIDEO SOURCE CONNECTED" in a
small built-in block font. The picture is 960 x 540 (the camera stretches it to its resolution) and has
an alpha channel: the glyph's shadow is partly transparent, which the camera flattens over black.
Run it from anywhere: python3 make_landing_page.py [output path]
"""
import struct
import sys
import zlib
from pathlib import Path

WIDTH, HEIGHT = 960, 540

# 5 x 7 block letters, one string of five bits per row.
FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "C": ["01111", "10000", "10000", "10000", "10000", "10000", "01111"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "I": ["11111", "00100", "00100", "00100", "00100", "00100", "11111"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    " ": ["00000"] * 7,
}


def blend(pixel, colour, alpha):
    return tuple(round(p * (1 - alpha) + c * alpha) for p, c in zip(pixel, colour))


def draw():
    pixels = []
    cx, cy = WIDTH / 2, HEIGHT / 2
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            d = ((x - cx) ** 2 / cx ** 2 + (y - cy) ** 2 / cy ** 2) ** 0.5
            shade = max(0.0, 1.0 - 0.55 * d)
            row.append([round(18 + 22 * shade), round(28 + 34 * shade), round(48 + 60 * shade), 255])
        pixels.append(row)

    def rect(x0, y0, x1, y1, colour, alpha=1.0):
        for y in range(max(0, y0), min(HEIGHT, y1)):
            for x in range(max(0, x0), min(WIDTH, x1)):
                r, g, b, a = pixels[y][x]
                nr, ng, nb = blend((r, g, b), colour, alpha)
                pixels[y][x] = [nr, ng, nb, a]

    def disc(x0, y0, radius, colour):
        for y in range(y0 - radius, y0 + radius + 1):
            for x in range(x0 - radius, x0 + radius + 1):
                if 0 <= x < WIDTH and 0 <= y < HEIGHT and (x - x0) ** 2 + (y - y0) ** 2 <= radius ** 2:
                    pixels[y][x][:3] = colour

    # The camera glyph: a translucent shadow, a body, a lens and a viewfinder bump.
    for y in range(150, 330):
        for x in range(372, 592):
            pixels[y][x][3] = 140  # the shadow: partly transparent, flattened over black by the camera
    rect(360, 160, 580, 320, (205, 214, 228))
    rect(390, 140, 450, 160, (205, 214, 228))
    disc(470, 240, 58, (40, 56, 84))
    disc(470, 240, 38, (90, 120, 170))
    disc(455, 225, 10, (220, 230, 245))
    # The strike-through bar: no source.
    for i in range(-6, 7):
        for t in range(0, 300):
            x, y = 330 + t, 110 + t * 250 // 300 + i
            if 0 <= x < WIDTH and 0 <= y < HEIGHT:
                pixels[y][x][:3] = [232, 92, 80]

    text = "NO VIDEO SOURCE CONNECTED"
    scale = 4
    advance = 6 * scale
    x0 = (WIDTH - len(text) * advance) // 2
    y0 = 410
    for n, letter in enumerate(text):
        for row_index, bits in enumerate(FONT[letter]):
            for col, bit in enumerate(bits):
                if bit == "1":
                    rect(x0 + n * advance + col * scale, y0 + row_index * scale,
                         x0 + n * advance + (col + 1) * scale, y0 + (row_index + 1) * scale, (236, 240, 246))
    return pixels


def png(pixels):
    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("no_producer.png")
    out.write_bytes(png(draw()))
