// SkeletonPose.h: the posed side of the skeletal-animation kit: a skeleton made from setup data (bones with local
// and world transforms, slots with colours and attachments, the draw order, the skin), the animation state that
// plays animations on tracks with mixing and keyed events, the world vertices of attachments, and the skeleton
// bounds (the bounding-box polygons in world space with their box, point and segment tests).
//
// World transforms: a bone's world matrix [a b; c d] and position map a point (x, y) of its space to
// (a x + b y + worldX, c x + d y + worldY). The root takes the skeleton's position and its scale (-1 or 1 flips);
// with the process-wide y-down mode on (Sk_SetYDown) the y axis points down, as the screen's does.
//
// Animation state: each track holds at most one entry (an animation, looping or not, and its track time). Setting
// an animation on a track that plays one starts a mix when the state data gives the pair a mix duration: for that
// long the new entry fades in over the old one. Update advances the track times; Apply poses the skeleton: track 0
// sets keyed values from the setup pose, higher tracks replace what the lower ones set. Keyed events between the
// previous and the current apply (moving forward) are handed to the listener with event type 5.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "render/SkeletonData.h"

// The y-down mode of every world transform (off at start).
void Sk_SetYDown(bool on);
bool Sk_GetYDown();

struct SkSkeleton;

struct SkBone {
    const SkBoneData* data = nullptr;
    SkBone* parent = nullptr;
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    // The values the world transform was made from: the local ones, or what a constraint turned them into.
    float appliedX = 0, appliedY = 0, appliedRotation = 0, appliedScaleX = 1, appliedScaleY = 1, appliedShearX = 0,
          appliedShearY = 0;
    float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;

    void SetToSetupPose();
    // The world transform from the local values (which become the applied ones).
    void UpdateWorldTransform(const SkSkeleton& skeleton);
    // The world transform from the applied values.
    void UpdateAppliedTransform(const SkSkeleton& skeleton);
    // The matrix of the space the bone's local values live in: its parent's world transform, or for the root the
    // skeleton's position, flips and the y-down mode.
    void ParentSpace(const SkSkeleton& skeleton, float m[6]) const;
};

struct SkSlot {
    const SkSlotData* data = nullptr;
    const SkSkeleton* skeleton = nullptr;
    SkBone* bone = nullptr;
    SkColor color;
    SkColor dark{0, 0, 0, 1};
    bool hasDark = false;
    const SkAttachment* attachment = nullptr;
    // Offsets of the vertices of deformFor (as its deform keys lay them out); used while it is the attachment.
    std::vector<float> deform;
    const SkAttachment* deformFor = nullptr;
};

struct SkSkeleton {
    explicit SkSkeleton(const SkSkeletonData* data);
    SkSkeleton(const SkSkeleton&) = delete; // slots and the draw order point into the bones and slots
    SkSkeleton& operator=(const SkSkeleton&) = delete;

    // Every bone's world transform from its local values, then the constraints in their order, each followed by
    // the bones below the ones it moved.
    void UpdateWorldTransform();
    void SetToSetupPose();
    void SetBonesToSetupPose();
    void SetSlotsToSetupPose();
    SkBone* FindBone(const std::string& name);
    SkSlot* FindSlot(const std::string& name);
    int FindSlotIndex(const std::string& name) const { return data->FindSlotIndex(name); }
    // The skin, else the default skin, holding the named attachment for the slot; null when neither does.
    const SkAttachment* GetAttachment(int slot, const std::string& name) const;
    // Changes the skin: with a skin before, slots showing an attachment of the old skin take the new skin's
    // attachment of the same name (when it has one); without, slots take the new skin's attachment for their setup
    // attachment name. Null keeps the attachments and leaves no skin.
    void SetSkin(const SkSkin* newSkin);
    // By name; false (nothing changed) when there is no such skin.
    bool SetSkinByName(const std::string& name);

    const SkSkeletonData* data;
    std::vector<SkBone> bones;
    std::vector<SkSlot> slots;
    std::vector<SkSlot*> drawOrder;
    const SkSkin* skin = nullptr;
    SkColor color;
    float x = 0, y = 0, scaleX = 1, scaleY = 1;
    // The constraints as this skeleton poses with them: the data's, their mixes and settings changed by the
    // constraint timelines (back to the data's with the bones' setup pose).
    std::vector<SkIkConstraintData> ikConstraints;
    std::vector<SkTransformConstraintData> transformConstraints;
    std::vector<SkPathConstraintData> pathConstraints;
};

