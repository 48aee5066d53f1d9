// Paths: building straight and smooth paths, sampling them by position, their geometry, the samples drawn, the path
// table, and the PATH chunk written by the tool and read back (damaged chunks refused with their reason).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "GameFileBytes.h"
#include "gamedata/GameData.h"
#include "gamewriter/GameWriter.h"
#include "gamewriter/PathWriter.h"
#include "motion/Motion.h"
#include "motion/Path.h"
#include "value/Error.h"
#include "world/World.h"
#include "world/WorldServices.h"

namespace {

// A bare position, so that control points and derived points can be checked by the same
// ExpectPoints; speeds and distances are compared separately where a test needs them.
struct P {
    float x, y;
};

// The kind, closed flag and precision go in before the points, so the points are added under the
// final settings. Tests that depend on changing a setting afterwards call the setter themselves.
CPath Make(std::initializer_list<PathPoint> points, int kind, bool closed, int precision = 4) {
    CPath p;
    p.SetKind(kind);
    p.SetClosed(closed);
    p.SetPrecision(precision);
    for (const PathPoint& q : points) p.AddPoint(q.x, q.y, q.speed);
    return p;
}

std::vector<P> Derived(const CPath& p) {
    std::vector<P> out;
    for (const PathDerivedPoint& d : p.DerivedPoints()) out.push_back({d.x, d.y});
    return out;
}

// The size check must come first and be an ASSERT, because the loop indexes want by got's size. A
// failed ASSERT leaves this helper but not the calling test, so a table loop goes on to its next
// case; what tells the cases apart in the output.
void ExpectPoints(const std::vector<P>& got, const std::vector<P>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, 1e-4) << what << " point " << i;
        EXPECT_NEAR(got[i].y, want[i].y, 1e-4) << what << " point " << i;
    }
}

// ---- building ----

TEST(PathBuild, DerivedPointsByKindClosedAndPrecision) {
    struct Case {
        const char* what;
        std::vector<PathPoint> points;
        int kind;
        bool closed;
        int precision;
        // A rounded corner's middle point is (A + 2B + C) / 4, with B the corner and A and C the
        // midpoints of its two legs. For (0,0), (100,0), (100,100) that is x = (50 + 200 + 100) /
        // 4 = 87.5 and y = (0 + 0 + 50) / 4 = 12.5. The legs of length 2 stop after this one
        // split, at (1.75, 0.25), although precision 8 would allow more.
        std::vector<P> derived;
        // 0 means the length is not compared: it stands both for paths without length and for
        // curves whose length is not worked out here.
        float length;
    } cases[] = {
        {"empty", {}, 0, true, 4, {}, 0},
        {"one point open", {{5, 6, 100}}, 0, false, 4, {{5, 6}}, 0},
        {"one point closed repeats it", {{5, 6, 100}}, 0, true, 4, {{5, 6}, {5, 6}}, 0},
        {"closed straight returns to its start",
         {{0, 0, 100}, {100, 0, 100}},
         0,
         true,
         4,
         {{0, 0}, {100, 0}, {0, 0}},
         200},
        {"open straight", {{0, 0, 100}, {30, 40, 100}, {30, 0, 100}}, 0, false, 4, {{0, 0}, {30, 40}, {30, 0}}, 90},
        {"smooth corner, precision 1",
         {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}},
         1,
         false,
         1,
         {{0, 0}, {87.5f, 12.5f}, {100, 100}},
         0},
        {"smooth with two points is the line", {{0, 0, 100}, {60, 80, 100}}, 1, false, 4, {{0, 0}, {60, 80}}, 100},
        {"smooth, precision 0: first to last",
         {{0, 0, 100}, {50, 50, 100}, {100, 0, 100}},
         1,
         false,
         0,
         {{0, 0}, {100, 0}},
         100},
        {"smooth one point open", {{7, 7, 100}}, 1, false, 4, {{7, 7}, {7, 7}}, 0},
        {"smooth one point closed", {{7, 7, 100}}, 1, true, 4, {{7, 7}, {7, 7}}, 0},
        {"smooth closed, precision 0: its first point",
         {{0, 0, 100}, {10, 0, 100}, {10, 10, 100}},
         1,
         true,
         0,
         {{0, 0}},
         0},
        {"short legs are not split",
         {{0, 0, 100}, {2, 0, 100}, {2, 2, 100}},
         1,
         false,
         8,
         {{0, 0}, {1.75f, 0.25f}, {2, 2}},
         0},
    };
    for (const Case& c : cases) {
        CPath p;
        p.SetKind(c.kind);
        p.SetClosed(c.closed);
        p.SetPrecision(c.precision);
        for (const PathPoint& q : c.points) p.AddPoint(q.x, q.y, q.speed);
        ExpectPoints(Derived(p), c.derived, c.what);
        if (c.length > 0) {
            EXPECT_NEAR(p.GetLength(), c.length, 1e-3) << c.what;
        }
        EXPECT_EQ(p.GetNumber(), int(c.points.size())) << c.what;
    }
}

