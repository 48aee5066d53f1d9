// SkeletonData.h: the skeletal-animation data that skeleton sprites are made of, read from the texts a sprite
// carries: a texture atlas (pages and named regions) and the skeleton's JSON (bones, slots, skins with their
// attachments, events, animations with their timelines).
//
// This is the program's own small skeletal-animation kit: it covers the JSON generation with skeleton scale fields
// and dark slot colours (skins given as an object keyed by skin name, or as an array of {"name", "attachments"}),
// region, mesh (weighted or not, and linked meshes), bounding-box, clipping, path and point attachments, and the
// rotate, translate, scale, shear, attachment, colour, two-colour, event and draw-order timelines with linear,
// stepped and Bezier curves, deform timelines (offsets of a mesh's or other vertex attachment's vertices, weighted or
// not), and the constraints that pose bones after the animation: IK (one bone turned toward a target bone, or a
// parent and child bent to reach it), transform and path constraints, whose mixes and settings constraint timelines
// key over time. The posed side (skeletons, animation state, constraints, bounds) is SkeletonPose.h.
//
// Angles are degrees; colours are four floats 0..1. The JSON and atlas texts are untrusted: a text that does not
// parse, names a missing bone, slot, skin, parent mesh or atlas region, or holds indices out of range is refused
// with the reason in *error, and nothing partial is kept.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Degrees to radians and back, for the skeleton files' angles.
inline constexpr float kDegRad = 3.14159265358979f / 180.0f;
inline constexpr float kRadDeg = 180.0f / 3.14159265358979f;

struct SkColor {
    float r = 1, g = 1, b = 1, a = 1;
};

// ---- atlas ----

struct SkAtlasPage {
    std::string name;
    int width = 0, height = 0;
    int texture = -1; // the page's texture id, set by the page loader (-1 none)
};

struct SkAtlasRegion {
    std::string name;
    int page = 0;
    int x = 0, y = 0, width = 0, height = 0;
    float u = 0, v = 0, u2 = 0, v2 = 0;
    bool rotate = false;
    int offsetX = 0, offsetY = 0;
    int originalWidth = 0, originalHeight = 0;
    int index = -1;
};

class SkAtlas {
public:
    // Called once per page as it is read, in page order, with the page's path (the atlas directory followed by the
    // page's file name): it sets the page's texture and, when it knows them, its width and height.
    using PageLoader = std::function<void(SkAtlasPage& page, const std::string& path)>;
    // Reads an atlas text: pages (a file name line, then "key: value" lines) each followed by their regions (a name
    // line, then indented "key: value" lines), pages separated by blank lines. Null with *error on a bad text.
    static std::unique_ptr<SkAtlas> Parse(const char* text, size_t length, const std::string& directory,
                                          const PageLoader& loadPage, std::string* error);
    const SkAtlasRegion* FindRegion(const std::string& name) const;

    std::vector<SkAtlasPage> pages;
    std::vector<SkAtlasRegion> regions;
};

// ---- setup data ----

enum class SkTransformMode { Normal, OnlyTranslation, NoRotationOrReflection, NoScale, NoScaleOrReflection };
enum class SkBlendMode { Normal = 0, Additive = 1, Multiply = 2, Screen = 3 };

struct SkBoneData {
    std::string name;
    int index = 0;
    int parent = -1;
    float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    SkTransformMode transformMode = SkTransformMode::Normal;
};

struct SkSlotData {
    std::string name;
    int index = 0;
    int bone = 0;
    SkColor color;
    bool hasDark = false;
    SkColor dark{0, 0, 0, 1};
    std::string attachmentName; // setup attachment, empty for none
    bool hasAttachment = false;
    SkBlendMode blendMode = SkBlendMode::Normal;
};

enum class SkAttachmentType { Region, BoundingBox, Mesh, LinkedMesh, Path, Point, Clipping };

// One attachment of a skin. Region attachments keep their four corners relative to their bone (`offset`, in the
// order bottom-left, top-left, top-right, bottom-right) and the matching UVs; vertex attachments (mesh, bounding
// box, clipping, path) keep their vertices: without bones x, y pairs in the slot bone's space; with bones, per
// vertex a bone count then (bone index, x, y, weight) for each.
struct SkAttachment {
    SkAttachmentType type = SkAttachmentType::Region;
    std::string name;
    std::string path;
    SkColor color;
    int texture = -1; // the texture the region or mesh draws from (-1 none)
    // region
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, width = 0, height = 0;
    float regionOffsetX = 0, regionOffsetY = 0, regionWidth = 0, regionHeight = 0;
    float regionOriginalWidth = 0, regionOriginalHeight = 0;
    float offset[8] = {};
    float uvs8[8] = {};
    // vertex attachments
    std::vector<int> bones;
    std::vector<float> vertices;
    int worldVerticesLength = 0;
    // mesh
    std::vector<float> regionUVs, uvs;
    std::vector<uint16_t> triangles;
    int hullLength = 0;
    // clipping: the slot that ends the clip (-1: to the last slot)
    int endSlot = -1;
    // path: the curve runs back from the last point to the first
    bool closed = false;

