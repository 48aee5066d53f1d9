// Tilemaps: tilesets written by the tool and read back from the BGND chunk (refusing damaged entries), the cells
// made and resized, the animation frame, the cell under a room position and the tile walk of drawing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gamedata/GameData.h"
#include "gamewriter/GameWriter.h"
#include "gamewriter/TilesetWriter.h"
#include "layers/Tilemap.h"
#include "render/Background.h"
#include "world/World.h"
#include "world/WorldServices.h"
#include "../GameFileBytes.h"

namespace {

// Each test writes its tilesets as text, builds a game file from them in memory and loads that
// file, so the writer and the reader are checked against each other. The loaders work on global
// state, which is why everything is registered before a test and taken down after it.
class TilesetTest : public ::testing::Test {
protected:
    gamefile::QuietLoading quietLoading_;
    void SetUp() override {
        TilesetRecords_Register();
        Backgrounds_Install();
    }
    // Runs after a failed ASSERT too, so a mode or mask that a test changed can't reach the next
    // one.
    void TearDown() override {
        Background_FreeAll();
        World_FreeAll();
        GameData_Free();
        g_WorldResources = WorldResources{};
        GameWriter_ClearRegistrations();
        g_NewerRuntimeMode = false;
        g_LayerSystem.globalTileMask = TILE_DEFAULT_MASK;
    }
    // The tileset lines go between the header and the room, so each must end in a newline or it
    // would run into "room r". A failed build is reported, but the bytes are still returned.
    static std::vector<uint8_t> Build(const std::string& tilesets, const std::string& runtime = "2") {
        std::vector<uint8_t> bytes;
        std::string error;
        const std::string text = "game \"T\"\nruntime " + runtime + "\nroomorder 0\n" + tilesets + "room r\nend\n";
        EXPECT_TRUE(GameWriter_BuildFromText(text, &bytes, &error)) << error;
        return bytes;
    }
    // Returns "" on success and otherwise the loader's message, so a test can compare or search
    // the text directly. The bytes are moved into the loader.
    static std::string Load(std::vector<uint8_t> bytes) {
        if (!GameData_LoadFromMemory(std::move(bytes))) return GameData_LastError();
        return "";
    }
    // The file offset of the BGND chunk's first entry.
    static size_t FirstEntry(const std::vector<uint8_t>& bytes) {
        // Scans byte by byte for the chunk's name and reads the first entry's offset 12 bytes
        // after it. The copy through memcpy avoids an unaligned read.
        for (size_t i = 8; i + 12 <= bytes.size(); ++i)
            if (std::memcmp(&bytes[i], "BGND", 4) == 0) {
                uint32_t entry;
                std::memcpy(&entry, &bytes[i + 12], 4);
                return entry;
            }
        ADD_FAILURE() << "no BGND chunk";
        return 0;
    }
    // Overwrites four bytes in place, so the file keeps its length and all other offsets stay
    // valid.
    static void Patch(std::vector<uint8_t>& bytes, size_t at, int32_t v) { std::memcpy(&bytes[at], &v, 4); }
};

TEST_F(TilesetTest, TilesetFieldsAndFrameTableComeFromTheChunk) {
    ASSERT_EQ(Load(Build("tileset a 16 8 4 3 border 1 2\n"
                         "tileset b 8 8 2 2 frames 3 frametime 5000000000 table 0 0 0 1 0 1\n"
                         "tileset c 8 8 2 2 version 1\n")),
              "");
    ASSERT_EQ(Background_Count(), 3);
    const CBackground* a = Background_Get(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->tileWidth, 16);
    EXPECT_EQ(a->tileHeight, 8);
    EXPECT_EQ(a->borderX, 1);
    EXPECT_EQ(a->borderY, 2);
    EXPECT_EQ(a->columns, 4);
    EXPECT_EQ(a->framesPerTile, 1);
    EXPECT_EQ(a->tileCount, 3);
    // Without a table in the text, each tile shows itself in its single frame.
    EXPECT_EQ(a->FrameTile(2, 0), 2);
    EXPECT_EQ(a->FrameTile(3, 0), -1) << "a tile at the tile count lies outside the table";
    EXPECT_EQ(a->FrameTile(1, 1), -1) << "a frame at the frames per tile lies outside the table";
    const CBackground* b = Background_Get(1);
    // The frame time exceeds 32 bits, so a reader that took only the low half would fail here.
    EXPECT_EQ(b->frameTime, 5000000000LL);
    // The table holds the frames of one tile side by side: with 3 frames per tile, tile 1 owns
    // entries 3 to 5, which are 1, 0, 1.
    EXPECT_EQ(b->FrameTile(1, 0), 1);
    EXPECT_EQ(b->FrameTile(1, 1), 0);
    EXPECT_EQ(b->FrameTile(1, 2), 1);
    // An entry of version 1 has no tile fields.
    EXPECT_EQ(Background_Get(2)->tileWidth, 0);
    EXPECT_EQ(Background_Get(2)->tileCount, 0);
    EXPECT_STREQ(Background_GetName(1), "b");
    EXPECT_STREQ(Background_GetName(3), "<undefined>");
    EXPECT_EQ(Background_Find("c"), 2);
    EXPECT_EQ(Background_Find("d"), -1);
}

TEST_F(TilesetTest, TheOlderRuntimeModeReadsNoTileFields) {
    ASSERT_EQ(Load(Build("tileset a 16 8 4 3\n", "1")), "");
    ASSERT_NE(Background_Get(0), nullptr);
    // The entry itself loads and only its tile fields stay 0, though the text gives a width of 16.
    EXPECT_EQ(Background_Get(0)->tileWidth, 0);
}

TEST_F(TilesetTest, DamagedEntriesAreRefused) {
    struct Case {
        const char* what;
        size_t field; // byte offset inside the entry
        int32_t value;
        const char* expect;
    };
    // One field is damaged per case. For the frame table, 0x7FFFF tiles of 2 frames need 1048574
    // entries, far more than this small file holds, so the size has to be checked before the table
    // is read.
    for (const Case c :
         {Case{"negative frames per tile", 44, -1, "frames per tile"}, Case{"negative tile count", 48, -5, "tiles"},
          Case{"a frame table past the file's end", 48, 0x7FFFF, "frame table"},
          Case{"a texture-page entry outside the file", 16, 0x7FFFFFF0, "texture-page entry"},
          Case{"a name outside the file", 0, 0x7FFFFFF0, "name"}}) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = Build("tileset a 16 8 4 3 frames 2\n");
        Patch(bytes, FirstEntry(bytes) + c.field, c.value);
        const std::string error = Load(bytes);
        EXPECT_NE(error.find("BGND"), std::string::npos) << error;
        EXPECT_NE(error.find(c.expect), std::string::npos) << error;
        EXPECT_EQ(Background_Count(), 0);
        // The cases share one test body and TearDown runs only after the last, so each load is
        // freed here.
        GameData_Free();
    }
}