TEST(PathBuild, ClosedSmoothPathEndsWhereItStartsAndStaysNearItsCorners) {
    CPath p = Make({{0, 0, 100}, {200, 0, 100}, {200, 200, 100}, {0, 200, 100}}, 1, true, 4);
    const auto& d = p.DerivedPoints();
    ASSERT_GT(d.size(), 8u);
    EXPECT_EQ(d.front().x, d.back().x);
    EXPECT_EQ(d.front().y, d.back().y);
    for (const PathDerivedPoint& q : d) { // the curve runs inside the control polygon, through the side midpoints
        EXPECT_GE(q.x, 0);
        EXPECT_LE(q.x, 200);
        EXPECT_GE(q.y, 0);
        EXPECT_LE(q.y, 200);
    }
    // Distances grow along the points and end at the length.
    for (size_t i = 1; i < d.size(); ++i) EXPECT_GE(d[i].distance, d[i - 1].distance);
    EXPECT_FLOAT_EQ(d.back().distance, p.GetLength());
    // Four rounded corners are shorter than the square's 800 and longer than the circle through the midpoints.
    EXPECT_LT(p.GetLength(), 800);
    // The side midpoints lie 100 from the centre of the square, so the circle through them
    // measures about 628.3, which is the lower bound.
    EXPECT_GT(p.GetLength(), 2 * 3.14159f * 100);
}

TEST(PathBuild, SpeedsAreBlendedAlongTheCurve) {
    CPath p = Make({{0, 0, 0}, {100, 0, 100}, {100, 100, 200}}, 1, false, 1);
    // One split at precision 1 gives the start, one curve point and the end; the check also guards
    // the index 1 below.
    ASSERT_EQ(p.DerivedPoints().size(), 3u);
    // (A + 2B + C) / 4 with A and C the midpoints: (50 + 200 + 150) / 4.
    EXPECT_FLOAT_EQ(p.DerivedPoints()[1].speed, 100);
}

TEST(PathBuild, SettersClampAndRebuild) {
    CPath p = Make({{0, 0, 100}, {100, 0, 100}, {100, 100, 100}}, 1, false, 4);
    // Kept to show that the path really was curved: more derived points than its three control
    // points. After the change to a straight kind the count has to drop back to exactly three
    // without any further call.
    const size_t smooth = p.DerivedPoints().size();
    EXPECT_GT(smooth, 3u);
    // The setter turns any kind tried here other than 1 into 0. Loading a path does not go through
    // this rule: the PATH chunk test below reads kind 7 back as 7.
    p.SetKind(2);
    EXPECT_EQ(p.GetKind(), 0);
    EXPECT_EQ(p.DerivedPoints().size(), 3u);
    p.SetKind(-1);
    EXPECT_EQ(p.GetKind(), 0);
    p.SetPrecision(12);
    EXPECT_EQ(p.GetPrecision(), 8);
    p.SetPrecision(-3);
    EXPECT_EQ(p.GetPrecision(), 0);
    // The kind is 0 by now, so closing adds a single derived point, the return to the start. The
    // length becomes the two legs of 100 plus the diagonal from (100,100) to (0,0), the square
    // root of 20000 or about 141.4.
    p.SetClosed(true);
    EXPECT_EQ(p.DerivedPoints().size(), 4u);
    EXPECT_FLOAT_EQ(p.GetLength(), 200 + std::sqrt(20000.0f));
}

