// SequenceInstall.cpp: plugs sequences and animation curves into the loader (SEQN, ACRV), the game preparation and
// the shutdown.
#include "gamedata/GameData.h"
#include "layers/AnimCurve.h"
#include "layers/Sequence.h"
#include "layers/SequenceBuiltins.h"
#include "layers/SequenceEvents.h"
#include "layers/SequenceDraw.h"
#include "layers/SequenceInstall.h"
#include "layers/LayerDraw.h"
#include "layers/SequenceLoad.h"
#include "layers/SequenceScriptClass.h"
#include "layers/SequenceUpdate.h"
#include "layers/Layers.h"
#include "layers/SpriteSequencePlay.h"
#include "runner/Prepare.h"
#include "render/Sprite.h"
#include "runner/InstanceCommands.h"
#include "value/Collector.h"
#include "vm/CodeImageReader.h"
#include "runner/Startup.h"
#include "vm/AssetKinds.h"
#include "world/Instance.h"

namespace {

// A new game starts with empty tables (curve keys name curves by their record number in ACRV) and interns the
// property names of the prototypes anew.
void ResetTables() {
    Sequences_Shutdown();
    AnimCurves_Shutdown();
    SequenceClass_ForgetPrototypes();
    SequenceEvents_Reset();
}

int FindSequenceIndex(const char* name) {
    const CSequence* s = SequenceManager_FindSequence(name);
    return s ? s->index : -1;
}
int FindCurveIndex(const char* name) {
    const CAnimCurve* c = AnimCurveManager_FindCurve(name);
    return c ? c->index : -1;
}
const char* CurveName(int index) {
    const CAnimCurve* c = AnimCurveManager_GetCurve(index);
    return c && c->hasName ? c->name.c_str() : nullptr;
}

// A sprite's own sequence: read like a SEQN record, kept out of the sequence table, a collector root.
CSequence* LoadSpriteSequence(const uint8_t* image, uint32_t size, uint32_t at, int32_t* ox, int32_t* oy,
                              std::string* error) {
    ImageReader img(image, size);
    auto* seq = new CSequence();
    if (!Sequence_Load(seq, img, at)) {
        *error = img.Error();
        return nullptr; // unreferenced: the collector takes it with what it read
    }
    seq->fromGameData = true;
    GC_AddRoot(seq);
    *ox = int32_t(seq->xorigin);
    *oy = int32_t(seq->yorigin);
    return seq;
}

} // namespace

bool SpriteSequence_FrameKeys(int spriteIndex, int key, int* keyCount, float* frame, float* length) {
    const CSprite* sprite = Sprite_Get(spriteIndex);
    const CSequence* seq = sprite ? sprite->OwnSequence() : nullptr;
    const CSequenceBaseTrack* track = seq ? seq->lastTrack : nullptr;
    const CKeyFrameStore* store = track && track->type == SEQTRACK_SPRITEFRAMES ? track->GetKeyframeStore() : nullptr;
    if (!store || store->GetKeyCount() < 1) return false;
    *keyCount = store->GetKeyCount();
    if (const Keyframe* k = store->At(key)) {
        *frame = k->frame;
        *length = k->length;
    }
    return true;
}

namespace {

CInstance* FindLive(int32_t id) {
    CInstance* inst = Instance_FindById(id);
    return inst && !inst->IsDestroyed() ? inst : nullptr;
}

} // namespace

QBObjectBase* Sequence_FindLiveInstance(int32_t id) { return FindLive(id); }

void Sequence_ReleaseInstance(int32_t id, bool owned) {
    CInstance* inst = FindLive(id);
    if (!inst) return;
    inst->flags &= ~INSTANCE_IN_SEQUENCE;
    inst->sequenceInstance = nullptr;
    if (owned) Command_Destroy(inst);
}

void Sequences_DeliverSpriteMessages() {
    Sprite_BroadcastMessages();
    SpriteMessageQueue_Clear();
}

void Sequences_Install() {
    Sequence_InstallBuiltins();
    Asset_SetKindLookup(ASSET_SEQUENCE, {FindSequenceIndex, Sequence_GetNameByIndex});
    Asset_SetKindLookup(ASSET_ANIMCURVE, {FindCurveIndex, CurveName});
    g_SpriteSequenceHooks.load = LoadSpriteSequence;
    g_SpriteSequenceHooks.release = [](CSequence* seq) { GCObjectContainer_Remove(seq); };
    GameData_RegisterChunkReader("SEQN", Sequence_LoadChunk);
    GameData_RegisterChunkReader("ACRV", AnimCurve_LoadChunk);
    GameData_AddResetHook(ResetTables);
    Prepare_SetStep(PrepareStep::Sequences, Sequence_PrepareEvents);
}
