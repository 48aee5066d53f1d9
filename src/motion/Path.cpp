// Path.cpp: building paths (straight and smooth), sampling them by position, their geometry and drawing.
#include "motion/Path.h"

#include "gpu/Batcher.h"
#include "graphics/DrawState.h"
#include "graphics/GraphicsCore.h"
#include "graphics/TextureTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kPi = 3.1415927f;
// A path is drawn with one vertex every 4 units; past this many samples (a path millions of units long, or one
// whose length is not finite) no more are taken: the f32 fractions could not tell them apart anyway.
constexpr float kMaxDrawSamples = 16777216.0f;

PathPoint Mid(const PathPoint& a, const PathPoint& b) {
    return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.speed + b.speed) / 2};
}

float SquaredDistance(const PathPoint& a, const PathPoint& b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    return dx * dx + dy * dy;
}

} // namespace

// ---- control points ----

int CPath::AddPoint(float x, float y, float speed) {
    if (m_kind == 1 || m_closed || m_derived.size() != m_points.size()) {
        InsertPoint(GetNumber(), x, y, speed);
        return GetNumber() - 1;
    }
    // An open straight path grows by the one derived point at its end, with the distance ComputeLengths would give
    // it: paths built point by point (the planners') take linear time, not quadratic.
    m_points.push_back({x, y, speed});
    AddDerived(m_points.back());
    if (m_derived.size() > 1) {
        const PathDerivedPoint& before = m_derived[m_derived.size() - 2];
        const float dx = x - before.x, dy = y - before.y;
        m_length += std::sqrt(dx * dx + dy * dy);
    }
    m_derived.back().distance = m_length;
    return GetNumber() - 1;
}

void CPath::InsertPoint(int n, float x, float y, float speed) {
    if (n < 0 || n > GetNumber()) return;
    m_points.insert(m_points.begin() + n, PathPoint{x, y, speed});
    Rebuild();
}

void CPath::ChangePoint(int n, float x, float y, float speed) {
    if (n < 0 || n >= GetNumber()) return;
    m_points[size_t(n)] = {x, y, speed};
    Rebuild();
}

void CPath::DeletePoint(int n) {
    if (n < 0 || n >= GetNumber()) return;
    m_points.erase(m_points.begin() + n);
    Rebuild();
}

void CPath::Clear() {
    m_points.clear();
    m_derived.clear();
    m_length = 0;
}

void CPath::Append(const CPath& other) {
    if (other.m_points.empty()) return;
    const std::vector<PathPoint> added = other.m_points; // other may be this path
    m_points.insert(m_points.end(), added.begin(), added.end());
    Rebuild();
}

void CPath::Assign(const CPath& other) {
    if (&other == this) return;
    m_kind = other.m_kind;
    m_closed = other.m_closed;
    m_precision = other.m_precision;
    m_points = other.m_points;
    Rebuild();
}

// ---- geometry ----

template <class F>
void CPath::TransformAboutCentre(F&& f) {
    float cx = 0, cy = 0;
    if (!m_points.empty()) {
        float minX = m_points[0].x, maxX = minX, minY = m_points[0].y, maxY = minY;
        for (const PathPoint& p : m_points) {
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        }
        cx = (minX + maxX) / 2;
        cy = (minY + maxY) / 2;
    }
    for (PathPoint& p : m_points) {
        float x = p.x - cx, y = p.y - cy;
        f(x, y);
        p.x = x + cx;
        p.y = y + cy;
    }
    Rebuild();
}

void CPath::Shift(float dx, float dy) {
    for (PathPoint& p : m_points) {
        p.x += dx;
        p.y += dy;
    }
    Rebuild();
}

void CPath::Mirror() {
    TransformAboutCentre([](float& x, float&) { x = -x; });
}

void CPath::Flip() {
    TransformAboutCentre([](float&, float& y) { y = -y; });
}

void CPath::Rescale(float sx, float sy) {
    TransformAboutCentre([sx, sy](float& x, float& y) {
        x = sx * x;
        y = sy * y;
    });
}

void CPath::Rotate(float degrees) {
    const float a = degrees * kPi / 180.0f;
    const float c = std::cos(a), s = std::sin(a);
    // Counter-clockwise on a screen whose y grows downwards.
    TransformAboutCentre([c, s](float& x, float& y) {
        const float nx = c * x + s * y;
        const float ny = c * y - s * x;
        x = nx;
        y = ny;
    });
}

void CPath::Reverse() {
    std::reverse(m_points.begin(), m_points.end());
    Rebuild();
}

// ---- settings ----

void CPath::SetKind(int kind) {
    m_kind = uint32_t(kind) > 1u ? 0 : kind;
    Rebuild();
}

void CPath::SetClosed(bool closed) {
    m_closed = closed;
    Rebuild();
}

void CPath::SetPrecision(int precision) {
    m_precision = std::clamp(precision, 0, PATH_MAX_PRECISION);
    Rebuild();
}

// ---- derived points ----

void CPath::Rebuild() {
    if (m_kind == 1)
        BuildSmooth();
    else
        BuildStraight();
    ComputeLengths();
}

void CPath::AddDerived(const PathPoint& p) { m_derived.push_back({p.x, p.y, p.speed, 0}); }

void CPath::BuildStraight() {
    m_derived.clear();
    for (const PathPoint& p : m_points) AddDerived(p);
    if (m_closed && !m_points.empty()) AddDerived(m_points[0]);
}

