// Function_Skeleton.cpp: the skeleton_* built-ins and the draw_skeleton family: animations per track, mixes,
// frames, skins, attachments (made from bitmap sprites too), slot colours, bone data and state through ds_maps,
// lists of a skeleton sprite's animations, skins, bones and slots, bounding boxes, slot hit tests, and drawing.
//
// The built-ins act on the calling instance's skeleton state unless they take a sprite or an instance; an instance
// without one (its sprite is not a skeleton sprite) leaves each built-in's preset result.
#include <cmath>
#include <string>
#include <vector>

#include "ds/DSServices.h"
#include "foundation/Console.h"
#include "graphics/ScriptValues.h"
#include "render/Skeleton.h"
#include "render/Sprite.h"
#include "runner/Startup.h"
#include "value/ArgGetters.h"
#include "value/RefArray.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"
#include "world/Instance.h"

namespace {

// Implements the skeleton script functions as thin wrappers over two objects: the state that
// belongs to one instance, and the data shared by a skeleton sprite. Instance functions fetch the
// state with SelfState and stop early without one; listing and drawing functions fetch the sprite
// data with SkeletonOf. Many set a failure result first and replace it only after the work is
// done, so an early return needs no result of its own. Skeleton_InstallBuiltins queues the
// registration that binds the script names.
#define ARGS RValue &result, CInstance *self, CInstance *, int argc, RValue *args

// After the free, result is made undefined so that RValue_SetString starts from a valid value and
// not from one whose contents were released.
void SetString(RValue& result, const std::string& text) {
    RValue_Free(&result);
    result = RValue_MakeUndefined();
    RValue_SetString(&result, text.c_str());
}

// Null when the instance has no skeleton state. Functions that use Instance_Of(self) without a
// null test of their own do so only after this has returned a state.
CSkeletonInstance* SelfState(CInstance* self) { return Skeleton_InstanceState(Instance_Of(self)); }

const char* Str(const RValue* args, int argc, int i) { return Arg_GetString(args, argc, i); }

// Arguments a built-in reads beyond its registered count: absent ones (or undefined) take the default.
bool Present(const RValue* args, int argc, int i) {
    return i < argc && RValue_Kind(Arg_Value(args, argc, i)) != VALUE_UNDEFINED;
}
float OptFloat(const RValue* args, int argc, int i, float fallback) {
    return Present(args, argc, i) ? Arg_GetFloat(args, argc, i) : fallback;
}

// A skeleton sprite's data, or null.
CSkeletonSprite* SkeletonOf(CSprite* s) { return s && s->kind == 2 && s->skeleton ? s->skeleton.get() : nullptr; }

// ---- animations ----

void F_AnimationSet(ARGS) {
    CSkeletonInstance* s = SelfState(self);
    if (!s) {
        RValue_SetReal(&result, 0);
        return;
    }
    // When SetAnimation returns false, the instance's image index and the frame of track 0 are
    // both put to 0, so the two agree. The result is 1 in either case.
    if (!s->SetAnimation(Str(args, argc, 0))) {
        Instance_Of(self)->SetImageIndex(0);
        s->SetFrame(0, 0);
    }
    RValue_SetReal(&result, 1);
}

// Returns -1 without a skeleton state and 1 otherwise, whatever SetAnimationOnTrack answers.
void F_AnimationSetExt(ARGS) {
    RValue_SetReal(&result, -1);
    CSkeletonInstance* s = SelfState(self);
    if (!s) return;
    const int track = Arg_GetInt32(args, argc, 1);
    // The image index follows track 0 alone, so a false answer for a higher track leaves it
    // untouched.
    if (!s->SetAnimationOnTrack(Str(args, argc, 0), track) && track == 0) {
        Instance_Of(self)->SetImageIndex(0);
        s->SetFrame(0, 0);
    }
    RValue_SetReal(&result, 1);
}

// Serves two script names: skeleton_animation_get passes no argument and reads track 0,
// skeleton_animation_get_ext names the track. Without a state the result is an empty string.
void F_AnimationGet(ARGS) {
    CSkeletonInstance* s = SelfState(self);
    const int track = argc >= 1 ? Arg_GetInt32(args, argc, 0) : 0;
    SetString(result, s ? s->GetAnimationName(track) : std::string());
}

// Arguments are two animation names and the mix value for going between them; the result tells
// only whether there was a state to set it on.
void F_AnimationMix(ARGS) {
    RValue_SetReal(&result, -1);
    CSkeletonInstance* s = SelfState(self);
    if (!s) return;
    s->SetMix(Str(args, argc, 0), Str(args, argc, 1), Arg_GetFloat(args, argc, 2));
    RValue_SetReal(&result, 1);
}

// The result is 0 whether or not a track was cleared, so a script cannot tell the two apart.
void F_AnimationClear(ARGS) {
    RValue_SetReal(&result, 0);
    if (CSkeletonInstance* s = SelfState(self)) s->ClearTrack(Arg_GetInt32(args, argc, 0));
}

// Without a skeleton state the duration is 0, not the -1 that many functions here use.
void F_AnimationGetDuration(ARGS) {
    CSkeletonInstance* s = SelfState(self);
    RValue_SetReal(&result, s ? s->GetAnimationDuration(Str(args, argc, 0)) : 0.0);
}

void F_AnimationGetFrames(ARGS) {
    CSkeletonInstance* s = SelfState(self);
    RValue_SetReal(&result, s ? s->GetAnimationFrames(Str(args, argc, 0)) : 0);
}

// The -1 stands only when the instance has no state; otherwise the track's own frame replaces it.
void F_AnimationGetFrame(ARGS) {
    RValue_SetReal(&result, -1);
    if (CSkeletonInstance* s = SelfState(self)) RValue_SetReal(&result, s->GetTrackFrame(Arg_GetInt32(args, argc, 0)));
}

// The frame is read as a float, so a position between two whole frames can be set. The result is 0
// in every case.
void F_AnimationSetFrame(ARGS) {
    RValue_SetReal(&result, 0);
    if (CSkeletonInstance* s = SelfState(self)) s->SetFrame(Arg_GetInt32(args, argc, 0), Arg_GetFloat(args, argc, 1));
}

void F_AnimationGetEventFrames(ARGS) {
    CSkeletonInstance* s = SelfState(self);
    std::vector<double> frames;
    if (s) frames = s->GetEventFrames(Str(args, argc, 0), Str(args, argc, 1));
    // No matching event, or no state, yields the one-element array [-1], so a script can always
    // read element 0.
    if (frames.empty()) frames.push_back(-1);
    Graphics_ReturnRealArray(result, frames.data(), int(frames.size()));
}

// ---- skins, attachments, slots, bones ----

void F_SkinSet(ARGS) {
    RValue_SetReal(&result, -1);
    CSkeletonInstance* s = SelfState(self);
    if (!s) return;
    s->SetSkin(Str(args, argc, 0));
    RValue_SetReal(&result, 1);
}

void F_SkinGet(ARGS) {
    CSkeletonInstance* s = SelfState(self);
    SetString(result, s ? s->GetSkin() : std::string());
}

// The second argument may be a string, taken as the attachment's name, or a sprite index, taken as
// that sprite's name. Any other number passes a null name to SetAttachment.
void F_AttachmentSet(ARGS) {
    RValue_SetReal(&result, -1);
    // Copied into a string of its own, so it does not depend on the argument's storage while the
    // other argument is read.
    const std::string slot = Str(args, argc, 0);
    CSkeletonInstance* s = SelfState(self);
    if (!s) return;
    const RValue* a = Arg_Value(args, argc, 1);
    std::string name;
    bool haveName = false;
    if (RValue_Kind(a) == VALUE_STRING) {
        name = Str(args, argc, 1);
        haveName = true;
    } else if (CSprite* sprite = Sprite_Get(Arg_GetInt32(args, argc, 1))) {
        name = sprite->name ? sprite->name : "";
        haveName = true;
        // The attachment is built from frame 0 on first use, with the sprite's origin, unit scale,
        // no rotation, white and full alpha. Later calls with the same sprite find it by name and
        // do not build it again.
        if (!s->FindAttachment(slot.c_str(), name.c_str()))
            s->CreateSpriteAttachment(name.c_str(), sprite, 0, float(sprite->originX), float(sprite->originY), 1, 1, 0,
                                      0xFFFFFFFFu, 1.0f);
    }
    // Null and an empty string are kept apart here: null means that the argument gave no name at
    // all.
    s->SetAttachment(slot.c_str(), haveName ? name.c_str() : nullptr, false);
    RValue_SetReal(&result, 1);
}

void F_AttachmentGet(ARGS) {
    CSkeletonInstance* s = SelfState(self);
    SetString(result, s ? s->GetAttachment(Str(args, argc, 0)) : std::string());
}

// Shared by the plain and the coloured create functions, which differ only in where colour and
// alpha come from. Returns 1 after creating the attachment and -1 for a missing state, a missing
// sprite, a negative frame or a sprite that is not a bitmap.
void CreateAttachment(RValue& result, CInstance* self, int argc, RValue* args, uint32_t colour, float alpha) {
    RValue_SetReal(&result, -1);
    CSkeletonInstance* s = SelfState(self);
    const std::string name = Str(args, argc, 0);
    CSprite* sprite = Sprite_Get(Arg_GetInt32(args, argc, 1));
    const int frame = Arg_GetInt32(args, argc, 2);
    if (!s || !sprite || frame < 0) return;
    // Only kind 0 has bitmap frames to attach. The refusal is written to the console rather than
    // raised as a runtime error, so the script carries on with -1.
    if (sprite->kind != 0) {
        ReleaseConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
                               sprite->name ? sprite->name : "<undefined>");
        return;
    }
    s->CreateSpriteAttachment(name.c_str(), sprite, frame, Arg_GetFloat(args, argc, 3), Arg_GetFloat(args, argc, 4),
                              Arg_GetFloat(args, argc, 5), Arg_GetFloat(args, argc, 6), Arg_GetFloat(args, argc, 7),
                              colour, alpha);
    RValue_SetReal(&result, 1);
}

