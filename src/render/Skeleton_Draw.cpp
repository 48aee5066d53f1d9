// Skeleton_Draw.cpp: a posed skeleton turned into triangles in the vertex batch (with slot blend modes when they
// are switched on, and clipping attachments), its bounds drawn as lines, and the bounds, slot and collision queries
// of skeleton sprites.
//
// Clipping: a clipping attachment's polygon clips the slots after it up to its end slot. The polygon is taken as
// convex (a concave one clips to its outline's convex parts poorly, as the exporter's own tools warn); each triangle
// is clipped against it and the rest fanned into triangles.
#include "render/Skeleton.h"

#include <algorithm>
#include <cmath>

#include "ds/DSServices.h"
#include "gpu/Batcher.h"
#include "gpu/Shader.h"
#include "graphics/DrawState.h"
#include "graphics/GPUState.h"
#include "graphics/TextureTable.h"
#include "render/RenderBuiltins.h"
#include "render/Sprite.h"
#include "world/Instance.h"

namespace {

// World positions of the slot being drawn; grows to the next power of two and is never shrunk.
std::vector<float> s_scratch;

// The buffer is shared by the whole file, so the pointer holds good until the next call that has
// to grow it, and that next call hands out the same memory again. Values from earlier slots stay
// in it, so a caller reads back no more than it has just written.
float* Scratch(size_t n) {
    if (s_scratch.size() < n) {
        // Capacity starts at 64 floats and doubles: a request for 8 gives 64, one for 100 gives
        // 128. Growing in doublings keeps reallocations rare as larger meshes turn up.
        size_t cap = 64;
        while (cap < n) cap <<= 1;
        s_scratch.resize(cap);
    }
    return s_scratch.data();
}

// Scales 0..1 to a byte, dropping the fraction: 0.5 gives 127.5 and so 127. The negated test sends
// NaN to 0 along with zero and negatives, and large values are capped before the cast, because
// converting a float outside the byte's range is undefined.
uint8_t ColourByte(float v) {
    const float b = v * 255.0f;
    if (!(b > 0)) return 0;
    return b >= 255 ? 255 : uint8_t(b);
}

// Source and destination blend factors for a slot's blend mode (normal, additive, multiply, screen).
void BlendFactors(SkBlendMode mode, uint32_t* src, uint32_t* dst) {
    // Each path writes both factors before it returns, so the caller may pass uninitialised
    // variables. Normal shares the default case with any value not listed.
    switch (mode) {
    case SkBlendMode::Additive: *src = 5, *dst = 2; return;
    case SkBlendMode::Multiply: *src = 9, *dst = 6; return;
    case SkBlendMode::Screen: *src = 2, *dst = 4; return;
    default: *src = 5, *dst = 6; return;
    }
}

struct Clipper {
    std::vector<float> polygon; // convex, counter-clockwise in the drawing's coordinates
    // Compared with the index in each slot's data, not with the slot's position in the draw order.
    int endSlot = -1;
    bool active = false;

    // Takes the clip polygon from the slot's current pose, replacing any clip still running.
    // ClipTriangle keeps what lies on the non-negative side of each edge, so the winding has to be
    // settled here first.
    void Start(const SkSlot& slot, const SkAttachment& clip) {
        polygon.assign(size_t(clip.worldVerticesLength), 0.0f);
        Sk_ComputeWorldVertices(slot, clip, 0, clip.worldVerticesLength, polygon.data(), 0, 2);
        // Sums the shoelace terms, giving twice the signed area; only the sign is used. The points
        // (0,0), (1,0), (1,1) sum to 1 and stay as they are, while the same points in reverse sum
        // to -1 and get turned round.
        float area = 0;
        const size_t n = polygon.size() / 2;
        for (size_t i = 0; i < n; ++i) {
            const size_t j = (i + 1) % n;
            area += polygon[2 * i] * polygon[2 * j + 1] - polygon[2 * j] * polygon[2 * i + 1];
        }
        if (area < 0) // make it counter-clockwise
            for (size_t i = 0; i < n / 2; ++i) {
                // Reverses the point order by swapping whole points from both ends, x and y
                // together. With five points, 0 swaps with 4 and 1 with 3, and the middle one
                // stays.
                std::swap(polygon[2 * i], polygon[2 * (n - 1 - i)]);
                std::swap(polygon[2 * i + 1], polygon[2 * (n - 1 - i) + 1]);
            }
        endSlot = clip.endSlot;
        // Fewer than three points enclose nothing, so such an attachment starts no clip and the
        // slots after it are drawn whole.
        active = n >= 3;
    }

