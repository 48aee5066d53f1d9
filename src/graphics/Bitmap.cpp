// Bitmap.cpp: TBitmap (BMP images held in memory), BitmapLoader and the 32-bit working bitmap CBitmap32.
#include "graphics/Bitmap.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "foundation/Console.h"
#include "foundation/MemoryManager.h"
#include "foundation/Stream.h"

namespace {

constexpr const char* kTBitmapSource = "TBitmap";
// The largest image block this code makes: block sizes are 32-bit and the stride times the height must stay a
// positive 32-bit byte count.
constexpr int64_t kMaxBlockBytes = INT32_MAX;

uint32_t ReadU32(const uint8_t* p) {
    // Assembled byte by byte, so the field may lie at any address; several BMP fields are not
    // 4-byte aligned.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t ReadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void WriteU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
void WriteU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Bytes of width x height 32-bit pixels, or -1 when a side is negative or the count exceeds a signed 32-bit size.
int64_t PixelBytes(int32_t width, int32_t height) {
    // Dividing instead of multiplying keeps the test itself from overflowing. For width 20000 the
    // limit is 536870911 / 20000 = 26843 rows. Width 0 is let through before the division.
    if (width < 0 || height < 0 || (width != 0 && height > INT32_MAX / 4 / width)) return -1;
    return int64_t(width) * height * 4;
}

uint8_t* AllocBlock(uint64_t size, int line) {
    return static_cast<uint8_t*>(MemoryManager_Alloc(size, kTBitmapSource, line, true));
}

// The 52-byte header of a block made in memory, pixels at offset 52.
void WriteHeader(uint8_t* block, uint32_t blockSize, int32_t width, int32_t height, int32_t bitCount) {
    // A block is a BMP file without its two "BM" bytes. The size field still counts them, and
    // every field lies 2 bytes earlier than in the file: width at 16 instead of 18, bit count at
    // 26 instead of 28.
    WriteU32(block + 0, blockSize + 2);
    WriteU32(block + 4, 0);
    // The pixel offset is counted from the start of the block, so it is 52 here where a file would
    // say 54. ReadHeader depends on this.
    WriteU32(block + 8, BITMAP_HEADER_SIZE);
    WriteU32(block + 12, 40);
    WriteU32(block + 16, uint32_t(width));
    // Written as a positive number although the rows are top-down; ReadHeader refuses a negative
    // height.
    WriteU32(block + 20, uint32_t(height));
    WriteU16(block + 24, 1);
    WriteU16(block + 26, uint16_t(bitCount));
    WriteU32(block + 28, 0);
}

bool BmpFail(const char* why) {
    // Returns false so that LoadBMP can log and leave in one statement.
    DebugConsole->Output("LoadBMP: %s\n", why);
    return false;
}

} // namespace

int32_t TBitmap_FormatFromBitCount(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1: return BITMAP_FORMAT_1BPP;
    case 4: return BITMAP_FORMAT_4BPP;
    case 8: return BITMAP_FORMAT_8BPP;
    case 15: return BITMAP_FORMAT_15BPP;
    case 16: return BITMAP_FORMAT_16BPP;
    case 24: return BITMAP_FORMAT_24BPP;
    default: return BITMAP_FORMAT_32BPP;
    }
}

int32_t TBitmap_BitCountFromFormat(int32_t format) {
    static const int32_t kBits[] = {32, 1, 4, 8, 15, 16, 24, 32};
    // Entry 0 is a filler; a format outside 1..7 counts as 32 bits.
    return format >= 1 && format <= 7 ? kBits[format] : 32;
}

// Rows are packed without the 4-byte padding of BMP files: 9 pixels at 1 bit take 2 bytes, 5
// pixels at 4 bits take 3. The result is 64-bit because a large width times 4 does not fit in 32
// bits. A negative width counts as 0.
int64_t TBitmap_RowBytes(int32_t format, int32_t width) {
    const int64_t w = std::max(width, 0);
    switch (format) {
    case BITMAP_FORMAT_1BPP: return (w + 7) / 8;
    case BITMAP_FORMAT_4BPP: return (w + 1) / 2;
    case BITMAP_FORMAT_8BPP: return w;
    case BITMAP_FORMAT_15BPP:
    case BITMAP_FORMAT_16BPP: return w * 2;
    case BITMAP_FORMAT_24BPP: return w * 3;
    default: return w * 4;
    }
}