void F_AttachmentCreate(ARGS) { CreateAttachment(result, self, argc, args, 0xFFFFFFFFu, 1.0f); }

// Colour and alpha follow the eight arguments that both forms share, at positions 8 and 9.
void F_AttachmentCreateColour(ARGS) {
    CreateAttachment(result, self, argc, args, Arg_GetUint32(args, argc, 8), Arg_GetFloat(args, argc, 9));
}

// One call sets both parts: colour from argument 1 and alpha from argument 2, each through its own
// setter.
void F_SlotColourSet(ARGS) {
    RValue_SetReal(&result, -1);
    CSkeletonInstance* s = SelfState(self);
    if (!s) return;
    const std::string slot = Str(args, argc, 0);
    s->SetSlotColour(slot.c_str(), Arg_GetUint32(args, argc, 1));
    s->SetSlotAlpha(slot.c_str(), Arg_GetFloat(args, argc, 2));
    RValue_SetReal(&result, 1);
}

// Here -1 means that there is no skeleton state. Colour and alpha are set together but read back
// through separate functions.
void F_SlotColourGet(ARGS) {
    RValue_SetReal(&result, -1);
    if (CSkeletonInstance* s = SelfState(self)) RValue_SetReal(&result, s->GetSlotColour(Str(args, argc, 0)));
}

