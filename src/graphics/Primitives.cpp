// Primitives.cpp: the draw colour and alpha, the circle tables, the 2D shapes and the primitive builder.
#include "graphics/DrawState.h"

#include "gpu/Batcher.h"
#include "gpu/Textures.h"
#include "graphics/GraphicsCore.h"
#include "graphics/TextureTable.h"
#include "value/Error.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>

// Turns shape calls into vertices written straight into the space GR_D3D_AllocVerts returns.
// Colours carry red in the low byte, then green, then blue, with alpha in the top byte.
// g_DrawState holds the current colour, its alpha and the sine and cosine tables that the curved
// shapes read, so Draw_SetCirclePrecision fills those tables before such a shape is drawn.
// Primitives of the caller's own making go another way: Draw_PrimitiveBegin resets the one shared
// builder, the vertex calls gather into it, and Draw_PrimitiveEnd submits the batch.
DrawState g_DrawState;

namespace {

constexpr float kOffset = 1.0f; // the primitive offset added to shape coordinates
// Append drops vertices past this number, so a batch keeps its first 1001.
constexpr int kBuilderMax = 1001;

// Vertices wait here until Draw_PrimitiveEnd because the number to allocate is known only then.
// There is a single builder, so a new Begin discards whatever was gathered before it.
struct Builder {
    int kind = 0;
    int count = 0;
    int texture = -1;
    // Set only when Begin was given an entry handle; null means that texture coordinates are used
    // as they come.
    const TPageEntry* entry = nullptr;
    float deviceWidth = 1, deviceHeight = 1;
    VertexTextured vertices[kBuilderMax];
};
Builder s_builder;

D3DTexture* White() { return g_Graphics.whiteTexture; }

// Swaps the top byte for the draw alpha: with alpha 128, 0xFF00FF00 becomes 0x8000FF00.
uint32_t WithDrawAlpha(uint32_t c) { return (c & 0xFFFFFFu) | uint32_t(g_DrawState.alpha) << 24; }

VertexColour* Colour16(int type, int n) {
    return static_cast<VertexColour*>(GR_D3D_AllocVerts(type, White(), VF_COLOUR, n));
}

VertexTextured* Colour24(int type, int n) {
    return static_cast<VertexTextured*>(GR_D3D_AllocVerts(type, White(), VF_TEXTURED, n));
}

void Put16(VertexColour* v, float x, float y, uint32_t c) { *v = {x, y, g_GR_Depth, c}; }
// The two vertex layouts order their fields differently: this one starts with the texture
// coordinates and has the colour ahead of the position.
void Put24(VertexTextured* v, float x, float y, uint32_t c) { *v = {0, 0, c, x, y, g_GR_Depth}; }

bool Whole(float v) { return std::floor(v) == v; }

// Builds a quad by moving both ends half the width to each side along the line's normal. For (0,0)
// to (10,0) with width 4, ny is 2 and the corners, offset included, are (1,3), (11,3), (11,-1) and
// (1,-1).
void LineWidth(float x1, float y1, float x2, float y2, float w, uint32_t c1, uint32_t c2) {
    const float dx = x2 - x1, dy = y2 - y1;
    const float len = std::sqrt(dx * dx + dy * dy);
    // A line without length has no normal; leaving here avoids the division by zero and allocates
    // nothing.
    if (len == 0) return;
    const float h = w * 0.5f, nx = dy * h / len, ny = dx * h / len;
    VertexColour* v = Colour16(PR_TRIANGLEFAN, 4);
    Put16(v + 0, x1 + kOffset - nx, y1 + kOffset + ny, c1);
    Put16(v + 1, x2 + kOffset - nx, y2 + kOffset + ny, c2);
    Put16(v + 2, x2 + kOffset + nx, y2 + kOffset - ny, c2);
    Put16(v + 3, x1 + kOffset + nx, y1 + kOffset - ny, c1);
}

void Triangle(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2, uint32_t c3,
              bool outline) {
    x1 += kOffset, y1 += kOffset, x2 += kOffset, y2 += kOffset, x3 += kOffset, y3 += kOffset;
    // A line strip does not close itself, so the outline takes a fourth vertex that repeats the
    // first.
    VertexTextured* v = Colour24(outline ? PR_LINESTRIP : PR_TRIANGLELIST, outline ? 4 : 3);
    Put24(v + 0, x1, y1, c1);
    Put24(v + 1, x2, y2, c2);
    Put24(v + 2, x3, y3, c3);
    if (outline) Put24(v + 3, x1, y1, c1);
}

// Corners ordered, and right and bottom nudged off whole numbers (the rounded-rectangle wrappers).
void OrderCorners(float* x1, float* y1, float* x2, float* y2) {
    // All four values are worked out before the first write, since the writes replace the inputs.
    // x1 = 10 with x2 = 4 becomes 4 and 10.01.
    const float l = std::min(*x1, *x2), r = std::max(*x1, *x2), t = std::min(*y1, *y2), b = std::max(*y1, *y2);
    *x1 = l;
    *y1 = t;
    *x2 = Whole(r) ? r + 0.01f : r;
    *y2 = Whole(b) ? b + 0.01f : b;
}

// Draws the centre followed by four quarter arcs; the straight sides come from joining the end of
// one arc to the start of the next. Both colours are used as given, so the callers put the alpha
// in.
void RoundRectTwoColour(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t centre, uint32_t edge,
                        bool outline) {
    OrderCorners(&x1, &y1, &x2, &y2);
    x1 += kOffset, y1 += kOffset, x2 += kOffset, y2 += kOffset;
    const DrawState& d = g_DrawState;
    const int p = d.circlePrecision, q = p / 4;
    const float w = std::fabs(x2 - x1), h = std::fabs(y2 - y1);
    // rx and ry are the full width and height of a corner's ellipse, capped at the rectangle's
    // own. With w = 100 and rx = 20, ax is 10 and the arc centres lie 40 either side of the
    // middle.
    const float ax = std::min(w, rx) / 2, ay = std::min(h, ry) / 2;
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, dx = w / 2 - ax, dy = h / 2 - ay;
    // One centre, p + 4 arc points and one closing point. The 4 extra arise because neighbouring
    // arcs both use the table entry where they meet: at precision 24, four arcs of 7 points make
    // 28, and n is 30. This relies on the precision being a multiple of 4.
    const int n = p + 6;
    VertexTextured* v = Colour24(outline ? PR_LINESTRIP : PR_TRIANGLEFAN, n);
    Put24(v, cx, cy, centre);
    int k = 1;
    // The arc centres follow the signs of cosine and sine through the four quarters of the table,
    // starting at +x, +y.
    const float arcX[4] = {cx + dx, cx - dx, cx - dx, cx + dx}, arcY[4] = {cy + dy, cy + dy, cy - dy, cy - dy};
    for (int arc = 0; arc < 4; ++arc)
        for (int i = arc * q; i <= (arc == 3 ? p : (arc + 1) * q); ++i)
            Put24(v + k++, arcX[arc] + ax * d.cosTable[i], arcY[arc] + ay * d.sinTable[i], edge);
    v[k++] = v[1]; // closes the shape
    // The outline must not start at the centre, so the first vertex moves onto the edge and the
    // first segment has no length.
    if (outline) v[0] = v[1];
}

} // namespace

