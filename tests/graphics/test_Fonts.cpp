// Fonts and text: the FONT reader over games the tool writes (pixel-drawn sheets and sheets rasterised from a TTF),
// its refusals, glyph lookup, line splitting and wrapping, alignment and placing checked pixel by pixel, reference
// images of text drawn in every form, fonts from a TTF at run time with their glyph cache (cells reused in fill
// order, glyphs larger than their cell kept inside it), sprite fonts and the default font.
#include "GraphicsTestSupport.h"

#include "foundation/BuiltinImages.h"
#include "foundation/FileLayer.h"
#include "gamedata/GameData.h"
#include "gamedata/Header.h"
#include "gamewriter/FontWriter.h"
#include "gamewriter/GameWriter.h"
#include "gamewriter/TextureWriter.h"
#include "graphics/DrawState.h"
#include "graphics/Font.h"
#include "graphics/Text.h"
#include "graphics/TexturePages.h"
#include "graphics/TextureTable.h"
#include "world/BuiltinVariables.h"
#include "world/WorldServices.h"
#include "../GameFileBytes.h"

#include <optional>

using namespace gfxtest;

using namespace gamefile;

namespace {

constexpr int W = 160, H = 120;
const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Graphics at 160 x 120 off screen, the font reader installed, a clean text state and a black frame.
class Fonts : public ::testing::Test {
protected:
    gamefile::QuietLoading quietLoading_;
    static void SetUpTestSuite() {
        Graphics_Install();
        std::string error;
        s_started = GR_D3D_Init(nullptr, W, H, 0, &error);
        s_error = error;
    }
    static void TearDownTestSuite() { GR_Shutdown(); }
    void SetUp() override {
        ASSERT_TRUE(s_started) << "graphics did not start off screen: " << s_error;
        FontRecords_Register();
        savedNewer_ = g_NewerRuntimeMode;
        savedHeader_ = g_GameHeader;
        g_NewerRuntimeMode = true;
        GPUState.depth = 0;
        GPUState_Init();
        GPUState_Reset();
        GR_SetViewport(0, 0, W, H);
        GR_SetView2D(0, 0, W, H, 0);
        ASSERT_TRUE(GR_BeginFrame());
        GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
        Draw_SetColour(0xFFFFFF);
        Draw_SetAlpha(1.0);
        Text_Reset();
    }
    void TearDown() override {
        GR_EndFrame(false);
        Text_Shutdown();
        Font_Shutdown();
        GameData_Free();
        Texture_FreeAll();
        GameWriter_ClearRegistrations();
        g_NewerRuntimeMode = savedNewer_;
        g_GameHeader = savedHeader_; // the later suites draw as before any game was loaded
        g_GameVariables.fontTexturePageSize = 2048;
    }
    static std::vector<uint8_t> Frame() {
        GR_D3D_Flush();
        return ReadFrame(W, H);
    }
    static uint8_t Alpha(const std::vector<uint8_t>& f, int x, int y) { return uint8_t(PixelAt(f, x, y, W) & 0xFF); }
    static inline bool s_started = false;
    static inline std::string s_error;
    bool savedNewer_ = false;
    GameHeader savedHeader_;
};

// A pixel sheet: 'A' a 2 x 3 block, 'B' a 3 x 3 ring, '#' a 1 x 1 dot, each with 2 empty pixels around it.
const char* kBlocks = R"(
game "Blocks"
version 17
texture sheet raw 16 8
  . = 00000000
  W = ffffffff
  ................
  ................
  ..WW..WWW..W....
  ..WW..W.W.......
  ..WW..WWW.......
  ................
  ................
  ................
end
tpage glyphs sheet 0 0 16 8
font blocks "Blocks" 12 sheet glyphs first 65 last 66 charset 1 aa 2
  'A' 2 2 2 3 5 0
  'B' 6 2 3 3 4 1
  '#' 11 2 1 1 2 0
end
font offset "Offset" 12.5 sheet glyphs yoffset 3 scale 2 1
  'A' 2 2 2 3 5 0
end
)";

// The DejaVu Sans sheet the tool rasterises, and the pixel sheet.
std::string TtfGame() { return std::string(kBlocks) + "fontttf sans \"" + kSans + "\" 10 first 32 last 126\n"; }

