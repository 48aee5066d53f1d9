// Font.cpp: the font record, the FONT reader, the font table, fonts from font files with their glyph cache, and
// sprite fonts.
#include "graphics/Font.h"

#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "foundation/Hooks.h"
#include "gamedata/GameData.h"
#include "gamedata/Header.h"
#include "gpu/Batcher.h"
#include "gpu/Textures.h"
#include "graphics/FontSettings.h"
#include "graphics/TextureTable.h"
#include "platform/FontFace.h"
#include "value/JSString.h"
#include "vm/CodeImageReader.h"
#include "world/BuiltinVariables.h"

#include <algorithm>
#include <cstring>
#include <optional>

// Holds the table of fonts, indexed by font id, and builds fonts from three sources: FONT chunk
// entries with a ready glyph sheet, font files whose glyphs are rendered on demand into a cache
// texture, and sprites with one frame per character. All three end as glyph records sorted by
// code, which Lookup searches. For a font with a cache, FindGlyph also places a missing glyph in a
// cell, which may push out an older one. The table owns its fonts: deleting one first flushes
// queued drawing when the font has a cache or a texture of its own.
FontSpriteDrawing g_FontSpriteDrawing;
QV_HOOKS(QV_HOOK(g_FontSpriteDrawing));

namespace {

std::vector<CFontQV*> s_fonts;
std::vector<std::string> s_names;

// U+25AF, a hollow upright box, is looked up in place of any character the font lacks.
constexpr uint32_t kMissingGlyph = 0x25AF;

int16_t Clamp16(int v) { return int16_t(std::clamp(v, -32768, 32767)); }

// Returns false whatever the reason, so that a loader can record the error and leave in one
// statement.
bool Refuse(const std::string& why) {
    CodeImage_SetLoadError("FONT: " + why);
    return false;
}

// Must run before slotOf is filled: slotOf and the cache slots refer to glyphs by position, so a
// later sort or insertion would mix them up. The sort is stable and Lookup finds the first match,
// so of two records with the same code the one added first wins.
void SortGlyphs(CFontQV* f) {
    std::stable_sort(f->glyphs.begin(), f->glyphs.end(),
                     [](const FontGlyph& a, const FontGlyph& b) { return a.code < b.code; });
}

int LargestGlyphHeight(const CFontQV* f) {
    int h = 0;
    for (const FontGlyph& g : f->glyphs) h = std::max(h, int(g.height));
    return h;
}

void FreeAll() {
    for (CFontQV* f : s_fonts) delete f;
    s_fonts.clear();
    s_names.clear();
}

// One FONT entry at `at` into a fresh font; false with the reason in *why.
CFontQV* ReadEntry(ImageReader& r, uint32_t at, bool withYOffset, std::string* name, std::string* why) {
    // The longer entry has a y offset as its eleventh word. The glyph count is the last word in
    // both forms, at index 10 or 11.
    const uint32_t words = withYOffset ? 12 : 11;
    uint32_t w[12] = {};
    const uint8_t* p = r.Ptr(at, uint64_t(words) * 4, "font entry");
    if (!p) {
        *why = r.Error();
        return nullptr;
    }
    std::memcpy(w, p, size_t(words) * 4);
    const char* assetName = r.String(w[0], "font name");
    const char* face = r.String(w[1], "font face name");
    uint32_t sheetAt = w[7];
    if (!r.Ok() || (sheetAt != 0 && !r.InRange(sheetAt, sizeof(TPageEntry)))) {
        *why = r.Ok() ? "the glyph sheet's entry at offset " + std::to_string(sheetAt) + " lies outside the file"
                      : r.Error();
        return nullptr;
    }
    auto* f = new CFontQV;
    *name = assetName ? assetName : "";
    f->faceName = face ? face : "";
    // A word that is not negative is the size as an integer. Otherwise its bits are a float with
    // the sign set, and the size is its negation: the bits of -12.5f read as a negative integer
    // and give 12.5.
    const int32_t sizeWord = int32_t(w[2]);
    if (sizeWord >= 0) {
        f->size = float(sizeWord);
    } else {
        float v;
        std::memcpy(&v, &w[2], 4);
        f->size = -v;
    }
    f->bold = w[3] != 0;
    f->italic = w[4] != 0;
    f->first = int32_t(w[5] & 0xFFFF);
    // The upper half of the word packs two bytes, and a zero in either keeps the record's default.
    // The top byte is stored one higher than its value, so that 0 can mean "not given": 4 gives an
    // antialias of 3, and 1 gives 0.
    if ((w[5] >> 16) & 0xFF) f->charset = int32_t((w[5] >> 16) & 0xFF);
    if (w[5] >> 24) f->antialias = int32_t(w[5] >> 24) - 1;
    f->last = int32_t(w[6]);
    // The image is the loader's own writable copy; the entry is used in place.
    f->sheet = sheetAt ? reinterpret_cast<TPageEntry*>(const_cast<uint8_t*>(r.Base()) + sheetAt) : nullptr;
    std::memcpy(&f->scaleX, &w[8], 4);
    std::memcpy(&f->scaleY, &w[9], 4);
    f->yOffset = withYOffset ? int32_t(w[10]) : 0;
    const uint32_t count = w[words - 1];
    const uint64_t table = uint64_t(at) + uint64_t(words) * 4;
    // Checked before the reserve below, so a damaged count is refused instead of asking for a huge
    // allocation.
    if (!r.InRange(table, uint64_t(count) * 4)) {
        *why = std::to_string(count) + " glyph offsets run past the end of the file";
        delete f;
        return nullptr;
    }
    f->glyphs.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t g = Image_ReadU32(r.Base() + table + 4 * uint64_t(i));
        int16_t v[8];
        const uint8_t* gp = r.Ptr(g, sizeof v, "glyph record");
        if (gp) std::memcpy(v, gp, sizeof v);
        // A record is eight 16-bit values followed by 4 bytes for each kerning pair. With a count
        // of 3, 12 more bytes must lie inside the file after the first 16. The pairs are only
        // range-checked here; the glyph keeps just their count.
        if (!gp || v[7] < 0 || !r.InRange(uint64_t(g) + sizeof v, uint64_t(uint16_t(v[7])) * 4)) {
            *why = "glyph " + std::to_string(i) + " at offset " + std::to_string(g) + " does not lie inside the file";
            delete f;
            return nullptr;
        }
        FontGlyph fg;
        fg.code = uint16_t(v[0]);
        fg.x = v[1], fg.y = v[2], fg.width = v[3], fg.height = v[4], fg.advance = v[5], fg.xOffset = v[6];
        fg.kerningCount = v[7];
        f->glyphs.push_back(fg);
    }
    // The lookup is a binary search: records out of order are put in order rather than missed.
    SortGlyphs(f);
    f->height = LargestGlyphHeight(f);
    return f;
}

