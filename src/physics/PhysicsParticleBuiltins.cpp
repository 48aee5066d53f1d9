// PhysicsParticleBuiltins.cpp: the physics_particle_* built-ins over the world's particle system: creation of
// particles and groups, removal by index, region and group, flags, the group and system properties, the data copied
// into buffers and the particles drawn with a sprite.
#include <algorithm>
#include <cmath>

#include "ds/DSList.h"
#include "ds/DSPools.h"
#include "foundation/Buffer.h"
#include "foundation/IntRange.h"
#include "gpu/Batcher.h"
#include "graphics/TextureTable.h"
#include "physics/PhysicsUnits.h"
#include "physics/PhysicsWorld.h"
#include "render/Sprite.h"
#include "value/ArgGetters.h"
#include "value/Convert.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"

namespace {

// Implements script functions that create, change, read, draw and delete the particles of the
// current room's physics world. The usual path is to fetch the world, stop with an error if there
// is none, read the arguments, turn room units into metres by multiplying with w->scale, check
// that the numbers are finite and call w->particles; values going back to scripts are divided by
// the scale. A group is built over several calls that share the pending w->groupDef: begin, a
// shape call, points for a polygon, then end, which creates the group and returns its slot id.
// InitPhysicsParticleFunctions binds the functions to their script names.
#define PARTICLE_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// The current room's world; null with "<label>() The current room does not have a physics world representation".
CPhysicsWorld* World(const char* label) {
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) Runtime_Error("%s() The current room does not have a physics world representation", label);
    return w;
}

// Narrowed to float, the precision of b2Vec2 and of the settings these values end up in.
float R(RValue* args, int argc, int i) { return float(Arg_GetReal(args, argc, i)); }

// Red sits in the lowest byte: 0x336699 gives r 0x99, g 0x66, b 0x33. The alpha is cut, not
// rounded, so 0.5 becomes 127.
ParticleColour Colour(int32_t colour, float alpha) {
    ParticleColour c;
    c.r = uint8_t(colour & 0xFF);
    c.g = uint8_t((colour >> 8) & 0xFF);
    c.b = uint8_t((colour >> 16) & 0xFF);
    const float a = std::trunc(alpha * 255.0f);
    // Clamped while still a float, because converting an out-of-range float to an integer is
    // undefined; writing the test as !(a > 0) also sends NaN to 0.
    c.a = uint8_t(int(!(a > 0) ? 0 : a > 255 ? 255 : a));
    return c;
}

// ---- particles ----

PARTICLE_BUILTIN(F_ParticleCreate) {
    // Set before anything can fail, so the early returns below leave the script with -1.
    result = RValue_MakeReal(-1);
    CPhysicsWorld* w = World("physics_particle_create");
    if (!w) return;
    const uint32_t flags = Arg_GetUint32(args, argc, 0);
    const float x = R(args, argc, 1), y = R(args, argc, 2), xv = R(args, argc, 3), yv = R(args, argc, 4);
    const int32_t colour = Arg_GetInt32(args, argc, 5);
    const float alpha = R(args, argc, 6);
    const int32_t category = Arg_GetInt32(args, argc, 7);
    const float s = w->scale;
    // The products are tested rather than the raw arguments, since these are the numbers the
    // particle system receives and a multiplication may itself overflow.
    if (!Physics_CheckFinite("physics_particle_create", {x * s, y * s, xv * s, yv * s, alpha})) return;
    const int index = w->particles->CreateParticle(flags, b2Vec2(x * s, y * s), b2Vec2(xv * s, yv * s),
                                                   Colour(colour, alpha), category);
    result = RValue_MakeReal(index);
}

PARTICLE_BUILTIN(F_ParticleDelete) {
    if (CPhysicsWorld* w = World("physics_particle_delete")) w->particles->DestroyParticle(Arg_GetInt32(args, argc, 0));
}

PARTICLE_BUILTIN(F_ParticleDeleteRegionCircle) {
    CPhysicsWorld* w = World("physics_particle_delete_region_circle");
    if (!w) return;
    const float s = w->scale;
    const float x = R(args, argc, 0) * s, y = R(args, argc, 1) * s, radius = R(args, argc, 2) * s;
    if (!Physics_CheckFinite("physics_particle_delete_region_circle", {x, y, radius})) return;
    ParticleShape shape;
    shape.kind = ParticleShape::CIRCLE;
    // The sign is dropped, so a radius of -5 selects the same circle as 5.
    shape.radius = std::fabs(radius);
    w->particles->DestroyInShape(shape, b2Vec2(x, y));
}