// ---- colour ----

void Draw_SetColour(uint32_t colour) { g_DrawState.colour = uint32_t(g_DrawState.alpha) << 24 | (colour & 0xFFFFFFu); }

// The alpha is kept both on its own and in the colour's top byte; the two are updated together so
// that they agree.
void Draw_SetAlpha(double a) {
    g_DrawState.alpha = int32_t(Draw_AlphaByte(a));
    g_DrawState.colour = (g_DrawState.colour & 0xFFFFFFu) | uint32_t(g_DrawState.alpha) << 24;
}

void Draw_SetColourRGB(int r, int g, int b) { Draw_SetColour(Colour_FromRGB(r, g, b)); }

void Draw_SetColourRGBA(int r, int g, int b, double alpha) {
    Draw_SetAlpha(alpha);
    Draw_SetColour(Colour_FromRGB(r, g, b));
}

uint32_t Draw_GetColour() { return g_DrawState.colour; }
// The alpha is held as a byte, so what was set can come back slightly changed: 128 reads as about
// 0.502.
float Draw_GetAlpha() { return float(g_DrawState.alpha) / 255.0f; }
int Draw_GetColourRed() { return int(g_DrawState.colour & 0xFF); }
int Draw_GetColourGreen() { return int((g_DrawState.colour >> 8) & 0xFF); }
int Draw_GetColourBlue() { return int((g_DrawState.colour >> 16) & 0xFF); }

