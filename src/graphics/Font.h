// Font.h: game fonts (CFontQV): the glyph records of a font, the font table, and the four sources of fonts: the
// FONT chunk (glyphs on a texture-page entry), font files added at run time (FreeType, glyphs rasterised into a
// per-font glyph cache as they are first drawn), sprites whose frames are the glyphs, and the default font.
//
// FONT chunk (little-endian, offsets from the start of the file, 0 = none): u32 count n, n u32 entry offsets (0
// leaves the table entry empty). Entry words: asset name, face name, size (an int32 that is not negative, else a
// float whose negation is the size), bold, italic, range word (bits 0-15 first character, 16-23 charset when not 0,
// 24-31 antialias level + 1 when not 0), last character, offset of the sheet's TPageEntry, scale x (f32), scale y
// (f32), y offset (int32; only for header version 17 and later), glyph count g, then g offsets of glyph records in
// ascending character order. A glyph record: int16 character, x, y, width, height, advance, x offset, kerning count
// k, then k pairs (int16 other character, int16 amount) that are carried but never applied. Every offset, count
// and record is checked against the file: a bad entry refuses the chunk with a one-line reason.
//
// Glyph cache (font files): a square texture of cells, each as wide as the face's largest advance and as high as
// its line, 2 pixels apart; a glyph is rasterised into a cell when first drawn; when every cell is taken the cell
// filled longest ago is reused (the batch is flushed first when that cell's glyph was drawn this frame). A glyph
// image larger than its cell is cut to the cell (its drawn rectangle too), so it never writes into a neighbouring
// cell or past the texture.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TPageEntry;
struct FontFace;
class GlyphCache;

struct FontGlyph {
    uint16_t code = 0;
    int16_t x = 0, y = 0, width = 0, height = 0, advance = 0, xOffset = 0;
    int16_t kerningCount = 0;
};

class CFontQV {
public:
    CFontQV();
    virtual ~CFontQV();
    CFontQV(const CFontQV&) = delete;
    CFontQV& operator=(const CFontQV&) = delete;

    // The glyph of a character, else the glyph of U+25AF, else null. A font file's glyph is placed in its cache
    // first when it is not there, and its cell stamped with the current frame.
    FontGlyph* FindGlyph(uint32_t c);
    int GetAdvance(uint32_t c);
    // height x scale y, truncated toward zero.
    int GetHeight() const;
    // The sheet's texture-page entry when there is one, else the cache texture id (as a pointer-sized value).
    int64_t GetTexture() const;
    // The texture id the glyph quads of a texture font are drawn from (the sheet's page or the cache), -1 none.
    int TextureId() const;

    // Text drawing (Text.cpp): the width of a line of 32-bit characters (0-terminated) and its four draw forms.
    int GetLineWidth(const uint32_t* line);
    void DrawLine(float x, float y, const uint32_t* line, uint32_t colour, float alpha);
    void DrawLineColour(float x, float y, const uint32_t* line, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                        float alpha);
    void DrawLineTransformed(float x, float y, const uint32_t* line, float xs, float ys, float angle, uint32_t colour,
                             float alpha);
    void DrawLineTransformedColour(float x, float y, const uint32_t* line, float xs, float ys, float angle, uint32_t c1,
                                   uint32_t c2, uint32_t c3, uint32_t c4, float alpha);

    std::string faceName;
    TPageEntry* sheet = nullptr;
    std::vector<FontGlyph> glyphs; // ascending by character
    std::vector<uint8_t> fileData; // a font file, held while FreeType uses it
    GlyphCache* cache = nullptr;
    FontFace* face = nullptr;
    std::vector<int32_t> slotOf; // font files: each glyph's cache slot, -1 when not in the cache
    int32_t fileSize = 0;
    float size = 12;
    int32_t yOffset = 0;
    int32_t charset = 0;
    int32_t antialias = 0;
    int32_t first = 32, last = 128;
    int32_t sprite = -1;
    int32_t height = 0;
    int32_t cacheTexture = -1;
    float scaleX = 1, scaleY = 1;
    float texelInset = 0.5f;
    bool bold = false, italic = false;
    bool valid = true;
    // A sheet entry the font owns (the default font's whole-texture entry), and a texture it made.
    TPageEntry* ownSheet = nullptr;
    int32_t ownTexture = -1;

private:
    FontGlyph* Lookup(uint32_t c);
};

