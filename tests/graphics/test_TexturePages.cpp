// The TXTR and TPAG readers over games the tool writes: pages made from their own blobs (RAW, 16-bit RAW, PNG, a
// PNG file), page numbers turned into texture ids in either chunk order, a number naming no page marked -1, mip
// counts of the newer layout, handles of the records, and damaged chunks refused with a clear reason.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gamedata/GameData.h"
#include "gpu/Textures.h"
#include "gamewriter/GameWriter.h"
#include "gamewriter/TextureWriter.h"
#include "graphics/ImageCodec.h"
#include "graphics/GraphicsWiring.h"
#include "graphics/TexturePages.h"
#include "graphics/TextureTable.h"
#include "../GameFileBytes.h"

using namespace gamefile;

namespace {

class TexturePagesTest : public ::testing::Test {
protected:
    gamefile::QuietLoading quietLoading_;
    void SetUp() override {
        TextureRecords_Register();
        TexturePages_Install();
        g_TextureDecoders.decodePng = PNG_DecodeRGBA;
        g_TextureDecoders.pngSize = PNG_GetSize;
        g_TextureDecoders.freePixels = Image_Free;
    }
    void TearDown() override {
        GameData_Free();
        Texture_FreeAll();
        GameWriter_ClearRegistrations();
    }
};

const char* kGame = R"(
game "Pages"
texture checker raw 2 2 mips 3
  R = ff0000ff
  B = 0000ffff
  RB
  BR
end
texture dim raw565 2 1 mayhalve
  W = ffffffff
  WW
end
texture encoded png 3 2
  G = 00ff00ff
  . = 00000000
  G.G
  .G.
end
tpage whole checker 0 0 2 2
tpage trimmed encoded 1 0 2 2 offset 3 5 target 2 2 untrimmed 8 9
tpage stray 7 0 0 1 1
)";

