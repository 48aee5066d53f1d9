// Bounding boxes and the point, rectangle, ellipse, line and instance tests.
#include "WorldFixture.h"

namespace {

class CollisionTest : public WorldTest {
protected:
    // An instance of a spriteless object whose sprite is then set by hand.
    static CInstance* Make(float x, float y, int sprite) {
        auto* inst = new CInstance(x, y, Instance_TakeNextId(), -5, false);
        inst->SetSpriteIndex(sprite);
        inst->mask_index = -1;
        return inst;
    }
};

TEST_F(CollisionTest, NoSpriteGivesTheOnePixelBoxAndNoShapeHits) {
    CInstance* inst = Make(10.7f, -3.7f, -1);
    inst->ComputeBoundingBox(false);
    EXPECT_EQ(inst->bbox.left, 10);
    EXPECT_EQ(inst->bbox.right, 10);
    EXPECT_EQ(inst->bbox.top, -3); // truncated towards zero
    EXPECT_EQ(inst->bbox.bottom, -3);
    EXPECT_FALSE(inst->CollisionPoint(10.5f, -3, false));
    EXPECT_FALSE(inst->CollisionRectangle(0, -10, 20, 10, false));
    delete inst;
}

struct BoxCase {
    const char* what;
    float x, y, xs, ys, angle;
    int ox, oy;
    IBox expect;
};

TEST_F(CollisionTest, BoundingBoxes) {
    FakeAssets::AddSprite(1, 0, 0, 31, 31);
    const BoxCase cases[] = {
        {"plain", 100, 50, 1, 1, 0, 0, 0, {100, 50, 131, 81}},
        {"mirrored", 100, 50, -1, 1, 0, 0, 0, {68, 50, 99, 81}},
        {"origin in the middle", 100, 50, 1, 1, 0, 16, 16, {84, 34, 115, 65}},
        {"doubled", 0, 0, 2, 2, 0, 0, 0, {0, 0, 63, 63}},
        {"half-pixel position rounds to even", 0.5f, 1.5f, 1, 1, 0, 0, 0, {0, 2, 31, 33}},
        {"quarter turn", 100, 100, 1, 1, 90, 0, 0, {100, 68, 131, 99}},
    };
    for (const BoxCase& c : cases) {
        FakeAssets::Sprites()[1].originX = c.ox;
        FakeAssets::Sprites()[1].originY = c.oy;
        CInstance* inst = Make(c.x, c.y, 1);
        inst->image_xscale = c.xs;
        inst->image_yscale = c.ys;
        inst->image_angle = c.angle;
        inst->ComputeBoundingBox(false);
        EXPECT_EQ(inst->bbox.left, c.expect.left) << c.what;
        EXPECT_EQ(inst->bbox.top, c.expect.top) << c.what;
        EXPECT_EQ(inst->bbox.right, c.expect.right) << c.what;
        EXPECT_EQ(inst->bbox.bottom, c.expect.bottom) << c.what;
        EXPECT_FALSE(inst->flags & INSTANCE_BBOX_DIRTY);
        delete inst;
    }
}

TEST_F(CollisionTest, PositionsBeyondTheIntegerRangeSaturateTheBox) {
    FakeAssets::AddSprite(1, 0, 0, 31, 31);
    FakeAssets::Sprites()[1].originX = 0;
    FakeAssets::Sprites()[1].originY = 0;
    for (int sprite : {-1, 1}) {
        for (float angle : {0.0f, 30.0f}) {
            CInstance* inst = Make(1e12f, -1e12f, sprite);
            inst->image_angle = angle;
            inst->ComputeBoundingBox(false);
            EXPECT_GT(inst->bbox.left, 2000000000) << sprite << " " << angle;
            EXPECT_LT(inst->bbox.top, -2000000000) << sprite << " " << angle;
            EXPECT_GE(inst->bbox.right, inst->bbox.left - 1);
            delete inst;
        }
    }
}

TEST_F(CollisionTest, PointEdgesAreInclusiveOnTheBox) {
    FakeAssets::AddSprite(1, 0, 0, 31, 31);
    CInstance* inst = Make(100, 50, 1);
    const struct {
        float x, y;
        bool hit;
    } cases[] = {
        {100, 50, true},     {131, 81, true},  {131.99f, 50, true}, {132, 50, false},
        {99.99f, 50, false}, {100, 82, false}, {100, 49.9f, false},
    };
    for (const auto& c : cases) EXPECT_EQ(inst->CollisionPoint(c.x, c.y, false), c.hit) << c.x << "," << c.y;
    delete inst;
}

TEST_F(CollisionTest, RotatedRectangleMissesItsBoxCorners) {
    FakeAssets::AddSprite(1, 0, 0, 31, 31, 16, 16, 1, false, true);
    CInstance* inst = Make(100, 100, 1);
    inst->SetImageAngle(45);
    // The box of the turned square reaches about 22.6 pixels out on each axis; its corner area is empty.
    EXPECT_TRUE(inst->CollisionPoint(100, 100, false));
    EXPECT_LE(inst->bbox.left, 80);
    EXPECT_TRUE(inst->CollisionPoint(81, 81, false) == false);
    EXPECT_TRUE(inst->CollisionPoint(100, 80, false)); // a tip of the diamond
    // The same point hits an unrotated-kind sprite whose box covers it.
    FakeAssets::Sprites()[1].rotatedRect = false;
    inst->MarkBoxDirty();
    EXPECT_TRUE(inst->CollisionPoint(81, 81, false));
    delete inst;
}

TEST_F(CollisionTest, RectangleAndLine) {
    FakeAssets::AddSprite(1, 0, 0, 9, 9);
    CInstance* inst = Make(0, 0, 1); // box 0..9
    const struct {
        float x1, y1, x2, y2;
        bool rect, line;
    } cases[] = {
        {9.5f, 9.5f, 20, 20, true, true},                                 // touching the last pixel
        {10, 0, 20, 9, false, false},                                     // at right + 1
        {20, 20, 9.5f, 9.5f, true, true},                                 // corners in either order
        {-5, 5, 15, 5, true, true},                                       // across
        {-5, -20, 15, -1, false, false},  {-10, 30, 30, -10, true, true}, // diagonal through the box
        {-10, 8, 8, 30, true, false}, // its bounding rectangle overlaps, the line passes below
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inst->CollisionRectangle(c.x1, c.y1, c.x2, c.y2, false), c.rect) << c.x1 << "," << c.y1;
        EXPECT_EQ(inst->CollisionLine(c.x1, c.y1, c.x2, c.y2, false), c.line) << c.x1 << "," << c.y1;
    }
    delete inst;
}

