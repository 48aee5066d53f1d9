// AnimCurve.cpp: curves, channels and points; baking a channel into samples (linear, centripetal Catmull-Rom,
// cubic Bezier), evaluating it, the curve table and the ACRV chunk reader.
#include "layers/AnimCurve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/Console.h"
#include "layers/SequenceScriptClass.h"
#include "layers/SequenceTable.h"
#include "layers/SequenceTracks.h"
#include "value/GC.h"
#include "vm/CodeImageReader.h"

namespace {

// Turns the control points of animation curves into lists of samples and reads values off them. A
// channel is baked lazily: GetSamples rebuilds the list when it is empty or when a point's stamp
// is newer than the channel's, and both evaluation and the track cache go through it. Stamps
// travel upwards, from points to channels to curves, so a change to a point is noticed when a
// parent is asked. Curves live in one shared table, which the chunk reader fills, and they mark
// their channels and points for the garbage collector.
SequenceTable<CAnimCurve> s_Curves;

struct DPoint {
    double x, y;
};

// Knot step of the centripetal spline: the square root of the distance (a zero distance counts as 0.1).
double KnotStep(const DPoint& a, const DPoint& b) {
    double d2 = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
    // Lerp divides by differences of knots, so a step must not be 0. The doubled end points of the
    // spline do have distance 0; 0.0001 goes through two square roots to 0.01 and then 0.1.
    if (d2 == 0) d2 = 0.0001;
    return std::sqrt(std::sqrt(d2));
}

// ((t1 - t) * a + (t - t0) * b) / (t1 - t0), each point rounded to float when formed.
DPoint Lerp(const DPoint& a, const DPoint& b, double t0, double t1, double t) {
    const double d = t1 - t0;
    return DPoint{double(float(((t1 - t) * a.x + (t - t0) * b.x) / d)),
                  double(float(((t1 - t) * a.y + (t - t0) * b.y) / d))};
}

// Each piece between neighbouring points is built from six linear blends. A piece gives one sample
// per iteration, its start included and its end left out, and the last point is added once: 3
// points with 4 iterations give 2 * 4 + 1 = 9 samples.
void BakeCatmullRom(CAnimCurveChannel* ch) {
    const size_t n = ch->points.size();
    if (n < 2) {
        if (DebugConsole)
            DebugConsole->Output("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required\n");
        return;
    }
    // Values are normalised into 0..1 before the spline (when they span more than 1) and scaled back after it.
    float lo = 3.4028235e38f, hi = 1.17549435e-38f;
    for (const CCurvePoint* p : ch->points) {
        lo = std::min(lo, p->value);
        hi = std::max(hi, p->value);
    }
    float range = hi - lo;
    // A span of 1 or less is not stretched; then only lo is subtracted. With values from 50 to
    // 250, range is 200, 150 becomes 0.5, and scaling back gives 0.5 * 200 + 50 = 150.
    if (!(range > 1)) {
        range = 1;
    }
    std::vector<DPoint> q(n + 2);
    for (size_t i = 0; i < n; ++i) q[i + 1] = DPoint{ch->points[i]->posx, double((ch->points[i]->value - lo) / range)};
    // The spline needs a neighbour on both sides of every piece, so the first and last points are
    // doubled. Point i therefore sits at q[i + 1].
    q[0] = q[1];
    q[n + 1] = q[n];
    const int32_t iterations = ch->iterations;
    for (size_t s = 0; s + 1 < n; ++s) {
        const DPoint &p0 = q[s], &p1 = q[s + 1], &p2 = q[s + 2], &p3 = q[s + 3];
        const double t0 = 0, t1 = t0 + KnotStep(p0, p1), t2 = t1 + KnotStep(p1, p2), t3 = t2 + KnotStep(p2, p3);
        // The largest x so far in this piece, starting at the piece's first point.
        // AnimCurveChannel_Evaluate bisects on x and relies on samples in ascending order.
        float m = float(p1.x);
        for (int32_t j = 0; j < iterations; ++j) {
            // At j = 0, t is t1 and the result is p1 itself. t lies between t1 and t2, so a1 and
            // a3 are blends extended beyond their own knots.
            const double t = t1 + j * (t2 - t1) / iterations;
            const DPoint a1 = Lerp(p0, p1, t0, t1, t), a2 = Lerp(p1, p2, t1, t2, t), a3 = Lerp(p2, p3, t2, t3, t);
            const DPoint b1 = Lerp(a1, a2, t0, t2, t), b2 = Lerp(a2, a3, t1, t3, t);
            const DPoint c = Lerp(b1, b2, t1, t2, t);
            // Clamping: x never decreases along a piece and never passes the piece's end.
            float x = std::max(float(c.x), m);
            if (x < float(p2.x))
                m = x;
            else
                x = m = float(p2.x);
            ch->samples.push_back(AnimCurveSample{x, float(c.y) * range + lo});
        }
    }
    // The exact last point closes the list, since no piece adds its own end.
    ch->samples.push_back(AnimCurveSample{ch->points[n - 1]->posx, ch->points[n - 1]->value});
}

void BakeBezier(CAnimCurveChannel* ch) {
    const size_t n = ch->points.size();
    if (n < 2) {
        if (DebugConsole)
            DebugConsole->Output("Cannot evaluate bezier animation curve, a minimum of 2 points is required\n");
        return;
    }
    // Twice the iterations of the spline: 8 iterations give 16 steps per piece, with t running
    // from 0 to 0.9375. The end at t = 1 comes from the next piece or from the last point.
    const int32_t steps = 2 * ch->iterations;
    const float step = 1.0f / float(steps);
    for (size_t i = 0; i + 1 < n; ++i) {
        const CCurvePoint* p = ch->points[i];
        const CCurvePoint* q = ch->points[i + 1];
        // Handles are offsets from their own point, so they are added to it. A piece uses the out
        // handle of its first point and the in handle of its second.
        const float c1x = p->posx + p->handleOutX, c1y = p->value + p->handleOutY;
        const float c2x = q->posx + q->handleInX, c2y = q->value + q->handleInY;
        for (int32_t k = 0; k < steps; ++k) {
            const float t = float(k) * step, s = 1 - t;
            const float a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
            ch->samples.push_back(AnimCurveSample{a * p->posx + b * c1x + c * c2x + d * q->posx,
                                                  a * p->value + b * c1y + c * c2y + d * q->value});
        }
    }
    ch->samples.push_back(AnimCurveSample{ch->points[n - 1]->posx, ch->points[n - 1]->value});
}

} // namespace