void F_SlotAlphaGet(ARGS) {
    RValue_SetReal(&result, -1);
    if (CSkeletonInstance* s = SelfState(self)) RValue_SetReal(&result, s->GetSlotAlpha(Str(args, argc, 0)));
}

void F_SlotDataInstance(ARGS) {
    RValue_SetReal(&result, -1);
    CSkeletonInstance* s = SelfState(self);
    if (!s) return;
    const int list = Arg_GetInt32(args, argc, 0);
    // Checked before the state is asked to write into the list; a bad index raises an error and
    // leaves -1.
    if (!DS_ListExists(list)) {
        Runtime_Error("Data structure with index does not exist.");
        return;
    }
    s->ListSlotStates(list);
    RValue_SetReal(&result, 1);
}

// The member function is a template argument, so one body serves both bone data and bone state.
// The result is -1 without a state, else 1 or 0 as the member function answers.
template <bool (CSkeletonInstance::*Op)(const char*, int)>
void BoneSet(RValue& result, CInstance* self, int argc, RValue* args) {
    RValue_SetReal(&result, -1);
    CSkeletonInstance* s = SelfState(self);
    if (!s) return;
    const std::string bone = Str(args, argc, 0);
    RValue_SetReal(&result, (s->*Op)(bone.c_str(), Arg_GetInt32(args, argc, 1)) ? 1 : 0);
}

