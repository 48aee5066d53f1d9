// 3D drawing: the graphics recorder (strips and fans turned into lists, growth, re-colouring), the 3D primitive
// builder (full primitives continued seamlessly, texture-page coordinates, the shapes' limits) and 3D models
// (recordings kept per texture, re-coloured instead of replayed, the text form through buffers and the save area).
#include "../graphics/GraphicsTestSupport.h"

#include "foundation/Buffer.h"
#include "foundation/FileLayer.h"
#include "graphics/DrawState.h"
#include "graphics/GraphicsRecorder.h"
#include "graphics/TextureTable.h"
#include "render/Model3D.h"
#include "render/Prim3D.h"

#include <filesystem>
#include <fstream>
#include <random>

namespace {

using namespace gfxtest;

// A vertex marked only by its x, so a test can read from a list which input vertex landed at which
// place.
Vertex3D V(float i) { return Vertex3D{i, 0, 0, 0, 0, 0, 0, 0, 0}; }

TEST(GraphicsRecorder, StripsAndFansBecomeLists) {
    GraphicsRecorder r;
    const Vertex3D five[5] = {V(0), V(1), V(2), V(3), V(4)};
    GraphicsRecorder_AddPrimitive(&r, PR_TRIANGLESTRIP, 5, five);
    const RecorderList& t = r.lists[RECORDER_TRIANGLES];
    ASSERT_EQ(t.count, 9);
    // Five strip vertices make three triangles, (0,1,2), (1,2,3) and (2,3,4). The middle one is
    // stored backwards as 3, 2, 1, because every second triangle of a strip has the opposite
    // winding and a plain list must keep them all facing the same way.
    const float order[9] = {0, 1, 2, 3, 2, 1, 2, 3, 4};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(t.vertices[i].x, order[i]) << i;
    // Too short to make anything.
    GraphicsRecorder_AddPrimitive(&r, PR_LINESTRIP, 1, five);
    GraphicsRecorder_AddPrimitive(&r, PR_TRIANGLEFAN, 2, five);
    GraphicsRecorder_AddPrimitive(&r, PR_TRIANGLESTRIP, 2, five);
    EXPECT_EQ(r.lists[RECORDER_LINES].count, 0);
    EXPECT_EQ(t.count, 9);
    // A fan of four vertices makes two triangles, so six vertices are appended to the nine already
    // there. The second triangle is (0,2,3) and fills places 12 to 14.
    GraphicsRecorder_AddPrimitive(&r, PR_TRIANGLEFAN, 4, five);
    EXPECT_EQ(t.count, 15);
    EXPECT_EQ(t.vertices[12].x, 0.0f); // every fan triangle starts at the centre
    EXPECT_EQ(t.vertices[14].x, 3.0f);
    // Three points joined by a line strip are two segments, stored as four vertices because the
    // middle point is repeated.
    GraphicsRecorder_AddPrimitive(&r, PR_LINESTRIP, 3, five);
    EXPECT_EQ(r.lists[RECORDER_LINES].count, 4);
    GraphicsRecorder_Free(&r);
}

TEST(GraphicsRecorder, ListsGrowByDoubling) {
    GraphicsRecorder r;
    const Vertex3D three[3] = {V(0), V(1), V(2)};
    // The first addition to an empty list allocates just what it needs, three. The fourth vertex
    // no longer fits, so the capacity doubles from 3 to 6.
    GraphicsRecorder_AddPrimitive(&r, PR_POINTLIST, 3, three);
    EXPECT_EQ(r.lists[RECORDER_POINTS].capacity, 3);
    GraphicsRecorder_AddPrimitive(&r, PR_POINTLIST, 1, three);
    EXPECT_EQ(r.lists[RECORDER_POINTS].capacity, 6);
    // A negative size trims the capacity to the vertices in use, here from 6 to 4. The contents
    // survive: place 3 still holds the vertex added last, whose x is 0.
    GraphicsRecorder_GrowArray(&r.lists[RECORDER_POINTS], -1);
    EXPECT_EQ(r.lists[RECORDER_POINTS].capacity, 4);
    EXPECT_EQ(r.lists[RECORDER_POINTS].vertices[3].x, 0.0f);
    GraphicsRecorder_Free(&r);
}

TEST(GraphicsRecorder, RecolouringTouchesOnlyTheBakedColour) {
    GraphicsRecorder r;
    // Bit 0 of a vertex colour tells the two kinds apart: clear for the draw colour baked in while
    // recording, set for a colour given explicitly.
    r.bakedColour = 0xFF0000FE;
    Vertex3D v[3] = {V(0), V(1), V(2)};
    v[0].colour = 0xFF0000FE;
    v[1].colour = 0xFF00FF01; // an explicit colour (bit 0 set)
    v[2].colour = 0xFF0000FE;
    GraphicsRecorder_AddPrimitive(&r, PR_TRIANGLELIST, 3, v);
    // The new colour has bit 0 set, but it is stored with the bit cleared (0xFFFF0001 becomes
    // 0xFFFF0000), so the vertices still count as baked at the next change.
    GraphicsRecorder_SetColour(&r, 0xFFFF0001);
    const RecorderList& t = r.lists[RECORDER_TRIANGLES];
    EXPECT_EQ(t.vertices[0].colour, 0xFFFF0000u);
    EXPECT_EQ(t.vertices[1].colour, 0xFF00FF01u);
    EXPECT_EQ(t.vertices[2].colour, 0xFFFF0000u);
    // A recording whose vertices carry their own colours is never re-coloured.
    r.bakedColour = 1;
    GraphicsRecorder_SetColour(&r, 0xFF00FF00);
    EXPECT_EQ(t.vertices[0].colour, 0xFFFF0000u);
    GraphicsRecorder_Free(&r);
}

// Primitives are captured by the fixture's recorder once a test points g_ActiveRecorder at it, so
// the tests can count and inspect vertices.
class Prim3DTest : public OffscreenGraphics {
protected:
    void TearDown() override {
        // The global pointer is cleared before the recorder's lists are freed, so nothing drawn
        // afterwards can reach them. Draw colour and alpha are shared state too and go back to
        // their defaults for the next test.
        g_ActiveRecorder = nullptr;
        GraphicsRecorder_Free(&recorder);
        Draw_SetColour(0);
        Draw_SetAlpha(1.0);
        OffscreenGraphics::TearDown();
    }
    GraphicsRecorder recorder;
};

TEST_F(Prim3DTest, AFullStripContinuesSeamlesslyAndAListBreaksOnATriangle) {
    g_ActiveRecorder = &recorder;
    Prim_Begin(PR_TRIANGLESTRIP, -1);
    // 1,001 vertices are more than the builder holds at once, so the strip is sent out in parts.
    // The last triangle must still read 998, 999, 1000; a part that restarted the alternating
    // winding wrongly or dropped the shared vertices would change the count or this order.
    for (int i = 0; i < 1001; ++i) Prim_Vertex(float(i), float(i % 2), 0);
    Prim_End();
    const RecorderList& t = recorder.lists[RECORDER_TRIANGLES];
    ASSERT_EQ(t.count, 999 * 3); // the same triangles as one strip of 1,001 vertices
    EXPECT_EQ(t.vertices[998 * 3].x, 998.0f);
    EXPECT_EQ(t.vertices[998 * 3 + 2].x, 1000.0f);

    GraphicsRecorder_Free(&recorder);
    // The recorder is reset in place, so g_ActiveRecorder stays valid and the counts below start
    // from zero.
    recorder = GraphicsRecorder{};
    Prim_Begin(PR_TRIANGLELIST, -1);
    for (int i = 0; i < 1000; ++i) Prim_Vertex(float(i), 0, 0);
    EXPECT_EQ(Prim_Count(), 1); // 999 went out, on a triangle boundary
    EXPECT_EQ(recorder.lists[RECORDER_TRIANGLES].count, 999);
}

TEST_F(Prim3DTest, ColoursAndTexturePageCoordinates) {
    g_ActiveRecorder = &recorder;
    Draw_SetColour(0x123457);
    const uint8_t px[16 * 8 * 4] = {};
    const int page = Texture_CreateFromData(16, 8, px, sizeof px);
    // The entry covers 8 by 4 pixels at (4, 2) of a 16 by 8 page. Coordinates from 0 to 1 are
    // mapped into that area: u = 1 gives (4 + 8) / 16 and v = 1 gives (2 + 4) / 8.
    TPageEntry e = {4, 2, 8, 4, 0, 0, 8, 4, 8, 4, int16_t(page)};
    const int64_t handle = TPE_Register(&e);
    Prim_Begin(PR_POINTLIST, handle);
    Prim_VertexTexture(0, 0, 0, 0, 0);
    Prim_VertexTextureColour(0, 0, 0, 1, 1, 0x00FF00, 0.5f);
    Prim_End();
    const RecorderList& p = recorder.lists[RECORDER_POINTS];
    ASSERT_EQ(p.count, 2);
    EXPECT_EQ(p.vertices[0].colour, Draw_GetColour() & ~1u);
    // An alpha of 0.5 is 127.5 of 255 and is cut to 0x7F. Bit 0 is set to mark the colour as
    // explicit, while the vertex without a colour takes the draw colour with that bit cleared.
    EXPECT_EQ(p.vertices[1].colour, 0x7F00FF01u);
    EXPECT_FLOAT_EQ(p.vertices[0].u, 4.0f / 16);
    EXPECT_FLOAT_EQ(p.vertices[1].u, 12.0f / 16);
    EXPECT_FLOAT_EQ(p.vertices[1].v, 6.0f / 8);
    TPE_Unregister(&e);
    Texture_Free(page);
}

TEST_F(Prim3DTest, ShapesClampTheirStepsAndSkipEmptyWalls) {
    g_ActiveRecorder = &recorder;
    // Records one cylinder into a fresh recorder and returns its number of triangle vertices,
    // which depends on the steps used after clamping to 3 to 128.
    auto count = [&](int steps) {
        GraphicsRecorder_Free(&recorder);
        recorder = GraphicsRecorder{};
        Prim_Cylinder(0, 0, 0, 10, 10, 10, -1, 1, 1, true, steps);
        return recorder.lists[RECORDER_TRIANGLES].count;
    };
    EXPECT_EQ(count(1), count(3));
    EXPECT_EQ(count(2), count(3));
    EXPECT_EQ(count(500), count(128));
    EXPECT_EQ(count(3), 3 * 3 + 6 * 3 + 3 * 3); // top fan, side strip, bottom fan
    GraphicsRecorder_Free(&recorder);
    recorder = GraphicsRecorder{};
    const bool repeat = GPUState_GetTexRepeat();
    // Both ends of the wall share the ground point (5, 5), so it has no length despite its height
    // of 10. The early exit must also leave the texture repeat setting as it was.
    Prim_Wall(5, 5, 0, 5, 5, 10, -1, 1, 1);
    EXPECT_EQ(recorder.lists[RECORDER_TRIANGLES].count, 0);
    EXPECT_EQ(GPUState_GetTexRepeat(), repeat);
    // Six faces of two triangles each give 36 vertices.
    Prim_Block(0, 0, 0, 1, 1, 1, -1, 1, 1);
    EXPECT_EQ(recorder.lists[RECORDER_TRIANGLES].count, 36);
}

// Models live in a global table, so the fixture remembers each index from Make and destroys it
// before the graphics teardown. A test that destroys a model itself must also take it off the
// list.
class Model3DTest : public OffscreenGraphics {
protected:
    void TearDown() override {
        for (int m : models) Model_Destroy(m);
        Draw_SetColour(0);
        OffscreenGraphics::TearDown();
    }
    int Make() {
        models.push_back(Model_Create());
        return models.back();
    }
    std::vector<int> models;
};

TEST_F(Model3DTest, RecordingsAreKeptPerTextureAndRecoloured) {
    const int m = Make();
    Model_AddPrimitiveBegin(m, PR_TRIANGLELIST);
    Model_AddVertex(m, 0, 0, 0);
    Model_AddVertexColour(m, 10, 0, 0, 0x00FF00, 1);
    Model_AddVertex(m, 0, 10, 0);
    Model_AddPrimitiveEnd(m);
    Draw_SetColour(0x0000FF);
    Model_Draw(m, 0, 0, 0, -1);
    // Drawing at another position reuses the recording, so the offset must not be part of the
    // recorded vertices.
    Model_Draw(m, 5, 5, 0, -1);
    EXPECT_EQ(Model_ReplayCount(m), 1);
    EXPECT_EQ(Model_RecordingCount(m), 1);
    Draw_SetColour(0xFF0000);
    Model_Draw(m, 0, 0, 0, -1);
    EXPECT_EQ(Model_ReplayCount(m), 1); // re-coloured, not replayed
    const uint8_t px[4] = {255, 255, 255, 255};
    const int texture = Texture_CreateFromData(1, 1, px, 4);
    Model_Draw(m, 0, 0, 0, texture);
    EXPECT_EQ(Model_RecordingCount(m), 2);
    EXPECT_EQ(Model_ReplayCount(m), 2);
    Texture_Free(texture);
}

TEST_F(Model3DTest, TheTextFormRoundTripsThroughABuffer) {
    const int m = Make();
    Model_AddVertexColour(m, 1.5f, 2, 3, 0x123456, 0.25f);
    Model_AddCylinder(m, 0, 0, 0, 4, 4, 8, 2, 1, true, 17);
    Buffer_Standard buffer(64, buffer_grow, 1);
    ASSERT_TRUE(Model_SaveToBuffer(m, &buffer));
    const int copy = Make();
    ASSERT_TRUE(Model_LoadFromBuffer(copy, &buffer));
    // The cylinder is kept as one command with its parameters, not as the triangles it draws.
    EXPECT_EQ(Model_CommandCount(copy), 2);
    Buffer_Standard again(64, buffer_grow, 1);
    ASSERT_TRUE(Model_SaveToBuffer(copy, &again));
    // Saving the loaded copy must give the same bytes, which covers every written parameter
    // without comparing them one by one.
    ASSERT_EQ(std::string(reinterpret_cast<char*>(buffer.Data()), size_t(buffer.Size())),
              std::string(reinterpret_cast<char*>(again.Data()), size_t(again.Size())));
    EXPECT_NE(std::string(reinterpret_cast<char*>(buffer.Data()), size_t(buffer.Size())).find("1193046.0000"),
              std::string::npos); // the colour written as a number with four decimals

    // Only the marker "100" opens a model; the model is left empty.
    Buffer_Standard bad(16, buffer_grow, 1);
    bad.WriteString("101\n");
    bad.WriteString("0\n");
    // The copy held two commands before this, so the count of zero shows that a failed load also
    // drops the old contents.
    EXPECT_FALSE(Model_LoadFromBuffer(copy, &bad));
    EXPECT_EQ(Model_CommandCount(copy), 0);
    // A freed slot is taken by the next model.
    Model_Destroy(copy);
    // Without this, the index would be in the list twice once Make hands it out again, and
    // TearDown would destroy it twice.
    models.pop_back();
    EXPECT_EQ(Make(), copy);
    EXPECT_FALSE(Model_LoadFromBuffer(99, &buffer));
}

TEST_F(Model3DTest, FilesGoThroughTheSaveArea) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qv_model_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    // The save area lies under XDG_DATA_HOME, so it is set before the file layer starts and all
    // files stay in the temporary folder.
    setenv("XDG_DATA_HOME", (dir / "save").c_str(), 1);
    ASSERT_TRUE(FileLayer_Init((dir / "game.win").string(), "ModelTests", false));
    const int m = Make();
    Model_AddBlock(m, 0, 0, 0, 1, 2, 3, 1, 1);
    ASSERT_TRUE(Model_SaveToFile(m, "block.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "save" / "ModelTests" / "block.txt"));
    // A name that leads out of the save area is refused, not written where it points.
    EXPECT_FALSE(Model_SaveToFile(m, "../../escaped.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "escaped.txt"));
    const int copy = Make();
    ASSERT_TRUE(Model_LoadFromFile(copy, "block.txt"));
    EXPECT_EQ(Model_CommandCount(copy), 1);
    EXPECT_FALSE(Model_LoadFromFile(copy, "missing.txt"));
    FileLayer_Reset();
    unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(dir);
}

} // namespace
