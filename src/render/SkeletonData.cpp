// SkeletonData.cpp: reading a texture atlas text and a skeleton JSON text (json-c) into the setup data, and the
// setup-side helpers (region corners and UVs, curves, key lookup).
#include "render/SkeletonData.h"

#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// 1u << 20 is 1,048,576. The limit applies to one list at a time, not to the whole skeleton, and
// it keeps the checked sizes well inside int, so casts such as int(i) stay in range.
constexpr size_t kMaxItems = 1u << 20; // bones, slots, keys, vertices: far beyond any real skeleton

// ---- atlas text ----

std::string Trim(const std::string& s) {
    // The kept text is the half-open range [a, b). A blank string ends with a == b and returns an
    // empty string. '\r' counts as blank so that lines ending in "\r\n" read like plain ones.
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

// "key: a, b, c" into key and its comma-separated values; false when the line has no colon.
bool SplitEntry(const std::string& line, std::string* key, std::vector<std::string>* values) {
    // The split is at the first colon, so later colons stay in the values: "xy: 2, 4" gives key
    // "xy" and values "2" and "4".
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    *key = Trim(line.substr(0, colon));
    // Callers reuse one vector for line after line, so the values of the previous line have to go
    // first.
    values->clear();
    std::string rest = line.substr(colon + 1);
    size_t start = 0;
    while (true) {
        const size_t comma = rest.find(',', start);
        // The value is stored before the test for a further comma, so a line such as "key:" yields
        // one empty value. After a true result values[0] therefore exists, which SkAtlas::Parse
        // relies on.
        values->push_back(Trim(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

// Reads the whole string as a decimal integer. Trailing characters, empty text or a size beyond
// one billion refuse it and leave *out as it was.
bool ToInt(const std::string& s, int* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    // strtol returns its largest or smallest long when the number overflows, and both lie outside
    // these bounds, so an overflow is refused here without looking at errno.
    if (*end || v < -1000000000L || v > 1000000000L) return false;
    *out = int(v);
    return true;
}

// ---- JSON helpers ----

json_object* Get(json_object* o, const char* key) {
    json_object* v = nullptr;
    // json-c stores a JSON null as a null pointer, so a null member looks the same as an absent
    // one. The returned pointer is borrowed: the lookup adds no reference, and it lives as long as
    // the tree does.
    if (!o || !json_object_is_type(o, json_type_object) || !json_object_object_get_ex(o, key, &v)) return nullptr;
    return v;
}

// Takes real JSON numbers alone: a string such as "12" gives the fallback, as do an absent member
// and an o that is null or not an object.
float Num(json_object* o, const char* key, float fallback) {
    json_object* v = Get(o, key);
    if (!v || !(json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int))) return fallback;
    const double d = json_object_get_double(v);
    // The json-c parser accepts NaN and Infinity as numbers, so they can arrive here; they are
    // replaced by the fallback before they can spread through the pose arithmetic.
    return std::isfinite(d) ? float(d) : fallback;
}

// Same rules as Num, with the fraction cut off towards zero: 2.9 becomes 2 and -2.9 becomes -2.
int Int(json_object* o, const char* key, int fallback) {
    json_object* v = Get(o, key);
    if (!v || !(json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int))) return fallback;
    const double d = json_object_get_double(v);
    // The test is written as a negated "in range" so that NaN, for which both comparisons are
    // false, also takes the fallback. Converting an out-of-range double to int would be undefined.
    if (!(d > -2147483648.0 && d < 2147483647.0)) return fallback;
    return int(d);
}

// The text of a string member; `present` tells whether it is there (a null member counts as absent).
std::string Str(json_object* o, const char* key, const std::string& fallback, bool* present = nullptr) {
    json_object* v = Get(o, key);
    const bool there = v && json_object_is_type(v, json_type_string);
    if (present) *present = there;
    // The text is built from json-c's stored length, not up to the first zero byte, so a string
    // with an embedded zero keeps its full length.
    return there ? std::string(json_object_get_string(v), size_t(json_object_get_string_len(v))) : fallback;
}

// Both tests accept a null pointer, so the result of Get can be passed straight in.
bool IsArray(json_object* v) { return v && json_object_is_type(v, json_type_array); }
bool IsObject(json_object* v) { return v && json_object_is_type(v, json_type_object); }

// Members of an object in their order.
template <typename F>
void ForEachMember(json_object* o, F f) {
    // Null and non-object values count as having no members, which is how optional sections such
    // as "events" are passed over without a test by the caller.
    if (!IsObject(o)) return;
    // The loop has no early exit. A callback that fails must remember that itself, which is why
    // the callers test an ok flag on entry and return at once for the remaining members.
    json_object_object_foreach(o, key, value) f(std::string(key), value);
}

// Replaces *out with the numbers of a JSON array, one float per element, so the size equals the
// array length. A value that is not an array, or is too long, returns false and leaves *out
// untouched.
bool Floats(json_object* a, std::vector<float>* out) {
    if (!IsArray(a)) return false;
    const size_t n = json_object_array_length(a);
    if (n > kMaxItems) return false;
    out->resize(n);
    for (size_t i = 0; i < n; ++i) {
        // json_object_get_double gives 0 for a null element, so a gap in the list keeps its place
        // and the later numbers do not shift.
        const double d = json_object_get_double(json_object_array_get_idx(a, i));
        (*out)[i] = std::isfinite(d) ? float(d) : 0.0f;
    }
    return true;
}

// Fills *data section by section. The Read methods return false after recording a reason through
// Fail, and SkSkeletonData::Parse stops at the first false. Later sections look up names from
// earlier ones, so their order matters. The struct owns neither the data nor the atlas; both must
// outlive it.
struct Parser {
    SkSkeletonData* data;
    const SkAtlas& atlas;
    std::string error;
    // A linked mesh waiting for its parent. The mesh pointer stays valid while the attachment
    // moves into its skin, because moving a unique_ptr does not move the object it owns.
    struct PendingLink {
        SkAttachment* mesh;
        std::string skin, parent;
        int slot;
    };
    // Filled by ReadAttachment in reading order and worked off by ResolveLinks once the skins are
    // in place.
    std::vector<PendingLink> links;

    bool Fail(const std::string& what) {
        // The first message is kept, since it is closest to the cause; callers further out may
        // fail again without covering it. Returning false lets a method write "return Fail(...)".
        if (error.empty()) error = what;
        return false;
    }

    // Reads the easing from one key to the next. Without a "curve" member *c stays as the caller
    // made it.
    void ReadCurve(json_object* key, SkCurve* c) {
        json_object* curve = Get(key, "curve");
        if (!curve) return;
        if (json_object_is_type(curve, json_type_string)) {
            // Another string than "stepped" leaves the kind unchanged and is not an error.
            if (std::strcmp(json_object_get_string(curve), "stepped") == 0) c->kind = SkCurve::Stepped;
            return;
        }
        // The array form holds cx1, cy1, cx2, cy2 in that order; the first four numbers are used.
        if (IsArray(curve) && json_object_array_length(curve) >= 4) {
            std::vector<float> v;
            Floats(curve, &v);
            *c = SkCurve{SkCurve::Bezier, v[0], v[1], v[2], v[3]};
            return;
        }
        // The later form: "curve" holds cx1, and "c2", "c3", "c4" the rest.
        c->kind = SkCurve::Bezier;
        // The defaults for the missing parts place the second control point on the end point:
        // "curve": 0.25 alone gives the control points (0.25, 0) and (1, 1).
        c->cx1 = float(json_object_get_double(curve));
        c->cy1 = Num(key, "c2", 0);
        c->cx2 = Num(key, "c3", 1);
        c->cy2 = Num(key, "c4", 1);
    }

    // Keys of a value timeline: each key's "time" and the named values (with their defaults).
    bool ReadValueKeys(json_object* keys, SkTimeline* t, const std::vector<std::pair<const char*, float>>& fields,
                       float scale, SkAnimation* anim) {
        if (!IsArray(keys)) return Fail("animation " + anim->name + ": a timeline is not an array of keys");
        const size_t n = json_object_array_length(keys);
        if (n > kMaxItems) return Fail("animation " + anim->name + ": too many keys");
        // One key takes stride consecutive values, in the order of the fields. Two keys with
        // fields x and y are stored as x0, y0, x1, y1, and Sample finds key k at values[k *
        // stride].
        t->stride = int(fields.size());
        for (size_t i = 0; i < n; ++i) {
            json_object* k = json_object_array_get_idx(keys, i);
            const float time = Num(k, "time", 0);
            // KeyAt does a binary search over the times, so they must not decrease. Equal times
            // are allowed and give a jump at that moment.
            if (!t->times.empty() && time < t->times.back())
                return Fail("animation " + anim->name + ": key times go backwards");
            t->times.push_back(time);
            // The scale is applied to the default as well as to a value read from the key, so both
            // end up in the same unit.
            for (const auto& f : fields) t->values.push_back(Num(k, f.first, f.second) * scale);
            SkCurve c;
            ReadCurve(k, &c);
            // One curve is stored per key, the last included, although no key follows it. That
            // keeps times and curves in step, so the index from KeyAt fits both.
            t->curves.push_back(c);
        }
        // The times are in order, so the last is the largest. The animation lasts until the latest
        // key of its timelines.
        if (!t->times.empty()) anim->duration = std::max(anim->duration, t->times.back());
        return true;
    }

    // Like ReadValueKeys, but for hex colours. A plain key stores r, g, b, a, a stride of 4. A
    // two-colour key reads "light" and "dark" and stores light r, g, b, a followed by dark r, g,
    // b, a stride of 7; the dark alpha is not stored.
    bool ReadColourKeys(json_object* keys, SkTimeline* t, bool two, SkAnimation* anim) {
        if (!IsArray(keys)) return Fail("animation " + anim->name + ": a timeline is not an array of keys");
        const size_t n = json_object_array_length(keys);
        if (n > kMaxItems) return Fail("animation " + anim->name + ": too many keys");
        t->stride = two ? 7 : 4;
        for (size_t i = 0; i < n; ++i) {
            json_object* k = json_object_array_get_idx(keys, i);
            const float time = Num(k, "time", 0);
            // The same ordering rule as for value keys, because Sample searches colour timelines
            // through KeyAt too.
            if (!t->times.empty() && time < t->times.back())
                return Fail("animation " + anim->name + ": key times go backwards");
            t->times.push_back(time);
            SkColor c, d{0, 0, 0, 1};
            // A key without a colour counts as opaque white, which leaves a texture unchanged when
            // multiplied.
            if (!Sk_ParseColor(Str(k, two ? "light" : "color", "FFFFFFFF"), &c))
                return Fail("animation " + anim->name + ": a bad colour");
            if (two && !Sk_ParseColor(Str(k, "dark", "000000"), &d))
                return Fail("animation " + anim->name + ": a bad colour");
            t->values.insert(t->values.end(), {c.r, c.g, c.b, c.a});
            if (two) t->values.insert(t->values.end(), {d.r, d.g, d.b});
            SkCurve cv;
            ReadCurve(k, &cv);
            t->curves.push_back(cv);
        }
        if (!t->times.empty()) anim->duration = std::max(anim->duration, t->times.back());
        return true;
    }

    // Reads the bones in file order. A parent is looked up among the bones already stored, so it
    // must come earlier in the list. Parent indices are thus smaller than the child's own index,
    // no cycle can form, and the walks up the parent chain in the constraint readers come to an
    // end.
    bool ReadBones(json_object* root) {
        json_object* bones = Get(root, "bones");
        if (!IsArray(bones)) return Fail("the skeleton has no bones");
        const size_t n = json_object_array_length(bones);
        if (n == 0 || n > kMaxItems) return Fail("the skeleton has no bones");
        for (size_t i = 0; i < n; ++i) {
            json_object* b = json_object_array_get_idx(bones, i);
            SkBoneData bd;
            bd.name = Str(b, "name", "");
            // The index equals the position in data->bones. FindBoneIndex returns it and callers
            // use it as a subscript, so the two must stay equal.
            bd.index = int(i);
            bool hasParent = false;
            const std::string parent = Str(b, "parent", "", &hasParent);
            // An absent parent leaves bd.parent at its initial value, while a named but unknown
            // one is an error. A bone that names itself is also refused, because it is not in the
            // list yet.
            if (hasParent) {
                bd.parent = data->FindBoneIndex(parent);
                if (bd.parent < 0) return Fail("Parent bone not found: " + parent);
            }
            bd.length = Num(b, "length", 0);
            bd.x = Num(b, "x", 0);
            bd.y = Num(b, "y", 0);
            bd.rotation = Num(b, "rotation", 0);
            // Scale defaults to 1 and the other numbers to 0, so a bone that gives just a name
            // adds no transform of its own.
            bd.scaleX = Num(b, "scaleX", 1);
            bd.scaleY = Num(b, "scaleY", 1);
            bd.shearX = Num(b, "shearX", 0);
            bd.shearY = Num(b, "shearY", 0);
            // An unknown mode is not refused; like "normal", it leaves the field at its initial
            // value.
            const std::string mode = Str(b, "transform", "normal");
            if (mode == "onlyTranslation")
                bd.transformMode = SkTransformMode::OnlyTranslation;
            else if (mode == "noRotationOrReflection")
                bd.transformMode = SkTransformMode::NoRotationOrReflection;
            else if (mode == "noScale")
                bd.transformMode = SkTransformMode::NoScale;
            else if (mode == "noScaleOrReflection")
                bd.transformMode = SkTransformMode::NoScaleOrReflection;
            // The vector may move its elements as it grows, so bones refer to each other by index
            // and not by pointer.
            data->bones.push_back(std::move(bd));
        }
        return true;
    }

    // Slots are optional, but each one must name a bone that exists, so ReadBones has to run
    // first. The order of the list gives the slot indices that attachments, timelines and draw
    // orders use.
    bool ReadSlots(json_object* root) {
        json_object* slots = Get(root, "slots");
        if (!slots) return true;
        if (!IsArray(slots) || json_object_array_length(slots) > kMaxItems) return Fail("the slots are not a list");
        const size_t n = json_object_array_length(slots);
        for (size_t i = 0; i < n; ++i) {
            json_object* s = json_object_array_get_idx(slots, i);
            SkSlotData sd;
            sd.name = Str(s, "name", "");
            sd.index = int(i);
            const std::string bone = Str(s, "bone", "");
            sd.bone = data->FindBoneIndex(bone);
            if (sd.bone < 0) return Fail("Slot bone not found: " + bone);
            if (!Sk_ParseColor(Str(s, "color", "FFFFFFFF"), &sd.color))
                return Fail("slot " + sd.name + ": a bad colour");
            bool dark = false;
            // The flag, not the text, decides whether the slot has a dark colour, so an absent one
            // is told apart from black.
            const std::string darkText = Str(s, "dark", "", &dark);
            if (dark) {
                sd.hasDark = true;
                if (!Sk_ParseColor(darkText, &sd.dark)) return Fail("slot " + sd.name + ": a bad dark colour");
                // The dark colour may be written with eight digits; its alpha is then overwritten,
                // so the field holds 1 in either form.
                sd.dark.a = 1;
            }
            // hasAttachment tells a slot that names no attachment from one whose attachment name
            // is empty.
            sd.attachmentName = Str(s, "attachment", "", &sd.hasAttachment);
            const std::string blend = Str(s, "blend", "normal");
            if (blend == "additive")
                sd.blendMode = SkBlendMode::Additive;
            else if (blend == "multiply")
                sd.blendMode = SkBlendMode::Multiply;
            else if (blend == "screen")
                sd.blendMode = SkBlendMode::Screen;
            data->slots.push_back(std::move(sd));
        }
        return true;
    }

    // Reads the "vertices" list in one of two layouts, told apart by length. Plain vertices fill
    // att->vertices with x, y pairs and leave att->bones empty; weighted ones fill both. Later
    // code takes an empty att->bones to mean plain vertices.
    bool ReadVertices(json_object* a, int vertexCount, SkAttachment* att) {
        std::vector<float> v;
        json_object* arr = Get(a, "vertices");
        if (!Floats(arr, &v)) return Fail("attachment " + att->name + ": no vertices");
        // This bound also keeps vertexCount * 2 below from overflowing int.
        if (vertexCount < 0 || size_t(vertexCount) > kMaxItems)
            return Fail("attachment " + att->name + ": bad vertex count");
        // This is the number of coordinates after posing, two per vertex, and it is the same for
        // plain and weighted vertices however many bones pull on them.
        att->worldVerticesLength = vertexCount * 2;
        // Four vertices with exactly 8 numbers are plain. The same four with one bone each take 4
        // * 5 = 20 numbers and go on to the weighted reading.
        if (v.size() == size_t(vertexCount) * 2) {
            att->vertices = std::move(v);
            return true;
        }
        // Weighted: per vertex a bone count, then (bone, x, y, weight) per bone.
        size_t i = 0;
        for (int vert = 0; vert < vertexCount; ++vert) {
            // The count comes from a file and is still a float. Bounding it by the list size
            // before the cast keeps the conversion to int defined and count * 4 small.
            if (i >= v.size() || !(v[i] >= 0 && double(v[i]) <= double(v.size())))
                return Fail("attachment " + att->name + ": the weighted vertices end early");
            const int count = int(v[i++]);
            // Checking room for the vertex's whole set of weights here lets the inner loop read
            // v[i] to v[i + 3] without further tests.
            if (i + size_t(count) * 4 > v.size())
                return Fail("attachment " + att->name + ": the weighted vertices end early");
            // The numbers 2, 0, 10, 5, 0.5, 3, -2, 1, 0.5 describe one vertex on bones 0 and 3.
            // They become bones 2, 0, 3 and vertices 10, 5, 0.5, -2, 1, 0.5, which is three floats
            // per weight.
            att->bones.push_back(count);
            for (int b = 0; b < count; ++b) {
                // The bone index is tested as a float before the cast, against the final bone
                // list, since the bones are read before the skins.
                if (!(v[i] >= 0 && double(v[i]) < double(data->bones.size())))
                    return Fail("attachment " + att->name + ": a vertex names a missing bone");
                const int bone = int(v[i]);
                att->bones.push_back(bone);
                att->vertices.insert(att->vertices.end(), {v[i + 1], v[i + 2], v[i + 3]});
                i += 4;
            }
        }
        return true;
    }

    // Builds one attachment from its JSON entry. *out is set on success alone; on failure the
    // half-built attachment is destroyed and Fail holds the reason. The slot and skin name are
    // needed for linked meshes, which find their parent through them.
    bool ReadAttachment(json_object* a, const std::string& keyName, int slot, const std::string& skinName,
                        std::unique_ptr<SkAttachment>* out) {
        auto att = std::make_unique<SkAttachment>();
        // The names fall back in a chain: the name to the key under which the entry stands, the
        // path to the name. The atlas is searched by path, so several attachments can share one
        // image.
        att->name = Str(a, "name", keyName);
        att->path = Str(a, "path", att->name);
        const std::string type = Str(a, "type", "region");
        if (!Sk_ParseColor(Str(a, "color", "FFFFFFFF"), &att->color))
            return Fail("attachment " + att->name + ": a bad colour");
        // Looks up the atlas region and records the failure itself, so the callers just return
        // false on null. Regions and the mesh types need it; the shapes without an image do not.
        auto region = [&]() -> const SkAtlasRegion* {
            const SkAtlasRegion* r = atlas.FindRegion(att->path);
            if (!r) Fail("Region not found in atlas: " + att->path + " (" + type + " attachment: " + att->name + ")");
            return r;
        };
        if (type == "region") {
            att->type = SkAttachmentType::Region;
            att->x = Num(a, "x", 0);
            att->y = Num(a, "y", 0);
            att->scaleX = Num(a, "scaleX", 1);
            att->scaleY = Num(a, "scaleY", 1);
            att->rotation = Num(a, "rotation", 0);
            att->width = Num(a, "width", 32);
            att->height = Num(a, "height", 32);
            const SkAtlasRegion* r = region();
            if (!r) return false;
            // The page is stored as an index into the atlas and is in range because SkAtlas::Parse
            // sets it from the page being read.
            att->texture = atlas.pages[size_t(r->page)].texture;
            att->regionOffsetX = float(r->offsetX);
            att->regionOffsetY = float(r->offsetY);
            att->regionWidth = float(r->width);
            att->regionHeight = float(r->height);
            att->regionOriginalWidth = float(r->originalWidth);
            att->regionOriginalHeight = float(r->originalHeight);
            att->SetRegionUVs(r->u, r->v, r->u2, r->v2, r->rotate);
            // Needs the position, scale, rotation, size and region fields, so it comes after they
            // are set. Changing one of them later calls for another UpdateRegionOffset.
            att->UpdateRegionOffset();
        } else if (type == "boundingbox" || type == "clipping" || type == "path" || type == "point") {
            att->type = type == "boundingbox" ? SkAttachmentType::BoundingBox
                        : type == "clipping"  ? SkAttachmentType::Clipping
                        : type == "path"      ? SkAttachmentType::Path
                                              : SkAttachmentType::Point;
            // A point has a position and an angle but no outline, so it skips the vertex list that
            // the other three types must have.
            if (att->type == SkAttachmentType::Point) {
                att->x = Num(a, "x", 0);
                att->y = Num(a, "y", 0);
                att->rotation = Num(a, "rotation", 0);
            } else if (!ReadVertices(a, Int(a, "vertexCount", 0), att.get())) {
                return false;
            }
            if (att->type == SkAttachmentType::Path) {
                json_object* closed = Get(a, "closed");
                att->closed = closed && json_object_get_boolean(closed);
            }
            if (att->type == SkAttachmentType::Clipping) {
                bool present = false;
                const std::string end = Str(a, "end", "", &present);
                if (present) {
                    // The end slot is looked up among finished slots, which is why the skins are
                    // read after them. Without "end" the field keeps its initial value.
                    att->endSlot = data->FindSlotIndex(end);
                    if (att->endSlot < 0) return Fail("Clipping end slot not found: " + end);
                }
            }
        } else if (type == "mesh" || type == "linkedmesh" || type == "skinnedmesh" || type == "weightedmesh") {
            // The names "skinnedmesh" and "weightedmesh" need no code of their own: ReadVertices
            // recognises weights by the length of the list.
            att->type = type == "linkedmesh" ? SkAttachmentType::LinkedMesh : SkAttachmentType::Mesh;
            att->width = Num(a, "width", 32);
            att->height = Num(a, "height", 32);
            const SkAtlasRegion* r = region();
            if (!r) return false;
            att->texture = atlas.pages[size_t(r->page)].texture;
            if (att->type == SkAttachmentType::LinkedMesh) {
                // The parent may stand later in this skin or in a skin not yet read, so the link
                // is put aside. Without a "skin" member the parent is sought in the mesh's own
                // skin, and in both cases under the same slot.
                links.push_back({att.get(), Str(a, "skin", skinName), Str(a, "parent", ""), slot});
            } else {
                if (!Floats(Get(a, "uvs"), &att->regionUVs)) return Fail("mesh " + att->name + ": no uvs");
                if (att->regionUVs.size() % 2) return Fail("mesh " + att->name + ": an odd number of uvs");
                // A mesh gives no vertex count, so it is derived from the UVs: 8 numbers mean 4
                // vertices. The UVs must therefore be read before the vertices.
                if (!ReadVertices(a, int(att->regionUVs.size() / 2), att.get())) return false;
                std::vector<float> tri;
                if (!Floats(Get(a, "triangles"), &tri) || tri.size() % 3)
                    return Fail("mesh " + att->name + ": bad triangles");
                const size_t vertexCount = att->regionUVs.size() / 2;
                for (float f : tri) {
                    // The indices are stored as uint16_t, which reaches 65535, so a mesh with
                    // triangles may have at most 65536 vertices. Floats hold whole numbers of that
                    // size exactly, so reading the indices through Floats loses nothing.
                    if (!(f >= 0 && double(f) < double(vertexCount)) || vertexCount > 65536)
                        return Fail("mesh " + att->name + ": a triangle names a missing vertex");
                    att->triangles.push_back(uint16_t(f));
                }
                // The file counts hull vertices and the field counts coordinates: a hull of 4 is
                // stored as 8. Clamping to the vertex count keeps the hull inside the vertex list.
                att->hullLength = std::clamp(Int(a, "hull", 0), 0, int(vertexCount)) * 2;
                att->UpdateMeshUVs(r->u, r->v, r->u2, r->v2, r->rotate);
            }
            // Kept for the linked meshes, which take the UVs of their own region.
            att->uvs8[0] = r->u, att->uvs8[1] = r->v, att->uvs8[2] = r->u2, att->uvs8[3] = r->v2;
            // The rotation flag travels as a float in the fifth place, and ResolveLinks turns it
            // back with a test against 0. For a mesh these five values are a box and a flag, not
            // the four corners a region keeps there.
            att->uvs8[4] = r->rotate ? 1.0f : 0.0f;
        } else {
            return Fail("Unknown attachment type: " + type);
        }
        *out = std::move(att);
        return true;
    }

    // Reads one skin from an object of slot names, each holding an object of attachments. A null
    // attachments object gives an empty skin, so a skin need not hold anything.
    bool ReadSkin(const std::string& name, json_object* attachments) {
        auto skin = std::make_unique<SkSkin>();
        skin->name = name;
        bool ok = true;
        ForEachMember(attachments, [&](const std::string& slotName, json_object* entries) {
            if (!ok) return;
            // Attachments are filed under the slot's index and not its name, so the slots must
            // already be read.
            const int slot = data->FindSlotIndex(slotName);
            if (slot < 0) {
                ok = Fail("Skin slot not found: " + slotName);
                return;
            }
            ForEachMember(entries, [&](const std::string& attName, json_object* a) {
                if (!ok) return;
                std::unique_ptr<SkAttachment> att;
                if (!ReadAttachment(a, attName, slot, name, &att)) {
                    ok = false;
                    return;
                }
                skin->Add(slot, attName, std::move(att));
            });
        });
        if (!ok) return false;
        // defaultSkin is a plain pointer. It stays valid because data->skins owns the skin through
        // a unique_ptr, so growth of the vector moves the pointer and not the skin.
        if (name == "default") data->defaultSkin = skin.get();
        data->skins.push_back(std::move(skin));
        return true;
    }

    bool ReadSkins(json_object* root) {
        json_object* skins = Get(root, "skins");
        if (!skins) return true;
        // There are two layouts: an array of objects with "name" and "attachments", or one object
        // whose keys are skin names and whose values are the attachments directly. Both end in
        // ReadSkin.
        if (IsArray(skins)) {
            const size_t n = json_object_array_length(skins);
            for (size_t i = 0; i < n; ++i) {
                json_object* s = json_object_array_get_idx(skins, i);
                if (!ReadSkin(Str(s, "name", ""), Get(s, "attachments"))) return false;
            }
            return true;
        }
        bool ok = true;
        ForEachMember(skins, [&](const std::string& name, json_object* s) {
            if (ok) ok = ReadSkin(name, s);
        });
        return ok;
    }

    // Gives each linked mesh the geometry of its parent. It has to run after the last skin and
    // before the animations, since deform timelines take their length from the vertices filled in
    // here.
    bool ResolveLinks() {
        for (const PendingLink& l : links) {
            const SkSkin* skin = data->FindSkin(l.skin);
            if (!skin) return Fail("Skin not found: " + l.skin);
            const SkAttachment* parent = skin->Get(l.slot, l.parent);
            // A linked mesh becomes a Mesh once resolved, so a link to another linked mesh works
            // if that one comes earlier in the list. A mesh that names itself still has the type
            // LinkedMesh here and is refused.
            if (!parent || parent->type != SkAttachmentType::Mesh) return Fail("Parent mesh not found: " + l.parent);
            SkAttachment* m = l.mesh;
            // The geometry is copied, so afterwards the linked mesh does not depend on its parent.
            m->bones = parent->bones;
            m->vertices = parent->vertices;
            m->worldVerticesLength = parent->worldVerticesLength;
            m->regionUVs = parent->regionUVs;
            m->triangles = parent->triangles;
            m->hullLength = parent->hullLength;
            m->type = SkAttachmentType::Mesh;
            // The UVs inside the region come from the parent, the place on the page from the
            // mesh's own region. So two meshes of one shape can show different images.
            m->UpdateMeshUVs(m->uvs8[0], m->uvs8[1], m->uvs8[2], m->uvs8[3], m->uvs8[4] != 0);
        }
        return true;
    }

    // The bones named by a constraint's "bones" list (at least one), each looked up by name.
    bool ReadConstraintBones(json_object* c, const std::string& what, std::vector<int>* out) {
        json_object* list = Get(c, "bones");
        if (!IsArray(list) || json_object_array_length(list) == 0 || json_object_array_length(list) > kMaxItems)
            return Fail(what + ": no bones");
        // The order of the list is kept, and it matters: ReadIkConstraints expects the parent bone
        // first and its child second.
        for (size_t i = 0; i < json_object_array_length(list); ++i) {
            json_object* n = json_object_array_get_idx(list, i);
            const int bone =
                json_object_is_type(n, json_type_string) ? data->FindBoneIndex(json_object_get_string(n)) : -1;
            if (bone < 0) return Fail(what + ": bone not found");
            out->push_back(bone);
        }
        return true;
    }

    // A null or absent member gives the fallback. Other types are converted by json-c's rules,
    // where a number other than 0 counts as true.
    static bool Flag(json_object* o, const char* key, bool fallback) {
        json_object* v = Get(o, key);
        return v ? json_object_get_boolean(v) != 0 : fallback;
    }

    // What an IK constraint and its timeline's keys set alike (the keys' absent values are these defaults too).
    static void ReadIkSettings(json_object* c, SkIkConstraintData* ik) {
        ik->mix = Num(c, "mix", 1);
        // A negative softness is raised to 0, for the setup values and for the timeline keys
        // alike.
        ik->softness = std::max(0.0f, Num(c, "softness", 0));
        // The bend direction is kept as a sign, 1 or -1, so it can be used as a factor.
        ik->bendDirection = Flag(c, "bendPositive", true) ? 1 : -1;
        ik->compress = Flag(c, "compress", false);
        ik->stretch = Flag(c, "stretch", false);
    }

    // Needs the bones but not the slots. A constraint has one or two bones, and its target is a
    // bone too.
    bool ReadIkConstraints(json_object* root) {
        json_object* list = Get(root, "ik");
        if (!list) return true;
        if (!IsArray(list) || json_object_array_length(list) > kMaxItems)
            return Fail("the IK constraints are not a list");
        for (size_t i = 0; i < json_object_array_length(list); ++i) {
            json_object* c = json_object_array_get_idx(list, i);
            SkIkConstraintData ik;
            ik.name = Str(c, "name", "");
            ik.order = Int(c, "order", 0);
            const std::string what = "IK constraint " + ik.name;
            if (!ReadConstraintBones(c, what, &ik.bones)) return false;
            if (ik.bones.size() > 2) return Fail(what + ": more than two bones");
            // The parent index must be exactly the first bone. A grandchild is refused, as are two
            // bones in the wrong order.
            if (ik.bones.size() == 2 && data->bones[size_t(ik.bones[1])].parent != ik.bones[0])
                return Fail(what + ": the second bone is not a child of the first");
            const std::string target = Str(c, "target", "");
            ik.target = data->FindBoneIndex(target);
            if (ik.target < 0) return Fail("Target bone not found: " + target);
            // Walks from the target up to the root and looks for a constrained bone on the way.
            // With arm, hand and finger in a chain, a constraint on arm that targets finger is
            // refused: turning the arm would move its own target.
            for (int b : ik.bones)
                for (int t = ik.target; t >= 0; t = data->bones[size_t(t)].parent)
                    if (t == b) return Fail(what + ": the target is one of its bones or their children");
            ReadIkSettings(c, &ik);
            ik.uniform = Flag(c, "uniform", false);
            data->ikConstraints.push_back(std::move(ik));
        }
        return true;
    }

    // Like the IK constraints, but with any number of bones and with offsets added to what is
    // taken from the target.
    bool ReadTransformConstraints(json_object* root) {
        json_object* list = Get(root, "transform");
        if (!list) return true;
        if (!IsArray(list) || json_object_array_length(list) > kMaxItems)
            return Fail("the transform constraints are not a list");
        for (size_t i = 0; i < json_object_array_length(list); ++i) {
            json_object* c = json_object_array_get_idx(list, i);
            SkTransformConstraintData t;
            t.name = Str(c, "name", "");
            t.order = Int(c, "order", 0);
            const std::string what = "transform constraint " + t.name;
            if (!ReadConstraintBones(c, what, &t.bones)) return false;
            const std::string target = Str(c, "target", "");
            t.target = data->FindBoneIndex(target);
            if (t.target < 0) return Fail("Target bone not found: " + target);
            // The same walk up from the target as for IK constraints: a target below a constrained
            // bone would move along with it.
            for (int b : t.bones)
                for (int p = t.target; p >= 0; p = data->bones[size_t(p)].parent)
                    if (p == b) return Fail(what + ": the target is one of its bones or their children");
            t.offsetRotation = Num(c, "rotation", 0);
            t.offsetX = Num(c, "x", 0);
            t.offsetY = Num(c, "y", 0);
            // The scale values here are offsets, so their neutral value is 0, not 1 as for a
            // bone's own scale.
            t.offsetScaleX = Num(c, "scaleX", 0);
            t.offsetScaleY = Num(c, "scaleY", 0);
            t.offsetShearY = Num(c, "shearY", 0);
            // The later form names the mixes "mixRotate", "mixX", "mixScaleX", "mixShearY".
            t.rotateMix = Num(c, "rotateMix", Num(c, "mixRotate", 1));
            // The inner Num supplies the fallback of the outer one: the older name is used if it
            // holds a number, then the later name, then 1 for full effect.
            t.translateMix = Num(c, "translateMix", Num(c, "mixX", 1));
            t.scaleMix = Num(c, "scaleMix", Num(c, "mixScaleX", 1));
            t.shearMix = Num(c, "shearMix", Num(c, "mixShearY", 1));
            json_object* local = Get(c, "local");
            json_object* relative = Get(c, "relative");
            // Testing the pointer first makes an absent or null member false.
            t.local = local && json_object_get_boolean(local);
            t.relative = relative && json_object_get_boolean(relative);
            data->transformConstraints.push_back(std::move(t));
        }
        return true;
    }

    // The target is a slot here, unlike in the other two constraints, because the path is an
    // attachment shown in a slot. This reader therefore has to come after ReadSlots.
    bool ReadPathConstraints(json_object* root) {
        json_object* list = Get(root, "path");
        if (!list) return true;
        if (!IsArray(list) || json_object_array_length(list) > kMaxItems)
            return Fail("the path constraints are not a list");
        for (size_t i = 0; i < json_object_array_length(list); ++i) {
            json_object* c = json_object_array_get_idx(list, i);
            SkPathConstraintData pc;
            pc.name = Str(c, "name", "");
            pc.order = Int(c, "order", 0);
            const std::string what = "path constraint " + pc.name;
            if (!ReadConstraintBones(c, what, &pc.bones)) return false;
            const std::string target = Str(c, "target", "");
            pc.target = data->FindSlotIndex(target);
            if (pc.target < 0) return Fail("Target slot not found: " + target);
            // An absent mode takes the default text, while an unknown word is refused. The default
            // words pass through the tests below without setting the field, so the mode is then
            // the initial value from SkPathConstraintData.
            const std::string position = Str(c, "positionMode", "percent");
            const std::string spacing = Str(c, "spacingMode", "length");
            const std::string rotate = Str(c, "rotateMode", "tangent");
            if (position == "fixed")
                pc.positionMode = SkPathConstraintData::Fixed;
            else if (position != "percent")
                return Fail(what + ": unknown position mode " + position);
            if (spacing == "fixed")
                pc.spacingMode = SkPathConstraintData::FixedSpacing;
            else if (spacing == "percent")
                pc.spacingMode = SkPathConstraintData::PercentSpacing;
            else if (spacing == "proportional")
                pc.spacingMode = SkPathConstraintData::Proportional;
            else if (spacing != "length")
                return Fail(what + ": unknown spacing mode " + spacing);
            if (rotate == "chain")
                pc.rotateMode = SkPathConstraintData::Chain;
            else if (rotate == "chainScale")
                pc.rotateMode = SkPathConstraintData::ChainScale;
            else if (rotate != "tangent")
                return Fail(what + ": unknown rotate mode " + rotate);
            pc.offsetRotation = Num(c, "rotation", 0);
            pc.position = Num(c, "position", 0);
            pc.spacing = Num(c, "spacing", 0);
            // The later form names the mixes "mixRotate" and "mixX".
            pc.rotateMix = Num(c, "rotateMix", Num(c, "mixRotate", 1));
            pc.translateMix = Num(c, "translateMix", Num(c, "mixX", 1));
            data->pathConstraints.push_back(std::move(pc));
        }
        return true;
    }

    // The constraint order: by "order", ties in reading order.
    void OrderConstraints() {
        struct Entry {
            int order;
            SkConstraintRef ref;
        };
        std::vector<Entry> all;
        for (size_t i = 0; i < data->ikConstraints.size(); ++i)
            all.push_back({data->ikConstraints[i].order, {SkConstraintRef::Ik, int(i)}});
        for (size_t i = 0; i < data->transformConstraints.size(); ++i)
            all.push_back({data->transformConstraints[i].order, {SkConstraintRef::Transform, int(i)}});
        for (size_t i = 0; i < data->pathConstraints.size(); ++i)
            all.push_back({data->pathConstraints[i].order, {SkConstraintRef::Path, int(i)}});
        // The sort must be stable, because entries of equal order keep their places from the list
        // above: IK, then transform, then path. With IK at 1, transform at 0 and path at 1 the
        // result is transform, IK, path.
        std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.order < b.order; });
        // The references are an enum and an index into that kind's vector, so the constraint
        // vectors must not be reordered after this.
        for (const Entry& e : all) data->constraintOrder.push_back(e.ref);
    }

    // Reads the event definitions, with the values an event key falls back to. They must be in
    // place before the animations, whose event keys look them up by name.
    bool ReadEvents(json_object* root) {
        bool ok = true;
        ForEachMember(Get(root, "events"), [&](const std::string& name, json_object* e) {
            if (!ok) return;
            if (data->events.size() >= kMaxItems) {
                ok = Fail("too many events");
                return;
            }
            // Each definition has its own allocation, because SkEvent::data keeps a pointer to it
            // that must survive growth of the vector.
            auto ed = std::make_unique<SkEventData>();
            ed->name = name;
            ed->intValue = Int(e, "int", 0);
            ed->floatValue = Num(e, "float", 0);
            ed->stringValue = Str(e, "string", "", &ed->hasString);
            data->events.push_back(std::move(ed));
        });
        return ok;
    }

    // Collects the timelines of one animation, in the order bones, slots, deforms, constraints,
    // draw order, events. The shared ok flag turns false at the first failure and makes the later
    // sections do nothing. The animation joins data at the end, so a failed one leaves no partial
    // entry.
    bool ReadAnimation(const std::string& name, json_object* a) {
        auto anim = std::make_unique<SkAnimation>();
        anim->name = name;
        bool ok = true;
        // The timelines of one kind of owner (bones, slots): each owner looked up by name, each of its timelines read
        // by readKind (false: refused, with the reason already given) and kept.
        auto readOwned = [&](json_object* group, const char* what, auto findIndex, auto readKind) {
            ForEachMember(group, [&](const std::string& owner, json_object* tls) {
                // ForEachMember cannot be stopped, so after a failure the remaining owners are
                // visited but ignored.
                if (!ok) return;
                const int index = findIndex(owner);
                if (index < 0) {
                    ok = Fail(std::string(what) + " not found: " + owner);
                    return;
                }
                ForEachMember(tls, [&](const std::string& kind, json_object* keys) {
                    if (!ok) return;
                    SkTimeline t;
                    // The index is set before readKind runs and means a bone or a slot, depending
                    // on the group. The timeline's type tells which.
                    t.index = index;
                    ok = readKind(owner, kind, keys, t);
                    if (ok) anim->timelines.push_back(std::move(t));
                });
            });
        };
        readOwned(
            Get(a, "bones"), "Bone", [&](const std::string& n) { return data->FindBoneIndex(n); },
            [&](const std::string& owner, const std::string& kind, json_object* keys, SkTimeline& t) {
                if (kind == "rotate") {
                    t.type = SK_TIMELINE_ROTATE;
                    // The later form names the angle "value".
                    ok = ReadValueKeys(keys, &t, {{"angle", 0}}, 1, anim.get());
                    if (ok && IsArray(keys))
                        for (size_t i = 0; i < t.times.size(); ++i) {
                            json_object* k = json_object_array_get_idx(keys, i);
                            // "value" is used when "angle" is absent. Rotation has a stride of 1,
                            // so values[i] is the angle of key i.
                            if (!Get(k, "angle") && Get(k, "value")) t.values[i] = Num(k, "value", 0);
                        }
                } else if (kind == "translate" || kind == "shear") {
                    t.type = kind == "translate" ? SK_TIMELINE_TRANSLATE : SK_TIMELINE_SHEAR;
                    ok = ReadValueKeys(keys, &t, {{"x", 0}, {"y", 0}}, 1, anim.get());
                } else if (kind == "scale") {
                    t.type = SK_TIMELINE_SCALE;
                    // An axis missing from a scale key counts as 1, whereas translate and shear
                    // use 0. Both are the values that change nothing.
                    ok = ReadValueKeys(keys, &t, {{"x", 1}, {"y", 1}}, 1, anim.get());
                } else {
                    return Fail("Invalid timeline type for a bone: " + kind + " (" + owner + ")");
                }
                return ok;
            });
        readOwned(
            Get(a, "slots"), "Slot", [&](const std::string& n) { return data->FindSlotIndex(n); },
            [&](const std::string& owner, const std::string& kind, json_object* keys, SkTimeline& t) {
                if (kind == "attachment") {
                    t.type = SK_TIMELINE_ATTACHMENT;
                    // Attachment keys carry names, not numbers. With a stride of 0 Sample returns
                    // false, and the name is found through KeyAt.
                    t.stride = 0;
                    if (!IsArray(keys) || json_object_array_length(keys) > kMaxItems) {
                        return Fail("animation " + name + ": a timeline is not an array of keys");
                    }
                    for (size_t i = 0; i < json_object_array_length(keys); ++i) {
                        json_object* k = json_object_array_get_idx(keys, i);
                        const float time = Num(k, "time", 0);
                        if (!t.times.empty() && time < t.times.back()) {
                            return Fail("animation " + name + ": key times go backwards");
                        }
                        bool has = false;
                        t.times.push_back(time);
                        t.names.push_back(Str(k, "name", "", &has));
                        // A null or absent name is stored as an empty string with hasName false,
                        // so a key that names nothing can be told from one with an empty name.
                        t.hasName.push_back(has);
                        // An initial curve is added for each key so that curves and times stay
                        // equally long, as in the other timelines.
                        t.curves.emplace_back();
                    }
                    if (!t.times.empty()) anim->duration = std::max(anim->duration, t.times.back());
                } else if (kind == "color") {
                    t.type = SK_TIMELINE_COLOR;
                    ok = ReadColourKeys(keys, &t, false, anim.get());
                } else if (kind == "twoColor") {
                    t.type = SK_TIMELINE_TWOCOLOR;
                    ok = ReadColourKeys(keys, &t, true, anim.get());
                } else {
                    return Fail("Invalid timeline type for a slot: " + kind + " (" + owner + ")");
                }
                return ok;
            });
        // Deform keys by skin, slot and attachment: each key's "vertices" land from "offset" in a vector of one offset
        // per vertex coordinate (of each bone weight, for weighted vertices), the rest 0.
        for (const char* key : {"deform", "ffd"}) {
            // Both spellings are read in turn, so an animation that uses both gets the timelines
            // of both.
            ForEachMember(Get(a, key), [&](const std::string& skinName, json_object* slots) {
                if (!ok) return;
                const SkSkin* skin = data->FindSkin(skinName);
                if (!skin) {
                    ok = Fail("Skin not found: " + skinName);
                    return;
                }
                ForEachMember(slots, [&](const std::string& slotName, json_object* atts) {
                    if (!ok) return;
                    const int slot = data->FindSlotIndex(slotName);
                    if (slot < 0) {
                        ok = Fail("Slot not found: " + slotName);
                        return;
                    }
                    ForEachMember(atts, [&](const std::string& attName, json_object* keys) {
                        if (!ok) return;
                        // The attachment is looked up in the named skin alone. The pointer kept in
                        // the timeline refers to an object owned by that skin, so the skin must
                        // not replace it while the animation is in use.
                        const SkAttachment* att = skin->Get(slot, attName);
                        // Regions and points have no vertex list to shift, so a deform timeline
                        // for them is refused.
                        if (!att || att->type == SkAttachmentType::Region || att->type == SkAttachmentType::Point) {
                            ok = Fail("Deform attachment not found: " + attName);
                            return;
                        }
                        if (!IsArray(keys) || json_object_array_length(keys) > kMaxItems) {
                            ok = Fail("animation " + name + ": a timeline is not an array of keys");
                            return;
                        }
                        SkTimeline t;
                        t.type = SK_TIMELINE_DEFORM;
                        t.index = slot;
                        t.attachment = att;
                        // Plain vertices are x, y pairs, and each coordinate gets an offset.
                        // Weighted ones store x, y and weight, and the weight gets none: 6 floats
                        // are two weights and need 6 / 3 * 2 = 4 offsets.
                        const size_t length = att->bones.empty() ? att->vertices.size() : att->vertices.size() / 3 * 2;
                        // Each key is stored at full length even if it moves one vertex, so the
                        // product is what is limited. With 200 offsets per key, 5,242 keys fit.
                        if (length == 0 || json_object_array_length(keys) * length > kMaxItems) {
                            ok = Fail("animation " + name + ": too many deform values");
                            return;
                        }
                        t.stride = int(length);
                        std::vector<float> v;
                        for (size_t i = 0; ok && i < json_object_array_length(keys); ++i) {
                            json_object* k = json_object_array_get_idx(keys, i);
                            const float time = Num(k, "time", 0);
                            if (!t.times.empty() && time < t.times.back()) {
                                ok = Fail("animation " + name + ": key times go backwards");
                                break;
                            }
                            t.times.push_back(time);
                            // The new key's block starts at the old end of the values and is
                            // filled with zeros, so vertices the key does not mention get no
                            // offset.
                            const size_t base = t.values.size();
                            t.values.resize(base + length, 0.0f);
                            if (Get(k, "vertices")) {
                                const int offset = Int(k, "offset", 0);
                                // The negative test comes before the cast to size_t, where a
                                // negative offset would turn into a huge number.
                                if (!Floats(Get(k, "vertices"), &v) || offset < 0 ||
                                    size_t(offset) + v.size() > length) {
                                    ok = Fail("animation " + name + ": deform vertices out of range");
                                    break;
                                }
                                // With a length of 8, an offset of 2 and three numbers, the second
                                // key starts at base 8 and fills entries 10, 11 and 12.
                                std::copy(v.begin(), v.end(), t.values.begin() + long(base) + offset);
                            }
                            SkCurve c;
                            ReadCurve(k, &c);
                            t.curves.push_back(c);
                        }
                        // A deform timeline without keys is dropped, so times.back() below has
                        // something to return.
                        if (!ok || t.times.empty()) return;
                        anim->duration = std::max(anim->duration, t.times.back());
                        anim->timelines.push_back(std::move(t));
                    });
                });
            });
        }
        // Constraint timelines, by the constraint's name: readKeys reads one constraint's keys into timelines.
        auto readConstraintKeys = [&](const char* key, const char* what, const auto& list, auto readKeys) {
            ForEachMember(Get(a, key), [&](const std::string& owner, json_object* keys) {
                if (!ok) return;
                int index = -1;
                // The search stops at the first match. The index counts within this kind of
                // constraint, not within data->constraintOrder.
                for (size_t i = 0; i < list.size() && index < 0; ++i)
                    if (list[i].name == owner) index = int(i);
                if (index < 0) {
                    ok = Fail(std::string(what) + " not found: " + owner);
                    return;
                }
                ok = readKeys(keys, index);
            });
        };
        // Value keys of one timeline; "later" names the later form's names of the fields, where it differs.
        auto readMixKeys = [&](json_object* keys, int type, int index,
                               const std::vector<std::pair<const char*, float>>& fields,
                               const std::vector<const char*>& later) {
            SkTimeline t;
            t.type = type;
            t.index = index;
            // Reads the fields under their first names; a key that uses the later names gets the
            // defaults here, which the loop below replaces.
            if (!ReadValueKeys(keys, &t, fields, 1, anim.get())) return false;
            for (size_t i = 0; i < t.times.size(); ++i) {
                json_object* k = json_object_array_get_idx(keys, i);
                // The two name lists run in parallel, so later[f] belongs to fields[f]. With four
                // fields, field 1 of key 2 is values[4 * 2 + 1], or entry 9. If a key holds both
                // names, the later one is used.
                for (size_t f = 0; f < later.size(); ++f)
                    if (Get(k, later[f])) t.values[fields.size() * i + f] = Num(k, later[f], fields[f].second);
            }
            anim->timelines.push_back(std::move(t));
            return true;
        };
        readConstraintKeys("ik", "IK constraint", data->ikConstraints, [&](json_object* keys, int index) {
            SkTimeline t;
            t.type = SK_TIMELINE_IK;
            t.index = index;
            // This call supplies the checked times, the curves and the duration. Its two values
            // per key are replaced below.
            if (!ReadValueKeys(keys, &t, {{"mix", 1}, {"softness", 0}}, 1, anim.get())) return false;
            // The switches ride along as three more values per key.
            std::vector<float> values;
            for (size_t i = 0; i < t.times.size(); ++i) {
                SkIkConstraintData k;
                ReadIkSettings(json_object_array_get_idx(keys, i), &k);
                // The order is mix, softness, bend direction, compress, stretch, with 1 or -1 for
                // the bend and 1 or 0 for the last two. Code that reads the timeline depends on
                // this order.
                values.insert(values.end(),
                              {k.mix, k.softness, float(k.bendDirection), float(k.compress), float(k.stretch)});
            }
            t.values = std::move(values);
            // The stride has to change from 2 to 5 together with the values, or Sample would read
            // across the borders between keys.
            t.stride = 5;
            anim->timelines.push_back(std::move(t));
            return true;
        });
        readConstraintKeys(
            "transform", "Transform constraint", data->transformConstraints, [&](json_object* keys, int index) {
                return readMixKeys(keys, SK_TIMELINE_TRANSFORM, index,
                                   {{"rotateMix", 1}, {"translateMix", 1}, {"scaleMix", 1}, {"shearMix", 1}},
                                   {"mixRotate", "mixX", "mixScaleX", "mixShearY"});
            });
        // Path constraints have one more level than the others: the member under the constraint's
        // name holds kinds, and each kind holds its own keys and becomes its own timeline.
        readConstraintKeys("path", "Path constraint", data->pathConstraints, [&](json_object* kinds, int index) {
            bool fine = true;
            ForEachMember(kinds, [&](const std::string& kind, json_object* keys) {
                if (!fine) return;
                if (kind == "position")
                    fine = readMixKeys(keys, SK_TIMELINE_PATH_POSITION, index, {{"position", 0}}, {});
                else if (kind == "spacing")
                    fine = readMixKeys(keys, SK_TIMELINE_PATH_SPACING, index, {{"spacing", 0}}, {});
                else if (kind == "mix")
                    fine = readMixKeys(keys, SK_TIMELINE_PATH_MIX, index, {{"rotateMix", 1}, {"translateMix", 1}},
                                       {"mixRotate", "mixX"});
                else
                    fine = Fail("Invalid timeline type for a path constraint: " + kind);
            });
            return fine;
        });
        json_object* order = Get(a, "drawOrder");
        // Two spellings are accepted; "drawOrder" is preferred if both are there.
        if (!order) order = Get(a, "draworder");
        if (ok && IsArray(order) && json_object_array_length(order) <= kMaxItems) {
            SkTimeline t;
            t.type = SK_TIMELINE_DRAWORDER;
            t.stride = 0;
            const int slotCount = int(data->slots.size());
            for (size_t i = 0; ok && i < json_object_array_length(order); ++i) {
                json_object* k = json_object_array_get_idx(order, i);
                const float time = Num(k, "time", 0);
                if (!t.times.empty() && time < t.times.back()) {
                    ok = Fail("animation " + name + ": key times go backwards");
                    break;
                }
                t.times.push_back(time);
                t.curves.emplace_back();
                std::vector<int> drawOrder;
                json_object* offsets = Get(k, "offsets");
                // A key without an "offsets" array stores an empty vector, while a key with one
                // stores an entry for each slot.
                if (IsArray(offsets)) {
                    // Slots moved by an offset; the rest keep their order in the gaps.
                    drawOrder.assign(size_t(slotCount), -1);
                    std::vector<int> unchanged;
                    int original = 0;
                    for (size_t j = 0; j < json_object_array_length(offsets); ++j) {
                        json_object* o = json_object_array_get_idx(offsets, j);
                        const int slot = data->FindSlotIndex(Str(o, "slot", ""));
                        // The entries must be sorted by setup slot index. original moves upwards
                        // alone, so a slot listed twice or too late is smaller than original and
                        // is refused.
                        if (slot < 0 || slot < original) {
                            ok = Fail("animation " + name + ": a bad draw order offset");
                            break;
                        }
                        while (original != slot) unchanged.push_back(original++);
                        // The sum is taken in 64 bits, since the offset can be any int and would
                        // overflow a 32-bit sum.
                        const int64_t at = int64_t(original) + Int(o, "offset", 0);
                        // The target place must exist and still be free; -1 marks a free place, so
                        // two slots cannot land on the same one.
                        if (at < 0 || at >= slotCount || drawOrder[size_t(at)] != -1) {
                            ok = Fail("animation " + name + ": a bad draw order offset");
                            break;
                        }
                        // Stepping past the moved slot keeps it out of unchanged. Each slot thus
                        // ends up either placed here or in that list, and none is lost or drawn
                        // twice.
                        drawOrder[size_t(at)] = original++;
                    }
                    while (ok && original < slotCount) unchanged.push_back(original++);
                    // Filled from the back, with the highest unmoved slot first, so the unmoved
                    // slots keep their order. With four slots and slot 0 moved by 2, place 2 gets
                    // slot 0, unchanged is 1, 2, 3, and the result is 1, 2, 0, 3.
                    for (int j = slotCount - 1; ok && j >= 0; --j)
                        if (drawOrder[size_t(j)] == -1) {
                            if (unchanged.empty()) {
                                ok = Fail("animation " + name + ": a bad draw order offset");
                                break;
                            }
                            drawOrder[size_t(j)] = unchanged.back();
                            unchanged.pop_back();
                        }
                }
                t.drawOrders.push_back(std::move(drawOrder));
            }
            if (ok && !t.times.empty()) {
                anim->duration = std::max(anim->duration, t.times.back());
                anim->timelines.push_back(std::move(t));
            }
        }
        json_object* events = Get(a, "events");
        if (ok && IsArray(events) && json_object_array_length(events) <= kMaxItems) {
            SkTimeline t;
            t.type = SK_TIMELINE_EVENT;
            t.stride = 0;
            for (size_t i = 0; ok && i < json_object_array_length(events); ++i) {
                json_object* k = json_object_array_get_idx(events, i);
                const std::string en = Str(k, "name", "");
                // The definitions were read before the animations, so an unknown name is an error
                // in the file and not a matter of order.
                const SkEventData* ed = data->FindEvent(en);
                if (!ed) {
                    ok = Fail("Event not found: " + en);
                    break;
                }
                SkEvent e;
                e.time = Num(k, "time", 0);
                // Events at the same time are allowed and keep the order in which they are listed.
                if (!t.times.empty() && e.time < t.times.back()) {
                    ok = Fail("animation " + name + ": key times go backwards");
                    break;
                }
                e.data = ed;
                // The values in a key replace those of the definition one by one, so a key that
                // gives just "int" still has the float and string of its event.
                e.intValue = Int(k, "int", ed->intValue);
                e.floatValue = Num(k, "float", ed->floatValue);
                e.stringValue = Str(k, "string", ed->stringValue, &e.hasString);
                // The text may come from the key or from the definition, so the flag is true if
                // either has one.
                e.hasString = e.hasString || ed->hasString;
                t.times.push_back(e.time);
                t.curves.emplace_back();
                t.events.push_back(std::move(e));
            }
            if (ok && !t.times.empty()) {
                anim->duration = std::max(anim->duration, t.times.back());
                anim->timelines.push_back(std::move(t));
            }
        }
        if (!ok) return false;
        data->animations.push_back(std::move(anim));
        return true;
    }
};

} // namespace

