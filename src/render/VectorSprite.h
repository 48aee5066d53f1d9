// VectorSprite.h: the shapes and timeline of a vector sprite (kind 1): art converted from a vector-animation
// format, already triangulated, placed frame by frame by display objects with a matrix, a colour transform, a depth
// and an optional clip depth.
//
// Coordinates are twips (1/20 pixel). A sprite's vector data is read once (from its SPRT entry after the
// texture-page list, or whole from a ".qbs" file) and drawn by transforming every vertex and writing the
// triangles straight into the vertex batch; clip masks go through the stencil buffer. Gradient fills get a ramp
// texture of their own at load; bitmap characters are decoded at load (older data) or name one of the sprite's
// texture-page entries (data version 8 and up).
//
// The data is untrusted: every count is checked against the bytes that remain before anything is sized from it,
// every index (vertex, fill and line style, character) against what it indexes, and a bad payload is refused whole
// with a one-line reason. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Matrix.h"

class CSprite;
struct TPageEntry;

enum VectorFillType : uint32_t {
    VECTOR_FILL_EMPTY = 0,
    VECTOR_FILL_SOLID = 1,
    VECTOR_FILL_GRADIENT = 2,
    VECTOR_FILL_BITMAP = 3
};

struct VectorGradientStop {
    uint32_t ratio = 0; // 0..255
    uint32_t colour = 0;
};

struct VectorFillStyle {
    uint32_t type = VECTOR_FILL_EMPTY;
    uint32_t colour = 0;       // solid
    uint32_t gradientKind = 0; // 0 linear, 1 radial
    int32_t entryIndex = -1;   // gradient: the sprite's texture-page entry, -1 none
    std::vector<VectorGradientStop> stops;
    int32_t rampTexture = -1;     // gradient: its own ramp (-1 none)
    uint32_t bitmapKind = 0;      // 0 and 2 repeat, others clamp
    int32_t bitmapCharacter = -1; // index into the character table, -1 when not found
    Matrix44 matrix{};            // gradient or bitmap fill matrix
};

// One run of vertices and triangles (the fill's, then the outline's), with the anti-aliasing fringe: edges of the
// outline and, per vertex, the outward offset of its fringe point.
struct VectorMesh {
    std::vector<float> vertices;       // x, y pairs
    std::vector<uint16_t> triangles;   // three vertex indices each
    std::vector<uint16_t> fringeEdges; // two vertex indices each
    std::vector<float> fringeOffsets;  // x, y pairs
    uint32_t VertexCount() const { return uint32_t(vertices.size() / 2); }
    uint32_t OffsetCount() const { return uint32_t(fringeOffsets.size() / 2); }
};

struct VectorSubshape {
    int32_t fillStyle = -1; // negative: no fill
    int32_t lineStyle = -1; // negative: no line
    VectorMesh fill, line;
};

struct VectorStyleGroup {
    std::vector<VectorFillStyle> fills;
    std::vector<uint32_t> lineColours;
    std::vector<VectorSubshape> subshapes;
};

enum VectorCharacterKind : uint32_t { VECTOR_CHAR_SHAPE = 1, VECTOR_CHAR_BITMAP = 2 };

struct VectorCharacter {
    uint32_t kind = 0; // 1 shape, 2 bitmap, others empty
    uint32_t id = 0;
    std::vector<VectorStyleGroup> groups;       // shape
    uint32_t format = 0, width = 0, height = 0; // bitmap
    int32_t entryIndex = -1;                    // bitmap of data version 8 and up: the sprite's texture-page entry
    int32_t texture = -1;                       // bitmap decoded at load
};

struct VectorDisplayObject {
    bool hasCharacter = false;
    uint32_t character = 0;
    uint32_t depth = 0;
    uint32_t clipDepth = 0;
    int32_t multiply[4] = {256, 256, 256, 256}; // per colour byte (0 red .. 3 alpha)
    int32_t add[4] = {};
    int32_t outerAdd[4] = {}; // the fringe's outer edge
    float bounds[4] = {};     // pixels, not used for drawing
    Matrix44 matrix{};
};

struct VectorFrame {
    float bounds[4] = {}; // left, right, top, bottom in pixels
    std::vector<VectorDisplayObject> objects;
};

struct VectorTimeline {
    float left = 0, right = 0, top = 0, bottom = 0; // pixels
    std::vector<VectorFrame> frames;
    uint32_t maskWidth = 0, maskHeight = 0;
};

struct VectorData {
    VectorData() = default;
    ~VectorData(); // frees the ramp and bitmap textures
    VectorData(const VectorData&) = delete;
    VectorData& operator=(const VectorData&) = delete;

    uint32_t dataVersion = 4;
    std::vector<VectorCharacter> characters;
    VectorTimeline timeline;
    std::vector<const uint8_t*> entries; // the sprite's texture-page entries (in the game image; null none)
};

// Reads vector data (`size` bytes at `data`) into the sprite: characters, timeline and masks, its size, bounding
// box, origin, frame count and radius (see the loader's steps in Sprite_Vector.cpp). `entries` are the sprite's
// texture-page entries; `fromFile` says the data came from a ".qbs" file rather than the game file. False with
// *error set (the sprite unchanged) when the data is malformed.
bool Vector_Load(CSprite* sprite, const uint8_t* data, size_t size, std::vector<const uint8_t*> entries, int originX,
                 int originY, bool fromFile, std::string* error);

// sprite_add of a ".qbs" file: the file from the save area, else the bundle; false when neither has it or the data
// is refused (the reason on the debug console). The sprite becomes kind 1.
bool Sprite_LoadVectorFile(CSprite* sprite, const char* name, int originX, int originY);

// The colour of a gradient at a ratio (clamped to 0..255), stops blended per byte; 0 without stops.
uint32_t VectorGradient_ColourAt(const VectorFillStyle& gradient, int ratio);
// The ramp's texels: 256 x 1 for linear, 64 x 64 for radial gradients (RGBA words); empty for other kinds.
std::vector<uint32_t> VectorGradient_Texels(const VectorFillStyle& gradient, int* width, int* height);
// A bitmap character's pixels from its blocks by format (RGBA, width x height); false when they do not decode.
bool VectorBitmap_Decode(uint32_t format, uint32_t width, uint32_t height, const uint8_t* block1, size_t length1,
                         const uint8_t* block2, size_t length2, const uint8_t* block3, size_t length3,
                         const std::vector<uint8_t>& jpegTables, std::vector<uint8_t>* pixels, int* outWidth,
                         int* outHeight);