    // One triangle (x, y, u, v per point) clipped; the result fanned into out (x, y, u, v per vertex).
    void ClipTriangle(const float* tri, std::vector<float>* out) const {
        // Cuts the shape by one polygon edge at a time (Sutherland-Hodgman): `in` holds what is
        // left so far and `next` collects what survives the current edge. The loop stops early
        // once nothing is left.
        std::vector<float> in(tri, tri + 12), next;
        const size_t n = polygon.size() / 2;
        for (size_t e = 0; e < n && !in.empty(); ++e) {
            const float ax = polygon[2 * e], ay = polygon[2 * e + 1];
            const float bx = polygon[2 * ((e + 1) % n)], by = polygon[2 * ((e + 1) % n) + 1];
            // Positive to the left of the edge a to b in a y-up reading: for the edge (0,0) to
            // (1,0), the point (0,1) gives 1 and is kept. Points exactly on the edge give 0 and
            // are kept too.
            auto side = [&](const float* p) { return (bx - ax) * (p[1] - ay) - (by - ay) * (p[0] - ax); };
            next.clear();
            const size_t m = in.size() / 4;
            for (size_t i = 0; i < m; ++i) {
                const float* p = &in[4 * i];
                const float* q = &in[4 * ((i + 1) % m)];
                const float sp = side(p), sq = side(q);
                if (sp >= 0) next.insert(next.end(), p, p + 4);
                if ((sp >= 0) != (sq >= 0)) {
                    // One end is at or above zero and the other is not, so the divisor cannot be
                    // zero. With sp = 3 and sq = -1, t is 0.75, three quarters of the way from p
                    // to q. The texture coordinates are interpolated with the position, so the
                    // image does not shift at the cut.
                    const float t = sp / (sp - sq);
                    for (int k = 0; k < 4; ++k) next.push_back(p[k] + (q[k] - p[k]) * t);
                }
            }
            in.swap(next);
        }
        const size_t m = in.size() / 4;
        // Fans the convex result from its first point: four points give (0,1,2) and (0,2,3).
        // Writing the test as i + 1 < m, rather than subtracting from the unsigned m, keeps an
        // empty result from wrapping round.
        for (size_t i = 1; i + 1 < m; ++i) {
            out->insert(out->end(), &in[0], &in[4]);
            out->insert(out->end(), &in[4 * i], &in[4 * i + 4]);
            out->insert(out->end(), &in[4 * (i + 1)], &in[4 * (i + 1) + 4]);
        }
    }
};

// Emits triangles (x, y, u, v per vertex) in batch-sized requests.
void EmitTriangles(D3DTexture* texture, const std::vector<float>& verts, uint32_t colour) {
    // The limit is rounded down to a multiple of 3 so that no triangle is split between two
    // requests: 16384 becomes 16383. A list of 39999 vertices then goes out as 16383, 16383 and
    // 7233.
    const int maxVerts = std::max(3, (std::min(GR_D3D_GetMaxBatchVerts(), 16384) / 3) * 3);
    const int total = int(verts.size() / 4);
    for (int start = 0; start < total; start += maxVerts) {
        const int n = std::min(maxVerts, total - start);
        auto* v = static_cast<VertexTextured*>(GR_D3D_AllocVerts(PR_TRIANGLELIST, texture, VF_TEXTURED, n));
        for (int i = 0; i < n; ++i) {
            // The list holds position first and texture coordinates second; the vertex structure
            // takes them the other way round, with the colour between them.
            const float* s = &verts[size_t(start + i) * 4];
            v[i] = VertexTextured{s[2], s[3], colour, s[0], s[1], g_GR_Depth};
        }
    }
}

// The tint-black cache: the user shader last seen by the renderer, its "qv_SpineTintBlackColour" uniform (-1 when it
// has none), the value last sent, and whether the value must be sent again (the shader changed).
struct TintBlackCache {
    const ShaderEntry* shader = nullptr;
    int handle = -1;
    float value[4] = {};
    bool resend = true;
};
// Kept between draws, so skeletons drawn one after another with the same shader and the same value
// cause no further flush.
TintBlackCache s_tintBlack;

// Looks the uniform up again when the user shader differs from the one last seen.
void TintBlackFollowShader() {
    const ShaderEntry* shader = Shader_GetPending();
    // With the same shader, `resend` keeps its state, so a send still owed from an earlier shader
    // change is made by the next slot that has something to send.
    if (shader == s_tintBlack.shader) return;
    s_tintBlack.shader = shader;
    s_tintBlack.handle = shader ? GR_D3D_FindUniform(shader, "qv_SpineTintBlackColour") : -1;
    s_tintBlack.resend = true;
}

// The slot's dark colour (zeros without one) times the draw colour, with the alpha: sent to the shader when it
// differs from the value last sent or the shader changed, after a flush of what was drawn with the old value.
void TintBlackForSlot(const SkSlot& slot, float cr, float cg, float cb, float alpha) {
    // Without a user shader, or with one that lacks the uniform, slots cost nothing here and the
    // batch is not broken.
    if (!s_tintBlack.shader || s_tintBlack.handle < 0) return;
    const float value[4] = {slot.hasDark ? slot.dark.r * cr : 0.0f, slot.hasDark ? slot.dark.g * cg : 0.0f,
                            slot.hasDark ? slot.dark.b * cb : 0.0f, alpha};
    // The comparison is exact, so even a tiny change of colour or alpha costs a flush. The alpha
    // compared is that of the draw call, not the slot's own.
    if (!s_tintBlack.resend && std::equal(value, value + 4, s_tintBlack.value)) return;
    Shader_FlushAndApply();
    std::copy(value, value + 4, s_tintBlack.value);
    s_tintBlack.resend = false;
    GR_D3D_SetUniformFArray(s_tintBlack.handle, 4, value);
}

void DrawLine(float x1, float y1, float x2, float y2) { Draw_Line(x1, y1, x2, y2); }

// Draws the four sides of the box, then the outline of each polygon; the index wraps so that the
// last point joins the first.
void DrawBounds(const SkBounds& b) {
    DrawLine(b.minX, b.minY, b.minX, b.maxY);
    DrawLine(b.minX, b.maxY, b.maxX, b.maxY);
    DrawLine(b.maxX, b.maxY, b.maxX, b.minY);
    DrawLine(b.maxX, b.minY, b.minX, b.minY);
    for (const auto& p : b.polygons) {
        const size_t n = p.size() / 2;
        for (size_t i = 0; i < n; ++i) {
            const size_t j = (i + 1) % n;
            DrawLine(p[2 * i], p[2 * i + 1], p[2 * j], p[2 * j + 1]);
        }
    }
}

// Which side of the line a to b the point is on, with the sign opposite to the one Clipper uses:
// the edge (0,0) to (1,0) and the point (0,1) give -1 here. The hit tests below depend on this
// sign, so the two formulas cannot be exchanged.
float Side(float ax, float ay, float bx, float by, float px, float py) {
    return (by - ay) * (px - ax) - (bx - ax) * (py - ay);
}

// A hit needs the point strictly on the negative side of all four edges, so a point on the border
// is outside. For a unit square with y down, A = (0,1) and B = (0,0), the centre gives -0.5 on the
// edge AB and passes.
bool PointInRegion(const float* v, float x, float y) {
    // Corners A, B, C, D: bottom-left, top-left, top-right, bottom-right.
    return Side(v[0], v[1], v[2], v[3], x, y) < 0 && Side(v[4], v[5], v[6], v[7], x, y) < 0 &&
           Side(v[2], v[3], v[4], v[5], x, y) < 0 && Side(v[6], v[7], v[0], v[1], x, y) < 0;
}

// Needs the point strictly on the positive side of every edge, the reverse of the region and mesh
// tests. The negated comparison also turns down points on an edge and NaN results.
bool PointInBoundingBox(const std::vector<float>& p, float x, float y) {
    const size_t n = p.size() / 2;
    if (n < 2) return false;
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        if (!(Side(p[2 * i], p[2 * i + 1], p[2 * j], p[2 * j + 1], x, y) > 0)) return false;
    }
    return true;
}

