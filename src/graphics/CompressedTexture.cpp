// CompressedTexture.cpp: PVRTC and ETC1 block decoders, twiddle and Morton indices, the legacy PVR header.
#include "graphics/CompressedTexture.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Turns PVRTC and ETC1 compressed data into four-byte red, green, blue, alpha pixels, and supplies
// the index and header helpers that go with it. The PVRTC path checks the data size, finds blocks
// by their twiddled index, and for each region between four block centres blends two colour sets
// and mixes them by a per-pixel weight. The ETC1 path decodes independent 4 x 4 blocks in row
// order into packed words, then crops and reorders them into bytes. The functions share no mutable
// state, and the decoders return the bytes consumed, or 0 when they refuse the input.
uint32_t ReadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void WriteLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// ---- PVRTC ----

// A block colour: red, green and blue as 5-bit values, alpha as a 4-bit value.
struct PVRColour {
    int r, g, b, a;
};

// Colour A (low half of the colour word): opaque 5:5:4 (blue widened to 5 bits) or translucent 3:4:4:3.
PVRColour UnpackColourA(uint32_t c) {
    // Bit 0 of the word is the modulation flag, not colour, so blue has just bits 1-4. They stay
    // in place and their top bit is copied into bit 0: stored 1001 becomes 10011, or 19.
    if (c & 0x8000) return {int(c >> 10 & 0x1F), int(c >> 5 & 0x1F), int((c & 0x1E) | (c >> 4 & 0x1)), 0xF};
    // Short channels are widened by repeating their top bits, so full scale stays full scale: red
    // 15 becomes 30 | 1 = 31, and blue 5 becomes 20 | 2 = 22. Alpha is merely doubled, so a
    // translucent colour reaches at most 14, below the opaque 15.
    const int r = c >> 8 & 0xF, g = c >> 4 & 0xF, b = c >> 1 & 0x7;
    return {r << 1 | r >> 3, g << 1 | g >> 3, b << 2 | b >> 1, int(c >> 12 & 0x7) << 1};
}

// Colour B (high half): opaque 5:5:5 or translucent 3:4:4:4.
PVRColour UnpackColourB(uint32_t c) {
    if (c & 0x80000000u) return {int(c >> 26 & 0x1F), int(c >> 21 & 0x1F), int(c >> 16 & 0x1F), 0xF};
    const int r = c >> 24 & 0xF, g = c >> 20 & 0xF, b = c >> 16 & 0xF;
    return {r << 1 | r >> 3, g << 1 | g >> 3, b << 1 | b >> 3, int(c >> 28 & 0x7) << 1};
}

void PVRTC_UnpackColours(uint32_t colourWord, PVRColour* a, PVRColour* b) {
    *a = UnpackColourA(colourWord);
    *b = UnpackColourB(colourWord);
}

// Bilinear blend of the four block colours over the region between their centres (wordWidth x 4 pixels, P at the
// top left), widened to 8 bits a channel.
void PVRTC_InterpolateColours(const PVRColour& p, const PVRColour& q, const PVRColour& r, const PVRColour& s,
                              bool twoBit, PVRColour* out) {
    const int ww = twoBit ? 8 : 4, wh = 4;
    const int pc[4] = {p.r, p.g, p.b, p.a}, qc[4] = {q.r, q.g, q.b, q.a}, rc[4] = {r.r, r.g, r.b, r.a},
              sc[4] = {s.r, s.g, s.b, s.a};
    for (int y = 0; y < wh; ++y)
        for (int x = 0; x < ww; ++x) {
            int v[4];
            for (int k = 0; k < 4; ++k) {
                // The divisions are put off to keep precision: top and bottom carry a factor of
                // ww, and v a further factor of wh. The result is a weighted sum of non-negative
                // corners, so the right shifts below never see a negative number.
                const int top = pc[k] * ww + x * (qc[k] - pc[k]);
                const int bottom = rc[k] * ww + x * (sc[k] - rc[k]);
                v[k] = top * wh + y * (bottom - top); // the colour times ww x wh
            }
            PVRColour& o = out[y * ww + x];
            // The shifts remove the scale (32 here, 16 in the other branch) and widen to 8 bits in
            // one go. Red 31 in two-bit mode is 992, giving 7 + 248 = 255; alpha 15 is 480, giving
            // 15 + 240 = 255.
            if (twoBit) {
                o = {(v[0] >> 7) + (v[0] >> 2), (v[1] >> 7) + (v[1] >> 2), (v[2] >> 7) + (v[2] >> 2),
                     (v[3] >> 5) + (v[3] >> 1)};
            } else {
                o = {(v[0] >> 6) + (v[0] >> 1), (v[1] >> 6) + (v[1] >> 1), (v[2] >> 6) + (v[2] >> 1),
                     (v[3] >> 4) + v[3]};
            }
        }
}

