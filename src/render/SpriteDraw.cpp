// SpriteDraw.cpp: the room draw's and the layer walk's sprite draws, over the sprite's draw forms.
#include "render/SpriteDraw.h"

#include "graphics/TextureTable.h"
#include "render/Sprite.h"
#include "world/Instance.h"

#include <cmath>

namespace {

CInstance* s_current = nullptr;

// The frame index of a frame position: rounded down and wrapped into the frames; -1 without frames.
int FrameIndex(const CSprite* sprite, float frame) {
    if (!sprite || sprite->frameCount < 1) return -1;
    const double f = std::floor(double(frame));
    return sprite->WrapFrame(std::isfinite(f) && std::fabs(f) < 2147483647.0 ? int(f) : 0);
}

} // namespace

void SpriteDraw_Draw(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, float angle,
                     uint32_t colour, float alpha) {
    if (sprite) sprite->Draw(frame, x, y, xscale, yscale, angle, colour, alpha);
}

void SpriteDraw_DrawInstance(CInstance* inst) {
    if (!inst) return;
    if (CSprite* s = Sprite_Get(inst->sprite_index)) s->DrawInstance(inst);
}

void SpriteDraw_DrawPart(CSprite* sprite, float frame, float left, float top, float width, float height, float x,
                         float y, float xscale, float yscale, uint32_t colour, float alpha) {
    const int index = FrameIndex(sprite, frame);
    if (index >= 0) sprite->DrawPart(index, left, top, width, height, x, y, xscale, yscale, colour, alpha);
}

void SpriteDraw_DrawTiled(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, bool htiled,
                          bool vtiled, float areaLeft, float areaTop, float areaWidth, float areaHeight,
                          uint32_t colour, float alpha) {
    // Background layers tile from the layer's position itself: the sprite's origin is (0, 0) for the draw. The
    // sprite's own tiled form picks the renderer (vector sprites tile their shapes, an enabled nine-slice refuses).
    const int index = FrameIndex(sprite, frame);
    if (index < 0) return;
    const int32_t ox = sprite->originX, oy = sprite->originY;
    sprite->originX = sprite->originY = 0;
    sprite->DrawTiled(index, x, y, xscale, yscale, htiled, vtiled, areaLeft, areaTop, areaWidth, areaHeight, colour,
                      alpha);
    sprite->originX = ox;
    sprite->originY = oy;
}

void SpriteDraw_SetCurrentInstance(CInstance* inst) { s_current = inst; }
CInstance* SpriteDraw_CurrentInstance() { return s_current; }