// Tests the triangles one by one and stops at the first hit. A triangle with an index beyond the
// vertices in `v` is skipped, and one or two leftover indices at the end of the list are ignored.
bool PointInMesh(const SkAttachment& mesh, const std::vector<float>& v, float x, float y) {
    for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
        const size_t i0 = mesh.triangles[t] * 2u, i1 = mesh.triangles[t + 1] * 2u, i2 = mesh.triangles[t + 2] * 2u;
        if (i0 + 1 >= v.size() || i1 + 1 >= v.size() || i2 + 1 >= v.size()) continue;
        if (Side(v[i0], v[i0 + 1], v[i1], v[i1 + 1], x, y) < 0 && Side(v[i1], v[i1 + 1], v[i2], v[i2 + 1], x, y) < 0 &&
            Side(v[i2], v[i2 + 1], v[i0], v[i0 + 1], x, y) < 0)
            return true;
    }
    return false;
}

} // namespace

// A coordinate as an integer: beyond the int range (a skeleton scaled past reason) it saturates, NaN gives 0.
static int ToInt(float v) {
    // NaN is the one value unequal to itself. It must be caught before the clamp, which would pass
    // it on to a cast whose result is undefined.
    if (!(v == v)) return 0;
    // The limit is the largest float below 2^31, so the cast cannot overflow. The cast cuts toward
    // zero: 2.9 gives 2 and -2.9 gives -2.
    return int(std::clamp(v, -2147483520.0f, 2147483520.0f));
}

