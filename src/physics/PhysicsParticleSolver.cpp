// PhysicsParticleSolver.cpp: one step of the particle system.
//
// Particles are discs that keep their centres at least the lattice spacing d0 apart (0.75 diameters, the spacing
// groups are made at), and at least d0 / 2 from a fixture's surface. The contacts are solved as velocity constraints
// with sequential impulses (as rigid-body solvers do): a pair may not approach faster than it closes its gap within
// the step, the impulses stay repulsive, and several passes carry the load through a column of particles. Overlap
// left over is corrected by moving the positions only (a pseudo velocity that is not kept), so the correction adds no
// energy and a resting liquid comes to rest. Water is such discs without friction, with two differences: its pairs
// carry no support up a column and may be pressed closer than d0 (to half a diameter), and a pressure that grows
// with each particle's crowding pushes every liquid pair apart the same every way, so a liquid flows and levels;
// powder has friction between grains; the other behaviours are velocity changes before the contacts: springs and
// elastic triangles (shape matching), viscosity, surface tension, repulsion, colour mixing. Contacts with fixtures
// hand the opposite impulse to the body. A last swept test against the fixtures stops any particle whose move would
// cross a surface within the step, so no particle passes a wall.
//
// Neighbours come from a grid of cells one diameter wide: each particle's cell key (row, column) is sorted, and a
// sweep over the sorted keys visits each particle's own cell, the cell to its right and the three cells below.
#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <functional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "physics/PhysicsParticles.h"

namespace {

constexpr int kIterations = 8;      // velocity passes over the contacts
constexpr int kBands = 4;           // bands of columns the contact passes interleave
constexpr float kCorrection = 0.2f; // the share of an overlap with a fixture corrected in a step
constexpr float kSlop = 0.02f;      // overlap left alone, in spacings
// The liquid's pressure: its scale (a speed in diameters a step per unit of weight at pressure strength 1), the
// weight at which it starts (a particle of the square lattice groups are made on has 1) and the most weight it
// counts; the share of a liquid pair's normal speed its damping takes out at full damping and full pair weight.
constexpr float kPressureScale = 0.3f;
constexpr float kRestWeight = 1.0f;
constexpr float kMaxWeight = 5.0f;
constexpr float kLiquidDamping = 2.0f;
// Two liquid particles are moved apart by the overlap correction only when nearer than this (in diameters): the
// weight of the liquid above may press them closer than the spacing, so that their pressure grows with depth.
constexpr float kLiquidRest = 0.5f;
// The share of a liquid pair's relative velocity, at full damping and full pair weight, that its viscosity takes.
constexpr float kLiquidViscosity = 0.3f;
// The push of repulsive particles of two groups, in diameters a step at full pair weight.
constexpr float kRepulsion = 0.1f;
// Solid groups: the push between particles of different groups, in diameters a step at full pair weight and
// ejection strength 1 (times one plus how deep the two lie in their solid groups, in diameters, counted up to
// kMaxEjectionDepth); a particle is on its group's edge when the weight of its own group's contacts is below
// kEdgeWeight (the lattice gives 1 inside, 0.75 on a side).
constexpr float kEjection = 0.1f;
constexpr float kMaxEjectionDepth = 4.0f;
constexpr float kEdgeWeight = 0.9f;
// Particles that keep a shape or lie as grains: no liquid pressure on the bodies they touch.
constexpr uint32_t kNotLiquid = PARTICLE_WALL | PARTICLE_POWDER | PARTICLE_SPRING | PARTICLE_ELASTIC;

// max(x, y) without a branch: the compilers give the form x > y ? x : y one maxss (going through the intrinsics
// made them move both values through integer registers first, on the chain the contact passes wait on).
inline float Larger(float x, float y) { return x > y ? x : y; }

// c ? x : y through masks, for a choice no branch could foresee.
inline float Select(bool c, float x, float y) {
    uint32_t a, b;
    std::memcpy(&a, &x, 4);
    std::memcpy(&b, &y, 4);
    const uint32_t mask = 0u - uint32_t(c);
    const uint32_t r = (a & mask) | (b & ~mask);
    float out;
    std::memcpy(&out, &r, 4);
    return out;
}

uint64_t CellKey(int64_t ix, int64_t iy) {
    return (uint64_t(uint32_t(int32_t(iy)) ^ 0x80000000u) << 32) | uint64_t(uint32_t(int32_t(ix)) ^ 0x80000000u);
}

int32_t CellOf(float v, float inverse) {
    const float c = std::floor(v * inverse);
    return c >= 2.0e9f ? 2000000000 : c <= -2.0e9f ? -2000000000 : std::isnan(c) ? 0 : int32_t(c);
}

// Calls visit(k) for k from 0 to count - 1, in kTurns parts of the range taken in turns (the first of each part,
// then the second of each, ...): for a loop whose steps each wait on the last one's velocities, since the parts lie
// far apart in the grid order and share few particles, so the processor works on several steps side by side.
constexpr size_t kTurns = 4;
template <class Visit>
void InTurns(size_t count, Visit&& visit) {
    const size_t part = count / kTurns;
    for (size_t j = 0; j < part; j++)
        for (size_t k = 0; k < kTurns; k++) visit(k * part + j);
    for (size_t j = kTurns * part; j < count; j++) visit(j);
}

// The closest point of segment a-b to p.
b2Vec2 ClosestOnSegment(b2Vec2 a, b2Vec2 b, b2Vec2 p) {
    const b2Vec2 e = b - a;
    const float l2 = e.LengthSquared();
    float t = l2 > 0 ? b2Dot(p - a, e) / l2 : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return a + t * e;
}

// Where segment p-q first crosses segment a-b: the fraction along p-q, or -1.
float SegmentCross(b2Vec2 p, b2Vec2 q, b2Vec2 a, b2Vec2 b) {
    const b2Vec2 r = q - p, s = b - a;
    const float den = b2Cross(r, s);
    if (std::fabs(den) < 1e-12f) return -1;
    const b2Vec2 ap = a - p;
    const float t = b2Cross(ap, s) / den, u = b2Cross(ap, r) / den;
    return t >= 0 && t <= 1 && u >= 0 && u <= 1 ? t : -1;
}

struct FixtureCollector : b2QueryCallback {
    std::vector<b2Fixture*>* out;
    bool ReportFixture(b2Fixture* f) override {
        if (!f->IsSensor()) out->push_back(f);
        return true;
    }
};

} // namespace

// The passes of a step, over the system's arrays.
struct ParticleSolver {
    CPhysicsParticleSystem& s;
    float dt;
    float D, invD, r;
    float vc; // one diameter a step
    int n;
    uint32_t* flags;
    b2Vec2* pos;
    b2Vec2* vel;
    float mass;
    b2Vec2 gravityDir{0, 0};

    ParticleSolver(CPhysicsParticleSystem& sys, float step)
        : s(sys), dt(step), D(sys.Diameter()), invD(1.0f / sys.Diameter()), r(sys.radius), vc(sys.Diameter() / step),
          n(sys.count), flags(sys.flags.data()), pos(sys.position.data()), vel(sys.velocity.data()),
          mass(sys.ParticleMass()) {}

    // Sizes a scratch array; it grows by at least a half when it must, so that a count that creeps up from step
    // to step does not allocate in each.
    template <class V>
    void Size(V& v, size_t want) {
        if (v.capacity() < want) {
            s.grewLastStep = true;
            v.reserve(std::max(want, v.capacity() + v.capacity() / 2));
        }
        v.resize(want);
    }

    float InvMass(int i) const { return (flags[i] & PARTICLE_WALL) ? 0.0f : 1.0f; }

    // ---- neighbours ----

    void SortProxies() {
        // The proxies keep the order of the last step, which is nearly right: the indices 0 to n - 1 in some order
        // (every index the system holds, since indices are never left unused); a new count starts from 0 to n - 1.
        if (s.proxies.size() != size_t(n)) {
            Size(s.proxies, size_t(n));
            for (int k = 0; k < n; k++) s.proxies[size_t(k)].index = k;
        }
        auto* px = s.proxies.data();
        for (int k = 0; k < n; k++) {
            const int i = px[k].index;
            px[k].key = CellKey(CellOf(pos[i].x, invD), CellOf(pos[i].y, invD));
        }
        bool sorted = true;
        for (int k = 1; k < n && sorted; k++) sorted = px[k - 1].key <= px[k].key;
        if (!sorted) SortByCell();
        Size(s.slotOf, size_t(n));
        Size(s.sortedPosition, size_t(n));
        Size(s.sortedVelocity, size_t(n));
        Size(s.sortedFlags, size_t(n));
        Size(s.sortedGroup, size_t(n));
        int* slot = s.slotOf.data();
        b2Vec2* sp = s.sortedPosition.data();
        uint32_t* sf = s.sortedFlags.data();
        CPhysicsParticleGroup** sg = s.sortedGroup.data();
        CPhysicsParticleGroup* const* group = s.group.data();
        for (int k = 0; k < n; k++) {
            const int i = px[k].index;
            slot[i] = k;
            sp[k] = pos[i];
            CPhysicsParticleGroup* g = group[i];
            sg[k] = g;
            const bool liquid = !(flags[i] & kNotLiquid) && !(g && (g->groupFlags & PARTICLE_GROUP_RIGID));
            sf[k] =
                (flags[i] & ~CPhysicsParticleSystem::SLOT_LIQUID) | (liquid ? CPhysicsParticleSystem::SLOT_LIQUID : 0u);
        }
    }