// Each channel keeps only its low 8 bits, so 256 wraps to 0 and -1 becomes 255. (255, 128, 0)
// gives 0x0080FF.
uint32_t Colour_FromRGB(int r, int g, int b) {
    return (uint32_t(b) & 0xFF) << 16 | (uint32_t(g) & 0xFF) << 8 | (uint32_t(r) & 0xFF);
}

// The precision is the number of segments in a full turn, held to 4 to 64 and rounded down to a
// multiple of 4 for the rounded rectangle's quarters: 30 becomes 28, 100 becomes 64.
void Draw_SetCirclePrecision(int n) {
    n = std::clamp(n, 4, 64);
    n -= n % 4;
    DrawState& d = g_DrawState;
    d.circlePrecision = n;
    // Fills n + 1 entries: the last repeats the full turn, which lets the ellipse read entry i + 1
    // and close without wrapping the index. At n = 64 each table needs 65 places.
    for (int i = 0; i <= n; ++i) {
        const double a = 2.0 * M_PI * double(i) / double(n);
        d.cosTable[i] = float(std::cos(a));
        d.sinTable[i] = float(std::sin(a));
    }
}

int Draw_GetCirclePrecision() { return g_DrawState.circlePrecision; }
void Draw_InitCirclePrecision() { Draw_SetCirclePrecision(24); }

// ---- shapes ----

void Draw_Point(float x, float y) { Put16(Colour16(PR_POINTLIST, 1), x + kOffset, y + kOffset, g_DrawState.colour); }

void Draw_PointColour(float x, float y, uint32_t c) {
    Put16(Colour16(PR_POINTLIST, 1), x + kOffset, y + kOffset, WithDrawAlpha(c));
}

void Draw_Line(float x1, float y1, float x2, float y2) {
    Draw_LineColour(x1, y1, x2, y2, g_DrawState.colour, g_DrawState.colour);
}

void Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2) {
    VertexColour* v = Colour16(PR_LINELIST, 2);
    Put16(v, x1 + kOffset, y1 + kOffset, WithDrawAlpha(c1));
    Put16(v + 1, x2 + kOffset, y2 + kOffset, WithDrawAlpha(c2));
}

void Draw_LineWidth(float x1, float y1, float x2, float y2, float w) {
    LineWidth(x1, y1, x2, y2, w, g_DrawState.colour, g_DrawState.colour);
}

void Draw_LineWidthColour(float x1, float y1, float x2, float y2, float w, uint32_t c1, uint32_t c2) {
    LineWidth(x1, y1, x2, y2, w, WithDrawAlpha(c1), WithDrawAlpha(c2));
}