int LoadBlocks(std::string* error = nullptr) {
    std::vector<uint8_t> file;
    std::string e;
    if (!GameWriter_BuildFromText(kBlocks, &file, &e) || !GameData_LoadFromMemory(std::move(file))) {
        if (error) *error = e.empty() ? GameData_LastError() : e;
        return -1;
    }
    return Font_FindByName("blocks");
}

std::vector<std::string> Lines(const char* text, int width, bool* fitted = nullptr) {
    TextLines lines;
    const bool ok = Text_SplitLines(text, width, &lines);
    if (fitted) *fitted = ok;
    std::vector<std::string> out;
    for (size_t i = 0; i < lines.Count(); ++i) {
        std::string s;
        for (const uint32_t* p = lines.Line(i); *p; ++p) s += *p < 0x80 ? char(*p) : '?';
        out.push_back(s);
    }
    return out;
}

// A font of fixed advances for measuring: every printable ASCII character and U+00A0 advance 5 (no texture).
CFontQV* MeasureFont() {
    auto* f = new CFontQV;
    for (uint32_t c : {0x20u, 0x09u, 0xA0u}) f->glyphs.push_back({uint16_t(c), 0, 0, 1, 1, 5, 0, 0});
    for (uint32_t c = 0x21; c < 0x7F; ++c) f->glyphs.push_back({uint16_t(c), 0, 0, 1, 1, 5, 0, 0});
    std::sort(f->glyphs.begin(), f->glyphs.end(),
              [](const FontGlyph& a, const FontGlyph& b) { return a.code < b.code; });
    f->height = 9;
    return f;
}

std::optional<std::vector<uint8_t>> ReadTtf() { return LoadSave_ReadFile(kSans); }

TEST_F(Fonts, ChunkFontsAreReadWithTheirSheetAndGlyphs) {
    const std::vector<uint8_t> file = Build(kBlocks);
    ASSERT_EQ(Load(file), "");
    ASSERT_EQ(Font_GetCount(), 2);
    EXPECT_EQ(Font_CountLive(), 2);
    const int blocks = Font_FindByName("blocks");
    ASSERT_EQ(blocks, 0);
    CFontQV* f = Font_Get(blocks);
    EXPECT_EQ(f->faceName, "Blocks");
    EXPECT_EQ(std::string(Font_GetName(1)), "offset");
    EXPECT_EQ(std::string(Font_GetName(7)), "<undefined>");
    EXPECT_FLOAT_EQ(f->size, 12.0f);
    EXPECT_EQ(f->first, 65);
    EXPECT_EQ(f->last, 66);
    EXPECT_EQ(f->charset, 1);
    EXPECT_EQ(f->antialias, 2);
    EXPECT_EQ(f->height, 3); // the tallest glyph
    EXPECT_FLOAT_EQ(f->texelInset, 0.5f);
    ASSERT_NE(f->sheet, nullptr);
    EXPECT_EQ(f->sheet, TexturePages_Entries()[0]); // the entry is used in place
    EXPECT_EQ(f->TextureId(), TexturePages_PageTable()[0]);
    // Glyphs in character order, whatever the lines' order.
    ASSERT_EQ(f->glyphs.size(), 3u);
    EXPECT_EQ(f->glyphs[0].code, '#');
    EXPECT_EQ(f->FindGlyph('B')->advance, 4);
    EXPECT_EQ(f->FindGlyph('B')->xOffset, 1);
    EXPECT_EQ(f->FindGlyph('z'), nullptr); // no U+25AF to stand in
    EXPECT_EQ(f->GetAdvance('z'), 0);
    // A size that is no whole number is a negated float; the y offset word of version 17.
    CFontQV* o = Font_Get(1);
    EXPECT_FLOAT_EQ(o->size, 12.5f);
    EXPECT_EQ(o->yOffset, 3);
    EXPECT_FLOAT_EQ(o->scaleX, 2.0f);
    EXPECT_EQ(o->GetHeight(), 3);
    EXPECT_EQ(o->charset, 0);
    EXPECT_EQ(o->antialias, 0);
}

