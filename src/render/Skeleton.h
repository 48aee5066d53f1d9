// Skeleton.h: skeleton sprites (sprites of kind 2): the per-sprite skeleton data (CSkeletonSprite) loaded from the
// SPRT payload or from a ".json"/".atlas" file pair, the per-instance animation state (CSkeletonInstance) with its
// posing by frame number, animation events, the queries and setters of the skeleton_* built-ins, drawing, bounds and
// collision tests. The skeletal-animation kit underneath is SkeletonData.h / SkeletonPose.h.
//
// Ownership: a sprite's atlas and skeleton data live in a shared bundle; every state made from it holds the bundle
// too, so a sprite replaced or deleted while instances still show it leaves their states whole (the sprite's page
// textures are freed with the sprite: such a state then draws nothing, as drawing checks its textures).
//
// Frame rate: frames of the skeleton built-ins are seconds times the game speed in the newer runtime mode, else the
// room speed (30 without a room). A sprite's frame count for posing uses the sprite's playback speed instead when
// the sprite's speed type is not "frames per game frame".
//
// SPRT kind-2 payload: u32 version (0, 1: one page; 2: a page list), u32 JSON length, u32 atlas length; versions 0
// and 1: u32 image length, width, height; version 2: u32 page count; then the JSON text, the atlas text (both
// scrambled, see GameData_SkeletonTextScramble), then the image (versions 0, 1) or per page {u32 width, u32 height,
// u32 length, the texture blob}. Atlas pages take the payload's images in order; pages beyond them reuse the last.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/SkeletonData.h"
#include "render/SkeletonPose.h"

class CInstance;
class CSprite;
struct IBox;

// The instance whose skeleton is being drawn or tested (none: null). Room drawing sets it around each draw event;
// drawing through CSkeletonSprite::Draw uses its state and animation events go to it.
extern CInstance* Skeleton_CurrentInstance;

struct SkeletonBundle {
    std::unique_ptr<SkAtlas> atlas;
    std::unique_ptr<SkSkeletonData> data;
    ~SkeletonBundle(); // frees the atlas pages' textures: they live as long as anything shows the skeleton
};

struct SkeletonPageImage {
    const uint8_t* blob;
    uint32_t length;
    int width, height;
};

class CSkeletonInstance;

class CSkeletonSprite {
public:
    ~CSkeletonSprite() { Free(); }

    // Both texts are scrambled (JSON first, then atlas, back to back in `texts`); they are made plain in a copy.
    bool LoadFromPayload(const uint8_t* texts, uint32_t jsonLength, uint32_t atlasLength,
                         const std::vector<SkeletonPageImage>& pages);
    // "<dir><name>.atlas" and "<dir><name>.json" (the extension of the path's name dropped), each from the save
    // area, else the bundle; page images are read relative to the directory.
    bool LoadFromFiles(const char* path);
    bool IsValid() const { return bundle && bundle->atlas && bundle->data; }
    int GetPageCount() const;
    int GetPageTexture(int n) const;
    // Frees the page textures and lets the bundle go (states that still hold it keep their data).
    void Free();

    // ---- drawing (frame numbers as for CSkeletonInstance::Pose; colour 0xBBGGRR, alpha 0..1) ----
    void Draw(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
              float alpha);
    void DrawWith(CSprite* sprite, const char* animation, const char* skin, float frame, float x, float y, float xscale,
                  float yscale, float angle, uint32_t colour, float alpha, CInstance* inst);
    void DrawAtTime(const char* animation, const char* skin, float seconds, float x, float y, float xscale,
                    float yscale, float angle, uint32_t colour, float alpha);
    void DrawInstanceCopy(const CSkeletonInstance& source, const char* animation, const char* skin, float frame,
                          float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha);
    void DrawCollision(CSprite* sprite, const char* animation, float frame, float x, float y, float xscale,
                       float yscale, float angle);
    void DrawSkeleton(const SkSkeleton& skeleton, uint32_t colour, float alpha);
    // skeleton_find_slot: the names of the slots whose attachment contains the point, topmost first.
    void FindSlotsAt(CSprite* sprite, CInstance* inst, const char* animation, const char* skin, float frame, float x,
                     float y, float xscale, float yscale, float angle, float px, float py, int list);

    // ---- listing into a ds_list ----
    void ListAnimations(int list) const;
    void ListSkins(int list) const;
    void ListBones(int list) const;
    void ListSlots(int list) const;
    void ListSlotData(int list) const; // one map per slot: "name", "bone", "attachment" (setup) or "(none)"

    std::shared_ptr<SkeletonBundle> bundle;
};

class CSkeletonInstance {
public:
    // A state for the bundle's skeleton: the first animation on track 0, the default skin, the setup pose.
    static CSkeletonInstance* Create(const std::shared_ptr<SkeletonBundle>& bundle);
    // A copy of another state (animation, skin, created attachments, slot attachments, mixes, pose).
    static CSkeletonInstance* Copy(const CSkeletonInstance& source);
    // Deletes the state now, or (while it is posing, which may run script events) once the pose ends.
    static void Destroy(CSkeletonInstance* state);