TEST(PathBuild, PointEditsIgnoreIndicesOutOfRange) {
    CPath p = Make({{0, 0, 100}, {10, 0, 50}, {20, 0, 25}}, 0, false);
    // An index out of range gives a point at the origin with speed 1. That differs from
    // GetPosition on an empty path, which gives speed 100.
    const PathPoint out = p.GetPoint(5);
    EXPECT_EQ(out.x, 0);
    EXPECT_EQ(out.y, 0);
    EXPECT_EQ(out.speed, 1);
    EXPECT_EQ(p.GetPoint(-1).speed, 1);
    // With three points, inserting accepts 0 to 3, since 3 means after the last, while changing
    // and deleting accept 0 to 2. The indices here are the first ones beyond each end.
    p.InsertPoint(4, 1, 1, 1);
    p.InsertPoint(-1, 1, 1, 1);
    p.ChangePoint(3, 1, 1, 1);
    p.DeletePoint(3);
    p.DeletePoint(-1);
    EXPECT_EQ(p.GetNumber(), 3);
    p.InsertPoint(3, 30, 0, 12); // at the count: appends
    EXPECT_EQ(p.GetPoint(3).speed, 12);
    p.InsertPoint(0, -10, 0, 7);
    EXPECT_EQ(p.GetPoint(0).x, -10);
    // The points now lie at x = -10, 0, 10, 20 and 30, which makes 40. Moving the first to 0 and
    // deleting the old point at 0 then leaves 0, 10, 20 and 30, a length of 30.
    EXPECT_FLOAT_EQ(p.GetLength(), 40);
    p.ChangePoint(0, 0, 0, 7);
    p.DeletePoint(1);
    EXPECT_EQ(p.GetNumber(), 4);
    EXPECT_FLOAT_EQ(p.GetLength(), 30);
    p.Clear();
    EXPECT_EQ(p.GetNumber(), 0);
    EXPECT_TRUE(p.DerivedPoints().empty());
    EXPECT_EQ(p.GetLength(), 0);
    EXPECT_EQ(p.GetKind(), 0);
    EXPECT_FALSE(p.GetClosed()); // kind, closed flag and precision stay
}

// Points added one at a time to an open straight path (the planners' way) give what a whole rebuild gives.
TEST(PathBuild, AddingPointsOneByOneMatchesARebuild) {
    CPath p;
    p.SetClosed(false);
    float x = 0, y = 0;
    for (int i = 0; i < 50; ++i) {
        // Both steps are 0 when i is a multiple of 35, so the point for i = 35 repeats the one
        // before it and a leg of length 0 is covered too.
        x += float(i % 7) * 1.3f;
        y -= float(i % 5) * 0.7f;
        p.AddPoint(x, y, float(i));
    }
    CPath rebuilt;
    rebuilt.Assign(p);
    ASSERT_EQ(p.DerivedPoints().size(), rebuilt.DerivedPoints().size());
    for (size_t i = 0; i < p.DerivedPoints().size(); ++i) {
        EXPECT_EQ(p.DerivedPoints()[i].x, rebuilt.DerivedPoints()[i].x);
        // Compared without a tolerance: the running distance must be summed in the same order both
        // ways, as floats added in another order can round differently.
        EXPECT_EQ(p.DerivedPoints()[i].distance, rebuilt.DerivedPoints()[i].distance) << i;
    }
    EXPECT_EQ(p.GetLength(), rebuilt.GetLength());
}

// ---- sampling ----

TEST(PathPosition, FractionsOfTheLength) {
    // The length is 200, so t = 0.25 is 50 units along, halfway down the first leg, where the
    // speed is halfway between 100 and 50, that is 75. Speed is blended by distance within a leg,
    // just like the position.
    const CPath square = Make({{0, 0, 100}, {100, 0, 50}, {100, 100, 0}}, 0, false);
    // Closing doubles the length to 200, there and back. At t = 0.75 the position is 150 units
    // along, 50 into the way back, and so again at x = 50.
    const CPath closed = Make({{0, 0, 100}, {100, 0, 100}}, 0, true);
    const CPath single = Make({{3, 4, 9}}, 0, false);
    const CPath twins = Make({{3, 4, 9}, {3, 4, 1}}, 0, false); // zero length
    const CPath empty;
    struct Case {
        const char* what;
        const CPath* path;
        float t;
        PathPoint want;
    } cases[] = {
        {"start", &square, 0, {0, 0, 100}},
        {"before the start", &square, -2, {0, 0, 100}},
        {"end", &square, 1, {100, 100, 0}},
        {"past the end", &square, 7, {100, 100, 0}},
        {"quarter", &square, 0.25f, {50, 0, 75}},
        {"on the corner", &square, 0.5f, {100, 0, 50}},
        {"three quarters", &square, 0.75f, {100, 50, 25}},
        {"closed quarter", &closed, 0.25f, {50, 0, 100}},
        {"closed three quarters: on the way back", &closed, 0.75f, {50, 0, 100}},
        {"one point", &single, 0.5f, {3, 4, 9}},
        {"zero length gives the first", &twins, 0.7f, {3, 4, 9}},
        {"empty", &empty, 0.5f, {0, 0, 100}},
    };
    for (const Case& c : cases) {
        const PathPoint got = c.path->GetPosition(c.t);
        EXPECT_NEAR(got.x, c.want.x, 1e-3) << c.what;
        EXPECT_NEAR(got.y, c.want.y, 1e-3) << c.what;
        EXPECT_NEAR(got.speed, c.want.speed, 1e-3) << c.what;
        // The single-value getters must agree exactly with GetPosition, so these use no tolerance.
        EXPECT_EQ(c.path->GetX(c.t), got.x) << c.what;
        EXPECT_EQ(c.path->GetY(c.t), got.y) << c.what;
        EXPECT_EQ(c.path->GetSpeed(c.t), got.speed) << c.what;
    }
}