TEST_F(CollisionTest, FlatEllipseIsTestedAsARectangle) {
    FakeAssets::AddSprite(1, 0, 0, 9, 9);
    CInstance* inst = Make(0, 0, 1);
    EXPECT_TRUE(inst->CollisionEllipse(-5, 5.2f, 15, 4.9f, false));
    EXPECT_FALSE(inst->CollisionEllipse(-5, 10.2f, 15, 9.9f + 1, false));
    delete inst;
}

TEST_F(CollisionTest, EllipseCornerTest) {
    FakeAssets::AddSprite(1, 0, 0, 9, 9);
    CInstance* inst = Make(0, 0, 1);
    // Centre (15, 15) off both spans: the corner (9, 9) is outside a radius-5 circle there, inside a radius-9 one.
    EXPECT_FALSE(inst->CollisionEllipse(10, 10, 20, 20, false));
    EXPECT_TRUE(inst->CollisionEllipse(6, 6, 24, 24, false));
    // Centre within the x span: no corner test.
    EXPECT_TRUE(inst->CollisionEllipse(0, 9.5f, 8, 30, false));
    delete inst;
}

TEST_F(CollisionTest, OnePixelWideEllipseStillFindsTheCorner) {
    FakeAssets::AddSprite(1, 0, 0, 9, 9);
    CInstance* inst = Make(0, 0, 1);
    // rint gives x 9..10 and y -10..10: the ellipse's horizontal radius is half a pixel and the box corner (9, 0)
    // lies on its edge. Halving in integers made that radius 0 and the corner test 0/0.
    EXPECT_TRUE(inst->CollisionEllipse(8.6f, -10.4f, 9.6f, 9.6f, false));
    delete inst;
}

