// PhysicsParticles.cpp: the particle system's storage: creation of particles and groups on the lattice, removal and
// compaction, joining groups, flags and the group properties.
#include "physics/PhysicsParticles.h"

#include <algorithm>
#include <cmath>

// ---- shapes ----------------------------------------------------------------------------------------------------

namespace {

// Twice the signed area of the triangle o, a, b: positive when the turn from a to b about o goes
// from the x axis towards the y axis, zero when the three lie in line. Finish and Contains both
// rely on this sign.
float Cross(b2Vec2 o, b2Vec2 a, b2Vec2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

} // namespace

// Must run before a polygon is used: Contains and Bounds read only the hull built here, never the
// vertices. On every failure hullCount stays 0, so the polygon then holds no point. A circle needs
// no preparation and a shape without a kind is refused.
bool ParticleShape::Finish() {
    hullCount = 0;
    if (kind != POLYGON) return kind == CIRCLE;
    // Monotone chain over the points sorted by x then y; the hull comes out with a positive turn at every corner.
    b2Vec2 p[8];
    const int n = std::min(count, 8);
    std::copy(vertices, vertices + n, p);
    std::sort(p, p + n, [](b2Vec2 a, b2Vec2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    // The lower chain takes at most 8 points and the upper adds at most 7 before the closing point
    // is dropped.
    b2Vec2 h[17];
    int k = 0;
    for (int i = 0; i < n; i++) {
        while (k >= 2 && Cross(h[k - 2], h[k - 1], p[i]) <= 0) k--;
        h[k++] = p[i];
    }
    // The way back starts from the last but one point. The limit lower = k + 1 keeps the corner
    // where the two chains meet, and everything before it, from being popped.
    for (int i = n - 2, lower = k + 1; i >= 0; i--) {
        while (k >= lower && Cross(h[k - 2], h[k - 1], p[i]) <= 0) k--;
        h[k++] = p[i];
    }
    // The upper chain ends on the point the lower one began with, so the last entry is a
    // duplicate. Fewer than three corners are left when the points coincide or lie in line.
    k = std::max(0, k - 1);
    if (k < 3) return false;
    float area = 0;
    for (int i = 0; i < k; i++) area += Cross(b2Vec2(0, 0), h[i], h[(i + 1) % k]);
    // The sum is twice the area: a unit square gives 2, hence the half. The negated comparison
    // also refuses an area that is not a number.
    if (!(std::fabs(area) * 0.5f > 1e-9f)) return false;
    hullCount = k;
    std::copy(h, h + k, hull);
    return true;
}

bool ParticleShape::Contains(b2Vec2 p) const {
    if (kind == CIRCLE) return p.x * p.x + p.y * p.y <= radius * radius;
    if (hullCount < 3) return false;
    // Inside or on the edge of every edge (the hull turns positively); a small tolerance keeps lattice points that
    // lie on an edge.
    for (int i = 0; i < hullCount; i++) {
        const b2Vec2 a = hull[i], b = hull[(i + 1) % hullCount];
        const b2Vec2 e = b - a;
        const float len = e.Length();
        // Cross is the distance from the edge times its length. From a length of 1 up the
        // tolerance is thus 1e-5 of distance; a shorter edge allows more, 1e-4 for a length of
        // 0.1.
        if (Cross(a, b, p) < -1e-5f * std::max(len, 1.0f)) return false;
    }
    return true;
}

void ParticleShape::Bounds(b2Vec2* lower, b2Vec2* upper) const {
    if (kind == CIRCLE) {
        *lower = b2Vec2(-radius, -radius);
        *upper = b2Vec2(radius, radius);
        return;
    }
    *lower = *upper = hullCount > 0 ? hull[0] : b2Vec2(0, 0);
    for (int i = 1; i < hullCount; i++) {
        *lower = b2Min(*lower, hull[i]);
        *upper = b2Max(*upper, hull[i]);
    }
}

// ---- the system ------------------------------------------------------------------------------------------------

CPhysicsParticleSystem::CPhysicsParticleSystem(b2World* world) : m_world(world) {}

CPhysicsParticleSystem::~CPhysicsParticleSystem() { Clear(); }

// Every group pointer handed out earlier is dead after this, and so is every index. The group
// array is emptied along with the rest, so no particle is left pointing at a deleted group.
void CPhysicsParticleSystem::Clear() {
    for (CPhysicsParticleGroup* g : groups) delete g;
    groups.clear();
    count = 0;
    flags.clear();
    position.clear();
    velocity.clear();
    colour.clear();
    userData.clear();
    group.clear();
    rest.clear();
    pairs.clear();
    triads.clear();
    allFlags = 0;
}

// Zero or a negative maxCount means the hard limit alone. Lowering maxCount below the present
// count removes nothing; it only stops creation.
int CPhysicsParticleSystem::Capacity() const {
    return maxCount > 0 ? std::min(maxCount, PARTICLE_HARD_LIMIT) : PARTICLE_HARD_LIMIT;
}

// Appends to all seven per-particle arrays, which must keep the same length because one index
// addresses them all. A new particle is always the last one, and CreateGroup counts on that for
// its contiguous range. A wall particle starts at rest whatever velocity is asked for.
int CPhysicsParticleSystem::CreateParticle(uint32_t particleFlags, b2Vec2 p, b2Vec2 v, ParticleColour c, int64_t user) {
    if (count >= Capacity()) return -1;
    flags.push_back(particleFlags);
    position.push_back(p);
    velocity.push_back(particleFlags & PARTICLE_WALL ? b2Vec2(0, 0) : v);
    colour.push_back(c);
    userData.push_back(user);
    group.push_back(nullptr);
    rest.push_back(b2Vec2(0, 0));
    allFlags |= particleFlags;
    return count++;
}

CPhysicsParticleGroup* CPhysicsParticleSystem::CreateGroup(const ParticleGroupDef& def, bool* refused) {
    *refused = false;
    const float s = Spacing();
    b2Vec2 lower, upper;
    def.shape.Bounds(&lower, &upper);
    // Lattice points i x s through the origin of the group's frame; the box of candidates is counted first so that
    // no request makes the loop below run for long.
    const double x0 = std::ceil(double(lower.x) / s), x1 = std::floor(double(upper.x) / s);
    const double y0 = std::ceil(double(lower.y) / s), y1 = std::floor(double(upper.y) / s);
    // Written as negated comparisons so that a bound that is not a number counts as no lattice
    // point.
    const bool none = !(x1 >= x0) || !(y1 >= y0);
    const double candidates = none ? 0 : (x1 - x0 + 1) * (y1 - y0 + 1);
    if (!(candidates <= 4.0 * PARTICLE_HARD_LIMIT)) {
        *refused = true;
        return nullptr;
    }
    // A shape that holds no lattice point gives an empty group (which goes at the next step).
    const int nx = none ? 0 : int(x1 - x0 + 1), ny = none ? 0 : int(y1 - y0 + 1);
    const int ix0 = none ? 0 : int(x0), iy0 = none ? 0 : int(y0);
    int inside = 0;
    for (int iy = 0; iy < ny; iy++)
        for (int ix = 0; ix < nx; ix++)
            if (def.shape.Contains(b2Vec2(float(ix0 + ix) * s, float(iy0 + iy) * s))) inside++;
    // Counting first makes the hard limit refuse the whole group before anything is created. A
    // smaller maxCount is not tested here; it cuts the group short in the loop below.
    if (inside > PARTICLE_HARD_LIMIT - count) {
        *refused = true;
        return nullptr;
    }
    auto* g = new CPhysicsParticleGroup();
    g->first = count;
    g->groupFlags = def.groupFlags;
    g->strength = def.strength;
    g->userData = def.userData;
    g->position = def.position;
    g->angle = def.angle;
    const b2Rot rot(def.angle);
    // The particle index at each lattice place, row by row, -1 where there is none. The springs
    // and triangles below find their neighbours through it.
    std::vector<int> lattice(size_t(nx) * size_t(ny), -1);
    for (int iy = 0; iy < ny; iy++)
        for (int ix = 0; ix < nx; ix++) {
            const b2Vec2 local(float(ix0 + ix) * s, float(iy0 + iy) * s);
            if (!def.shape.Contains(local)) continue;
            // A lattice exactly in line is a balance a liquid never leaves: each point is moved by a hundredth of
            // the spacing at most, the same way every time.
            const uint32_t h = uint32_t(ix0 + ix) * 73856093u ^ uint32_t(iy0 + iy) * 19349663u;
            const b2Vec2 jitter(float(int(h % 201u) - 100) * 1e-4f * s,
                                float(int((h / 201u) % 201u) - 100) * 1e-4f * s);
            const b2Vec2 r = b2Mul(rot, local + jitter);
            // r is measured from the group's origin after rotation, so the group starts out
            // turning about def.position, not about its centre of mass.
            const b2Vec2 v = def.linearVelocity + b2Cross(def.angularVelocity, r);
            const int i = CreateParticle(def.flags, def.position + r, v, def.colour, def.userData);
            if (i < 0) break; // the maximum count holds: the group keeps what fitted
            group[size_t(i)] = g;
            // The exact lattice point is stored, without the jitter and before the rotation, since
            // rest is in the group's frame.
            rest[size_t(i)] = local;
            lattice[size_t(iy) * size_t(nx) + size_t(ix)] = i;
        }
    g->end = count;
    groups.push_back(g);
    // Springs along the lattice's edges and diagonals, triangles over its cells.
    auto at = [&](int ix, int iy) { return ix < nx && iy < ny ? lattice[size_t(iy) * size_t(nx) + size_t(ix)] : -1; };
    // Both ends must carry the spring flag. The rest length is taken from the jittered positions,
    // so a new spring starts without tension.
    auto spring = [&](int a, int b) {
        if (a >= 0 && b >= 0 && (flags[size_t(a)] & flags[size_t(b)] & PARTICLE_SPRING))
            pairs.push_back({a, b, b2Distance(position[size_t(a)], position[size_t(b)]), def.strength});
    };
    auto triad = [&](int a, int b, int c) {
        if (a < 0 || b < 0 || c < 0 || !(flags[size_t(a)] & flags[size_t(b)] & flags[size_t(c)] & PARTICLE_ELASTIC))
            return;
        const b2Vec2 m = (1.0f / 3.0f) * (position[size_t(a)] + position[size_t(b)] + position[size_t(c)]);
        triads.push_back(
            {a, b, c, position[size_t(a)] - m, position[size_t(b)] - m, position[size_t(c)] - m, def.strength});
    };
    if (def.flags & (PARTICLE_SPRING | PARTICLE_ELASTIC))
        for (int iy = 0; iy < ny; iy++)
            for (int ix = 0; ix < nx; ix++) {
                // Each cell adds its top and left edges and both diagonals. Its right and bottom
                // edges are the left and top edges of the next cells, so no spring is made twice:
                // a 2 x 2 lattice gets 4 edges and 2 diagonals. The last row and column are
                // visited too, for their own edges.
                const int a = at(ix, iy), b = at(ix + 1, iy), c = at(ix, iy + 1), d = at(ix + 1, iy + 1);
                spring(a, b);
                spring(a, c);
                spring(a, d);
                spring(b, c);
                const int present = (a >= 0) + (b >= 0) + (c >= 0) + (d >= 0);
                // A full cell is split along the diagonal from b to c, and both triangles turn the
                // same way.
                if (present == 4) {
                    triad(a, b, c);
                    triad(b, d, c);
                } else if (present == 3) {
                    // The corners are listed going round the cell, so whichever one is absent, the
                    // other three keep the turn of the triangles above. Without b the list a, -1,
                    // d, c packs to a, d, c; packing in place works because n never passes the
                    // corner being read.
                    int corner[4] = {a, b, d, c}, n = 0;
                    for (int q : corner)
                        if (q >= 0) corner[n++] = q;
                    triad(corner[0], corner[1], corner[2]);
                }
            }
    return g;
}

// Only marks: the index, the group ranges and the springs stay valid until RemoveMarked. The bit
// in allFlags is what makes that pass run.
void CPhysicsParticleSystem::DestroyParticle(int index) {
    if (index < 0 || index >= count) return;
    flags[size_t(index)] |= PARTICLE_ZOMBIE;
    allFlags |= PARTICLE_ZOMBIE;
}

// Particles already marked are skipped, so the result counts only those newly marked by this call.
int CPhysicsParticleSystem::DestroyInShape(const ParticleShape& shape, b2Vec2 at) {
    int n = 0;
    for (int i = 0; i < count; i++)
        if (!(flags[size_t(i)] & PARTICLE_ZOMBIE) && shape.Contains(position[size_t(i)] - at)) {
            DestroyParticle(i);
            n++;
        }
    return n;
}

void CPhysicsParticleSystem::DestroyGroup(CPhysicsParticleGroup* g) {
    for (int i = g->first; i < g->end; i++) DestroyParticle(i);
    g->removed = true;
}

bool CPhysicsParticleSystem::HasGroup(const CPhysicsParticleGroup* g) const {
    return g && std::find(groups.begin(), groups.end(), g) != groups.end();
}

// Replaces the whole flag word rather than adding to it. allFlags only gains bits here, so it may
// name a flag no particle has any more until RefreshAllFlags runs; it never lacks one that is in
// use.
void CPhysicsParticleSystem::SetFlags(int index, uint32_t newFlags) {
    if (index < 0 || index >= count) return;
    flags[size_t(index)] = newFlags;
    allFlags |= newFlags;
    if (newFlags & PARTICLE_WALL) velocity[size_t(index)] = b2Vec2(0, 0);
}

void CPhysicsParticleSystem::SetGroupFlags(CPhysicsParticleGroup* g, uint32_t newFlags) {
    if ((newFlags & PARTICLE_GROUP_RIGID) && !(g->groupFlags & PARTICLE_GROUP_RIGID)) {
        // Becoming rigid: the particles keep the places they have now, in the group's frame.
        const b2Rot rot(g->angle);
        // The inverse of placing a particle: subtract the group's position, then rotate back by
        // its angle. Done only on the change to rigid, so setting the flag again leaves the stored
        // places alone.
        for (int i = g->first; i < g->end; i++) rest[size_t(i)] = b2MulT(rot, position[size_t(i)] - g->position);
    }
    g->groupFlags = newFlags;
}

void CPhysicsParticleSystem::RefreshAllFlags() {
    allFlags = 0;
    for (int i = 0; i < count; i++) allFlags |= flags[size_t(i)];
}

void CPhysicsParticleSystem::RemoveMarked() {
    if (!(allFlags & PARTICLE_ZOMBIE)) {
        // Groups deleted while empty go all the same.
        bool any = false;
        for (CPhysicsParticleGroup* g : groups) any |= g->Count() == 0;
        if (!any) return;
    }
    // remap[i]: the new index of particle i, -1 when it goes; remap[count]: the new count.
    remap.resize(size_t(count) + 1);
    int k = 0;
    for (int i = 0; i < count; i++) {
        const bool keep = !(flags[size_t(i)] & PARTICLE_ZOMBIE);
        remap[size_t(i)] = keep ? k : -1;
        if (!keep) continue;
        // k never exceeds i, so each copy goes to a place already read and one forward pass is
        // enough.
        if (k != i) {
            flags[size_t(k)] = flags[size_t(i)];
            position[size_t(k)] = position[size_t(i)];
            velocity[size_t(k)] = velocity[size_t(i)];
            colour[size_t(k)] = colour[size_t(i)];
            userData[size_t(k)] = userData[size_t(i)];
            group[size_t(k)] = group[size_t(i)];
            rest[size_t(k)] = rest[size_t(i)];
        }
        k++;
    }
    remap[size_t(count)] = k;
    // The new index of the first particle kept at or after i.
    auto newStart = [this](int i) {
        while (i < count && remap[size_t(i)] < 0) i++;
        return i < count ? remap[size_t(i)] : remap[size_t(count)];
    };
    // Must come before count changes, because newStart walks up to the old count. A group whose
    // particles all went gets equal ends and is deleted below.
    for (CPhysicsParticleGroup* g : groups) {
        const int f = newStart(g->first), e = newStart(g->end);
        g->first = f;
        g->end = e;
    }
    count = k;
    flags.resize(size_t(k));
    position.resize(size_t(k));
    velocity.resize(size_t(k));
    colour.resize(size_t(k));
    userData.resize(size_t(k));
    group.resize(size_t(k));
    rest.resize(size_t(k));
    // A spring goes as soon as one of its ends has gone; the same holds for the three corners of a
    // triangle.
    std::erase_if(pairs, [this](ParticlePair& p) {
        p.a = remap[size_t(p.a)];
        p.b = remap[size_t(p.b)];
        return p.a < 0 || p.b < 0;
    });
    std::erase_if(triads, [this](ParticleTriad& t) {
        t.a = remap[size_t(t.a)];
        t.b = remap[size_t(t.b)];
        t.c = remap[size_t(t.c)];
        return t.a < 0 || t.b < 0 || t.c < 0;
    });
    std::erase_if(groups, [this](CPhysicsParticleGroup* g) {
        if (g->Count() > 0) return false;
        // Called while g can still be read; its range is already empty by then.
        if (groupGone) groupGone(groupGoneContext, g);
        delete g;
        return true;
    });
    // Drops the zombie bit, so the next call can return early.
    RefreshAllFlags();
}

// newIndex maps old index to new and must hold each of 0 to count - 1 exactly once, or particles
// would be lost. Group ranges are not touched: the caller has to move them.
void CPhysicsParticleSystem::Permute(const std::vector<int>& newIndex) {
    auto apply = [&](auto& v) {
        auto copy = v;
        for (int i = 0; i < count; i++) v[size_t(newIndex[size_t(i)])] = copy[size_t(i)];
    };
    apply(flags);
    apply(position);
    apply(velocity);
    apply(colour);
    apply(userData);
    apply(group);
    apply(rest);
    for (ParticlePair& p : pairs) {
        p.a = newIndex[size_t(p.a)];
        p.b = newIndex[size_t(p.b)];
    }
    for (ParticleTriad& t : triads) {
        t.a = newIndex[size_t(t.a)];
        t.b = newIndex[size_t(t.b)];
        t.c = newIndex[size_t(t.c)];
    }
}

void CPhysicsParticleSystem::JoinGroups(CPhysicsParticleGroup* a, CPhysicsParticleGroup* b) {
    if (a == b || !HasGroup(a) || !HasGroup(b)) return;
    // The new order: every particle outside b in its order, with b's particles right after a's last one.
    const int bCount = b->Count();
    std::vector<int> order;
    order.reserve(size_t(count));
    auto appendB = [&] {
        for (int j = b->first; j < b->end; j++) order.push_back(j);
    };
    const bool aEmpty = a->Count() == 0;
    // With 7 particles, a over [0, 2) and b over [4, 6), the order becomes 0, 1, 4, 5, 2, 3, 6. A
    // group that was over [2, 4) moves to [4, 6). It works the same when b lies before a.
    for (int i = 0; i < count; i++) {
        if (aEmpty && i == a->first) appendB();
        if (i >= b->first && i < b->end) continue;
        order.push_back(i);
        if (!aEmpty && i == a->end - 1) appendB();
    }
    // An empty a at the very end has a first index the loop never reaches.
    if (aEmpty && a->first >= count) appendB();
    std::vector<int> newIndex(static_cast<size_t>(count));
    // order gives the old index at each new place; Permute needs the inverse.
    for (int k = 0; k < count; k++) newIndex[size_t(order[size_t(k)])] = k;
    // Each group's new range, from its first particle's new place.
    const int bFirst = newIndex[size_t(b->first)];
    for (CPhysicsParticleGroup* g : groups) {
        if (g == b || g->Count() == 0) continue;
        const int first = newIndex[size_t(g->first)];
        // end is set before first because Count() still needs the old first.
        g->end = first + g->Count();
        g->first = first;
    }
    if (aEmpty) a->first = a->end = bFirst;
    Permute(newIndex);
    a->end += bCount;
    for (int i = a->first; i < a->end; i++) group[size_t(i)] = a;
    a->groupFlags |= b->groupFlags;
    // If either group was rigid the joined one is. The rest places of b's particles were in b's
    // frame, so all are taken afresh in a's.
    if (a->groupFlags & PARTICLE_GROUP_RIGID) {
        const b2Rot rot(a->angle);
        for (int i = a->first; i < a->end; i++) rest[size_t(i)] = b2MulT(rot, position[size_t(i)] - a->position);
    }
    // Springs across the seam between spring particles that touch.
    const float d2 = Diameter() * Diameter();
    const int aEnd = a->end - bCount;
    // Every particle of one side is tested against every one of the other, so the search is left
    // out above 4,000,000 tests, which is 2000 against 2000. The 64-bit product keeps the test
    // itself from overflowing.
    if (int64_t(aEnd - a->first) * bCount <= 4000000)
        for (int i = a->first; i < aEnd; i++) {
            if (!(flags[size_t(i)] & PARTICLE_SPRING)) continue;
            for (int j = aEnd; j < a->end; j++)
                if ((flags[size_t(j)] & PARTICLE_SPRING) &&
                    b2DistanceSquared(position[size_t(i)], position[size_t(j)]) < d2)
                    pairs.push_back({i, j, b2Distance(position[size_t(i)], position[size_t(j)]), a->strength});
        }
    // groupGone is not called for b, so the caller must drop its own pointer to it.
    std::erase(groups, b);
    delete b;
    std::sort(groups.begin(), groups.end(),
              [](const CPhysicsParticleGroup* x, const CPhysicsParticleGroup* y) { return x->first < y->first; });
}

// ---- group properties ------------------------------------------------------------------------------------------

float CPhysicsParticleSystem::GroupMass(const CPhysicsParticleGroup* g) const {
    return float(g->Count()) * ParticleMass();
}

// All particles weigh the same, so the plain mean is the centre of mass. An empty group gives the
// origin.
b2Vec2 CPhysicsParticleSystem::GroupCentre(const CPhysicsParticleGroup* g) const {
    b2Vec2 c(0, 0);
    for (int i = g->first; i < g->end; i++) c += position[size_t(i)];
    return g->Count() > 0 ? (1.0f / float(g->Count())) * c : c;
}

b2Vec2 CPhysicsParticleSystem::GroupVelocity(const CPhysicsParticleGroup* g) const {
    b2Vec2 v(0, 0);
    for (int i = g->first; i < g->end; i++) v += velocity[size_t(i)];
    return g->Count() > 0 ? (1.0f / float(g->Count())) * v : v;
}

// Treats the particles as point masses about the group's own centre, so a single particle has no
// inertia.
float CPhysicsParticleSystem::GroupInertia(const CPhysicsParticleGroup* g) const {
    const b2Vec2 c = GroupCentre(g);
    float sum = 0;
    for (int i = g->first; i < g->end; i++) sum += b2DistanceSquared(position[size_t(i)], c);
    return sum * ParticleMass();
}

// Angular momentum about the centre divided by inertia; the equal masses cancel, so neither sum
// carries them. The mean velocity is taken out first. One particle, or several at one point, gives
// 0 instead of a division by zero.
float CPhysicsParticleSystem::GroupAngularVelocity(const CPhysicsParticleGroup* g) const {
    const b2Vec2 c = GroupCentre(g), v = GroupVelocity(g);
    float l = 0, r2 = 0;
    for (int i = g->first; i < g->end; i++) {
        const b2Vec2 r = position[size_t(i)] - c;
        l += b2Cross(r, velocity[size_t(i)] - v);
        r2 += r.LengthSquared();
    }
    return r2 > 0 ? l / r2 : 0;
}