// The position search against a plain walk over the derived points, on a path with repeated points (legs of
// length 0) and a closed one.
TEST(PathPosition, MatchesAWalkAlongThePoints) {
    for (bool closed : {false, true}) {
        CPath p;
        p.SetClosed(closed);
        unsigned seed = 99;
        for (int i = 0; i < 60; ++i) {
            // A generator written out here with a fixed seed gives the same points on every run
            // and platform; unsigned overflow is well defined and simply wraps. Coordinates fall
            // in 0 to 49.
            seed = seed * 1103515245u + 12345u;
            const float x = float((seed >> 8) % 50), y = float((seed >> 16) % 50);
            p.AddPoint(x, y, float(i));
            if (i % 7 == 0) p.AddPoint(x, y, float(i) + 0.5f); // a leg of length 0
        }
        const auto& d = p.DerivedPoints();
        const int count = int(d.size());
        for (int k = 0; k <= 1000; ++k) {
            const float t = float(k) / 1000.0f;
            PathPoint want;
            const float at = p.GetLength() * t;
            if (t <= 0) {
                want = {d[0].x, d[0].y, d[0].speed};
            } else if (t >= 1) {
                want = {d[size_t(count - 1)].x, d[size_t(count - 1)].y, d[size_t(count - 1)].speed};
            } else {
                // The last leg is the fallback, so the loop tests the other legs and a position
                // matching none of them still gets a leg. The strict comparison passes over legs
                // of length 0: with distances 0, 10, 10, 25 and at = 10, neither of the first two
                // legs matches and the third is taken from its start.
                int j = count - 2;
                for (int i = 0; i <= count - 3; ++i)
                    if (at < d[size_t(i + 1)].distance) {
                        j = i;
                        break;
                    }
                const PathDerivedPoint& a = d[size_t(j)];
                const PathDerivedPoint& b = d[size_t(j + 1)];
                // Avoids dividing by zero when the leg has no length. That can happen on the
                // fallback leg, since a leg chosen in the loop ends beyond at.
                const float f = a.distance == b.distance ? 0 : (at - a.distance) / (b.distance - a.distance);
                want = {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.speed + (b.speed - a.speed) * f};
            }
            const PathPoint got = p.GetPosition(t);
            // Exact equality, so the expected values above must be computed with the same float
            // expressions, in the same order, as the position search uses. Rewriting either side
            // in an equivalent form may fail here by a rounding step.
            ASSERT_EQ(got.x, want.x) << "t " << t << (closed ? " closed" : " open");
            ASSERT_EQ(got.y, want.y) << "t " << t;
            ASSERT_EQ(got.speed, want.speed) << "t " << t;
        }
    }
}

// ---- geometry ----

