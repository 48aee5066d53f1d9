# xvfb_screen.py: reads the screen of a virtual X server (the XWD file Xvfb keeps with -fbdir) and prints how many
# pixels have a colour and their bounding box: "count left top right bottom" (count 0 and -1s when none), over the
# whole screen or within a rectangle (LEFT and TOP included, RIGHT and BOTTOM not).
#   xvfb_screen.py <Xvfb_screen0> <RRGGBB> [tolerance per channel, 0 by default] [LEFT TOP RIGHT BOTTOM]
import struct
import sys


def main():
    path, colour = sys.argv[1], int(sys.argv[2], 16)
    tolerance = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    data = open(path, "rb").read()
    header_size, = struct.unpack(">I", data[0:4])
    width, height = struct.unpack(">II", data[16:24])
    byte_order, = struct.unpack(">I", data[28:32])
    bits_per_pixel, bytes_per_line = struct.unpack(">II", data[44:52])
    colours, = struct.unpack(">I", data[76:80])
    x0, y0, x1, y1 = (int(v) for v in sys.argv[4:8]) if len(sys.argv) > 7 else (0, 0, width, height)
    x0, y0, x1, y1 = max(x0, 0), max(y0, 0), min(x1, width), min(y1, height)
    if bits_per_pixel != 32:
        sys.exit("only 32-bit screens are read")
    start = header_size + colours * 12
    want = ((colour >> 16) & 255, (colour >> 8) & 255, colour & 255)
    # Each channel's bytes of a row, mapped to 1 where they are within the tolerance and 0 elsewhere: a row's
    # matching pixels are where all three give 1 (done a row at a time in bytes operations, not pixel by pixel, so
    # a read takes milliseconds and a driving script can read the screen often).
    offsets = (2, 1, 0) if byte_order == 0 else (1, 2, 3)
    tables = [bytes(1 if abs(v - w) <= tolerance else 0 for v in range(256)) for w in want]
    count, left, top, right, bottom = 0, width, height, -1, -1
    for y in range(y0, y1):
        if x1 <= x0:
            break
        row = data[start + y * bytes_per_line + x0 * 4: start + y * bytes_per_line + x1 * 4]
        hits = -1
        for offset, table in zip(offsets, tables):
            hits &= int.from_bytes(row[offset::4].translate(table), "big")
        if hits:
            hits = hits.to_bytes(x1 - x0, "big")
            count += hits.count(1)
            left, right = min(left, x0 + hits.find(1)), max(right, x0 + hits.rfind(1))
            top, bottom = min(top, y), max(bottom, y)
    if count == 0:
        left = top = -1
    print(count, left, top, right, bottom)


main()
