// Motion, paths and image state of instances.
#include <cmath>

#include "WorldFixture.h"

namespace {

// Nearly all of these tests put the instance on the stack with object index -5. No such object is
// made here, so what an instance holds at the start is its own defaults.
class MotionTest : public WorldTest {};

struct VectorCase {
    float h, v;
    float direction, speed;
};

TEST_F(MotionTest, DirectionAndSpeedFollowTheVector) {
    // Directions are in degrees, counted anticlockwise from the right: (3, -4) gives atan2(4, 3) =
    // 53.13, and the opposite way (-3, 4) gives 53.13 + 180 = 233.13. A zero vector has no angle
    // and is expected to give 0.
    const VectorCase cases[] = {
        {3, -4, 53.130100f, 5}, // up and right: y grows downwards
        {0, 0, 0, 0},           {0, 5, 270, 5}, {0, -5, 90, 5}, {-2, 0, 180, 2}, {2, 0, 0, 2}, {-3, 4, 233.13010f, 5},
    };
    for (const VectorCase& c : cases) {
        CInstance inst(0, 0, 100001, -5, false);
        inst.SetHSpeed(c.h);
        // Both setters rederive direction and speed, so the values checked below are right only
        // after the second call has seen both components.
        inst.SetVSpeed(c.v);
        EXPECT_NEAR(inst.direction, c.direction, 1e-3) << c.h << "," << c.v;
        EXPECT_EQ(inst.speed, c.speed) << c.h << "," << c.v; // exactly: snapped to the whole number
        // The half-open range needs its own checks: where 0 is expected, the tolerance above would
        // let -0.0005 through.
        EXPECT_GE(inst.direction, 0);
        EXPECT_LT(inst.direction, 360);
    }
}

TEST_F(MotionTest, DirectionWrapsAndComponentsSnapToWholeNumbers) {
    // Stored is the angle brought into 0 to 360: -90 + 360 = 270, 720 - 2 * 360 = 0, 450 - 360 =
    // 90. The components at speed 4 are 4 * cos and -4 * sin of it, so 90 gives vspeed -4.
    const struct {
        float set, stored, h, v;
    } cases[] = {
        {-90, 270, 0, 4}, {720, 0, 4, 0}, {90, 90, 0, -4}, {450, 90, 0, -4}, {180, 180, -4, 0},
    };
    for (const auto& c : cases) {
        CInstance inst(0, 0, 100001, -5, false);
        // Written straight to the field, so the components are not derived from this 4 until
        // SetDirection runs.
        inst.speed = 4;
        inst.SetDirection(c.set);
        EXPECT_EQ(inst.direction, c.stored) << c.set;
        // cos(90 degrees) in single precision is about -4e-8: the snap makes it exactly 0.
        EXPECT_EQ(inst.hspeed, c.h) << c.set;
        EXPECT_EQ(inst.vspeed, c.v) << c.set;
    }
}

TEST_F(MotionTest, SnapOnlyNearWholeNumbers) {
    // The limit lies between the two distances tried: 0.00005 from a whole number snaps, 0.0005
    // does not.
    EXPECT_EQ(Instance_SnapNearInteger(2.99995f), 3.0f);
    EXPECT_EQ(Instance_SnapNearInteger(-0.00005f), 0.0f);
    EXPECT_EQ(Instance_SnapNearInteger(2.9995f), 2.9995f);
    EXPECT_EQ(Instance_SnapNearInteger(0.5f), 0.5f);
}

TEST_F(MotionTest, FrictionStopsAndNeverReverses) {
    CInstance inst(0, 0, 100001, -5, false);
    inst.SetDirection(0);
    inst.SetSpeed(1.5f);
    // Friction is larger than the speed. A bare subtraction would give 1.5 - 2 = -0.5 and send the
    // instance backwards, so the result has to stop at 0.
    inst.friction = 2;
    inst.ApplyFrictionGravity();
    EXPECT_EQ(inst.speed, 0);
    EXPECT_EQ(inst.hspeed, 0);

    // With a negative speed friction still works towards zero: -3 + 1 = -2. The direction stays 0,
    // which is why hspeed carries the minus sign.
    inst.SetSpeed(-3);
    inst.friction = 1;
    inst.ApplyFrictionGravity();
    EXPECT_EQ(inst.speed, -2);
    EXPECT_EQ(inst.hspeed, -2);
}

TEST_F(MotionTest, GravityAddsAlongItsDirection) {
    CInstance inst(0, 0, 100001, -5, false);
    // The default of 270 points down, where y grows, so two rounds of 0.5 add up to a vspeed of
    // +1.
    EXPECT_EQ(inst.gravity_direction, 270);
    inst.gravity = 0.5f;
    inst.ApplyFrictionGravity();
    inst.ApplyFrictionGravity();
    EXPECT_EQ(inst.vspeed, 1);
    EXPECT_NEAR(inst.hspeed, 0, 1e-6); // added components are not snapped, only the derived ones
    EXPECT_EQ(inst.direction, 270);
    EXPECT_EQ(inst.speed, 1);
}

TEST_F(MotionTest, MotionMarksTheBoxOutOfDate) {
    CInstance inst(10, 10, 100001, -5, false);
    // Computing the box clears the flag. Without this step a flag left from construction would
    // hide whether SetPosition raised it.
    inst.ComputeBoundingBox(false);
    ASSERT_FALSE(inst.flags & INSTANCE_BBOX_DIRTY);
    inst.SetPosition(10, 10); // unchanged: nothing happens
    EXPECT_FALSE(inst.flags & INSTANCE_BBOX_DIRTY);
    inst.SetPosition(11, 10);
    EXPECT_TRUE(inst.flags & INSTANCE_BBOX_DIRTY);
}

TEST_F(MotionTest, PathRestartLosesTheOvershoot) {
    // The path runs from x 0 to x 100, so its length is 100 and a speed of 30 moves the position
    // by 0.3 a step.
    FakeAssets::AddPath(0, {0, 100}, {0, 0});
    CInstance inst(0, 0, 100001, -5, false);
    inst.StartPath(0, 30, 1, 0, false, 1);
    // AdvancePath returns true on the step that reaches the end. Three steps of 30 come to 90,
    // still short of it.
    for (int i = 0; i < 3; i++) EXPECT_FALSE(inst.AdvancePath());
    EXPECT_NEAR(inst.x, 90, 1e-3);
    // 90 + 30 overshoots to 120: the store clamps to 1 first, so the restart lands exactly on 0.
    EXPECT_TRUE(inst.AdvancePath());
    EXPECT_EQ(inst.pathBlock->pathPosition, 0);
    EXPECT_EQ(inst.x, 0);
    EXPECT_EQ(inst.pathBlock->pathIndex, 0);
}

TEST_F(MotionTest, PathStopEndsAtTheLastPoint) {
    FakeAssets::AddPath(0, {0, 100}, {0, 0});
    CInstance inst(0, 0, 100001, -5, false);
    // The last argument picks what happens at the end: 0 stops, 1 in the test above restarts. Here
    // the second step would reach 120 and is held at the last point, 100.
    inst.StartPath(0, 60, 1, 0, false, 0);
    EXPECT_FALSE(inst.AdvancePath());
    EXPECT_TRUE(inst.AdvancePath());
    EXPECT_EQ(inst.x, 100);
    EXPECT_EQ(inst.pathBlock->pathIndex, -1);
    EXPECT_EQ(inst.speed, 0);
    // The path index is -1 by now, so a further step reports no second end.
    EXPECT_FALSE(inst.AdvancePath());
}

TEST_F(MotionTest, NegativePathSpeedStartsAtTheEnd) {
    FakeAssets::AddPath(0, {10, 110}, {20, 20});
    CInstance inst(0, 0, 100001, -5, false);
    // A negative speed runs the path backwards, so it starts at position 1, the last point (110,
    // 20). The origin is still taken from the first point, 10.
    inst.StartPath(0, -2, 1, 0, false, 0);
    EXPECT_EQ(inst.pathBlock->pathPosition, 1);
    EXPECT_EQ(inst.x, 110);
    EXPECT_EQ(inst.y, 20);
    EXPECT_EQ(inst.pathBlock->pathXOrigin, 10);
}

TEST_F(MotionTest, RelativePathLeavesTheInstanceInPlace) {
    FakeAssets::AddPath(0, {10, 110}, {20, 20});
    CInstance inst(50, 60, 100001, -5, false);
    // A relative path is shifted so that its start falls on the instance: 50 - 10 = 40 in x and 60
    // - 20 = 40 in y. After 10 pixels the path's x of 20 becomes 60, and y stays 60.
    inst.StartPath(0, 10, 1, 0, true, 0);
    EXPECT_EQ(inst.x, 50);
    inst.AdvancePath();
    EXPECT_NEAR(inst.x, 60, 1e-4);
    EXPECT_EQ(inst.y, 60);
}

TEST_F(MotionTest, RefusedPathsLeaveNoPathIndex) {
    FakeAssets::AddPath(0, {0, 100}, {0, 0});
    FakeAssets::AddPath(1, {5, 5}, {5, 5}); // length 0
    const struct {
        int path;
        float scale;
    } cases[] = {{0, -1}, {1, 1}, {7, 1}};
    for (const auto& c : cases) {
        CInstance inst(0, 0, 100001, -5, false);
        // A refused start still leaves a path block behind, which the next line reads through.
        inst.StartPath(c.path, 4, c.scale, 0, true, 0);
        EXPECT_EQ(inst.pathBlock->pathIndex, -1) << c.path;
        EXPECT_FALSE(inst.AdvancePath());
    }
}

TEST_F(MotionTest, PathPositionsAreClamped) {
    CInstance inst(0, 0, 100001, -5, false);
    EXPECT_EQ(inst.pathBlock, nullptr);
    // The block is made on demand: it was null above, and this setter creates it before storing
    // the clamped value.
    inst.SetPathPosition(1.5f);
    EXPECT_EQ(inst.pathBlock->pathPosition, 1);
    EXPECT_EQ(inst.pathBlock->pathIndex, -1); // made with its defaults
    inst.SetPathPositionPrevious(-2);
    EXPECT_EQ(inst.pathBlock->pathPositionPrevious, 0);
}

TEST_F(MotionTest, SpriteChangeKeepsOrResetsTheFrame) {
    // The last argument is the number of frames: 10 for sprite 1 and 3 for sprite 2.
    FakeAssets::AddSprite(1, 0, 0, 7, 7, 0, 0, 10);
    FakeAssets::AddSprite(2, 0, 0, 7, 7, 0, 0, 3);
    CInstance inst(0, 0, 100001, -5, false);
    inst.SetSpriteIndex(1);
    inst.image_index = 5.5f;
    inst.SetSpriteIndex(1); // the same sprite: nothing
    EXPECT_EQ(inst.image_index, 5.5f);
    inst.SetSpriteIndex(2); // 3 frames: frame 5 does not exist
    EXPECT_EQ(inst.image_index, 0);
    EXPECT_EQ(inst.GetImageNumber(), 3);
    // Frame 2.9 exists in both sprites, so the change keeps it, fraction included.
    inst.image_index = 2.9f;
    inst.SetSpriteIndex(1);
    EXPECT_EQ(inst.image_index, 2.9f);
}

// The count of instances with a sprite follows every way a sprite index is given, copied or dropped.
TEST_F(MotionTest, InstancesWithSpriteAreCounted) {
    // The counter is global, so the test compares with its starting value and does not assume 0.
    const int32_t before = g_InstancesWithSprite;
    {
        CInstance a(0, 0, 100001, -5, false); // an instance of a missing object keeps sprite 0
        EXPECT_EQ(a.sprite_index, 0);
        EXPECT_EQ(g_InstancesWithSprite, before + 1);
        // Counted is what instance a adds to the total after the step. Repeated values must not
        // count twice, -1 to -7 must not subtract again, and sprite 0 counts as a sprite.
        const struct {
            int sprite, counted;
        } steps[] = {
            {-1, 0}, {-1, 0}, {-7, 0}, {3, 1}, {3, 1}, {0, 1}, {-1, 0}, {5, 1},
        };
        for (const auto& st : steps) {
            a.SetSpriteIndex(st.sprite);
            EXPECT_EQ(g_InstancesWithSprite, before + st.counted) << st.sprite;
        }
        {
            CInstance b(0, 0, 100002, -5, false);
            b.SetSpriteIndex(-1);
            EXPECT_EQ(g_InstancesWithSprite, before + 1);
            b.CopyFrom(&a, false); // takes a's sprite 5
            EXPECT_EQ(b.sprite_index, 5);
            EXPECT_EQ(g_InstancesWithSprite, before + 2);
            // This setter has to keep the count as well. Instance b still holds sprite 5, so one
            // is left.
            a.PutSprite(-1);
            EXPECT_EQ(g_InstancesWithSprite, before + 1);
            a.CopyFrom(&b, false);
            EXPECT_EQ(g_InstancesWithSprite, before + 2);
        } // b goes with its sprite
        EXPECT_EQ(g_InstancesWithSprite, before + 1);
    }
    EXPECT_EQ(g_InstancesWithSprite, before);
    {
        CInstance c(0, 0, 100003, -5, false);
        c.SetSpriteIndex(-1);
    } // gone without a sprite: nothing to take back
    EXPECT_EQ(g_InstancesWithSprite, before);
}

TEST_F(MotionTest, SimpleDrawFlagFollowsScaleAndAngle) {
    CInstance inst(0, 0, 100001, -5, false);
    EXPECT_TRUE(inst.flags & INSTANCE_SIMPLE_DRAW);
    // The flag has to follow in both directions: a scale of 2 clears it and a return to 1 raises
    // it again.
    inst.SetImageXScale(2);
    EXPECT_FALSE(inst.flags & INSTANCE_SIMPLE_DRAW);
    inst.SetImageXScale(1);
    EXPECT_TRUE(inst.flags & INSTANCE_SIMPLE_DRAW);
    inst.SetImageAngle(10);
    EXPECT_FALSE(inst.flags & INSTANCE_SIMPLE_DRAW);
}

// Valid indices are 0 to 11. Reading outside them gives -1, the same value as an alarm that is not
// set.
TEST_F(MotionTest, AlarmIndicesOutsideTheTwelveAreIgnored) {
    CInstance inst(0, 0, 100001, -5, false);
    inst.SetAlarm(11, 7);
    inst.SetAlarm(12, 9);
    inst.SetAlarm(-1, 9);
    EXPECT_EQ(inst.GetAlarm(11), 7);
    EXPECT_EQ(inst.GetAlarm(0), -1);
    EXPECT_EQ(inst.GetAlarm(12), -1);
    EXPECT_EQ(inst.GetAlarm(-1), -1);
}

} // namespace