// A separate template from BoneSet because the getters are const members, and a pointer to a const
// member function is a different type.
template <bool (CSkeletonInstance::*Op)(const char*, int) const>
void BoneGet(RValue& result, CInstance* self, int argc, RValue* args) {
    RValue_SetReal(&result, -1);
    CSkeletonInstance* s = SelfState(self);
    if (!s) return;
    const std::string bone = Str(args, argc, 0);
    RValue_SetReal(&result, (s->*Op)(bone.c_str(), Arg_GetInt32(args, argc, 1)) ? 1 : 0);
}

void F_BoneDataGet(ARGS) { BoneGet<&CSkeletonInstance::GetBoneData>(result, self, argc, args); }
void F_BoneDataSet(ARGS) { BoneSet<&CSkeletonInstance::SetBoneData>(result, self, argc, args); }
void F_BoneStateGet(ARGS) { BoneGet<&CSkeletonInstance::GetBoneState>(result, self, argc, args); }
void F_BoneStateSet(ARGS) { BoneSet<&CSkeletonInstance::SetBoneState>(result, self, argc, args); }

// Only stores the flag on this instance's state; nothing is drawn here.
void F_CollisionDrawSet(ARGS) {
    RValue_SetReal(&result, -1);
    CSkeletonInstance* s = SelfState(self);
    if (!s) return;
    s->drawCollision = Arg_GetBool(args, argc, 0);
    RValue_SetReal(&result, 1);
}

// ---- bounds ----

void F_GetNumBounds(ARGS) {
    (void)args, (void)argc;
    // No state counts as no bounding boxes, so a loop over the count simply does not run.
    CSkeletonInstance* s = SelfState(self);
    RValue_SetReal(&result, s ? s->GetBoundingBoxCount() : 0);
}

// Returns [x0, y0, x1, y1]. The array has four elements even without a state or when GetMinMax
// finds nothing; they are then all 0.
void F_GetMinMax(ARGS) {
    (void)args, (void)argc;
    double v[4] = {0, 0, 0, 0};
    float x0, y0, x1, y1;
    if (CSkeletonInstance* s = SelfState(self); s && s->GetMinMax(&x0, &y0, &x1, &y1))
        v[0] = x0, v[1] = y0, v[2] = x1, v[3] = y1;
    Graphics_ReturnRealArray(result, v, 4);
}

// Returns one bounding box as a flat array: the point count, the box's name, then x and y for each
// point. A box of 4 points gives 2 + 8 = 10 elements; a missing box or state gives just [0, ""].
void F_GetBounds(ARGS) {
    CSkeletonInstance* s = SelfState(self);
    std::string name;
    std::vector<float> points;
    const bool found = s && s->GetBoundingBox(Arg_GetInt32(args, argc, 0), &name, &points);
    // points holds x and y in turn, so its size is halved to count points.
    const int n = found ? int(points.size() / 2) : 0;
    RValue_Free(&result);
    RValue_CreateArray(&result, 2 + 2 * n);
    // Runs from the last element down to 0. Elements from 2 on map to points[i - 2], so with 4
    // points element 9 takes points[7].
    for (int i = 2 * n + 1; i >= 0; --i) {
        RValue v = RValue_MakeUndefined();
        if (i == 1)
            RValue_SetString(&v, name.c_str());
        else
            v = RValue_MakeReal(i == 0 ? double(n) : double(points[size_t(i - 2)]));
        RefArray_SetElement(&result, &v, nullptr, i);
        RValue_Free(&v);
    }
}

