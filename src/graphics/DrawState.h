// DrawState.h: the draw colour and alpha, the circle precision, and the immediate-mode 2D shapes written straight
// into the batcher with the white texture (points, lines, wide lines, rectangles, rounded rectangles, circles and
// ellipses, triangles, arrows, the health bar and the button), and the primitive builder behind
// draw_primitive_begin, draw_vertex* and draw_primitive_end.
//
// Colours are 32-bit, red in the low byte, alpha in the top byte. The draw colour starts opaque black; its top
// byte always equals the draw alpha. Shapes that take colours of their own give them the draw alpha. Shape
// coordinates get the primitive offset (1, 1) as each shape states; z is the drawing depth. Points, lines and
// ellipses use the 16-byte vertex format, the others the 24-byte one. Main thread only.
#pragma once

#include <algorithm>
#include <cstdint>

#include "foundation/IntRange.h"

// An alpha of 0..1 as the byte 0..255 (truncated; out-of-range values and NaN brought into range first).
inline uint32_t Draw_AlphaByte(double alpha) { return uint32_t(std::clamp(Int32_FromReal(alpha * 255.0), 0, 255)); }

struct TPageEntry;

struct DrawState {
    uint32_t colour = 0xFF000000u;
    int32_t alpha = 255;
    int32_t circlePrecision = 24;
    float cosTable[68] = {};
    float sinTable[68] = {};
};
extern DrawState g_DrawState;

void Draw_SetColour(uint32_t colour);
void Draw_SetAlpha(double alpha);
void Draw_SetColourRGB(int r, int g, int b);
void Draw_SetColourRGBA(int r, int g, int b, double alpha);
uint32_t Draw_GetColour();
float Draw_GetAlpha();
int Draw_GetColourRed();
int Draw_GetColourGreen();
int Draw_GetColourBlue();
uint32_t Colour_FromRGB(int r, int g, int b);
// Clamped to 4..64 and rounded down to a multiple of 4; the tables are filled for it.
void Draw_SetCirclePrecision(int n);
int Draw_GetCirclePrecision();
void Draw_InitCirclePrecision();

void Draw_Point(float x, float y);
void Draw_PointColour(float x, float y, uint32_t c);
void Draw_Line(float x1, float y1, float x2, float y2);
void Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2);
void Draw_LineWidth(float x1, float y1, float x2, float y2, float w);
void Draw_LineWidthColour(float x1, float y1, float x2, float y2, float w, uint32_t c1, uint32_t c2);
void Draw_Rectangle(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                    bool outline);
void Draw_RectanglePlain(float x1, float y1, float x2, float y2, bool outline);
void Draw_RoundRect(float x1, float y1, float x2, float y2, float rx, float ry, bool outline);
void Draw_RoundRectColour(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t c1, uint32_t c2,
                          bool outline);
void Draw_Circle(float x, float y, float r, bool outline);
void Draw_CircleColour(float x, float y, float r, uint32_t c1, uint32_t c2, bool outline);
void Draw_Ellipse(float x1, float y1, float x2, float y2, bool outline);
void Draw_EllipseColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, bool outline);
// Behind every circle and ellipse form: colours used as given.
void Draw_EllipseTwoColour(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline);
void Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline);
void Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2,
                         uint32_t c3, bool outline);
void Draw_Arrow(float x1, float y1, float x2, float y2, float size);
void Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t minColour,
                    uint32_t midColour, uint32_t maxColour, int direction, bool showBack, bool showBorder);
void Draw_Button(float x1, float y1, float x2, float y2, bool up);

// The primitive builder. Begin: texture is a texture id, -1 for none, or a texture-page entry handle; anything
// else is the runtime error "Illegal texture supplied." (false).
bool Draw_PrimitiveBegin(int kind, int64_t texture);
void Draw_Vertex(float x, float y);
void Draw_VertexColour(float x, float y, uint32_t colour, double alpha);
void Draw_VertexTexture(float x, float y, float u, float v);
void Draw_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, double alpha);
void Draw_PrimitiveEnd();
// The builder's vertex count (tests).
int Draw_PrimitiveCount();

// Adds the drawing built-ins over the draw state, the shapes and the builder to the "Graphic.." phase, the texture
// residency built-ins to "Resource..", and draw_flush and draw_texture_flush to "3D..".
void DrawState_InstallBuiltins();
