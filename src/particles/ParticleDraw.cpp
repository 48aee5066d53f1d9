// ParticleDraw.cpp: drawing a system's particles (sprites, the game's embedded shape images, or the built-in shape
// textures straight into the vertex batch), the older mode's depth walk, and the shape textures.
#include <cmath>

#include "foundation/BuiltinImages.h"
#include "gpu/Batcher.h"
#include "gpu/Textures.h"
#include "graphics/EmbeddedImages.h"
#include "graphics/GPUState.h"
#include "graphics/TextureTable.h"
#include "particles/Particles.h"
#include "render/Sprite.h"
#include "world/WorldServices.h"

namespace {

// NextDepthBelow returns this when it finds no further depth. The search starts from it with a
// strict comparison, so a system at -1e9 or lower is not reported.
constexpr float kNoDepth = -1e9f;

// Shape n: entry n of the program's built-in image table.
D3DTexture* s_shapeTextures[PARTICLE_SHAPE_COUNT] = {};
// The game's images named after the shapes, which take the built-in ones' place.
TPageEntry* s_shapeImages[PARTICLE_SHAPE_COUNT] = {};

const char* const kShapeNames[PARTICLE_SHAPE_COUNT] = {
    "pt_shape_pixel",     "pt_shape_disk",  "pt_shape_square", "pt_shape_line",  "pt_shape_star",
    "pt_shape_circle",    "pt_shape_ring",  "pt_shape_sphere", "pt_shape_flare", "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke",  "pt_shape_snow"};

// Keeps the low 24 bits and puts alpha in the top byte, truncated: 0.5 gives 127.5, so 127. The
// test is written as !(a > 0) so that NaN also becomes 0 before the cast, and alpha above 1 is
// held at 255.
uint32_t ShapeColour(uint32_t colour, float alpha) {
    const float a = std::trunc(alpha * 255.0f);
    const uint32_t byte = !(a > 0) ? 0 : a > 255 ? 255 : uint32_t(a);
    return (colour & 0xFFFFFF) | byte << 24;
}

// Writes two triangles into the batch around a centre cut to whole units. Corners reach 32 units
// from it at scale 1, so a scale of 0.5 gives a 32 by 32 quad.
void DrawShapeQuad(D3DTexture* texture, float X, float Y, float xscale, float yscale, float angle, uint32_t colour) {
    auto* v = static_cast<VertexTextured*>(GR_D3D_AllocVerts(PR_TRIANGLELIST, texture, VF_TEXTURED, 6));
    if (!v) return;
    const float cx = std::trunc(X), cy = std::trunc(Y);
    const float l = -32 * xscale, r = 32 * xscale, t = -32 * yscale, b = 32 * yscale;
    const float corners[6][4] = {{l, t, 0, 0}, {r, t, 1, 0}, {r, b, 1, 1}, {r, b, 1, 1}, {l, b, 0, 1}, {l, t, 0, 0}};
    const bool rotated = std::fabs(angle) >= 0.0001f;
    const float a = angle * 3.14159265f / 180.0f;
    const float c = rotated ? std::cos(a) : 1, s = rotated ? std::sin(a) : 0;
    for (int i = 0; i < 6; ++i) {
        const float dx = corners[i][0], dy = corners[i][1];
        v[i].u = corners[i][2];
        v[i].v = corners[i][3];
        v[i].colour = colour;
        // A positive angle turns the quad towards smaller y: at 90 degrees the corner offset (32,
        // 0) becomes (0, -32).
        v[i].x = rotated ? cx + c * dx + s * dy : cx + dx;
        v[i].y = rotated ? cy - s * dx + c * dy : cy + dy;
        v[i].z = g_GR_Depth;
    }
}

// Switches between normal and additive blending only when the particle asks for the other one.
struct BlendScope {
    // Starts false, so the scope relies on normal blending being set when it is entered.
    bool additive = false;
    void Want(bool on) {
        if (on != additive) GPUState_SetBlendMode(on ? 1 : 0);
        additive = on;
    }
    // Puts normal blending back on every way out of the drawing loop, including its early returns.
    ~BlendScope() {
        if (additive) GPUState_SetBlendMode(0);
    }
};

// Accepts null, so the table walks can pass freed slots straight in.
bool DrawnAutomatically(const CParticleSystem* ps) { return ps && ps->automaticDraw; }

} // namespace