// Collects into a list the slots that lie under a point, using the calling instance's sprite,
// frame, position, scale and angle. The point comes from arguments 0 and 1 and the list from
// argument 2.
void F_FindSlot(ARGS) {
    RValue_SetReal(&result, -1);
    CInstance* inst = Instance_Of(self);
    CSkeletonInstance* s = SelfState(self);
    if (!s) return;
    const int list = Arg_GetInt32(args, argc, 2);
    if (!DS_ListExists(list)) {
        Runtime_Error("Data structure with index does not exist.");
        return;
    }
    CSprite* sprite = Sprite_Get(inst->sprite_index);
    CSkeletonSprite* sk = SkeletonOf(sprite);
    // The state may exist while the current sprite index does not name a skeleton sprite; the
    // result then stays -1.
    if (!sk) return;
    float frame = inst->GetImageIndex();
    // Wraps the image index into 0 up to n. With 10 frames, -1.5 becomes 8.5: the first fmod keeps
    // the sign, adding n makes it positive, and the second fmod brings values of n or more back
    // down. A zero count or a frame that is not finite skips this, as fmod would give NaN.
    if (const float n = s->GetFrameCount(sprite, 0); n > 0 && std::isfinite(frame))
        frame = std::fmod(std::fmod(frame, n) + n, n);
    sk->FindSlotsAt(sprite, inst, nullptr, nullptr, frame, inst->x, inst->y, inst->image_xscale, inst->image_yscale,
                    inst->image_angle, Arg_GetFloat(args, argc, 0), Arg_GetFloat(args, argc, 1), list);
    RValue_SetReal(&result, DS_ListSize(list)); // the number of slots found
}

// ---- listing ----

template <void (CSkeletonSprite::*Op)(int) const>
void List(RValue& result, int argc, RValue* args, const char* who, double done) {
    RValue_SetReal(&result, -1);
    CSkeletonSprite* sk = SkeletonOf(Sprite_Get(Arg_GetInt32(args, argc, 0)));
    if (!sk) {
        Runtime_Error("%s: Sprite is not a Skeleton", who);
        return;
    }
    const int list = Arg_GetInt32(args, argc, 1);
    if (!DS_ListExists(list)) {
        Runtime_Error("Data structure with index does not exist.");
        return;
    }
    (sk->*Op)(list);
    // A done of -1 keeps the preset result, so for those callers success and failure both return
    // -1; F_SlotData passes 1 and can be told apart.
    if (done != -1) RValue_SetReal(&result, done);
}

void F_AnimationList(ARGS) {
    (void)self, List<&CSkeletonSprite::ListAnimations>(result, argc, args, "skeleton_animation_list", -1);
}
void F_SkinList(ARGS) { (void)self, List<&CSkeletonSprite::ListSkins>(result, argc, args, "skeleton_skin_list", -1); }
void F_BoneList(ARGS) { (void)self, List<&CSkeletonSprite::ListBones>(result, argc, args, "skeleton_bone_list", -1); }
void F_SlotList(ARGS) { (void)self, List<&CSkeletonSprite::ListSlots>(result, argc, args, "skeleton_slot_list", -1); }
void F_SlotData(ARGS) { (void)self, List<&CSkeletonSprite::ListSlotData>(result, argc, args, "skeleton_slot_map", 1); }

// ---- drawing ----

void F_DrawSkeleton(ARGS) {
    RValue_SetReal(&result, -1);
    const int index = Arg_GetInt32(args, argc, 0);
    CSprite* sprite = Sprite_Get(index);
    CSkeletonSprite* sk = SkeletonOf(sprite);
    if (!sk) return;
    // Both names are copied, so that they stay valid while the remaining arguments are read for
    // the call.
    const std::string anim = Str(args, argc, 1), skin = Str(args, argc, 2);
    CInstance* inst = Instance_Of(self);
    // The frame is read as an integer and then widened. The calling instance goes along only when
    // its sprite index is the sprite being drawn; an instance showing another sprite is replaced
    // by null.
    sk->DrawWith(sprite, anim.c_str(), skin.c_str(), float(Arg_GetInt32(args, argc, 3)), Arg_GetFloat(args, argc, 4),
                 Arg_GetFloat(args, argc, 5), Arg_GetFloat(args, argc, 6), Arg_GetFloat(args, argc, 7),
                 Arg_GetFloat(args, argc, 8), Arg_GetUint32(args, argc, 9), Arg_GetFloat(args, argc, 10),
                 inst && inst->sprite_index == index ? inst : nullptr);
}