void ReportFaceError(const FontFaceError& e, const char* fileName) {
    switch (e.step) {
    case FontFaceError::Init: DebugConsole->Output("Error while initialising FreeType %d\n", e.code); break;
    case FontFaceError::Open:
        DebugConsole->Output("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", e.code, e.code, fileName);
        break;
    case FontFaceError::Size:
        DebugConsole->Output("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", e.code, e.code);
        break;
    case FontFaceError::CharMap:
        DebugConsole->Output("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n", e.code,
                             e.code);
        break;
    case FontFaceError::None: break;
    }
}

} // namespace

// ---- the font record ----

CFontQV::CFontQV() = default;

// The table entry has to be unregistered before the sheet it points to is deleted.
CFontQV::~CFontQV() {
    // Glyphs queued from this font's textures are drawn before the textures go.
    if (cache || ownTexture >= 0) GR_D3D_Flush();
    delete cache;
    FontFace_Close(face);
    if (ownSheet) {
        TPE_Unregister(ownSheet);
        delete ownSheet;
    }
    if (ownTexture >= 0) Texture_Free(ownTexture);
}

// Codes above 0xFFFF are turned away because records hold 16 bits. The result points into glyphs,
// or is null when no record has exactly this code.
FontGlyph* CFontQV::Lookup(uint32_t c) {
    if (c > 0xFFFF) return nullptr;
    auto it = std::lower_bound(glyphs.begin(), glyphs.end(), c,
                               [](const FontGlyph& g, uint32_t code) { return g.code < code; });
    return it != glyphs.end() && it->code == c ? &*it : nullptr;
}