// A box of half extents (metres) about the origin.
void BoxShape(ParticleShape* shape, float hw, float hh) {
    // With one negative half extent the corners below would run the other way round; taking the
    // absolute values keeps their order fixed.
    hw = std::fabs(hw);
    hh = std::fabs(hh);
    shape->kind = ParticleShape::POLYGON;
    shape->count = 4;
    shape->vertices[0] = b2Vec2(-hw, -hh);
    shape->vertices[1] = b2Vec2(hw, -hh);
    shape->vertices[2] = b2Vec2(hw, hh);
    shape->vertices[3] = b2Vec2(-hw, hh);
    if (!shape->Finish()) {
        // A box of no area (a half extent far below the lattice spacing) is its outline.
        shape->hullCount = 4;
        std::copy(shape->vertices, shape->vertices + 4, shape->hull);
    }
}

PARTICLE_BUILTIN(F_ParticleDeleteRegionBox) {
    CPhysicsWorld* w = World("physics_particle_delete_region_box");
    if (!w) return;
    const float s = w->scale;
    const float x = R(args, argc, 0) * s, y = R(args, argc, 1) * s;
    const float hw = R(args, argc, 2) * s, hh = R(args, argc, 3) * s;
    if (!Physics_CheckFinite("physics_particle_delete_region_box", {x, y, hw, hh})) return;
    ParticleShape shape;
    // The box is built about the origin and placed by the position given to DestroyInShape, as
    // with the circle.
    BoxShape(&shape, hw, hh);
    w->particles->DestroyInShape(shape, b2Vec2(x, y));
}

PARTICLE_BUILTIN(F_ParticleDeleteRegionPoly) {
    const char* label = "physics_particle_delete_region_poly";
    CPhysicsWorld* w = World(label);
    if (!w) return;
    CDS_List* list = DS_ArgList(args, argc, 0);
    // A missing or empty list ends the call without an error, whereas a list with too few points
    // is reported further down.
    if (!list || list->Size() < 1) return;
    ParticleShape shape;
    shape.kind = ParticleShape::POLYGON;
    // The list holds x, y, x, y and so on; the division drops an odd last value, so 7 entries make
    // 3 points.
    const int points = list->Size() / 2;
    // Stops at 8 points, the most this code puts into a shape; further entries in the list are
    // ignored without a message.
    for (int k = 0; k < points && shape.count < 8; k++) {
        const float x = float(RValue_ToReal(list->GetItem(2 * k))) * w->scale;
        const float y = float(RValue_ToReal(list->GetItem(2 * k + 1))) * w->scale;
        if (!Physics_CheckFinite(label, {x, y})) return;
        shape.vertices[shape.count++] = b2Vec2(x, y);
    }
    // The count is tested first, so Finish does not run on fewer than 3 points.
    if (shape.count < 3 || !shape.Finish()) {
        Runtime_Error("%s: the polygon needs 3 points or more that enclose an area (%d given)", label, shape.count);
        return;
    }
    // The vertices are already positions in the world, so the shape is placed at (0,0); the circle
    // and box instead pass their centre here.
    w->particles->DestroyInShape(shape, b2Vec2(0, 0));
}

PARTICLE_BUILTIN(F_ParticleSetFlags) {
    if (CPhysicsWorld* w = World("physics_particle_set_flags"))
        w->particles->SetFlags(Arg_GetInt32(args, argc, 0), Arg_GetUint32(args, argc, 1));
}

PARTICLE_BUILTIN(F_ParticleSetCategoryFlags) {
    CPhysicsWorld* w = World("physics_particle_set_category_flags");
    if (!w) return;
    const int32_t category = Arg_GetInt32(args, argc, 0);
    const uint32_t flags = Arg_GetUint32(args, argc, 1);
    CPhysicsParticleSystem& ps = *w->particles;
    // Category 0 stands for all particles, so those whose own category is 0 cannot be picked out
    // alone. The stored value is cast to signed so that negative categories compare equal.
    for (int i = 0; i < ps.count; i++)
        if (category == 0 || int32_t(ps.userData[size_t(i)]) == category) ps.SetFlags(i, flags);
}

// ---- drawing ----