// Differs from F_DrawSkeleton in taking argument 3 as a float time instead of an integer frame,
// and in passing no instance, so the caller's state plays no part.
void F_DrawSkeletonTime(ARGS) {
    (void)self;
    RValue_SetReal(&result, -1);
    CSkeletonSprite* sk = SkeletonOf(Sprite_Get(Arg_GetInt32(args, argc, 0)));
    if (!sk) return;
    const std::string anim = Str(args, argc, 1), skin = Str(args, argc, 2);
    sk->DrawAtTime(anim.c_str(), skin.c_str(), Arg_GetFloat(args, argc, 3), Arg_GetFloat(args, argc, 4),
                   Arg_GetFloat(args, argc, 5), Arg_GetFloat(args, argc, 6), Arg_GetFloat(args, argc, 7),
                   Arg_GetFloat(args, argc, 8), Arg_GetUint32(args, argc, 9), Arg_GetFloat(args, argc, 10));
}

// Draws another instance's skeleton, found by id, with optional overrides. A missing instance or
// missing skeleton data writes a debug message and draws nothing, without stopping the script.
void F_DrawSkeletonInstance(ARGS) {
    (void)self;
    RValue_SetReal(&result, -1);
    const int id = Arg_GetInt32(args, argc, 0);
    // Negative ids are not looked up and count as not found.
    CInstance* inst = id >= 0 ? Instance_FindById(id) : nullptr;
    if (!inst) {
        DebugConsole->Output("skeleton_draw_instance: could not find specified instance %d\n", id);
        return;
    }
    CSkeletonInstance* s = Skeleton_InstanceState(inst);
    if (!s) {
        DebugConsole->Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n", id);
        return;
    }
    // The state belongs to the instance but the drawing belongs to the sprite data, so both are
    // needed.
    CSkeletonSprite* sk = SkeletonOf(Sprite_Get(inst->sprite_index));
    if (!sk) return;
    // The strings are locals because the pointers taken from them below must last through the draw
    // call.
    const std::string anim = Present(args, argc, 1) ? Str(args, argc, 1) : "";
    const std::string skin = Present(args, argc, 2) ? Str(args, argc, 2) : "";
    // An absent animation or skin goes in as null, which is distinct from a name given as an empty
    // string. Absent numbers take neutral values: 0 for arguments 3, 4, 5 and 8, a factor of 1 for
    // 6, 7 and 10, and white for the colour.
    sk->DrawInstanceCopy(
        *s, Present(args, argc, 1) ? anim.c_str() : nullptr, Present(args, argc, 2) ? skin.c_str() : nullptr,
        OptFloat(args, argc, 3, 0), OptFloat(args, argc, 4, 0), OptFloat(args, argc, 5, 0), OptFloat(args, argc, 6, 1),
        OptFloat(args, argc, 7, 1), OptFloat(args, argc, 8, 0),
        Present(args, argc, 9) ? Arg_GetUint32(args, argc, 9) : 0xFFFFFFu, OptFloat(args, argc, 10, 1));
}

// Takes an animation but no skin, so its numeric arguments start at position 2, one earlier than
// in draw_skeleton.
void F_DrawSkeletonCollision(ARGS) {
    (void)self;
    RValue_SetReal(&result, -1);
    CSprite* sprite = Sprite_Get(Arg_GetInt32(args, argc, 0));
    CSkeletonSprite* sk = SkeletonOf(sprite);
    if (!sk) return;
    const std::string anim = Str(args, argc, 1);
    Arg_GetUint32(args, argc, 8); // the colour is read and not used: the lines take the draw colour
    sk->DrawCollision(sprite, anim.c_str(), Arg_GetFloat(args, argc, 2), Arg_GetFloat(args, argc, 3),
                      Arg_GetFloat(args, argc, 4), Arg_GetFloat(args, argc, 5), Arg_GetFloat(args, argc, 6),
                      Arg_GetFloat(args, argc, 7));
}

