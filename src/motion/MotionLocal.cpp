// MotionLocal.cpp: local planning: straight steps and potential-field steps of one instance, and the paths made by
// repeating them on trial.
#include "motion/MotionPlanning.h"

#include "motion/Path.h"
#include "runner/InstanceCommands.h"
#include "world/Instance.h"

#include <cmath>

namespace {

// Shared by every instance and changed only through MP_PotentialSettings.
MPPotentialSettings s_settings;

constexpr double kDegrees = 180.0 / 3.14159265358979323846;

// A named object fails on any meeting with it. MP_ANY with checkall fails on any instance at all.
// The remaining case fails only on a solid instance, and this includes an object index combined
// with checkall.
bool SpotFree(CInstance* inst, float x, float y, int obj, bool checkall) {
    if (obj != MP_ANY) return !Command_PlaceMeeting(inst, x, y, obj);
    if (checkall) return Command_PlaceEmpty(inst, x, y, MP_ANY);
    return Command_PlaceFree(inst, x, y);
}

void MoveTo(CInstance* inst, float x, float y) {
    // The direction is taken before the move, while x and y still hold the old place.
    inst->SetDirection(MP_PointDirection(inst->x, inst->y, x, y));
    inst->SetPosition(x, y);
}

// One potential-field try in direction a (degrees): within the maximum turn from the current direction, with the
// look-ahead spot and the step spot both free.
bool TryDirection(CInstance* inst, float a, float step, int obj, bool checkall) {
    // A direction that turns further than maxRotation from the current heading is refused before
    // any collision test.
    if (MP_AngleDifference(a, inst->direction) > s_settings.maxRotation) return false;
    const double r = double(a) / kDegrees;
    const float c = float(std::cos(r)), s = float(std::sin(r));
    const float ahead = s_settings.ahead * step;
    // y is subtracted because it grows downwards, so 90 degrees points up. With step 4 and ahead
    // 3, the spot 12 units ahead is checked first.
    if (!SpotFree(inst, inst->x + c * ahead, inst->y - s * ahead, obj, checkall)) return false;
    const float nx = inst->x + c * step, ny = inst->y - s * step;
    if (!SpotFree(inst, nx, ny, obj, checkall)) return false;
    inst->SetDirection(a);
    inst->SetPosition(nx, ny);
    return true;
}

// The instance's place and heading, put back when the trial is over.
struct SavedPlace {
    CInstance* inst;
    float x, y, direction;
    // The destructor puts the place and heading back on every return path of the trial functions.
    explicit SavedPlace(CInstance* i) : inst(i), x(i->x), y(i->y), direction(i->direction) {}
    ~SavedPlace() {
        inst->SetPosition(x, y);
        inst->SetDirection(direction);
    }
};

// The path is made straight and open so that each AddPoint stays linear in time.
void StartTrialPath(CPath* path) {
    path->Clear();
    path->SetKind(0);
    path->SetClosed(false);
}

} // namespace

float MP_PointDirection(float x1, float y1, float x2, float y2) {
    // Vertical lines are handled before atan2. For example, (0,0) to (0,10) gives 270, pointing
    // down the screen.
    if (x2 == x1) {
        if (y2 > y1) return 270;
        if (y2 < y1) return 90;
        return 0;
    }
    const double c = std::atan2(double(y2) - y1, double(x2) - x1) * kDegrees;
    // Flips atan2's y-down angle to counter-clockwise. For example, (0,0) to (10,-10) gives atan2
    // -45, so the result is 45.
    return float(c <= 0 ? -c : 360 - c);
}

float MP_AngleDifference(float a, float b) {
    // Into [0, 360) (a remainder, so that a huge angle takes no time).
    auto wrap = [](float d) {
        d = std::fmod(d, 360.0f);
        if (d < 0) d += 360;
        return d >= 360 ? d - 360 : d;
    };
    const float diff = std::fabs(wrap(b) - wrap(a));
    // For example, 350 and 10 give a difference of 340, which is reported as 20.
    return diff > 180 ? 360 - diff : diff;
}

const MPPotentialSettings& MP_GetPotentialSettings() { return s_settings; }