TEST_F(TexturePagesTest, PagesAreMadeFromTheirOwnBlobsAndEntriesGetTextureIds) {
    std::vector<uint8_t> file = Build(kGame);
    ASSERT_EQ(Load(file), "");
    const std::vector<int32_t>& pages = TexturePages_PageTable();
    ASSERT_EQ(pages.size(), 3u);
    for (int32_t id : pages) EXPECT_TRUE(Texture_Exists(id));
    // Each page gets its own blob's size, never the chunk's.
    D3DTexture* checker = Texture_GetBackend(pages[0]);
    D3DTexture* dim = Texture_GetBackend(pages[1]);
    D3DTexture* encoded = Texture_GetBackend(pages[2]);
    EXPECT_EQ(checker->blobSize, 16u + 2 * 2 * 4);
    EXPECT_EQ(dim->blobSize, 16u + 2 * 1 * 2);
    EXPECT_EQ(dim->format, 11);
    EXPECT_EQ(encoded->width, 3);
    EXPECT_EQ(encoded->height, 2);
    EXPECT_GT(encoded->blobSize, 8u);
    EXPECT_EQ(std::memcmp(encoded->blob + encoded->blobSize - 8, "IEND", 4), 0);
    // Only the newer layout carries mip counts; the first page asked for 3.
    EXPECT_TRUE(checker->flags & TEXFLAG_WANTS_MIPS);
    EXPECT_EQ(checker->mipCap, 3);
    EXPECT_TRUE(encoded->flags & TEXFLAG_NOSCALE); // a PNG page without "mayhalve" keeps its size

    const std::vector<TPageEntry*>& entries = TexturePages_Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->texture, pages[0]);
    EXPECT_EQ(entries[1]->texture, pages[2]);
    EXPECT_EQ(entries[1]->xOffset, 3);
    EXPECT_EQ(entries[1]->originalHeight, 9);
    // Page 7 does not exist: the entry names no texture and draws nothing (it kept 7 before).
    EXPECT_EQ(entries[2]->texture, -1);
    EXPECT_FALSE(TPE_Draw(entries[2], 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    // Every record is a handle the table vouches for; anything else is not.
    const int64_t handle = TPE_Register(entries[1]);
    EXPECT_EQ(TPE_FromHandle(handle), entries[1]);
    EXPECT_EQ(TPE_FromHandle(handle + 2), nullptr);
    EXPECT_EQ(TPE_FromHandle(5), nullptr);
}

TEST_F(TexturePagesTest, OlderLayoutAndPngFromAFile) {
    // A PNG file beside the description.
    const uint8_t px[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    std::vector<uint8_t> png;
    ASSERT_TRUE(PNG_EncodeRGBA(px, 2, 2, &png));
    const std::string dir = std::string(QV_BINARY_DIR);
    std::ofstream(dir + "/pages_test.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), long(png.size()));
    g_GameWriterSourceDir = dir + "/";
    std::vector<uint8_t> file = Build(R"(
game "Older"
runtime 1
texturefile photo "pages_test.png" mips 4
tpage all photo 0 0 2 2
)");
    g_GameWriterSourceDir.clear();
    ASSERT_EQ(Load(file), "");
    ASSERT_EQ(TexturePages_PageTable().size(), 1u);
    D3DTexture* t = Texture_GetBackend(TexturePages_PageTable()[0]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->blobSize, png.size());
    EXPECT_EQ(std::memcmp(t->blob, png.data(), png.size()), 0);
    EXPECT_FALSE(t->flags & TEXFLAG_WANTS_MIPS); // the older layout has no mip count
    EXPECT_EQ(TexturePages_Entries()[0]->texture, TexturePages_PageTable()[0]);

    std::string error;
    std::vector<uint8_t> out;
    EXPECT_FALSE(GameWriter_BuildFromText("game \"X\"\ntexturefile p \"no_such_file.png\"\n", &out, &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

TEST_F(TexturePagesTest, TpagAfterTxtrIsRemappedToo) {
    std::vector<uint8_t> file = Build(kGame);
    const uint32_t tpag = Chunk(file, "TPAG"), txtr = Chunk(file, "TXTR");
    ASSERT_NE(tpag, 0u);
    ASSERT_LT(tpag, txtr);
    // Swap the two chunk tags and their roles: the reader of each runs on the other's payload order only if the tags
    // move with them, so move the whole TPAG chunk behind TXTR.
    const uint32_t tpagSize = U32(file, tpag - 4), txtrSize = U32(file, txtr - 4);
    std::vector<uint8_t> tp(file.begin() + (tpag - 8), file.begin() + (tpag + tpagSize));
    std::vector<uint8_t> tx(file.begin() + (txtr - 8), file.begin() + (txtr + txtrSize));
    ASSERT_EQ(tpag + tpagSize, txtr - 8); // adjacent
    // Offsets inside the chunks are absolute: moving TXTR forward by the TPAG chunk's length shifts its references.
    const uint32_t shift = uint32_t(tp.size());
    std::vector<uint8_t> swapped(file.begin(), file.begin() + (tpag - 8));
    swapped.insert(swapped.end(), tx.begin(), tx.end());
    swapped.insert(swapped.end(), tp.begin(), tp.end());
    swapped.insert(swapped.end(), file.begin() + (txtr + txtrSize), file.end());
    auto fixTxtr = [&](uint32_t payload) {
        const uint32_t n = U32(swapped, payload);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t entry = U32(swapped, payload + 4 + 4 * i) - shift;
            SetU32(swapped, payload + 4 + 4 * i, entry);
            SetU32(swapped, entry + 8, U32(swapped, entry + 8) - shift); // the newer layout's blob reference
        }
    };
    fixTxtr(tpag);
    const uint32_t newTpag = tpag + uint32_t(tx.size());
    const uint32_t m = U32(swapped, newTpag);
    for (uint32_t i = 0; i < m; ++i)
        SetU32(swapped, newTpag + 4 + 4 * i, U32(swapped, newTpag + 4 + 4 * i) + uint32_t(tx.size()));
    ASSERT_EQ(Load(swapped), "");
    ASSERT_EQ(TexturePages_Entries().size(), 3u);
    EXPECT_EQ(TexturePages_Entries()[0]->texture, TexturePages_PageTable()[0]);
    EXPECT_EQ(TexturePages_Entries()[1]->texture, TexturePages_PageTable()[2]);
}

TEST_F(TexturePagesTest, DamagedChunksAreRefusedWithAReason) {
    const std::vector<uint8_t> good = Build(kGame);
    const uint32_t tpag = Chunk(good, "TPAG"), txtr = Chunk(good, "TXTR");
    const uint32_t firstEntry = U32(good, txtr + 4), firstBlob = U32(good, firstEntry + 8);
    const uint32_t thirdBlob = U32(good, U32(good, txtr + 12) + 8);
    struct Case {
        const char* name;
        void (*damage)(std::vector<uint8_t>&, uint32_t tpag, uint32_t txtr, uint32_t blob, uint32_t third);
        const char* reason;
    };
    const Case cases[] = {
        {"TPAG count past the chunk", [](auto& f, uint32_t p, uint32_t, uint32_t, uint32_t) { SetU32(f, p, 1000); },
         "TPAG: 1000 entry offsets run past the end of the chunk"},
        {"TPAG record outside the file",
         [](auto& f, uint32_t p, uint32_t, uint32_t, uint32_t) { SetU32(f, p + 4, uint32_t(f.size()) - 4); },
         "TPAG: entry 0 at offset"},
        {"TXTR count past the chunk", [](auto& f, uint32_t, uint32_t t, uint32_t, uint32_t) { SetU32(f, t, 99); },
         "TXTR: 99 entry offsets run past the end of the chunk"},
        {"TXTR blob outside the file",
         [](auto& f, uint32_t, uint32_t t, uint32_t, uint32_t) {
             SetU32(f, U32(f, t + 4) + 8, uint32_t(f.size()) + 100);
         },
         "TXTR: entry 0: its texture at offset"},
        {"RAW size larger than its bytes",
         [](auto& f, uint32_t, uint32_t, uint32_t b, uint32_t) { SetU32(f, b + 4, 4000); },
         "TXTR: entry 0: the RAW texture of 4000 x 2 needs"},
        {"neither RAW nor PNG", [](auto& f, uint32_t, uint32_t, uint32_t b, uint32_t) { f[b] = 'X'; },
         "is neither a RAW nor a PNG texture"},
        {"PNG without its end",
         [](auto& f, uint32_t, uint32_t, uint32_t, uint32_t third) {
             for (size_t i = third; i + 4 <= f.size(); ++i)
                 if (std::memcmp(f.data() + i, "IEND", 4) == 0) {
                     std::memcpy(f.data() + i, "XEND", 4);
                     break;
                 }
         },
         "TXTR: entry 2: the PNG texture at offset"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        c.damage(bad, tpag, txtr, firstBlob, thirdBlob);
        const std::string error = Load(bad);
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        GameData_Free();
    }
}

} // namespace