TEST_F(CollisionTest, InstancesAgainstEachOther) {
    FakeAssets::AddSprite(1, 0, 0, 9, 9);
    CInstance* a = Make(0, 0, 1);
    CInstance* b = Make(9, 9, 1);
    CInstance* c = Make(10, 0, 1);
    EXPECT_TRUE(a->CollisionInstance(b, false, true));
    EXPECT_TRUE(b->CollisionInstance(a, false, true));
    EXPECT_FALSE(a->CollisionInstance(c, false, true)); // boxes 0..9 and 10..19 only touch
    EXPECT_FALSE(a->CollisionInstance(a, false, true));
    b->flags |= INSTANCE_DESTROYED;
    EXPECT_FALSE(a->CollisionInstance(b, false, true));
    delete a;
    delete b;
    delete c;
}

TEST_F(CollisionTest, TurnedBoxesSeparateWhereTheirBoxesOverlap) {
    FakeAssets::AddSprite(1, 0, 0, 31, 31, 16, 16, 1, false, true);
    CInstance* a = Make(100, 100, 1);
    CInstance* b = Make(140, 140, 1);
    a->SetImageAngle(45);
    b->SetImageAngle(45);
    // Both diamonds reach about 22.6 pixels out: the boxes overlap near (120, 120), the diamonds do not.
    EXPECT_FALSE(a->CollisionInstance(b, false, true));
    b->SetPosition(130, 100);
    EXPECT_TRUE(a->CollisionInstance(b, false, true));
    delete a;
    delete b;
}

int g_preciseCalls = 0;
bool PreciseNo(const WorldSprite&, float, const IBox&, int, int, float, float, float, int, int) {
    g_preciseCalls++;
    return false;
}

TEST_F(CollisionTest, PreciseTestOnlyWhenAskedAndWhenTheSpriteIsPrecise) {
    g_WorldResources.precisePoint = &PreciseNo;
    FakeAssets::AddSprite(1, 0, 0, 9, 9, 0, 0, 1, true);
    FakeAssets::AddSprite(2, 0, 0, 9, 9, 0, 0, 1, false);
    CInstance* p = Make(0, 0, 1);
    CInstance* q = Make(0, 0, 2);
    g_preciseCalls = 0;
    EXPECT_TRUE(p->CollisionPoint(5, 5, false));
    EXPECT_EQ(g_preciseCalls, 0);
    EXPECT_FALSE(p->CollisionPoint(5, 5, true));
    EXPECT_EQ(g_preciseCalls, 1);
    EXPECT_TRUE(q->CollisionPoint(5, 5, true)); // not precise: the box answers
    EXPECT_EQ(g_preciseCalls, 1);
    delete p;
    delete q;
}

TEST_F(CollisionTest, MaskIndexChoosesTheCollisionSprite) {
    FakeAssets::AddSprite(1, 0, 0, 9, 9);
    FakeAssets::AddSprite(2, 0, 0, 1, 1);
    CInstance* inst = Make(0, 0, 1);
    inst->SetMaskIndex(2);
    EXPECT_FALSE(inst->CollisionPoint(5, 5, false));
    EXPECT_TRUE(inst->CollisionPoint(1, 1, false));
    delete inst;
}

} // namespace
