// WindowIcon.cpp: the program's icon, drawn in code. The shapes are those of desktop/quarvelin.svg, in its 64 x 64
// units: a rounded square (corner radius 12) in #1E2A3A, a ring of radius 16 and width 7 about (32, 30) and a round-
// ended stroke of width 7 from (40, 38) to (52, 52), both in #F0A030.
#include "platform/WindowIcon.h"

#include <algorithm>
#include <cmath>

namespace {

bool InRoundedSquare(double x, double y) {
    const double r = 12, lo = r, hi = 64 - r;
    const double dx = x < lo ? lo - x : (x > hi ? x - hi : 0);
    const double dy = y < lo ? lo - y : (y > hi ? y - hi : 0);
    return x >= 0 && y >= 0 && x <= 64 && y <= 64 && dx * dx + dy * dy <= r * r;
}

bool InRing(double x, double y) { return std::fabs(std::hypot(x - 32, y - 30) - 16) <= 3.5; }

bool InTail(double x, double y) {
    const double ax = 40, ay = 38, bx = 52, by = 52;
    const double vx = bx - ax, vy = by - ay;
    const double t = std::clamp(((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
    return std::hypot(x - (ax + t * vx), y - (ay + t * vy)) <= 3.5;
}

} // namespace

void WindowIcon_Draw(uint8_t* rgba) {
    constexpr int kSamples = 4; // per axis, for the edges' coverage
    const double unit = 64.0 / WINDOW_ICON_SIZE;
    for (int py = 0; py < WINDOW_ICON_SIZE; ++py) {
        for (int px = 0; px < WINDOW_ICON_SIZE; ++px) {
            int square = 0, mark = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double x = (px + (sx + 0.5) / kSamples) * unit, y = (py + (sy + 0.5) / kSamples) * unit;
                    if (!InRoundedSquare(x, y)) continue;
                    ++square;
                    mark += InRing(x, y) || InTail(x, y);
                }
            }
            // The mark lies inside the square: its share of the covered samples mixes orange into the dark blue.
            const double m = square ? double(mark) / square : 0;
            uint8_t* p = rgba + (size_t(py) * WINDOW_ICON_SIZE + size_t(px)) * 4;
            if (square == 0) {
                p[0] = p[1] = p[2] = p[3] = 0; // outside the square: clear
                continue;
            }
            p[0] = uint8_t(std::lround(0x1E + m * (0xF0 - 0x1E)));
            p[1] = uint8_t(std::lround(0x2A + m * (0xA0 - 0x2A)));
            p[2] = uint8_t(std::lround(0x3A + m * (0x30 - 0x3A)));
            p[3] = uint8_t(std::lround(255.0 * square / (kSamples * kSamples)));
        }
    }
}
