// SpriteDraw.h: the sprite draws the room draw and the layer walk use: a sprite frame at a position with scales,
// angle (degrees), blend and alpha; an instance's default draw (its sprite with its image state); a frame tiled over
// a view or cut into a tile. They go through the sprite's draw forms (culling, nine slices, run-time frames); a
// frame index is wrapped into the frame count. Missing sprites and frames draw nothing. Backgrounds draw through
// Background_Draw* (render/Background.h).
#pragma once

#include <cstdint>

class CBackground;
class CInstance;
class CSprite;

void SpriteDraw_Draw(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, float angle,
                     uint32_t colour, float alpha);
// The instance's sprite (its mask's when it has no sprite is not drawn) at its position with its image state.
void SpriteDraw_DrawInstance(CInstance* inst);
// A part of frame 0 (untrimmed image coordinates) at (x, y).
void SpriteDraw_DrawPart(CSprite* sprite, float frame, float left, float top, float width, float height, float x,
                         float y, float xscale, float yscale, uint32_t colour, float alpha);
// A frame tiled from (x, y) across and/or down over the area (left, top, width, height), origin ignored: the
// sprite's tiled form (vector shapes tiled; an enabled nine-slice is a runtime error).
void SpriteDraw_DrawTiled(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, bool htiled,
                          bool vtiled, float areaLeft, float areaTop, float areaWidth, float areaHeight,
                          uint32_t colour, float alpha);
// The instance whose draw event runs (skeleton drawing reads it).
void SpriteDraw_SetCurrentInstance(CInstance* inst);
CInstance* SpriteDraw_CurrentInstance();