// The glyph cache of a font file.
class GlyphCache {
public:
    ~GlyphCache();
    // A side x side texture of slots (at most `wanted`, at least 1) of cells cellWidth x cellHeight; a cell larger
    // than the texture allows is cut to it. False when no texture could be made.
    bool Init(int side, int cellWidth, int cellHeight, int wanted);
    // Places the font's glyph i in the slot filled longest ago; false when it could not be rasterised (the glyph
    // then keeps no slot).
    bool Place(CFontQV& font, int glyph, int64_t frame, bool antialias);
    void Touch(int slot, int64_t frame) { slots[size_t(slot)].lastUse = frame; }

    struct Slot {
        int glyph = -1;
        int x = 0, y = 0;
        int64_t lastUse = -1;
    };
    std::vector<Slot> slots;
    size_t placed = 0; // placements so far (the next slot is the one filled longest ago)
    int textureId = -1;
    int cellWidth = 0, cellHeight = 0;
    int side = 0;
    static constexpr int kGap = 2;
};

// The current frame number that stamps cache use (advanced once per drawn frame).
int64_t Font_CurrentFrame();

// ---- the font table ----
bool Font_Load(const uint8_t* payload, uint32_t size, const uint8_t* image);
// Readies FreeType and empties the table (before the game data is read).
void Font_InitFreeType();
// Frees every font and empties the table (shutdown).
void Font_Shutdown();
CFontQV* Font_Get(int index);
bool Font_Exists(int index);
const char* Font_GetName(int index); // "<undefined>" when missing
int Font_GetCount();
int Font_CountLive();
int Font_FindByName(const char* name);
// font_add: a font file from the save area, else the bundle; the new index or -1.
int Font_Add(const char* fileName, float size, bool bold, bool italic, int first, int last);
// The same font made from a file's bytes (the default font and tests); null when FreeType cannot use them.
CFontQV* Font_MakeFromFileData(std::vector<uint8_t> data, const char* faceName, float size, bool bold, bool italic,
                               int first, int last, int antialias);
// Stores a font under "__newfont<index>" in a new entry; its index.
int Font_Append(CFontQV* font);
bool Font_Delete(int index);

// What a sprite font needs of its sprite (gathered by the sprite layer): its size and, per frame, the left and
// right edges that the glyph spans (the frame's trimmed area when proportional, else 0 and the width).
struct FontSpriteSource {
    int sprite = -1;
    int width = 0, height = 0;
    std::vector<int> left, right; // one per frame; no frames: no font
};
// A font from a sprite: character j of the UTF-8 map is frame j (as many as both have), a space appended when none
// is given; null when the sprite has no frames.
CFontQV* Font_MakeFromSprite(const FontSpriteSource& sprite, const char* characters, int separation);
int Font_AddSpriteExt(const FontSpriteSource& sprite, const char* characters, int separation);
// The characters first, first + 1, ... one per frame, as UTF-8.
std::string Font_SpriteCharacters(int first, int frames);
// Replaces the font at the index (its name stays) by a sprite font; false outside the table or when no font
// results.
bool Font_ReplaceSpriteExt(int index, const FontSpriteSource& sprite, const char* characters, int separation);

// How sprite fonts draw their frames (lent by the sprite layer): the whole frame with a colour, or a part with
// four corner colours; angles in degrees. Unset: sprite fonts draw nothing.
struct FontSpriteDrawing {
    bool (*exists)(int sprite) = nullptr;
    void (*draw)(int sprite, int frame, float x, float y, float xs, float ys, float angle, uint32_t colour,
                 float alpha) = nullptr;
    void (*drawGeneral)(int sprite, int frame, float x, float y, float xs, float ys, float angle, uint32_t c1,
                        uint32_t c2, uint32_t c3, uint32_t c4, float alpha) = nullptr;
};
extern FontSpriteDrawing g_FontSpriteDrawing;

// Registers the FONT reader and the table's reset before each load.
void Fonts_Install();