// ---- Points, channels, curves ------------------------------------------------------------------------------------

CCurvePoint::CCurvePoint() {
    m_kind = OBJECT_KIND_CURVE_POINT;
    SequenceClass_Setup(this, SEQCLASS_CURVE_POINT);
}

CAnimCurveChannel::CAnimCurveChannel() {
    m_kind = OBJECT_KIND_ANIMCURVE_CHANNEL;
    SequenceClass_Setup(this, SEQCLASS_ANIMCURVE_CHANNEL);
}

// Appending does not clear the samples already baked; a new point is noticed through its own
// stamp, so the chunk reader touches each point before it appends it.
void CAnimCurveChannel::AppendPoint(CCurvePoint* point) {
    if (!point) return;
    points.push_back(point);
    GC_WriteBarrier(this, point);
}

// A changed point makes the table stale: it is rebuilt here, when the channel is asked.
void CAnimCurveChannel::RefreshStamp() {
    for (CCurvePoint* p : points)
        if (p && p->ChangedSince(stamp)) {
            // One changed point is enough, as the rebake covers all points and raises the
            // channel's stamp to the newest of them.
            AnimCurveChannel_Rebake(this);
            return;
        }
}

bool CAnimCurveChannel::NeedsRebake() {
    if (samples.empty()) return true;
    const int32_t counter = SequenceStamp_Current();
    // The points were already looked through at this counter value, so the walk is skipped. This
    // keeps repeated evaluations within one counter value cheap.
    if (refreshedAt >= counter) return false;
    refreshedAt = counter;
    for (CCurvePoint* p : points)
        if (p && p->ChangedSince(stamp)) return true;
    return false;
}

// The reference is to the channel's own list; a later rebake clears and refills it, so callers
// should not keep it.
const std::vector<AnimCurveSample>& CAnimCurveChannel::GetSamples() {
    if (NeedsRebake()) {
        AnimCurveChannel_Rebake(this);
        // The counter moves on past the new stamp: a point touched right after this bake gets a later stamp and
        // is seen as a change (with the counter left standing it would share the channel's stamp and be missed).
        stamp = SequenceStamp_Next();
    }
    return samples;
}

void CAnimCurveChannel::MarkChildObjects() {
    // The points are held by plain pointers, so they are marked here to stay alive with their
    // channel.
    for (CCurvePoint* p : points) Sequence_MarkChild(p);
}

CAnimCurve::CAnimCurve() {
    m_kind = OBJECT_KIND_ANIMCURVE;
    SequenceClass_Setup(this, SEQCLASS_ANIMCURVE);
}

void CAnimCurve::AppendChannel(CAnimCurveChannel* channel) {
    if (!channel) return;
    channels.push_back(channel);
    GC_WriteBarrier(this, channel);
}

void CAnimCurve::RefreshStamp() {
    // Copied first so that each channel is compared with the stamp as it stood on entry; a stamp
    // raised for one channel cannot hide a change in the next.
    const int32_t since = stamp;
    for (CAnimCurveChannel* c : channels) AskChild(c, since);
}