// Returns a block the caller owns and must release with MemoryManager_Free, or null with
// *blockSize 0. With null pixels just the header is written.
uint8_t* TBitmap_MakeBlock32(const void* pixels, int32_t width, int32_t height, uint32_t* blockSize) {
    *blockSize = 0;
    const int64_t bytes = PixelBytes(width, height);
    // Header and pixels together must stay within a signed 32-bit size, hence the 52 bytes taken
    // off the limit.
    if (bytes < 0 || bytes > kMaxBlockBytes - BITMAP_HEADER_SIZE) return nullptr;
    const uint32_t size = uint32_t(bytes) + BITMAP_HEADER_SIZE;
    uint8_t* block = AllocBlock(size, __LINE__);
    if (!block) return nullptr;
    WriteHeader(block, size, width, height, 32);
    if (pixels && bytes > 0) std::memcpy(block + BITMAP_HEADER_SIZE, pixels, size_t(bytes));
    *blockSize = size;
    return block;
}

// ---- TBitmap ----

TBitmap::~TBitmap() { FreeBlock(); }

// m_pixels points into m_block, so both are dropped together. Width, height, format and stride
// stay, which lets Lock make a new block of the same shape.
void TBitmap::FreeBlock() {
    MemoryManager_Free(m_block);
    m_block = nullptr;
    m_pixels = nullptr;
    m_blockSize = 0;
}

void TBitmap::UpdateStride() {
    const int64_t stride = TBitmap_RowBytes(m_format, m_width);
    m_stride = stride > INT32_MAX ? 0 : int32_t(stride);
}

// The setters change the fields only. The block is left alone until Lock finds that it is too
// small or absent, so a new image is made by setting format, width and height and then calling
// Lock.
void TBitmap::SetWidth(int32_t width) {
    m_width = width;
    UpdateStride();
    ++m_changes;
}

void TBitmap::SetHeight(int32_t height) {
    m_height = height;
    UpdateStride();
    ++m_changes;
}

void TBitmap::SetFormat(int32_t format) {
    m_format = format;
    UpdateStride();
    ++m_changes;
}

void TBitmap::Free() {
    FreeBlock();
    ++m_changes;
}

// The block stays owned by the bitmap; the pointer is good until the block is freed or replaced.
const uint8_t* TBitmap::GetBlock(uint32_t* size) const {
    if (size) *size = m_blockSize;
    return m_block;
}

// Takes size, format and pixel position from the block's own header. The members are written after
// the checks, so a failure leaves them as they were and the caller decides what to do with the
// block.
bool TBitmap::ReadHeader() {
    if (!m_block || m_blockSize < BITMAP_HEADER_SIZE) return false;
    const uint32_t offset = ReadU32(m_block + 8);
    const int32_t width = int32_t(ReadU32(m_block + 16));
    const int32_t height = int32_t(ReadU32(m_block + 20));
    const int32_t format = TBitmap_FormatFromBitCount(ReadU16(m_block + 26));
    const int64_t stride = TBitmap_RowBytes(format, width);
    if (width < 0 || height < 0 || offset > m_blockSize || stride * height > int64_t(m_blockSize - offset))
        return false;
    m_pixels = m_block + offset;
    m_width = width;
    m_height = height;
    m_format = format;
    m_stride = int32_t(stride);
    return true;
}

// Makes the block on first use and returns its first pixel, or null when it is too large or cannot
// be allocated. Replacing an unfit block loses its pixels. The pointer stays valid until the block
// is freed.
uint8_t* TBitmap::Lock(int32_t row, uint8_t** rowPointer, int32_t* stride) {
    const int64_t bytes = int64_t(m_stride) * std::max(m_height, 0);
    // A block that no longer holds the current size (the size or format changed after it was made) is replaced.
    if (m_block && (m_pixels < m_block || bytes > int64_t(m_blockSize) - (m_pixels - m_block))) FreeBlock();
    if (!m_block) {
        if (bytes > kMaxBlockBytes - BITMAP_HEADER_SIZE) return nullptr;
        const uint32_t size = uint32_t(bytes) + BITMAP_HEADER_SIZE;
        m_block = AllocBlock(size, __LINE__);
        if (!m_block) return nullptr;
        m_blockSize = size;
        WriteHeader(m_block, size, m_width, std::max(m_height, 0), TBitmap_BitCountFromFormat(m_format));
        m_pixels = m_block + BITMAP_HEADER_SIZE;
    }
    if (stride) *stride = m_stride;
    // A row outside the image gives the first row rather than a pointer outside the block.
    if (rowPointer) *rowPointer = row >= 0 && row < m_height ? m_pixels + int64_t(row) * m_stride : m_pixels;
    return m_pixels;
}

// The old block is freed before the other one is read, so other must be a different bitmap.
void TBitmap::CopyFrom(const IBitmap* other) {
    FreeBlock();
    ++m_changes;
    if (!other) return;
    m_width = other->GetWidth();
    m_height = other->GetHeight();
    UpdateStride();
    uint32_t size = 0;
    const uint8_t* block = other->GetBlock(&size);
    // Without a block the copy still has the other's width and height, and a later Lock can make
    // the pixels.
    if (!block || size == 0) return;
    m_block = AllocBlock(size, __LINE__);
    if (!m_block) return;
    std::memcpy(m_block, block, size);
    m_blockSize = size;
    // The header inside the copied block now sets size, format and stride. If it does not fit the
    // block, the copy ends up without pixels.
    if (!ReadHeader()) FreeBlock();
}