    // Region: the four corner offsets from position, scale, rotation, size and the region's trim.
    void UpdateRegionOffset();
    // Region: the corner UVs of a region (u, v top-left, u2, v2 bottom-right; `rotate` as stored in the atlas).
    void SetRegionUVs(float u, float v, float u2, float v2, bool rotate);
    // Mesh: the UVs of the vertices, from the region UVs placed in the atlas region.
    void UpdateMeshUVs(float u, float v, float u2, float v2, bool rotate);
};

// IK: one bone (its x axis turned toward the target) or a parent and its direct child (bent to reach it). mix blends
// from the animated pose (0) to the solved one (1); a two-bone chain bends counter-clockwise (+1) or clockwise (-1)
// in the parent's frame; softness (in the parent's parent's units) eases the chain's last stretch toward full reach
// so it does not snap straight. stretch lets a bone (of a chain: the parent, and the child with it) grow along its
// x axis to reach a target past its length, compress lets a single bone shrink to a nearer target; uniform scales
// its y axis as much. With stretch on, a chain is not softened: it reaches the target.
struct SkIkConstraintData {
    std::string name;
    int order = 0;
    std::vector<int> bones;
    int target = 0;
    float mix = 1, softness = 0;
    int bendDirection = 1;
    bool compress = false, stretch = false, uniform = false;
};

// Transform: the bones follow the target's rotation, translation, scale and shear (y), each offset and mixed on its
// own. World mode works on the world transforms (the position taken at the offset point in the target's space),
// local mode on the bones' local values; absolute moves toward the target's values, relative adds them (scales
// multiply).
struct SkTransformConstraintData {
    std::string name;
    int order = 0;
    std::vector<int> bones;
    int target = 0;
    float offsetRotation = 0, offsetX = 0, offsetY = 0, offsetScaleX = 0, offsetScaleY = 0, offsetShearY = 0;
    float rotateMix = 1, translateMix = 1, scaleMix = 1, shearMix = 1;
    bool local = false, relative = false;
};

// Path: the bones are placed along the path attachment shown by the target slot, one after another from a position
// (a distance along the path, or a fraction of its length) with a spacing (each bone's length plus the spacing, a
// fixed distance, a fraction of the path's length, or the path's length shared out in proportion to the bones'
// lengths, times the spacing), and turned along the path's tangent, toward the next bone's place (chain), or that
// and stretched to reach it (chain scale); translation and rotation mixed on their own.
struct SkPathConstraintData {
    enum PositionMode { Fixed, Percent };
    enum SpacingMode { Length, FixedSpacing, PercentSpacing, Proportional };
    enum RotateMode { Tangent, Chain, ChainScale };
    std::string name;
    int order = 0;
    std::vector<int> bones;
    int target = 0; // slot
    PositionMode positionMode = Percent;
    SpacingMode spacingMode = Length;
    RotateMode rotateMode = Tangent;
    float offsetRotation = 0, position = 0, spacing = 0, rotateMix = 1, translateMix = 1;
};

// One constraint of the skeleton's constraint order: its kind and its index in that kind's list.
struct SkConstraintRef {
    enum Kind { Ik, Transform, Path } kind = Ik;
    int index = 0;
};

struct SkSkin {
    std::string name;
    // (slot index, attachment name) -> attachment, and the keys in the order they were read
    std::map<std::pair<int, std::string>, std::unique_ptr<SkAttachment>> attachments;
    std::vector<std::pair<int, std::string>> order;

    SkAttachment* Get(int slot, const std::string& name) const;
    void Add(int slot, const std::string& name, std::unique_ptr<SkAttachment> attachment);
};

struct SkEventData {
    std::string name;
    int intValue = 0;
    float floatValue = 0;
    std::string stringValue;
    bool hasString = false;
};

struct SkEvent {
    float time = 0;
    const SkEventData* data = nullptr;
    int intValue = 0;
    float floatValue = 0;
    std::string stringValue;
    bool hasString = false;
};

