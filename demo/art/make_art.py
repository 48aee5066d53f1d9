#!/usr/bin/env python3
"""make_art.py: draws the demo's pictures (crate, rover strip, ground tiles, sky) as PNG files beside this script.

    make_art.py [folder]

Nothing but zlib: the PNG writer is the few lines below.
"""
import os
import struct
import sys
import zlib

def write_png(path, w, h, pixels):  # pixels: list of rows of (r,g,b,a)
    raw = b"".join(b"\x00" + bytes([c for p in row for c in p]) for row in pixels)
    def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    open(path, "wb").write(data)


out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
T = (0, 0, 0, 0)
def grid(w, h, f): return [[f(x, y) for x in range(w)] for y in range(h)]
# crate: brown box with darker border and a cross
def crate(x, y):
    if x in (0, 15) or y in (0, 15): return (90, 50, 20, 255)
    if x == y or x == 15 - y: return (120, 70, 30, 255)
    return (190, 130, 60, 255)
write_png(out + "/crate.png", 16, 16, grid(16, 16, crate))
# rover: two frames of 16x16 side by side (wheels turn)
def rover(x, y):
    f, lx = divmod(x, 16)
    if 3 <= y <= 10 and 1 <= lx <= 14:
        if y <= 5 and 9 <= lx <= 13: return (160, 220, 255, 255)  # window
        return (220, 40, 40, 255)
    if 11 <= y <= 15:
        for cx in (4, 11):
            d = (lx - cx) ** 2 + (y - 13) ** 2
            if d <= 5:
                spoke = (lx + y + f) % 2 == 0
                return (30, 30, 30, 255) if spoke else (110, 110, 110, 255)
    return T
write_png(out + "/rover.png", 32, 16, grid(32, 16, rover))
# tiles: 4 tiles of 16x16 in a row: 0 empty (transparent), 1 grass top, 2 dirt, 3 stone
def tile(x, y):
    t, lx = divmod(x, 16)
    if t == 0: return T
    if t == 1: return (70, 170, 60, 255) if y < 5 else (130, 90, 50, 255) if (lx * 7 + y * 3) % 11 else (100, 70, 40, 255)
    if t == 2: return (130, 90, 50, 255) if (lx * 5 + y * 7) % 13 else (100, 70, 40, 255)
    return (120, 120, 130, 255) if (lx // 4 + y // 4) % 2 else (150, 150, 160, 255)
write_png(out + "/tiles.png", 64, 16, grid(64, 16, tile))
# sky: 64 x 176 (the room above the ground), a vertical gradient with a small cloud; tiled across the room
# and scrolled, so the cloud shows the motion
def sky(x, y):
    for cx, cy, r in ((22, 68, 7), (31, 64, 9), (40, 69, 6)):
        if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
            return (245, 248, 255, 255)
    t = y / 175
    return (int(40 + 130 * t), int(90 + 120 * t), int(200 + 40 * t), 255)
write_png(out + "/sky.png", 64, 176, grid(64, 176, sky))