// The way to get a glyph for drawing, since it makes sure that the glyph has a cell. Null means
// that neither the character nor the missing-glyph box is in the font.
FontGlyph* CFontQV::FindGlyph(uint32_t c) {
    FontGlyph* g = Lookup(c);
    if (!g && c != kMissingGlyph) g = Lookup(kMissingGlyph);
    if (!g || !cache) return g;
    const int i = int(g - glyphs.data());
    const int64_t frame = Font_CurrentFrame();
    // Coordinates of -1, -1 mark a glyph without a cell. Place fills in slotOf, so the slot is
    // read only afterwards; it is still -1 if placing failed. Touch then tells the slot that the
    // glyph is used in this frame, which Place checks before reusing the cell.
    if (g->x == -1 && g->y == -1) cache->Place(*this, i, frame, antialias != 0);
    if (slotOf[size_t(i)] >= 0) cache->Touch(slotOf[size_t(i)], frame);
    return g;
}

int CFontQV::GetAdvance(uint32_t c) {
    // Measuring needs no cache cell: the record alone.
    FontGlyph* g = Lookup(c);
    if (!g && c != kMissingGlyph) g = Lookup(kMissingGlyph);
    return g ? g->advance : 0;
}

// The scaled height is truncated: 17 at a scale of 1.5 is 25.5 and gives 25.
int CFontQV::GetHeight() const { return int(float(height) * scaleY); }

// The result is one of two kinds of value: the address of the texture-page entry when there is a
// sheet, otherwise the plain number in cacheTexture. TextureId gives the texture's own number in
// both cases.
int64_t CFontQV::GetTexture() const {
    if (sheet) return int64_t(reinterpret_cast<uintptr_t>(sheet));
    return cacheTexture;
}

int CFontQV::TextureId() const {
    if (sheet) return sheet->texture;
    return cache ? cache->textureId : -1;
}

int64_t Font_CurrentFrame() { return g_BatchCounters.frame; }

// ---- the glyph cache ----

GlyphCache::~GlyphCache() {
    if (textureId >= 0) Texture_Free(textureId);
}

// Creates the page and lays out its cells. The number of cells is the number wanted, cut to what
// the page holds but at least one, so a font may have more glyphs than cells and Place then reuses
// them. False means that the texture could not be created.
bool GlyphCache::Init(int sideIn, int cellW, int cellH, int wanted) {
    side = std::clamp(sideIn, 64, 8192);
    // A cell never reaches past the texture's edge.
    cellWidth = std::clamp(cellW, 1, side - 2 * kGap);
    cellHeight = std::clamp(cellH, 1, side - 2 * kGap);
    const int across = (side - 2 * kGap) / (cellWidth + kGap), down = (side - 2 * kGap) / (cellHeight + kGap);
    const int count = std::max(1, std::min(wanted, across * down));
    std::vector<uint8_t> empty(size_t(side) * size_t(side), 0);
    textureId = Texture_CreateGlyphPage(side, side, empty.data());
    if (textureId < 0) return false;
    slots.assign(size_t(count), Slot{});
    int x = kGap, y = kGap;
    for (Slot& s : slots) {
        // Starts a new row when another cell would cross the right edge. The count was limited to
        // across * down, so the rows end before the bottom edge.
        if (x > side - cellWidth - kGap) {
            x = kGap;
            y += cellHeight + kGap;
        }
        s.x = x;
        s.y = y;
        x += cellWidth + kGap;
    }
    return true;
}