// Timeline kinds by number (the event timeline is kind 7).
enum SkTimelineType {
    SK_TIMELINE_ROTATE = 0,
    SK_TIMELINE_TRANSLATE = 1,
    SK_TIMELINE_SCALE = 2,
    SK_TIMELINE_SHEAR = 3,
    SK_TIMELINE_ATTACHMENT = 4,
    SK_TIMELINE_COLOR = 5,
    SK_TIMELINE_DEFORM = 6,
    SK_TIMELINE_EVENT = 7,
    SK_TIMELINE_DRAWORDER = 8,
    SK_TIMELINE_IK = 9,         // mix, softness, bend direction, compress, stretch
    SK_TIMELINE_TRANSFORM = 10, // rotate, translate, scale, shear mixes
    SK_TIMELINE_PATH_POSITION = 11,
    SK_TIMELINE_PATH_SPACING = 12,
    SK_TIMELINE_PATH_MIX = 13, // rotate, translate mixes
    SK_TIMELINE_TWOCOLOR = 14,
};

// Between one key and the next: linear, stepped (the earlier value holds), or a Bezier from (0, 0) to (1, 1)
// through (cx1, cy1) and (cx2, cy2), x being the time fraction and y the value fraction.
struct SkCurve {
    enum Kind { Linear, Stepped, Bezier } kind = Linear;
    float cx1 = 0, cy1 = 0, cx2 = 1, cy2 = 1;
    float Percent(float t) const;
};

struct SkTimeline {
    int type = SK_TIMELINE_ROTATE;
    int index = 0;                  // bone, slot or constraint index (by kind)
    int stride = 1;                 // values per key
    std::vector<float> times;       // key times, ascending
    std::vector<float> values;      // stride values per key (rotate: angle; translate, scale, shear: x, y;
                                    // colour: r, g, b, a; two-colour: r, g, b, a, dark r, g, b; deform:
                                    // an offset per vertex coordinate, per bone weight for weighted vertices;
                                    // IK: mix, softness, then bend, compress and stretch, which switch at a key)
    std::vector<SkCurve> curves;    // one per key (the last one's unused)
    std::vector<std::string> names; // attachment: per key
    std::vector<bool> hasName;      // attachment: false clears the slot
    std::vector<SkEvent> events;    // event timeline
    std::vector<std::vector<int>> drawOrders; // draw order: per key the slot order (empty: setup order)
    const SkAttachment* attachment = nullptr; // deform: the vertex attachment whose vertices the keys offset

    // The index of the last key at or before `time` (-1 before the first).
    int KeyAt(float time) const;
    // The stride values at `time` (interpolated by the curve of the key before it) into out; false before the
    // first key.
    bool Sample(float time, float* out) const;
};

struct SkAnimation {
    std::string name;
    float duration = 0;
    std::vector<SkTimeline> timelines;
    // The first timeline of a kind, null when there is none.
    const SkTimeline* FindTimeline(int type) const;
    bool HasTimeline(int type, int index) const;
};

class SkSkeletonData {
public:
    // Reads the skeleton JSON; attachments that draw are matched with the atlas's regions by path (or name). Null
    // with *error when the text is not a skeleton.
    static std::unique_ptr<SkSkeletonData> Parse(const char* json, size_t length, const SkAtlas& atlas,
                                                 std::string* error);

    const SkBoneData* FindBone(const std::string& name) const;
    int FindBoneIndex(const std::string& name) const;
    const SkSlotData* FindSlot(const std::string& name) const;
    int FindSlotIndex(const std::string& name) const;
    const SkSkin* FindSkin(const std::string& name) const;
    const SkEventData* FindEvent(const std::string& name) const;
    const SkAnimation* FindAnimation(const std::string& name) const;

    std::string hash, version;
    float x = 0, y = 0, width = 0, height = 0;
    std::vector<SkBoneData> bones;
    std::vector<SkSlotData> slots;
    std::vector<std::unique_ptr<SkSkin>> skins;
    const SkSkin* defaultSkin = nullptr;
    std::vector<std::unique_ptr<SkEventData>> events;
    std::vector<std::unique_ptr<SkAnimation>> animations;
    std::vector<SkIkConstraintData> ikConstraints;
    std::vector<SkTransformConstraintData> transformConstraints;
    std::vector<SkPathConstraintData> pathConstraints;
    // Every constraint in the order it applies: by its "order" value, ties in the order read (IK, then transform,
    // then path constraints).
    std::vector<SkConstraintRef> constraintOrder;
};

// Parses "RRGGBBAA" (or "RRGGBB" with alpha 1); false for anything else.
bool Sk_ParseColor(const std::string& text, SkColor* out);