TEST(PathGeometry, TransformsAboutTheCentreOfTheBox) {
    // The box runs from (0,0) to (100,50), with its centre at (50,25). The mean of the three
    // points is elsewhere, near (66.7,16.7), so transforming about the wrong centre shows up.
    // Rescaling by 2 and 0.5 takes (0,0) to 50 - 100 = -50 and 25 - 12.5 = 12.5; rotating by 90
    // takes its offset (-50,-25) to (-25,50), giving (25,75).
    auto base = [] { return Make({{0, 0, 100}, {100, 0, 50}, {100, 50, 25}}, 0, false); };
    struct Case {
        const char* what;
        void (*op)(CPath&);
        std::vector<P> points;
    } cases[] = {
        {"mirror", [](CPath& p) { p.Mirror(); }, {{100, 0}, {0, 0}, {0, 50}}},
        {"flip", [](CPath& p) { p.Flip(); }, {{0, 50}, {100, 50}, {100, 0}}},
        {"rescale", [](CPath& p) { p.Rescale(2, 0.5f); }, {{-50, 12.5f}, {150, 12.5f}, {150, 37.5f}}},
        {"rotate 90: counter-clockwise on screen", [](CPath& p) { p.Rotate(90); }, {{25, 75}, {25, -25}, {75, -25}}},
        {"shift", [](CPath& p) { p.Shift(5, -5); }, {{5, -5}, {105, -5}, {105, 45}}},
        {"reverse", [](CPath& p) { p.Reverse(); }, {{100, 50}, {100, 0}, {0, 0}}},
    };
    for (const Case& c : cases) {
        CPath p = base();
        c.op(p);
        std::vector<P> got;
        for (int i = 0; i < p.GetNumber(); ++i) got.push_back({p.GetPoint(i).x, p.GetPoint(i).y});
        ExpectPoints(got, c.points, c.what);
        // On an open straight path the derived points equal the control points, so the same list
        // serves for both. A transform that moved the points without rebuilding would pass the
        // check above and fail this one.
        ExpectPoints(Derived(p), c.points, c.what); // rebuilt
    }
    CPath p = base();
    p.Reverse();
    EXPECT_EQ(p.GetPoint(0).speed, 25); // speeds travel with their points
    CPath none;
    none.Reverse(); // no points: nothing to swap
    none.Rotate(45);
    EXPECT_EQ(none.GetNumber(), 0);
    CPath one = Make({{3, 3, 1}}, 0, false);
    one.Reverse();
    EXPECT_EQ(one.GetPoint(0).x, 3);
}

TEST(PathGeometry, AppendAndAssign) {
    CPath a = Make({{0, 0, 1}, {10, 0, 2}}, 0, false);
    CPath b = Make({{10, 10, 3}}, 1, true, 2);
    a.Append(b);
    EXPECT_EQ(a.GetNumber(), 3);
    // The appended path brings its points but not its settings: the result stays straight and
    // open, 10 + 10 long. Had it taken over the closed flag, the way back from (10,10) would add
    // about 14.1.
    EXPECT_FLOAT_EQ(a.GetLength(), 20);
    // Source and destination are the same list here, so the number of points to copy has to be
    // settled before the list grows: three become six.
    a.Append(a); // itself
    EXPECT_EQ(a.GetNumber(), 6);
    CPath empty;
    a.Append(empty);
    EXPECT_EQ(a.GetNumber(), 6);
    // Unlike Append, assigning replaces the points and takes over kind, closed flag and precision
    // as well.
    a.Assign(b);
    EXPECT_EQ(a.GetNumber(), 1);
    EXPECT_EQ(a.GetKind(), 1);
    EXPECT_TRUE(a.GetClosed());
    EXPECT_EQ(a.GetPrecision(), 2);
}

// ---- drawing ----

TEST(PathDraw, OneVertexEveryFourUnits) {
    struct Case {
        const char* what;
        float length;
        bool closed;
        size_t vertices;
    } cases[] = {
        {"length 2: nothing", 2, false, 0},    // round(0.5) = 0 (ties to even)
        {"length 3: one vertex", 3, false, 1}, // round(0.75) = 1
        {"length 10 (2.5 rounds to 2)", 10, false, 2},
        {"length 100", 100, false, 25},
        {"closed: one more", 100, true, 26},
    };
    for (const Case& c : cases) {
        CPath p;
        p.SetClosed(false);
        p.AddPoint(0, 0, 100);
        // A closed path comes back to its start, so its second point is put at half the wanted
        // length: 50 out and 50 back make 100. The length is asserted below before the vertices
        // are counted.
        p.AddPoint(c.closed ? c.length / 2 : c.length, 0, 100);
        p.SetClosed(c.closed);
        ASSERT_FLOAT_EQ(p.GetLength(), c.length) << c.what;
        EXPECT_EQ(p.DrawSamples(0, 0, true).size(), c.vertices) << c.what;
    }
    CPath p = Make({{10, 20, 100}, {110, 20, 100}}, 0, false);
    const auto abs = p.DrawSamples(0, 0, true);
    const auto rel = p.DrawSamples(300, 400, false);
    ASSERT_EQ(abs.size(), 25u);
    EXPECT_FLOAT_EQ(abs[0].x, 10);
    EXPECT_FLOAT_EQ(abs[1].x, 14);
    EXPECT_FLOAT_EQ(rel[0].x, 300); // the start is put at (x, y)
    EXPECT_FLOAT_EQ(rel[0].y, 400);
    // With 25 samples the step in t is 1/25, or 4 units, so sample 24 lies 96 units along.
    // Relative drawing takes off the path's start (10,20) and adds (300,400), which gives 396.
    EXPECT_NEAR(rel[24].x, 396, 1e-3); // t stops one step short of the end
    // A path too long to sample is not drawn (no endless loop, no huge allocation).
    CPath huge = Make({{0, 0, 100}, {3e38f, 0, 100}, {-3e38f, 0, 100}}, 0, false);
    // The second leg spans 6e38, beyond the largest float of about 3.4e38, so no usable sample
    // count can come from the length.
    EXPECT_TRUE(huge.DrawSamples(0, 0, true).empty());
}