// ---- rendering ----

void Skeleton_ForgetTintBlack() { s_tintBlack = TintBlackCache{}; }

// Expects a skeleton whose world transforms are already up to date, since it computes vertices
// from the bones but does not pose them. Slots are drawn in draw order, so later ones cover
// earlier ones.
void CSkeletonSprite::DrawSkeleton(const SkSkeleton& skeleton, uint32_t colour, float alpha) {
    const bool blendModes = g_DrawSwitches.skeletonBlendModes;
    uint32_t saved[4] = {};
    // The factors are changed slot by slot below, so the caller's four are saved here and put back
    // at the end. With the switch off, blending is left alone throughout.
    if (blendModes) {
        saved[0] = GPUState_GetRenderState(RS_SRCBLEND);
        saved[1] = GPUState_GetRenderState(RS_DESTBLEND);
        saved[2] = GPUState_GetRenderState(RS_SRCBLENDALPHA);
        saved[3] = GPUState_GetRenderState(RS_DESTBLENDALPHA);
    }
    // Red is in the lowest byte, then green, then blue: 0x0000FF gives cr = 1 and cg = cb = 0. The
    // top byte is ignored, as opacity comes from `alpha`.
    const float cr = float(colour & 0xFF) / 255.0f, cg = float((colour >> 8) & 0xFF) / 255.0f;
    const float cb = float((colour >> 16) & 0xFF) / 255.0f;
    // Must run before the slots, because TintBlackForSlot relies on the uniform handle looked up
    // here.
    TintBlackFollowShader();
    Clipper clipper;
    std::vector<float> tris, clipped;
    for (const SkSlot* slot : skeleton.drawOrder) {
        const SkAttachment* a = slot->attachment;
        if (!a) {
            // An empty slot draws nothing but can still be the end slot of a clip. Without this
            // check the clip would run on over later slots.
            if (clipper.active && clipper.endSlot == slot->data->index) clipper.active = false;
            continue;
        }
        TintBlackForSlot(*slot, cr, cg, cb, alpha);
        if (a->type == SkAttachmentType::Clipping) {
            clipper.Start(*slot, *a);
            continue;
        }
        tris.clear();
        if (a->type == SkAttachmentType::Region) {
            float* w = Scratch(8);
            Sk_RegionWorldVertices(*a, *slot->bone, w);
            // Two triangles that share the diagonal from corner 0 to corner 2; positions and
            // texture coordinates use the same corner numbers.
            static const int kQuad[6] = {0, 1, 2, 2, 3, 0};
            for (int i : kQuad) tris.insert(tris.end(), {w[2 * i], w[2 * i + 1], a->uvs8[2 * i], a->uvs8[2 * i + 1]});
        } else if (a->type == SkAttachmentType::Mesh && a->worldVerticesLength > 0) {
            float* w = Scratch(size_t(a->worldVerticesLength));
            Sk_ComputeWorldVertices(*slot, *a, 0, a->worldVerticesLength, w, 0, 2);
            // The length counts floats, two per point. Indices are held against this count rather
            // than the buffer's size, since the buffer may be larger and hold another slot's
            // positions beyond it.
            const size_t count = size_t(a->worldVerticesLength);
            for (uint16_t i : a->triangles)
                if (size_t(i) * 2 + 1 < count && size_t(i) * 2 + 1 < a->uvs.size())
                    tris.insert(tris.end(), {w[2 * i], w[2 * i + 1], a->uvs[2 * i], a->uvs[2 * i + 1]});
        }
        // Attachments of other types leave the list empty, and a missing texture skips the draw.
        // In both cases control still reaches the clip's end test below.
        if (!tris.empty() && a->texture >= 0 && Texture_Exists(a->texture)) {
            if (blendModes) {
                uint32_t src, dst;
                BlendFactors(slot->data->blendMode, &src, &dst);
                GPUState_SetRenderState(RS_SRCBLEND, src);
                GPUState_SetRenderState(RS_DESTBLEND, dst);
                GPUState_SetRenderState(RS_SRCBLENDALPHA, src);
                GPUState_SetRenderState(RS_DESTBLENDALPHA, dst);
            }
            const SkColor& k = skeleton.color;
            // Each channel multiplies the skeleton, slot, attachment and draw values, and is cut
            // to a byte only once, at the end: 0.5 * 0.5 * 1 * 1 gives 63.75 and so 63. The bytes
            // are packed with red lowest, as in the incoming colour.
            const uint32_t c = uint32_t(ColourByte(k.r * slot->color.r * a->color.r * cr)) |
                               uint32_t(ColourByte(k.g * slot->color.g * a->color.g * cg)) << 8 |
                               uint32_t(ColourByte(k.b * slot->color.b * a->color.b * cb)) << 16 |
                               uint32_t(ColourByte(k.a * slot->color.a * a->color.a * alpha)) << 24;
            if (clipper.active) {
                clipped.clear();
                // Twelve floats make one triangle: three vertices of x, y, u, v. The swap then
                // lets the code below emit the clipped list in place of the full one, and the clip
                // may have removed everything.
                for (size_t t = 0; t + 12 <= tris.size(); t += 12) clipper.ClipTriangle(&tris[t], &clipped);
                tris.swap(clipped);
            }
            if (!tris.empty()) EmitTriangles(Texture_GetBackend(a->texture), tris, c);
        }
        // Tested after the drawing, so the end slot itself is still clipped.
        if (clipper.active && clipper.endSlot == slot->data->index) clipper.active = false;
    }
    if (blendModes) {
        GPUState_SetRenderState(RS_SRCBLEND, saved[0]);
        GPUState_SetRenderState(RS_DESTBLEND, saved[1]);
        GPUState_SetRenderState(RS_SRCBLENDALPHA, saved[2]);
        GPUState_SetRenderState(RS_DESTBLENDALPHA, saved[3]);
    }
}