// Takes ownership of the block whatever happens: one that is refused is freed here. It must
// therefore come from MemoryManager_Alloc, and the caller must not touch it afterwards.
void TBitmap::Attach(uint8_t* block, uint32_t size) {
    FreeBlock();
    ++m_changes;
    m_block = block;
    m_blockSize = block ? size : 0;
    if (!ReadHeader()) {
        FreeBlock();
        return;
    }
    // The pixels are treated as 32-bit whatever bit count the header gives.
    m_format = BITMAP_FORMAT_32BPP;
    UpdateStride();
    // ReadHeader checked the size for the header's own format, so it is checked again for 32 bits:
    // a 10 x 10 block of 24-bit pixels has 300 bytes where 400 are now needed, and is freed.
    if (int64_t(m_stride) * m_height > int64_t(m_blockSize) - (m_pixels - m_block)) FreeBlock();
}

bool TBitmap::LoadFromStream(CStream* stream) {
    FreeBlock();
    ++m_changes;
    if (!stream || stream->GetPosition() >= stream->GetSize()) return false;
    uint8_t magic[2] = {0, 0};
    stream->ReadBuffer(magic, 2);
    if (magic[0] != 'B' || magic[1] != 'M') return false;
    // LoadBMP parses from the start of the stream's buffer, not from the position after the two
    // bytes just read.
    return LoadBMP(stream);
}