// Some functions are bound to more than one name, as with the two spellings of colour. The number
// is the registered argument count; draw_skeleton_instance registers 4 while its function reads up
// to position 10, which is why those reads go through Present and OptFloat.
void RegisterSkeletons() {
    Function_Add("skeleton_animation_set", F_AnimationSet, 1, false);
    Function_Add("skeleton_animation_set_ext", F_AnimationSetExt, 2, false);
    Function_Add("skeleton_animation_get", F_AnimationGet, 0, false);
    Function_Add("skeleton_animation_get_ext", F_AnimationGet, 1, false);
    Function_Add("skeleton_animation_mix", F_AnimationMix, 3, false);
    Function_Add("skeleton_animation_clear", F_AnimationClear, 1, false);
    Function_Add("skeleton_animation_get_duration", F_AnimationGetDuration, 1, false);
    Function_Add("skeleton_animation_get_frames", F_AnimationGetFrames, 1, false);
    Function_Add("skeleton_animation_get_frame", F_AnimationGetFrame, 1, false);
    Function_Add("skeleton_animation_set_frame", F_AnimationSetFrame, 2, false);
    Function_Add("skeleton_animation_get_event_frames", F_AnimationGetEventFrames, 2, false);
    Function_Add("skeleton_skin_set", F_SkinSet, 2, false);
    Function_Add("skeleton_skin_get", F_SkinGet, 2, false);
    Function_Add("skeleton_attachment_set", F_AttachmentSet, 2, false);
    Function_Add("skeleton_attachment_get", F_AttachmentGet, 2, false);
    Function_Add("skeleton_attachment_create", F_AttachmentCreate, 8, false);
    Function_Add("skeleton_attachment_create_color", F_AttachmentCreateColour, 10, false);
    Function_Add("skeleton_attachment_create_colour", F_AttachmentCreateColour, 10, false);
    Function_Add("skeleton_slot_color_set", F_SlotColourSet, 3, false);
    Function_Add("skeleton_slot_colour_set", F_SlotColourSet, 3, false);
    Function_Add("skeleton_slot_color_get", F_SlotColourGet, 1, false);
    Function_Add("skeleton_slot_colour_get", F_SlotColourGet, 1, false);
    Function_Add("skeleton_slot_alpha_get", F_SlotAlphaGet, 1, false);
    Function_Add("skeleton_slot_data_instance", F_SlotDataInstance, 1, false);
    Function_Add("skeleton_bone_data_get", F_BoneDataGet, 2, false);
    Function_Add("skeleton_bone_data_set", F_BoneDataSet, 2, false);
    Function_Add("skeleton_bone_state_get", F_BoneStateGet, 2, false);
    Function_Add("skeleton_bone_state_set", F_BoneStateSet, 2, false);
    Function_Add("skeleton_collision_draw_set", F_CollisionDrawSet, 1, false);
    Function_Add("skeleton_get_num_bounds", F_GetNumBounds, 0, false);
    Function_Add("skeleton_get_minmax", F_GetMinMax, 0, false);
    Function_Add("skeleton_get_bounds", F_GetBounds, 1, false);
    Function_Add("skeleton_find_slot", F_FindSlot, 3, false);
    Function_Add("skeleton_animation_list", F_AnimationList, 2, false);
    Function_Add("skeleton_skin_list", F_SkinList, 2, false);
    Function_Add("skeleton_bone_list", F_BoneList, 2, false);
    Function_Add("skeleton_slot_list", F_SlotList, 2, false);
    Function_Add("skeleton_slot_data", F_SlotData, 2, false);
    Function_Add("draw_skeleton", F_DrawSkeleton, 11, false);
    Function_Add("draw_skeleton_time", F_DrawSkeletonTime, 11, false);
    Function_Add("draw_skeleton_instance", F_DrawSkeletonInstance, 4, false);
    Function_Add("draw_skeleton_collision", F_DrawSkeletonCollision, 9, false);
}

} // namespace

// Queues the registration for the graphic phase; until RegisterSkeletons has run, the script names
// are not bound.
void Skeleton_InstallBuiltins() { Runner_AddRegistrar(RegistrationPhase::Graphic, RegisterSkeletons); }

#undef ARGS