    // Sorts the proxies by cell: by column, then stably by row (two counting passes over the columns and rows the
    // particles span), or by comparison when they lie so far apart that the counts would outgrow the particles.
    void SortByCell() {
        auto* px = s.proxies.data();
        uint32_t col0 = UINT32_MAX, col1 = 0, row0 = UINT32_MAX, row1 = 0;
        for (int k = 0; k < n; k++) {
            const uint32_t col = uint32_t(px[k].key), row = uint32_t(px[k].key >> 32);
            col0 = std::min(col0, col);
            col1 = std::max(col1, col);
            row0 = std::min(row0, row);
            row1 = std::max(row1, row);
        }
        const uint64_t cols = uint64_t(col1 - col0) + 1, rows = uint64_t(row1 - row0) + 1;
        if (cols > uint64_t(4 * n) + 1024 || rows > uint64_t(4 * n) + 1024) {
            std::sort(px, px + n, [](const CPhysicsParticleSystem::Proxy& a, const CPhysicsParticleSystem::Proxy& b) {
                return a.key < b.key;
            });
            return;
        }
        Size(s.proxyScratch, size_t(n));
        Size(s.cellCount, size_t(std::max(cols, rows)) + 1);
        auto* tmp = s.proxyScratch.data();
        int* count = s.cellCount.data();
        auto pass = [&](const CPhysicsParticleSystem::Proxy* from, CPhysicsParticleSystem::Proxy* to, uint64_t cells,
                        auto&& cell) {
            std::fill(count, count + cells + 1, 0);
            for (int k = 0; k < n; k++) count[cell(from[k]) + 1]++;
            for (uint64_t c = 1; c <= cells; c++) count[c] += count[c - 1];
            for (int k = 0; k < n; k++) to[count[cell(from[k])]++] = from[k];
        };
        pass(px, tmp, cols, [col0](const CPhysicsParticleSystem::Proxy& p) { return uint32_t(p.key) - col0; });
        pass(tmp, px, rows, [row0](const CPhysicsParticleSystem::Proxy& p) { return uint32_t(p.key >> 32) - row0; });
    }

    // The velocities in the grid order and back: the contact passes work there, where a particle's neighbours
    // lie close by in memory.
    void GatherVelocities() {
        const auto* px = s.proxies.data();
        b2Vec2* sv = s.sortedVelocity.data();
        for (int k = 0; k < n; k++) sv[k] = vel[px[k].index];
    }

    void ScatterVelocities() {
        const auto* px = s.proxies.data();
        const b2Vec2* sv = s.sortedVelocity.data();
        for (int k = 0; k < n; k++) vel[px[k].index] = sv[k];
    }

    // The contacts: each particle in the grid order with those after it in its own cell, in the cell to its right
    // and in the three cells of the row below, when they lie within a diameter (and are not two walls). The ranges
    // to search are the same for every particle of a cell, so they are found once a cell: those after the cell's
    // first particle up to the end of the cell to its right, then those of the row below. Each candidate is
    // written in place and kept by moving on past it, without a branch on the distance; the distance, normal and
    // pair bits are worked out afterwards for the contacts kept.
    void FindContacts() {
        using S = CPhysicsParticleSystem;
        const auto* px = s.proxies.data();
        const b2Vec2* sp = s.sortedPosition.data();
        const uint32_t* sf = s.sortedFlags.data();
        const float D2 = D * D;
        size_t count = 0;
        s.contacts.resize(s.contacts.capacity());
        int below = 0; // the first proxy at or after the cell below-left of the current one
        int end = 0;   // the first proxy past the cell below-right of it
        for (int first = 0; first < n;) {
            const uint64_t key = px[first].key;
            int last = first + 1; // past the cell's particles
            while (last < n && px[last].key == key) last++;
            int own = last; // past the cell to the right
            while (own < n && px[own].key == key + 1) own++;
            const uint64_t lo = key + (uint64_t(1) << 32) - 1, hi = lo + 2;
            while (below < n && px[below].key < lo) below++;
            end = std::max(end, below);
            while (end < n && px[end].key <= hi) end++;
            // The candidates of particle i are those of this cell after it and of the cell to the right (own - i -
            // 1 of them), then the end - below of the row below.
            const size_t m = size_t(last - first), rest = size_t(own - first);
            const size_t need = count + m * rest - m * (m + 1) / 2 + m * size_t(end - below);
            if (need > s.contacts.size())
                Size(s.contacts, std::max(need, s.contacts.capacity() + s.contacts.capacity() / 2));
            S::Contact* out = s.contacts.data();
            for (int i = first; i < last; i++) {
                const b2Vec2 p = sp[i];
                const uint32_t wall = sf[i] & PARTICLE_WALL;
                auto candidate = [&](int j) {
                    S::Contact& c = out[count];
                    c.sa = i;
                    c.sb = j;
                    c.normal = sp[j] - p;
                    c.distance = c.normal.LengthSquared();
                    count += size_t(c.distance < D2) & size_t((sf[j] & wall) == 0);
                };
                for (int j = i + 1; j < own; j++) candidate(j);
                for (int j = below; j < end; j++) candidate(j);
            }
            first = last;
        }
        s.contacts.resize(count);
        const auto* sg = s.sortedGroup.data();
        // Each particle's weight: what its contacts sum to (1 - distance / diameter each), in the grid order.
        Size(s.pairWeight, size_t(n));
        float* w = s.pairWeight.data();
        std::fill(w, w + n, 0.0f);
        Size(s.sortedShift, size_t(n));
        b2Vec2* shift = s.sortedShift.data();
        std::fill(shift, shift + n, b2Vec2(0, 0));
        for (S::Contact& c : s.contacts) {
            const int i = c.sa, j = c.sb;
            c.a = px[i].index;
            c.b = px[j].index;
            const float dist = std::sqrt(c.distance);
            c.distance = dist;
            const float cw = 1.0f - dist * invD;
            w[i] += cw;
            w[j] += cw;
            c.normal = dist > 1e-9f ? (1.0f / dist) * c.normal : b2Vec2(0, 1);
            // What the passes ask of the pair: whether it meets as a liquid, whether one rigid group holds both.
            uint32_t bits = (sf[i] | sf[j]) & S::CONTACT_PARTICLE_FLAGS;
            const CPhysicsParticleGroup* ga = sg[i];
            const CPhysicsParticleGroup* gb = sg[j];
            if (ga == gb) {
                if (ga && (ga->groupFlags & PARTICLE_GROUP_RIGID))
                    bits |= S::CONTACT_SAME_RIGID;
                else if (!(bits & kNotLiquid))
                    bits |= S::CONTACT_LIQUID;
            } else {
                // Groups kept apart (repulsive particles, solid and rigid groups) meet as discs at the spacing.
                const uint32_t groupFlags = (ga ? ga->groupFlags : 0u) | (gb ? gb->groupFlags : 0u);
                if (!(bits & (kNotLiquid | PARTICLE_REPULSIVE)) &&
                    !(groupFlags & (PARTICLE_GROUP_RIGID | PARTICLE_GROUP_SOLID)))
                    bits |= S::CONTACT_LIQUID;
                if (groupFlags & PARTICLE_GROUP_SOLID) bits |= S::CONTACT_EJECT;
            }
            c.flags = bits;
            OverlapShift(c, shift, sf);
        }
    }