// Modulation of the 2 x 2 blocks around a region: values and modes by (row, column), two blocks of 4 rows down and
// two blocks of 4 (8) columns across. Four-bit values are stored as weights in eighths, a punch-through value 2 as
// 4 + 10; two-bit values are stored raw (0..3) with the block's mode (0 direct, 1 both neighbours, 2 horizontal
// neighbours only, 3 vertical only).
struct PVRModulation {
    int value[8][16];
    int mode[8][16];
};

// Fills one quarter of the grid, with its top left at column ox and row oy. Four calls, one per
// corner block, are needed before PVRTC_GetModulation may look at a region, because its neighbour
// reads cross block borders.
void PVRTC_UnpackModulation(uint32_t modulation, uint32_t colourWord, int ox, int oy, bool twoBit, PVRModulation* m) {
    if (!twoBit) {
        static const int kStandard[4] = {0, 3, 5, 8}, kPunchThrough[4] = {0, 4, 14, 8};
        // Bit 0 of the colour word picks the table for the whole block. The 14 is weight 4 with
        // the punch-through mark of 10 added, which PVRTC_DecompressImage takes off again.
        const int* table = (colourWord & 1) ? kPunchThrough : kStandard;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x, modulation >>= 2) {
                m->value[oy + y][ox + x] = table[modulation & 3];
                m->mode[oy + y][ox + x] = 0;
            }
        return;
    }
    if ((colourWord & 1) == 0) {
        // One bit a pixel: fully A or fully B.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x, modulation >>= 1) {
                m->value[oy + y][ox + x] = (modulation & 1) ? 3 : 0;
                m->mode[oy + y][ox + x] = 0;
            }
        return;
    }
    // Two bits for every other pixel (checkerboard); bit 0 and bit 20 double as the interpolation flags, their
    // values then taken from the bit beside them.
    int mode = 1;
    // Both flags must be read before the bits are overwritten. Bit 20 selects the direction only
    // when bit 0 is set; otherwise it remains an ordinary value bit and the mode stays 1.
    if (modulation & 1) {
        mode = (modulation & (1u << 20)) ? 3 : 2;
        if (modulation & (1u << 21))
            modulation |= 1u << 20;
        else
            modulation &= ~(1u << 20);
    }
    // This runs in each interpolated mode, so pixel (0, 0) can only be 0 or 3: a stored 2 becomes
    // 3 and a stored 1 becomes 0.
    if (modulation & 2)
        modulation |= 1;
    else
        modulation &= ~1u;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            m->mode[oy + y][ox + x] = mode;
            // The 32 bits hold 16 values for 32 pixels, so only pixels with an even x + y take
            // one. The others get a placeholder 0 that PVRTC_GetModulation replaces with an
            // average of neighbours.
            if (((x ^ y) & 1) == 0) {
                m->value[oy + y][ox + x] = modulation & 3;
                modulation >>= 2;
            } else {
                m->value[oy + y][ox + x] = 0;
            }
        }
}

// The weight in eighths at (x, y) of the modulation grid (plus 10 for a punch-through pixel).
int PVRTC_GetModulation(const PVRModulation& m, int x, int y, bool twoBit) {
    if (!twoBit) return m.value[y][x];
    static const int kWeights[4] = {0, 3, 5, 8};
    auto w = [&](int xx, int yy) { return kWeights[m.value[yy][xx] & 3]; };
    // A direct block has a value for each pixel, and an even x + y marks a stored pixel in the
    // other modes. Block offsets are multiples of 4 and 8, so the parity test holds across the
    // whole grid.
    if (m.mode[y][x] == 0 || ((x ^ y) & 1) == 0) return w(x, y);
    // The neighbours of an odd pixel are even ones, so they hold real values even in an adjacent
    // block of another mode. The caller asks for columns 4-11 and rows 2-5, which keeps the reads
    // one step away inside the 8 x 16 grid. The added constant rounds: weights 3, 5, 8, 8 give 26
    // / 4 = 6.
    switch (m.mode[y][x]) {
    case 1: return (w(x, y - 1) + w(x, y + 1) + w(x - 1, y) + w(x + 1, y) + 2) / 4;
    case 2: return (w(x - 1, y) + w(x + 1, y) + 1) / 2;
    default: return (w(x, y - 1) + w(x, y + 1) + 1) / 2;
    }
}

} // namespace