void CSkeletonSprite::Draw(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, float angle,
                           uint32_t colour, float alpha) {
    if (!IsValid()) return;
    // The y-down mode is process-wide, so each entry point sets it before posing instead of
    // relying on what ran earlier.
    Sk_SetYDown(true);
    CInstance* inst = Skeleton_CurrentInstance;
    CSkeletonInstance* state = Skeleton_InstanceState(inst);
    // The instance's own state serves only when it is a state of this sprite (an instance drawing another
    // skeleton sprite in its draw event draws that one, not its own).
    if (state && state->bundle == bundle) {
        if (!state->skeleton) return;
        // Read before the pose, because the state may be gone or replaced once the pose has run.
        const bool collision = state->drawCollision;
        state->Pose(frame, x, y, xscale, yscale, angle, inst, sprite);
        // The pose may have run the instance's events; its state is looked up again.
        state = Skeleton_InstanceState(inst);
        if (!state || state->bundle != bundle || !state->skeleton) return;
        DrawSkeleton(*state->skeleton, colour, alpha);
        if (collision) DrawBounds(state->bounds);
        return;
    }
    // Passes no instance and no names, so drawing this sprite does not touch the state the
    // instance keeps for another one.
    DrawWith(sprite, nullptr, nullptr, frame, x, y, xscale, yscale, angle, colour, alpha, nullptr);
}

namespace {

// A named animation or skin is set only when it differs from the current one, so drawing the same
// animation repeatedly does not set it anew. Null is passed on each time.
void SwitchAnimationAndSkin(CSkeletonInstance* s, const char* animation, const char* skin) {
    if (animation) {
        if (s->GetAnimationName(0) != animation) s->SetAnimation(animation);
    } else {
        s->SetAnimation(nullptr);
    }
    if (skin) {
        if (s->GetSkin() != skin) s->SetSkin(skin);
    } else {
        s->SetSkin(nullptr);
    }
}

} // namespace

void CSkeletonSprite::DrawWith(CSprite* sprite, const char* animation, const char* skin, float frame, float x, float y,
                               float xscale, float yscale, float angle, uint32_t colour, float alpha, CInstance* inst) {
    if (!IsValid()) return;
    Sk_SetYDown(true);
    // The holder supplies the state and must outlive the last use of `s`, so it stays in scope
    // until the drawing is done.
    SkeletonStateHolder holder(this, inst);
    CSkeletonInstance* s = holder.get();
    if (!s || !s->skeleton) return;
    SwitchAnimationAndSkin(s, animation, skin);
    // Poses without an instance even when one was given. The skeleton is tested again afterwards,
    // before it is drawn.
    s->Pose(frame, x, y, xscale, yscale, angle, nullptr, sprite);
    if (s->skeleton) DrawSkeleton(*s->skeleton, colour, alpha);
}