void Draw_Rectangle(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                    bool outline) {
    // Only the second corner is offset, and before the sorting, so the far edge is included: x
    // from 10 to 20 gives left 10 and right 21.01.
    x2 += kOffset;
    y2 += kOffset;
    const float left = std::min(x1, x2), top = std::min(y1, y2);
    float right = std::max(x1, x2), bottom = std::max(y1, y2);
    if (Whole(right)) right += 0.01f;
    if (Whole(bottom)) bottom += 0.01f;
    c1 = WithDrawAlpha(c1), c2 = WithDrawAlpha(c2), c3 = WithDrawAlpha(c3), c4 = WithDrawAlpha(c4);
    // The same five vertices serve both forms: the repeated corner closes the line strip, and in
    // the fan it only adds a triangle with no area.
    VertexTextured* v = Colour24(outline ? PR_LINESTRIP : PR_TRIANGLEFAN, 5);
    Put24(v + 0, left, top, c1);
    Put24(v + 1, right, top, c2);
    Put24(v + 2, right, bottom, c3);
    Put24(v + 3, left, bottom, c4);
    Put24(v + 4, left, top, c1);
    if (outline) {
        // The corner pixels, which a line strip may leave unlit.
        VertexTextured* p = Colour24(PR_POINTLIST, 4);
        Put24(p + 0, left, top, c1);
        Put24(p + 1, right, top, c2);
        Put24(p + 2, right, bottom, c3);
        Put24(p + 3, left, bottom, c4);
    }
}

void Draw_RectanglePlain(float x1, float y1, float x2, float y2, bool outline) {
    const uint32_t c = g_DrawState.colour;
    Draw_Rectangle(x1, y1, x2, y2, c, c, c, c, outline);
}

void Draw_RoundRect(float x1, float y1, float x2, float y2, float rx, float ry, bool outline) {
    RoundRectTwoColour(x1, y1, x2, y2, rx, ry, g_DrawState.colour, g_DrawState.colour, outline);
}

void Draw_RoundRectColour(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t c1, uint32_t c2,
                          bool outline) {
    RoundRectTwoColour(x1, y1, x2, y2, rx, ry, WithDrawAlpha(c1), WithDrawAlpha(c2), outline);
}

// The filled form is one triangle per segment, the outline a strip of p + 1 points: 72 and 25
// vertices at precision 24. The centre colour has no part in an outline.
void Draw_EllipseTwoColour(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline) {
    x1 += kOffset, y1 += kOffset, x2 += kOffset, y2 += kOffset;
    const DrawState& d = g_DrawState;
    const int p = d.circlePrecision;
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, rx = std::fabs(x1 - x2) / 2, ry = std::fabs(y1 - y2) / 2;
    if (outline) {
        VertexColour* v = Colour16(PR_LINESTRIP, p + 1);
        for (int i = 0; i <= p; ++i) Put16(v + i, cx + rx * d.cosTable[i], cy + ry * d.sinTable[i], edge);
        return;
    }
    VertexColour* v = Colour16(PR_TRIANGLELIST, p * 3);
    for (int i = 0; i < p; ++i, v += 3) {
        Put16(v, cx, cy, centre);
        Put16(v + 1, cx + rx * d.cosTable[i], cy + ry * d.sinTable[i], edge);
        Put16(v + 2, cx + rx * d.cosTable[i + 1], cy + ry * d.sinTable[i + 1], edge);
    }
}

void Draw_Circle(float x, float y, float r, bool outline) {
    Draw_EllipseTwoColour(x - r, y - r, x + r, y + r, g_DrawState.colour, g_DrawState.colour, outline);
}

void Draw_CircleColour(float x, float y, float r, uint32_t c1, uint32_t c2, bool outline) {
    Draw_EllipseTwoColour(x - r, y - r, x + r, y + r, WithDrawAlpha(c1), WithDrawAlpha(c2), outline);
}

void Draw_Ellipse(float x1, float y1, float x2, float y2, bool outline) {
    Draw_EllipseTwoColour(x1, y1, x2, y2, g_DrawState.colour, g_DrawState.colour, outline);
}

void Draw_EllipseColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, bool outline) {
    Draw_EllipseTwoColour(x1, y1, x2, y2, WithDrawAlpha(c1), WithDrawAlpha(c2), outline);
}

void Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) {
    const uint32_t c = g_DrawState.colour;
    Triangle(x1, y1, x2, y2, x3, y3, c, c, c, outline);
}

void Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2,
                         uint32_t c3, bool outline) {
    Triangle(x1, y1, x2, y2, x3, y3, WithDrawAlpha(c1), WithDrawAlpha(c2), WithDrawAlpha(c3), outline);
}