    // The proxies in the cells that a box covers: calls visit(index) for each.
    template <class Visit>
    void InBox(b2Vec2 lower, b2Vec2 upper, Visit&& visit) {
        const int32_t x0 = CellOf(lower.x, invD), x1 = CellOf(upper.x, invD);
        const int32_t y0 = CellOf(lower.y, invD), y1 = CellOf(upper.y, invD);
        const auto* px = s.proxies.data();
        auto less = [](const CPhysicsParticleSystem::Proxy& p, uint64_t k) { return p.key < k; };
        for (int64_t y = y0; y <= y1; y++) {
            const uint64_t lo = CellKey(x0, y), hi = CellKey(x1, y);
            for (const auto* p = std::lower_bound(px, px + n, lo, less); p < px + n && p->key <= hi; p++)
                visit(p->index);
        }
    }

    // ---- fixtures ----

    void CollectFixtures(float margin) {
        b2AABB box;
        box.lowerBound = box.upperBound = pos[0];
        for (int i = 1; i < n; i++) {
            box.lowerBound = b2Min(box.lowerBound, pos[i]);
            box.upperBound = b2Max(box.upperBound, pos[i]);
        }
        box.lowerBound -= b2Vec2(margin, margin);
        box.upperBound += b2Vec2(margin, margin);
        const size_t before = s.fixtures.capacity();
        s.fixtures.clear();
        if (!box.IsValid()) return;
        FixtureCollector c;
        c.out = &s.fixtures;
        s.m_world->QueryAABB(&c, box);
        // Static fixtures last: the swept test they make has the last word, so a moving body that pushes a
        // particle cannot push it through a wall. (One sort in place: a stable partition would take a buffer.)
        std::sort(s.fixtures.begin(), s.fixtures.end(), [](b2Fixture* a, b2Fixture* b) {
            const bool sa = a->GetBody()->GetType() == b2_staticBody, sb = b->GetBody()->GetType() == b2_staticBody;
            return sa != sb ? sb : std::less<b2Fixture*>()(a, b);
        });
        s.fixtures.erase(std::unique(s.fixtures.begin(), s.fixtures.end()), s.fixtures.end());
        if (s.fixtures.capacity() != before) s.grewLastStep = true;
    }

    // The distance from p to a fixture's child shape (below 0 inside) and the outward normal there.
    static bool Distance(b2Fixture* f, int child, b2Vec2 p, float* dist, b2Vec2* normal, b2Vec2* point) {
        const b2Transform& xf = f->GetBody()->GetTransform();
        const b2Shape* shape = f->GetShape();
        switch (shape->GetType()) {
        case b2Shape::e_circle: {
            const auto* c = static_cast<const b2CircleShape*>(shape);
            const b2Vec2 centre = b2Mul(xf, c->m_p);
            const b2Vec2 d = p - centre;
            const float l = d.Length();
            *normal = l > 1e-9f ? (1.0f / l) * d : b2Vec2(0, -1);
            *dist = l - c->m_radius;
            *point = centre + c->m_radius * *normal;
            return true;
        }
        case b2Shape::e_polygon: {
            const auto* poly = static_cast<const b2PolygonShape*>(shape);
            const b2Vec2 lp = b2MulT(xf, p);
            float best = -b2_maxFloat;
            int face = 0;
            for (int i = 0; i < poly->m_count; i++) {
                const float sep = b2Dot(poly->m_normals[i], lp - poly->m_vertices[i]);
                if (sep > best) {
                    best = sep;
                    face = i;
                }
            }
            b2Vec2 ln;
            float d;
            b2Vec2 lq;
            if (best <= 0) {
                ln = poly->m_normals[face];
                d = best;
                lq = lp - best * ln;
            } else {
                float bestD2 = b2_maxFloat;
                for (int i = 0; i < poly->m_count; i++) {
                    const b2Vec2 q =
                        ClosestOnSegment(poly->m_vertices[i], poly->m_vertices[(i + 1) % poly->m_count], lp);
                    const float d2 = b2DistanceSquared(q, lp);
                    if (d2 < bestD2) {
                        bestD2 = d2;
                        lq = q;
                    }
                }
                d = std::sqrt(bestD2);
                ln = d > 1e-9f ? (1.0f / d) * (lp - lq) : poly->m_normals[face];
            }
            *dist = d - poly->m_radius;
            *normal = b2Mul(xf.q, ln);
            *point = b2Mul(xf, lq) + poly->m_radius * *normal;
            return true;
        }
        case b2Shape::e_edge:
        case b2Shape::e_chain: {
            b2EdgeShape edge;
            if (shape->GetType() == b2Shape::e_chain)
                static_cast<const b2ChainShape*>(shape)->GetChildEdge(&edge, child);
            else
                edge = *static_cast<const b2EdgeShape*>(shape);
            const b2Vec2 a = b2Mul(xf, edge.m_vertex1), b = b2Mul(xf, edge.m_vertex2);
            const b2Vec2 q = ClosestOnSegment(a, b, p);
            const b2Vec2 d = p - q;
            const float l = d.Length();
            if (l > 1e-9f) {
                *normal = (1.0f / l) * d;
            } else {
                const b2Vec2 e = b - a;
                *normal = b2Vec2(e.y, -e.x);
                normal->Normalize();
            }
            *dist = l;
            *point = q;
            return true;
        }
        default: return false;
        }
    }

    void FindBodyContacts() {
        const size_t before = s.bodyContacts.capacity();
        s.bodyContacts.clear();
        for (b2Fixture* f : s.fixtures) {
            b2Body* body = f->GetBody();
            const int children = f->GetShape()->GetChildCount();
            for (int c = 0; c < children; c++) {
                b2AABB box = f->GetAABB(c);
                InBox(box.lowerBound - b2Vec2(r, r), box.upperBound + b2Vec2(r, r), [&](int i) {
                    float d;
                    b2Vec2 normal, point;
                    if (!Distance(f, c, pos[i], &d, &normal, &point) || d >= r) return;
                    float m = mass;
                    if (body->GetType() == b2_dynamicBody) {
                        // The particle against the body: the reduced mass along the normal at the point.
                        const float invM = body->GetMass() > 0 ? 1.0f / body->GetMass() : 0;
                        const float invI = body->GetInertia() > 0 ? 1.0f / body->GetInertia() : 0;
                        const float rn = b2Cross(point - body->GetWorldCenter(), normal);
                        m = 1.0f / (1.0f / mass + invM + invI * rn * rn);
                    }
                    s.bodyContacts.push_back({i, s.slotOf[size_t(i)], body, f, normal, point, m, d, 0, 0, 0});
                });
            }
        }
        if (s.bodyContacts.capacity() != before) s.grewLastStep = true;
    }

    // The world steps the bodies before the particles: the next world step adds gravity to a body's velocity and
    // moves it before the particles can answer. The contacts are solved with each touched body's velocity as that
    // step will have it (sign 1 adds the gravity, -1 takes it off again), so that a body held by particles comes
    // to rest on them instead of sinking by the gravity of one step in each step.
    void LeadBodies(float sign) {
        if (sign > 0) {
            const size_t before = s.bodies.capacity();
            s.bodies.clear();
            for (const auto& c : s.bodyContacts)
                if (c.body->GetType() == b2_dynamicBody) s.bodies.push_back(c.body);
            std::sort(s.bodies.begin(), s.bodies.end());
            s.bodies.erase(std::unique(s.bodies.begin(), s.bodies.end()), s.bodies.end());
            if (s.bodies.capacity() != before) s.grewLastStep = true;
        }
        const b2Vec2 g = s.m_world->GetGravity();
        for (b2Body* body : s.bodies)
            body->SetLinearVelocity(body->GetLinearVelocity() + (sign * dt * body->GetGravityScale()) * g);
    }