void ParticleSystem_Draw(int s, int first, int end, int step) {
    const CParticleSystem* ps = ParticleSystem_Get(s);
    if (!ps || step == 0) return;
    BlendScope blend;
    // end is exclusive and may be -1 for a backward walk. The other two tests stop a walk whose
    // first or end lies outside the particles.
    for (int i = first; i != end && i >= 0 && i < ps->count; i += step) {
        const CParticle& p = ps->particles[size_t(i)];
        // Ends the whole walk, not just this particle, and keeps the stretch division below away
        // from zero.
        if (p.lifetime <= 0) return;
        const CParticleType* t = ParticleType_Get(p.type);
        if (!t) continue;
        CSprite* sprite = Sprite_Get(t->sprite);
        TPageEntry* image = nullptr;
        D3DTexture* texture = nullptr;
        if (!sprite) {
            // A shape outside the table ends the system's drawing, as one past its end does.
            if (t->shape < 0 || t->shape >= PARTICLE_SHAPE_COUNT) return;
            image = TPE_FromHandle(int64_t(uintptr_t(s_shapeImages[t->shape])));
            texture = s_shapeTextures[t->shape];
            // With neither an embedded image nor a texture for the shape, the particle is skipped
            // and the walk goes on.
            if (!image && !texture) continue;
        }
        float frame = 0;
        if (sprite) {
            const int frames = sprite->frameCount;
            if (frames <= 0) return;
            // Without animation the frame stays at the offset. Stretch spreads the sprite over the
            // lifetime: age 15 of 30 with 8 frames gives 4 plus the offset. Otherwise the frame
            // moves on by one per unit of age. The 64-bit product keeps age times frames from
            // overflowing.
            if (!t->animate)
                frame = float(p.frameOffset);
            else if (t->stretch)
                frame = float(int64_t(p.age) * frames / p.lifetime + p.frameOffset); // lifetime above 0: tested above
            else
                frame = float(int64_t(p.frameOffset) + p.age);
        }
        // The seed shifts the wave so that particles of equal age need not wiggle in step, and
        // doubling it here gives the angle a different phase from the size.
        const float angle = p.angle + (t->angleRelative ? p.direction : 0) +
                            Particle_TriangleWave(p.age + 2 * p.seed, 16) * t->angleWiggle;
        const float size = p.size + Particle_TriangleWave(p.seed + p.age, 16) * t->sizeWiggle;
        const float xs = size * t->xscale, ys = size * t->yscale;
        const float X = ps->x + p.x, Y = ps->y + p.y;
        blend.Want(t->additive);
        // The angle is in degrees; TPE_Draw is the one call given radians. Its origin of 32, 32
        // matches the half width DrawShapeQuad uses.
        if (sprite)
            sprite->Draw(frame, X, Y, xs, ys, angle, p.colour, p.alpha);
        else if (image)
            TPE_Draw(image, 32, 32, X, Y, xs, ys, angle * 0.017453292f, p.colour, p.alpha);
        else
            DrawShapeQuad(texture, X, Y, xs, ys, angle, ShapeColour(p.colour, p.alpha));
    }
}

// On an empty system the backward walk begins at -1, which equals its end, so nothing is drawn.
void ParticleSystem_DrawNow(int s) {
    const CParticleSystem* ps = ParticleSystem_Get(s);
    if (!ps) return;
    if (ps->oldToNew)
        ParticleSystem_Draw(s, 0, ps->count, 1);
    else
        ParticleSystem_Draw(s, ps->count - 1, -1, -1);
}

void ParticleSystem_DrawIfAutomatic(int s) {
    if (DrawnAutomatically(ParticleSystem_Get(s))) ParticleSystem_DrawNow(s);
}

float ParticleSystem_GetMaxDepth() { return ParticleSystems_NextDepthBelow(INFINITY); }

// Feeding each result back in as d visits the distinct depths from greatest to least: systems at
// 50, 0 and 50 give 50, then 0, then kNoDepth. Freed slots and systems with automatic drawing off
// are passed over.
float ParticleSystems_NextDepthBelow(float d) {
    float best = kNoDepth;
    for (int s = 0; s < ParticleSystem_TableSize(); ++s) {
        const CParticleSystem* ps = ParticleSystem_Get(s);
        if (DrawnAutomatically(ps) && ps->depth < d && ps->depth > best) best = ps->depth;
    }
    return best;
}

void ParticleSystems_DrawAtDepth(float d) {
    for (int s = 0; s < ParticleSystem_TableSize(); ++s) {
        const CParticleSystem* ps = ParticleSystem_Get(s);
        if (DrawnAutomatically(ps) && std::fabs(ps->depth - d) < 0.01f) ParticleSystem_DrawNow(s);
    }
}

void Particles_CreateShapeTextures() {
    // Frees the old set first, so a repeated call doesn't leak textures.
    Particles_FreeShapeTextures();
    for (int n = 0; n < PARTICLE_SHAPE_COUNT; ++n) s_shapeTextures[n] = BuiltinImages_CreateTexture(n);
}

void Particles_FreeShapeTextures() {
    for (D3DTexture*& t : s_shapeTextures) {
        if (t) {
            // The batcher has to let go of the texture before it is freed, or it could be left
            // with a dead pointer.
            GR_D3D_ForgetBatchTexture(t);
            GR_D3D_FreeTexture(t);
        }
        t = nullptr;
    }
}

void Particles_FindShapeImages() {
    for (int n = 0; n < PARTICLE_SHAPE_COUNT; ++n) {
        const EmbeddedImage* e = EmbeddedImage_Find(kShapeNames[n], true);
        // A name that isn't found stores null, which makes the drawing fall back to the built-in
        // texture.
        s_shapeImages[n] = e ? e->entry : nullptr;
    }
}

void Particles_ForgetShapeImages() {
    // Drops the pointers without freeing anything; the entries belong to the embedded images.
    for (TPageEntry*& e : s_shapeImages) e = nullptr;
}