void Draw_Arrow(float x1, float y1, float x2, float y2, float size) {
    const float dx = x2 - x1, dy = y2 - y1;
    const float len = std::sqrt(dx * dx + dy * dy);
    if (len == 0) return;
    // The head is never longer than the line. For (0,0) to (30,0) with size 9, mx is 9 and lx is
    // 0, so the head runs from (21,3) and (21,-3) to the tip: 9 long and 6 wide.
    const float s = std::min(len, size), lx = dy * s / len, mx = dx * s / len;
    Draw_Line(x1, y1, x2, y2);
    Draw_Triangle(x2 - mx - lx / 3, y2 - lx + mx / 3, x2, y2, x2 - mx + lx / 3, y2 - lx - mx / 3, false);
}

void Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t minColour,
                    uint32_t midColour, uint32_t maxColour, int direction, bool showBack, bool showBorder) {
    // The background comes first because the direction switch below moves the corners to the
    // filled part. Its border is black at the draw alpha, and it is still drawn when the amount is
    // 0.
    if (showBack) {
        Draw_Rectangle(x1, y1, x2, y2, back, back, back, back, false);
        if (showBorder) Draw_Rectangle(x1, y1, x2, y2, 0, 0, 0, 0, true);
    }
    amount = std::clamp(amount, 0.0f, 100.0f);
    if (amount == 0) return;
    // Each direction moves one side and holds the opposite one: the right side stays for 1, the
    // top for 2, the bottom for 3 and the left for anything else.
    switch (direction) {
    case 1: x1 = x2 - amount / 100.0f * (x2 - x1); break;
    case 2: y2 = y1 + amount / 100.0f * (y2 - y1); break;
    case 3: y1 = y2 - amount / 100.0f * (y2 - y1); break;
    default: x2 = x1 + amount / 100.0f * (x2 - x1); break;
    }
    // Two ramps that meet at the middle colour: 25 lies halfway from minimum to middle, 50 is
    // exactly the middle, 75 lies halfway from middle to maximum.
    const uint32_t a = amount <= 50 ? minColour : midColour, b = amount <= 50 ? midColour : maxColour;
    const double t = amount <= 50 ? amount / 50.0 : (amount - 50.0) / 50.0;
    uint32_t bar = 0;
    const int savedRounding = std::fegetround();
    // nearbyint follows the current rounding mode, so it is set here and put back after the loop
    // to leave other floating-point code unaffected. 126.5 gives 126 and 127.5 gives 128.
    std::fesetround(FE_TONEAREST); // halves to even
    for (int shift = 0; shift < 24; shift += 8) {
        const double ca = double((a >> shift) & 0xFF), cb = double((b >> shift) & 0xFF);
        bar |= uint32_t(std::nearbyint(ca * (1 - t) + cb * t)) << shift;
    }
    std::fesetround(savedRounding);
    Draw_Rectangle(x1, y1, x2, y2, bar, bar, bar, bar, false);
    if (showBorder) Draw_Rectangle(x1, y1, x2, y2, 0, 0, 0, 0, true);
}

void Draw_Button(float x1, float y1, float x2, float y2, bool up) {
    // Two triangles split along the rising diagonal form the bevel, and the inner rectangle in the
    // draw colour leaves a rim of about 2 showing. A pressed button swaps light and dark.
    const uint32_t light = up ? 0xFFFFFFu : 0x808080u, dark = up ? 0x808080u : 0xFFFFFFu;
    Draw_TriangleColour(x1, y1, x2, y1, x1, y2, light, light, light, false);
    Draw_TriangleColour(x1, y2, x2, y1, x2, y2, dark, dark, dark, false);
    Draw_RectanglePlain(x1 + 2, y1 + 2, x2 - 2, y2 - 2, false);
}

// ---- the primitive builder ----