    // The pressure of the liquid at each particle, from its depth below the surface over it. The surface level
    // travels from the top down (the order of the sorted proxies when gravity points down the rows, the reverse when
    // it points up): a particle takes the mean level of the neighbours already visited (above it, and before it in
    // its row); one with none is on the surface, unless a body lies on it or on a neighbour above it: its level is
    // not known then and comes from its neighbours in a second pass the other way (beside and below it). A dynamic body touching the liquid
    // takes each touching particle's pressure over the length of surface a particle covers: what floats it.
    void Buoyancy() {
        if (std::fabs(gravityDir.y) < std::fabs(gravityDir.x)) return;
        bool any = false;
        for (const auto& c : s.bodyContacts) any |= c.body->GetType() == b2_dynamicBody;
        if (!any) return;
        Size(s.level, size_t(n));
        Size(s.weight, size_t(n));
        Size(s.levelState, size_t(n));
        float* level = s.level.data();
        float* w = s.weight.data();
        uint8_t* state = s.levelState.data();
        enum : uint8_t { PENDING, COVERED, KNOWN, UNKNOWN };
        std::fill(level, level + n, 0.0f);
        std::fill(w, w + n, 0.0f);
        std::fill(state, state + n, uint8_t(PENDING));
        // Under a body or beside it (not on top of it): no neighbour above means the body is above, not air.
        for (const auto& bc : s.bodyContacts)
            if (b2Dot(bc.normal, gravityDir) > -0.5f) state[bc.index] = COVERED;
        auto depth = [&](int i) { return b2Dot(pos[i], gravityDir); };
        auto settle = [&](int i) {
            if (state[i] == KNOWN || state[i] == UNKNOWN) return;
            if (w[i] > 0) {
                level[i] /= w[i];
                state[i] = KNOWN;
            } else {
                level[i] = depth(i);
                state[i] = state[i] == COVERED ? UNKNOWN : KNOWN;
            }
        };
        auto take = [&](int from, int to, float distance) {
            if (state[from] == UNKNOWN && state[to] == PENDING)
                state[to] = COVERED; // below a covered particle: covered too, unless another neighbour knows
            if (state[from] != KNOWN || state[to] == KNOWN) return;
            const float kw = 1.0f - distance * invD;
            level[to] += kw * level[from];
            w[to] += kw;
        };
        const auto* c = s.contacts.data();
        const int m = int(s.contacts.size());
        // Contacts run from a particle to those after it in the proxy order, grouped by the first.
        const bool forward = gravityDir.y >= 0;
        for (int k = 0; k < m; k++) {
            const int from = forward ? c[k].a : c[m - 1 - k].b, to = forward ? c[k].b : c[m - 1 - k].a;
            settle(from);
            take(from, to, forward ? c[k].distance : c[m - 1 - k].distance);
        }
        for (int i = 0; i < n; i++) settle(i);
        // The covered particles, from the other side.
        for (int i = 0; i < n; i++)
            if (state[i] == UNKNOWN) level[i] = w[i] = 0;
        for (int k = 0; k < m; k++) {
            const int from = forward ? c[m - 1 - k].b : c[k].a, to = forward ? c[m - 1 - k].a : c[k].b;
            if (state[from] == UNKNOWN && w[from] > 0) {
                level[from] /= w[from];
                state[from] = KNOWN;
            }
            if (state[to] == UNKNOWN) take(from, to, forward ? c[m - 1 - k].distance : c[k].distance);
        }
        // The surface lies half a spacing above the centres of the particles on it.
        const float rho = s.density * (s.gravityScale * s.m_world->GetGravity()).Length();
        const float length = s.Spacing();
        for (const auto& bc : s.bodyContacts) {
            const int i = bc.index;
            // Liquid that lies on the body already presses on it through the contacts, with its weight.
            if (bc.body->GetType() != b2_dynamicBody || b2Dot(bc.normal, gravityDir) < -0.5f ||
                (flags[i] & kNotLiquid) ||
                (s.group[size_t(i)] && (s.group[size_t(i)]->groupFlags & PARTICLE_GROUP_RIGID)))
                continue;
            if (state[i] == UNKNOWN && w[i] > 0)
                level[i] /= w[i];
            else if (state[i] != KNOWN)
                continue;
            const float pressure = rho * std::max(depth(i) - level[i] + 0.5f * length, 0.0f);
            bc.body->ApplyLinearImpulse((-pressure * length * dt) * bc.normal, bc.point, true);
        }
    }

    // ---- contacts ----

    // The share of its approach speed a contact parts with again.
    float Bounce() const { return 1.0f - (s.damping < 0 ? 0 : s.damping > 1 ? 1 : s.damping); }

    // The rest distance of a pair (the lattice spacing) and of a particle from a surface.
    float RestDistance() const { return s.Spacing(); }
    // Two liquid particles may come closer than that: their pressure holds them apart.
    float LiquidRest() const { return kLiquidRest * D; }

    void ClearImpulses() {
        for (auto& c : s.bodyContacts) c.impulse = c.tangentImpulse = 0;
    }

    // The rows of the contact passes: what stays the same through the step (the normal speed the pair may reach:
    // it may close its gap within the step, not more; once touching it may not approach, and with less than full
    // damping it parts again at a share of the speed it met with; which side can move, not a wall, not two of one
    // rigid group; which side lies below, for the shock propagation), and the impulse, from 0.
    //
    // The rows are laid out in the passes' order: kBands bands of columns of equal width, interleaved, the first row
    // of each band, then the second of each, and so on (the j-th row of band b at j * kBands + b while every band
    // has a j-th row; the rows past the shortest band's end are closed up after). Within a band the rows keep the
    // grid order of their particle a (rows of cells from the top down), so the support of a column still travels
    // through it within a pass. Rows next to each other in a pass then share a particle only at a band's edge, and
    // the processor works on several of them side by side instead of waiting on each one's velocities in turn.
    void PrepareContacts(const b2Vec2* v, float d0, float invDt, float bounce) {
        using S = CPhysicsParticleSystem;
        static_assert(PARTICLE_HARD_LIMIT <= int(S::ROW_INDEX) + 1, "a row holds the index in its low bits");
        const auto* px = s.proxies.data();
        auto column = [&](int slot) { return int64_t(int32_t(uint32_t(px[slot].key) ^ 0x80000000u)); };
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (int k = 0; k < n; k++) {
            lo = std::min(lo, column(k));
            hi = std::max(hi, column(k));
        }
        // (column - lo) * kBands / width by a product and a shift (a division a row cost as much as the rest).
        const uint64_t scale = (uint64_t(kBands) << 32) / uint64_t(hi - lo + 1);
        auto band = [&](int slot) { return int((uint64_t(column(slot) - lo) * scale) >> 32); };
        // Each band's next place, kept in a register while the contacts stay in one band (they change band a few
        // times a row of cells): a count per band in memory would make every contact wait on the last one's store.
        int at[kBands] = {};
        int current = 0, next = 0;
        auto enter = [&](int b) {
            if (b != current) {
                at[current] = next;
                next = at[b];
                current = b;
            }
        };
        // Room for kBands times the band with the most contacts (the rows of the others fill in between; all the
        // contacts when the particles lie in the columns of one band).
        for (const auto& c : s.contacts) {
            enter(band(c.sa));
            next++;
        }
        at[current] = next;
        int room = 0;
        for (int b = 0; b < kBands; b++) {
            room = std::max(room, at[b]);
            at[b] = 0;
        }
        current = next = 0;
        Size(s.rows, size_t(room) * kBands);
        S::PairRow* rows = s.rows.data();
        const uint32_t* sf = s.sortedFlags.data();
        // Every contact is written as a row and kept by moving on past it: whether a liquid pair keeps its row
        // depends on its speed, which no branch could foresee.
        for (const auto& c : s.contacts) {
            const uint32_t fa = sf[c.sa], fb = sf[c.sb];
            uint32_t bits = ((fa & PARTICLE_WALL) ? 0u : S::ROW_MOVES_A) | ((fb & PARTICLE_WALL) ? 0u : S::ROW_MOVES_B);
            bool keep = bits != 0 && !(c.flags & S::CONTACT_SAME_RIGID);
            const float down = b2Dot(c.normal, gravityDir);
            // Liquid pairs carry no support up a column (their lower particle moves as freely as the upper): the
            // weight above presses them together and their pressure, the same every way, holds it.
            const bool liquid = (c.flags & S::CONTACT_LIQUID) != 0;
            const uint32_t below = (uint32_t(down > 0.5f) * S::ROW_B_BELOW) | (uint32_t(down < -0.5f) * S::ROW_A_BELOW);
            bits |= liquid ? S::ROW_LIQUID : below;
            bits |= (c.flags & PARTICLE_POWDER) ? S::ROW_POWDER : 0u;
            const float approach = b2Dot(v[c.sb] - v[c.sa], c.normal);
            const float gap = c.distance - d0;
            // A liquid pair farther apart than the spacing needs no row unless it would close on the spacing
            // within two steps; one pressed closer keeps its row, which stops it closing further (its
            // pressure pushes it apart, and the overlap correction only below half a diameter).
            // (The closing speed through masks: the compilers turn std::max here into a branch that no branch
            // predictor could foresee.)
            keep &= !(liquid & (gap > 2.0f * Select(approach < 0, -approach, 0.0f) * dt));
            // A pair of a solid group and another group already nearer than the spacing (groups made overlapping,
            // or pressed together) is left to the push out of the solid group: held as discs, the particles of
            // interleaved groups could never pass one another on their way apart.
            keep &= !((c.flags & S::CONTACT_EJECT) && gap < 0);
            const float target = Select(gap > 0, -gap * invDt, Select(approach < 0, -bounce * approach, 0.0f));
            const int b = band(c.sa);
            enter(b);
            rows[size_t(next) * kBands + size_t(b)] = {
                uint32_t(c.sb) | bits, uint32_t(c.sa), c.normal.x, c.normal.y, target, 0.0f};
            next += int(keep);
        }
        at[current] = next;
        // Past the shortest band's end, the rows there are closed up in the same order.
        int shortest = INT32_MAX, longest = 0;
        for (int b = 0; b < kBands; b++) {
            shortest = std::min(shortest, at[b]);
            longest = std::max(longest, at[b]);
        }
        size_t count = size_t(shortest) * kBands;
        for (int j = shortest; j < longest; j++)
            for (int b = 0; b < kBands; b++)
                if (j < at[b]) rows[count++] = rows[size_t(j) * kBands + size_t(b)];
        s.rows.resize(count);
        if (s.allFlags & PARTICLE_POWDER) {
            Size(s.rowTangent, count);
            std::fill(s.rowTangent.begin(), s.rowTangent.end(), 0.0f);
        }
    }