    bool SetAnimation(const char* name);
    bool SetAnimationOnTrack(const char* name, int track);
    void ClearTrack(int track);
    void SetMix(const char* from, const char* to, float seconds);
    void SetSkin(const char* name);
    std::string GetSkin() const;
    std::string GetAnimationName(int track) const;
    // Frames of the track's animation at the rate for posing with `sprite`; 0 for a bad or empty track.
    float GetFrameCount(const CSprite* sprite, int track) const;
    float GetTrackFrame(int track) const;
    void SetFrame(int track, float frame);
    float GetAnimationDuration(const char* name) const;
    int GetAnimationFrames(const char* name) const;
    // The frames (event time x frame rate) at which the event fires in the animation; empty with the warnings.
    std::vector<double> GetEventFrames(const char* animation, const char* event) const;
    void ListSlotStates(int list) const; // one map per slot: "name", "bone", "attachment" (current) or "(none)"

    bool GetBoneData(const char* bone, int map) const;
    bool SetBoneData(const char* bone, int map);
    bool GetBoneState(const char* bone, int map) const;
    bool SetBoneState(const char* bone, int map);

    std::string GetAttachment(const char* slot) const;
    float GetSlotAlpha(const char* slot) const;
    double GetSlotColour(const char* slot) const;
    void SetSlotColour(const char* slot, uint32_t colour);
    void SetSlotAlpha(const char* slot, float alpha);
    // Null name clears the slot; else the current skin, the other skins (unless createdOnly), then the attachments
    // made by script; nothing changes when none has it.
    void SetAttachment(const char* slot, const char* name, bool createdOnly);
    bool FindAttachment(const char* slot, const char* name) const;
    // A region attachment showing a frame of a bitmap sprite.
    void CreateSpriteAttachment(const char* name, CSprite* sprite, int frame, float x, float y, float xscale,
                                float yscale, float rotation, uint32_t colour, float alpha);

    // Poses the skeleton at a frame of track 0's animation with the transform (angle in degrees); see Skeleton.cpp.
    void Pose(float frame, float x, float y, float xscale, float yscale, float angle, CInstance* inst, CSprite* sprite);
    void PoseAtTime(float seconds, float x, float y, float xscale, float yscale, float angle);

    // ---- bounds and collisions (Skeleton_Draw.cpp) ----
    bool GetMinMax(float* minX, float* minY, float* maxX, float* maxY);
    int GetBoundingBoxCount();
    bool GetBoundingBox(int n, std::string* name, std::vector<float>* points);
    // The box of the last pose's bounds, rounded to integers; false when they held no polygon.
    bool CurrentBox(IBox* out) const;
    struct Placement {
        float frame, x, y, xscale, yscale, angle;
    };
    bool CollisionPoint(const Placement& p, float px, float py);
    bool CollisionLine(const Placement& p, float x1, float y1, float x2, float y2);
    bool CollisionRectangle(const Placement& p, float x1, float y1, float x2, float y2);
    bool CollisionEllipse(const Placement& p, float left, float top, float right, float bottom);
    bool CollisionSkeleton(const Placement& p, CSkeletonInstance& other, const Placement& op);
    bool CollisionMask(const Placement& p, CSprite* other, const IBox& otherBox, int otherFrame, float ox, float oy,
                       float oxs, float oys, float oangle);

    // ---- fields ----
    std::shared_ptr<SkeletonBundle> bundle;
    std::unique_ptr<SkSkeleton> skeleton;
    std::unique_ptr<SkAnimationStateData> stateData;
    std::unique_ptr<SkAnimationState> state;
    SkBounds bounds;
    const SkAnimation* currentAnimation = nullptr;
    float lastFrame = 0;
    int direction = 0;
    bool drawCollision = false;
    bool dirty = true; // a new state poses at its first request whatever it is given
    float rootScaleX = 1, rootScaleY = 1;
    std::vector<std::unique_ptr<SkAttachment>> created;

private:
    CSkeletonInstance() = default;
    ~CSkeletonInstance() = default; // through Destroy
    void Init(const std::shared_ptr<SkeletonBundle>& bundle);
    void RecreateAttachment(const SkAttachment& source);
    int busy_ = 0;
    bool doomed_ = false;
};

// The text of the kit's last error (a skeleton that did not load).
const std::string& Skeleton_LastError();
// The instance's state (made on first request when its sprite is a skeleton sprite), or null.
CSkeletonInstance* Skeleton_InstanceState(CInstance* inst);
// Frames per second of the skeleton built-ins (game speed in the newer runtime mode, else the room speed or 30).
float Skeleton_FramesPerSecond();
// The one state drawn, tested or queried for a sprite and instance: the instance's own when it shows this sprite,
// else a temporary one made and destroyed by the holder.
class SkeletonStateHolder {
public:
    SkeletonStateHolder(CSkeletonSprite* sprite, CInstance* inst);
    ~SkeletonStateHolder();
    CSkeletonInstance* get() const { return state_; }
    bool temporary() const { return temporary_; }

private:
    CSkeletonInstance* state_ = nullptr;
    bool temporary_ = false;
};

// The world's hooks (instance states, their copies and release, their boxes, their precise tests) and the skeleton
// built-ins.
void Skeleton_Install();
// Forgets the tint-black cache (the user shader last seen by skeleton drawing, its uniform and the value sent).
void Skeleton_ForgetTintBlack();
void Skeleton_InstallBuiltins();

// After start-up: the skeletal-animation errors met while loading, reported as one runtime error (none: nothing).
void Skeleton_ReportErrors();