// Parses and checks the headers first and allocates last, so a refused file leaves the bitmap
// without a block. On success the rows are unpadded and top-down, whichever way the file stored
// them.
bool TBitmap::LoadBMP(CStream* stream) {
    FreeBlock();
    ++m_changes;
    if (!stream) return false;
    const uint8_t* file = stream->GetBuffer();
    const int64_t fileSize = stream->GetSize();
    // The stream counts as fully read from here on, also when the file is refused below.
    stream->SetPosition(fileSize);
    // 54 bytes are the 14-byte file header and the 40-byte info header; this covers all the
    // fixed-offset reads below.
    if (!file || fileSize < 54) return BmpFail("the file is shorter than its headers");
    if (file[0] != 'B' || file[1] != 'M') return BmpFail("no \"BM\" signature");
    const uint32_t pixelOffset = ReadU32(file + 10);
    const uint32_t headerSize = ReadU32(file + 14);
    const int32_t width = int32_t(ReadU32(file + 18));
    const int32_t heightField = int32_t(ReadU32(file + 22));
    const uint16_t planes = ReadU16(file + 26);
    const uint16_t bitCount = ReadU16(file + 28);
    const uint32_t compression = ReadU32(file + 30);
    const uint32_t coloursUsed = ReadU32(file + 46);
    if (headerSize < 40 || int64_t(headerSize) + 14 > fileSize) return BmpFail("bad info header size");
    // INT32_MIN is refused because its negation, needed for a top-down image, does not fit in 32
    // bits.
    if (width <= 0 || heightField == 0 || heightField == INT32_MIN) return BmpFail("bad image size");
    if (planes != 1) return BmpFail("more than one plane");
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return BmpFail("unsupported bits per pixel");
    // Compression 3 means plain pixels with channel masks. The masks lie before the pixels and are
    // kept with the headers.
    if (!(compression == 0 || (compression == 3 && (bitCount == 16 || bitCount == 32))))
        return BmpFail("compressed images are not supported");
    // A positive height means the file stores the bottom row first. With height 3, image row 0 is
    // then file row 2.
    const bool topDown = heightField < 0;
    const int32_t height = topDown ? -heightField : heightField;
    // A 24-bit row of 5 pixels has 120 bits: (120 + 31) / 32 * 4 = 16 bytes in the file, against
    // 15 in rowBytes.
    const int64_t fileStride = (int64_t(width) * bitCount + 31) / 32 * 4; // rows are padded to 4 bytes
    const int32_t format = TBitmap_FormatFromBitCount(bitCount);
    const int64_t rowBytes = TBitmap_RowBytes(format, width);
    // The offset is compared with the file size before the subtraction, and the height with a
    // quotient, so neither can overflow. The stride is at least 4 because the width is positive.
    if (pixelOffset < 14 + int64_t(headerSize) || pixelOffset > fileSize ||
        height > (fileSize - int64_t(pixelOffset)) / fileStride)
        return BmpFail("the pixel rows lie outside the file");
    // Row i of the image, top-down.
    auto fileRow = [&](int32_t i) { return file + pixelOffset + fileStride * (topDown ? i : height - 1 - i); };

    if (format == BITMAP_FORMAT_8BPP) {
        // 8-bit images become 32-bit: alpha 255 over the palette entry (blue, green, red) each byte selects.
        const int64_t paletteStart = 14 + int64_t(headerSize);
        // 0 in the header means a full palette of 256 colours.
        const int64_t declared = coloursUsed == 0 || coloursUsed > 256 ? 256 : coloursUsed;
        // The palette also has to end where the pixels start: with a 40-byte info header and
        // pixels at 118, (118 - 54) / 4 = 16 entries, however many are declared.
        const int64_t entries = std::min<int64_t>(declared, (int64_t(pixelOffset) - paletteStart) / 4);
        const int64_t bytes = int64_t(width) * height * 4;
        if (bytes > kMaxBlockBytes - BITMAP_HEADER_SIZE) return BmpFail("image too large");
        const uint32_t size = uint32_t(bytes) + BITMAP_HEADER_SIZE;
        uint8_t* block = AllocBlock(size, __LINE__);
        if (!block) return BmpFail("out of memory");
        // Brings over the header fields WriteHeader does not set; it then overwrites size, pixel
        // offset and bit count to match the widened pixels. The palette itself is no longer
        // needed.
        std::memcpy(block, file + 2, BITMAP_HEADER_SIZE);
        WriteHeader(block, size, width, height, 32);
        uint8_t* out = block + BITMAP_HEADER_SIZE;
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* in = fileRow(y);
            for (int32_t x = 0; x < width; ++x, out += 4) {
                const uint8_t index = in[x];
                // Keeps an index beyond the palette from reading whatever bytes follow it.
                if (index < entries) std::memcpy(out, file + paletteStart + index * 4, 3);
                out[3] = 255;
            }
        }
        m_block = block;
        m_blockSize = size;
        m_pixels = block + BITMAP_HEADER_SIZE;
        m_format = BITMAP_FORMAT_32BPP;
    } else {
        // Everything before the pixels (headers, masks, palette) is kept; the rows follow unpadded, top-down.
        const int64_t prefix = int64_t(pixelOffset) - 2;
        const int64_t bytes = prefix + rowBytes * height;
        if (bytes > kMaxBlockBytes) return BmpFail("image too large");
        uint8_t* block = AllocBlock(uint64_t(bytes), __LINE__);
        if (!block) return BmpFail("out of memory");
        std::memcpy(block, file + 2, size_t(prefix));
        // Size, pixel offset and height are rewritten to the block's conventions: the size counts
        // the missing \"BM\", the offset starts at the block, and the height is positive because
        // the rows are now top-down.
        WriteU32(block + 0, uint32_t(bytes) + 2);
        WriteU32(block + 8, uint32_t(prefix));
        WriteU32(block + 20, uint32_t(height));
        // Copies rowBytes of each fileStride, which drops the padding.
        for (int32_t y = 0; y < height; ++y) std::memcpy(block + prefix + rowBytes * y, fileRow(y), size_t(rowBytes));
        m_block = block;
        m_blockSize = uint32_t(bytes);
        m_pixels = block + prefix;
        m_format = format;
    }
    m_width = width;
    m_height = height;
    // Comes after the format is set: an 8-bit file now has a stride of width * 4.
    UpdateStride();
    return true;
}

// ---- BitmapLoader ----

BitmapLoader::BitmapLoader(const void* pixels, int32_t width, int32_t height) {
    m_block = TBitmap_MakeBlock32(pixels, width, height, &m_blockSize);
}

BitmapLoader::~BitmapLoader() { MemoryManager_Free(m_block); }

// Returns a new bitmap with its own copy of the block, which the caller must delete. It does not
// depend on the loader living on.
TBitmap* BitmapLoader::GetFrame(int32_t n) const {
    if (n < 0 || n >= GetFrameCount()) return nullptr;
    uint8_t* copy = AllocBlock(m_blockSize, __LINE__);
    if (!copy) return nullptr;
    std::memcpy(copy, m_block, m_blockSize);
    auto* bitmap = new TBitmap();
    // The copy belongs to the bitmap from here, so it is not freed in this function.
    bitmap->Attach(copy, m_blockSize);
    return bitmap;
}

// ---- CBitmap32 ----

bool CBitmap32::Allocate(int32_t width, int32_t height) {
    // Clearing first means a refused size leaves an empty, invalid bitmap instead of the old
    // image.
    Clear();
    // Also guarantees that width * height * 4 below fits in 32 bits. A side of 0 passes and gives
    // a valid bitmap without pixels.
    if (PixelBytes(width, height) < 0) return false;
    m_pixels.assign(size_t(width) * size_t(height), 0u);
    m_width = width;
    m_height = height;
    m_byteSize = width * height * 4;
    m_valid = true;
    return true;
}