    // What each side of a pair moves by in a pass, by the row's moves/below bits: its share of an impulse and one
    // over the sum of the shares.
    struct PairShares {
        float a[16], b[16], inverse[16];
    };

    static PairShares Shares(float shock) {
        using S = CPhysicsParticleSystem;
        PairShares t;
        for (uint32_t m = 0; m < 16; m++) {
            const uint32_t bits = m << S::ROW_INDEX_BITS;
            t.a[m] = (bits & S::ROW_MOVES_A) ? ((bits & S::ROW_A_BELOW) ? shock : 1.0f) : 0.0f;
            t.b[m] = (bits & S::ROW_MOVES_B) ? ((bits & S::ROW_B_BELOW) ? shock : 1.0f) : 0.0f;
            const float sum = t.a[m] + t.b[m];
            t.inverse[m] = sum > 0 ? 1.0f / sum : 0.0f;
        }
        return t;
    }

    // The pair's impulse towards its target speed, kept repulsive over the passes. In the passes that carry support
    // up (shock below 1), the lower particle of a pair moves less, so a column stands on its base within a pass.
    // va is particle a's velocity, read by the caller and stored back after; v the velocities in the grid order.
    template <bool Powder>
    void SolvePair(CPhysicsParticleSystem::PairRow& row, float* tangent, b2Vec2& va, b2Vec2* v, const PairShares& t) {
        using S = CPhysicsParticleSystem;
        const uint32_t m = (row.b >> S::ROW_INDEX_BITS) & 15u;
        const float ia = t.a[m], ib = t.b[m], inverse = t.inverse[m];
        b2Vec2& vbRef = v[row.b & S::ROW_INDEX];
        b2Vec2 vb = vbRef;
        const float nx = row.nx, ny = row.ny;
        const float old = row.impulse;
        // The impulse is worked out with as little as possible waiting on va, which the rows of a pass on from one
        // to the next: what comes from b and the row alone is summed first, and the new total max(old + y + x, 0)
        // is taken as the change max(y + x, -old), so that the chain through va is one product of va with the
        // normal (scaled beforehand), an add, a max and the change applied.
        const float nix = nx * inverse, niy = ny * inverse;
        const float ax = ia * nx, ay = ia * ny;
        const float y = (row.target - (vb.x * nx + vb.y * ny)) * inverse;
        const float lambda = Larger(y + (va.x * nix + va.y * niy), -old);
        const float total = old + lambda;
        row.impulse = total;
        const float lb = lambda * ib;
        va.x -= lambda * ax;
        va.y -= lambda * ay;
        vb.x += lb * nx;
        vb.y += lb * ny;
        const b2Vec2 normal(nx, ny);
        // Friction between grains of powder, up to the normal impulse.
        if (Powder && (row.b & S::ROW_POWDER) && total > 0 && inverse > 0) {
            const b2Vec2 tn(-normal.y, normal.x);
            const float vt = b2Dot(vb - va, tn);
            const float limit = s.powderStrength * 1.2f * total;
            float lt = -vt * inverse;
            const float tt = b2Clamp(*tangent + lt, -limit, limit);
            lt = tt - *tangent;
            *tangent = tt;
            va -= (lt * ia) * tn;
            vb += (lt * ib) * tn;
        }
        vbRef = vb;
    }

    // One pass of sequential impulses: the fixtures, then the pairs, alternately from the bottom of the grid up and
    // from the top down, so that a column's support travels through it within a pass. v: the velocities in the
    // grid order.
    void SolveContacts(b2Vec2* v, bool reverse, float shock) {
        SolveBodyContacts(v);
        if (s.allFlags & PARTICLE_POWDER)
            SolvePairs<true>(v, reverse, shock);
        else
            SolvePairs<false>(v, reverse, shock);
        SolveBodyContacts(v);
    }

    // The fixture contacts, before and after the pairs in each pass: a body that lies on the liquid meets the
    // support the pairs carried up within the pass.
    void SolveBodyContacts(b2Vec2* v) {
        const float d0 = RestDistance();
        const float invDt = 1.0f / dt;
        const float bounce = Bounce();
        const float half = 0.5f * d0;
        for (auto& c : s.bodyContacts) {
            if (flags[c.index] & PARTICLE_WALL) continue;
            b2Vec2& vi = v[c.slot];
            b2Body* body = c.body;
            const b2Vec2 vb = body->GetLinearVelocityFromWorldPoint(c.point);
            const float vn = b2Dot(vi - vb, c.normal);
            const float gap = c.distance - half;
            const float target = gap > 0 ? -gap * invDt : (c.approach < 0 ? -bounce * c.approach : 0.0f);
            float impulse = (target - vn) * c.mass;
            const float total = std::max(c.impulse + impulse, 0.0f);
            impulse = total - c.impulse;
            c.impulse = total;
            b2Vec2 j = impulse * c.normal;
            // Friction of the fixture (powder grips at least as a rough floor does).
            const b2Vec2 t(-c.normal.y, c.normal.x);
            const float vt = b2Dot(vi + (impulse / mass) * c.normal - vb, t);
            const float mu = (flags[c.index] & PARTICLE_POWDER)
                                 ? std::max(c.fixture->GetFriction(), s.powderStrength * 1.2f)
                                 : c.fixture->GetFriction();
            const float limit = mu * c.impulse;
            const float tt = b2Clamp(c.tangentImpulse - vt * c.mass, -limit, limit);
            const float lt = tt - c.tangentImpulse;
            c.tangentImpulse = tt;
            j += lt * t;
            vi += (1.0f / mass) * j;
            if (body->GetType() == b2_dynamicBody) body->ApplyLinearImpulse(-j, c.point, true);
        }
    }

    // The rows in the passes' order (the bands' rows in turns, no particle its own neighbour), forwards or
    // backwards.
    template <bool Powder>
    void SolvePairs(b2Vec2* v, bool reverse, float shock) {
        const PairShares t = Shares(shock);
        auto* rows = s.rows.data();
        float* tangent = Powder ? s.rowTangent.data() : nullptr;
        const int count = int(s.rows.size());
        auto sweep = [&](auto&& solve) {
            if (reverse) {
                for (int r = count - 1; r >= 0; r--) solve(r);
            } else {
                for (int r = 0; r < count; r++) solve(r);
            }
        };
#if defined(__SSE2__)
        // Without powder, on the SSE registers: the two velocities side by side in one register, [a.x, a.y, b.x,
        // b.y], the normal as [-n.x, -n.y, n.x, n.y] for the closing speed and each side's share signed as
        // [-a, -a, b, b], so that a row is one product for the speed, one for the change and two stores.
        alignas(16) float side[16][4];
        for (int m = 0; m < 16; m++) {
            side[m][0] = side[m][1] = -t.a[m];
            side[m][2] = side[m][3] = t.b[m];
        }
        const __m128 negateLow = _mm_castsi128_ps(_mm_set_epi32(0, 0, int(0x80000000u), int(0x80000000u)));
        const __m128 negate = _mm_castsi128_ps(_mm_set1_epi32(int(0x80000000u)));
        auto solveSSE = [&](int r) {
            using S = CPhysicsParticleSystem;
            S::PairRow& row = rows[r];
            const uint32_t m = (row.b >> S::ROW_INDEX_BITS) & 15u;
            float* pa = &v[row.a].x;
            float* pb = &v[row.b & S::ROW_INDEX].x;
            __m128 ab = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(pa)));
            ab = _mm_loadh_pi(ab, reinterpret_cast<const __m64*>(pb));
            const __m128 n = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&row.nx)));
            const __m128 nn = _mm_movelh_ps(n, n);
            __m128 d = _mm_mul_ps(ab, _mm_xor_ps(nn, negateLow));
            d = _mm_add_ps(d, _mm_movehl_ps(d, d));
            d = _mm_add_ss(d, _mm_shuffle_ps(d, d, 1));
            const __m128 old = _mm_load_ss(&row.impulse);
            __m128 lambda = _mm_mul_ss(_mm_sub_ss(_mm_load_ss(&row.target), d), _mm_load_ss(&t.inverse[m]));
            lambda = _mm_max_ss(lambda, _mm_xor_ps(old, negate));
            _mm_store_ss(&row.impulse, _mm_add_ss(old, lambda));
            ab = _mm_add_ps(ab, _mm_mul_ps(_mm_mul_ps(_mm_shuffle_ps(lambda, lambda, 0), nn), _mm_load_ps(side[m])));
            _mm_storel_pi(reinterpret_cast<__m64*>(pa), ab);
            _mm_storeh_pi(reinterpret_cast<__m64*>(pb), ab);
        };
        if (!Powder) {
            sweep(solveSSE);
            return;
        }