void CAnimCurve::MarkChildObjects() {
    for (CAnimCurveChannel* c : channels) Sequence_MarkChild(c);
}

void CAnimCurve::LeaveTables() { s_Curves.Remove(this); }

// ---- The curve table ---------------------------------------------------------------------------------------------

CAnimCurve* AnimCurve_Create() { return s_Curves.Create(); }

CAnimCurve* AnimCurveManager_GetCurve(int32_t index) { return s_Curves.At(index); }
// Counts slots, and slots may be null, so this can be more than the number of curves in use.
int32_t AnimCurveManager_Length() { return int32_t(s_Curves.slots.size()); }
int32_t AnimCurveManager_Used() { return s_Curves.used; }
void AnimCurveManager_RemoveCurve(CAnimCurve* curve) { s_Curves.Remove(curve); }
void AnimCurves_Shutdown() { s_Curves.Clear(); }

// Compares names exactly and returns the first match in slot order when names repeat; curves
// without a name are passed over.
CAnimCurve* AnimCurveManager_FindCurve(const char* name) {
    if (!name) return nullptr;
    for (CAnimCurve* c : s_Curves.slots)
        if (c && c->hasName && c->name == name) return c;
    return nullptr;
}

// ---- Baking and evaluation ---------------------------------------------------------------------------------------

void AnimCurveChannel_Rebake(CAnimCurveChannel* ch) {
    if (!ch) return;
    // Cleared before the bake, so a spline or Bezier channel with fewer than two points ends up
    // without samples and evaluates to 0.
    ch->samples.clear();
    switch (ch->type) {
    case ANIMCURVE_CATMULLROM: BakeCatmullRom(ch); break;
    case ANIMCURVE_BEZIER: BakeBezier(ch); break;
    // Any other type is linear: the points themselves are the samples, and the evaluation draws
    // the straight lines between them.
    default:
        for (const CCurvePoint* p : ch->points) ch->samples.push_back(AnimCurveSample{p->posx, p->value});
        break;
    }
    // The stamp only rises: a channel at 7 with points at 5 and 9 goes to 9.
    for (const CCurvePoint* p : ch->points)
        if (p) ch->stamp = std::max(ch->stamp, p->stamp);
}

float AnimCurveChannel_Evaluate(CAnimCurveChannel* ch, float x) {
    if (!ch) return 0;
    const std::vector<AnimCurveSample>& s = ch->GetSamples();
    if (s.empty()) return 0;
    if (s.size() == 1) return s[0].value;
    // Curves are evaluated over 0 to 1, and positions outside are held at the nearer end.
    x = x < 0 ? 0 : (x > 1 ? 1 : x);
    // Bisection: mid ends as the start of the piece holding x (never the last sample).
    int32_t hi = int32_t(s.size()) - 1, lo = 0, mid = hi / 2;
    // With two samples mid is already 0 and there is nothing to search. With samples at 0, 0.25,
    // 0.5, 0.75 and 1 and x = 0.6, mid goes 2, 3, 2 and stops, as it equals lo; the piece from 0.5
    // to 0.75 is used.
    if (mid != 0) {
        do {
            if (s[size_t(mid)].x > x)
                hi = mid;
            else
                lo = mid;
            mid = (hi + lo) / 2;
        } while (mid != lo);
    }
    const AnimCurveSample &a = s[size_t(mid)], &b = s[size_t(mid) + 1];
    // Samples can share an x, for instance where the spline's x was clamped to the end of its
    // piece; returning here avoids a division by zero.
    if (a.x == b.x) return a.value;
    return (x - a.x) / (b.x - a.x) * (b.value - a.value) + a.value;
}

void AnimCurveChannel_AppendToTrackRow(CAnimCurveChannel* ch, CSequenceParameterTrack* track, int32_t row, float frame,
                                       float span, float scale) {
    if (!ch || !track) return;
    // Sample positions become frames and values are scaled: with frame 10 and span 20, a sample at
    // 0.5 lands on frame 20. A sample the track gives no room for is skipped.
    for (const AnimCurveSample& s : ch->GetSamples())
        if (CurveSample* out = track->AppendCacheSample(row)) *out = CurveSample{frame + span * s.x, scale * s.value};
}

// ---- The ACRV chunk ----------------------------------------------------------------------------------------------