// Reads RRGGBB or RRGGBBAA into components from 0 to 1. "FF8000" gives 1, 128 / 255 = 0.502, 0 and
// alpha 1. Another length or a character that is not a hex digit returns false and leaves *out
// unchanged.
bool Sk_ParseColor(const std::string& text, SkColor* out) {
    if (text.size() != 8 && text.size() != 6) return false;
    float c[4] = {1, 1, 1, 1};
    for (size_t i = 0; i < text.size() / 2; ++i) {
        const std::string byte = text.substr(i * 2, 2);
        char* end = nullptr;
        const long v = std::strtol(byte.c_str(), &end, 16);
        // strtol would accept a leading space or sign, so the first character is checked on its
        // own. The second is covered by *end, which also catches "0x", where the parse stops at
        // the x.
        if (*end || !std::isxdigit(static_cast<unsigned char>(byte[0]))) return false;
        c[i] = float(v) / 255.0f;
    }
    *out = SkColor{c[0], c[1], c[2], c[3]};
    return true;
}

// ---- atlas ----

std::unique_ptr<SkAtlas> SkAtlas::Parse(const char* text, size_t length, const std::string& directory,
                                        const PageLoader& loadPage, std::string* error) {
    // Works in two passes. The first goes through the lines with page and region as its state: a
    // blank line ends a page, the next line names a new one, and the lines after it are page
    // settings, region names or region settings. The second pass works out the UVs, which need the
    // final sizes.
    auto atlas = std::make_unique<SkAtlas>();
    std::vector<std::string> lines;
    {
        std::string cur;
        for (size_t i = 0; i < length; ++i) {
            if (text[i] == '\n') {
                lines.push_back(cur);
                cur.clear();
            } else if (text[i] != 0) {
                cur += text[i];
            }
        }
        // The last line may lack a newline, so what is left is added here. If the text does end in
        // one, this adds an empty line, which does no harm.
        lines.push_back(cur);
    }
    // Writes the message if the caller asked for one and returns null, so a failing line can be a
    // single return statement. The atlas built so far is destroyed on the way out.
    auto fail = [&](const std::string& what) {
        if (error) *error = "Atlas: " + what;
        return nullptr;
    };
    // Both point into vectors that grow. They stay usable because each is set again right after
    // its own vector gets a new element.
    SkAtlasPage* page = nullptr;
    SkAtlasRegion* region = nullptr;
    std::string key;
    std::vector<std::string> values;
    for (size_t li = 0; li < lines.size(); ++li) {
        const std::string& raw = lines[li];
        const std::string line = Trim(raw);
        if (line.empty()) {
            // With page null, the next line that is not blank is taken as the file name of a new
            // page.
            page = nullptr;
            region = nullptr;
            continue;
        }
        // raw has at least one character here, because its trimmed text is not empty.
        const bool indented = raw[0] == ' ' || raw[0] == '\t';
        if (!page) {
            // A page starts with its file name, followed by its "key: value" lines.
            if (atlas->pages.size() >= 4096) return fail("too many pages");
            atlas->pages.emplace_back();
            page = &atlas->pages.back();
            page->name = line;
            region = nullptr;
            // Looks one line ahead and consumes it if it is an unindented "key: value" line. A
            // blank line, an indented line or one without a colon, such as the first region name,
            // is left for the outer loop.
            while (li + 1 < lines.size()) {
                const std::string next = Trim(lines[li + 1]);
                if (next.empty() || !SplitEntry(next, &key, &values) || lines[li + 1][0] == ' ' ||
                    lines[li + 1][0] == '\t')
                    break;
                ++li;
                // The size is the one page setting kept here; the others are read past.
                if (key == "size" && values.size() == 2) {
                    if (!ToInt(values[0], &page->width) || !ToInt(values[1], &page->height))
                        return fail("bad page size");
                }
            }
            // Called after the settings are read, so the loader sees the page size. The directory
            // is put in front as it stands, so it must bring its own separator.
            loadPage(*page, directory + page->name);
            continue;
        }
        if (!indented && line.find(':') == std::string::npos) {
            if (atlas->regions.size() >= kMaxItems) return fail("too many regions");
            atlas->regions.emplace_back();
            region = &atlas->regions.back();
            region->name = line;
            // Stored as an index, since the pages may move in memory when another is added.
            region->page = int(atlas->pages.size() - 1);
            continue;
        }
        if (!region || !SplitEntry(line, &key, &values)) return fail("a line outside any region: " + line);
        int a = 0, b = 0;
        // two is true if the first two values are whole numbers, which are then in a and b. The
        // keys below that need a pair test it, and the others ignore it.
        const bool two = values.size() >= 2 && ToInt(values[0], &a) && ToInt(values[1], &b);
        if (key == "rotate") {
            // Both spellings of a quarter turn are accepted; another value counts as not rotated.
            region->rotate = values[0] == "true" || values[0] == "90";
        } else if (key == "xy") {
            if (!two) return fail("bad xy in region " + region->name);
            region->x = a, region->y = b;
        } else if (key == "size") {
            if (!two || a < 0 || b < 0) return fail("bad size in region " + region->name);
            region->width = a, region->height = b;
        } else if (key == "orig") {
            if (!two) return fail("bad orig in region " + region->name);
            region->originalWidth = a, region->originalHeight = b;
        } else if (key == "offset") {
            if (!two) return fail("bad offset in region " + region->name);
            region->offsetX = a, region->offsetY = b;
        } else if (key == "bounds") {
            int w = 0, h = 0;
            // "bounds" joins "xy" and "size" in one line as x, y, width, height, and the size must
            // not be negative, as in "size" itself.
            if (values.size() != 4 || !two || !ToInt(values[2], &w) || !ToInt(values[3], &h) || w < 0 || h < 0)
                return fail("bad bounds in region " + region->name);
            region->x = a, region->y = b, region->width = w, region->height = h;
        } else if (key == "index") {
            ToInt(values[0], &region->index);
        }
    }
    // This waits until the whole text is read, because a region's settings can come in any order.
    for (SkAtlasRegion& r : atlas->regions) {
        const SkAtlasPage& p = atlas->pages[size_t(r.page)];
        // Without "orig" the image was not trimmed, so its original size is its stored size.
        if (r.originalWidth == 0 && r.originalHeight == 0) r.originalWidth = r.width, r.originalHeight = r.height;
        // An unknown page size is replaced by 1 to avoid a division by zero; the UVs are then in
        // pixels.
        const float pw = p.width > 0 ? float(p.width) : 1.0f, ph = p.height > 0 ? float(p.height) : 1.0f;
        // A rotated region of 100 by 40 at (10, 20) on a 200 by 200 page gives u = 0.05, v = 0.1,
        // u2 = (10 + 40) / 200 = 0.25 and v2 = (20 + 100) / 200 = 0.6.
        r.u = float(r.x) / pw;
        r.v = float(r.y) / ph;
        // A rotated region lies on the page turned a quarter: its stored width runs down the page.
        r.u2 = (float(r.x) + float(r.rotate ? r.height : r.width)) / pw;
        r.v2 = (float(r.y) + float(r.rotate ? r.width : r.height)) / ph;
    }
    return atlas;
}

