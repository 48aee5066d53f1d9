// PhysicsUnits.h: the conversions between the room's units and the physics world's, the collision filter rule and
// the sub-steps of a frame: small pure helpers, shared by the world and the built-ins and tested on their own.
//
// Room positions are pixels, the world's metres: metres = pixels x scale. An instance's image_angle (degrees,
// counter-clockwise on screen) and a body's angle (radians, y down) have opposite signs; the angles scripts read
// and give on the physics side (phy_rotation, joint limits) are the body's radians in degrees without the sign
// change.
#pragma once

#include <cstdint>
#include <vector>

constexpr float PHYSICS_PI = 3.1415927f;

inline float Physics_ToMetres(float pixels, float scale) { return pixels * scale; }
inline float Physics_ToPixels(float metres, float scale) { return metres / scale; }
// image_angle (degrees) -> body angle (radians), and back.
inline float Physics_ImageAngleToBody(float degrees) { return degrees * -PHYSICS_PI / 180.0f; }
inline float Physics_BodyToImageAngle(float radians) { return radians * -180.0f / PHYSICS_PI; }
// The script side's degrees (no sign change) -> radians, and back.
inline float Physics_DegreesToRadians(float degrees) { return degrees * PHYSICS_PI / 180.0f; }
inline float Physics_RadiansToDegrees(float radians) { return radians * 180.0f / PHYSICS_PI; }

// Whether two fixtures collide: the same non-zero group decides by its sign; otherwise each one's mask must hold
// the other's category bit. Categories and masks are 32 bits wide.
bool Physics_ShouldCollide(uint32_t categoryA, uint32_t maskA, int16_t groupA, uint32_t categoryB, uint32_t maskB,
                           int16_t groupB);

// The time steps of one frame: updateSpeed steps a second at a frame rate of `speed`: whole steps of
// 1 / updateSpeed, and a last partial step for the rest. Nothing when either rate is 0 or less.
template <class Step>
void Physics_ForEachSubStep(int updateSpeed, float speed, Step&& step) {
    if (speed <= 0 || updateSpeed <= 0) return;
    const float dt = 1.0f / float(updateSpeed);
    for (float n = float(updateSpeed) / speed; n > 0; n -= 1.0f) step(n > 1 ? dt : n * dt);
}
// The same steps as a list (tests).
std::vector<float> Physics_SubSteps(int updateSpeed, float speed);

// The convexity test of a fixture's points (x, y pairs in metres): every point lies on the inner side of every
// edge, allowing 0.00001 (in the room's y-down view: convex, ordered clockwise). 2 points or fewer pass.
bool Physics_IsConvex(const float* points, int count);
// Twice the signed area of a polygon (positive when its points run clockwise in the y-down view).
float Physics_DoubleArea(const float* points, int count);
