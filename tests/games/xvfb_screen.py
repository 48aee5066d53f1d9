# xvfb_screen.py: reads the screen of a virtual X server (the XWD file Xvfb keeps with -fbdir) and prints how many
# pixels have a colour and their bounding box: "count left top right bottom" (count 0 and -1s when none).
#   xvfb_screen.py <Xvfb_screen0> <RRGGBB> [tolerance per channel, 0 by default]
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
    if bits_per_pixel != 32:
        sys.exit("only 32-bit screens are read")
    start = header_size + colours * 12
    want = ((colour >> 16) & 255, (colour >> 8) & 255, colour & 255)
    count, left, top, right, bottom = 0, width, height, -1, -1
    for y in range(height):
        row = data[start + y * bytes_per_line: start + y * bytes_per_line + width * 4]
        for x in range(width):
            p = row[x * 4: x * 4 + 4]
            rgb = (p[2], p[1], p[0]) if byte_order == 0 else (p[1], p[2], p[3])
            if all(abs(a - b) <= tolerance for a, b in zip(rgb, want)):
                count += 1
                left, top, right, bottom = min(left, x), min(top, y), max(right, x), max(bottom, y)
    if count == 0:
        left = top = -1
    print(count, left, top, right, bottom)


main()