// Compares the exact name and returns the first match, or null. The pointer is into the regions
// vector, so it holds as long as that vector is not changed.
const SkAtlasRegion* SkAtlas::FindRegion(const std::string& name) const {
    for (const SkAtlasRegion& r : regions)
        if (r.name == name) return &r;
    return nullptr;
}

// ---- attachments ----

void SkAttachment::UpdateRegionOffset() {
    // Missing sizes fall back from original to stored size and then to 1, so the divisions below
    // have a positive divisor.
    const float origW = regionOriginalWidth > 0 ? regionOriginalWidth : (regionWidth > 0 ? regionWidth : 1);
    const float origH = regionOriginalHeight > 0 ? regionOriginalHeight : (regionHeight > 0 ? regionHeight : 1);
    const float rw = regionWidth > 0 ? regionWidth : origW, rh = regionHeight > 0 ? regionHeight : origH;
    const float regionScaleX = width / origW * scaleX;
    const float regionScaleY = height / origH * scaleY;
    // Finds the left edge of the trimmed image, measured from the centre of the untrimmed one.
    // With width 100, original width 100, stored width 60, offset 10 and scale 1, the edges are
    // -50 + 10 = -40 and -40 + 60 = 20.
    const float localX = -width / 2 * scaleX + regionOffsetX * regionScaleX;
    const float localY = -height / 2 * scaleY + regionOffsetY * regionScaleY;
    const float localX2 = localX + rw * regionScaleX;
    const float localY2 = localY + rh * regionScaleY;
    const float radians = rotation * kDegRad;
    const float c = std::cos(radians), s = std::sin(radians);
    // Each corner's rotated position is a sum of two of these products. The translation is added
    // to the cosine terms alone, so each corner gets x and y exactly once.
    const float lxc = localX * c + x, lxs = localX * s;
    const float lyc = localY * c + y, lys = localY * s;
    const float lx2c = localX2 * c + x, lx2s = localX2 * s;
    const float ly2c = localY2 * c + y, ly2s = localY2 * s;
    // The corner order is shared with SetRegionUVs: pair i here belongs to pair i of uvs8.
    // Changing one without the other would twist the image.
    offset[0] = lxc - lys, offset[1] = lyc + lxs;     // bottom-left
    offset[2] = lxc - ly2s, offset[3] = ly2c + lxs;   // top-left
    offset[4] = lx2c - ly2s, offset[5] = ly2c + lx2s; // top-right
    offset[6] = lx2c - lys, offset[7] = lyc + lx2s;   // bottom-right
}

