// Bitmap.h: the CPU-side images that carry pixels between files, sprites, backgrounds, surfaces and textures.
//
// TBitmap (behind IBitmap) keeps an image as a BMP file held in memory without its "BM" magic (the "image block")
// and gives row access to it; BitmapLoader (behind IBitmapLoader) wraps a raw 32-bit image and hands it out as a
// TBitmap. CBitmap32 is the working format of sprite and background frames: a plain array of 32-bit pixels, rows
// top-down, with fills, gradients, conversions, copies, crops, resizing, alpha operations and a stream record.
//
// Image block layout (offsets into the block, little-endian): 0 file size, 4 reserved, 8 pixel data offset,
// 12 header size (40), 16 width, 20 height, 24 planes, 26 bits per pixel, 28 compression, up to 52; the palette of
// a palette image follows the header. The pixel data offset stored in a block always counts from the block start
// (a BMP file's offset, which counts from the file start, is converted when the file is loaded). Rows in a block
// are top-down and unpadded.
//
// CBitmap32 channel placement follows the source: pixels made from colours hold alpha in bits 24-31 and the
// colour's red, green, blue in bits 16-23, 8-15, 0-7; pixels converted from a TBitmap hold its first three bytes in
// bits 0-23 (blue, green, red for BMP data; red, green, blue for decoded images). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CStream;

// Pixel format codes of TBitmap (from bits per pixel: 1, 4, 8, 15, 16, 24, anything else 32).
enum : int32_t {
    BITMAP_FORMAT_1BPP = 1,
    BITMAP_FORMAT_4BPP = 2,
    BITMAP_FORMAT_8BPP = 3,
    BITMAP_FORMAT_15BPP = 4,
    BITMAP_FORMAT_16BPP = 5,
    BITMAP_FORMAT_24BPP = 6,
    BITMAP_FORMAT_32BPP = 7,
};

// Size of the in-memory header (the file header without its magic plus the 40-byte info header).
constexpr uint32_t BITMAP_HEADER_SIZE = 52;

int32_t TBitmap_FormatFromBitCount(int32_t bitsPerPixel);
int32_t TBitmap_BitCountFromFormat(int32_t format);
// Bytes in one unpadded row of a format (a partial byte at the end of a 1- or 4-bit row counts).
int64_t TBitmap_RowBytes(int32_t format, int32_t width);

class IBitmap {
public:
    virtual ~IBitmap() = default;
    // Frees the image; when the stream is not at its end and starts with "BM", loads the BMP file it holds.
    // True when an image was loaded.
    virtual bool LoadFromStream(CStream* stream) = 0;
    virtual void SetWidth(int32_t width) = 0;
    virtual int32_t GetWidth() const = 0;
    virtual void SetHeight(int32_t height) = 0;
    virtual int32_t GetHeight() const = 0;
    virtual void SetFormat(int32_t format) = 0;
    virtual int32_t GetFormat() const = 0;
    // The pixels (made zeroed on first use); *rowPointer := the start of `row`, *stride := the row length. Null
    // when the image is too large to hold.
    virtual uint8_t* Lock(int32_t row, uint8_t** rowPointer, int32_t* stride) = 0;
    virtual void Unlock(uint8_t* pixels) = 0;
    virtual void CopyFrom(const IBitmap* other) = 0;
    virtual void Free() = 0;
    virtual void* GetAux() const = 0;
    // Takes over a block made by the memory manager (a 32-bit image in the block layout).
    virtual void Attach(uint8_t* block, uint32_t size) = 0;
    // The image block and its size (null when there is none).
    virtual const uint8_t* GetBlock(uint32_t* size) const = 0;
};

class TBitmap final : public IBitmap {
public:
    TBitmap() = default; // format 32 bits, no block, 0 x 0
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    bool LoadFromStream(CStream* stream) override;
    void SetWidth(int32_t width) override;
    int32_t GetWidth() const override { return m_width; }
    void SetHeight(int32_t height) override;
    int32_t GetHeight() const override { return m_height; }
    void SetFormat(int32_t format) override;
    int32_t GetFormat() const override { return m_format; }
    uint8_t* Lock(int32_t row, uint8_t** rowPointer, int32_t* stride) override;
    void Unlock(uint8_t*) override {}
    void CopyFrom(const IBitmap* other) override;
    void Free() override;
    void* GetAux() const override { return m_aux; }
    void Attach(uint8_t* block, uint32_t size) override;
    const uint8_t* GetBlock(uint32_t* size) const override;

    // Reads a whole BMP file from the stream (from its start). The header is checked against the data: a header
    // size of at least 40, one plane, no compression (bit fields are taken as the plain layout), 1, 4, 8, 16, 24 or
    // 32 bits per pixel, a positive width, a non-zero height (a negative one is a top-down file) and rows,
    // padded to 4 bytes as the file stores them, that lie inside the file. Anything else leaves the bitmap empty
    // with a line on the debug console. 8-bit images become 32-bit (alpha 255 over their palette colour).
    bool LoadBMP(CStream* stream);

    int32_t GetStride() const { return m_stride; }
    int32_t GetChangeCount() const { return m_changes; }

private:
    void UpdateStride();
    void FreeBlock();
    bool ReadHeader(); // pixels, width, height, format and stride from the block; false when they do not fit