// Gives the glyph a cell, taking it from its present owner if need be, and renders the glyph into
// it. Glyph and slot refer to each other by index, through slotOf and Slot::glyph, and both sides
// must change together. False, with nothing changed, when the page has no pixels or no slots.
bool GlyphCache::Place(CFontQV& font, int glyph, int64_t frame, bool antialias) {
    D3DTexture* t = Texture_GetBackend(textureId);
    if (!t || !t->pixels || slots.empty()) return false;
    // Slots are taken in the order they were filled: the one filled longest ago is reused.
    const size_t n = slots.size();
    // Cells are handed out from the last to the first and then round again: with 4 slots the order
    // is 3, 2, 1, 0, 3. A recent use does not protect a cell from being taken.
    const int index = int(n - 1 - placed % n);
    ++placed;
    Slot& s = slots[size_t(index)];
    if (s.glyph >= 0) {
        if (s.lastUse == frame) GR_D3D_Flush(); // queued text still shows the old glyph
        FontGlyph& old = font.glyphs[size_t(s.glyph)];
        // Back to the "no cell" mark, so that FindGlyph places the old glyph afresh the next time
        // it is asked for.
        old.x = old.y = -1;
        font.slotOf[size_t(s.glyph)] = -1;
    }
    FontGlyph& g = font.glyphs[size_t(glyph)];
    g.x = int16_t(s.x);
    g.y = int16_t(s.y);
    s.glyph = glyph;
    s.lastUse = frame;
    font.slotOf[size_t(glyph)] = index;
    const size_t pitch = size_t(t->width) * 4;
    for (int row = 0; row < cellHeight; ++row) {
        uint8_t* p = t->pixels + size_t(s.y + row) * pitch + size_t(s.x) * 4;
        // Clears the whole cell to white with zero alpha, or parts of a larger old glyph would
        // stay visible around a smaller new one. The glyph's coverage then goes into the alpha
        // byte alone.
        for (int col = 0; col < cellWidth; ++col, p += 4) p[0] = p[1] = p[2] = 255, p[3] = 0;
    }
    // What lies beyond the cell is cut off, in the pixels and in the rectangle drawn.
    g.width = int16_t(std::clamp(int(g.width), 0, cellWidth));
    g.height = int16_t(std::clamp(int(g.height), 0, cellHeight));
    FontGlyphImage image;
    // Without a face, or when rendering fails, the cell stays blank but still belongs to the
    // glyph, so later lookups do not try again until it is pushed out.
    if (font.face && FontFace_Render(font.face, g.code, antialias, &image)) {
        // Rows that would fall below the cell are dropped: in a cell 20 high, an image of 10 rows
        // starting at row 15 keeps 5.
        const int rows = std::min(image.rows, cellHeight - std::min(image.top, cellHeight));
        const int cols = std::min(image.width, cellWidth);
        for (int r = 0; r < rows; ++r) {
            uint8_t* p = t->pixels + size_t(s.y + image.top + r) * pitch + size_t(s.x) * 4;
            const uint8_t* from = image.coverage.data() + size_t(r) * size_t(image.width);
            for (int c = 0; c < cols; ++c) p[size_t(c) * 4 + 3] = from[c];
        }
    }
    // Everything above changed only the texture's pixels in memory; this sends the one cell to the
    // graphics side.
    GR_D3D_UploadTextureRect(t, s.x, s.y, cellWidth, cellHeight);
    return true;
}

// ---- the table ----

bool Font_Load(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    FreeAll();
    const uint32_t imageSize = image == CodeImage_Base() ? CodeImage_Size() : 0;
    if (!image || imageSize == 0) return Refuse("the chunk is not inside the loaded game file");
    if (size < 4) return Refuse("the chunk is too short for its count");
    const uint32_t n = Image_ReadU32(payload);
    if (n > (size - 4) / 4)
        return Refuse(std::to_string(n) + " entry offsets run past the end of the chunk (" + std::to_string(size) +
                      " bytes)");
    ImageReader r(image, imageSize);
    // Header version 17 and later use the 12-word entry. A wrong choice here would shift the glyph
    // count and the offset table by one word.
    const bool withYOffset = g_GameHeader.version >= 17;
    s_fonts.assign(n, nullptr);
    s_names.assign(n, std::string());
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = Image_ReadU32(payload + 4 + 4 * i);
        // An offset of 0 leaves an empty slot, so the fonts after it keep their ids.
        if (at == 0) continue;
        std::string why;
        CFontQV* f = ReadEntry(r, at, withYOffset, &s_names[i], &why);
        if (!f) {
            // One bad entry refuses the whole chunk: the fonts already read are freed, and no
            // half-filled table remains.
            FreeAll();
            return Refuse("entry " + std::to_string(i) + ": " + why);
        }
        s_fonts[i] = f;
    }
    return true;
}

// Despite its name it only frees the fonts and empties the table; as the reset hook it does so
// when the game data is reset.
void Font_InitFreeType() { FreeAll(); }
void Font_Shutdown() { FreeAll(); }

CFontQV* Font_Get(int index) { return index >= 0 && size_t(index) < s_fonts.size() ? s_fonts[size_t(index)] : nullptr; }

bool Font_Exists(int index) { return Font_Get(index) != nullptr; }

const char* Font_GetName(int index) { return Font_Exists(index) ? s_names[size_t(index)].c_str() : "<undefined>"; }

int Font_GetCount() { return int(s_fonts.size()); }

int Font_CountLive() {
    return int(std::count_if(s_fonts.begin(), s_fonts.end(), [](CFontQV* f) { return f != nullptr; }));
}

// The lowest matching id wins. Empty slots are skipped, as their names may be empty strings that
// an empty search would match.
int Font_FindByName(const char* name) {
    if (!name) return -1;
    for (size_t i = 0; i < s_fonts.size(); ++i)
        if (s_fonts[i] && s_names[i] == name) return int(i);
    return -1;
}

