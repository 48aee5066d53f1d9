// Skeleton.cpp: skeleton sprites' loading, the per-instance animation state with its posing, events, queries and
// setters, and the world's hooks for instance states.
//
// Posing (CSkeletonInstance::Pose, frame, position, scales, angle in degrees): the root bone takes the scales (times
// the root's setup scale; their signs flip the skeleton) and the negated angle. The pose is applied only when
// something changed since the last one (or the state is marked dirty); the animation state then advances by the
// frames between the last frame and this one, both wrapped into the animation's frame count: a step across the end
// of the animation in the direction of travel counts as the short way round. With an instance the instance's
// animation-update event (other 58) runs every time, and the world transforms and bounds are brought up to date.
#include "render/Skeleton.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ds/DSMap.h"
#include "ds/DSPools.h"
#include "ds/DSServices.h"
#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "foundation/FrameClock.h"
#include "gamedata/GameData.h"
#include "gamedata/SkeletonText.h"
#include "graphics/TextureTable.h"
#include "render/Sprite.h"
#include "runner/Startup.h"
#include "value/Convert.h"
#include "value/Error.h"
#include "world/BuiltinVariables.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/WorldServices.h"

// Turns an atlas and a JSON skeleton into a bundle that the sprite and its instance states share,
// and animates each state on its own. Loading parses the atlas first and the skeleton against it;
// a state then builds its skeleton and animation tracks on that data and holds the bundle for as
// long as it lives. Pose is the centre: it advances the tracks, lets script adjust bones, then
// computes world transforms and bounds. Events fired on the way reach script through Listener,
// which sends them to Skeleton_CurrentInstance and drops them while that is null. The world
// reaches the states as untyped pointers, through the hooks set in Skeleton_Install.
CInstance* Skeleton_CurrentInstance = nullptr;

namespace {

// The kit's errors: each is written on the debug console, kept as the last error and counted; start-up reports
// the count.
std::string s_lastError;
int s_errorCount = 0;

void ReportError(const std::string& text) {
    DebugConsole->Output("Spine Error:%s\n", text.c_str());
    s_lastError = text;
    ++s_errorCount;
}

// Wraps a into 0 up to but not including b, for negative a too: with b = 10, -3 gives fmod -3,
// plus 10 is 7, and 23 gives 3, plus 10 is 13, which the outer fmod brings back to 3. A range of
// zero or less returns a unchanged, which avoids a NaN.
float WrapFloat(float a, float b) {
    if (b <= 0) return a;
    return std::fmod(std::fmod(a, b) + b, b);
}

// Frames per second for the conversions between frames and seconds. The older mode follows the
// current room's speed, or 30 while there is no room, so frame counts change when the speed does.
float GameSpeed() {
    return g_NewerRuntimeMode ? float(FrameClock_GetSpeed(&g_FrameClock)) : (Run_Room ? float(Run_Room->speed) : 30.0f);
}

void MapAdd(CDS_Map* m, const char* key, double value) { CDS_Map_AddKeyValue(m, key, value, nullptr); }

// A number under `key` in the map (held under "DsMutex"); false when absent.
bool MapReal(CDS_Map* m, const char* key, float* out) {
    RValue k = RValue_MakeUndefined();
    RValue_SetString(&k, key);
    const RValue* v = m->Find(&k);
    RValue_Free(&k);
    // An absent key leaves *out as it was, so a script can hand the bone setters a map with just
    // the values it wants changed.
    if (!v) return false;
    *out = float(RValue_ToReal(&v[1])); // the pair: key, then value
    return true;
}

// Passes an animation's own events on to script as the event other 59; the other notifications of
// the animation state, such as those that are not SK_EVENT_EVENT, are ignored. The event's values
// travel in a temporary map whose id script reads from g_AnimationEventData.
void Listener(SkAnimationState* state, int type, int track, const SkEvent* event) {
    if (type != SK_EVENT_EVENT || !event || !Skeleton_CurrentInstance) return;
    (void)state;
    const char* name = event->data ? event->data->name.c_str() : "";
    const char* text = event->hasString ? event->stringValue.c_str() : "";
    const int32_t map =
        DS_MapCreateFromPairs(5, "name", 0.0, name, "track", double(track), nullptr, "integer", double(event->intValue),
                              nullptr, "float", double(event->floatValue), nullptr, "string", 0.0, text);
    // The handler may itself pose a skeleton and fire another event, so the outer event's map id
    // is put back afterwards.
    const int32_t previous = g_AnimationEventData;
    g_AnimationEventData = map;
    World_PerformEvent(Skeleton_CurrentInstance, Skeleton_CurrentInstance, EVENT_OTHER, 59);
    {
        // The lock is taken after the handler has run, not around it. The liveness test covers a
        // handler that destroyed the map itself.
        DsMutexScope lock;
        if (DS_IsLive(ds_type_map, map)) DS_DestroyId(ds_type_map, map);
    }
    g_AnimationEventData = previous;
}

} // namespace

// ---- sprites ----

SkeletonBundle::~SkeletonBundle() {
    // The bundle owns its page textures, so they go when the last sprite or instance state sharing
    // it lets go. There is no atlas when parsing failed, and a page may have no texture or one
    // already removed from the table.
    if (!atlas) return;
    for (const SkAtlasPage& p : atlas->pages)
        if (p.texture >= 0 && Texture_Exists(p.texture)) Texture_Free(p.texture);
}