void CBitmap32::Clear() {
    // Assigning a new vector gives the memory back; clear() would keep the capacity.
    m_pixels = std::vector<uint32_t>();
    m_valid = false;
    m_width = m_height = m_byteSize = 0;
}

uint32_t* CBitmap32::GetPixelBuffer(int32_t* byteSize) {
    if (byteSize) *byteSize = m_valid ? m_byteSize : 0;
    return Pixels();
}

CBitmap32 CBitmap32::CreateFilled(int32_t width, int32_t height, uint32_t colour) {
    CBitmap32 b;
    if (!b.Allocate(std::max(width, 1), std::max(height, 1))) return b;
    // The colour has red in its low byte, the pixel has it in bits 16 to 23, so the two outer
    // bytes swap: 0x0000FF becomes 0xFFFF0000, opaque red.
    const uint32_t pixel = 0xFF000000u | (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
    std::fill(b.m_pixels.begin(), b.m_pixels.end(), pixel);
    return b;
}

// Blends the three colour bytes separately and leaves the top byte 0. Adding 0.5 before the floor
// rounds to nearest: 0 and 255 at t = 0.5 give 128. The clamp covers a t outside 0..1.
uint32_t CBitmap32::Lerp(uint32_t colour1, uint32_t colour2, double t) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const double a = colour1 >> shift & 0xFF, b = colour2 >> shift & 0xFF;
        const double v = std::floor(a * (1.0 - t) + b * t + 0.5);
        out |= uint32_t(std::clamp(v, 0.0, 255.0)) << shift;
    }
    return out;
}

// Draws into a temporary 24-bit TBitmap and converts it, which makes every pixel opaque. Kinds: 0
// left to right, 1 top to bottom, 2 rectangular from the edges in, 3 elliptical, 4 and 5 from both
// sides to the middle, across and down.
CBitmap32 CBitmap32::CreateGradient(int32_t width, int32_t height, uint32_t colour1, uint32_t colour2, int32_t kind) {
    const int32_t w = std::max(width, 1), h = std::max(height, 1);
    TBitmap image;
    // Format and size have to be set before Lock, which sizes the block from them.
    image.SetFormat(BITMAP_FORMAT_24BPP);
    image.SetWidth(w);
    image.SetHeight(h);
    int32_t stride = 0;
    uint8_t* pixels = image.Lock(0, nullptr, &stride);
    if (!pixels) return CBitmap32();
    auto put = [&](int32_t x, int32_t y, double t) {
        const uint32_t c = Lerp(colour1, colour2, t);
        uint8_t* p = pixels + int64_t(y) * stride + int64_t(x) * 3;
        // Lerp returns red in the low byte, while the bitmap stores blue first.
        p[0] = uint8_t(c >> 16);
        p[1] = uint8_t(c >> 8);
        p[2] = uint8_t(c);
    };
    // A zero denominator (a side of one pixel) gives the first colour.
    auto ratio = [](int32_t num, int32_t den) { return den > 0 ? double(num) / den : 0.0; };
    const int32_t half = std::min(w, h) / 2;
    switch (kind) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 5:
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                double t = 0;
                switch (kind) {
                // Divides by the width, not by width - 1, so the second colour is approached but
                // not reached: 4 columns get 0, 0.25, 0.5 and 0.75.
                case 0: t = ratio(x, w); break;
                case 1: t = ratio(y, h); break;
                // The distance to the nearest edge. In an 8 x 8 image half is 4, so the border
                // gets 0 and the centre 3 / 4.
                case 2: t = ratio(std::min({x, w - 1 - x, y, h - 1 - y}), half); break;
                case 4: t = ratio(std::min(x, w - 1 - x), w / 2); break;
                default: t = ratio(std::min(y, h - 1 - y), h / 2); break;
                }
                put(x, y, t);
            }
        break;
    case 3: {
        // Ring k covers the pixels inside the ellipse that fills the image shrunk by k on every side; the rings are
        // nested, so each pixel takes the largest k that still covers it (found by bisection).
        const double cx = w / 2, cy = h / 2;
        auto inside = [&](int32_t k, int32_t x, int32_t y) {
            if (y < k || y >= h - k || x < k || x >= w - k) return false;
            const double rx = (w - 2.0 * k) / 2.0, ry = (h - 2.0 * k) / 2.0;
            if (rx <= 0 || ry <= 0) return false;
            const double dx = (x - cx) / rx, dy = (y - cy) / ry;
            return dx * dx + dy * dy <= 1.0;
        };
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                if (half <= 0 || !inside(0, x, y)) {
                    put(x, y, 0.0);
                    continue;
                }
                int32_t lo = 0, hi = half - 1; // inside(lo) holds
                while (lo < hi) {
                    // Rounded up so that the search always advances: with lo 0 and hi 1, mid is 1,
                    // and either lo or hi moves. Rounded down, mid would stay at lo and the loop
                    // would not end.
                    const int32_t mid = lo + (hi - lo + 1) / 2;
                    if (inside(mid, x, y))
                        lo = mid;
                    else
                        hi = mid - 1;
                }
                put(x, y, double(lo) / half);
            }
        break;
    }
    default: break; // black
    }
    return FromTBitmap(&image, false, false);
}