// Poses by time in seconds where the other draws take a frame. The animation and skin are set
// without comparing them first, null included.
void CSkeletonSprite::DrawAtTime(const char* animation, const char* skin, float seconds, float x, float y, float xscale,
                                 float yscale, float angle, uint32_t colour, float alpha) {
    if (!IsValid()) return;
    Sk_SetYDown(true);
    SkeletonStateHolder holder(this, nullptr);
    CSkeletonInstance* s = holder.get();
    if (!s || !s->skeleton) return;
    s->SetAnimation(animation);
    s->SetSkin(skin);
    s->PoseAtTime(seconds, x, y, xscale, yscale, angle);
    DrawSkeleton(*s->skeleton, colour, alpha);
}

// Poses and changes a copy, so the source keeps its own animation, skin and slots. The copy is
// released by the Destroy at the end; a return added between the two would leak it.
void CSkeletonSprite::DrawInstanceCopy(const CSkeletonInstance& source, const char* animation, const char* skin,
                                       float frame, float x, float y, float xscale, float yscale, float angle,
                                       uint32_t colour, float alpha) {
    if (!IsValid() || !source.skeleton) return;
    Sk_SetYDown(true);
    CSkeletonInstance* c = CSkeletonInstance::Copy(source);
    if (c->skeleton) {
        if (animation) c->SetAnimation(animation);
        if (skin)
            c->SetSkin(skin); // else the source's skin, which the copy has
        else
            c->skeleton->SetSlotsToSetupPose();
        // The pose comes before the slot copying, so that the source's attachments replace
        // whatever the pose left in the slots. No second pose is needed, as the attachments do not
        // move the bones.
        c->Pose(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
        // The source's slot attachments carry over (those made by script included).
        for (const SkSlot& from : source.skeleton->slots) {
            SkSlot* to = c->skeleton->FindSlot(from.data->name);
            if (!to) continue;
            if (!from.attachment) {
                to->attachment = nullptr;
            } else {
                // Looks the attachment up by name among the copy's own, so the copy's slot does
                // not point into the source. A slot with no match keeps what the pose gave it.
                for (const auto& a : c->created)
                    if (a->name == from.attachment->name) {
                        to->attachment = a.get();
                        break;
                    }
            }
        }
        DrawSkeleton(*c->skeleton, colour, alpha);
    }
    CSkeletonInstance::Destroy(c);
}

void CSkeletonSprite::DrawCollision(CSprite* sprite, const char* animation, float frame, float x, float y, float xscale,
                                    float yscale, float angle) {
    if (!IsValid()) return;
    Sk_SetYDown(true);
    SkeletonStateHolder holder(this, nullptr);
    CSkeletonInstance* s = holder.get();
    if (!s || !s->skeleton) return;
    s->SetAnimation(animation);
    s->Pose(frame, x, y, xscale, yscale, angle, nullptr, sprite);
    // Draws the state's bounds as they stand after the pose: the box and the polygons, without the
    // skeleton's images.
    DrawBounds(s->bounds);
}

void CSkeletonSprite::FindSlotsAt(CSprite* sprite, CInstance* inst, const char* animation, const char* skin,
                                  float frame, float x, float y, float xscale, float yscale, float angle, float px,
                                  float py, int list) {
    if (!IsValid() || !DS_ListExists(list)) return;
    // Cleared before the state is obtained, so a later failure leaves an empty list rather than
    // the results of an earlier query.
    DS_ListClear(list);
    Sk_SetYDown(true);
    SkeletonStateHolder holder(this, inst);
    CSkeletonInstance* s = holder.get();
    if (!s || !s->skeleton) return;
    // On a lasting state, null means keep the current animation or skin; on a temporary one null
    // is passed on. The pose below likewise receives the instance only when the state is not
    // temporary.
    if (!holder.temporary()) {
        if (animation) s->SetAnimation(animation);
        if (skin) s->SetSkin(skin);
    } else {
        s->SetAnimation(animation);
        s->SetSkin(skin);
    }
    s->Pose(frame, x, y, xscale, yscale, angle, holder.temporary() ? nullptr : inst, sprite);
    if (!s->skeleton) return;
    std::vector<std::string> hits;
    std::vector<float> w;
    for (const SkSlot* slot : s->skeleton->drawOrder) {
        const SkAttachment* a = slot->attachment;
        if (!a) continue;
        bool hit = false;
        if (a->type == SkAttachmentType::Region) {
            float v[8];
            Sk_RegionWorldVertices(*a, *slot->bone, v);
            hit = PointInRegion(v, px, py);
        } else if (a->type == SkAttachmentType::BoundingBox || a->type == SkAttachmentType::Mesh) {
            // The vertices are in world space, as is the query point, so no conversion is needed.
            // Types other than region, bounding box and mesh are not hit.
            w.assign(size_t(a->worldVerticesLength), 0.0f);
            Sk_ComputeWorldVertices(*slot, *a, 0, a->worldVerticesLength, w.data(), 0, 2);
            hit = a->type == SkAttachmentType::BoundingBox ? PointInBoundingBox(w, px, py) : PointInMesh(*a, w, px, py);
        }
        if (hit) hits.push_back(slot->data->name);
    }
    // Hits were collected from back to front, so walking them backwards puts the topmost slot
    // first: a body drawn before an arm is listed after it.
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) DS_ListAddString(list, it->c_str());
}

