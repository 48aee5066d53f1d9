// PhysicsUnits.cpp: the collision filter rule, the sub-steps of a frame and the polygon tests.
#include "physics/PhysicsUnits.h"

// Answers collision, timing and polygon questions from plain numbers and keeps no state, so each
// result depends on the arguments alone.
bool Physics_ShouldCollide(uint32_t categoryA, uint32_t maskA, int16_t groupA, uint32_t categoryB, uint32_t maskB,
                           int16_t groupB) {
    // Two fixtures in group 3 collide and two in group -3 do not, whatever their masks; groups 3
    // and -3 differ, so the masks decide.
    if (groupA == groupB && groupA != 0) return groupA > 0;
    return (maskA & categoryB) != 0 && (maskB & categoryA) != 0;
}

std::vector<float> Physics_SubSteps(int updateSpeed, float speed) {
    std::vector<float> steps;
    Physics_ForEachSubStep(updateSpeed, speed, [&steps](float dt) { steps.push_back(dt); });
    return steps;
}

bool Physics_IsConvex(const float* p, int count) {
    if (count <= 2) return true;
    for (int i = 0; i < count; i++) {
        const int i2 = (i + 1) % count;
        const float ex = p[2 * i2] - p[2 * i], ey = p[2 * i2 + 1] - p[2 * i + 1];
        for (int j = 0; j < count; j++) {
            if (j == i || j == i2) continue;
            const float dx = p[2 * j] - p[2 * i], dy = p[2 * j + 1] - p[2 * i + 1];
            // The cross product is negative for a point outside the edge: with edge (1, 0), a
            // point at (1, 1) gives 1 and passes, one at (1, -1) gives -1 and fails.
            if (ex * dy - ey * dx <= -0.00001f) return false;
        }
    }
    return true;
}

float Physics_DoubleArea(const float* p, int count) {
    float a = 0;
    for (int i = 0; i < count; i++) {
        const int j = (i + 1) % count;
        a += p[2 * i] * p[2 * j + 1] - p[2 * j] * p[2 * i + 1];
    }
    return a;
}