// The table takes ownership of the font. Slots freed by Font_Delete are not reused, so the new id
// is always the table's length: with 7 slots the font gets id 7 and the name "__newfont7".
int Font_Append(CFontQV* font) {
    const int index = int(s_fonts.size());
    s_fonts.push_back(font);
    s_names.push_back("__newfont" + std::to_string(index));
    return index;
}

// The slot stays behind as null, because removing it would shift the id of every later font.
bool Font_Delete(int index) {
    if (!Font_Exists(index)) return false;
    delete s_fonts[size_t(index)];
    s_fonts[size_t(index)] = nullptr;
    s_names[size_t(index)].clear();
    return true;
}

// Builds a font that keeps the file's bytes, an open face and a cache. Only metrics are read here;
// FindGlyph has the pixels rendered later. The caller owns the result, and null means that the
// face or the cache page could not be made.
CFontQV* Font_MakeFromFileData(std::vector<uint8_t> data, const char* faceName, float size, bool bold, bool italic,
                               int first, int last, int antialias) {
    auto* f = new CFontQV;
    f->faceName = faceName ? faceName : "";
    f->size = size;
    f->bold = bold;
    f->italic = italic;
    f->first = std::max(0, first);
    f->last = std::min(last, 255);
    f->antialias = antialias;
    f->fileData = std::move(data);
    f->fileSize = int32_t(std::min<size_t>(f->fileData.size(), INT32_MAX));
    FontFaceError error;
    // Opened on the font's own copy, after the move, so the bytes passed to the face belong to the
    // same object as the face.
    f->face = FontFace_Open(f->fileData.data(), f->fileData.size(), size, &error);
    if (!f->face) {
        ReportFaceError(error, f->faceName.c_str());
        delete f;
        return nullptr;
    }
    FontGlyphMetrics m;
    // The font gets a space record even if the face has no metrics for one.
    FontGlyph space;
    space.code = 32;
    if (FontFace_Metrics(f->face, 32, &m)) space.advance = Clamp16(m.advance);
    f->glyphs.push_back(space);
    const std::vector<uint32_t> characters = FontFace_Characters(f->face);
    for (uint32_t c : characters) {
        if (c == 32 || !FontFace_Metrics(f->face, c, &m)) continue; // the space record above stands for the space
        FontGlyph g;
        g.code = uint16_t(c);
        // Marks the glyph as not yet in the cache, which makes FindGlyph place it on first use.
        g.x = g.y = -1;
        g.width = Clamp16(m.width);
        g.height = Clamp16(m.height);
        g.advance = Clamp16(m.advance);
        g.xOffset = Clamp16(m.xOffset);
        f->glyphs.push_back(g);
    }
    SortGlyphs(f);
    f->height = FontFace_LineHeight(f->face);
    // The cache side: the texture page size, doubled while fewer cells fit than at the first size, halved while
    // more than four times the characters would.
    const int cellW = FontFace_MaxAdvance(f->face), cellH = f->height;
    // The 4 added to each side also keeps the divisors above zero. As an example, cells of 20 by
    // 28 count as 24 by 32, or 768 texels, so a 512 page holds 341 by area. With 50 characters, 4
    // * 51 = 204 is less than 341 and the page halves to 256; that holds 85, which is not above
    // 204, so it stops there.
    const int64_t w0 = std::clamp<int64_t>(g_GameVariables.fontTexturePageSize, 64, 8192);
    const int64_t bw = cellW + 4, bh = cellH + 4;
    int64_t w = w0;
    while (w < 8192 && w * w / (bh * bw) < (w0 / bw) * (w0 / bh)) w *= 2;
    while (w > 64 && 4 * (int64_t(characters.size()) + 1) < w * w / (bh * bw)) w /= 2;
    f->cache = new GlyphCache;
    if (!f->cache->Init(int(w), cellW, cellH, int(characters.size()) + 1)) {
        delete f;
        return nullptr;
    }
    f->cacheTexture = f->cache->textureId;
    // One entry per glyph, in the order of the sorted glyphs, with -1 for no cell.
    f->slotOf.assign(f->glyphs.size(), -1);
    f->texelInset = 0;
    return f;
}