    uint8_t* m_block = nullptr;
    void* m_aux = nullptr;
    uint8_t* m_pixels = nullptr;
    uint32_t m_blockSize = 0;
    int32_t m_format = BITMAP_FORMAT_32BPP;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_stride = 0;
    int32_t m_changes = -1;
};

// Builds a 32-bit image block around a copy of the pixels (width x height x 4 bytes).
uint8_t* TBitmap_MakeBlock32(const void* pixels, int32_t width, int32_t height, uint32_t* blockSize);

class IBitmapLoader {
public:
    virtual ~IBitmapLoader() = default;
    virtual bool IsAnimated() const = 0;
    virtual int32_t GetFrameCount() const = 0;
    // A new bitmap the caller owns, or null when n is not a frame.
    virtual TBitmap* GetFrame(int32_t n) const = 0;
};

class BitmapLoader final : public IBitmapLoader {
public:
    // Wraps a copy of width x height 32-bit pixels.
    BitmapLoader(const void* pixels, int32_t width, int32_t height);
    ~BitmapLoader() override;
    BitmapLoader(const BitmapLoader&) = delete;
    BitmapLoader& operator=(const BitmapLoader&) = delete;

    bool IsAnimated() const override { return false; }
    int32_t GetFrameCount() const override { return m_block ? 1 : 0; }
    TBitmap* GetFrame(int32_t n) const override;

private:
    uint8_t* m_block = nullptr;
    uint32_t m_blockSize = 0;
};

struct BitmapBounds {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

class CBitmap32 {
public:
    CBitmap32() = default; // invalid
    virtual ~CBitmap32() = default;
    CBitmap32(CBitmap32&&) = default;
    CBitmap32& operator=(CBitmap32&&) = default;
    CBitmap32(const CBitmap32&) = delete;
    CBitmap32& operator=(const CBitmap32&) = delete;

    // Sizes below 1 become 1; every pixel alpha 255 over the colour (red in the colour's low byte).
    static CBitmap32 CreateFilled(int32_t width, int32_t height, uint32_t colour);
    // Kind 0 horizontal, 1 vertical, 2 rectangle, 3 ellipse, 4 and 5 mirrored horizontal and vertical; any other
    // kind is black.
    static CBitmap32 CreateGradient(int32_t width, int32_t height, uint32_t colour1, uint32_t colour2, int32_t kind);
    // 24- and 32-bit bitmaps only (else invalid): the first three bytes of each pixel with alpha 255.
    static CBitmap32 FromTBitmap(IBitmap* bitmap, bool removeBackground, bool smooth);
    static CBitmap32 FromBitmap(IBitmap* bitmap, bool removeBackground, bool smooth);
    // 32-bit bitmaps only (else invalid): the pixels unchanged, alpha included.
    static CBitmap32 FromBitmapMasked(IBitmap* bitmap, bool removeBackground, bool smooth);
    static CBitmap32 FromBitmapChoice(IBitmap* bitmap, bool a, bool b, bool masked);
    static CBitmap32 Copy(const CBitmap32& other);
    // Valid only when the rectangle lies inside a valid source.
    static CBitmap32 SubRect(const CBitmap32& other, int32_t x, int32_t y, int32_t width, int32_t height);
    // The stream record (versions 540 and 800); invalid for anything else or a record that does not hold the
    // pixels it declares.
    static CBitmap32 FromStream(CStream* stream);
    // width x height pixels (straight RGBA bytes of a decoded image, or any 32-bit words) copied as they are.
    static CBitmap32 FromPixels(const void* pixels, int32_t width, int32_t height);

    void Assign(const CBitmap32& other);
    // Nearest neighbour; nothing when invalid, when the size is unchanged or when a side is below 1.
    void Resize(int32_t width, int32_t height);
    BitmapBounds GetOpaqueBounds() const;
    void SetAlpha(uint8_t alpha);
    void AlphaFromBrightness(const CBitmap32& other);
    void RemoveBackground();
    void FillEdgeColours();
    void SmoothEdges();
    // New bitmaps the caller owns (null when invalid).
    TBitmap* ToTBitmap24() const;
    TBitmap* ToTBitmap32() const;
    void Clear();
    void Save(CStream* stream) const;

    bool IsValid() const { return m_valid; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // The pixels (null when invalid) and their byte size.
    uint32_t* GetPixelBuffer(int32_t* byteSize);
    const uint32_t* Pixels() const { return m_valid ? m_pixels.data() : nullptr; }
    uint32_t* Pixels() { return m_valid ? m_pixels.data() : nullptr; }
    uint32_t Pixel(int32_t x, int32_t y) const { return m_pixels[static_cast<size_t>(y) * m_width + x]; }

    // Each of red, green and blue is c1 x (1 - t) + c2 x t rounded; the result is a game colour (red low).
    static uint32_t Lerp(uint32_t colour1, uint32_t colour2, double t);

private:
    // Valid, width x height pixels (zeroed), or invalid when the size cannot be held.
    bool Allocate(int32_t width, int32_t height);
    static CBitmap32 FromRows(IBitmap* bitmap, bool keepAlpha);

    bool m_valid = false;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_byteSize = 0;
    std::vector<uint32_t> m_pixels;
};

// Version numbers of the bitmap stream record.
constexpr int32_t BITMAP32_STREAM_VERSION = 540;
constexpr int32_t BITMAP32_STREAM_VERSION_RAW = 800;