// Draws the particles a type mask and category select as quads of a sprite frame: each corner (dx, dy) from the
// particle's position is scaled about the sprite origin and turned by the angle (none below 0.001); one colour
// for all when `colour` is given, else each particle's own.
void DrawParticles(CPhysicsWorld* w, RValue* args, int argc, bool ext) {
    // Both draw functions share arguments 0 to 3: mask, category, sprite and frame. The extended
    // one adds x scale, y scale, angle in degrees, colour and alpha as 4 to 8.
    const uint32_t mask = Arg_GetUint32(args, argc, 0);
    const int32_t category = Arg_GetInt32(args, argc, 1);
    CSprite* sprite = Sprite_Get(Arg_GetInt32(args, argc, 2));
    // An unknown or empty sprite draws nothing and raises no error; the same holds below for a
    // frame without a page entry or texture.
    if (!sprite || sprite->frameCount <= 0) return;
    float xs = 1, ys = 1, angle = 0;
    uint32_t oneColour = 0;
    if (ext) {
        xs = R(args, argc, 4);
        ys = R(args, argc, 5);
        angle = R(args, argc, 6) * PHYSICS_PI / 180.0f;
        const float a = std::trunc(R(args, argc, 8) * 255.0f);
        const uint32_t alpha = !(a > 0) ? 0 : a > 255 ? 255 : uint32_t(a);
        // The top byte of the colour argument is masked off to make room for the alpha: colour
        // 0x0000FF at alpha 0.5 packs to 0x7F0000FF.
        oneColour = (uint32_t(Arg_GetInt32(args, argc, 7)) & 0xFFFFFF) | alpha << 24;
    }
    TPageEntry* e = sprite->FrameEntry(sprite->WrapFrame(Arg_GetInt32(args, argc, 3)));
    TextureEntry* t = e ? Texture_GetEntry(e->texture) : nullptr;
    if (!t) return;
    // A crop size of 0 counts as 1, so the quad keeps some area.
    const float w0 = float(e->cropWidth ? e->cropWidth : 1), h0 = float(e->cropHeight ? e->cropHeight : 1);
    // Distance from the sprite origin to the corner of the stored image: with xOffset 2, originX
    // 16 and cropWidth 20, ox is -14 and the quad runs from -14 to 6 at scale 1.
    const float ox = float(e->xOffset - sprite->originX), oy = float(e->yOffset - sprite->originY);
    // Corners relative to the origin, scaled.
    const float l = ox * xs, tp = oy * ys, rt = (ox + w0) * xs, bt = (oy + h0) * ys;
    // The page rectangle is in pixels; multiplying by the texel size turns it into texture
    // coordinates.
    const float u0 = float(e->x) * t->texelWidth, v0 = float(e->y) * t->texelHeight;
    const float u1 = float(e->x + e->w) * t->texelWidth, v1 = float(e->y + e->h) * t->texelHeight;
    // The angle is in radians by now, so the limit is about 0.057 degrees.
    const bool rotated = std::fabs(angle) >= 0.001f;
    const float sn = rotated ? std::sin(angle) : 0, cs = rotated ? std::cos(angle) : 1;
    // Two triangles per quad: upper left, upper right, lower right, then lower right, lower left,
    // upper left. The texture corners in cu and cv must keep the same order, or the image is torn.
    const float cx[6] = {l, rt, rt, rt, l, l}, cy[6] = {tp, tp, bt, bt, bt, tp};
    const float cu[6] = {u0, u1, u1, u1, u0, u0}, cv[6] = {v0, v0, v1, v1, v1, v0};
    const CPhysicsParticleSystem& ps = *w->particles;
    // A particle without flags passes whatever the mask; one with flags needs a bit in common with
    // it. Flags 2 under mask 4 are skipped, under mask 6 drawn.
    auto drawn = [&](int i) {
        const uint32_t f = ps.flags[size_t(i)];
        return (f == 0 || (f & mask)) && (category == 0 || int32_t(ps.userData[size_t(i)]) == category);
    };
    int left = 0;
    // Counted in advance because the vertex space is requested for an exact number of quads and
    // must then be filled completely.
    for (int i = 0; i < ps.count; i++) left += drawn(i);
    // In pieces of at most the batch limit (whole quads).
    const int batch = std::max(1, GR_D3D_GetMaxBatchVerts() / 6);
    // Declared outside the loop so that each batch goes on from the particle where the one before
    // stopped.
    int i = 0;
    while (left > 0) {
        const int quads = std::min(left, batch);
        auto* out =
            static_cast<VertexTextured*>(GR_D3D_AllocVerts(PR_TRIANGLELIST, t->texture, VF_TEXTURED, quads * 6));
        // Without vertex space the remaining particles are left out; batches already filled stay
        // as they are.
        if (!out) return;
        // i advances on each pass but q only for a drawn particle. There is no test against
        // ps.count: the loop stays in range because left was counted with the same condition, so
        // enough matching particles remain.
        for (int q = 0; q < quads; i++) {
            if (!drawn(i)) continue;
            const ParticleColour pc = ps.colour[size_t(i)];
            const uint32_t colour =
                ext ? oneColour : uint32_t(pc.r) | uint32_t(pc.g) << 8 | uint32_t(pc.b) << 16 | uint32_t(pc.a) << 24;
            // Particle positions are in metres and the vertices in room units.
            const float px = ps.position[size_t(i)].x / w->scale, py = ps.position[size_t(i)].y / w->scale;
            for (int k = 0; k < 6; k++, out++) {
                out->u = cu[k];
                out->v = cv[k];
                out->colour = colour;
                // A positive angle turns anti-clockwise on screen, where y points down: at 90
                // degrees the corner (10,0) lands at (px, py - 10).
                out->x = rotated ? px + cs * cx[k] + sn * cy[k] : px + cx[k];
                out->y = rotated ? py - sn * cx[k] + cs * cy[k] : py + cy[k];
                out->z = g_GR_Depth;
            }
            q++;
        }
        left -= quads;
    }
}