size_t PVRTC_DataSize(bool twoBit, int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    // Partial blocks are dropped, but at least 2 x 2 blocks are counted, eight bytes apiece. A 4 x
    // 4 four-bit image therefore needs 32 bytes, and a 16 x 16 one needs 128.
    const size_t blocksX = std::max(width / (twoBit ? 8 : 4), 2), blocksY = std::max(height / 4, 2);
    return blocksX * blocksY * 8;
}

size_t PVRTC_DecompressImage(const uint8_t* data, size_t dataSize, bool twoBit, int width, int height, bool wrap,
                             uint8_t* out) {
    const size_t needed = PVRTC_DataSize(twoBit, width, height);
    if (!data || !out || needed == 0 || dataSize < needed) return 0;
    const int ww = twoBit ? 8 : 4, wh = 4;
    const int blocksX = std::max(width / ww, 2), blocksY = std::max(height / wh, 2);
    // Twiddled order covers power-of-two block counts only.
    if (!Math_IsPowerOfTwo(uint32_t(blocksX)) || !Math_IsPowerOfTwo(uint32_t(blocksY))) return 0;
    // The block area can be larger than the requested image (small sizes raised to two blocks) or
    // smaller (a partial block cut off), so decoding goes to a separate buffer and is fitted to
    // the output at the end.
    const int fullW = blocksX * ww, fullH = blocksY * wh;
    std::vector<uint8_t> image(size_t(fullW) * fullH * 4);
    // Block indices run from -1 to n. With wrap, -1 becomes n - 1 and n becomes 0, so opposite
    // edges blend into each other; without it the edge block is repeated.
    auto neighbour = [&](int i, int n) { return wrap ? (i + n) % n : std::clamp(i, 0, n - 1); };
    auto blockAt = [&](int bx, int by, uint32_t* modulation, uint32_t* colour) {
        const uint8_t* b =
            data + size_t(Texture_TwiddleIndex(uint32_t(blocksY), uint32_t(blocksX), uint32_t(by), uint32_t(bx))) * 8;
        *modulation = ReadLE32(b);
        *colour = ReadLE32(b + 4);
    };
    // Reused for each region: the four unpack calls below overwrite the part of the grid that is
    // in use, so nothing carries over.
    PVRModulation mod;
    PVRColour colourA[32], colourB[32];
    // Regions start half a block before the image, hence the -1. The halves that fall outside are
    // skipped below, so each pixel of the block area is written exactly once.
    for (int wordY = -1; wordY < blocksY; ++wordY)
        for (int wordX = -1; wordX < blocksX; ++wordX) {
            const int x0 = neighbour(wordX, blocksX), x1 = neighbour(wordX + 1, blocksX);
            const int y0 = neighbour(wordY, blocksY), y1 = neighbour(wordY + 1, blocksY);
            const int corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}}; // P, Q, R, S
            PVRColour a[4], b[4];
            // The low bit of k is the block column and the high bit the row, matching the P, Q, R,
            // S order of corners and the quarter of the modulation grid that is filled.
            for (int k = 0; k < 4; ++k) {
                uint32_t modulation, colour;
                blockAt(corners[k][0], corners[k][1], &modulation, &colour);
                PVRTC_UnpackColours(colour, &a[k], &b[k]);
                PVRTC_UnpackModulation(modulation, colour, (k & 1) * ww, (k >> 1) * wh, twoBit, &mod);
            }
            PVRTC_InterpolateColours(a[0], a[1], a[2], a[3], twoBit, colourA);
            PVRTC_InterpolateColours(b[0], b[1], b[2], b[3], twoBit, colourB);
            for (int y = 0; y < wh; ++y) {
                const int blockY = y < wh / 2 ? wordY : wordY + 1; // the region runs from P's centre to S's
                if (blockY < 0 || blockY >= blocksY) continue;
                const int py = wordY * wh + wh / 2 + y;
                for (int x = 0; x < ww; ++x) {
                    const int blockX = x < ww / 2 ? wordX : wordX + 1;
                    if (blockX < 0 || blockX >= blocksX) continue;
                    const int px = wordX * ww + ww / 2 + x;
                    // The region begins at the centre of P, while the modulation grid begins at
                    // P's top left corner, hence the half-block offset.
                    int weight = PVRTC_GetModulation(mod, x + ww / 2, y + wh / 2, twoBit);
                    // Plain weights end at 8, so anything above 10 carries the punch-through mark.
                    // Removing it leaves 4, an even mix of both colours, with alpha forced to 0.
                    const bool punchThrough = weight > 10;
                    if (punchThrough) weight -= 10;
                    const PVRColour& ca = colourA[y * ww + x];
                    const PVRColour& cb = colourB[y * ww + x];
                    uint8_t* o = image.data() + (size_t(py) * fullW + px) * 4;
                    // Weight 0 gives colour A and 8 gives colour B. From 255 to 0 with weight 3
                    // this is (2040 - 765) >> 3 = 159.
                    o[0] = uint8_t((ca.r * 8 + (cb.r - ca.r) * weight) >> 3);
                    o[1] = uint8_t((ca.g * 8 + (cb.g - ca.g) * weight) >> 3);
                    o[2] = uint8_t((ca.b * 8 + (cb.b - ca.b) * weight) >> 3);
                    o[3] = punchThrough ? 0 : uint8_t((ca.a * 8 + (cb.a - ca.a) * weight) >> 3);
                }
            }
        }
    // Output beyond the block area becomes transparent black, and a block area larger than the
    // image is cropped. A 10-pixel-wide four-bit image has two block columns, so its last two
    // pixels in each row are zero.
    const int copyW = std::min(width, fullW);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = out + size_t(y) * width * 4;
        std::memset(row, 0, size_t(width) * 4);
        if (y < fullH) std::memcpy(row, image.data() + size_t(y) * fullW * 4, size_t(copyW) * 4);
    }
    return needed;
}