// Gives the four corners their texture positions, in the corner order of UpdateRegionOffset. v
// grows down the page, so the bottom corners take v2. For a rotated region the same page corners
// are handed out one step further round, so bottom-left gets (u2, v2) instead of (u, v2).
void SkAttachment::SetRegionUVs(float u, float v, float u2, float v2, bool rotate) {
    if (rotate) {
        uvs8[2] = u, uvs8[3] = v2;
        uvs8[4] = u, uvs8[5] = v;
        uvs8[6] = u2, uvs8[7] = v;
        uvs8[0] = u2, uvs8[1] = v2;
    } else {
        uvs8[0] = u, uvs8[1] = v2;
        uvs8[2] = u, uvs8[3] = v;
        uvs8[4] = u2, uvs8[5] = v;
        uvs8[6] = u2, uvs8[7] = v2;
    }
}

// Maps UVs that run from 0 to 1 across the region to the region's box on the page. regionUVs is
// left as it is, so the mapping can be repeated with another box, as ResolveLinks does.
void SkAttachment::UpdateMeshUVs(float u, float v, float u2, float v2, bool rotate) {
    const float w = u2 - u, h = v2 - v;
    uvs.resize(regionUVs.size());
    for (size_t i = 0; i + 1 < regionUVs.size(); i += 2) {
        if (rotate) {
            // On a rotated region the axes change places, and the mesh's u runs backwards along
            // the page's v. The mesh corner (0, 1) becomes (u2, v2), which matches the bottom-left
            // corner in SetRegionUVs.
            uvs[i] = u + regionUVs[i + 1] * w;
            uvs[i + 1] = v + h - regionUVs[i] * h;
        } else {
            uvs[i] = u + regionUVs[i] * w;
            uvs[i + 1] = v + regionUVs[i + 1] * h;
        }
    }
}

