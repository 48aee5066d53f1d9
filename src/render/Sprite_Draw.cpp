// Sprite_Draw.cpp: drawing one frame of a sprite in each of its forms (with transform, plain, for an instance, a
// part with four corner colours, a part, four free corners, stretched, tiled), the cull test, and the per-frame
// textures and entries of run-time frames.
//
// Bitmap frames go to the texture-page drawing of the texture table with the frame's entry; sprites with enabled
// nine-slice settings go to the nine-slice renderer where the form can express it, and stop the game where it cannot.
// Skeleton sprites go to their skeleton (Skeleton.h; the forms that cut or stretch frames draw nothing for them).
// Vector sprites go to their own renderer (Sprite_Vector.cpp) in the forms that draw whole frames.
#include <algorithm>
#include <cmath>

#include "foundation/Console.h"
#include "gamedata/Header.h"
#include "graphics/Camera.h"
#include "graphics/GraphicsCore.h"
#include "render/Skeleton.h"
#include "render/Sprite.h"
#include "value/Error.h"
#include "world/Instance.h"

bool g_SpriteCullEnabled = true;

namespace {

constexpr float kDegToRad = 3.1415927f / 180.0f;
constexpr uint32_t kAllBits = 0xFFFFFFFFu;
const char* const kNineSliceRefused =
    "This function can't be used to draw sprites that have nine-slice drawing enabled";

void ReportFailure(const CSprite* s) {
    DebugConsole->Output("Error attempting to draw sprite %s\n", s->name ? s->name : "<undefined>");
}

// The forms that cannot express nine slices stop the game when the sprite's nine-slice drawing is on.
bool RefuseNineSlice(const CSprite* s) {
    if (!s->NineSliceOn()) return false;
    Runtime_Error("%s", kNineSliceRefused);
    return true;
}

// The instance forms' frame: the image index truncated toward zero (NaN and values beyond the int range give 0).
int InstanceFrame(CInstance* inst) {
    const float f = inst->GetImageIndex();
    if (!(std::fabs(f) < 2147483520.0f)) return 0;
    return int(f);
}

// A skeleton sprite's frame position wrapped into the frames of the animation drawn: the state's track 0 when an
// instance with a state of this sprite is drawn, else the first animation at the sprite's rate; then the draw.
void DrawSkeletonAt(CSprite* s, float pos, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                    float alpha) {
    if (!s->skeleton || !s->skeleton->IsValid()) return;
    CSkeletonInstance* state = Skeleton_InstanceState(Skeleton_CurrentInstance);
    float n = 0;
    if (state && state->bundle == s->skeleton->bundle) {
        n = state->GetFrameCount(s, 0);
    } else if (!s->skeleton->bundle->data->animations.empty()) {
        const float fps = s->speedType == 1 ? Skeleton_FramesPerSecond() : s->playbackSpeed;
        n = fps * s->skeleton->bundle->data->animations[0]->duration;
    }
    if (n > 0 && std::isfinite(pos)) pos = std::fmod(std::fmod(pos, n) + n, n);
    s->skeleton->Draw(s, pos, x, y, xscale, yscale, angle, colour, alpha);
}

// The instance forms: the instance is the one being drawn for the call.
void DrawSkeletonInstance(CSprite* s, CInstance* inst, float xscale, float yscale, float angle, uint32_t colour,
                          float alpha) {
    CInstance* previous = Skeleton_CurrentInstance;
    Skeleton_CurrentInstance = inst;
    DrawSkeletonAt(s, inst->GetImageIndex(), inst->x, inst->y, xscale, yscale, angle, colour, alpha);
    Skeleton_CurrentInstance = previous;
}

} // namespace

bool Sprite_IsCulled(float cx, float cy, float radius) {
    GR_UpdateCullRect();
    const GraphicsCoreState& g = g_Graphics;
    const bool off = cx + radius < float(g.cullLeft) || cx - radius > float(g.cullRight) ||
                     cy + radius < float(g.cullTop) || cy - radius > float(g.cullBottom);
    if (!off) return false;
    if (g_GameHeader.newerRuntime && g_CameraManager) {
        const CCamera* camera = g_CameraManager->GetActiveCamera();
        if (camera && !camera->is2D) return false;
    }
    return true;
}

int CSprite::WrapFrame(int frame) const {
    int i = frame % frameCount;
    if (i < 0) i += frameCount;
    return i;
}

TPageEntry* CSprite::FrameEntry(int frame) const {
    if (frame < 0) return nullptr;
    if (!ownedEntries.empty()) return size_t(frame) < ownedEntries.size() ? ownedEntries[size_t(frame)].get() : nullptr;
    if (size_t(frame) >= frames.size() || !frames[size_t(frame)]) return nullptr;
    // A frame offset of the game file may name any bytes of the image: only a record the texture-page reader
    // read (and whose page number it turned into a texture id) is drawn.
    return TPE_FromHandle(int64_t(reinterpret_cast<uintptr_t>(frames[size_t(frame)])));
}