// Applies an IK constraint to the skeleton's applied values and world transforms, marking the bones it moved (by
// index) with 1 in moved.
void Sk_ApplyIk(SkSkeleton& skeleton, const SkIkConstraintData& ik, char* moved);
// Applies a transform constraint likewise.
void Sk_ApplyTransform(SkSkeleton& skeleton, const SkTransformConstraintData& t, char* moved);
// Applies a path constraint likewise (nothing while its slot shows no path attachment).
void Sk_ApplyPath(SkSkeleton& skeleton, const SkPathConstraintData& p, char* moved);

// World positions of a vertex attachment's vertices [start, start + count) (count in floats) of the slot, written
// to out from offset with the given stride (in floats) between points.
void Sk_ComputeWorldVertices(const SkSlot& slot, const SkAttachment& attachment, int start, int count, float* out,
                             int offset, int stride);
// The four world corners of a region attachment on the bone (bottom-left, top-left, top-right, bottom-right).
void Sk_RegionWorldVertices(const SkAttachment& region, const SkBone& bone, float out[8]);

// Event types handed to the listener.
enum SkEventType {
    SK_EVENT_START = 0,
    SK_EVENT_INTERRUPT = 1,
    SK_EVENT_END = 2,
    SK_EVENT_COMPLETE = 3,
    SK_EVENT_DISPOSE = 4,
    SK_EVENT_EVENT = 5
};

struct SkTrackEntry {
    const SkAnimation* animation = nullptr;
    int trackIndex = 0;
    bool loop = false;
    float trackTime = 0;
    float lastApplied = -1; // track time at the last apply (-1: never applied)
    float mixTime = 0, mixDuration = 0;
    std::unique_ptr<SkTrackEntry> mixingFrom;

    // The animation time the track time gives (wrapped when looping, held at the end otherwise).
    float AnimationTime() const;
};

class SkAnimationStateData {
public:
    explicit SkAnimationStateData(const SkSkeletonData* data) : skeletonData(data) {}
    void SetMix(const SkAnimation* from, const SkAnimation* to, float duration);
    // False when either name names no animation.
    bool SetMixByName(const std::string& from, const std::string& to, float duration);
    float GetMix(const SkAnimation* from, const SkAnimation* to) const;

    const SkSkeletonData* skeletonData;
    float defaultMix = 0;
    struct Mix {
        const SkAnimation* from;
        const SkAnimation* to;
        float duration;
    };
    std::vector<Mix> mixes;
};

class SkAnimationState {
public:
    // Called after an apply for each keyed event it passed, in order, with the track's index. The listener may
    // change the state's tracks (each call is made after the apply has finished with them).
    using Listener = void (*)(SkAnimationState* state, int type, int trackIndex, const SkEvent* event);
    explicit SkAnimationState(const SkAnimationStateData* data) : data(data) {}

    SkTrackEntry* SetAnimation(int track, const SkAnimation* animation, bool loop);
    SkTrackEntry* GetCurrent(int track) const;
    void ClearTrack(int track);
    void ClearTracks();
    int TrackCount() const { return int(tracks.size()); }
    void Update(float delta);
    void Apply(SkSkeleton& skeleton);

    const SkAnimationStateData* data;
    std::vector<std::unique_ptr<SkTrackEntry>> tracks;
    Listener listener = nullptr;
    void* owner = nullptr;
};

// Applies one animation at `time` (seconds) to the skeleton: fromSetup sets keyed values from the setup pose mixed
// by alpha, otherwise they move from their current values toward the keyed ones by alpha. Events keyed in
// (lastTime, time] are appended to events when given.
void Sk_ApplyAnimation(const SkAnimation& animation, SkSkeleton& skeleton, float lastTime, float time, bool loop,
                       std::vector<const SkEvent*>* events, float alpha, bool fromSetup);

class SkBounds {
public:
    // The bounding-box polygons of the slots that show a bounding-box attachment, in world space, and their box.
    void Update(const SkSkeleton& skeleton, bool updateBox);
    int Count() const { return int(polygons.size()); }
    // The first polygon that contains the point (even-odd rule), or -1.
    int ContainsPoint(float x, float y) const;
    // Whether the segment meets an edge of some polygon.
    bool IntersectsSegment(float x1, float y1, float x2, float y2) const;

    std::vector<const SkAttachment*> boundingBoxes;
    std::vector<std::vector<float>> polygons;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
};

bool Sk_PolygonContainsPoint(const std::vector<float>& polygon, float x, float y);
bool Sk_PolygonIntersectsSegment(const std::vector<float>& polygon, float x1, float y1, float x2, float y2);
