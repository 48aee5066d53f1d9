// The physics world's unit conversions, collision filter rule, sub-steps and polygon tests, as tables of cases.
#include <gtest/gtest.h>

#include <cmath>

#include "physics/PhysicsUnits.h"

namespace {

// Each row is checked in both directions, so one table holds the two conversions to being inverses
// of each other. Metres are pixels times scale, as in 100 * 0.1 = 10, and the way back divides, so
// a row needs a scale other than zero.
TEST(PhysicsUnits, ScaleConversions) {
    struct Case {
        float pixels, scale, metres;
    } cases[] = {
        {100, 0.1f, 10},  // the usual scale
        {0, 0.1f, 0},     // the origin stays
        {-32, 0.5f, -16}, // left of and above the room's corner
        {1, 0.03125f, 0.03125f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(Physics_ToMetres(c.pixels, c.scale), c.metres) << c.pixels << " px at " << c.scale;
        EXPECT_FLOAT_EQ(Physics_ToPixels(c.metres, c.scale), c.pixels) << c.metres << " m at " << c.scale;
    }
}

// Image angles are degrees and body angles are radians of the opposite sign, so 90 becomes -90 *
// pi / 180 = -pi/2.
TEST(PhysicsUnits, AngleConversions) {
    struct Case {
        float imageAngle, bodyRadians;
    } cases[] = {
        {0, 0},
        {90, -PHYSICS_PI / 2}, // counter-clockwise on screen is a negative body angle (y down)
        {-45, PHYSICS_PI / 4},
        {180, -PHYSICS_PI},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(Physics_ImageAngleToBody(c.imageAngle), c.bodyRadians, 1e-6) << c.imageAngle;
        // The tolerance is wider than for radians because the same relative float error is about
        // 57 times larger in degrees.
        EXPECT_NEAR(Physics_BodyToImageAngle(c.bodyRadians), c.imageAngle, 1e-4) << c.bodyRadians;
    }
    // The script side's degrees keep the sign: a joint limit of 45 is +pi/4.
    EXPECT_NEAR(Physics_DegreesToRadians(45), PHYSICS_PI / 4, 1e-6);
    EXPECT_NEAR(Physics_RadiansToDegrees(-PHYSICS_PI / 2), -90, 1e-4);
}

// An equal, non-zero group decides alone by its sign. Otherwise each side's mask must hold a bit
// of the other's category: in the first row 2 & 2 and 1 & 1 are both non-zero.
TEST(PhysicsUnits, CategoryAndGroupFiltering) {
    struct Case {
        uint32_t catA, maskA;
        int16_t groupA;
        uint32_t catB, maskB;
        int16_t groupB;
        bool collide;
        const char* why;
    } cases[] = {
        {1, 2, 0, 2, 1, 0, true, "each mask holds the other's bit"},
        {1, 2, 0, 2, 0, 0, false, "one side's mask misses the other"},
        {1, 0, 0, 2, 0, 0, false, "no partners"},
        {0, 0, 0, 0, 0, 0, false, "no categories (objects without collision events)"},
        {0, 0, 3, 0, 0, 3, true, "the same positive group collides without categories"},
        {1, 2, -3, 2, 1, -3, false, "the same negative group never collides, whatever the masks"},
        {1, 2, 3, 2, 1, -3, true, "different groups: the masks decide"},
        {1, 0, 3, 2, 0, 4, false, "different positive groups do not help"},
        {0x80000000u, 1, 0, 1, 0x80000000u, 0, true, "the 32nd category bit"},
        {1u << 20, 1u << 5, 0, 1u << 5, 1u << 20, 0, true, "bits beyond 16"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Physics_ShouldCollide(c.catA, c.maskA, c.groupA, c.catB, c.maskB, c.groupB), c.collide) << c.why;
        // The rule must be symmetric, since the result may not depend on which fixture comes
        // first.
        EXPECT_EQ(Physics_ShouldCollide(c.catB, c.maskB, c.groupB, c.catA, c.maskA, c.groupA), c.collide)
            << c.why << " (sides swapped)";
    }
}

// A full step lasts 1 / updateSpeed and the steps of a frame add up to 1 / speed. At 60 and 45
// that is 60 / 45 = 1 1/3 steps: one of 1/60 and a third of one, 1/180. A whole ratio leaves no
// empty step at the end.
TEST(PhysicsUnits, SubSteps) {
    struct Case {
        int updateSpeed;
        float speed;
        std::vector<float> steps;
    } cases[] = {
        {60, 30, {1 / 60.0f, 1 / 60.0f}},
        {60, 45, {1 / 60.0f, 1 / 180.0f}},
        {30, 60, {1 / 60.0f}}, // update speed below the frame rate: one partial step
        {60, 60, {1 / 60.0f}},
        {60, 0, {}}, // speed 0: no step
        {60, -30, {}},
        {0, 60, {}},
    };
    for (const Case& c : cases) {
        const std::vector<float> got = Physics_SubSteps(c.updateSpeed, c.speed);
        // A wrong size ends the test here, before the loop could index past the expected steps.
        ASSERT_EQ(got.size(), c.steps.size()) << c.updateSpeed << " at " << c.speed;
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_NEAR(got[i], c.steps[i], 1e-6) << c.updateSpeed << " at " << c.speed << " step " << i;
    }
}

TEST(PhysicsUnits, ConvexityAndArea) {
    const float clockwise[] = {0, 0, 1, 0, 1, 1, 0, 1}; // clockwise on screen (y down)
    const float anticlockwise[] = {0, 0, 0, 1, 1, 1, 1, 0};
    // The turn at (1, 0.5) goes the other way: edges (-1, 0.5) and (1, 1.5) have the cross product
    // -1.5 - 0.5 = -2.
    const float concave[] = {0, 0, 2, 0, 1, 0.5f, 2, 2, 0, 2};
    // The count is in points, not floats, so a smaller count tests just the leading points of an
    // array.
    EXPECT_TRUE(Physics_IsConvex(clockwise, 4));
    EXPECT_FALSE(Physics_IsConvex(anticlockwise, 4));
    EXPECT_FALSE(Physics_IsConvex(concave, 5));
    EXPECT_TRUE(Physics_IsConvex(anticlockwise, 2)) << "two points always pass";
    // The third point of an anti-clockwise polygon fails.
    EXPECT_FALSE(Physics_IsConvex(anticlockwise, 3));
    // The doubled area is signed by the winding: the unit square gives 2 clockwise on screen and
    // -2 the other way.
    EXPECT_FLOAT_EQ(Physics_DoubleArea(clockwise, 4), 2);
    EXPECT_FLOAT_EQ(Physics_DoubleArea(anticlockwise, 4), -2);
    const float line[] = {0, 0, 1, 1, 2, 2};
    EXPECT_FLOAT_EQ(Physics_DoubleArea(line, 3), 0);
    EXPECT_TRUE(Physics_IsConvex(line, 3)) << "collinear points pass the convexity test; the area test refuses them";
}

} // namespace