// Uses scale 1, no rotation and the particles' own colours; F_ParticleDrawExt reads all of these
// from its further arguments.
PARTICLE_BUILTIN(F_ParticleDraw) {
    if (CPhysicsWorld* w = World("physics_particles_draw")) DrawParticles(w, args, argc, false);
}

PARTICLE_BUILTIN(F_ParticleDrawExt) {
    if (CPhysicsWorld* w = World("physics_particles_draw")) DrawParticles(w, args, argc, true);
}

// ---- data ----

// Writes particles [first, end) into the buffer as the flags ask, the buffer's position left where it was.
void WriteParticleData(CPhysicsWorld* w, IBuffer* buffer, uint32_t what, int first, int end) {
    const CPhysicsParticleSystem& ps = *w->particles;
    // A range that does not fit is dropped whole, not trimmed. In an empty system even first 0
    // fails, so nothing is written.
    if (first < 0 || first >= ps.count || end < first || end > ps.count) return;
    // Writing starts at the buffer's current position; going back there afterwards lets the script
    // read the data at once.
    const int32_t at = buffer->Tell();
    const float s = w->scale;
    for (int i = first; i < end; i++) {
        // The bits choose the fields, but their order is fixed: flags, x, y, x speed, y speed,
        // colour, category. A mask of 31 writes 7 values of 4 bytes per particle, 28 bytes before
        // any alignment of the buffer; a reader must use the same mask to find the fields.
        if (what & 1) buffer->WriteInt(buffer_u32, ps.flags[size_t(i)]);
        if (what & 2) {
            buffer->WriteReal(buffer_f32, ps.position[size_t(i)].x / s);
            buffer->WriteReal(buffer_f32, ps.position[size_t(i)].y / s);
        }
        if (what & 4) {
            buffer->WriteReal(buffer_f32, ps.velocity[size_t(i)].x / s);
            buffer->WriteReal(buffer_f32, ps.velocity[size_t(i)].y / s);
        }
        if (what & 8) {
            const ParticleColour c = ps.colour[size_t(i)];
            // Alpha is in the top byte, then red, green and blue, so opaque red is written as
            // 0xFFFF0000. Script colours and the vertices in DrawParticles have red in the lowest
            // byte instead.
            buffer->WriteInt(buffer_u32, int64_t(uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b));
        }
        if (what & 16) buffer->WriteInt(buffer_s32, int32_t(ps.userData[size_t(i)]));
    }
    buffer->Seek(0, at);
}

IBuffer* FindBuffer(int32_t id) {
    IBuffer* b = Buffer_Get(id);
    if (!b) Runtime_Error("Illegal Buffer Index %d", id);
    return b;
}

PARTICLE_BUILTIN(F_ParticleGetData) {
    // Stays -1 after a successful write too; the data reaches the script through the buffer alone.
    // The two functions below do the same.
    result = RValue_MakeReal(-1);
    CPhysicsWorld* w = World("physics_particle_data");
    if (!w) return;
    if (IBuffer* b = FindBuffer(Arg_GetInt32(args, argc, 0)))
        WriteParticleData(w, b, Arg_GetUint32(args, argc, 1), 0, w->particles->count);
}

PARTICLE_BUILTIN(F_ParticleGetDataParticle) {
    result = RValue_MakeReal(-1);
    CPhysicsWorld* w = World("physics_particle_get_data_particle");
    if (!w) return;
    // One particle is the range from index to index + 1. The saturated add keeps the largest int
    // from overflowing; the range test in WriteParticleData then turns that index down.
    const int index = Arg_GetInt32(args, argc, 0);
    if (IBuffer* b = FindBuffer(Arg_GetInt32(args, argc, 1)))
        WriteParticleData(w, b, Arg_GetUint32(args, argc, 2), index, Int32_SaturatedAdd(index, 1));
}