// Reads 3 bytes a pixel for the 24-bit format and 4 for anything else, so callers admit just those
// two formats. keepAlpha needs the 32-bit one, as a 24-bit pixel has no fourth byte.
CBitmap32 CBitmap32::FromRows(IBitmap* bitmap, bool keepAlpha) {
    CBitmap32 b;
    const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
    const int bytesPerPixel = bitmap->GetFormat() == BITMAP_FORMAT_24BPP ? 3 : 4;
    int32_t stride = 0;
    uint8_t* pixels = bitmap->Lock(0, nullptr, &stride);
    if (!pixels || !b.Allocate(w, h)) return CBitmap32();
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = pixels + int64_t(y) * stride;
        uint32_t* out = b.m_pixels.data() + size_t(y) * w;
        for (int32_t x = 0; x < w; ++x, in += bytesPerPixel) {
            const uint32_t alpha = keepAlpha ? uint32_t(in[3]) << 24 : 0xFF000000u;
            // The bytes lie blue, green, red in memory and become one value with alpha on top:
            // 0xAARRGGBB.
            out[x] = alpha | uint32_t(in[2]) << 16 | uint32_t(in[1]) << 8 | in[0];
        }
    }
    bitmap->Unlock(pixels);
    return b;
}

CBitmap32 CBitmap32::FromTBitmap(IBitmap* bitmap, bool removeBackground, bool smooth) {
    if (!bitmap || (bitmap->GetFormat() != BITMAP_FORMAT_24BPP && bitmap->GetFormat() != BITMAP_FORMAT_32BPP))
        return CBitmap32();
    // The source's fourth byte is ignored and the image starts fully opaque; transparency comes
    // from RemoveBackground alone.
    CBitmap32 b = FromRows(bitmap, false);
    if (b.m_valid && removeBackground) {
        b.RemoveBackground();
        // Smoothing works around transparent pixels, and here there are none until the background
        // has been removed.
        if (smooth) b.SmoothEdges();
    }
    return b;
}

CBitmap32 CBitmap32::FromBitmap(IBitmap* bitmap, bool removeBackground, bool smooth) {
    if (!bitmap) return CBitmap32();
    if (bitmap->GetFormat() == BITMAP_FORMAT_24BPP || bitmap->GetFormat() == BITMAP_FORMAT_32BPP)
        return FromTBitmap(bitmap, removeBackground, smooth);
    TBitmap copy;
    // Works on a copy whose format is read from the block's header; if that is not 24 or 32 bits
    // either, the result is invalid.
    copy.CopyFrom(bitmap);
    return FromTBitmap(&copy, removeBackground, smooth);
}

// Unlike FromTBitmap this keeps the alpha stored in the source, so it accepts 32-bit bitmaps only.
CBitmap32 CBitmap32::FromBitmapMasked(IBitmap* bitmap, bool removeBackground, bool smooth) {
    if (!bitmap || bitmap->GetFormat() != BITMAP_FORMAT_32BPP) return CBitmap32();
    CBitmap32 b = FromRows(bitmap, true);
    if (b.m_valid && removeBackground) {
        b.RemoveBackground();
        if (smooth) b.SmoothEdges();
    }
    return b;
}

CBitmap32 CBitmap32::FromBitmapChoice(IBitmap* bitmap, bool a, bool b, bool masked) {
    // The two flags are passed on in order: a removes the background, b smooths the edges
    // afterwards.
    return masked ? FromBitmapMasked(bitmap, a, b) : FromBitmap(bitmap, a, b);
}

CBitmap32 CBitmap32::Copy(const CBitmap32& other) {
    CBitmap32 b;
    b.Assign(other);
    return b;
}

// Expects width * height * 4 bytes already in this class's pixel layout; no channels are swapped.
CBitmap32 CBitmap32::FromPixels(const void* pixels, int32_t width, int32_t height) {
    CBitmap32 b;
    if (!pixels || !b.Allocate(width, height)) return CBitmap32();
    if (b.m_byteSize > 0) std::memcpy(b.m_pixels.data(), pixels, size_t(b.m_byteSize));
    return b;
}

void CBitmap32::Assign(const CBitmap32& other) {
    if (&other == this) return;
    m_valid = other.m_valid;
    m_width = other.m_width;
    m_height = other.m_height;
    m_byteSize = other.m_byteSize;
    m_pixels = other.m_pixels;
}

