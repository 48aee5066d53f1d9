// BuiltinImagesDraw.cpp: the images built into the program, drawn: the build runs this through its table generator
// (tools/imagetable) and compiles the table into the program's data; the game-file tool encodes its PNGs with it.
#include "foundation/BuiltinImages.h"

#include "platform/TinyFont.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The shape and particle formulas have the centre 32 written into them, so changing this size
// alone would push the drawings off centre.
constexpr int kSide = 64;
// Room for the count and the size/offset pairs: 18 entries need 4 + 18 x 8 = 148 bytes. At most 31
// entries fit; beyond that the resize in MakeTable would cut pairs off.
constexpr uint32_t kHeaderBytes = 256;

void PutLE(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 0; s < 32; s += 8) out.push_back(uint8_t(v >> s));
}

void PutBE(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// A repeatable hash noise in 0..1 (the clouds and smoke).
float Noise(int x, int y, uint32_t seed) {
    // Unsigned arithmetic, so the products wrap in a defined way and the same inputs give the same
    // noise on each build.
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return float((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
}

// Noise smoothed over 8-pixel cells (bilinear between cell corners).
float SmoothNoise(float x, float y, uint32_t seed) {
    // For x = 20.5 the cell is 2 and the fraction 0.5625. Neighbouring cells share their corner
    // values, so no seam shows between them.
    const int cx = int(std::floor(x / 8)), cy = int(std::floor(y / 8));
    const float fx = x / 8 - float(cx), fy = y / 8 - float(cy);
    const float a = Noise(cx, cy, seed), b = Noise(cx + 1, cy, seed);
    const float c = Noise(cx, cy + 1, seed), d = Noise(cx + 1, cy + 1, seed);
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}

float Clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// Distance from a point to the segment (ax, ay)-(bx, by).
float SegmentDistance(float px, float py, float ax, float ay, float bx, float by) {
    const float dx = bx - ax, dy = by - ay;
    // Clamping t measures points beyond either end to that end point. The two ends must differ, or
    // the divisor is zero.
    const float t = Clamp01(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy));
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Whether a point lies inside a polygon (even-odd rule).
bool InsidePolygon(float x, float y, const float* xs, const float* ys, int n) {
    bool inside = false;
    // j trails i and starts at the last vertex, which closes the outline. An edge counts only when
    // its ends lie on different sides of y, so the division never meets a level edge.
    for (int i = 0, j = n - 1; i < n; j = i++)
        if ((ys[i] > y) != (ys[j] > y) && x < (xs[j] - xs[i]) * (y - ys[i]) / (ys[j] - ys[i]) + xs[i]) inside = !inside;
    return inside;
}

// The alpha (0..1) of particle shape k at pixel centre (x, y) of the 64 x 64 image.
float ShapeAlpha(int k, float x, float y) {
    // The centre falls between pixels 31 and 32, so sampled dx and dy are odd multiples of 0.5 and
    // the plain shapes come out symmetric.
    const float cx = 32, cy = 32, dx = x - cx, dy = y - cy, r = std::hypot(dx, dy);
    switch (k) {
    // Only offsets of -0.5 and 0.5 pass the strict test, which lights a 2 x 2 block.
    case 0: return std::fabs(dx) < 1.5f && std::fabs(dy) < 1.5f ? 1.0f : 0.0f; // pixel
    // Opaque up to radius 29.5 and gone at 30.5: a soft edge one pixel wide.
    case 1: return Clamp01(30.5f - r);                                         // disk
    case 2: return std::fabs(dx) < 28 && std::fabs(dy) < 28 ? 1.0f : 0.0f;     // square
    case 3: return std::fabs(dy) < 2 && std::fabs(dx) < 30 ? 1.0f : 0.0f;      // line
    case 4: {                                                                  // star
        float xs[10], ys[10];
        for (int i = 0; i < 10; ++i) {
            // Ten vertices 36 degrees apart, alternating between radius 30 and 12. The first is at
            // -90 degrees, which points up because y grows downwards: (32, 2).
            const float a = float(M_PI) * (float(i) / 5.0f - 0.5f), rr = i % 2 ? 12.0f : 30.0f;
            xs[i] = cx + rr * std::cos(a);
            ys[i] = cy + rr * std::sin(a);
        }
        return InsidePolygon(x, y, xs, ys, 10) ? 1.0f : 0.0f;
    }
    case 5: return Clamp01(1.5f - std::fabs(r - 28.5f));   // circle
    case 6: return std::exp(-(r - 20) * (r - 20) / 40.0f); // ring
    case 7: return Clamp01(1.0f - r / 31.0f);              // sphere
    case 8: {                                              // flare
        const float core = Clamp01(1.0f - r / 14.0f);
        // The smaller offset is the distance to the nearer axis, so the rays form a cross that
        // fades out with radius.
        const float rays = Clamp01(1.0f - std::min(std::fabs(dx), std::fabs(dy)) / 1.5f) * Clamp01(1 - r / 31);
        return std::max(core, rays);
    }
    case 9: { // spark
        // The factor grows along each arm, narrowing it: the half-width falls from 5 at the centre
        // to about 0.83 at distance 30.
        const float arm =
            std::min(std::fabs(dx) * (0.2f + std::fabs(dy) / 30.0f), std::fabs(dy) * (0.2f + std::fabs(dx) / 30.0f));
        return Clamp01(1.0f - arm) * Clamp01(1.0f - r / 31.0f);
    }
    // Noise moves the edge outwards by 0 to 10 pixels; at noise 0.5 the alpha is full to radius 25
    // and zero from 31.
    case 10: return Clamp01((26.0f - r + 10.0f * SmoothNoise(x, y, 10)) / 6.0f);  // explosion
    // The added 0.4 keeps the cloud visible where the noise is near zero; the smoke below has no
    // such floor and thins out there.
    case 11: return Clamp01((1.0f - r / 30.0f) * (0.4f + SmoothNoise(x, y, 11))); // cloud
    case 12: return Clamp01((1.0f - r / 30.0f) * SmoothNoise(x, y, 12) * 0.8f);   // smoke
    case 13: {                                                                    // snow
        float d = 1e9f;
        for (int i = 0; i < 6; ++i) {
            const float a = float(M_PI) * float(i) / 3.0f;
            d = std::min(d, SegmentDistance(x, y, cx, cy, cx + 28 * std::cos(a), cy + 28 * std::sin(a)));
        }
        return Clamp01(2.0f - d);
    }
    default: return std::fabs(dx) + std::fabs(dy) < 30 ? 1.0f : 0.0f; // diamond
    }
}

std::vector<uint8_t> RawHeader(uint32_t w, uint32_t h) {
    std::vector<uint8_t> out = {'R', 'A', 'W', ' '};
    PutLE(out, w);
    PutLE(out, h);
    PutLE(out, 0);
    return out;
}

std::vector<uint8_t> ParticleShape(int k) {
    std::vector<uint8_t> out = RawHeader(kSide, kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const float a = ShapeAlpha(k, float(x) + 0.5f, float(y) + 0.5f);
            // Rounds to nearest, so alpha 0.5 is stored as 128.
            out.insert(out.end(), {255, 255, 255, uint8_t(std::lround(Clamp01(a) * 255.0f))});
        }
    return out;
}

std::vector<uint8_t> CharacterSheet() {
    constexpr int w = 256, h = 128;
    std::vector<uint8_t> out = RawHeader(w, h);
    std::vector<uint8_t> px(size_t(w) * h * 4, 0);
    for (size_t i = 0; i < px.size(); i += 4)
        px[i] = px[i + 1] = px[i + 2] = 255; // white, transparent where there is no glyph
    for (int code = 32; code < 127; ++code) {
        // Bit 14 is the glyph's top left pixel and bit 0 its bottom right, row by row.
        const uint16_t g = g_TinyFont3x5[code - 32];
        // Centres the doubled 6 x 10 glyph in its cell. Code 65 is column 1, row 4, so it starts
        // at (21, 67).
        const int x0 = (code % 16) * 16 + 5, y0 = (code / 16) * 16 + 3;
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (g & (1u << (14 - (row * 3 + col))))
                    for (int sy = 0; sy < 2; ++sy)
                        for (int sx = 0; sx < 2; ++sx)
                            px[(size_t(y0 + row * 2 + sy) * w + size_t(x0 + col * 2 + sx)) * 4 + 3] = 255;
    }
    out.insert(out.end(), px.begin(), px.end());
    return out;
}

void PngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    PutBE(out, uint32_t(data.size()));
    // The checksum covers the type and data but not the length, so it starts after the length
    // field.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBE(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

} // namespace

std::vector<uint8_t> BuiltinImages_EncodePng(const std::vector<uint8_t>& pixels, uint32_t w, uint32_t h, int channels) {
    const size_t pitch = size_t(w) * size_t(channels);
    if (pixels.size() < pitch * h) return {};
    std::vector<uint8_t> raw;
    raw.reserve((pitch + 1) * h);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = pixels.data() + y * pitch;
        // The difference is taken from the original row above, not the filtered one, and wraps
        // modulo 256: 3 - 5 is stored as 254.
        const uint8_t* above = y == 0 ? nullptr : row - pitch; // the "up" filter from the second row on
        raw.push_back(above ? 2 : 0);
        for (size_t i = 0; i < pitch; ++i) raw.push_back(above ? uint8_t(row[i] - above[i]) : row[i]);
    }
    // Holds the buffer's capacity going in and the compressed length coming out, hence the resize
    // afterwards.
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(size);
    if (compress2(packed.data(), &size, raw.data(), uLong(raw.size()), 6) != Z_OK) return {};
    packed.resize(size);
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> header;
    PutBE(header, w);
    PutBE(header, h);
    // Bit depth 8, then colour type 6 (RGBA) or 2 (RGB). Any channel count but 4 is labelled RGB,
    // so callers must pass 3 or 4.
    header.insert(header.end(), {8, uint8_t(channels == 4 ? 6 : 2), 0, 0, 0});
    PngChunk(out, "IHDR", header);
    PngChunk(out, "IDAT", packed);
    PngChunk(out, "IEND", {});
    return out;
}

namespace {

std::vector<uint8_t> EncodePng(const std::vector<uint8_t>& pixels, uint32_t w, uint32_t h, int channels) {
    return BuiltinImages_EncodePng(pixels, w, h, channels);
}

std::vector<uint8_t> ParticleTexture() {
    std::vector<uint8_t> px;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const float r = std::hypot(float(x) + 0.5f - 32, float(y) + 0.5f - 32) / 32.0f;
            // Corners lie beyond radius 1 and clamp to zero. Squaring softens the falloff: halfway
            // out, alpha is 0.25.
            const float a = Clamp01(1.0f - r);
            px.insert(px.end(), {255, 255, 255, uint8_t(std::lround(a * a * 255.0f))});
        }
    return EncodePng(px, kSide, kSide, 4);
}

// The splash: a dark blue gradient with a bright ring and a loading bar in the middle.
std::vector<uint8_t> Splash() {
    constexpr uint32_t w = 1920, h = 1080;
    std::vector<uint8_t> px(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y) {
        const float t = float(y) / float(h);
        uint8_t* row = px.data() + size_t(y) * w * 3;
        for (uint32_t x = 0; x < w; ++x) {
            float r = 10 + 20 * t, g = 16 + 30 * t, b = 40 + 60 * t;
            const float d = std::hypot(float(x) - 960.0f, float(y) - 480.0f);
            // Full strength within 5 pixels of radius 150, fading to nothing at 6; the lines below
            // blend the gradient towards the ring colour by this amount.
            const float ring = Clamp01(6.0f - std::fabs(d - 150.0f));
            const bool bar = y >= 720 && y < 740 && x >= 660 && x < 1260;
            r += ring * (230 - r);
            g += ring * (200 - g);
            b += ring * (120 - b);
            // The bar is 600 pixels wide and centred on x = 960, so its left half is bright and
            // its right half dim.
            if (bar) r = g = b = x < 960 ? 235.0f : 90.0f;
            row[x * 3] = uint8_t(r);
            row[x * 3 + 1] = uint8_t(g);
            row[x * 3 + 2] = uint8_t(b);
        }
    }
    return EncodePng(px, w, h, 3);
}

// The order of the pushes fixes the indices by which images are requested, and their number must
// match BUILTIN_IMAGE_COUNT.
std::vector<uint8_t> MakeTable() {
    std::vector<std::vector<uint8_t>> entries;
    for (int k = 0; k < 15; ++k) entries.push_back(ParticleShape(k));
    entries.push_back(CharacterSheet());
    entries.push_back(ParticleTexture());
    entries.push_back(Splash());
    std::vector<uint8_t> table;
    PutLE(table, uint32_t(entries.size()));
    uint32_t at = kHeaderBytes;
    for (const auto& e : entries) {
        PutLE(table, uint32_t(e.size()));
        PutLE(table, at);
        // Offsets advance by the size rounded up to 4, while the stored size stays exact. The
        // second loop must pad identically or the offsets would miss their entries.
        at += uint32_t((e.size() + 3) & ~size_t(3));
    }
    table.resize(kHeaderBytes, 0);
    for (const auto& e : entries) {
        table.insert(table.end(), e.begin(), e.end());
        table.resize((table.size() + 3) & ~size_t(3), 0);
    }
    return table;
}

} // namespace

std::vector<uint8_t> BuiltinImages_DrawTable() { return MakeTable(); }