PARTICLE_BUILTIN(F_ParticleGroupGetData) {
    result = RValue_MakeReal(-1);
    CPhysicsWorld* w = World("physics_particle_group_get_data");
    if (!w) return;
    CPhysicsParticleGroup* g = w->GroupSlot(Arg_GetInt32(args, argc, 0));
    // The buffer is looked up whether or not the group exists, so a bad buffer id is reported even
    // then, while a missing group is passed over silently. The group's particles lie side by side
    // in the arrays, starting at g->first.
    if (IBuffer* b = FindBuffer(Arg_GetInt32(args, argc, 1)); b && g)
        WriteParticleData(w, b, Arg_GetUint32(args, argc, 2), g->first, g->first + g->Count());
}

// ---- groups ----

PARTICLE_BUILTIN(F_ParticleGroupBegin) {
    const char* label = "physics_particle_group_begin";
    CPhysicsWorld* w = World(label);
    if (!w) return;
    const float s = w->scale;
    // Lengths and speeds are scaled here, while the angle and the angular velocity have no length
    // in them and are only converted from degrees below.
    const float x = R(args, argc, 2) * s, y = R(args, argc, 3) * s, angle = R(args, argc, 4);
    const float xv = R(args, argc, 5) * s, yv = R(args, argc, 6) * s, av = R(args, argc, 7);
    const float alpha = R(args, argc, 9), strength = R(args, argc, 10);
    // Tested before the first field is written, so a refused call leaves the pending definition as
    // it was.
    if (!Physics_CheckFinite(label, {x, y, angle, xv, yv, av, alpha, strength})) return;
    // The one pending definition of this world. Its shape is not touched here, so an earlier shape
    // stays in place until a shape call replaces it.
    ParticleGroupDef& d = w->groupDef;
    d.flags = Arg_GetUint32(args, argc, 0);
    d.groupFlags = Arg_GetUint32(args, argc, 1);
    d.position = b2Vec2(x, y);
    d.angle = Physics_ImageAngleToBody(angle);
    d.linearVelocity = b2Vec2(xv, yv);
    d.angularVelocity = Physics_DegreesToRadians(av);
    d.colour = Colour(Arg_GetInt32(args, argc, 8), alpha);
    d.strength = strength;
    d.userData = Arg_GetInt32(args, argc, 11);
}

PARTICLE_BUILTIN(F_ParticleGroupCircle) {
    CPhysicsWorld* w = World("physics_particle_group_circle");
    if (!w) return;
    const float radius = std::fabs(R(args, argc, 0) * w->scale);
    if (!Physics_CheckFinite("physics_particle_group_circle", {radius})) return;
    ParticleShape& shape = w->groupDef.shape;
    // Starting from a fresh shape drops the vertices and count of an earlier box or polygon.
    shape = ParticleShape();
    shape.kind = ParticleShape::CIRCLE;
    shape.radius = radius;
}

PARTICLE_BUILTIN(F_ParticleGroupBox) {
    CPhysicsWorld* w = World("physics_particle_group_box");
    if (!w) return;
    float hw = R(args, argc, 0), hh = R(args, argc, 1);
    if (!Physics_CheckFinite("physics_particle_group_box", {hw * w->scale, hh * w->scale})) return;
    // A half extent of exactly 0 is one room unit.
    hw = hw == 0 ? 1 : hw;
    hh = hh == 0 ? 1 : hh;
    w->groupDef.shape = ParticleShape();
    BoxShape(&w->groupDef.shape, hw * w->scale, hh * w->scale);
}

PARTICLE_BUILTIN(F_ParticleGroupPolygon) {
    if (CPhysicsWorld* w = World("physics_particle_group_polygon")) {
        // Begins with no points, so this call must come before physics_particle_group_add_point
        // and throws away points added earlier.
        w->groupDef.shape = ParticleShape();
        w->groupDef.shape.kind = ParticleShape::POLYGON;
    }
}

PARTICLE_BUILTIN(F_ParticleGroupAddPoint) {
    CPhysicsWorld* w = World("physics_particle_group_add_point");
    if (!w) return;
    const float x = R(args, argc, 0) * w->scale, y = R(args, argc, 1) * w->scale;
    if (!Physics_CheckFinite("physics_particle_group_add_point", {x, y})) return;
    ParticleShape& shape = w->groupDef.shape;
    // A point is ignored without a message when the pending shape is no polygon or already has 8
    // points. A box counts as a polygon with 4 points here.
    if (shape.kind == ParticleShape::POLYGON && shape.count < 8) shape.vertices[shape.count++] = b2Vec2(x, y);
}

