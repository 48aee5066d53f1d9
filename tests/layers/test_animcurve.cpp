// Animation curves: baking by channel type, evaluation by bisection, rebaking after a point changed, the curve table.
#include <gtest/gtest.h>

#include <cmath>

#include "layers/AnimCurve.h"

namespace {

// Checks animation curves from single channels up to the global curve table. Channel builds a
// channel from (x, value) pairs, and the tests then read it through AnimCurveChannel_Evaluate or
// GetSamples. Samples are baked from the points and kept until a point is touched, so editing a
// point takes two steps: write the value, then call Touch. The last tests put channels into curves
// and curves into the table, where they are found by name or index and removed again.
CAnimCurveChannel* Channel(int32_t type, std::initializer_list<std::pair<float, float>> pts, int32_t iterations = 16) {
    auto* ch = new CAnimCurveChannel();
    ch->type = type;
    ch->iterations = iterations;
    for (auto [x, v] : pts) {
        auto* p = new CCurvePoint();
        p->posx = x;
        p->value = v;
        ch->AppendPoint(p);
    }
    return ch;
}

TEST(AnimCurve, EvaluationByKind) {
    CAnimCurveChannel* linear = Channel(ANIMCURVE_LINEAR, {{0, 0}, {1, 10}});
    // Two points share x = 0.5 with values 0 and 4, giving a segment of zero width that the search
    // has to step across without dividing by it.
    CAnimCurveChannel* steps = Channel(ANIMCURVE_LINEAR, {{0, 0}, {0.5f, 0}, {0.5f, 4}, {1, 4}});
    CAnimCurveChannel* other = Channel(7, {{0, 2}, {1, 4}});
    CAnimCurveChannel* bezier = Channel(ANIMCURVE_BEZIER, {{0, 0}, {1, 10}});
    CAnimCurveChannel* catmull = Channel(ANIMCURVE_CATMULLROM, {{0, 0}, {0.5f, 5}, {1, 10}});
    // Only the value range differs from a plain spline: 0 to 100 exercises the scaling down before
    // baking and back up afterwards.
    CAnimCurveChannel* wide = Channel(ANIMCURVE_CATMULLROM, {{0, 0}, {1, 100}});
    struct Case {
        CAnimCurveChannel* ch;
        float x;
        float value;
        float tolerance;
        const char* why;
    } cases[] = {
        {linear, 0.25f, 2.5f, 0, "linear between two points"},
        {linear, -1, 0, 0, "clamped below 0"},
        {linear, 3, 10, 0, "clamped above 1"},
        {steps, 0.75f, 4, 0, "after a vertical step"},
        {steps, 0.25f, 0, 0, "before a vertical step"},
        {other, 0.5f, 3, 0, "an unknown type bakes as linear"},
        {bezier, 0.5f, 5, 1e-4f, "a Bezier without handles is a straight line"},
        {bezier, 1, 10, 0, "the last point closes a Bezier table"},
        {catmull, 0.5f, 5, 1e-4f, "a Catmull-Rom spline passes through its points"},
        {catmull, 0.25f, 2.5f, 0.05f, "and runs near the line between collinear points"},
        {wide, 0.5f, 50, 0.5f, "values spanning 100 are normalised and scaled back"},
        {wide, 1, 100, 0, "the last point is appended unnormalised"},
    };
    // A tolerance of 0 demands the exact float, which the linear and end-point cases must meet;
    // only spline samples between the ends get some slack.
    for (const Case& c : cases) EXPECT_NEAR(AnimCurveChannel_Evaluate(c.ch, c.x), c.value, c.tolerance) << c.why;
}

TEST(AnimCurve, SampleCountsOfTheSplines) {
    CAnimCurveChannel* bezier = Channel(ANIMCURVE_BEZIER, {{0, 0}, {1, 10}});
    EXPECT_EQ(bezier->GetSamples().size(), 33u) << "32 for the piece and the last point";
    // Three points make two pieces, so 2 * 16 + 1 = 33, the same total as the single Bezier piece,
    // which takes twice the iteration count: 2 * 16 + 1.
    CAnimCurveChannel* catmull = Channel(ANIMCURVE_CATMULLROM, {{0, 0}, {0.5f, 1}, {1, 0}});
    EXPECT_EQ(catmull->GetSamples().size(), 33u) << "16 per piece and the last point";
    // One point gives a spline no piece to bake, so the table is empty and evaluation falls back
    // to 0, not to the point's value 3.
    CAnimCurveChannel* lonely = Channel(ANIMCURVE_CATMULLROM, {{0, 3}});
    EXPECT_EQ(lonely->GetSamples().size(), 0u) << "a spline needs two points";
    EXPECT_EQ(AnimCurveChannel_Evaluate(lonely, 0.5f), 0);
    CAnimCurveChannel* one = Channel(ANIMCURVE_LINEAR, {{0, 3}});
    EXPECT_EQ(AnimCurveChannel_Evaluate(one, 0.5f), 3) << "a single sample is its own value";
}

TEST(AnimCurve, CatmullRomSamplesNeverGoBackAndSurviveCoincidentPoints) {
    // The first two points coincide, so the distance between them is 0; dividing by it would put
    // NaN or infinity into the samples.
    CAnimCurveChannel* ch = Channel(ANIMCURVE_CATMULLROM, {{0, 0}, {0, 0}, {0.2f, 1}, {1, 0}});
    const auto& s = ch->GetSamples();
    ASSERT_FALSE(s.empty());
    for (size_t i = 0; i < s.size(); ++i) {
        EXPECT_TRUE(std::isfinite(s[i].x) && std::isfinite(s[i].value)) << i;
        if (i > 0) {
            // Bisection needs x in ascending order. Equal neighbours are allowed, as vertical
            // steps produce them.
            EXPECT_GE(s[i].x, s[i - 1].x) << i;
        }
    }
}

TEST(AnimCurve, AChangedPointRebakesTheChannel) {
    CAnimCurveChannel* ch = Channel(ANIMCURVE_LINEAR, {{0, 0}, {1, 10}});
    EXPECT_FLOAT_EQ(AnimCurveChannel_Evaluate(ch, 0.5f), 5);
    // The evaluation above baked the samples, so nothing is pending.
    EXPECT_FALSE(ch->NeedsRebake());
    ch->points[1]->value = 20;
    EXPECT_FLOAT_EQ(AnimCurveChannel_Evaluate(ch, 0.5f), 5) << "an untouched change is not seen";
    // Touch marks the change, and the next evaluation rebakes: halfway from 0 to 20 is 10.
    ch->points[1]->Touch();
    EXPECT_FLOAT_EQ(AnimCurveChannel_Evaluate(ch, 0.5f), 10);
    auto* curve = AnimCurve_Create();
    curve->AppendChannel(ch);
    // Called before the stamp is read, so that the earlier Touch is already taken in and only the
    // one below counts as new.
    curve->ChangedSince(0);
    const int32_t old = curve->stamp;
    ch->points[0]->Touch();
    EXPECT_TRUE(curve->ChangedSince(old)) << "a curve sees its channels' points change";
    AnimCurveManager_RemoveCurve(curve);
}

TEST(AnimCurve, TheTableFindsByNameAndRemovesOnce) {
    CAnimCurve* a = AnimCurve_Create();
    CAnimCurve* b = AnimCurve_Create();
    a->name = b->name = "same";
    a->hasName = b->hasName = true;
    // With equal names the lower index wins. The test compares indices because creation order need
    // not decide which slot a curve gets.
    EXPECT_EQ(AnimCurveManager_FindCurve("same"), a->index < b->index ? a : b);
    EXPECT_EQ(AnimCurveManager_FindCurve("other"), nullptr);
    // Counted relative to now, since other curves may already be in the table.
    const int32_t used = AnimCurveManager_Used();
    AnimCurveManager_RemoveCurve(a);
    // Removing the same curve again must change nothing: the count drops by one, not two.
    AnimCurveManager_RemoveCurve(a);
    EXPECT_EQ(AnimCurveManager_Used(), used - 1);
    EXPECT_EQ(AnimCurveManager_GetCurve(a->index), nullptr);
    AnimCurveManager_RemoveCurve(b);
}

} // namespace