// ---- the table ----

std::vector<std::string> g_errors;
// The handler is a plain function pointer, which is why the list is global. Each message is copied
// into a string, so it does not matter how long the caller's text lives.
void RecordError(const char* message) { g_errors.push_back(message); }

class PathTableTest : public ::testing::Test {
protected:
    // The path table and the error handler are global. The tests expect ids counted from 0, so the
    // table is emptied before each test as well as after it, whatever an earlier test left.
    void SetUp() override {
        Path_FreeAll();
        g_errors.clear();
        previous_ = Runtime_SetErrorHandler(RecordError);
    }
    void TearDown() override {
        Runtime_SetErrorHandler(previous_);
        Path_FreeAll();
    }
    RuntimeErrorHandler previous_ = nullptr;
};

TEST_F(PathTableTest, AddDuplicateAssignDeleteFind) {
    EXPECT_EQ(Path_Add(), 0);
    EXPECT_EQ(Path_Add(), 1);
    EXPECT_STREQ(Path_GetName(1), "__newpath1");
    EXPECT_EQ(Path_Find("__newpath1"), 1);
    EXPECT_EQ(Path_Find("__NEWPATH1"), -1);
    const CPath* fresh = Path_Get(0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->GetClosed());
    EXPECT_EQ(fresh->GetPrecision(), 4);
    Path_Get(0)->AddPoint(1, 2, 3);
    EXPECT_EQ(Path_Duplicate(0), 2);
    EXPECT_EQ(Path_Get(2)->GetPoint(0).y, 2);
    EXPECT_EQ(Path_Duplicate(9), -1);
    EXPECT_TRUE(Path_Delete(1));
    EXPECT_FALSE(Path_Delete(1));
    EXPECT_STREQ(Path_GetName(1), "<undefined>");
    EXPECT_EQ(Path_Find("__newpath1"), -1);
    // Path_Count gives the size of the table with the emptied slot included, Path_CountLive the
    // paths that exist. Loops over ids must run to the former and expect null from Path_Get on the
    // way.
    EXPECT_EQ(Path_Count(), 3);
    EXPECT_EQ(Path_CountLive(), 2);
    EXPECT_EQ(Path_Add(), 3); // appended, the empty slot is not reused
    // Assigning into an empty slot makes a new path there.
    EXPECT_TRUE(Path_Assign(1, 0));
    ASSERT_NE(Path_Get(1), nullptr);
    EXPECT_EQ(Path_Get(1)->GetNumber(), 1);
    // A missing destination slot or a missing source just returns false. Assigning a path to
    // itself is the one failure here that also reports an error, which is why the error list is
    // checked in between.
    EXPECT_FALSE(Path_Assign(7, 0)); // outside the table
    EXPECT_FALSE(Path_Assign(0, 7)); // no source
    EXPECT_TRUE(g_errors.empty());
    EXPECT_FALSE(Path_Assign(0, 0));
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], "ERROR: Can not assign a path to itself!");
    EXPECT_EQ(Path_Get(-1), nullptr);
    EXPECT_STREQ(Path_GetName(-5), "<undefined>");
}

// ---- the PATH chunk ----

class PathLoadTest : public ::testing::Test {
protected:
    // Registrations are made anew for each test because TearDown clears them, together with the
    // paths, the world, the game data and the newer-runtime flag, all of which would otherwise
    // outlive the fixture.
    void SetUp() override {
        PathRecords_Register();
        Motion_Install();
    }
    void TearDown() override {
        Path_FreeAll();
        World_FreeAll();
        GameData_Free();
        g_WorldResources = WorldResources{};
        GameWriter_ClearRegistrations();
        g_NewerRuntimeMode = false;
    }
    static std::string BuildError(const std::string& text) {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(GameWriter_BuildFromText(text, &bytes, &error)) << text;
        return error;
    }