bool Draw_PrimitiveBegin(int kind, int64_t texture) {
    // The reset comes before the texture check, so a refused texture still leaves an empty builder
    // of the new kind with no texture.
    Builder& b = s_builder;
    b.kind = kind;
    b.count = 0;
    b.entry = nullptr;
    b.texture = -1;
    // -1 asks for no texture. The range test comes before the narrowing to int, which could
    // otherwise turn a large handle into some valid id.
    if (texture == -1 || (texture >= 0 && texture <= 0x7FFFFFFF && Texture_Exists(int(texture)))) {
        b.texture = int(texture);
        return true;
    }
    // Anything above the id range is an entry handle, accepted only when the table handed it out.
    const TPageEntry* e = texture > 16384 ? TPE_FromHandle(texture) : nullptr;
    if (!e) {
        Runtime_Error("Illegal texture supplied.");
        return false;
    }
    b.entry = e;
    b.texture = e->texture;
    const D3DTexture* t = Texture_GetBackend(b.texture);
    // The fallback of 1 keeps Append from dividing by zero when the texture or its size is
    // missing.
    b.deviceWidth = t && t->width > 0 ? float(t->width) : 1.0f;
    b.deviceHeight = t && t->height > 0 ? float(t->height) : 1.0f;
    return true;
}

namespace {

void Append(float x, float y, float u, float v, uint32_t colour, bool textured) {
    Builder& b = s_builder;
    if (b.count >= kBuilderMax) return;
    // With an entry, 0 to 1 spans that entry's area of its texture. For cropWidth 64, x 128 and a
    // texture 256 wide, u = 0.5 becomes (32 + 128) / 256 = 0.625.
    if (textured && b.entry) {
        u = (float(b.entry->cropWidth) * u + float(b.entry->x)) / b.deviceWidth;
        v = (float(b.entry->cropHeight) * v + float(b.entry->y)) / b.deviceHeight;
    }
    // The depth is read as each vertex is added, so a change between two vertices shows within the
    // batch.
    b.vertices[b.count++] = {textured ? u : 0.0f, textured ? v : 0.0f, colour, x, y, g_GR_Depth};
}

// Uses the caller's alpha for this vertex in place of the draw alpha.
uint32_t GivenColour(uint32_t colour, double alpha) { return (colour & 0xFFFFFFu) | Draw_AlphaByte(alpha) << 24; }

} // namespace

void Draw_Vertex(float x, float y) { Append(x, y, 0, 0, g_DrawState.colour, false); }

void Draw_VertexColour(float x, float y, uint32_t colour, double alpha) {
    Append(x, y, 0, 0, GivenColour(colour, alpha), false);
}

void Draw_VertexTexture(float x, float y, float u, float v) { Append(x, y, u, v, g_DrawState.colour, true); }

void Draw_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, double alpha) {
    Append(x, y, u, v, GivenColour(colour, alpha), true);
}

void Draw_PrimitiveEnd() {
    const Builder& b = s_builder;
    // Serves to test for at least one whole primitive: an empty fan gives -2 and a single strip
    // point 0, and neither reaches the allocation.
    int primitives = 0;
    switch (b.kind) {
    case PR_POINTLIST: primitives = b.count; break;
    case PR_LINELIST: primitives = b.count / 2; break;
    case PR_LINESTRIP: primitives = b.count - 1; break;
    case PR_TRIANGLELIST: primitives = b.count / 3; break;
    case PR_TRIANGLESTRIP:
    case PR_TRIANGLEFAN: primitives = b.count - 2; break;
    default: return;
    }
    if (primitives < 1) return;
    // The id is checked again because the texture may have gone since Begin; the batch is then
    // submitted with a null texture.
    D3DTexture* texture = Texture_Exists(b.texture) ? Texture_GetBackend(b.texture) : nullptr;
    void* at = GR_D3D_AllocVerts(b.kind, texture, VF_TEXTURED, b.count);
    // The copy leaves the builder filled, so a second End without a Begin submits the same
    // vertices again.
    std::memcpy(at, b.vertices, sizeof(VertexTextured) * size_t(b.count));
}

// Counts the vertices kept, not the primitives; the number stands after End until the next Begin.
int Draw_PrimitiveCount() { return s_builder.count; }