// Returns null if this skin has no such entry; it does not look in the default skin. The skin
// keeps ownership of what it returns.
SkAttachment* SkSkin::Get(int slot, const std::string& name) const {
    auto it = attachments.find({slot, name});
    return it == attachments.end() ? nullptr : it->second.get();
}

// Takes ownership of the attachment. Under a key already in use the old attachment is destroyed,
// so pointers to it end there, and the key keeps its place in the order.
void SkSkin::Add(int slot, const std::string& name, std::unique_ptr<SkAttachment> attachment) {
    auto key = std::make_pair(slot, name);
    // This test must come before the assignment below, since operator[] creates the key and it
    // would then be found each time.
    if (!attachments.count(key)) order.push_back(key);
    attachments[key] = std::move(attachment);
}

// ---- curves and keys ----

float SkCurve::Percent(float t) const {
    // Zero progress means the value of the earlier key holds until the next key is reached.
    if (kind == Stepped) return 0;
    t = std::clamp(t, 0.0f, 1.0f);
    if (kind == Linear) return t;
    // Find the curve parameter whose x is t (x rises monotonically for control x in 0..1), then its y.
    auto bx = [&](float s) {
        const float i = 1 - s;
        // A cubic Bezier from (0, 0) to (1, 1). The start point contributes nothing and the end
        // point contributes s cubed, so just the two control points appear as parameters.
        return 3 * i * i * s * cx1 + 3 * i * s * s * cx2 + s * s * s;
    };
    auto by = [&](float s) {
        const float i = 1 - s;
        return 3 * i * i * s * cy1 + 3 * i * s * s * cy2 + s * s * s;
    };
    float lo = 0, hi = 1;
    // Halves the interval 24 times, which leaves a width of about 0.00000006, close to what a
    // float can tell apart near 1. The cost is the same for each call.
    for (int i = 0; i < 24; ++i) {
        const float mid = (lo + hi) * 0.5f;
        if (bx(mid) < t)
            lo = mid;
        else
            hi = mid;
    }
    return by((lo + hi) * 0.5f);
}