// ---- cells -----------------------------------------------------------------------------------------------------

struct MapFixture {
    CLayerTilemapElement map;
    // Setting the size to 0 by 0 leaves the map without cells, which is how the tests let go of
    // them.
    ~MapFixture() { Tilemap_SetCells(&map, 0, 0); }
};

TEST(Tilemap, CellsAreMadeZeroFilledAndBadSizesAreRefused) {
    MapFixture f;
    ASSERT_TRUE(Tilemap_SetCells(&f.map, 3, 2));
    ASSERT_NE(f.map.cells, nullptr);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(f.map.cells[i], 0u);
    // Marks the last cell, so a refused call that cleared or replaced the cells would show.
    f.map.cells[5] = 9;
    struct Case {
        int32_t w, h;
    };
    // The products must not be taken in 32 bits: 100000 * 100000 would wrap to 1410065408, which
    // looks like a usable size, and INT32_MAX * 2 would wrap to -2.
    for (const Case c : {Case{-1, 5}, Case{5, -1}, Case{100000, 100000}, Case{INT32_MAX, 2}}) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        EXPECT_FALSE(Tilemap_SetCells(&f.map, c.w, c.h));
        EXPECT_EQ(f.map.width, 3);
        EXPECT_EQ(f.map.height, 2);
        EXPECT_EQ(f.map.cells[5], 9u) << "a refused size leaves the cells alone";
    }
    ASSERT_TRUE(Tilemap_SetCells(&f.map, 0, 5));
    EXPECT_EQ(f.map.cells, nullptr) << "a map 0 wide has no cells";
}