    // As a fixture member it exists from before SetUp until after TearDown, so it spans every load
    // a test makes.
    gamefile::QuietLoading quiet_;
};

using gamefile::Build;
using gamefile::Chunk;
using gamefile::Load;
using gamefile::LoadDamagedChunks;
using gamefile::SetU32;
using gamefile::U32;

// The order matters to the tests: entry 0 is a straight open path whose first point leaves out its
// speed, entry 1 an empty slot that still takes up an id, entry 2 a smooth closed path, and entry
// 3 has a kind and a precision the setters would not accept. The damage test patches entry 0 and
// expects its name in the message.
const char* kGame = R"(
game "Paths"
path pth_line
  point 0 0
  point 100 0 50
end
path -
end
path pth_round smooth closed precision 2
  point 0 0 100
  point 64 0 100 ; a comment
  point 64 64 100
end
path pth_odd kind 7 precision 4000000000
  point 1.5 -2.25 3
  point 10 10 10
end
)";

TEST_F(PathLoadTest, PathsWrittenByTheToolReadBack) {
    ASSERT_EQ(Load(Build(kGame)), "");
    EXPECT_EQ(Path_Count(), 4);
    EXPECT_EQ(Path_CountLive(), 3);
    const CPath* line = Path_Get(0);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(Path_GetName(0), "pth_line");
    EXPECT_EQ(line->GetKind(), 0);
    EXPECT_FALSE(line->GetClosed());
    EXPECT_EQ(line->GetPrecision(), 4);
    EXPECT_EQ(line->GetNumber(), 2);
    EXPECT_EQ(line->GetPoint(0).speed, 100); // the default speed
    EXPECT_EQ(line->GetPoint(1).speed, 50);
    EXPECT_FLOAT_EQ(line->GetLength(), 100);
    EXPECT_EQ(Path_Get(1), nullptr);
    EXPECT_STREQ(Path_GetName(1), "<undefined>");
    const CPath* round = Path_Get(2);
    ASSERT_NE(round, nullptr);
    EXPECT_EQ(round->GetKind(), 1);
    EXPECT_TRUE(round->GetClosed());
    EXPECT_EQ(round->GetPrecision(), 2);
    EXPECT_GT(round->DerivedPoints().size(), 4u);
    EXPECT_EQ(Path_Find("pth_round"), 2);
    // Kind and precision are kept as read; the subdivision stays within its limit.
    const CPath* odd = Path_Get(3);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->GetKind(), 7);
    // The value does not fit a signed int and reads back as 4000000000 - 4294967296 = -294967296.
    // Code that uses the precision of a loaded path therefore has to cope with negative values as
    // well as large ones.
    EXPECT_EQ(odd->GetPrecision(), int(4000000000u));
    EXPECT_EQ(odd->GetPoint(0).y, -2.25f);
    EXPECT_EQ(odd->DerivedPoints().size(), 2u); // any kind but 1 is straight
    // The paths are the assets of kind path, and instances can follow them.
    WorldPath wp;
    // The world reaches a path through a handle and a callback rather than through CPath. Halfway
    // along the line of 100 gives x = 50 and a speed of 75, between 100 and 50; the empty slot 1
    // is refused.
    ASSERT_TRUE(World_PathGet(0, &wp));
    EXPECT_FLOAT_EQ(wp.length, 100);
    float x, y, s;
    wp.position(wp.handle, 0.5f, &x, &y, &s);
    EXPECT_FLOAT_EQ(x, 50);
    EXPECT_FLOAT_EQ(s, 75);
    EXPECT_FALSE(World_PathGet(1, &wp));
    // A second load replaces the table.
    ASSERT_EQ(Load(Build("game \"None\"\n")), "");
    EXPECT_EQ(Path_Count(), 0);
}

