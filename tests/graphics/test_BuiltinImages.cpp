// The built-in image table: its layout, the extent Contains covers, textures made from its entries (RAW shapes and
// the character sheet, the PNG particle and splash) and drawn off screen.
#include "GraphicsTestSupport.h"

#include "foundation/BuiltinImages.h"
#include "graphics/TextureTable.h"

#include <chrono>

using namespace gfxtest;

namespace {

class BuiltinImages : public OffscreenGraphics {};

uint32_t U32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

TEST_F(BuiltinImages, TableLayoutAndExtent) {
    const uint8_t* table = BuiltinImages_DefaultTable();
    BuiltinImages_SetTable(table);
    ASSERT_EQ(BuiltinImages_Count(), BUILTIN_IMAGE_COUNT);
    EXPECT_EQ(U32(table + 8), 256u); // the first entry right after the header
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(BuiltinImages_GetEntrySize(i), 16400u) << i;
        EXPECT_EQ(std::memcmp(BuiltinImages_GetImage(i), "RAW ", 4), 0);
    }
    EXPECT_EQ(BuiltinImages_GetEntrySize(15), 131088u);
    const uint8_t* png = BuiltinImages_GetImage(17);
    ASSERT_NE(png, nullptr);
    int w = 0, h = 0;
    ASSERT_TRUE(PNG_GetSize(png, BuiltinImages_GetEntrySize(17), &w, &h));
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    ASSERT_TRUE(PNG_GetSize(BuiltinImages_GetImage(16), BuiltinImages_GetEntrySize(16), &w, &h));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(BuiltinImages_GetImage(18), nullptr);
    EXPECT_EQ(BuiltinImages_GetEntrySize(-1), 0u);
    // Contains covers the header and every entry up to the end of the last one.
    const uint8_t* last = BuiltinImages_GetImage(17);
    const uint8_t* end = last + BuiltinImages_GetEntrySize(17);
    EXPECT_TRUE(BuiltinImages_Contains(table));
    for (int i = 0; i < BUILTIN_IMAGE_COUNT; ++i) EXPECT_TRUE(BuiltinImages_Contains(BuiltinImages_GetImage(i))) << i;
    EXPECT_TRUE(BuiltinImages_Contains(end - 1));
    EXPECT_FALSE(BuiltinImages_Contains(end));
    EXPECT_FALSE(BuiltinImages_Contains(table - 1));
    EXPECT_EQ(BuiltinImages_CreateTexture(18), nullptr); // no bytes, no texture
    // Registered but not drawn yet: drawn on the first question, the same table.
    BuiltinImages_UseDefaultTable();
    EXPECT_FALSE(BuiltinImages_Contains(table));
    EXPECT_EQ(BuiltinImages_GetImage(0), table + 256);
    EXPECT_TRUE(BuiltinImages_Contains(table));
}

// The table in the program's data is the one the drawing code makes today, byte for byte (the build draws it; a
// table left over from an older drawing would show here), up to the end of its last entry.
TEST_F(BuiltinImages, ProgramTableIsTheDrawnOne) {
    const std::vector<uint8_t> drawn = BuiltinImages_DrawTable();
    ASSERT_GE(drawn.size(), 256u);
    const uint8_t* table = BuiltinImages_DefaultTable();
    ASSERT_EQ(U32(table), U32(drawn.data()));
    auto extent = [](const uint8_t* t) {
        uint64_t end = 0;
        for (uint32_t i = 0; i < U32(t); ++i)
            end = std::max<uint64_t>(end, uint64_t(U32(t + 8 + 8 * i)) + U32(t + 4 + 8 * i));
        return end;
    };
    ASSERT_EQ(extent(table), extent(drawn.data()));
    ASSERT_LE(extent(table), drawn.size());
    EXPECT_EQ(std::memcmp(table, drawn.data(), size_t(extent(table))), 0);
}

TEST_F(BuiltinImages, EntriesDrawAsTextures) {
    BuiltinImages_SetTable(BuiltinImages_DefaultTable());
    std::vector<D3DTexture*> made;
    std::vector<int> ids;
    for (int i = 0; i < BUILTIN_IMAGE_COUNT; ++i) {
        D3DTexture* t = BuiltinImages_CreateTexture(i);
        ASSERT_NE(t, nullptr) << i;
        ids.push_back(Texture_Register(t, t->width, t->height));
    }
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    GPUState_SetBlendMode(0);
    GPUState_SetTexFilterAll(false);
    Texture_DrawStretched(ids[1], 0, 0, 16, 16, 0xFFFFFF, 1);    // disk
    Texture_DrawStretched(ids[2], 16, 0, 16, 16, 0x0000FF, 1);   // square, red
    Texture_DrawStretched(ids[4], 32, 0, 16, 16, 0xFFFFFF, 1);   // star
    Texture_DrawStretched(ids[13], 48, 0, 16, 16, 0xFFFFFF, 1);  // snow
    Texture_DrawStretched(ids[16], 0, 16, 16, 16, 0xFFFFFF, 1);  // the PNG particle
    Texture_DrawStretched(ids[17], 16, 16, 48, 27, 0xFFFFFF, 1); // the splash
    // "A" and "1" from the character sheet (cells 16 x 16 at code % 16, code / 16).
    Texture_DrawPart(ids[15], (65 % 16) * 16, (65 / 16) * 16, 16, 16, 0, 32, 1, 1, 0, 0x00FFFF, 1);
    Texture_DrawPart(ids[15], (49 % 16) * 16, (49 / 16) * 16, 16, 16, 8, 32, 1, 1, 0, 0x00FFFF, 1);
    GR_D3D_Flush();
    const std::vector<uint8_t> frame = ReadFrame();
    EXPECT_EQ(PixelAt(frame, 8, 8), 0xFFFFFFFFu);  // the disk's middle
    EXPECT_EQ(PixelAt(frame, 0, 0), 0xFF000000u);  // outside it
    EXPECT_EQ(PixelAt(frame, 24, 8), 0xFF0000FFu); // the red square
    EXPECT_GT(PixelAt(frame, 8, 24) & 0xFF, 150u); // the particle is bright in the middle
    ExpectMatchesReference("builtin_images", frame, kWidth, kHeight);
    for (int id : ids) Texture_Free(id);
}

} // namespace
