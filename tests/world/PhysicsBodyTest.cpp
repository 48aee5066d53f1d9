// Building an instance's physics body description from its object's shape.
#include "WorldFixture.h"
#include "value/Error.h"

namespace {

// Holds what the last body creation was given, and how many there have been since the test began.
struct Made {
    int calls = 0;
    PhysicsFixtureDesc fixture{};
    std::vector<float> points;
};
Made g_made;

void RecordBody(CInstance*, CRoom*, const PhysicsFixtureDesc& f) {
    g_made.calls++;
    g_made.fixture = f;
    // The points are copied because the pointer in the description belongs to the caller. Each
    // point is an x and a y, hence twice the count. Tests read points, not fixture.points.
    g_made.points.assign(f.points, f.points + 2 * f.pointCount);
}

std::string g_lastError;
// Unlike the default handler seen below, this one returns, so the code that raised the error
// carries on.
void CaptureError(const char* message) { g_lastError = message; }

class PhysicsBodyTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        g_made = Made{};
        g_WorldPhysics.createBody = &RecordBody;
        // A sprite of 16 by 16 pixels, its box running from 0 to 15 both ways.
        FakeAssets::AddSprite(0, 0, 0, 15, 15);
        obj = MakeObject(0, "obj_ball", 0);
        obj->usesPhysics = true;
        room = new CRoom();
        Room_Append(room, "rm");
        room->physicsWorld = &fakeWorld;
        // The room entry's factor is not the world's (physics_world_create may have changed that): the body is
        // described in pixels, and the physics side scales it by the world it goes into.
        room->pixelsToMetres = 0.5f;
    }
    void TearDown() override {
        // The world is just the address of an int. It is taken away before the base class clears
        // up, so that nothing there treats it as a real physics world.
        room->physicsWorld = nullptr;
        WorldTest::TearDown();
    }
    CInstance* Make(float xs, float ys) {
        auto* inst = new CInstance(0, 0, Instance_TakeNextId(), 0, true);
        inst->image_xscale = xs;
        inst->image_yscale = ys;
        InstanceTable_Add(inst);
        return inst;
    }
    int fakeWorld = 0;
    CObjectDef* obj = nullptr;
    CRoom* room = nullptr;
};

// The object asks for physics, but without vertices there is no shape to build, so the callback is
// not called.
TEST_F(PhysicsBodyTest, NoVerticesMeansNoBody) {
    Make(1, 1)->CreatePhysicsBody(room);
    EXPECT_EQ(g_made.calls, 0);
}

TEST_F(PhysicsBodyTest, PolygonIsScaledAndMirroredPolygonsKeepTheirWinding) {
    obj->shape = 2;
    obj->physicsVertices = {0, 0, 8, 0, 8, 4};
    Make(2, 1)->CreatePhysicsBody(room);
    ASSERT_EQ(g_made.calls, 1);
    EXPECT_FALSE(g_made.fixture.circle);
    EXPECT_EQ(g_made.points, (std::vector<float>{0, 0, 16, 0, 16, 4}));
    Make(-1, 1)->CreatePhysicsBody(room);
    // Mirroring gives (0, 0), (-8, 0), (-8, 4), which turns the other way round. The points are
    // therefore passed in reverse order to keep the winding.
    EXPECT_EQ(g_made.points, (std::vector<float>{-8, 4, -8, 0, 0, 0}));
}

TEST_F(PhysicsBodyTest, CircleRadiusFromTheSecondVertex) {
    obj->shape = 0;
    // The second vertex carries the radius in its x, here 6.
    obj->physicsVertices = {8, 8, 6, 0};
    Make(2, 2)->CreatePhysicsBody(room);
    ASSERT_EQ(g_made.calls, 1);
    EXPECT_TRUE(g_made.fixture.circle);
    EXPECT_EQ(g_made.fixture.radius, 12.0f); // 6 x 2, in pixels
    // Half the scaled sprite width, with a minus sign: 16 x 2 / 2 = 16.
    EXPECT_EQ(g_made.fixture.offsetX, -16.0f);
}

TEST_F(PhysicsBodyTest, CircleWithUnevenScaleIsARuntimeError) {
    obj->shape = 0;
    obj->physicsVertices = {8, 8, 6, 0};
    CInstance* inst = Make(2, 1);
    try {
        inst->CreatePhysicsBody(room);
        ADD_FAILURE() << "no error";
    } catch (const QBQVLException& e) {
        EXPECT_STREQ(e.Text(),
                     "Image scale for physics object using circle collision should not vary across axes: obj_ball\n");
    }
    // The exception leaves before the body is described, so the callback has not run.
    EXPECT_EQ(g_made.calls, 0);
    // Where the error only raises its flag, the body is built unscaled.
    RuntimeErrorHandler prev = Runtime_SetErrorHandler(&CaptureError);
    inst->CreatePhysicsBody(room);
    Runtime_SetErrorHandler(prev);
    ASSERT_EQ(g_made.calls, 1);
    EXPECT_EQ(g_made.fixture.radius, 6.0f);
}

TEST_F(PhysicsBodyTest, CircleWithOneVertexIsCorrupt) {
    obj->shape = 0;
    // A single vertex leaves no second one to take the radius from, so the shape is reported and
    // no body is made.
    obj->physicsVertices = {8, 8};
    RuntimeErrorHandler prev = Runtime_SetErrorHandler(&CaptureError);
    Make(1, 1)->CreatePhysicsBody(room);
    Runtime_SetErrorHandler(prev);
    EXPECT_EQ(g_lastError, "Corrupt shape data for obj_ball\n");
    EXPECT_EQ(g_made.calls, 0);
}

} // namespace