// Returns the index of the last key at or before time, or -1 if there is none. With times 0, 0.5,
// 0.5 and 1, a time of 0.5 gives key 2, the later of the equal ones.
int SkTimeline::KeyAt(float time) const {
    if (times.empty() || time < times[0]) return -1;
    const auto it = std::upper_bound(times.begin(), times.end(), time);
    return int(it - times.begin()) - 1;
}

// Writes stride floats to out, which must have room for them. Before the first key, and for
// timelines without numbers, it returns false and leaves out untouched, so the caller can keep the
// setup values.
bool SkTimeline::Sample(float time, float* out) const {
    const int k = KeyAt(time);
    if (k < 0 || stride <= 0) return false;
    const float* a = &values[size_t(k) * size_t(stride)];
    // From the last key on its values hold; there is no next key to blend towards.
    if (size_t(k) + 1 >= times.size()) {
        std::copy(a, a + stride, out);
        return true;
    }
    const float* b = a + stride;
    const float span = times[size_t(k) + 1] - times[size_t(k)];
    // The curve of the earlier key shapes the way to the next one. Time is first scaled to 0 to 1
    // between the two keys.
    const float p = curves[size_t(k)].Percent(span > 0 ? (time - times[size_t(k)]) / span : 0.0f);
    // With a at 10, b at 20 and p at 0.25 the result is 12.5. A curve may push p outside 0 to 1,
    // so results beyond both keys are possible.
    for (int i = 0; i < stride; ++i) out[i] = a[i] + (b[i] - a[i]) * p;
    return true;
}