void MP_PotentialSettings(float maxRotation, float rotationStep, float ahead, bool onSpot) {
    s_settings.maxRotation = maxRotation < 1 ? 1 : maxRotation;
    // A rotation step of at least 1 bounds the search loop in MP_PotentialStep to at most 180
    // rounds.
    s_settings.rotationStep = rotationStep < 1 ? 1 : rotationStep;
    s_settings.ahead = ahead < 1 ? 1 : ahead;
    s_settings.onSpot = onSpot;
}

bool MP_LinearStep(CInstance* inst, float xgoal, float ygoal, float step, int obj, bool checkall) {
    if (!inst) return false;
    if (inst->x == xgoal && inst->y == ygoal) return true;
    const float dx = xgoal - inst->x, dy = ygoal - inst->y;
    const float d = std::sqrt(dx * dx + dy * dy);
    float tx = xgoal, ty = ygoal;
    // The result says whether the goal lay within one step; the move happens only if the target
    // spot is free. For example, from (0,0) towards (10,0) with step 4, the target is (4,0) and
    // the result is false.
    const bool reached = d <= step;
    if (!reached) {
        tx = inst->x + dx * step / d;
        ty = inst->y + dy * step / d;
    }
    if (SpotFree(inst, tx, ty, obj, checkall)) MoveTo(inst, tx, ty);
    return reached;
}

bool MP_LinearPath(CInstance* inst, int pathIndex, float xgoal, float ygoal, float step, int obj, bool checkall) {
    CPath* path = Path_Get(pathIndex);
    if (!inst || !path || !(step > 0)) return false;
    SavedPlace saved(inst);
    StartTrialPath(path);
    for (;;) {
        const float x = inst->x, y = inst->y;
        path->AddPoint(x, y, 100);
        if (MP_LinearStep(inst, xgoal, ygoal, step, obj, checkall)) {
            path->AddPoint(xgoal, ygoal, 100);
            return true;
        }
        // An unchanged position means the step was blocked, so the trial ends instead of looping.
        if (inst->x == x && inst->y == y) return false;
    }
}

bool MP_PotentialStep(CInstance* inst, float xgoal, float ygoal, float step, int obj, bool checkall) {
    if (!inst) return false;
    if (inst->x == xgoal && inst->y == ygoal) return true;
    const float dx = xgoal - inst->x, dy = ygoal - inst->y;
    if (std::sqrt(dx * dx + dy * dy) <= step) {
        if (SpotFree(inst, xgoal, ygoal, obj, checkall)) MoveTo(inst, xgoal, ygoal);
        return true;
    }
    const float g = MP_PointDirection(inst->x, inst->y, xgoal, ygoal);
    // r 0 tries the goal direction, twice. Then the directions fan out to either side, g-10, g+10
    // and so on with the default settings. The first direction that works ends the step.
    for (float r = 0; r < 180; r += s_settings.rotationStep) {
        if (TryDirection(inst, g - r, step, obj, checkall)) return false;
        if (TryDirection(inst, g + r, step, obj, checkall)) return false;
    }
    // When every direction fails, turning on the spot lets the next call search a different window
    // of directions.
    if (s_settings.onSpot) inst->SetDirection(inst->direction + s_settings.maxRotation);
    return false;
}

bool MP_PotentialPath(CInstance* inst, int pathIndex, float xgoal, float ygoal, float step, float factor, int obj,
                      bool checkall) {
    CPath* path = Path_Get(pathIndex);
    if (!inst || !path || !(factor >= 1) || !(step > 0)) return false;
    const float dx = xgoal - inst->x, dy = ygoal - inst->y;
    // For example, a goal 100 away with factor 2 fails once the recorded path is longer than 200.
    const float limit = factor * std::sqrt(dx * dx + dy * dy);
    // Without a finite limit a walk that circles would never end.
    if (!std::isfinite(limit)) return false;
    SavedPlace saved(inst);
    StartTrialPath(path);
    path->AddPoint(inst->x, inst->y, 100);
    float previous = path->GetLength();
    int stalled = 0;
    while (!MP_PotentialStep(inst, xgoal, ygoal, step, obj, checkall)) {
        path->AddPoint(inst->x, inst->y, 100);
        const float length = path->GetLength();
        if (length > limit) return false;
        // Steps that do not move the instance, such as turning on the spot, add no length. After
        // 100 such steps in a row the trial fails.
        if (length != previous) {
            stalled = 0;
            previous = length;
        } else if (++stalled > 100) {
            return false;
        }
    }
    path->AddPoint(xgoal, ygoal, 100);
    return true;
}