TEST(Tilemap, ResizeKeepsTheOverlappingCells) {
    MapFixture f;
    ASSERT_TRUE(Tilemap_SetCells(&f.map, 3, 2));
    for (uint32_t i = 0; i < 6; ++i) f.map.cells[i] = i + 1; // rows 1 2 3 / 4 5 6
    // Cells move by row and column, not as one block: the width drops to 2, so cells 3 and 6 are
    // lost, and the new third row is 0.
    ASSERT_TRUE(Tilemap_Resize(&f.map, 2, 3));
    const std::vector<uint32_t> taller(f.map.cells, f.map.cells + 6);
    EXPECT_EQ(taller, (std::vector<uint32_t>{1, 2, 4, 5, 0, 0}));
    ASSERT_TRUE(Tilemap_Resize(&f.map, 0, -4)); // below 1 becomes 1
    EXPECT_EQ(f.map.width, 1);
    EXPECT_EQ(f.map.height, 1);
    EXPECT_EQ(f.map.cells[0], 1u);
    // The count of 4e18 cells still fits a signed 64-bit number, but at 4 bytes a cell the byte
    // size of 1.6e19 does not, so the limit must be checked before multiplying by the cell size.
    EXPECT_FALSE(Tilemap_Resize(&f.map, 2000000000, 2000000000));
    EXPECT_EQ(f.map.width, 1);
    EXPECT_EQ(f.map.cells[0], 1u);
    // A map without cells (made 0 wide) gets zero-filled ones.
    ASSERT_TRUE(Tilemap_SetCells(&f.map, 0, 3));
    ASSERT_TRUE(Tilemap_Resize(&f.map, 2, 3));
    ASSERT_NE(f.map.cells, nullptr);
    EXPECT_EQ(f.map.cells[5], 0u);
}

// ---- with tilesets -----------------------------------------------------------------------------------------------

TEST_F(TilesetTest, TheFrameAdvancesByTheFrameTimeAndAFrameTimeOf0StandsStill) {
    // Frame times are in microseconds and the speed is in steps per second. At speed 4 a step
    // lasts 250000, one whole frame, so the count runs 1, 2, 3 and wraps to 0; at speed 8 it moves
    // by half a frame.
    ASSERT_EQ(Load(Build("tileset anim 8 8 2 2 frames 4 frametime 250000\n"
                         "tileset still 8 8 2 2 frames 4 frametime 0\n"
                         "tileset single 8 8 2 2 frametime 1000\n")),
              "");
    struct Case {
        int tileset;
        double speed;
        std::vector<float> frames;
    };
    // The cases that stand still cover a frame time of 0, a single frame, a speed of 0 and tileset
    // 7, which doesn't exist. Two of those zeros would otherwise be divisors.
    for (const Case& c :
         {Case{0, 4, {1, 2, 3, 0, 1}}, Case{0, 8, {0.5f, 1, 1.5f, 2, 2.5f}}, Case{1, 60, {0, 0, 0, 0, 0}},
          Case{2, 60, {0, 0, 0, 0, 0}}, Case{0, 0, {0, 0, 0, 0, 0}}, Case{7, 60, {0, 0, 0, 0, 0}}}) {
        SCOPED_TRACE("tileset " + std::to_string(c.tileset) + " at speed " + std::to_string(c.speed));
        CLayerTilemapElement map;
        map.tilesetIndex = c.tileset;
        for (float expected : c.frames) {
            // The frame builds up in the map from call to call, so each expected value depends on
            // the steps before it.
            Tilemap_AdvanceFrame(&map, c.speed);
            EXPECT_FLOAT_EQ(map.frame, expected);
        }
    }
}

TEST_F(TilesetTest, TheCellUnderAPositionCountsFromTheOrigin) {
    ASSERT_EQ(Load(Build("tileset a 16 8 4 3\n")), "");
    MapFixture f;
    ASSERT_TRUE(Tilemap_SetCells(&f.map, 4, 2));
    struct Case {
        float x, y;
        bool inside;
        int32_t column, row;
    };
    // Origin (10, 20): the map covers x 10 .. 74 and y 20 .. 36, right and bottom edges outside.
    for (const Case c : {Case{10, 20, true, 0, 0}, Case{73.9f, 35.9f, true, 3, 1}, Case{74, 20, false, 0, 0},
                         Case{10, 36, false, 0, 0}, Case{9.99f, 25, false, 0, 0}, Case{42, 28, true, 2, 1}}) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        int32_t column = -7, row = -7;
        EXPECT_EQ(Tilemap_CellAtPixel(&f.map, Background_Get(0), 10, 20, c.x, c.y, &column, &row), c.inside);
        if (c.inside) {
            EXPECT_EQ(column, c.column);
            EXPECT_EQ(row, c.row);
        }
    }
}

struct DrawnTile {
    uint32_t word;
    int32_t image;
    float x, y, depth;
    // Floats are compared exactly, which works because the tests use whole-number positions.
    bool operator==(const DrawnTile& o) const {
        return word == o.word && image == o.image && x == o.x && y == o.y && depth == o.depth;
    }
};
// The draw callback has no argument for context, so it finds its list here. The pointer must be
// set before a walk that draws, and it points to a local of the test, so it is cleared at the end.
std::vector<DrawnTile>* g_drawn = nullptr;
void CaptureTile(const CBackground*, uint32_t word, int32_t image, float x, float y, float depth) {
    g_drawn->push_back({word, image, x, y, depth});
}