// A file in the save area is taken before one of the same name in the bundle. Returns the new
// font's id, or -1 when the file is not found or cannot be used.
int Font_Add(const char* fileName, float size, bool bold, bool italic, int first, int last) {
    const char* name = fileName ? fileName : "";
    std::optional<std::vector<uint8_t>> data = LoadSave_ReadSaveFile(name);
    if (!data) data = LoadSave_ReadBundleFile(name);
    if (!data) {
        DebugConsole->Output("FreeType :: unable to find font file %s\n", name);
        return -1;
    }
    CFontQV* f =
        Font_MakeFromFileData(std::move(*data), name, size, bold, italic, first, last, Font_GetAddAntiAlias() ? 3 : 0);
    return f ? Font_Append(f) : -1;
}

// ---- sprite fonts ----

CFontQV* Font_MakeFromSprite(const FontSpriteSource& sprite, const char* characters, int separation) {
    // A frame needs both a left and a right edge, so the shorter list sets the number of frames.
    const size_t frames = std::min(sprite.left.size(), sprite.right.size());
    if (frames == 0) return nullptr;
    std::vector<uint32_t> codes;
    const char* text = characters ? characters : "";
    UTF8Cursor cursor{text, text, int64_t(std::strlen(text))};
    bool space = false;
    for (uint32_t c; (c = UTF8_NextCodepoint(&cursor)) != 0;) {
        space |= c == 32;
        codes.push_back(c);
    }
    auto* f = new CFontQV;
    int widest = 0;
    // The j-th character goes with frame j, and whatever is left over on either side is ignored.
    for (size_t j = 0; j < std::min(codes.size(), frames); ++j) {
        if (codes[j] > 0xFFFF) continue; // a record holds 16-bit characters only
        FontGlyph g;
        g.code = uint16_t(codes[j]);
        // In a sprite font the width field carries the frame number, not a width. Sorting by code
        // loses the original order, so the frame has to travel with the record.
        g.width = Clamp16(int(j));
        g.height = Clamp16(sprite.height);
        // With edges 2 and 9 and a separation of 1 the advance is 1 + 9 - 2 = 8, and the x offset
        // of -2 moves the frame left over its empty margin.
        g.advance = Clamp16(separation + sprite.right[j] - sprite.left[j]);
        g.xOffset = Clamp16(-sprite.left[j]);
        widest = std::max(widest, int(g.advance));
        f->glyphs.push_back(g);
    }
    // If the text names no space, one is added that is as wide as the widest advance.
    if (!space) {
        FontGlyph g;
        g.code = 32;
        g.advance = Clamp16(widest);
        f->glyphs.push_back(g);
    }
    SortGlyphs(f);
    f->first = f->glyphs.front().code;
    f->last = f->first + int(f->glyphs.size());
    f->height = sprite.height;
    f->size = 0;
    f->sprite = sprite.sprite;
    return f;
}

int Font_AddSpriteExt(const FontSpriteSource& sprite, const char* characters, int separation) {
    CFontQV* f = Font_MakeFromSprite(sprite, characters, separation);
    return f ? Font_Append(f) : -1;
}

// Writes up to `frames` consecutive characters from `first` as UTF-8, in one to four bytes each:
// 0xE9 becomes C3 A9. It stops at zero or below, since a zero would end the text for
// Font_MakeFromSprite, and above 0x10FFFF, the last Unicode code point. The 64-bit sum cannot
// overflow.
std::string Font_SpriteCharacters(int first, int frames) {
    std::string out;
    for (int64_t i = 0; i < frames; ++i) {
        const int64_t c = int64_t(first) + i;
        if (c <= 0 || c > 0x10FFFF) break;
        const uint32_t u = uint32_t(c);
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | u >> 6);
            out += char(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            out += char(0xE0 | u >> 12);
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        } else {
            out += char(0xF0 | u >> 18);
            out += char(0x80 | ((u >> 12) & 0x3F));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// The new font is built before the old one is deleted, so a failure leaves the old font in place.
// The id and the name stay as they were, and an empty slot may be filled this way too.
bool Font_ReplaceSpriteExt(int index, const FontSpriteSource& sprite, const char* characters, int separation) {
    if (index < 0 || size_t(index) >= s_fonts.size()) return false;
    CFontQV* f = Font_MakeFromSprite(sprite, characters, separation);
    if (!f) return false;
    delete s_fonts[size_t(index)];
    s_fonts[size_t(index)] = f;
    return true;
}

void Fonts_Install() {
    GameData_RegisterChunkReader("FONT", Font_Load);
    GameData_AddResetHook(Font_InitFreeType);
}