#endif
        auto solve = [&](int r) {
            b2Vec2& vaRef = v[rows[r].a];
            b2Vec2 va = vaRef;
            SolvePair<Powder>(rows[r], Powder ? tangent + r : nullptr, va, v, t);
            vaRef = va;
        };
        sweep(solve);
    }

    // A liquid's pressure, the same every way. Each particle's weight is what its contacts sum to (1 - distance /
    // diameter each, a fixture's surface counting as a particle mirrored behind it); its pressure grows with what
    // the weight holds over the weight of a particle in the lattice groups are made on. Each liquid pair is pushed
    // apart by the sum of its two pressures times the pair's own weight, and a fixture pushes a liquid particle by
    // its pressure: inside the liquid the pushes cancel, at its edges they do not, so a block of liquid flows out
    // sideways and levels instead of standing as stacked discs. The approach and parting of liquid pairs are damped
    // by the damping setting, and so is their relative motion (a light viscosity): that takes out the energy the
    // pushes put in, so the liquid comes to rest.
    // Works in the grid order: v holds the velocities there.
    void LiquidPressure(b2Vec2* v) {
        using S = CPhysicsParticleSystem;
        Size(s.pressure, size_t(n));
        float* w = s.pairWeight.data(); // the contacts' part, summed as they were found
        float* p = s.pressure.data();
        for (const auto& bc : s.bodyContacts) w[bc.slot] += std::max(0.0f, 1.0f - bc.distance / r);
        const float k = s.pressureStrength * kPressureScale * vc;
        const uint32_t* sf = s.sortedFlags.data();
        bool any = false;
        for (int i = 0; i < n; i++) {
            p[i] = (sf[i] & S::SLOT_LIQUID) ? k * std::max(0.0f, std::min(w[i], kMaxWeight) - kRestWeight) : 0.0f;
            any |= p[i] > 0;
        }
        if (!any) return;
        const float damping = s.damping < 0 ? 0.0f : s.damping > 1 ? 1.0f : s.damping;
        const float visc = kLiquidViscosity * damping, damp = kLiquidDamping * damping;
        const S::Contact* contacts = s.contacts.data();
        InTurns(s.contacts.size(), [&](size_t k) {
            const S::Contact& c = contacts[k];
            if (!(c.flags & S::CONTACT_LIQUID)) return;
            // Neither side of a liquid pair is a wall: each takes half of the push.
            b2Vec2& va = v[c.sa];
            b2Vec2& vb = v[c.sb];
            const float cw = 1.0f - c.distance * invD;
            const float vn = b2Dot(vb - va, c.normal);
            const float half = 0.5f * ((p[c.sa] + p[c.sb]) * cw - damp * cw * vn);
            va -= half * c.normal;
            vb += half * c.normal;
            if (visc > 0) {
                const b2Vec2 dv = (visc * cw) * (vb - va);
                va += dv;
                vb -= dv;
            }
        });
        for (const auto& bc : s.bodyContacts) {
            const float pi = p[bc.slot];
            if (pi <= 0) continue;
            const float bw = std::max(0.0f, 1.0f - bc.distance / r);
            v[bc.slot] += (pi * bw) * bc.normal;
        }
    }

    // Moves overlapping particles apart by a share of the overlap, through positions only (worked out in the grid
    // order, handed to the particles in s.shift). The pairs' part is summed as the contacts are found
    // (OverlapShift); the fixtures' is added here.
    void CorrectOverlap() {
        const float d0 = RestDistance();
        b2Vec2* shift = s.sortedShift.data();
        const float slop = kSlop * d0;
        const float half = 0.5f * d0;
        for (const auto& c : s.bodyContacts) {
            const float overlap = half - c.distance - slop;
            if (overlap > 0 && !(flags[c.index] & PARTICLE_WALL))
                shift[c.slot] += std::min(kCorrection * 2.0f * overlap, 0.25f * d0) * c.normal;
        }
        Size(s.shift, size_t(n));
        b2Vec2* out = s.shift.data();
        const auto* px = s.proxies.data();
        for (int k = 0; k < n; k++) out[px[k].index] = shift[k];
    }

    // A pair's share of the overlap correction, into shift (the grid order).
    void OverlapShift(const CPhysicsParticleSystem::Contact& c, b2Vec2* shift, const uint32_t* sf) {
        using S = CPhysicsParticleSystem;
        const float d0 = RestDistance();
        const float ia = (sf[c.sa] & PARTICLE_WALL) ? 0.0f : 1.0f, ib = (sf[c.sb] & PARTICLE_WALL) ? 0.0f : 1.0f;
        const float sum = ia + ib;
        if (sum <= 0 || (c.flags & (S::CONTACT_SAME_RIGID | S::CONTACT_EJECT))) return;
        // Liquid pairs only when pressed past what their pressure holds, unless they keep a static pressure.
        const bool pressed = (c.flags & S::CONTACT_LIQUID) && !(c.flags & PARTICLE_STATIC_PRESSURE);
        const float overlap = (pressed ? LiquidRest() : d0) - c.distance - kSlop * d0;
        if (overlap <= 0) return;
        // The liquid's pressure undoes a share of the overlap (0.2 at the default strength of 0.5); static
        // pressure adds its own share.
        float k = 0.4f * s.pressureStrength;
        if (c.flags & PARTICLE_STATIC_PRESSURE) k += s.staticPressureStrength;
        k = b2Clamp(k, 0.0f, 1.0f);
        const float move = std::min(k * overlap, 0.25f * d0) / sum;
        shift[c.sa] -= (move * ia) * c.normal;
        shift[c.sb] += (move * ib) * c.normal;
    }

    // How deep each particle of a solid group lies in its group (metres): 0 on the group's edge (a particle missing
    // some of the neighbours of its group that the lattice gives it), else the shortest way to the edge through
    // the group's own contacts. Worked out by passes over the contacts in the grid order, forwards then
    // backwards, as a distance transform is; particles of other groups get 0.
    void SolidDepth(bool* any) {
        Size(s.depth, size_t(n));
        Size(s.weight, size_t(n));
        float* depth = s.depth.data();
        float* w = s.weight.data();
        std::fill(w, w + n, 0.0f);
        auto solidPair = [&](const CPhysicsParticleSystem::Contact& c) {
            const CPhysicsParticleGroup* g = s.group[size_t(c.a)];
            return g && g == s.group[size_t(c.b)] && (g->groupFlags & PARTICLE_GROUP_SOLID);
        };
        for (const auto& c : s.contacts)
            if (solidPair(c)) {
                const float cw = 1.0f - c.distance * invD;
                w[c.a] += cw;
                w[c.b] += cw;
            }
        const float far = kMaxEjectionDepth * D;
        *any = false;
        for (int i = 0; i < n; i++) {
            const CPhysicsParticleGroup* g = s.group[size_t(i)];
            const bool inside = g && (g->groupFlags & PARTICLE_GROUP_SOLID) && w[i] >= kEdgeWeight;
            depth[i] = inside ? far : 0.0f;
            *any |= inside;
        }
        if (!*any) return;
        const auto* c = s.contacts.data();
        const int m = int(s.contacts.size());
        for (int pass = 0; pass < 4; pass++) {
            for (int k = 0; k < m; k++) {
                const auto& ck = c[(pass & 1) ? m - 1 - k : k];
                if (!solidPair(ck)) continue;
                depth[ck.b] = std::min(depth[ck.b], depth[ck.a] + ck.distance);
                depth[ck.a] = std::min(depth[ck.a], depth[ck.b] + ck.distance);
            }
        }
    }

    // Viscosity, surface tension, repulsion, solid groups and colour mixing over the pairs.
    void SolvePairBehaviours() {
        const uint32_t all = s.allFlags;
        bool solid = false;
        for (const CPhysicsParticleGroup* grp : s.groups) solid |= (grp->groupFlags & PARTICLE_GROUP_SOLID) != 0;
        bool deep = false;
        if (solid) SolidDepth(&deep);
        const float* depth = s.depth.data();
        for (const auto& c : s.contacts) {
            const int a = c.a, b = c.b;
            const float w = 1.0f - c.distance * invD;
            float push = 0;
            if (c.flags & PARTICLE_REPULSIVE) {
                if (s.group[size_t(a)] != s.group[size_t(b)]) push += s.repulsiveStrength * w * vc * kRepulsion;
            }
            // Particles of different groups, one of them solid, push each other apart: by the pair's weight, and
            // by how deep the two lie in their solid groups whatever their distance. A particle caught inside a
            // solid group is so pushed hardest from the side where the group goes deepest, out by the nearest way,
            // and two overlapping solid groups part; a push by nearness alone would hold two interleaved lattices
            // where they are (each particle midway between two of the other group).
            if (c.flags & CPhysicsParticleSystem::CONTACT_EJECT) {
                const float deepness = deep ? std::min((depth[a] + depth[b]) * invD, kMaxEjectionDepth) : 0.0f;
                push += s.ejectionStrength * vc * kEjection * (w + deepness);
            }
            // Surface tension: tensile pairs hold together while they are near.
            if ((flags[a] & flags[b] & PARTICLE_TENSILE)) push -= s.tensileStrength * w * (1.0f - w) * vc * 0.1f;
            if (push != 0) PushPair(a, b, c.normal, push);
            // Viscosity: the pair's velocities move towards each other.
            if (c.flags & PARTICLE_VISCOUS) {
                const b2Vec2 dv = (0.5f * s.viscousStrength * w) * (vel[b] - vel[a]);
                vel[a] += InvMass(a) * dv;
                vel[b] -= InvMass(b) * dv;
            }
            if ((all & PARTICLE_COLOUR_MIXING) && (flags[a] & flags[b] & PARTICLE_COLOUR_MIXING)) MixColours(a, b, w);
        }
    }

    // Pushes a pair apart (or together, below 0) by dv, shared by what each side can move.
    void PushPair(int a, int b, b2Vec2 normal, float dv) {
        const float ia = InvMass(a), ib = InvMass(b), sum = ia + ib;
        if (sum <= 0) return;
        vel[a] -= (dv * ia / sum) * normal;
        vel[b] += (dv * ib / sum) * normal;
    }

    void MixColours(int a, int b, float w) {
        ParticleColour& ca = s.colour[size_t(a)];
        ParticleColour& cb = s.colour[size_t(b)];
        const int f = int(128.0f * s.colourMixingStrength * w);
        auto mix = [f](uint8_t& x, uint8_t& y) {
            const int d = ((int(y) - int(x)) * f) / 256;
            x = uint8_t(int(x) + d);
            y = uint8_t(int(y) - d);
        };
        mix(ca.r, cb.r);
        mix(ca.g, cb.g);
        mix(ca.b, cb.b);
        mix(ca.a, cb.a);
    }

    void SolveSprings() {
        for (const ParticlePair& p : s.pairs) {
            const b2Vec2 d = pos[p.b] - pos[p.a];
            const float l = d.Length();
            if (l < 1e-9f) continue;
            const b2Vec2 normal = (1.0f / l) * d;
            // The pair's velocities after the step would leave the spring stretched by (l - rest) plus what they
            // part by in the step: a share of that is taken back now, pulling a stretched pair together and
            // pushing a squeezed one apart.
            const float vn = b2Dot(vel[p.b] - vel[p.a], normal);
            const float err = (l - p.rest) / dt + vn;
            PushPair(p.a, p.b, normal, -s.springStrength * p.strength * err);
        }
    }

    // Once a step, before the contacts: a particle lies in up to six triangles, and each pulls it a share of the
    // way to its rest place, so solving them again within the contact passes pulled it past that place, and a
    // group that struck the floor burst apart and formed again.
    void SolveElastic() {
        for (const ParticleTriad& t : s.triads) {
            const b2Vec2 pa = pos[t.a] + dt * vel[t.a], pb = pos[t.b] + dt * vel[t.b], pc = pos[t.c] + dt * vel[t.c];
            const b2Vec2 m = (1.0f / 3.0f) * (pa + pb + pc);
            // The rotation that best carries the rest shape onto the current one (shape matching).
            const b2Vec2 qa = pa - m, qb = pb - m, qc = pc - m;
            const float cs = b2Dot(t.pa, qa) + b2Dot(t.pb, qb) + b2Dot(t.pc, qc);
            const float sn = b2Cross(t.pa, qa) + b2Cross(t.pb, qb) + b2Cross(t.pc, qc);
            const float len = std::sqrt(cs * cs + sn * sn);
            if (len < 1e-12f) continue;
            b2Rot rot;
            rot.c = cs / len;
            rot.s = sn / len;
            const float k = s.elasticStrength * t.strength / dt;
            vel[t.a] += (k * InvMass(t.a)) * (m + b2Mul(rot, t.pa) - pa);
            vel[t.b] += (k * InvMass(t.b)) * (m + b2Mul(rot, t.pb) - pb);
            vel[t.c] += (k * InvMass(t.c)) * (m + b2Mul(rot, t.pc) - pc);
        }
    }

    void SolveReactive() {
        // A reactive particle that touches a spring or elastic particle of another group holds on to it. The pairs
        // that exist already, by their sorted (lower, higher) index, in scratch that keeps its capacity.
        auto key = [](int a, int b) { return uint64_t(uint32_t(std::min(a, b))) << 32 | uint32_t(std::max(a, b)); };
        Size(s.pairKeys, s.pairs.size());
        for (size_t k = 0; k < s.pairs.size(); k++) s.pairKeys[k] = key(s.pairs[k].a, s.pairs[k].b);
        std::sort(s.pairKeys.begin(), s.pairKeys.end());
        for (const auto& c : s.contacts) {
            const uint32_t fa = flags[c.a], fb = flags[c.b];
            if (!((fa | fb) & PARTICLE_REACTIVE) || !((fa | fb) & (PARTICLE_SPRING | PARTICLE_ELASTIC))) continue;
            if (s.group[size_t(c.a)] == s.group[size_t(c.b)] && s.group[size_t(c.a)]) continue;
            // Each pair of particles is one contact, so only the pairs made before this step need looking up.
            if (std::binary_search(s.pairKeys.begin(), s.pairKeys.end(), key(c.a, c.b))) continue;
            s.pairs.push_back({c.a, c.b, c.distance, 1.0f});
        }
    }

    void SolveBarriers() {
        // A particle may not pass between two barrier particles joined by a spring or a triangle's edge.
        auto barrier = [&](int a, int b) {
            if (!(flags[a] & flags[b] & PARTICLE_BARRIER)) return;
            const b2Vec2 va = vel[a], vb = vel[b];
            const b2Vec2 mean = 0.5f * (va + vb);
            b2Vec2 lower = b2Min(pos[a], pos[b]), upper = b2Max(pos[a], pos[b]);
            const b2Vec2 reach(vc * dt, vc * dt);
            InBox(lower - reach, upper + reach, [&](int k) {
                if (k == a || k == b || (flags[k] & PARTICLE_BARRIER)) return;
                const b2Vec2 rel = vel[k] - mean;
                const b2Vec2 to = pos[k] + dt * rel;
                if (SegmentCross(pos[k], to, pos[a], pos[b]) < 0) return;
                b2Vec2 normal(pos[b].y - pos[a].y, pos[a].x - pos[b].x);
                if (normal.Normalize() < 1e-9f) return;
                vel[k] -= b2Dot(rel, normal) * normal;
            });
        };
        for (const ParticlePair& p : s.pairs) barrier(p.a, p.b);
        for (const ParticleTriad& t : s.triads) {
            barrier(t.a, t.b);
            barrier(t.b, t.c);
            barrier(t.c, t.a);
        }
    }

    // ---- bodies ----

    // Stops any particle whose move crosses a fixture's surface within the step, just before it.
    void SweepFixtures(float maxMove) {
        const float slop = 0.05f * r;
        for (b2Fixture* f : s.fixtures) {
            const b2Shape* shape = f->GetShape();
            const b2Transform& xf = f->GetBody()->GetTransform();
            const int children = shape->GetChildCount();
            for (int ch = 0; ch < children; ch++) {
                b2AABB box = f->GetAABB(ch);
                const b2Vec2 m(maxMove + r, maxMove + r);
                InBox(box.lowerBound - m, box.upperBound + m, [&](int i) {
                    if (flags[i] & PARTICLE_WALL) return;
                    const b2Vec2 p = pos[i], q = p + dt * vel[i];
                    b2Vec2 hitNormal;
                    float t = -1;
                    if (shape->GetType() == b2Shape::e_edge || shape->GetType() == b2Shape::e_chain) {
                        b2EdgeShape edge;
                        if (shape->GetType() == b2Shape::e_chain)
                            static_cast<const b2ChainShape*>(shape)->GetChildEdge(&edge, ch);
                        else
                            edge = *static_cast<const b2EdgeShape*>(shape);
                        const b2Vec2 a = b2Mul(xf, edge.m_vertex1), b = b2Mul(xf, edge.m_vertex2);
                        t = SegmentCross(p, q, a, b);
                        if (t < 0) return;
                        hitNormal = b2Vec2(b.y - a.y, a.x - b.x);
                        hitNormal.Normalize();
                        if (b2Dot(hitNormal, p - a) < 0) hitNormal = -hitNormal;
                    } else {
                        b2RayCastInput in;
                        in.p1 = p;
                        in.p2 = q;
                        in.maxFraction = 1;
                        b2RayCastOutput out;
                        if (!shape->RayCast(&out, in, xf, ch)) return;
                        t = out.fraction;
                        hitNormal = out.normal;
                    }
                    // The particle ends the step just short of the surface, moving with the body along the normal.
                    const b2Vec2 hit = p + t * (q - p) + slop * hitNormal;
                    const b2Vec2 vb = f->GetBody()->GetLinearVelocityFromWorldPoint(hit);
                    b2Vec2 v = (1.0f / dt) * (hit - p);
                    const float vn = b2Dot(v - vb, hitNormal);
                    if (vn < 0) v -= vn * hitNormal;
                    vel[i] = v;
                    s.shift[size_t(i)].SetZero();
                });
            }
        }
    }

    // ---- rigid groups ----

    // A group's motion as one body: its centre, its mean velocity and its turn rate about the centre (the particles'
    // angular momentum about the centre over their spread).
    void GroupMotion(const CPhysicsParticleGroup& g, b2Vec2* centre, b2Vec2* velocity, float* turn) const {
        b2Vec2 c(0, 0), v(0, 0);
        for (int i = g.first; i < g.end; i++) {
            c += pos[i];
            v += vel[i];
        }
        const float inv = 1.0f / float(g.Count());
        c *= inv;
        v *= inv;
        float l = 0, r2 = 0;
        for (int i = g.first; i < g.end; i++) {
            const b2Vec2 d = pos[i] - c;
            l += b2Cross(d, vel[i] - v);
            r2 += d.LengthSquared();
        }
        *centre = c;
        *velocity = v;
        *turn = r2 > 0 ? l / r2 : 0;
    }

    // Each rigid group's particles take the group's motion (the mean velocity and the turn about the centre), so
    // that what a contact did to one of them acts on the whole group.
    void RigidVelocities() {
        for (CPhysicsParticleGroup* g : s.groups) {
            if (!(g->groupFlags & PARTICLE_GROUP_RIGID) || g->Count() == 0) continue;
            b2Vec2 c, v;
            float w;
            GroupMotion(*g, &c, &v, &w);
            for (int i = g->first; i < g->end; i++) vel[i] = v + b2Cross(w, pos[i] - c);
        }
    }

    void SolveRigid() {
        for (CPhysicsParticleGroup* g : s.groups) {
            if (!(g->groupFlags & PARTICLE_GROUP_RIGID) || g->Count() == 0) continue;
            b2Vec2 c, v;
            float w;
            GroupMotion(*g, &c, &v, &w);
            g->rigidVelocity = v;
            g->rigidAngularVelocity = w;
            // The frame turns about the centre and moves with it; every particle goes where the frame puts it.
            const b2Rot turn(w * dt);
            const b2Vec2 centre = c + dt * v;
            g->position = centre + b2Mul(turn, g->position - c);
            g->angle += w * dt;
            const b2Rot rot(g->angle);
            const float invDt = 1.0f / dt;
            for (int i = g->first; i < g->end; i++) {
                if (flags[i] & PARTICLE_WALL) continue;
                vel[i] = invDt * (g->position + b2Mul(rot, s.rest[size_t(i)]) - pos[i]);
            }
        }
    }

    void Run() {
        // Gravity, wall particles held.
        const b2Vec2 g = (dt * s.gravityScale) * s.m_world->GetGravity();
        for (int i = 0; i < n; i++) vel[i] = (flags[i] & PARTICLE_WALL) ? b2Vec2(0, 0) : vel[i] + g;
        SortProxies();
        FindContacts();
        float maxMove = 0;
        for (int i = 0; i < n; i++) maxMove = std::max(maxMove, vel[i].LengthSquared());
        maxMove = std::min(std::sqrt(maxMove) * dt, D);
        CollectFixtures(D + maxMove);
        FindBodyContacts();
        const uint32_t all = s.allFlags;
        if (all & PARTICLE_REACTIVE) SolveReactive();
        // The pair behaviours need a flag that names one, or a solid group (liquid alone skips the pass).
        bool solid = false;
        for (const CPhysicsParticleGroup* grp : s.groups) solid |= (grp->groupFlags & PARTICLE_GROUP_SOLID) != 0;
        if (solid || (all & (PARTICLE_REPULSIVE | PARTICLE_TENSILE | PARTICLE_VISCOUS | PARTICLE_COLOUR_MIXING)))
            SolvePairBehaviours();
        if (!s.pairs.empty()) SolveSprings();
        if (!s.triads.empty()) SolveElastic();
        // From here to the end of the contact passes the velocities are worked on in the grid order.
        GatherVelocities();
        b2Vec2* sorted = s.sortedVelocity.data();
        LiquidPressure(sorted);
        LeadBodies(1.0f);
        // The approach speeds the body contacts start from (for the bounce of less than full damping); the pairs'
        // come with their targets below.
        for (auto& c : s.bodyContacts)
            c.approach = b2Dot(sorted[c.slot] - c.body->GetLinearVelocityFromWorldPoint(c.point), c.normal);
        ClearImpulses();
        // Gravity pulling down the grid (rows grow downwards) is carried best from the bottom up first.
        const b2Vec2 gravity = s.gravityScale * s.m_world->GetGravity();
        gravityDir = gravity;
        const bool falling = gravityDir.Normalize() > 0;
        const bool down = gravity.y >= 0;
        if (falling) Buoyancy();
        PrepareContacts(sorted, RestDistance(), 1.0f / dt, Bounce());
        bool rigid = false;
        for (const CPhysicsParticleGroup* grp : s.groups) rigid |= (grp->groupFlags & PARTICLE_GROUP_RIGID) != 0;
        for (int k = 0; k < kIterations; k++) {
            // Passes alternate; the last one carries the support up with the lower particle of each pair held.
            const bool last = k == kIterations - 1;
            const bool upwards = last || (k & 1) == 0;
            SolveContacts(sorted, upwards == down, falling && upwards ? (last ? 0.0f : 0.25f) : 1.0f);
            if (rigid) {
                ScatterVelocities();
                RigidVelocities();
                GatherVelocities();
            }
        }
        ScatterVelocities();
        LeadBodies(-1.0f);
        SolveRigid();
        CorrectOverlap();
        // No particle moves more than three quarters of a diameter in a step.
        const float limit2 = (0.75f * vc) * (0.75f * vc);
        for (int i = 0; i < n; i++) {
            const float l2 = vel[i].LengthSquared();
            if (l2 > limit2) vel[i] *= std::sqrt(limit2 / l2);
            if (flags[i] & PARTICLE_WALL) vel[i].SetZero();
        }
        if (all & PARTICLE_BARRIER) SolveBarriers();
        // The overlap correction moves with the step but is not kept as velocity.
        b2Vec2* shift = s.shift.data();
        for (int i = 0; i < n; i++) vel[i] += (1.0f / dt) * shift[i];
        SweepFixtures(0.75f * D);
        for (int i = 0; i < n; i++) {
            pos[i] += dt * vel[i];
            vel[i] -= (1.0f / dt) * shift[i];
        }
    }
};

void CPhysicsParticleSystem::Step(float dt) {
    grewLastStep = false;
    RemoveMarked();
    if (count == 0 || !(dt > 0)) return;
    ParticleSolver solver(*this, dt);
    solver.Run();
}