namespace {

float F32(ImageReader& img, uint64_t at, const char* what) {
    // Starts at 0 so that a failed read gives a defined value. The bits are then copied unchanged
    // into the float.
    uint32_t bits = 0;
    img.U32(at, &bits, what);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

} // namespace

// A channel is a 16-byte header (name offset, type, iterations, point count) followed by 24 bytes
// for each point. Null means failure, and *at moves on only after success.
CAnimCurveChannel* AnimCurve_ReadChannel(ImageReader& img, uint64_t* at) {
    const uint8_t* rec = img.Ptr(*at, 16, "animation curve channel");
    if (!rec) return nullptr;
    const uint32_t nameAt = Image_ReadU32(rec);
    const int32_t type = int32_t(Image_ReadU32(rec + 4));
    const int32_t iterations = int32_t(Image_ReadU32(rec + 8));
    const int32_t count = int32_t(Image_ReadU32(rec + 12));
    const char* name = img.String(nameAt, "animation curve channel name");
    if (!img.Ok()) return nullptr;
    if (count < 0) {
        img.Fail("animation curve channel at offset %llu has a negative point count", (unsigned long long)*at);
        return nullptr;
    }
    // The whole run of points is checked before anything is allocated. The product is formed in 64
    // bits because a large count times 24 would not fit in 32.
    if (!img.Ptr(*at + 16, uint64_t(count) * 24, "animation curve points")) return nullptr;
    auto* ch = new CAnimCurveChannel();
    if (name) ch->name = name;
    ch->type = type;
    ch->iterations = iterations;
    ch->points.reserve(size_t(count));
    ch->Touch();
    for (int32_t i = 0; i < count; ++i) {
        const uint64_t p = *at + 16 + uint64_t(i) * 24;
        auto* pt = new CCurvePoint();
        pt->posx = F32(img, p, "curve point");
        pt->value = F32(img, p + 4, "curve point");
        pt->handleInX = F32(img, p + 8, "curve point");
        pt->handleInY = F32(img, p + 12, "curve point");
        pt->handleOutX = F32(img, p + 16, "curve point");
        pt->handleOutY = F32(img, p + 20, "curve point");
        pt->Touch();
        ch->AppendPoint(pt);
    }
    *at += 16 + uint64_t(count) * 24;
    return ch;
}

bool AnimCurve_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    ImageReader img = CodeImage_Reader();
    // Without a loaded code image, a reader is made over the given image that ends where this
    // chunk ends.
    if (!img.Base()) img = ImageReader(image, uint32_t(payload - image) + size);
    const uint64_t base = uint64_t(payload - img.Base());
    uint32_t count = 0;
    if (size < 8 || !img.U32(base + 4, &count, "ACRV count")) {
        CodeImage_SetLoadError("ACRV: the chunk is too short for its count");
        return false;
    }
    // The size was checked to be at least 8 above, so the subtraction cannot wrap. A chunk of 20
    // bytes leaves 12, room for at most 3 offsets.
    if (uint64_t(count) * 4 > size - 8) {
        CodeImage_SetLoadError("ACRV: the curve count runs past the end of the chunk");
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The offset counts from the start of the image, not of the chunk. The record holds the
        // name offset at 0, the channel count at 8 and its channels from 12.
        const uint32_t rec = Image_ReadU32(payload + 8 + 4 * uint64_t(i));
        uint32_t nameAt = 0, channels = 0;
        if (!img.U32(rec, &nameAt, "animation curve") || !img.U32(uint64_t(rec) + 8, &channels, "animation curve")) {
            CodeImage_SetLoadError("ACRV: " + img.Error());
            return false;
        }
        const char* name = img.String(nameAt, "animation curve name");
        // Each channel takes at least 16 bytes: a count the file cannot hold is refused before anything is made.
        if (img.Ok() && int32_t(channels) >= 0)
            img.Ptr(uint64_t(rec) + 12, uint64_t(channels) * 16, "animation curve channels");
        if (!img.Ok() || int32_t(channels) < 0) {
            CodeImage_SetLoadError("ACRV: " +
                                   (img.Ok() ? std::string("a curve has a negative channel count") : img.Error()));
            return false;
        }
        CAnimCurve* curve = AnimCurve_Create();
        if (!curve) {
            CodeImage_SetLoadError("ACRV: no room for another animation curve");
            return false;
        }
        if (name) {
            curve->name = name;
            curve->hasName = true;
        }
        curve->channels.reserve(channels);
        curve->Touch();
        // Channels vary in length, so each read moves this position on to the start of the next
        // one.
        uint64_t at = uint64_t(rec) + 12;
        for (uint32_t c = 0; c < channels; ++c) {
            CAnimCurveChannel* ch = AnimCurve_ReadChannel(img, &at);
            if (!ch) {
                CodeImage_SetLoadError("ACRV: " + img.Error());
                return false;
            }
            curve->AppendChannel(ch);
        }
        // Set only after every channel was read, so a curve whose loading broke off does not carry
        // the mark.
        curve->fromGameData = true;
    }
    return true;
}