bool CSkeletonSprite::LoadFromPayload(const uint8_t* texts, uint32_t jsonLength, uint32_t atlasLength,
                                      const std::vector<SkeletonPageImage>& pages) {
    // The old bundle is dropped before anything is read, so a failed load leaves the sprite
    // without a skeleton instead of with the previous one. States already made from it keep their
    // own share.
    Free();
    // The payload is the JSON text followed directly by the atlas text, split by the two lengths.
    // Both are copied because the text conversion below works in place and the payload is const.
    std::vector<uint8_t> json(texts, texts + jsonLength),
        atlasText(texts + jsonLength, texts + jsonLength + atlasLength);
    GameData_SkeletonTextScramble(json.data(), jsonLength);
    GameData_SkeletonTextScramble(atlasText.data(), atlasLength);
    auto b = std::make_shared<SkeletonBundle>();
    size_t cursor = 0;
    std::string error;
    b->atlas = SkAtlas::Parse(
        reinterpret_cast<const char*>(atlasText.data()), atlasText.size(), "",
        [&](SkAtlasPage& page, const std::string&) {
            if (pages.empty()) return;
            // Pages beyond the payload's images reuse the last one.
            const SkeletonPageImage& img = pages[std::min(cursor, pages.size() - 1)];
            // With two images and three atlas pages, the pages take images 0, 1 and 1: the cursor
            // stops at the last image.
            if (cursor + 1 < pages.size()) ++cursor;
            page.texture = Texture_CreateFromBlob(img.blob, img.length, false);
            // The real image size replaces the one stated in the atlas text when it is known.
            if (img.width > 0 && img.height > 0) page.width = img.width, page.height = img.height;
        },
        &error);
    // The skeleton is parsed against the atlas, so it has to wait for a successful atlas parse;
    // error then holds the message of whichever parse failed.
    if (b->atlas)
        b->data = SkSkeletonData::Parse(reinterpret_cast<const char*>(json.data()), json.size(), *b->atlas, &error);
    if (!b->atlas || !b->data) {
        ReportError(error);
        return false; // the bundle goes, and its page textures with it
    }
    // The sprite gets the bundle once both halves are complete, so other code does not see a
    // half-loaded one.
    bundle = std::move(b);
    return true;
}