PARTICLE_BUILTIN(F_ParticleGroupEnd) {
    result = RValue_MakeReal(-1);
    const char* label = "physics_particle_group_end";
    CPhysicsWorld* w = World(label);
    if (!w) return;
    ParticleGroupDef& d = w->groupDef;
    if (d.shape.kind == ParticleShape::NONE) {
        Runtime_Error("%s: no shape has been given for the group", label);
        return;
    }
    // Points added one at a time have not been through Finish yet, so it has to run here, before
    // CreateGroup uses the shape.
    if (d.shape.kind == ParticleShape::POLYGON && (d.shape.count < 3 || !d.shape.Finish())) {
        Runtime_Error("%s: the polygon needs 3 points or more that enclose an area (%d given)", label, d.shape.count);
        return;
    }
    bool refused = false;
    CPhysicsParticleGroup* g = w->particles->CreateGroup(d, &refused);
    if (!g) {
        Runtime_Error("%s: the group's shape needs more particles than the system may hold (%d)", label,
                      PARTICLE_HARD_LIMIT);
        return;
    }
    // Scripts hold this slot id, not the group itself; the other group functions turn it back into
    // a group through GroupSlot.
    result = RValue_MakeReal(w->AddGroupSlot(g));
}

PARTICLE_BUILTIN(F_ParticleGroupJoin) {
    CPhysicsWorld* w = World("physics_particle_group_join");
    if (!w) return;
    const int ida = Arg_GetInt32(args, argc, 0), idb = Arg_GetInt32(args, argc, 1);
    CPhysicsParticleGroup* a = w->GroupSlot(ida);
    CPhysicsParticleGroup* b = w->GroupSlot(idb);
    // Joining a group to itself is ruled out, as the slot emptied below would then belong to the
    // group that is kept.
    if (!a || !b || a == b) return;
    w->particles->JoinGroups(a, b);
    // The first id goes on naming the joined group; the second is emptied, so that later calls
    // with it find no group instead of a stale pointer.
    w->groupSlots[size_t(idb)] = nullptr;
}

PARTICLE_BUILTIN(F_ParticleGroupDelete) {
    CPhysicsWorld* w = World("physics_particle_group_delete");
    if (!w) return;
    const int id = Arg_GetInt32(args, argc, 0);
    if (CPhysicsParticleGroup* g = w->GroupSlot(id)) {
        w->particles->DestroyGroup(g);
        // The slot would otherwise keep pointing at the destroyed group.
        w->groupSlots[size_t(id)] = nullptr;
    }
}

// A group query: real -1, then the value (0 for an id without a group).
template <class Value>
void GroupQuery(RValue& result, RValue* args, int argc, const char* label, Value&& value) {
    result = RValue_MakeReal(-1);
    CPhysicsWorld* w = World(label);
    if (!w) return;
    const CPhysicsParticleGroup* g = w->GroupSlot(Arg_GetInt32(args, argc, 0));
    // The callback runs only for an existing group, so the expressions below can use g without a
    // test.
    result = RValue_MakeReal(g ? double(value(*w, *w->particles, *g)) : 0.0);
}

// The expression may use w, ps and g, the lambda's parameters; the casts to void quiet warnings
// where one of them is not needed. A comma in it must stand inside parentheses, or the
// preprocessor splits the argument.
#define GROUP_QUERY(fname, label, expr)                                                                                \
    PARTICLE_BUILTIN(fname) {                                                                                          \
        GroupQuery(result, args, argc, label,                                                                          \
                   [](const CPhysicsWorld& w, const CPhysicsParticleSystem& ps, const CPhysicsParticleGroup& g) {      \
                       (void)w;                                                                                        \
                       (void)ps;                                                                                       \
                       return (expr);                                                                                  \
                   });                                                                                                 \
    }

// Positions and speeds are divided by the scale to give room units, and angles become degrees.
// Mass and inertia are passed on as the particle system computes them, without conversion.
GROUP_QUERY(F_ParticleGroupCount, "physics_particle_group_count", float(g.Count()))
GROUP_QUERY(F_ParticleGroupGetMass, "physics_particle_group_get_mass", ps.GroupMass(&g))
GROUP_QUERY(F_ParticleGroupGetInertia, "physics_particle_group_get_inertia", ps.GroupInertia(&g))
GROUP_QUERY(F_ParticleGroupGetCentreX, "physics_particle_group_get_centre_x", ps.GroupCentre(&g).x / w.scale)
GROUP_QUERY(F_ParticleGroupGetCentreY, "physics_particle_group_get_centre_y", ps.GroupCentre(&g).y / w.scale)
GROUP_QUERY(F_ParticleGroupGetVelX, "physics_particle_group_get_vel_x", ps.GroupVelocity(&g).x / w.scale)
GROUP_QUERY(F_ParticleGroupGetVelY, "physics_particle_group_get_vel_y", ps.GroupVelocity(&g).y / w.scale)
GROUP_QUERY(F_ParticleGroupGetAngVel, "physics_particle_group_get_ang_vel",
            Physics_RadiansToDegrees(ps.GroupAngularVelocity(&g)))