void CPath::BuildSmooth() {
    m_derived.clear();
    const int n = GetNumber();
    if (n == 0) return;
    // A precision read from a game file is kept as read; the subdivision never goes deeper than the setter allows
    // (a deeper one would make up to 2^depth points per curve).
    const int depth = std::clamp(m_precision, 0, PATH_MAX_PRECISION);
    if (!m_closed) AddDerived(m_points[0]);
    const int last = m_closed ? n : n - 2;
    for (int i = 1; i <= last; ++i) {
        const PathPoint& prev = m_points[size_t(i - 1)];
        const PathPoint& at = m_points[size_t(i % n)];
        const PathPoint& next = m_points[size_t((i + 1) % n)];
        Subdivide(depth, Mid(prev, at), at, Mid(at, next));
    }
    if (!m_closed) {
        AddDerived(m_points[size_t(n - 1)]);
    } else if (!m_derived.empty()) {
        const PathDerivedPoint first = m_derived[0];
        AddDerived({first.x, first.y, first.speed});
    } else {
        // Precision 0 makes no curve point: the closed path is its first control point.
        AddDerived(m_points[0]);
    }
}

void CPath::Subdivide(int depth, const PathPoint& a, const PathPoint& b, const PathPoint& c) {
    if (depth == 0) return;
    const PathPoint m{(a.x + 2 * b.x + c.x) / 4, (a.y + 2 * b.y + c.y) / 4, (a.speed + 2 * b.speed + c.speed) / 4};
    if (SquaredDistance(a, b) > 16) Subdivide(depth - 1, a, Mid(a, b), m);
    AddDerived(m);
    if (!(SquaredDistance(b, c) > 16)) return;
    Subdivide(depth - 1, m, Mid(b, c), c);
}

void CPath::ComputeLengths() {
    float total = 0;
    for (size_t i = 0; i < m_derived.size(); ++i) {
        if (i > 0) {
            const float dx = m_derived[i].x - m_derived[i - 1].x, dy = m_derived[i].y - m_derived[i - 1].y;
            total += std::sqrt(dx * dx + dy * dy);
        }
        m_derived[i].distance = total;
    }
    m_length = m_derived.empty() ? 0 : total;
}

// ---- queries ----

PathPoint CPath::GetPoint(int n) const {
    if (n < 0 || n >= GetNumber()) return {0, 0, 1};
    return m_points[size_t(n)];
}

PathPoint CPath::GetPosition(float t) const {
    const int count = int(m_derived.size());
    if (count == 0) return {0, 0, 100};
    auto at = [this](int i) {
        const PathDerivedPoint& d = m_derived[size_t(i)];
        return PathPoint{d.x, d.y, d.speed};
    };
    t = std::clamp(t, 0.0f, 1.0f);
    if (count == 1 || m_length == 0 || t <= 0) return at(0);
    if (t >= 1) return at(count - 1);
    const float d = m_length * t;
    // The first j (0 to count - 3) with d below the distance of point j + 1, else count - 2: the distances never
    // fall along the points, so a binary search finds it (a length that is not a number finds none).
    int j = count - 2;
    if (d == d) {
        const auto first = m_derived.begin() + 1, last = m_derived.begin() + (count - 1);
        const auto above =
            std::upper_bound(first, last, d, [](float v, const PathDerivedPoint& q) { return v < q.distance; });
        if (above != last) j = int(above - first);
    }
    const PathDerivedPoint& p = m_derived[size_t(j)];
    const PathDerivedPoint& q = m_derived[size_t(j + 1)];
    if (p.distance == q.distance) return at(j);
    const float f = (d - p.distance) / (q.distance - p.distance);
    return {p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f, p.speed + (q.speed - p.speed) * f};
}

// ---- drawing ----

std::vector<PathPoint> CPath::DrawSamples(float x, float y, bool absolute) const {
    std::vector<PathPoint> out;
    float ox = x, oy = y;
    if (!absolute) {
        const PathPoint start = GetPosition(0);
        ox -= start.x;
        oy -= start.y;
    }
    const float samples = std::nearbyint(m_length * 0.25f);
    if (!(samples >= 1) || !(samples <= kMaxDrawSamples)) return out;
    const int s = int(samples);
    const int v = m_closed ? s + 1 : s;
    out.reserve(size_t(v));
    float t = 0;
    const float step = 1.0f / float(v);
    for (int k = 0; k < v; ++k) {
        const PathPoint p = GetPosition(t);
        out.push_back({p.x + ox, p.y + oy, p.speed});
        t += step;
    }
    return out;
}

void CPath::Draw(float x, float y, bool absolute) const {
    const std::vector<PathPoint> samples = DrawSamples(x, y, absolute);
    if (samples.empty()) return;
    const uint32_t colour = g_DrawState.colour;
    // A strip longer than one batch goes out in pieces that share their end vertices, so it stays unbroken.
    const int most = std::max(2, GR_D3D_GetMaxBatchVerts());
    size_t from = 0;
    do {
        const size_t n = std::min(samples.size() - from, size_t(most));
        auto* v =
            static_cast<VertexColour*>(GR_D3D_AllocVerts(PR_LINESTRIP, g_Graphics.whiteTexture, VF_COLOUR, int(n)));
        for (size_t k = 0; k < n; ++k) v[k] = {samples[from + k].x, samples[from + k].y, g_GR_Depth, colour};
        from += n - 1;
    } while (from + 1 < samples.size());
}

// ---- the game file ----

void CPath::LoadFromChunk(const uint8_t* entry) {
    auto u32 = [entry](int word) {
        uint32_t v;
        std::memcpy(&v, entry + 4 * word, 4);
        return v;
    };
    m_kind = int(u32(1));
    m_closed = u32(2) != 0;
    m_precision = int(u32(3));
    const uint32_t count = u32(4);
    m_points.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        float f[3];
        std::memcpy(f, entry + 20 + 12 * size_t(i), 12);
        m_points[i] = {f[0], f[1], f[2]};
    }
    Rebuild();
}