size_t PVRTC_Decompress(const uint8_t* data, size_t dataSize, bool twoBit, int width, int height, uint8_t* out) {
    return PVRTC_DecompressImage(data, dataSize, twoBit, width, height, true, out);
}

// ---- ETC1 ----

namespace {

// The columns follow the two-bit pixel index, high bit first: the high bit selects the negative
// pair, the low bit the larger step.
const int kETC1Modifiers[8][4] = {{2, 8, -2, -8},     {5, 17, -5, -17},   {9, 29, -9, -29},     {13, 42, -13, -42},
                                  {18, 60, -18, -60}, {24, 80, -24, -80}, {33, 106, -33, -106}, {47, 183, -47, -183}};

// One channel of the base colour plus the modifier, clamped.
uint32_t ETC1_ModulateColour(int base, int modifier) { return uint32_t(std::clamp(base + modifier, 0, 255)); }

void ETC1_DecodeBlock(const uint8_t* block, uint32_t* out, int stride) {
    // The little-endian read puts block[3] in the top byte, so bits 24-31 hold the flip flag, the
    // differential flag and the two table numbers.
    const uint32_t word = ReadLE32(block);
    const bool flip = word >> 24 & 1, differential = word >> 25 & 1;
    const int tables[2] = {int(word >> 29 & 7), int(word >> 26 & 7)};
    int base[2][3];
    for (int c = 0; c < 3; ++c) {
        const int byte = block[c];
        if (differential) {
            const int v = byte >> 3;
            // The low three bits are a signed step from -4 to 3, so 5 means -3. The sum is kept to
            // five bits and wraps: 30 + 3 becomes 1.
            const int delta = (byte & 7) >= 4 ? (byte & 7) - 8 : (byte & 7);
            const int v2 = (v + delta) & 0x1F;
            base[0][c] = v << 3 | v >> 2;
            base[1][c] = v2 << 3 | v2 >> 2;
        } else {
            base[0][c] = (byte >> 4) * 17;
            base[1][c] = (byte & 0xF) * 17;
        }
    }
    // The pixel indices are split into two 16-bit planes stored high byte first, unlike the word
    // read above. A pixel takes one bit from each plane at the same position.
    const uint32_t msb = uint32_t(block[4]) << 8 | block[5], lsb = uint32_t(block[6]) << 8 | block[7];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const int bit = x * 4 + y; // pixels are numbered down the columns
            const int index = int((msb >> bit & 1) << 1 | (lsb >> bit & 1));
            // With flip set the halves lie one above the other, otherwise side by side. The half
            // selects both the base colour and the modifier table.
            const int half = flip ? (y >= 2) : (x >= 2);
            const int modifier = kETC1Modifiers[tables[half]][index];
            out[y * stride + x] = 0xFF000000u | ETC1_ModulateColour(base[half][0], modifier) << 16 |
                                  ETC1_ModulateColour(base[half][1], modifier) << 8 |
                                  ETC1_ModulateColour(base[half][2], modifier);
        }
}

} // namespace