GROUP_QUERY(F_ParticleGroupGetX, "physics_particle_group_get_x", g.position.x / w.scale)
GROUP_QUERY(F_ParticleGroupGetY, "physics_particle_group_get_y", g.position.y / w.scale)
GROUP_QUERY(F_ParticleGroupGetAngle, "physics_particle_group_get_angle", Physics_RadiansToDegrees(g.angle))
GROUP_QUERY(F_ParticleGetGroupFlags, "physics_particle_get_group_flags", float(g.groupFlags))

PARTICLE_BUILTIN(F_ParticleSetGroupFlags) {
    CPhysicsWorld* w = World("physics_particle_set_group_flags");
    if (!w) return;
    if (CPhysicsParticleGroup* g = w->GroupSlot(Arg_GetInt32(args, argc, 0)))
        w->particles->SetGroupFlags(g, Arg_GetUint32(args, argc, 1));
}

// ---- the system's settings ----

PARTICLE_BUILTIN(F_ParticleCount) {
    result = RValue_MakeReal(-1);
    if (CPhysicsWorld* w = World("physics_particle_count")) result = RValue_MakeReal(w->particles->count);
}

// The expression refers to w, declared in the macro's own if, and is evaluated only when there is
// a world; otherwise the result stays -1.
#define SYSTEM_GET(fname, label, expr)                                                                                 \
    PARTICLE_BUILTIN(fname) {                                                                                          \
        result = RValue_MakeReal(-1);                                                                                  \
        if (CPhysicsWorld* w = World(label)) result = RValue_MakeReal(double(expr));                                   \
    }

// Of these settings only the radius is a length, so it alone is divided by the scale.
SYSTEM_GET(F_ParticleGetMaxCount, "physics_particle_max_count", w->particles->maxCount)
SYSTEM_GET(F_ParticleGetRadius, "physics_particle_radius", w->particles->radius / w->scale)
SYSTEM_GET(F_ParticleGetDensity, "physics_particle_density", w->particles->density)
SYSTEM_GET(F_ParticleGetDamping, "physics_particle_damping", w->particles->damping)
SYSTEM_GET(F_ParticleGetGravityScale, "physics_particle_gravity_scale", w->particles->gravityScale)

PARTICLE_BUILTIN(F_ParticleSetMaxCount) {
    const char* label = "physics_particle_set_max_count";
    CPhysicsWorld* w = World(label);
    if (!w) return;
    const int32_t n = Arg_GetInt32(args, argc, 0);
    // 0 is accepted. The new limit is just stored; this function removes no particles.
    if (n < 0) {
        Runtime_Error("%s: the maximum count (%d) must not be below 0", label, n);
        return;
    }
    w->particles->maxCount = n;
}

// A setting that must be a finite number above 0 (radius, density) or at least 0 (damping); gravity scale may be
// any finite number.
bool CheckSetting(const char* label, float v, float lowest, bool above) {
    if (!Physics_CheckFinite(label, {v})) return false;
    // With lowest 0, a radius of 0 is refused because it must be above, while a damping of 0
    // passes because it may be equal.
    if (above ? !(v > lowest) : !(v >= lowest)) {
        Runtime_Error("%s: the value (%g) must be %s %g", label, double(v), above ? "above" : "at least",
                      double(lowest));
        return false;
    }
    return true;
}

PARTICLE_BUILTIN(F_ParticleSetRadius) {
    const char* label = "physics_particle_set_radius";
    CPhysicsWorld* w = World(label);
    if (!w) return;
    // Checked after scaling, so an error shows the value in metres: -5 at scale 0.1 is reported as
    // -0.5.
    const float r = R(args, argc, 0) * w->scale;
    if (CheckSetting(label, r, 0, true)) w->particles->radius = r;
}

PARTICLE_BUILTIN(F_ParticleSetDensity) {
    const char* label = "physics_particle_set_density";
    CPhysicsWorld* w = World(label);
    if (!w) return;
    // Density is taken as given, without the room scale, and its getter returns it the same way.
    const float d = R(args, argc, 0);
    if (CheckSetting(label, d, 0, true)) w->particles->density = d;
}

PARTICLE_BUILTIN(F_ParticleSetDamping) {
    const char* label = "physics_particle_set_damping";
    CPhysicsWorld* w = World(label);
    if (!w) return;
    const float d = R(args, argc, 0);
    if (CheckSetting(label, d, 0, false)) w->particles->damping = d;
}