void CSprite::FreeFrameTextures() {
    for (const auto& e : ownedEntries) TPE_Unregister(e.get());
    ownedEntries.clear();
    for (int32_t id : textureIds)
        if (id >= 0) Texture_Free(id);
    textureIds.clear();
}

void CSprite::CreateFrameTextures() {
    FreeFrameTextures();
    if (bitmaps.empty()) return; // game-file frames draw from their pages
    for (CBitmap32& b : bitmaps) {
        const int id = Texture_CreateFromBitmap(&b);
        textureIds.push_back(id);
        if (id >= 0 && preload) Texture_Prefetch(id);
        auto e = std::make_unique<TPageEntry>();
        const int16_t w = int16_t(std::min(b.GetWidth(), 32767)), h = int16_t(std::min(b.GetHeight(), 32767));
        *e = TPageEntry{0, 0, w, h, 0, 0, w, h, w, h, int16_t(id)};
        TPE_Register(e.get());
        ownedEntries.push_back(std::move(e));
    }
}

void CSprite::Draw(float framePos, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                   float alpha) {
    if (kind == 2) {
        DrawSkeletonAt(this, framePos, x, y, xscale, yscale, angle, colour, alpha);
        return;
    }
    if (frameCount < 1 || kind > 1) return;
    const double f = std::floor(double(framePos));
    const int index = std::isfinite(f) && std::fabs(f) < 2147483647.0 ? WrapFrame(int(f)) : 0;
    if (!g_Graphics.threeD && g_SpriteCullEnabled) {
        const float r = std::max(std::fabs(float(cullRadius) * xscale), std::fabs(float(cullRadius) * yscale));
        if (Sprite_IsCulled(x, y, r)) return;
    }
    if (kind == 1) {
        DrawVector(index, float(originX), float(originY), x, y, xscale, yscale, angle, colour, alpha);
        return;
    }
    if (NineSliceOn()) {
        nineSlice->Draw(x, y, float(width) * xscale, float(height) * yscale, angle, colour, alpha, index, this);
        return;
    }
    if (!TPE_Draw(FrameEntry(index), float(originX), float(originY), x, y, xscale, yscale, angle * kDegToRad, colour,
                  alpha))
        ReportFailure(this);
}

void CSprite::DrawSimple(int frame, float x, float y) {
    if (kind == 2) {
        DrawSkeletonAt(this, float(frame), x, y, 1, 1, 0, kAllBits, 1.0f);
        return;
    }
    if (frameCount < 1 || kind > 1) return;
    const int index = WrapFrame(frame);
    if (g_SpriteCullEnabled && Sprite_IsCulled(x, y, float(cullRadius))) return;
    if (kind == 1) {
        DrawVector(index, float(originX), float(originY), x, y, 1, 1, 0, kAllBits, 1.0f);
        return;
    }
    if (NineSliceOn()) {
        nineSlice->Draw(x, y, float(width), float(height), 0, kAllBits, 1.0f, index, this);
        return;
    }
    if (!TPE_DrawAt(FrameEntry(index), x - float(originX), y - float(originY))) ReportFailure(this);
}

void CSprite::DrawInstance(CInstance* inst) {
    if (inst && kind == 2) {
        DrawSkeletonInstance(this, inst, inst->image_xscale, inst->image_yscale, inst->image_angle, inst->image_blend,
                             inst->image_alpha);
        return;
    }
    if (!inst || frameCount < 1 || kind > 1) return;
    if (!g_Graphics.threeD && g_SpriteCullEnabled) {
        const float r = std::max(std::fabs(float(cullRadius) * inst->image_xscale),
                                 std::fabs(float(cullRadius) * inst->image_yscale));
        if (Sprite_IsCulled(inst->x, inst->y, r)) return;
    }
    const int index = WrapFrame(InstanceFrame(inst));
    if (kind == 1) {
        DrawVector(index, float(originX), float(originY), inst->x, inst->y, inst->image_xscale, inst->image_yscale,
                   inst->image_angle, inst->image_blend, inst->image_alpha);
        return;
    }
    if (NineSliceOn()) {
        nineSlice->Draw(inst->x, inst->y, float(width) * inst->image_xscale, float(height) * inst->image_yscale,
                        inst->image_angle, inst->image_blend, inst->image_alpha, index, this);
        return;
    }
    if (!TPE_Draw(FrameEntry(index), float(originX), float(originY), inst->x, inst->y, inst->image_xscale,
                  inst->image_yscale, inst->image_angle * kDegToRad, inst->image_blend, inst->image_alpha))
        ReportFailure(this);
}