size_t ETC1_DecodeBlocks(const uint8_t* data, size_t dataSize, int width, int height, uint32_t* out) {
    if (!data || !out || width <= 0 || height <= 0 || width % 4 || height % 4) return 0;
    // A 4 x 4 block takes 8 bytes, half a byte per pixel. Both sizes must be multiples of 4
    // because whole blocks are written, and out must have room for width x height words.
    const size_t needed = size_t(width) * height / 2;
    if (dataSize < needed) return 0;
    const int blocksX = width / 4, blocksY = height / 4;
    for (int by = 0; by < blocksY; ++by)
        for (int bx = 0; bx < blocksX; ++bx)
            ETC1_DecodeBlock(data + (size_t(by) * blocksX + bx) * 8, out + size_t(by) * 4 * width + bx * 4, width);
    return needed;
}

size_t ETC1_Decompress(const uint8_t* data, size_t dataSize, int width, int height, uint8_t* out) {
    if (!data || !out || width <= 0 || height <= 0) return 0;
    // Rounding up is done in 64 bits so that sizes near the int limit do not overflow. The data
    // size is checked before the buffer is allocated, so huge dimensions with little data are
    // refused first.
    const int64_t fullW = (int64_t(width) + 3) / 4 * 4, fullH = (int64_t(height) + 3) / 4 * 4;
    if (fullW > INT32_MAX || fullH > INT32_MAX || uint64_t(fullW * fullH / 2) > dataSize) return 0;
    std::vector<uint32_t> words(size_t(fullW) * fullH);
    // The count covers the padded image: 5 x 5 pixels are decoded as 8 x 8 and consume 32 bytes.
    // The loop below copies just the requested corner.
    const size_t consumed = ETC1_DecodeBlocks(data, dataSize, int(fullW), int(fullH), words.data());
    if (consumed == 0) return 0;
    // Words hold red in bits 16-23: written out as red, green, blue, alpha bytes.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t w = words[size_t(y) * fullW + x];
            uint8_t* o = out + (size_t(y) * width + x) * 4;
            o[0] = uint8_t(w >> 16);
            o[1] = uint8_t(w >> 8);
            o[2] = uint8_t(w);
            o[3] = uint8_t(w >> 24);
        }
    return consumed;
}

// ---- indices ----

uint32_t Texture_TwiddleIndex(uint32_t heightInBlocks, uint32_t widthInBlocks, uint32_t y, uint32_t x) {
    // Bits are interleaved up to the smaller dimension, y in the even places and x in the odd;
    // what remains of the larger coordinate goes on top. With 2 x 8 blocks (height first), y = 1
    // and x = 5 give 3 from the interleaved bits plus 2 << 2, so 11. Dimensions are expected to be
    // powers of two.
    const uint32_t smaller = std::min(heightInBlocks, widthInBlocks);
    uint32_t rest = heightInBlocks < widthInBlocks ? x : y; // the larger dimension's coordinate
    uint32_t out = 0;
    int bits = 0;
    for (uint32_t bit = 1; bit < smaller && bits < 16; bit <<= 1, ++bits) {
        if (y & bit) out |= 1u << (2 * bits);
        if (x & bit) out |= 2u << (2 * bits);
    }
    return out | (rest >> bits) << (2 * bits);
}