PARTICLE_BUILTIN(F_ParticleSetGravityScale) {
    const char* label = "physics_particle_set_gravity_scale";
    CPhysicsWorld* w = World(label);
    if (!w) return;
    const float g = R(args, argc, 0);
    if (Physics_CheckFinite(label, {g})) w->particles->gravityScale = g;
}

} // namespace

// Ties each script name to its function together with an argument count; physics_particle_create,
// for one, is registered with 8 and reads arguments 0 to 7.
void InitPhysicsParticleFunctions() {
    Function_Add("physics_particle_create", F_ParticleCreate, 8);
    Function_Add("physics_particle_delete", F_ParticleDelete, 1);
    Function_Add("physics_particle_delete_region_circle", F_ParticleDeleteRegionCircle, 3);
    Function_Add("physics_particle_delete_region_box", F_ParticleDeleteRegionBox, 4);
    Function_Add("physics_particle_delete_region_poly", F_ParticleDeleteRegionPoly, 1);
    Function_Add("physics_particle_set_flags", F_ParticleSetFlags, 2);
    Function_Add("physics_particle_set_category_flags", F_ParticleSetCategoryFlags, 2);
    Function_Add("physics_particle_draw", F_ParticleDraw, 4);
    Function_Add("physics_particle_draw_ext", F_ParticleDrawExt, 9);
    Function_Add("physics_particle_count", F_ParticleCount, 0);
    Function_Add("physics_particle_get_data", F_ParticleGetData, 2);
    Function_Add("physics_particle_get_data_particle", F_ParticleGetDataParticle, 2);
    Function_Add("physics_particle_group_begin", F_ParticleGroupBegin, 12);
    // The circle, box, polygon and add_point entries are registered with one argument more than
    // their functions read.
    Function_Add("physics_particle_group_circle", F_ParticleGroupCircle, 2);
    Function_Add("physics_particle_group_box", F_ParticleGroupBox, 3);
    Function_Add("physics_particle_group_polygon", F_ParticleGroupPolygon, 1);
    Function_Add("physics_particle_group_add_point", F_ParticleGroupAddPoint, 3);
    Function_Add("physics_particle_group_end", F_ParticleGroupEnd, 0);
    Function_Add("physics_particle_group_join", F_ParticleGroupJoin, 2);
    Function_Add("physics_particle_group_delete", F_ParticleGroupDelete, 1);
    Function_Add("physics_particle_group_count", F_ParticleGroupCount, 1);
    Function_Add("physics_particle_group_get_data", F_ParticleGroupGetData, 3);
    Function_Add("physics_particle_group_get_mass", F_ParticleGroupGetMass, 1);
    Function_Add("physics_particle_group_get_inertia", F_ParticleGroupGetInertia, 1);
    Function_Add("physics_particle_group_get_centre_x", F_ParticleGroupGetCentreX, 1);
    Function_Add("physics_particle_group_get_centre_y", F_ParticleGroupGetCentreY, 1);
    Function_Add("physics_particle_group_get_vel_x", F_ParticleGroupGetVelX, 1);
    Function_Add("physics_particle_group_get_vel_y", F_ParticleGroupGetVelY, 1);
    Function_Add("physics_particle_group_get_ang_vel", F_ParticleGroupGetAngVel, 1);
    Function_Add("physics_particle_group_get_x", F_ParticleGroupGetX, 1);
    Function_Add("physics_particle_group_get_y", F_ParticleGroupGetY, 1);
    Function_Add("physics_particle_group_get_angle", F_ParticleGroupGetAngle, 1);
    Function_Add("physics_particle_set_group_flags", F_ParticleSetGroupFlags, 2);
    Function_Add("physics_particle_get_group_flags", F_ParticleGetGroupFlags, 1);
    Function_Add("physics_particle_get_max_count", F_ParticleGetMaxCount, 0);
    Function_Add("physics_particle_get_radius", F_ParticleGetRadius, 0);
    Function_Add("physics_particle_get_density", F_ParticleGetDensity, 0);
    Function_Add("physics_particle_get_damping", F_ParticleGetDamping, 0);
    Function_Add("physics_particle_get_gravity_scale", F_ParticleGetGravityScale, 0);
    Function_Add("physics_particle_set_max_count", F_ParticleSetMaxCount, 1);
    Function_Add("physics_particle_set_radius", F_ParticleSetRadius, 1);
    Function_Add("physics_particle_set_density", F_ParticleSetDensity, 1);
    Function_Add("physics_particle_set_damping", F_ParticleSetDamping, 1);
    Function_Add("physics_particle_set_gravity_scale", F_ParticleSetGravityScale, 1);
}