TEST_F(Fonts, SizeAndRangeWordsAndTheOlderLayout) {
    std::vector<uint8_t> file = Build(kBlocks);
    const uint32_t font = Chunk(file, "FONT");
    const uint32_t entry = U32(file, font + 4);
    SetU32(file, entry + 8, 0xC1400000u); // the float -12
    SetU32(file, entry + 20, 0x03010020u);
    ASSERT_EQ(Load(file), "");
    CFontQV* f = Font_Get(0);
    EXPECT_FLOAT_EQ(f->size, 12.0f);
    EXPECT_EQ(f->first, 32);
    EXPECT_EQ(f->charset, 1);
    EXPECT_EQ(f->antialias, 2);
    GameData_Free();

    // Before version 17 there is no y offset word: the glyph count follows the scales.
    std::string older = kBlocks;
    older.replace(older.find("version 17"), 10, "version 16");
    ASSERT_EQ(Load(Build(older)), "");
    EXPECT_EQ(Font_Get(1)->yOffset, 0);
    EXPECT_EQ(Font_Get(1)->glyphs.size(), 1u);
    EXPECT_EQ(Font_Get(0)->glyphs.size(), 3u);
}

TEST_F(Fonts, DamagedChunksAreRefusedWithAReason) {
    const std::vector<uint8_t> good = Build(kBlocks);
    const uint32_t font = Chunk(good, "FONT");
    const uint32_t entry = U32(good, font + 4);
    const uint32_t glyphTable = entry + 12 * 4;
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        const char* reason;
    } cases[] = {
        {"count past the chunk", font, 1000, "entry offsets run past"},
        {"entry outside the file", font + 4, 0x7FFFFFF0u, "lies outside the file"},
        {"sheet outside the file", entry + 28, uint32_t(good.size() - 4), "glyph sheet"},
        {"glyph outside the file", glyphTable, uint32_t(good.size() - 6), "does not lie inside the file"},
        {"glyph count past the file", entry + 44, 0x40000000u, "glyph offsets run past"},
        {"name outside the file", entry, 0x7FFFFFF0u, "outside the file"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        SetU32(bad, c.at, c.value);
        const std::string error = Load(bad);
        EXPECT_NE(error.find("FONT"), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(Font_GetCount(), 0) << c.what;
        GameData_Free();
    }
    // An empty entry offset leaves the entry empty.
    std::vector<uint8_t> holed = good;
    SetU32(holed, font + 8, 0);
    ASSERT_EQ(Load(holed), "");
    EXPECT_TRUE(Font_Exists(0));
    EXPECT_FALSE(Font_Exists(1));
    EXPECT_EQ(Font_GetCount(), 2);
    EXPECT_EQ(Font_FindByName("offset"), -1);
}

TEST_F(Fonts, LinesSplitAtBreaks) {
    Text_SetFont(Font_Append(MeasureFont()));
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb", {"a", "b"}},
        {"a\n\rb", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n", {"a"}},
        {"a\r\n", {"a"}},
        {"\n", {""}},
        {"", {}},
        {"one line", {"one line"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Lines(c.text, -1), c.lines) << c.text;
        EXPECT_EQ(Lines(c.text, 1000), c.lines) << c.text << " (wrapping)";
    }
    TextLines none;
    EXPECT_TRUE(Text_SplitLines(nullptr, -1, &none));
    EXPECT_EQ(none.Count(), 0u);
}

TEST_F(Fonts, LinesWrapAtAWidth) {
    Text_SetFont(Font_Append(MeasureFont())); // every character advances 5
    struct Case {
        const char* text;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {"hello world", 30, {"hello", "world"}},
        {"hello world", 55, {"hello world"}},
        {"hello   world", 30, {"hello", " world"}}, // break spaces cut from the line's end only
        {"abcdefgh ij", 20, {"abcdefgh", "ij"}},    // a word wider than the width stays whole
        {"   ab cd", 10, {"   ab", "cd"}},          // leading spaces kept, not measured
        {"ab\tcd ef", 10, {"ab\tcd", "ef"}},        // a tab is no break space
        {"ab\xC2\xA0"
         "cd ef",
         10,
         {"ab?cd", "ef"}}, // nor is U+00A0
        {"ab\r\ncd", 100, {"ab", "cd"}},
        {"ab cd\nef", 12, {"ab", "cd", "ef"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Lines(c.text, c.width), c.lines) << c.text << " at " << c.width;
    // Not even the first character fits: nothing at all.
    bool fitted = true;
    EXPECT_TRUE(Lines("abc", 3, &fitted).empty());
    EXPECT_FALSE(fitted);
    // Lines found before the one that cannot fit are kept.
    EXPECT_EQ(Lines("\nab", 4, &fitted), std::vector<std::string>{""});
    EXPECT_FALSE(fitted);
    for (uint32_t c : {0x09u, 0xA0u, 0x2007u, 0x41u}) EXPECT_FALSE(Text_IsBreakSpace(c)) << c;
    for (uint32_t c : {0x0u, 0x0Au, 0x0Du, 0x20u, 0x85u, 0x1680u, 0x2000u, 0x2008u, 0x2028u, 0x205Fu, 0x3000u})
        EXPECT_TRUE(Text_IsBreakSpace(c)) << c;
}

TEST_F(Fonts, HashBreaksInTheOlderMode) {
    Text_SetFont(Font_Append(MeasureFont()));
    g_NewerRuntimeMode = false;
    EXPECT_EQ(Lines("a#b", -1), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Lines("a\\#b", -1), (std::vector<std::string>{"a#b"}));
    g_NewerRuntimeMode = true;
    EXPECT_EQ(Lines("a#b", -1), (std::vector<std::string>{"a#b"}));
    EXPECT_EQ(Lines("a\\#b", -1), (std::vector<std::string>{"a\\#b"}));
}

TEST_F(Fonts, WidthsAndHeights) {
    CFontQV* f = MeasureFont();
    Text_SetFont(Font_Append(f));
    EXPECT_EQ(Text_GetWidth("ab\nabc", -1), 15);
    EXPECT_EQ(Text_GetWidth("hello world", 30), 25);
    EXPECT_EQ(Text_GetHeight("", 40, -1), 0);
    EXPECT_EQ(Text_GetHeight("a", 40, -1), 9);
    EXPECT_EQ(Text_GetHeight("a\nb\nc", 7, -1), 9 + 14);
    EXPECT_EQ(Text_GetHeight("a\nb", -1, -1), 18);
    // The running width is truncated after every glyph.
    f->scaleX = 1.5f;
    f->scaleY = 1.5f;
    EXPECT_EQ(Text_GetWidth("abc", -1), 21);
    EXPECT_EQ(Text_GetHeight("a", -1, -1), 13);
    // The state built-ins' cores.
    Text_SetHAlign(7);
    EXPECT_EQ(Text_GetHAlign(), 0);
    Text_SetVAlign(2);
    EXPECT_EQ(Text_GetVAlign(), 2);
    Text_SetFont(99);
    EXPECT_EQ(Text_GetFont(), -1);
    Text_Reset();
    EXPECT_EQ(Text_GetVAlign(), 0);
}

TEST_F(Fonts, GlyphsLandOnTheirPixelsWithEachAlignment) {
    std::string error;
    const int blocks = LoadBlocks(&error);
    ASSERT_GE(blocks, 0) << error;
    Text_SetFont(blocks);
    // "A" is 2 x 3 pixels and advances 5: its line is 5 wide.
    Text_Draw(20, 10, "A", -1, -1);
    Text_SetHAlign(1);
    Text_Draw(40, 10, "A", -1, -1); // shifted by 5 / -2 = -2
    Text_SetHAlign(2);
    Text_Draw(60, 10, "A", -1, -1); // by -5
    Text_SetHAlign(0);
    Text_SetVAlign(1);
    Text_Draw(80, 40, "A\nA\nA", 15, -1); // three lines of 15: up by 22
    Text_SetVAlign(2);
    Text_Draw(100, 60, "A", -1, -1); // one line of height 3: up by 3
    Text_SetVAlign(0);
    // The ring "B" is drawn one pixel right of the pen.
    Text_Draw(120, 10, "AB", -1, -1);
    const std::vector<uint8_t> f = Frame();
    auto block = [&](int x, int y, const char* what) {
        for (int dy = -1; dy <= 3; ++dy)
            for (int dx = -1; dx <= 2; ++dx) {
                const bool inside = dx >= 0 && dx < 2 && dy >= 0 && dy < 3;
                EXPECT_EQ(Alpha(f, x + dx, y + dy) != 0, inside) << what << " at (" << x + dx << ", " << y + dy << ")";
            }
    };
    block(20, 10, "left");
    block(38, 10, "centre");
    block(55, 10, "right");
    block(80, 18, "middle, first line");
    block(80, 33, "middle, second line");
    block(100, 57, "bottom");
    block(120, 10, "A of AB");
    EXPECT_NE(Alpha(f, 126, 10), 0); // the ring's top left: pen 125 plus x offset 1
    EXPECT_NE(Alpha(f, 128, 12), 0);
    EXPECT_EQ(Alpha(f, 127, 11), 0); // its hole
}

TEST_F(Fonts, YOffsetScaleAndDrawAlpha) {
    ASSERT_GE(LoadBlocks(), 0);
    Text_SetFont(1); // "offset": y offset 3, scale 2 x 1
    Text_Draw(20, 20, "A", -1, -1);
    Draw_SetColour(0x0000FF);
    Draw_SetAlpha(0.5);
    Text_SetFont(0);
    GPUState_SetBlendMode(0);
    Text_Draw(60, 20, "A", -1, -1);
    const std::vector<uint8_t> f = Frame();
    // Up by 3 and twice as wide; the quad's border before the glyph is not scaled, so the glyph starts 1.2 pixels
    // right of the pen: columns 21 to 24, rows 17 to 19.
    EXPECT_NE(Alpha(f, 21, 17), 0);
    EXPECT_NE(Alpha(f, 24, 19), 0);
    EXPECT_EQ(Alpha(f, 20, 17), 0);
    EXPECT_EQ(Alpha(f, 25, 17), 0);
    EXPECT_EQ(Alpha(f, 21, 16), 0);
    EXPECT_EQ(Alpha(f, 21, 20), 0);
    const uint32_t p = PixelAt(f, 60, 20, W);
    EXPECT_NEAR(int(p & 0xFF), 127, 2); // half of the red drawn over black
    EXPECT_EQ((p >> 8) & 0xFF, 0u);
}

TEST_F(Fonts, TextMatchesTheReferences) {
    ASSERT_EQ(Load(Build(TtfGame())), "");
    const int sans = Font_FindByName("sans");
    ASSERT_GE(sans, 0);
    CFontQV* f = Font_Get(sans);
    EXPECT_EQ(f->faceName, "DejaVu Sans");
    EXPECT_EQ(f->first, 32);
    EXPECT_GT(f->glyphs.size(), 90u);
    EXPECT_GT(f->height, 8);
    Text_SetFont(sans);
    // Each alignment about a marked anchor.
    const float ax[3] = {10, 80, 150}, ay[3] = {8, 44, 80};
    for (int v = 0; v < 3; ++v)
        for (int h = 0; h < 3; ++h) {
            Text_SetHAlign(h);
            Text_SetVAlign(v);
            Draw_SetColour(0x00FFFF);
            Text_Draw(ax[h], ay[v], "Ag", -1, -1);
            Draw_SetColour(0x0000FF);
            Draw_Point(ax[h], ay[v]);
        }
    Text_SetHAlign(0);
    Text_SetVAlign(0);
    Draw_SetColour(0xFFFFFF);
    Text_Draw(4, 86, "Wrap at fifty pixels", 10, 50);
    ExpectMatchesReference("text_align_wrap", Frame(), W, H);

    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    Text_DrawTransformed(4, 4, "Big", -1, -1, 2, 2, 0);
    Text_DrawTransformed(90, 40, "Turn", -1, -1, 1, 1, 30);
    Text_SetHAlign(1);
    Text_DrawTransformed(120, 80, "Mid", -1, -1, 1.5f, 1, -90);
    Text_SetHAlign(0);
    Text_DrawColour(4, 60, "Gradient text", -1, -1, 0x0000FF, 0xFF0000, 0x00FF00, 0xFFFFFF, 1);
    Text_DrawTransformedColour(4, 80, "Tilted\nlines", 12, -1, 1, 1, 10, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0x0000FF, 0.75f);
    ExpectMatchesReference("text_transformed_colour", Frame(), W, H);
}

TEST_F(Fonts, TransformedTextWithoutAngleIsTheScaledLine) {
    ASSERT_GE(LoadBlocks(), 0);
    Text_SetFont(0);
    Text_DrawTransformed(20, 20, "A", -1, -1, 1, 1, 0);
    Text_DrawTransformed(40, 20, "A", -1, -1, 1, 1, 0.0005f);
    // A hair past the threshold the rotated path draws the same block.
    Text_DrawTransformed(60, 20, "A", -1, -1, 1, 1, 0.002f);
    Text_DrawTransformed(80, 20, "A", -1, -1, 3, 2, 0);
    const std::vector<uint8_t> f = Frame();
    for (int x : {20, 40, 60}) {
        EXPECT_NE(Alpha(f, x, 20), 0) << x;
        EXPECT_NE(Alpha(f, x + 1, 22), 0) << x;
        EXPECT_EQ(Alpha(f, x, 23), 0) << x;
        EXPECT_EQ(Alpha(f, x + 2, 20), 0) << x;
    }
    // Three times as wide and twice as high, the border scaled too: columns 80 to 85, rows 20 to 25.
    EXPECT_NE(Alpha(f, 80, 20), 0);
    EXPECT_NE(Alpha(f, 85, 25), 0);
    EXPECT_EQ(Alpha(f, 86, 20), 0);
    EXPECT_EQ(Alpha(f, 80, 26), 0);
    EXPECT_EQ(Alpha(f, 80, 19), 0);
}

TEST_F(Fonts, FontFromATtfDrawsAndItsCacheReusesCellsInFillOrder) {
    std::optional<std::vector<uint8_t>> ttf = ReadTtf();
    ASSERT_TRUE(ttf) << kSans << " (package fonts-dejavu-core)";
    // A big cache draws the reference text; a cache of a few cells must draw the same pixels.
    CFontQV* roomy = Font_MakeFromFileData(*ttf, "roomy", 12, false, false, 32, 128, 3);
    ASSERT_NE(roomy, nullptr);
    g_GameVariables.fontTexturePageSize = 64;
    CFontQV* tight = Font_MakeFromFileData(*ttf, "tight", 12, false, false, 32, 128, 3);
    ASSERT_NE(tight, nullptr);
    EXPECT_EQ(roomy->texelInset, 0.0f);
    EXPECT_EQ(roomy->height, tight->height);
    ASSERT_NE(tight->cache, nullptr);
    const size_t cells = tight->cache->slots.size();
    ASSERT_GE(cells, 2u);
    ASSERT_LT(cells, 20u);
    EXPECT_EQ(tight->cache->side, 64);
    EXPECT_EQ(tight->GetTexture(), tight->cacheTexture);

    const char* text = "Quick brown foxes jump";
    Text_SetFont(Font_Append(roomy));
    Text_Draw(4, 10, text, -1, -1);
    const int tightIndex = Font_Append(tight);
    Text_SetFont(tightIndex);
    GR_D3D_Flush();
    const int callsBefore = g_BatchCounters.drawCalls;
    Text_Draw(4, 40, text, -1, -1);
    GR_D3D_Flush();
    // The cells were refilled within the frame: the batch was flushed before each reuse of a cell drawn from.
    EXPECT_GT(g_BatchCounters.drawCalls - callsBefore, 1);
    const std::vector<uint8_t> f = Frame();
    int lit = 0;
    for (int y = 0; y < 28; ++y)
        for (int x = 0; x < W; ++x) {
            lit += Alpha(f, x, 6 + y) > 0;
            ASSERT_EQ(PixelAt(f, x, 6 + y, W), PixelAt(f, x, 36 + y, W)) << "at (" << x << ", " << 6 + y << ")";
        }
    EXPECT_GT(lit, 100);

    // Cells are reused in the order they were filled: the next new glyph takes the oldest cell.
    GlyphCache& cache = *tight->cache;
    const size_t next = cells - 1 - cache.placed % cells;
    const int evicted = cache.slots[next].glyph;
    ASSERT_GE(evicted, 0);
    FontGlyph* z = tight->FindGlyph('Z');
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->x, cache.slots[next].x);
    EXPECT_EQ(z->y, cache.slots[next].y);
    EXPECT_EQ(tight->glyphs[size_t(evicted)].x, -1);
    EXPECT_EQ(tight->slotOf[size_t(evicted)], -1);
    // A glyph still in the cache is found where it is, without a new placement.
    const size_t placed = cache.placed;
    EXPECT_EQ(tight->FindGlyph('Z'), z);
    EXPECT_EQ(cache.placed, placed);
    // Measuring places nothing.
    EXPECT_EQ(Text_GetWidth("jjjjqqqq", -1), 4 * tight->GetAdvance('j') + 4 * tight->GetAdvance('q'));
    EXPECT_EQ(cache.placed, placed);
}

TEST_F(Fonts, AGlyphLargerThanItsCellStaysInsideIt) {
    std::optional<std::vector<uint8_t>> ttf = ReadTtf();
    ASSERT_TRUE(ttf);
    CFontQV* f = Font_MakeFromFileData(*ttf, "big", 12, false, false, 32, 128, 3);
    ASSERT_NE(f, nullptr);
    // Cells of 5 x 6 pixels for glyphs up to 16 pixels wide and 19 tall.
    delete f->cache;
    f->cache = new GlyphCache;
    ASSERT_TRUE(f->cache->Init(64, 5, 6, 1000));
    f->cacheTexture = f->cache->textureId;
    for (FontGlyph& g : f->glyphs)
        if (g.code != 32) g.x = g.y = -1;
    std::fill(f->slotOf.begin(), f->slotOf.end(), -1);
    const GlyphCache& cache = *f->cache;
    ASSERT_GT(cache.slots.size(), 40u);
    for (uint32_t c : {'W', 'M', 'g', '@', 'j', '|'}) {
        FontGlyph* g = f->FindGlyph(c);
        ASSERT_NE(g, nullptr);
        EXPECT_LE(g->width, 5) << char(c);
        EXPECT_LE(g->height, 6) << char(c);
    }
    // Every pixel outside the filled cells is untouched (white, transparent); inside them something was drawn.
    D3DTexture* t = Texture_GetBackend(cache.textureId);
    ASSERT_NE(t, nullptr);
    std::vector<bool> inCell(64 * 64, false);
    int covered = 0;
    for (const GlyphCache::Slot& s : cache.slots)
        if (s.glyph >= 0)
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 5; ++x) {
                    inCell[size_t((s.y + y) * 64 + s.x + x)] = true;
                    covered += t->pixels[size_t((s.y + y) * 64 + s.x + x) * 4 + 3] > 0;
                }
    for (int i = 0; i < 64 * 64; ++i) {
        if (!inCell[size_t(i)]) {
            ASSERT_EQ(t->pixels[size_t(i) * 4 + 3], 0) << "pixel (" << i % 64 << ", " << i / 64 << ")";
        }
    }
    EXPECT_GT(covered, 5);
    delete f;

    // A cell larger than the texture is cut to it: its one slot lies inside the texture.
    GlyphCache huge;
    ASSERT_TRUE(huge.Init(64, 500, 90, 10));
    ASSERT_EQ(huge.slots.size(), 1u);
    EXPECT_LE(huge.slots[0].x + huge.cellWidth, 64);
    EXPECT_LE(huge.slots[0].y + huge.cellHeight, 64);
}

TEST_F(Fonts, RunTimeFontsJoinTheTable) {
    EXPECT_EQ(Font_Add("no_such_font.ttf", 12, false, false, 32, 128), -1);
    EXPECT_EQ(Font_GetCount(), 0);
    std::optional<std::vector<uint8_t>> ttf = ReadTtf();
    ASSERT_TRUE(ttf);
    CFontQV* f = Font_MakeFromFileData(*ttf, "DejaVuSans.ttf", 12, true, false, -5, 400, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->first, 0);
    EXPECT_EQ(f->last, 255);
    EXPECT_EQ(f->antialias, 0);
    EXPECT_EQ(f->glyphs.front().code, 32); // the space record, no cell
    EXPECT_EQ(f->glyphs.front().x, 0);
    const int index = Font_Append(f);
    EXPECT_EQ(std::string(Font_GetName(index)), "__newfont0");
    EXPECT_EQ(Font_FindByName("__newfont0"), index);
    // Bytes FreeType cannot use make no font.
    EXPECT_EQ(Font_MakeFromFileData(std::vector<uint8_t>(100, 7), "junk", 12, false, false, 32, 128, 3), nullptr);
    EXPECT_TRUE(Font_Delete(index));
    EXPECT_FALSE(Font_Delete(index));
    EXPECT_FALSE(Font_Exists(index));
    EXPECT_EQ(Font_GetCount(), 1); // deleted entries stay
    EXPECT_EQ(Font_CountLive(), 0);
}

TEST_F(Fonts, SpriteFontsMapCharactersToFrames) {
    // Five frames whose trimmed areas span 1..4, 0..6, 2..5, 0..8 and 3..4 of a 10-pixel-wide sprite.
    FontSpriteSource s;
    s.sprite = 3;
    s.width = 10;
    s.height = 12;
    s.left = {1, 0, 2, 0, 3};
    s.right = {4, 6, 5, 8, 4};
    CFontQV* f = Font_MakeFromSprite(s, "CAB", 2);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->glyphs.size(), 4u); // C, A, B and an appended space
    EXPECT_EQ(f->glyphs[0].code, ' ');
    EXPECT_EQ(f->glyphs[0].advance, 8); // the widest: A on frame 1
    const FontGlyph* a = f->FindGlyph('A');
    EXPECT_EQ(a->width, 1); // the frame index
    EXPECT_EQ(a->advance, 2 + 6);
    EXPECT_EQ(f->FindGlyph('C')->xOffset, -1);
    EXPECT_EQ(f->first, ' ');
    EXPECT_EQ(f->last, ' ' + 4);
    EXPECT_EQ(f->height, 12);
    EXPECT_EQ(f->sprite, 3);
    EXPECT_EQ(f->size, 0);
    delete f;

    // Ten frames from '0': the digits and a space; more characters than frames use the frames.
    FontSpriteSource ten;
    ten.sprite = 1;
    ten.width = 8;
    ten.height = 8;
    ten.left.assign(10, 0);
    ten.right.assign(10, 8);
    const std::string digits = Font_SpriteCharacters('0', 10);
    EXPECT_EQ(digits, "0123456789");
    f = Font_MakeFromSprite(ten, digits.c_str(), 1);
    ASSERT_EQ(f->glyphs.size(), 11u);
    EXPECT_EQ(f->FindGlyph('7')->width, 7);
    EXPECT_EQ(f->FindGlyph('7')->advance, 9);
    delete f;
    f = Font_MakeFromSprite(ten, "abcdefghijkl", 0);
    EXPECT_EQ(f->glyphs.size(), 11u);
    EXPECT_EQ(f->FindGlyph('k'), nullptr);
    delete f;
    // With a space among the characters none is added; U+00E9 takes two bytes and one frame.
    f = Font_MakeFromSprite(ten, "a b\xC3\xA9", 0);
    EXPECT_EQ(f->glyphs.size(), 4u);
    EXPECT_EQ(f->FindGlyph(0xE9)->width, 3);
    delete f;
    EXPECT_EQ(Font_MakeFromSprite(FontSpriteSource{}, "abc", 0), nullptr);
    // Replacing keeps the name; outside the table it fails.
    const int index = Font_AddSpriteExt(ten, "xy", 0);
    EXPECT_EQ(std::string(Font_GetName(index)), "__newfont" + std::to_string(index));
    EXPECT_TRUE(Font_ReplaceSpriteExt(index, s, "Q", 0));
    EXPECT_EQ(Font_Get(index)->sprite, 3);
    EXPECT_EQ(std::string(Font_GetName(index)), "__newfont" + std::to_string(index));
    EXPECT_FALSE(Font_ReplaceSpriteExt(index + 1, s, "Q", 0));
    EXPECT_FALSE(Font_ReplaceSpriteExt(index, FontSpriteSource{}, "Q", 0));
}

TEST_F(Fonts, TheDefaultFont) {
    BuiltinImages_UseDefaultTable();
    CFontQV* f = Text_DefaultFont();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->faceName, "DejaVu Sans Mono");
    EXPECT_EQ(f->first, 32);
    EXPECT_EQ(f->glyphs.size(), 95u); // 32 to 126
    // Monospaced: every printable character advances alike.
    EXPECT_EQ(f->GetAdvance('i'), f->GetAdvance('W'));
    EXPECT_EQ(Text_PickFont(), f);
    Text_Draw(4, 4, "Default", -1, -1);
    Text_Shutdown();
    // The older runtime mode draws with the built-in character sheet.
    g_NewerRuntimeMode = false;
    CFontQV* debug = Text_DefaultFont();
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(debug->faceName, "debug");
    EXPECT_EQ(debug->GetAdvance('A'), 8);
    Text_Draw(4, 30, "DEBUG #1", -1, -1);
    ExpectMatchesReference("text_default_fonts", Frame(), W, H);
}

} // namespace