// Returns the first timeline of that type, whatever bone, slot or constraint it belongs to, or
// null.
const SkTimeline* SkAnimation::FindTimeline(int type) const {
    for (const SkTimeline& t : timelines)
        if (t.type == type) return &t;
    return nullptr;
}

// The meaning of index depends on the type, so both have to match: slot 3 and bone 3 are different
// things.
bool SkAnimation::HasTimeline(int type, int index) const {
    for (const SkTimeline& t : timelines)
        if (t.type == type && t.index == index) return true;
    return false;
}

// ---- skeleton data ----

std::unique_ptr<SkSkeletonData> SkSkeletonData::Parse(const char* json, size_t length, const SkAtlas& atlas,
                                                      std::string* error) {
    // Parses the JSON into a tree, lets Parser copy it into data and then frees the tree. On
    // failure the partly filled data is destroyed, the caller gets null and, if asked for, the
    // reason.
    auto data = std::make_unique<SkSkeletonData>();
    // json_tokener_parse_ex takes the length as an int, so the text must stay below that limit
    // before the cast.
    if (length > 0x7ffffff0u) {
        if (error) *error = "the skeleton text is too long";
        return nullptr;
    }
    json_tokener* tok = json_tokener_new();
    json_object* root = json_tokener_parse_ex(tok, json, int(length));
    // A text that ends too early is not reported as success either, so a truncated file is refused
    // here too.
    const bool bad = json_tokener_get_error(tok) != json_tokener_success;
    json_tokener_free(tok);
    if (bad || !IsObject(root)) {
        // The tree is reference counted and owned by this function, so each way out after the
        // parse has to release it.
        if (root) json_object_put(root);
        if (error) *error = "Invalid skeleton JSON";
        return nullptr;
    }
    Parser p{data.get(), atlas, {}, {}};
    // If there is no "skeleton" member sk is null, and the calls below return their fallbacks.
    json_object* sk = Get(root, "skeleton");
    data->hash = Str(sk, "hash", "");
    data->version = Str(sk, "spine", "");
    data->x = Num(sk, "x", 0);
    data->y = Num(sk, "y", 0);
    data->width = Num(sk, "width", 0);
    data->height = Num(sk, "height", 0);
    // The order follows the lookups: IK and transform constraints need bones, slots need bones,
    // path constraints need slots, skins need slots and bones, links need all skins. The && chain
    // stops at the first failure, so a later reader does not see incomplete data.
    bool ok = p.ReadBones(root) && p.ReadIkConstraints(root) && p.ReadTransformConstraints(root) && p.ReadSlots(root) &&
              p.ReadPathConstraints(root) && p.ReadSkins(root) && p.ResolveLinks() && p.ReadEvents(root);
    if (ok) p.OrderConstraints();
    if (ok)
        ForEachMember(Get(root, "animations"), [&](const std::string& name, json_object* a) {
            if (ok) ok = p.ReadAnimation(name, a);
        });
    // Strings and numbers have been copied out by now, so nothing in data points into the tree.
    json_object_put(root);
    if (!ok) {
        if (error) *error = p.error;
        return nullptr;
    }
    return data;
}