// Loads the .atlas and .json that share the path's base name, whatever extension was given:
// "a/b/hero.json" gives the folder "a/b/" and the name "hero". The folder is split off first, so a
// dot in a folder name does not cut the path short.
bool CSkeletonSprite::LoadFromFiles(const char* path) {
    Free();
    const std::string p = path ? path : "";
    const size_t sep = p.find_last_of("\\/");
    const std::string dir = sep == std::string::npos ? "" : p.substr(0, sep + 1);
    std::string name = sep == std::string::npos ? p : p.substr(sep + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
    auto read = [](const std::string& file) {
        // A file in the save area takes precedence over one of the same name in the game's bundle.
        auto data = LoadSave_SaveFileExists(file.c_str()) ? LoadSave_ReadSaveFile(file.c_str())
                                                          : LoadSave_ReadBundleFile(file.c_str());
        return data;
    };
    const auto atlasText = read(dir + name + ".atlas");
    const auto json = read(dir + name + ".json");
    // Missing files are a plain false and do not count towards the errors that
    // Skeleton_ReportErrors raises.
    if (!atlasText || !json) return false;
    auto b = std::make_shared<SkeletonBundle>();
    std::string error;
    b->atlas = SkAtlas::Parse(
        reinterpret_cast<const char*>(atlasText->data()), atlasText->size(), dir,
        [&](SkAtlasPage& page, const std::string& pagePath) {
            const auto png = read(pagePath);
            // A page image that cannot be read does not stop the load; the page simply gets no
            // texture here.
            if (!png || png->size() > UINT32_MAX) return;
            page.texture = Texture_CreateFromBlob(png->data(), uint32_t(png->size()), false);
            if (const TextureEntry* e = Texture_GetEntry(page.texture)) {
                page.width = e->width;
                page.height = e->height;
            }
        },
        &error);
    if (!b->atlas) {
        ReportError(error);
        return false;
    }
    if (!b->atlas->regions.empty()) {
        const SkAtlasRegion& r = b->atlas->regions[0];
        DebugConsole->Output("First region name: %s, x: %d, y: %d\n", r.name.c_str(), r.x, r.y);
    }
    if (!b->atlas->pages.empty()) {
        const SkAtlasPage& pg = b->atlas->pages[0];
        DebugConsole->Output("First page name: %s, size: %d, %d\n", pg.name.c_str(), pg.width, pg.height);
    }
    b->data = SkSkeletonData::Parse(reinterpret_cast<const char*>(json->data()), json->size(), *b->atlas, &error);
    if (!b->data) {
        DebugConsole->Output("Error: %s\n", error.c_str());
        ReportError(error);
        return false;
    }
    DebugConsole->Output("Default skin name: %s\n", b->data->defaultSkin ? b->data->defaultSkin->name.c_str() : "");
    bundle = std::move(b);
    return true;
}

int CSkeletonSprite::GetPageCount() const { return bundle && bundle->atlas ? int(bundle->atlas->pages.size()) : 0; }

// A page number out of range falls back to the first page; -1 means there are no pages at all.
int CSkeletonSprite::GetPageTexture(int n) const {
    if (!bundle || !bundle->atlas || bundle->atlas->pages.empty()) return -1;
    const auto& pages = bundle->atlas->pages;
    return n >= 0 && size_t(n) < pages.size() ? pages[size_t(n)].texture : pages[0].texture;
}

// Gives up this sprite's share only. Instance states hold the same bundle, so the data and
// textures they draw with stay alive until they go too.
void CSkeletonSprite::Free() { bundle.reset(); }

// Appends the names without clearing the list first. The other List methods of the sprite do the
// same, and all of them do nothing for an invalid sprite or a list that does not exist.
void CSkeletonSprite::ListAnimations(int list) const {
    if (!IsValid() || !DS_ListExists(list)) return;
    for (const auto& a : bundle->data->animations) DS_ListAddString(list, a->name.c_str());
}

void CSkeletonSprite::ListSkins(int list) const {
    if (!IsValid() || !DS_ListExists(list)) return;
    for (const auto& s : bundle->data->skins) DS_ListAddString(list, s->name.c_str());
}

void CSkeletonSprite::ListBones(int list) const {
    if (!IsValid() || !DS_ListExists(list)) return;
    for (const SkBoneData& b : bundle->data->bones) DS_ListAddString(list, b.name.c_str());
}

void CSkeletonSprite::ListSlots(int list) const {
    if (!IsValid() || !DS_ListExists(list)) return;
    for (const SkSlotData& s : bundle->data->slots) DS_ListAddString(list, s.name.c_str());
}

void CSkeletonSprite::ListSlotData(int list) const {
    if (!IsValid() || !DS_ListExists(list)) return;
    const SkSkeletonData& d = *bundle->data;
    for (const SkSlotData& s : d.slots) {
        const int32_t map =
            DS_MapCreateFromPairs(3, "name", 0.0, s.name.c_str(), "bone", 0.0, d.bones[size_t(s.bone)].name.c_str(),
                                  "attachment", 0.0, s.hasAttachment ? s.attachmentName.c_str() : "(none)");
        DS_ListAddMap(list, map);
    }
}

// ---- instance states ----

float Skeleton_FramesPerSecond() { return GameSpeed(); }

// The caller owns the result and must release it with Destroy, since a plain delete would not wait
// for a running pose. A bundle without data still gives a state, but one with no skeleton, which
// is why the methods test skeleton or state first.
CSkeletonInstance* CSkeletonInstance::Create(const std::shared_ptr<SkeletonBundle>& bundle) {
    auto* s = new CSkeletonInstance();
    s->Init(bundle);
    return s;
}

void CSkeletonInstance::Init(const std::shared_ptr<SkeletonBundle>& b) {
    // The skeleton and the animation state keep raw pointers into the bundle's data, so this share
    // must be held as long as they exist.
    bundle = b;
    if (!bundle || !bundle->data) return;
    const SkSkeletonData* data = bundle->data.get();
    skeleton = std::make_unique<SkSkeleton>(data);
    // The root's setup scale is read once here and multiplied into the scales of later poses;
    // changing the shared bone data afterwards does not alter it for a state that already exists.
    rootScaleX = data->bones[0].scaleX;
    rootScaleY = data->bones[0].scaleY;
    stateData = std::make_unique<SkAnimationStateData>(data);
    state = std::make_unique<SkAnimationState>(stateData.get());
    state->owner = this;
    state->listener = Listener;
    // A null name picks the first animation, so a new state starts out playing something when the
    // data has an animation.
    if (!data->animations.empty()) SetAnimation(nullptr);
    // The skin goes in before the slots are reset, because the setup pose names its attachments
    // and those names are looked up through a skin.
    if (data->defaultSkin) skeleton->SetSkinByName(data->defaultSkin->name);
    skeleton->SetSlotsToSetupPose();
}

// Makes this state's own copy, so a copied state does not depend on the lifetime of the one it
// came from.
void CSkeletonInstance::RecreateAttachment(const SkAttachment& source) {
    created.push_back(std::make_unique<SkAttachment>(source));
}

// Rebuilds a second state on the same bundle instead of copying members, because tracks and slots
// hold pointers into their own state. Animations, skins and attachments are carried over by name.
// Of the tracks, only track 0 is copied, and it restarts before the pose below brings it to the
// source's frame.
CSkeletonInstance* CSkeletonInstance::Copy(const CSkeletonInstance& src) {
    CSkeletonInstance* c = Create(src.bundle);
    if (!c->skeleton || !src.skeleton) return c;
    const SkSkeletonData& data = *c->bundle->data;
    if (const SkTrackEntry* e = src.state->GetCurrent(0); e && e->animation)
        if (const SkAnimation* a = data.FindAnimation(e->animation->name)) {
            c->state->SetAnimation(0, a, true);
            c->currentAnimation = a;
        }
    const std::string skin = src.skeleton->skin ? src.skeleton->skin->name : "";
    c->skeleton->SetSkinByName(skin);
    c->skeleton->SetSlotsToSetupPose();
    // The sprite-made attachments must exist before the slots are filled, since SetAttachment
    // looks for them in created.
    for (const auto& a : src.created) c->RecreateAttachment(*a);
    for (size_t i = 0; i < data.slots.size(); ++i)
        if (const SkAttachment* a = src.skeleton->slots[i].attachment)
            c->SetAttachment(data.slots[i].name.c_str(), a->name.c_str(), false);
    c->stateData->mixes = src.stateData->mixes;
    c->stateData->defaultMix = src.stateData->defaultMix;
    c->drawCollision = src.drawCollision;
    const SkBone& root = src.skeleton->bones[0];
    c->skeleton->x = -src.skeleton->x; // so that the pose applies
    // Pose stores the angle negated, so it is negated back: a source posed at 30 holds -30 and
    // passes 30 again. Without an instance, no animation-update event runs for the copy.
    c->Pose(src.lastFrame, src.skeleton->x, src.skeleton->y, root.scaleX, root.scaleY, -root.rotation, nullptr,
            nullptr);
    // The pose above was a jump, not play, so it must not leave a direction that the next pose
    // would use for its wrap.
    c->direction = 0;
    c->dirty = false;
    return c;
}

void CSkeletonInstance::Destroy(CSkeletonInstance* s) {
    if (!s) return;
    // busy_ counts the poses under way, nested ones included. Script run by a pose can destroy the
    // instance and arrive here while Pose is still using the skeleton.
    if (s->busy_ > 0) {
        s->doomed_ = true; // the pose under way deletes it when it ends
        return;
    }
    delete s;
}

// Plays an animation in a loop on track 0, the track that Pose advances by frames. An unknown name
// changes nothing.
bool CSkeletonInstance::SetAnimation(const char* name) {
    if (!skeleton) return false;
    const SkSkeletonData& d = *bundle->data;
    const SkAnimation* a = name ? d.FindAnimation(name) : (d.animations.empty() ? nullptr : d.animations[0].get());
    if (!a) return false;
    state->SetAnimation(0, a, true);
    currentAnimation = a;
    // An animation of no length is set all the same, but the result is false: there are no frames
    // to play, so the frame position starts again at 0.
    if (a->duration == 0) {
        lastFrame = 0;
        return false;
    }
    return true;
}

bool CSkeletonInstance::SetAnimationOnTrack(const char* name, int track) {
    if (!skeleton) return false;
    const SkSkeletonData& d = *bundle->data;
    // A null name means the first animation on track 0, and nothing on the others.
    const SkAnimation* a =
        name ? d.FindAnimation(name) : (track == 0 && !d.animations.empty() ? d.animations[0].get() : nullptr);
    if (!a || !state->SetAnimation(track, a, true)) return false;
    // Other tracks do not become currentAnimation, whose duration Pose uses, so false here does
    // not mean that setting the track failed.
    if (track != 0) return false;
    currentAnimation = a;
    if (a->duration == 0) {
        lastFrame = 0;
        return false;
    }
    return true;
}

void CSkeletonInstance::ClearTrack(int track) {
    if (state && track >= 0 && track < state->TrackCount()) state->ClearTrack(track);
}

void CSkeletonInstance::SetMix(const char* from, const char* to, float seconds) {
    if (stateData && from && to) stateData->SetMixByName(from, to, seconds);
}

// A null name goes back to the default skin, or keeps the present skin when the data has none.
// Either way the slots return to their setup pose, so attachments chosen with SetAttachment have
// to be set again.
void CSkeletonInstance::SetSkin(const char* name) {
    if (!skeleton) return;
    if (name)
        skeleton->SetSkinByName(name);
    else if (bundle->data->defaultSkin)
        skeleton->SetSkinByName(bundle->data->defaultSkin->name);
    skeleton->SetSlotsToSetupPose();
}

std::string CSkeletonInstance::GetSkin() const {
    return skeleton && skeleton->skin ? skeleton->skin->name : std::string();
}

std::string CSkeletonInstance::GetAnimationName(int track) const {
    const SkTrackEntry* e = state ? state->GetCurrent(track) : nullptr;
    return e && e->animation ? e->animation->name : std::string();
}

// The length of the track's animation in frames: 1.5 seconds at 30 a second is 45. In the newer
// mode, a sprite whose speedType is not 1 supplies its own rate. An empty track gives 0, which
// Pose takes as nothing to advance.
float CSkeletonInstance::GetFrameCount(const CSprite* sprite, int track) const {
    const SkTrackEntry* e = state ? state->GetCurrent(track) : nullptr;
    if (!e || !e->animation) return 0;
    float fps = GameSpeed();
    if (g_NewerRuntimeMode && sprite && sprite->speedType != 1) fps = sprite->playbackSpeed;
    return fps * e->animation->duration;
}

float CSkeletonInstance::GetTrackFrame(int track) const {
    const SkTrackEntry* e = state ? state->GetCurrent(track) : nullptr;
    const float fps = GameSpeed();
    if (!e || !e->animation || !(fps > 0)) return 0;
    // Track time keeps growing as the animation loops, so it is wrapped: 2.5 seconds into a
    // 2-second animation at 30 a second is frame 75, reported as 15.
    return WrapFloat(e->trackTime * fps, fps * e->animation->duration);
}

void CSkeletonInstance::SetFrame(int track, float frame) {
    SkTrackEntry* e = state ? state->GetCurrent(track) : nullptr;
    const float fps = GameSpeed();
    // A rate below 1 is refused, which also keeps the division below away from zero.
    if (!e || !e->animation || !(fps >= 1)) return;
    // Frame 75 of a 60-frame animation at 30 a second wraps to 15, giving a track time of 0.5
    // seconds. lastFrame stays as it is, so the next Pose still adds its own step on top.
    e->trackTime = WrapFloat(frame, fps * e->animation->duration) / fps;
    // Without this, a Pose with unchanged frame, position, scales and angle would skip applying
    // the new time.
    dirty = true;
}

float CSkeletonInstance::GetAnimationDuration(const char* name) const {
    const SkAnimation* a = skeleton && name ? bundle->data->FindAnimation(name) : nullptr;
    if (!a) {
        DebugConsole->Output("WARNING: Could not find animation \"%s\"\n", name ? name : "");
        return 0;
    }
    return a->duration;
}

int CSkeletonInstance::GetAnimationFrames(const char* name) const {
    const SkAnimation* a = skeleton && name ? bundle->data->FindAnimation(name) : nullptr;
    if (!a) {
        DebugConsole->Output("WARNING: Could not find animation \"%s\"\n", name ? name : "");
        return 0;
    }
    // Half a frame is added so that the cut to int rounds: 0.71 seconds at 30 a second is 21.3,
    // becomes 21.8 and gives 21.
    const float v = GameSpeed() * a->duration + 0.5f;
    // Converting a float outside the range of int is undefined, so such lengths give 0; a NaN
    // fails the comparison and gives 0 as well.
    return std::fabs(v) < 2147483520.0f ? int(v) : 0;
}

// Lists where a named event falls in an animation, in frames at the game speed. The values are not
// rounded: an event at 0.25 seconds at 30 a second is 7.5. An unknown animation, one without
// events and a name with no match each give an empty result and a warning.
std::vector<double> CSkeletonInstance::GetEventFrames(const char* animation, const char* event) const {
    std::vector<double> frames;
    const char* an = animation ? animation : "";
    const SkAnimation* a = skeleton ? bundle->data->FindAnimation(an) : nullptr;
    if (!a) {
        DebugConsole->Output("WARNING: Could not find animation \"%s\"\n", an);
        return frames;
    }
    const SkTimeline* t = a->FindTimeline(SK_TIMELINE_EVENT);
    if (!t) {
        DebugConsole->Output("WARNING: Could not find any events in animation \"%s\"\n", an);
        return frames;
    }
    const float fps = GameSpeed();
    for (const SkEvent& e : t->events)
        if (e.data && event && e.data->name == event) frames.push_back(double(fps * e.time));
    if (frames.empty())
        DebugConsole->Output("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n", event ? event : "",
                             an);
    return frames;
}

// Reports the slots as they are now, with attachments changed by animation or script, where
// CSkeletonSprite::ListSlotData reports the setup data.
void CSkeletonInstance::ListSlotStates(int list) const {
    if (!skeleton || !DS_ListExists(list)) return;
    for (const SkSlot& s : skeleton->slots) {
        const int32_t map =
            DS_MapCreateFromPairs(3, "name", 0.0, s.data->name.c_str(), "bone", 0.0, s.bone->data->name.c_str(),
                                  "attachment", 0.0, s.attachment ? s.attachment->name.c_str() : "(none)");
        DS_ListAddMap(list, map);
    }
}

// ---- bones ----

bool CSkeletonInstance::GetBoneData(const char* name, int mapId) const {
    const SkBoneData* b = skeleton && name ? bundle->data->FindBone(name) : nullptr;
    if (!b) return false;
    DsMutexScope lock;
    CDS_Map* m = DS_GetMap(mapId);
    if (!m) return false;
    m->Clear();
    MapAdd(m, "length", b->length);
    MapAdd(m, "x", b->x);
    MapAdd(m, "y", b->y);
    MapAdd(m, "angle", b->rotation);
    MapAdd(m, "xscale", b->scaleX);
    MapAdd(m, "yscale", b->scaleY);
    CDS_Map_AddKeyValue(m, "parent", 0, b->parent >= 0 ? bundle->data->bones[size_t(b->parent)].name.c_str() : "");
    return true;
}

bool CSkeletonInstance::SetBoneData(const char* name, int mapId) {
    // The setup data is shared by every state of the sprite, as the runtime's bone data is.
    SkBoneData* b = nullptr;
    if (skeleton && name) {
        const int i = bundle->data->FindBoneIndex(name);
        if (i >= 0) b = &bundle->data->bones[size_t(i)];
    }
    if (!b) return false;
    DsMutexScope lock;
    CDS_Map* m = DS_GetMap(mapId);
    if (!m) return false;
    MapReal(m, "length", &b->length);
    MapReal(m, "x", &b->x);
    MapReal(m, "y", &b->y);
    MapReal(m, "angle", &b->rotation);
    MapReal(m, "xscale", &b->scaleX);
    MapReal(m, "yscale", &b->scaleY);
    return true;
}

bool CSkeletonInstance::GetBoneState(const char* name, int mapId) const {
    const SkBone* b = skeleton && name ? skeleton->FindBone(name) : nullptr;
    if (!b) return false;
    DsMutexScope lock;
    CDS_Map* m = DS_GetMap(mapId);
    if (!m) return false;
    m->Clear();
    MapAdd(m, "x", b->x);
    MapAdd(m, "y", b->y);
    MapAdd(m, "angle", b->rotation);
    MapAdd(m, "xscale", b->scaleX);
    MapAdd(m, "yscale", b->scaleY);
    MapAdd(m, "worldX", b->worldX);
    MapAdd(m, "worldY", b->worldY);
    // The columns (a, c) and (b, d) are where the bone's x and y axes point in the world, so their
    // directions give the angles and their lengths the scales. With a = 0 and c = 2, the x axis is
    // at 90 degrees with scale 2. A length has no sign, so a flip shows in the angles.
    MapAdd(m, "worldAngleX", std::atan2(b->c, b->a) * kRadDeg);
    MapAdd(m, "worldAngleY", std::atan2(b->d, b->b) * kRadDeg);
    MapAdd(m, "worldScaleX", std::sqrt(b->a * b->a + b->c * b->c));
    MapAdd(m, "worldScaleY", std::sqrt(b->b * b->b + b->d * b->d));
    MapAdd(m, "appliedAngle", b->appliedRotation);
    if (b->parent) CDS_Map_AddKeyValue(m, "parent", 0, b->parent->data->name.c_str());
    return true;
}

// Changes the bone's local values; the world values follow at the next UpdateWorldTransform. On
// the root, a new scale or angle does not last: the next Pose finds it different from its own
// arguments and writes those back.
bool CSkeletonInstance::SetBoneState(const char* name, int mapId) {
    SkBone* b = skeleton && name ? skeleton->FindBone(name) : nullptr;
    if (!b) return false;
    DsMutexScope lock;
    CDS_Map* m = DS_GetMap(mapId);
    if (!m) return false;
    MapReal(m, "x", &b->x);
    MapReal(m, "y", &b->y);
    MapReal(m, "angle", &b->rotation);
    MapReal(m, "xscale", &b->scaleX);
    MapReal(m, "yscale", &b->scaleY);
    return true;
}

// ---- slots and attachments ----

std::string CSkeletonInstance::GetAttachment(const char* slot) const {
    const SkSlot* s = skeleton && slot ? skeleton->FindSlot(slot) : nullptr;
    return s && s->attachment ? s->attachment->name : std::string();
}

float CSkeletonInstance::GetSlotAlpha(const char* slot) const {
    const SkSlot* s = skeleton && slot ? skeleton->FindSlot(slot) : nullptr;
    // An unknown slot reads as fully opaque.
    return s ? s->color.a : 1.0f;
}

double CSkeletonInstance::GetSlotColour(const char* slot) const {
    const SkSlot* s = skeleton && slot ? skeleton->FindSlot(slot) : nullptr;
    if (!s) return -1;
    auto byte = [](float v) { return uint32_t(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
    // Red is the lowest byte and the top byte is fixed at 255; the slot's alpha has its own
    // getter. Red 1, green 0.5 and blue 0 give 255 + 127 * 256 + 4278190080 = 4278222847, which
    // fits a double but not a signed 32-bit integer.
    return double(byte(s->color.r) + byte(s->color.g) * 256u + byte(s->color.b) * 65536u + 255u * 16777216u);
}

void CSkeletonInstance::SetSlotColour(const char* slot, uint32_t colour) {
    SkSlot* s = skeleton && slot ? skeleton->FindSlot(slot) : nullptr;
    if (!s) return;
    // The low byte is red, so 0x0080FF sets red to 1 and green to about 0.5. The top byte is
    // ignored and the slot keeps its alpha.
    s->color.r = float(colour & 0xFF) / 255.0f;
    s->color.g = float((colour >> 8) & 0xFF) / 255.0f;
    s->color.b = float((colour >> 16) & 0xFF) / 255.0f;
}

void CSkeletonInstance::SetSlotAlpha(const char* slot, float alpha) {
    if (SkSlot* s = skeleton && slot ? skeleton->FindSlot(slot) : nullptr) s->color.a = alpha;
}

// Puts an attachment into a slot by name. A null name empties the slot, while a name that is not
// found leaves the slot as it was.
void CSkeletonInstance::SetAttachment(const char* slot, const char* name, bool createdOnly) {
    if (!skeleton || !slot) return;
    const int index = skeleton->FindSlotIndex(slot);
    if (index < 0) return;
    SkSlot& s = skeleton->slots[size_t(index)];
    if (!name) {
        s.attachment = nullptr;
        return;
    }
    const SkAttachment* found = nullptr;
    if (!createdOnly) {
        // The current skin is asked first, so its version wins when several skins use the same
        // name; the remaining skins follow in their stored order.
        if (skeleton->skin) found = skeleton->skin->Get(index, name);
        for (size_t i = 0; !found && i < bundle->data->skins.size(); ++i) {
            const SkSkin* skin = bundle->data->skins[i].get();
            if (skin != skeleton->skin) found = skin->Get(index, name);
        }
    }
    // Sprite-made attachments come last, unless createdOnly skipped the skins. The slot keeps a
    // raw pointer, which stays valid as created grows because the vector holds pointers, not the
    // attachments themselves.
    for (size_t i = 0; !found && i < created.size(); ++i)
        if (created[i]->name == name) found = created[i].get();
    if (found) s.attachment = found;
}

bool CSkeletonInstance::FindAttachment(const char* slot, const char* name) const {
    if (!skeleton || !slot || !name) return false;
    const int index = skeleton->FindSlotIndex(slot);
    if (index < 0) return false;
    for (const auto& skin : bundle->data->skins)
        if (skin->Get(index, name)) return true;
    // Created attachments are not tied to a slot, so a matching name counts for whichever existing
    // slot was asked about.
    for (const auto& a : created)
        if (a->name == name) return true;
    return false;
}

void CSkeletonInstance::CreateSpriteAttachment(const char* name, CSprite* sprite, int frame, float x, float y,
                                               float xscale, float yscale, float rotation, uint32_t colour,
                                               float alpha) {
    if (!sprite || !name) return;
    const char* spriteName = sprite->name ? sprite->name : "<undefined>";
    // The frame number is wrapped into the sprite's frames; a sprite with no frames gives no entry
    // and is turned down below.
    TPageEntry* e = sprite->frameCount > 0 ? sprite->FrameEntry(sprite->WrapFrame(frame)) : nullptr;
    const TextureEntry* tex = e ? Texture_GetEntry(e->texture) : nullptr;
    if (!e || !tex) {
        ReleaseConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", spriteName);
        return;
    }
    if (e->w != e->originalWidth || e->h != e->originalHeight)
        DebugConsole->Output("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n", spriteName);
    auto a = std::make_unique<SkAttachment>();
    a->type = SkAttachmentType::Region;
    a->name = name;
    a->path = spriteName;
    // The texture is borrowed from the sprite's page, not copied, and this state does not free it.
    a->texture = e->texture;
    a->x = x - float(e->xOffset);
    a->y = y - float(e->yOffset);
    a->scaleX = xscale;
    a->scaleY = yscale;
    a->rotation = rotation;
    // Drawn size, region size and original size are all the same, so the attachment is treated as
    // an untrimmed region.
    a->width = a->regionWidth = a->regionOriginalWidth = float(e->w);
    a->height = a->regionHeight = a->regionOriginalHeight = float(e->h);
    a->color = SkColor{float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                       float((colour >> 16) & 0xFF) / 255.0f, alpha};
    // Pixel edges times the texel size give texture coordinates: a left edge at 64 on a page with
    // texelWidth 1/256 is 0.25.
    a->SetRegionUVs(float(e->x) * tex->texelWidth, float(e->y) * tex->texelHeight, float(e->x + e->w) * tex->texelWidth,
                    float(e->y + e->h) * tex->texelHeight, false);
    // The corner offsets are derived from the position, scale, rotation and size, so this has to
    // come after those are set.
    a->UpdateRegionOffset();
    created.push_back(std::move(a));
}

// ---- posing ----

void CSkeletonInstance::Pose(float frame, float x, float y, float xscale, float yscale, float angle, CInstance* inst,
                             CSprite* sprite) {
    if (!skeleton) return;
    // Keeps the state alive while script runs inside the pose: Destroy only marks it until the
    // count is back at zero.
    ++busy_;
    SkBone& root = skeleton->bones[0];
    const float sx = xscale * rootScaleX, sy = yscale * rootScaleY;
    // The sign goes to the skeleton and the size to the root bone. An xscale of -2 with a root
    // setup scale of 1.5 makes sx -3, stored as skeleton scaleX -1 and root scaleX 3. Zero counts
    // as positive.
    const float gx = sx < 0 ? -1.0f : 1.0f, gy = sy < 0 ? -1.0f : 1.0f;
    const float r = -angle;
    // Compares the arguments with what the last applied pose stored, so each value must be
    // compared in its stored form: absolute scales, separate signs and negated angle.
    const bool applies = dirty || frame != lastFrame || x != skeleton->x || y != skeleton->y ||
                         std::fabs(sx) != root.scaleX || std::fabs(sy) != root.scaleY || gx != skeleton->scaleX ||
                         gy != skeleton->scaleY || r != root.rotation;
    if (applies) {
        CSprite* spr = sprite ? sprite : (inst ? Sprite_Get(inst->sprite_index) : nullptr);
        const float F = GetFrameCount(spr, 0);
        if (F > 0 && currentAnimation) {
            float G = WrapFloat(frame, F);
            const float H = WrapFloat(lastFrame, F);
            // The direction of this step, 1 forward and -1 back. A step of half the animation or
            // more could be a wrap either way, so it counts as 0.
            const int newDirection = F * 0.5f > std::fabs(G - H) ? (H < G ? 1 : (G < H ? -1 : 0)) : 0;
            // Uses the direction of the previous pose. With F = 40, moving forward from frame 38
            // to frame 1 makes G 41, a step of 3 frames instead of 37 back.
            if (direction > 0 && H > G) G += F;
            // Catches a jump from the last frame to the first even when no forward direction is
            // known: H = 39, G = 0 and F = 40 give to = 40, one frame ahead.
            const float to = H - G >= F - 1 ? G + F : G;
            // Stored only now, because the wrap test above needs the earlier value.
            direction = newDirection;
            // The step becomes a share of the animation's length in seconds: 3 frames of 40 in a
            // 2-second animation advance it by 0.15.
            state->Update((to - H) / F * currentAnimation->duration);
        }
        // Animation events run script: the state stays alive (busy) until this pose ends.
        state->Apply(*skeleton);
        lastFrame = frame;
        // Written after Apply, so that the scale and angle given by the caller win over what the
        // animation put on the root bone.
        skeleton->x = x;
        skeleton->y = y;
        skeleton->scaleX = gx;
        skeleton->scaleY = gy;
        root.scaleX = std::fabs(sx);
        root.scaleY = std::fabs(sy);
        root.rotation = r;
        // Cleared before the update event below, so that a SetFrame made in that event still marks
        // the state for the next pose.
        dirty = false;
    }
    if (applies || inst) {
        // Runs after the animation has set the bones and before the world transforms are computed,
        // so bone changes made by script here show in this same pose. A state already marked for
        // deletion no longer sends the event.
        if (inst && !doomed_) World_PerformEvent(inst, inst, EVENT_OTHER, 58);
        skeleton->UpdateWorldTransform();
        // The bounds are built from the world transforms, so they must come after them.
        bounds.Update(*skeleton, true);
    }
    // The outermost pose does the deferred delete. Nothing may touch a member after this line, and
    // a caller cannot assume that the state outlives the call.
    if (--busy_ == 0 && doomed_) delete this;
}

// Poses at a time instead of a frame, for drawing without an instance and so without the update
// event. The time is rounded to a whole frame: 0.51 seconds into a 2-second, 60-frame animation is
// 15.3, posed as 15. An animation of no length is posed at frame 0.
void CSkeletonInstance::PoseAtTime(float seconds, float x, float y, float xscale, float yscale, float angle) {
    if (!skeleton) return;
    const float fps = GameSpeed();
    const SkTrackEntry* e = state->GetCurrent(0);
    const float frames = e && e->animation ? fps * e->animation->duration : 0.0f;
    const float duration = currentAnimation ? currentAnimation->duration : 0.0f;
    const float frame = duration > 0 ? std::floor(seconds / duration * frames + 0.5f) : 0.0f;
    Pose(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
}

// ---- the world's view ----

CSkeletonInstance* Skeleton_InstanceState(CInstance* inst) {
    return inst ? static_cast<CSkeletonInstance*>(inst->GetSkeletonInstance()) : nullptr;
}

SkeletonStateHolder::SkeletonStateHolder(CSkeletonSprite* sprite, CInstance* inst) {
    if (inst)
        if (CSkeletonInstance* s = Skeleton_InstanceState(inst); s && sprite && s->bundle == sprite->bundle) {
            state_ = s;
            return;
        }
    if (sprite && sprite->IsValid()) {
        // Otherwise a throwaway state stands in, which the destructor releases; a borrowed one is
        // left to its instance. An invalid sprite gets no new state.
        state_ = CSkeletonInstance::Create(sprite->bundle);
        temporary_ = true;
    }
}

SkeletonStateHolder::~SkeletonStateHolder() {
    if (temporary_) CSkeletonInstance::Destroy(state_);
}

namespace {

void* CreateForInstance(CInstance* inst) {
    CSprite* s = Sprite_Get(inst->sprite_index);
    // Null tells the world that the instance has no skeleton state, which is the case for sprites
    // whose kind is not 2 or whose skeleton did not load.
    if (!s || s->kind != 2 || !s->skeleton || !s->skeleton->IsValid()) return nullptr;
    return CSkeletonInstance::Create(s->skeleton->bundle);
}

void* CopyState(const void* state) {
    return state ? CSkeletonInstance::Copy(*static_cast<const CSkeletonInstance*>(state)) : nullptr;
}

// Goes through Destroy, because the world may free the state from script that the state's own pose
// is running.
void FreeState(void* state) { CSkeletonInstance::Destroy(static_cast<CSkeletonInstance*>(state)); }

bool StateBox(void* state, IBox* box) { return state && static_cast<CSkeletonInstance*>(state)->CurrentBox(box); }

} // namespace

void Skeleton_ReportErrors() {
    if (s_errorCount > 0) {
        // The count is cleared before the error is raised, so a later call reports just the errors
        // that came after this one, even if Runtime_Error does not return.
        const int count = s_errorCount;
        s_errorCount = 0;
        Runtime_Error(
            "Spine Errors Detected: %d errors found - last error:\n%s\n see console output for further errors", count,
            s_lastError.c_str());
    }
}

const std::string& Skeleton_LastError() { return s_lastError; }

void Skeleton_Install() {
    // These four hooks belong together: the world stores the state as a void pointer, and the
    // others cast it back to the type that the create hook returned.
    g_WorldResources.skeletonCreate = CreateForInstance;
    g_WorldResources.skeletonCopy = CopyState;
    g_WorldResources.skeletonFree = FreeState;
    g_WorldResources.skeletonBox = StateBox;
    // The shader table goes with the game: the tint-black cache must not keep a shader of it.
    GameData_AddResetHook(Skeleton_ForgetTintBlack);
    Skeleton_InstallBuiltins();
}