// ---- bounds and collisions ----

bool CSkeletonInstance::CurrentBox(IBox* out) const {
    // Reports the bounds from their last update without posing anything, and leaves `out`
    // untouched on failure. Adding 0.5 before the cut rounds to the nearest pixel: 10.6 gives 11
    // and 10.4 gives 10.
    if (!skeleton || bounds.Count() == 0) return false;
    *out = IBox{ToInt(bounds.minX + 0.5f), ToInt(bounds.minY + 0.5f), ToInt(bounds.maxX + 0.5f),
                ToInt(bounds.maxY + 0.5f)};
    return true;
}

bool CSkeletonInstance::GetMinMax(float* minX, float* minY, float* maxX, float* maxY) {
    if (!skeleton || bounds.Count() == 0) return false;
    // The order matters: the polygons are built from the bones' world transforms, so these have to
    // be refreshed first.
    skeleton->UpdateWorldTransform();
    bounds.Update(*skeleton, true);
    *minX = bounds.minX, *minY = bounds.minY, *maxX = bounds.maxX, *maxY = bounds.maxY;
    return true;
}

int CSkeletonInstance::GetBoundingBoxCount() {
    if (!skeleton) return 0;
    // The world transforms are not refreshed here, because the count depends on which attachments
    // the slots show, not on where the bones are.
    bounds.Update(*skeleton, true);
    return bounds.Count();
}

bool CSkeletonInstance::GetBoundingBox(int n, std::string* name, std::vector<float>* points) {
    if (!skeleton || n < 0 || n >= bounds.Count()) return false;
    *name = bounds.boundingBoxes[size_t(n)]->name;
    skeleton->UpdateWorldTransform();
    bounds.Update(*skeleton, true);
    // The refresh rebuilds the polygon list, which may now be shorter than when `n` was first
    // checked. On this failure the name has already been written but the points have not.
    if (n >= bounds.Count()) return false;
    *points = bounds.polygons[size_t(n)];
    return true;
}

namespace {

// The distance between the integer points tried in a box: 1, or more for a box so large (a skeleton scaled up a
// thousand times) that every point would be millions of tests.
int TryStep(int x0, int y0, int x1, int y1) {
    // Computed in doubles because the corners can lie at both ends of the int range, where an int
    // subtraction would overflow. A box of 10000 by 10000 points gives 1e8 / 4e6 = 25 and so a
    // step of 5; up to 4 million points the step stays 1.
    const double area = (double(x1) - x0 + 1) * (double(y1) - y0 + 1);
    return area > 4e6 ? int(std::ceil(std::sqrt(area / 4e6))) : 1;
}

// Moves the state to the placement being tested and leaves it there, so a collision query changes
// the pose that later readers of the bounds will find.
void PoseFor(CSkeletonInstance* s, const CSkeletonInstance::Placement& p) {
    Sk_SetYDown(true);
    s->Pose(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, nullptr, nullptr);
}

} // namespace

bool CSkeletonInstance::CollisionPoint(const Placement& p, float px, float py) {
    if (!skeleton) return false;
    PoseFor(this, p);
    return bounds.ContainsPoint(px, py) >= 0;
}

bool CSkeletonInstance::CollisionLine(const Placement& p, float x1, float y1, float x2, float y2) {
    if (!skeleton) return false;
    PoseFor(this, p);
    return bounds.IntersectsSegment(x1, y1, x2, y2);
}

bool CSkeletonInstance::CollisionRectangle(const Placement& p, float x1, float y1, float x2, float y2) {
    if (!skeleton) return false;
    PoseFor(this, p);
    // Tests the diagonal as well as the four sides: a small polygon around (5,5) in a rectangle
    // from (0,0) to (10,10) touches no side but meets the diagonal.
    return bounds.IntersectsSegment(x1, y1, x2, y2) || bounds.IntersectsSegment(x1, y1, x2, y1) ||
           bounds.IntersectsSegment(x2, y1, x2, y2) || bounds.IntersectsSegment(x2, y2, x1, y2) ||
           bounds.IntersectsSegment(x1, y2, x1, y1);
}

