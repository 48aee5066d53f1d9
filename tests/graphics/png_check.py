#!/usr/bin/env python3
"""png_check.py: reads a PNG with nothing but zlib and compares its pixels with raw RGBA bytes.

    png_check.py <file.png> <expected.rgba> <width> <height>

Checks the signature, every chunk's CRC, the header (8-bit RGBA, no interlace), inflates the IDAT stream,
undoes the five row filters and compares the result with the expected bytes. Exit code 0 when everything
matches, 1 with a reason otherwise.
"""
import struct
import sys
import zlib


def fail(why):
    print("png_check: " + why)
    sys.exit(1)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def main():
    path, expected_path, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    data = open(path, "rb").read()
    expected = open(expected_path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("bad signature")
    pos, header, idat, ended = 8, None, b"", False
    while pos < len(data):
        if pos + 8 > len(data):
            fail("truncated chunk header")
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length or pos + 12 + length > len(data):
            fail("truncated chunk " + repr(kind))
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            fail("bad CRC in " + repr(kind))
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            ended = True
            break
        pos += 12 + length
    if not ended or header is None:
        fail("missing IHDR or IEND")
    w, h, depth, colour, compression, filtering, interlace = header
    if (w, h) != (width, height) or depth != 8 or colour != 6 or interlace != 0:
        fail("unexpected header %r" % (header,))
    raw = zlib.decompress(idat)
    stride = w * 4
    if len(raw) != h * (stride + 1):
        fail("wrong amount of image data")
    out = bytearray()
    previous = bytearray(stride)
    for y in range(h):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = previous[i]
            c = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + paeth(a, b, c)) & 0xFF
            elif kind != 0:
                fail("bad filter type %d" % kind)
        out += line
        previous = line
    if bytes(out) != expected:
        fail("pixels differ")
    return 0


if __name__ == "__main__":
    sys.exit(main())