// The result points into the bones vector and is null for an unknown name. It is meant for use
// after parsing, when the vector no longer grows.
const SkBoneData* SkSkeletonData::FindBone(const std::string& name) const {
    const int i = FindBoneIndex(name);
    return i < 0 ? nullptr : &bones[size_t(i)];
}

// A linear search in which the first of several equal names is found. ReadBones calls it while the
// list is still growing and so sees earlier bones alone.
int SkSkeletonData::FindBoneIndex(const std::string& name) const {
    for (const SkBoneData& b : bones)
        if (b.name == name) return b.index;
    return -1;
}

const SkSlotData* SkSkeletonData::FindSlot(const std::string& name) const {
    const int i = FindSlotIndex(name);
    return i < 0 ? nullptr : &slots[size_t(i)];
}

// Returns -1 for an unknown name, which the readers turn into an error; the index must be tested
// before it is used as a subscript.
int SkSkeletonData::FindSlotIndex(const std::string& name) const {
    for (const SkSlotData& s : slots)
        if (s.name == name) return s.index;
    return -1;
}

// The skin is owned through a unique_ptr, so the returned pointer stays valid if more skins are
// added.
const SkSkin* SkSkeletonData::FindSkin(const std::string& name) const {
    for (const auto& s : skins)
        if (s->name == name) return s.get();
    return nullptr;
}

// ReadAnimation stores the result in its events, so the definition must live as long as the
// animations do.
const SkEventData* SkSkeletonData::FindEvent(const std::string& name) const {
    for (const auto& e : events)
        if (e->name == name) return e.get();
    return nullptr;
}

// Returns the first animation with that exact name, or null; ownership stays with the skeleton
// data.
const SkAnimation* SkSkeletonData::FindAnimation(const std::string& name) const {
    for (const auto& a : animations)
        if (a->name == name) return a.get();
    return nullptr;
}