bool CSkeletonInstance::CollisionEllipse(const Placement& p, float left, float top, float right, float bottom) {
    if (!skeleton) return false;
    PoseFor(this, p);
    if (bounds.Count() == 0) return false;
    const int cx = ToInt((left + right) / 2), cy = ToInt((top + bottom) / 2);
    const int rx = ToInt((right - left) / 2), ry = ToInt((bottom - top) / 2);
    // Radii are cut to whole numbers, so an ellipse less than two units wide or high hits nothing.
    // This also keeps the divisions below from dividing by zero.
    if (rx <= 0 || ry <= 0) return false;
    // Only the overlap of the skeleton's box and the ellipse's box is searched; when they do not
    // overlap, the loops do not run.
    const int x0 = ToInt(std::max(bounds.minX, left)), x1 = ToInt(std::min(bounds.maxX, right));
    const int y0 = ToInt(std::max(bounds.minY, top)), y1 = ToInt(std::min(bounds.maxY, bottom));
    const int step = TryStep(x0, y0, x1, y1);
    // The counters are 64-bit because the limits may be close to the largest int, where adding the
    // step to an int would overflow.
    for (int64_t j = y0; j <= y1; j += step)
        for (int64_t i = x0; i <= x1; i += step) {
            // Scales the ellipse to a unit circle. With cx = 10 and rx = 4, the column 12 gives u
            // = 0.5; with v = 0.5 the sum is 0.5 and the point is inside, with v = 0.9 it is 1.06
            // and the point is skipped.
            const float u = float(i - cx) / float(rx), v = float(j - cy) / float(ry);
            if (u * u + v * v > 1) continue;
            if (bounds.ContainsPoint(float(i), float(j)) >= 0) return true;
        }
    return false;
}

// Each skeleton is posed at its own placement, so `other` has to be a separate state: the second
// pose would otherwise replace the first. The edges of its polygons are then tested against this
// one's.
bool CSkeletonInstance::CollisionSkeleton(const Placement& p, CSkeletonInstance& other, const Placement& op) {
    if (!skeleton || !other.skeleton) return false;
    PoseFor(this, p);
    PoseFor(&other, op);
    for (const auto& poly : other.bounds.polygons) {
        const size_t n = poly.size() / 2;
        for (size_t j = 0; j < n; ++j) {
            const size_t k = (j + 1) % n;
            if (bounds.IntersectsSegment(poly[2 * j], poly[2 * j + 1], poly[2 * k], poly[2 * k + 1])) return true;
        }
    }
    return false;
}

bool CSkeletonInstance::CollisionMask(const Placement& p, CSprite* other, const IBox& box, int otherFrame, float ox,
                                      float oy, float oxs, float oys, float oangle) {
    if (!skeleton || !other || other->frameCount < 1) return false;
    PoseFor(this, p);
    if (bounds.Count() == 0) return false;
    // The masks are prepared before one is fetched. A null mask is accepted and makes the sprite's
    // whole rectangle solid.
    other->PrepareMasks();
    const uint8_t* mask = other->MaskForFrame(otherFrame);
    // The angle is negated to undo the sprite's rotation, taking world points back into its image.
    const float t = -oangle * kDegRad, sn = std::sin(t), cs = std::cos(t);
    const int x0 = ToInt(std::max(bounds.minX, float(box.left))), x1 = ToInt(std::min(bounds.maxX, float(box.right)));
    const int y0 = ToInt(std::max(bounds.minY, float(box.top))), y1 = ToInt(std::min(bounds.maxY, float(box.bottom)));
    // Must stay ahead of the loops, which divide by both scales.
    if (oxs == 0 || oys == 0) return false;
    const int step = TryStep(x0, y0, x1, y1);
    for (int64_t j = y0; j <= y1; j += step)
        for (int64_t i = x0; i <= x1; i += step) {
            // Undoes the placement in reverse: subtract the position, rotate back, divide by the
            // scale, add the origin. At 90 degrees and scale 1, sn is -1 and cs is 0, so a point
            // 10 above the position lands 10 to the right of the origin in the image.
            const int mx = ToInt(((float(j) - oy) * sn + (float(i) - ox) * cs) / oxs + float(other->originX));
            const int my = ToInt(((float(j) - oy) * cs - (float(i) - ox) * sn) / oys + float(other->originY));
            if (mx < 0 || my < 0 || mx >= other->width || my >= other->height) continue;
            // One byte per pixel, row by row: in a mask 16 wide, the pixel (3, 2) is at 3 + 16 * 2
            // = 35. The range check above has to come first, and this cheap lookup spares the
            // polygon test for empty pixels.
            if (mask && !mask[size_t(mx) + size_t(other->width) * size_t(my)]) continue;
            if (bounds.ContainsPoint(float(i), float(j)) >= 0) return true;
        }
    return false;
}