void CSprite::DrawRoomInstance(CInstance* inst) {
    if (inst && kind == 2) {
        DrawSkeletonInstance(this, inst, 1, 1, 0, kAllBits, 1.0f);
        return;
    }
    if (!inst || frameCount < 1 || kind > 1) return;
    if (g_SpriteCullEnabled && Sprite_IsCulled(inst->x, inst->y, float(cullRadius))) return;
    const int index = WrapFrame(InstanceFrame(inst));
    if (kind == 1) {
        DrawVector(index, float(originX), float(originY), inst->x, inst->y, 1, 1, 0, kAllBits, 1.0f);
        return;
    }
    if (NineSliceOn()) {
        nineSlice->Draw(inst->x, inst->y, float(width), float(height), 0, kAllBits, 1.0f, index, this);
        return;
    }
    if (!TPE_DrawAt(FrameEntry(index), inst->x - float(originX), inst->y - float(originY))) ReportFailure(this);
}

void CSprite::DrawGeneral(int frame, float left, float top, float w, float h, float x, float y, float xscale,
                          float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
    if (frameCount < 1 || kind != 0) return;
    const int index = WrapFrame(frame);
    const float a = angle * kDegToRad;
    if (g_SpriteCullEnabled) {
        // The circle around the drawn part: its centre is the part's centre carried through each scale and the
        // rotation, so mirrored draws (negative scales) are tested where they appear.
        const float c = std::cos(a), s = std::sin(a);
        const float hw = w * 0.5f * xscale, hh = h * 0.5f * yscale;
        const float cx = x + hw * c + hh * s, cy = y - hw * s + hh * c;
        if (Sprite_IsCulled(cx, cy, std::sqrt(hw * hw + hh * hh))) return;
    }
    if (RefuseNineSlice(this)) return;
    if (!TPE_DrawGeneral(FrameEntry(index), left, top, w, h, x, y, xscale, yscale, a, c1, c2, c3, c4, alpha))
        ReportFailure(this);
}

void CSprite::DrawPart(int frame, float left, float top, float w, float h, float x, float y, float xscale, float yscale,
                       uint32_t colour, float alpha) {
    if (frameCount < 1 || kind != 0) return;
    const int index = WrapFrame(frame);
    if (RefuseNineSlice(this)) return;
    if (!TPE_DrawPart(FrameEntry(index), left, top, w, h, x, y, xscale, yscale, 0, colour, alpha)) ReportFailure(this);
}

void CSprite::DrawPos(int frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                      uint32_t colour, float alpha) {
    if (frameCount < 1 || kind != 0) return;
    const int index = WrapFrame(frame);
    if (RefuseNineSlice(this)) return;
    if (!TPE_DrawPos(FrameEntry(index), x1, y1, x2, y2, x3, y3, x4, y4, colour, alpha)) ReportFailure(this);
}

void CSprite::DrawStretched(int frame, float x, float y, float w, float h, uint32_t colour, float alpha) {
    if (frameCount < 1 || !(w > 0) || !(h > 0) || width < 1 || height < 1 || kind > 1) return;
    const int index = WrapFrame(frame);
    if (kind == 1) {
        DrawVector(index, 0, 0, x, y, w / float(width), h / float(height), 0, colour, alpha);
        return;
    }
    if (NineSliceOn()) {
        nineSlice->Draw(x, y, w, h, 0, colour, alpha, index, this);
        return;
    }
    if (!TPE_Draw(FrameEntry(index), 0, 0, x, y, w / float(width), h / float(height), 0, colour, alpha))
        ReportFailure(this);
}

void CSprite::DrawTiled(int frame, float x, float y, float xscale, float yscale, bool tileX, bool tileY, float areaLeft,
                        float areaTop, float areaRight, float areaBottom, uint32_t colour, float alpha) {
    if (frameCount < 1 || kind > 1) return;
    const int index = WrapFrame(frame);
    if (kind == 1) {
        // The area is the region (left, top, width, height) the tiles cover.
        DrawVectorTiled(index, x, y, xscale, yscale, tileX, tileY, areaLeft, areaTop, areaRight, areaBottom, colour,
                        alpha);
        return;
    }
    (void)areaLeft, (void)areaTop, (void)areaRight, (void)areaBottom; // bitmap tiles cover the visible area
    if (RefuseNineSlice(this)) return;
    if (!TPE_DrawTiled(FrameEntry(index), float(originX), float(originY), x, y, xscale, yscale, tileX, tileY, colour,
                       alpha))
        ReportFailure(this);
}