CBitmap32 CBitmap32::SubRect(const CBitmap32& other, int32_t x, int32_t y, int32_t width, int32_t height) {
    CBitmap32 b;
    // The rectangle must lie wholly inside the source; it is refused, not clipped. The sums are
    // 64-bit so that a large x plus width cannot wrap and pass the test.
    if (!other.m_valid || x < 0 || y < 0 || width < 0 || height < 0 || int64_t(other.m_width) < int64_t(x) + width ||
        int64_t(other.m_height) < int64_t(y) + height || !b.Allocate(width, height))
        return CBitmap32();
    for (int32_t row = 0; row < height; ++row)
        std::copy_n(other.m_pixels.data() + size_t(y + row) * other.m_width + x, width,
                    b.m_pixels.data() + size_t(row) * width);
    return b;
}

// Nearest-pixel scaling without blending: going from 4 rows to 2 reads rows 0 and 2, from 2 to 4
// reads 0, 0, 1, 1. A size that is too small or too large leaves the image unchanged.
void CBitmap32::Resize(int32_t width, int32_t height) {
    if (!m_valid || (width == m_width && height == m_height) || width < 1 || height < 1) return;
    if (PixelBytes(width, height) < 0) return;
    std::vector<uint32_t> out(size_t(width) * size_t(height));
    for (int32_t j = 0; j < height; ++j) {
        // The 64-bit product keeps large images from overflowing, and since j < height the result
        // stays below m_height.
        const int64_t sy = int64_t(j) * m_height / height;
        for (int32_t i = 0; i < width; ++i) {
            const int64_t sx = int64_t(i) * m_width / width;
            out[size_t(j) * width + i] = m_pixels[size_t(sy) * m_width + size_t(sx)];
        }
    }
    m_pixels = std::move(out);
    m_width = width;
    m_height = height;
    m_byteSize = width * height * 4;
}

BitmapBounds CBitmap32::GetOpaqueBounds() const {
    BitmapBounds r;
    if (!m_valid || m_pixels.empty()) return r;
    // Starts inside out so that the first pixel with any alpha sets all four sides; right and
    // bottom are inclusive. A fully transparent 10 x 10 image keeps the starting values 9, 9, 0,
    // 0.
    r = {m_width - 1, m_height - 1, 0, 0};
    for (int32_t y = 0; y < m_height; ++y)
        for (int32_t x = 0; x < m_width; ++x)
            if (Pixel(x, y) > 0xFFFFFFu) {
                r.left = std::min(r.left, x);
                r.top = std::min(r.top, y);
                r.right = std::max(r.right, x);
                r.bottom = std::max(r.bottom, y);
            }
    return r;
}

void CBitmap32::SetAlpha(uint8_t alpha) {
    for (uint32_t& p : m_pixels) p = (p & 0xFFFFFFu) | uint32_t(alpha) << 24;
}

// Limits alpha by the other image's brightness, the mean of its three colours. Colours 30, 60, 90
// give 60: alpha 255 drops to 60, alpha 40 stays. Pixels outside the common area are untouched.
void CBitmap32::AlphaFromBrightness(const CBitmap32& other) {
    if (!m_valid || !other.m_valid) return;
    const int32_t w = std::min(m_width, other.m_width), h = std::min(m_height, other.m_height);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t& p = m_pixels[size_t(y) * m_width + x];
            const uint32_t o = other.Pixel(x, y);
            const uint32_t brightness = ((o >> 16 & 0xFF) + (o >> 8 & 0xFF) + (o & 0xFF)) / 3;
            p = (p & 0xFFFFFFu) | std::min(p >> 24, brightness) << 24;
        }
}

void CBitmap32::RemoveBackground() {
    if (!m_valid || m_pixels.empty()) return;
    // The bottom left pixel defines the background colour, compared without its alpha.
    const uint32_t key = m_pixels[size_t(m_height - 1) * m_width] & 0xFFFFFFu;
    for (uint32_t& p : m_pixels)
        if ((p & 0xFFFFFFu) == key) p &= 0xFFFFFFu;
    // The cleared pixels still hold the background colour, which would show at the edges once the
    // image is filtered, so they are recoloured next.
    FillEdgeColours();
}