TEST_F(PathLoadTest, PrecisionsBeyondTheLimitSubdivideAsTheLimit) {
    ASSERT_EQ(Load(Build(R"(
game "Deep"
path a smooth precision 8
  point 0 0
  point 1e30 0
  point 1e30 1e30
end
path b smooth precision 100
  point 0 0
  point 1e30 0
  point 1e30 1e30
end
path c smooth precision -1
  point 0 0
  point 1e30 0
  point 1e30 1e30
end
)")),
              "");
    const size_t limit = Path_Get(0)->DerivedPoints().size();
    // Eight rounds of halving give at most 1 + 2 + 4 + ... + 128 = 255 inner points, plus the two
    // ends. The coordinates of 1e30 keep the legs long after eight halvings, so the precision ends
    // the splitting and not the rule for short legs.
    EXPECT_LE(limit, 2u + 255u);
    EXPECT_EQ(Path_Get(1)->DerivedPoints().size(), limit);
    EXPECT_EQ(Path_Get(2)->DerivedPoints().size(), 2u); // below 0 counts as 0
}

TEST_F(PathLoadTest, DamagedEntriesRefuseTheLoadWithTheirReason) {
    const std::vector<uint8_t> good = Build(kGame);
    const uint32_t path = Chunk(good, "PATH");
    ASSERT_NE(path, 0u);
    // The chunk holds the entry count at path and the file offset of the first entry at path + 4.
    // Within an entry the name's offset comes first and the point count sits 16 bytes in. An entry
    // placed 8 bytes before the end of the file starts inside it but cannot hold its own fields.
    const uint32_t entry0 = U32(good, path + 4);
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        const char* expect;
    } cases[] = {
        {"count beyond the chunk", path, 1000000, "entry offsets run past the end of the chunk"},
        {"entry beyond the file", path + 4, uint32_t(good.size()) - 8, "path entry"},
        {"name beyond the file", entry0, uint32_t(good.size()) + 100, "path name"},
        {"points beyond the file", entry0 + 16, 0x10000000u, "points of path pth_line run past the end of the file"},
        {"point count that overflows", entry0 + 16, 0xFFFFFFFFu, "run past the end of the file"},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so exactly one value is wrong at a time and the reason
        // reported can be tied to it.
        std::vector<uint8_t> bad = good;
        SetU32(bad, c.at, c.value);
        const std::string error = Load(bad);
        EXPECT_NE(error.find("PATH"), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.expect), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(Path_Count(), 0) << c.what; // nothing half-read stays behind
    }
}

TEST_F(PathLoadTest, RandomlyDamagedChunksLoadOrFailCleanly) {
    const int refused = LoadDamagedChunks(Build(kGame), "PATH", 777, 300, [](const std::string& error) {
        // An empty error means the damaged chunk still loaded, and then the paths must be usable.
        // A refusal must name the chunk and leave the table empty.
        if (!error.empty()) {
            EXPECT_NE(error.find("PATH"), std::string::npos) << error;
            EXPECT_EQ(Path_Count(), 0) << error;
            return;
        }
        for (int i = 0; i < Path_Count(); ++i)
            if (const CPath* p = Path_Get(i)) {
                // Damage can hit the precision too, so this holds the subdivision to its limit: up
                // to 255 inner points at a corner, counted as 256 per control point, and two for
                // the ends.
                EXPECT_LE(p->DerivedPoints().size(), size_t(p->GetNumber()) * 256 + 2);
                // The results are dropped on purpose; with arbitrary coordinates there is no
                // expected value, and the calls just have to return.
                p->GetPosition(0.5f);
                p->DrawSamples(0, 0, false);
            }
    });
    // Without at least one refusal the error branch above would have gone untested.
    EXPECT_GT(refused, 0);
}

TEST_F(PathLoadTest, BadPathLinesAreBuildErrors) {
    struct Case {
        const char* text;
        // A part of the message, not the whole. A point takes two or three numbers, so one and
        // four both give the usage text, while a word or an infinite value in a place that is
        // filled gives bad point.
        const char* expect;
    } cases[] = {
        {"game \"x\"\npath\nend\n", "path needs a name"},
        {"game \"x\"\npath p wobbly\nend\n", "unknown word wobbly"},
        {"game \"x\"\npath p precision x\nend\n", "bad number after precision"},
        {"game \"x\"\npath p\n  point 1\nend\n", "point <x> <y>"},
        {"game \"x\"\npath p\n  point 1 2 3 4\nend\n", "point <x> <y>"},
        {"game \"x\"\npath p\n  point a 2\nend\n", "bad point"},
        {"game \"x\"\npath p\n  point 1 inf\nend\n", "bad point"},
        {"game \"x\"\npath -\n  point 1 2\nend\n", "empty path slot has no points"},
    };
    for (const Case& c : cases) EXPECT_NE(BuildError(c.text).find(c.expect), std::string::npos) << c.text;
}

} // namespace