// Bits of y go to even positions and bits of x to odd ones: x = 3, y = 1 gives 1 + 2 + 8 = 11.
// Morton_Deinterleave reverses this, so the two must keep the same order.
void Morton_Interleave(uint32_t* code, uint16_t x, uint16_t y) {
    uint32_t out = 0;
    for (int i = 0; i < 16; ++i) out |= uint32_t(y >> i & 1) << (2 * i) | uint32_t(x >> i & 1) << (2 * i + 1);
    *code = out;
}

void Morton_Deinterleave(uint16_t* x, uint16_t* y, uint32_t code) {
    uint16_t ox = 0, oy = 0;
    for (int i = 0; i < 16; ++i) {
        oy = uint16_t(oy | (code >> (2 * i) & 1) << i);
        ox = uint16_t(ox | (code >> (2 * i + 1) & 1) << i);
    }
    *x = ox;
    *y = oy;
}

// Walks the destination in storage order and finds the source element for each place, repeating
// the source when the destination is larger. With twiddled set, both sides are in Morton order.
void Texture_CopyTwiddled(void* destination, int width, int height, const void* source, int sourceWidth,
                          int sourceHeight, int elementSize, bool twiddled) {
    if (!destination || !source || width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0 ||
        elementSize <= 0)
        return;
    auto* out = static_cast<uint8_t*>(destination);
    const auto* in = static_cast<const uint8_t*>(source);
    const uint64_t sourceCount = uint64_t(sourceWidth) * sourceHeight;
    const uint64_t count = uint64_t(width) * height;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t from;
        if (twiddled) {
            uint16_t x, y;
            // The index is turned into coordinates so that wrapping works per axis. Going from 2 x
            // 2 to 4 x 4, index 12 is (2, 2), which wraps to (0, 0) and reads element 0.
            Morton_Deinterleave(&x, &y, uint32_t(i));
            uint32_t code;
            Morton_Interleave(&code, uint16_t(x % sourceWidth), uint16_t(y % sourceHeight));
            from = code;
        } else {
            from = uint64_t(i % uint64_t(width) % uint64_t(sourceWidth)) +
                   uint64_t(i / uint64_t(width) % uint64_t(sourceHeight)) * uint64_t(sourceWidth);
        }
        uint8_t* o = out + i * uint64_t(elementSize);
        // Morton codes of a source that is not square can pass its element count. In a 4 x 1
        // source, x = 2 has code 8, beyond the 4 elements, so zeros are written instead of reading
        // past the end.
        if (from < sourceCount)
            std::memcpy(o, in + from * uint64_t(elementSize), size_t(elementSize));
        else
            std::memset(o, 0, size_t(elementSize));
    }
}

// Zero needs its own test, since 0 & (0 - 1) is also 0 and would pass.
bool Math_IsPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

std::vector<uint8_t> PVRTextureHeader_Create(uint32_t width, uint32_t height, uint32_t minWidth, uint32_t minHeight,
                                             uint32_t bitsPerPixel, bool mipMaps) {
    uint64_t dataSize = 0;
    uint32_t w = std::max(width, 1u), h = std::max(height, 1u);
    for (;;) {
        // The minimum applies to the stored size only, while w and h go on halving to 1. An 8 x 8
        // image at 4 bits with a 4 x 4 minimum and mipmaps takes 32 + 8 + 8 + 8 = 56 bytes.
        dataSize += uint64_t(std::max(w, minWidth)) * std::max(h, minHeight) * bitsPerPixel / 8;
        if (!mipMaps || (w == 1 && h == 1)) break;
        w = std::max(w / 2, 1u);
        h = std::max(h / 2, 1u);
    }
    // The data size is stored in a 32-bit field, so a total that would not fit with the header
    // yields an empty vector.
    if (dataSize > UINT32_MAX - PVR_LEGACY_HEADER_SIZE) return {};
    // The block has room for header and pixel data together. The data part is left zeroed for the
    // caller to fill.
    std::vector<uint8_t> block(PVR_LEGACY_HEADER_SIZE + size_t(dataSize));
    const uint32_t fields[13] = {
        PVR_LEGACY_HEADER_SIZE,   height, width, 0, 0, uint32_t(dataSize), bitsPerPixel, 0, 0, 0, 0,
        0x21525650u /* "PVR!" */, 1};
    for (int i = 0; i < 13; ++i) WriteLE32(block.data() + 4 * i, fields[i]);
    return block;
}
