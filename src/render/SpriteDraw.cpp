// SpriteDraw.cpp: sprite frames, instances' default draws and backgrounds drawn from their texture-page entries.
#include "render/SpriteDraw.h"

#include "graphics/TextureTable.h"
#include "render/Background.h"
#include "render/Sprite.h"
#include "world/Instance.h"

#include <cmath>

namespace {

CInstance* s_current = nullptr;

constexpr float kRadians = 0.017453292f;

TPageEntry* Frame(CSprite* sprite, float frame)
{
    if (!sprite || sprite->frames.empty())
        return nullptr;
    const int count = int(sprite->frames.size());
    double f = std::floor(double(frame));
    if (!std::isfinite(f))
        f = 0;
    int index = int(std::fmod(f, double(count)));
    if (index < 0)
        index += count;
    // Entries in the game image are plain records; the texture table never writes through this pointer.
    return reinterpret_cast<TPageEntry*>(const_cast<uint8_t*>(sprite->frames[size_t(index)]));
}

TPageEntry* EntryOf(const CBackground* bg)
{
    return bg && bg->entry ? reinterpret_cast<TPageEntry*>(const_cast<uint8_t*>(bg->entry)) : nullptr;
}

} // namespace

void SpriteDraw_Draw(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, float angle,
                     uint32_t colour, float alpha)
{
    if (TPageEntry* e = Frame(sprite, frame))
        TPE_Draw(e, float(sprite->originX), float(sprite->originY), x, y, xscale, yscale, angle * kRadians, colour,
                 alpha);
}

void SpriteDraw_DrawInstance(CInstance* inst)
{
    if (!inst)
        return;
    SpriteDraw_Draw(Sprite_Get(inst->sprite_index), inst->image_index, inst->x, inst->y, inst->image_xscale,
                    inst->image_yscale, inst->image_angle, inst->image_blend, inst->image_alpha);
}

void SpriteDraw_DrawPart(CSprite* sprite, float frame, float left, float top, float width, float height, float x,
                         float y, float xscale, float yscale, uint32_t colour, float alpha)
{
    if (TPageEntry* e = Frame(sprite, frame))
        TPE_DrawPart(e, left, top, width, height, x, y, xscale, yscale, 0, colour, alpha);
}

void SpriteDraw_DrawTiled(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, bool htiled,
                          bool vtiled, uint32_t colour, float alpha)
{
    if (TPageEntry* e = Frame(sprite, frame))
        TPE_DrawTiled(e, 0, 0, x, y, xscale, yscale, htiled, vtiled, colour, alpha);
}

void SpriteDraw_SetCurrentInstance(CInstance* inst) { s_current = inst; }
CInstance* SpriteDraw_CurrentInstance() { return s_current; }

void Background_DrawTiled(const CBackground* bg, float x, float y, float xscale, float yscale, bool htiled,
                          bool vtiled, float, float, float, float, uint32_t colour, float alpha)
{
    if (TPageEntry* e = EntryOf(bg))
        TPE_DrawTiled(e, 0, 0, x, y, xscale, yscale, htiled, vtiled, colour, alpha);
}

void Background_DrawPart(const CBackground* bg, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, uint32_t colour, float alpha)
{
    if (TPageEntry* e = EntryOf(bg))
        TPE_DrawPart(e, left, top, width, height, x, y, xscale, yscale, 0, colour, alpha);
}