// Gives each transparent pixel the colour of an opaque neighbour but keeps alpha 0. As a filled
// pixel stays transparent, it is not taken as a source for later ones, so the colours spread by
// one pixel only and the scan can work in place.
void CBitmap32::FillEdgeColours() {
    if (!m_valid) return;
    auto opaque = [&](int32_t x, int32_t y) {
        return x >= 0 && y >= 0 && x < m_width && y < m_height && Pixel(x, y) > 0xFFFFFFu;
    };
    static const int kSteps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}}; // left, right, above, below
    for (int32_t y = 0; y < m_height; ++y)
        for (int32_t x = 0; x < m_width; ++x) {
            uint32_t& p = m_pixels[size_t(y) * m_width + x];
            if (p > 0xFFFFFFu) continue;
            for (const auto& s : kSteps)
                if (opaque(x + s[0], y + s[1])) {
                    // The first match in the order of kSteps wins.
                    p = Pixel(x + s[0], y + s[1]) & 0xFFFFFFu;
                    break;
                }
        }
}

// Every transparent pixel takes 32 off the alpha of its neighbours. An opaque pixel along a
// straight edge touches three of them: 255 - 96 = 159. The test for 32 stops the subtraction from
// wrapping, so 255 falls no lower than 31, while a multiple of 32 can reach 0.
void CBitmap32::SmoothEdges() {
    if (!m_valid) return;
    for (int32_t y = 0; y < m_height; ++y)
        for (int32_t x = 0; x < m_width; ++x) {
            if (Pixel(x, y) > 0xFFFFFFu) continue;
            for (int32_t ny = std::max(y - 1, 0); ny <= std::min(y + 1, m_height - 1); ++ny)
                for (int32_t nx = std::max(x - 1, 0); nx <= std::min(x + 1, m_width - 1); ++nx) {
                    uint32_t& q = m_pixels[size_t(ny) * m_width + nx];
                    if ((q >> 24) >= 32) q -= 32u << 24;
                }
        }
}

// Returns a new bitmap the caller must delete, or null when the source is invalid or the block
// cannot be made.
static TBitmap* ToTBitmap(const CBitmap32& b, int32_t format, int bytesPerPixel) {
    if (!b.IsValid()) return nullptr;
    // Held by a unique_ptr so that the early return below frees it.
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetFormat(format);
    bitmap->SetWidth(b.GetWidth());
    bitmap->SetHeight(b.GetHeight());
    int32_t stride = 0;
    uint8_t* pixels = bitmap->Lock(0, nullptr, &stride);
    if (!pixels) return nullptr;
    for (int32_t y = 0; y < b.GetHeight(); ++y) {
        uint8_t* out = pixels + int64_t(y) * stride;
        for (int32_t x = 0; x < b.GetWidth(); ++x, out += bytesPerPixel) {
            const uint32_t p = b.Pixel(x, y);
            // Writes the low byte first: blue, green, red and, with 4 bytes, alpha. With 3 bytes
            // the alpha is dropped.
            for (int i = 0; i < bytesPerPixel; ++i) out[i] = uint8_t(p >> (8 * i));
        }
    }
    return bitmap.release();
}

TBitmap* CBitmap32::ToTBitmap24() const { return ToTBitmap(*this, BITMAP_FORMAT_24BPP, 3); }
TBitmap* CBitmap32::ToTBitmap32() const { return ToTBitmap(*this, BITMAP_FORMAT_32BPP, 4); }

// FromStream reads these fields back in the same order. An invalid bitmap is just the version and
// a 0.
void CBitmap32::Save(CStream* stream) const {
    stream->WriteInteger(BITMAP32_STREAM_VERSION);
    stream->WriteInteger(m_valid ? 1 : 0);
    if (!m_valid) return;
    stream->WriteInteger(m_width);
    stream->WriteInteger(m_height);
    CStream pixels(m_byteSize);
    if (m_byteSize > 0) pixels.WriteBytes(m_pixels.data(), m_byteSize);
    stream->WriteCompressed(&pixels);
}

CBitmap32 CBitmap32::FromStream(CStream* stream) {
    CBitmap32 b;
    if (!stream) return b;
    const int32_t version = stream->ReadInteger();
    if (version != BITMAP32_STREAM_VERSION && version != BITMAP32_STREAM_VERSION_RAW) return b;
    // Only the newer version has the valid flag; the raw one goes straight on to the width.
    if (version == BITMAP32_STREAM_VERSION && stream->ReadInteger() == 0) return b;
    const int32_t width = stream->ReadInteger();
    const int32_t height = stream->ReadInteger();
    const int64_t bytes = PixelBytes(width, height);
    // Refuses a bad size before the pixel data is unpacked.
    if (bytes < 0) return b;
    const std::unique_ptr<CStream> pixels =
        version == BITMAP32_STREAM_VERSION ? stream->ZDecompressStream() : stream->ReadStream();
    // Fewer bytes than the size calls for make the result invalid; extra bytes are ignored by the
    // copy below.
    if (!pixels || pixels->GetSize() < bytes || !b.Allocate(width, height)) return CBitmap32();
    if (bytes > 0) std::memcpy(b.m_pixels.data(), pixels->GetBuffer(), size_t(bytes));
    return b;
}