TEST_F(TilesetTest, DrawingWalksTheCellsThroughTheMasksAndTheFrameTable) {
    // Tile 1 shows image tiles 1, 0 (nothing) over its two frames, tile 2 shows 3 then 2.
    ASSERT_EQ(Load(Build("tileset a 10 20 4 3 frames 2 table 0 0 1 0 3 2\n")), "");
    std::vector<DrawnTile> drawn;
    g_drawn = &drawn;
    MapFixture f;
    f.map.tilesetIndex = 0;
    ASSERT_TRUE(Tilemap_SetCells(&f.map, 3, 2));
    // Row 0: tile 1 mirrored, empty, tile 2 flipped and rotated; row 1: index 3 (outside the tileset),
    // index 0 with flags, bit 31 with tile 2.
    const uint32_t cells[6] = {0x10000001, 0, 0x60000002, 3, 0x70000000, 0x80000002};
    std::memcpy(f.map.cells, cells, sizeof cells);
    // Three of the six cells draw. Positions are the origin plus column * 10 and row * 20, so
    // column 2 of row 1 lies at (25, 26).
    EXPECT_EQ(Tilemap_Walk(&f.map, 5, 6, -3, CaptureTile), 3);
    // The callback gets the cell's word after masking, which is why bit 31 is gone from the last
    // one. The word keeps its own tile index, and the frame table's result comes separately as the
    // image.
    EXPECT_EQ(drawn, (std::vector<DrawnTile>{
                         {0x10000001, 1, 5, 6, -3}, {0x60000002, 3, 25, 6, -3}, {0x00000002, 3, 25, 26, -3}}));
    // Frame 1: tile 1 shows nothing; a map mask without the flip bit drops it.
    drawn.clear();
    // The fraction is dropped, so 1.75 shows frame 1.
    f.map.frame = 1.75f;
    // Bits 29 and 31 are missing from this mask, so 0x60000002 arrives as 0x40000002.
    f.map.mask = 0x5FFFFFFF;
    EXPECT_EQ(Tilemap_Walk(&f.map, 0, 0, 0, CaptureTile), 2);
    EXPECT_EQ(drawn, (std::vector<DrawnTile>{{0x40000002, 2, 20, 0, 0}, {0x00000002, 2, 20, 20, 0}}));
    // The global mask counts too (tile 3 becomes tile 1); a missing tileset draws nothing.
    drawn.clear();
    f.map.mask = TILE_DEFAULT_MASK;
    f.map.frame = 0;
    // Only bit 0 passes: the words ending in 1 and 3 become tile 1, and those ending in 2 become 0
    // and draw nothing.
    g_LayerSystem.globalTileMask = 0x1;
    EXPECT_EQ(Tilemap_Walk(&f.map, 0, 0, 0, CaptureTile), 2);
    EXPECT_EQ(drawn, (std::vector<DrawnTile>{{1, 1, 0, 0, 0}, {1, 1, 0, 20, 0}})) << "index 3 through mask 1 is tile 1";
    g_LayerSystem.globalTileMask = TILE_DEFAULT_MASK;
    f.map.tilesetIndex = 4;
    EXPECT_EQ(Tilemap_Walk(&f.map, 0, 0, 0, CaptureTile), 0);
    // One tile: the frame is taken by its remainder (a negative frame names no entry).
    drawn.clear();
    const CBackground* tileset = Background_Get(0);
    // Frame 3 of 2 gives remainder 1, where tile 2 shows image 2. In C++ the remainder of -1 by 2
    // is -1, so the negative frame below falls outside the table and isn't wrapped to the last
    // one.
    EXPECT_TRUE(Tile_Walk(tileset, 2, 3, 1, 2, 7, CaptureTile));
    EXPECT_FALSE(Tile_Walk(tileset, 1, 1, 0, 0, 0, CaptureTile)) << "image tile 0 draws nothing";
    EXPECT_FALSE(Tile_Walk(tileset, 2, -1, 0, 0, 0, CaptureTile));
    EXPECT_FALSE(Tile_Walk(tileset, 0x10000000, 0, 0, 0, 0, CaptureTile)) << "index 0 draws nothing";
    // Only the first of the four calls may reach the callback.
    EXPECT_EQ(drawn, (std::vector<DrawnTile>{{2, 2, 1, 2, 7}}));
    g_drawn = nullptr;
}

} // namespace
