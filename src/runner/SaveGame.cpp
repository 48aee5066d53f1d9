// SaveGame.cpp: the saved-game driver: the stream's header and rooms blocks, the order of the blocks, the queued load
// and its restore at the start of the frame step, and the four built-ins.
#include "runner/SaveGame.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Buffer.h"
#include "foundation/Console.h"
#include "foundation/DebugMessages.h"
#include "foundation/FileLayer.h"
#include "runner/MainLoop.h"
#include "runner/RoomLife.h"
#include "value/ArgGetters.h"
#include "value/Convert.h"
#include "value/Error.h"
#include "value/Serialise.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"
#include "world/BuiltinVariables.h"
#include "world/CollisionTree.h"
#include "world/GlobalVariables.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/WorldServices.h"

namespace {

constexpr int32_t kSaveBufferSize = 131072;
const char* const kDamagedWarning = "WARNING: Game load failed, saved game data is damaged\n";

int32_t s_queuedBuffer = -1; // the buffer to restore at the next frame step
int32_t s_fileBuffer = -1;   // a buffer made by game_load from a file, deleted after the restore
int32_t s_lastVersion = 0;

// The typed face of a script buffer for the block writers and readers.
class BufferStream final : public ValueBuffer {
public:
    explicit BufferStream(IBuffer* b) : m_b(b) {}
    int Write(int type, const RValue* value) override {
        BufferValue v;
        if (type == BUFFER_STRING || type == BUFFER_TEXT) {
            const char* t = RValue_StringText(value);
            if (!t) return -1;
            v = BufferValue::Text(t);
        } else if (RValue_Kind(value) == VALUE_INT64 || RValue_Kind(value) == VALUE_INT32) {
            v = BufferValue::Int64(RValue_ToInt64(value));
        } else {
            v = BufferValue::Real(RValue_ToReal(value));
        }
        return m_b->Write(type, v) == kBufferOK ? 0 : -2;
    }
    int Read(int type, RValue* out) override {
        BufferValue v;
        const int32_t rc = m_b->Read(type, v);
        switch (v.kind) {
        case BufferValue::Kind::Text:
            RValue_CreateStringLen(out, v.text ? v.text : "", v.text ? size_t(v.length) : 0);
            out->flags = 0;
            break;
        case BufferValue::Kind::Int32: *out = RValue_MakeInt32(int32_t(v.integer)); break;
        case BufferValue::Kind::Int64: *out = RValue_MakeInt64(v.integer); break;
        default: *out = RValue_MakeReal(v.real); break;
        }
        return rc == kBufferOK ? 0 : -1;
    }
    int64_t Remaining() const override {
        const int64_t left = int64_t(m_b->Size()) - m_b->Tell();
        return left > 0 ? left : 0;
    }
    int32_t Tell() const { return m_b->Tell(); }
    void SeekTo(int32_t p) { m_b->Seek(0, p); }

private:
    IBuffer* m_b;
};

// ---- header block ----

struct Header {
    int32_t version = 0, gameId = 0, room = -1, pending = -1, transitionKind = 0, score = 0;
    bool showScore = false, showScoreAssigned = false;
    std::string captionScore;
    int32_t lives = 0;
    bool showLives = false;
    std::string captionLives;
    double health = 0;
    bool showHealth = false;
    std::string captionHealth;
    int32_t cursorSprite = -1, stepCounter = 0;
    bool drawEnabled = true;
};

bool WriteHeader(ValueBuffer* b) {
    const GameVariableState& g = g_GameVariables;
    return Buffer_WriteS32(b, SAVE_GAME_VERSION) && Buffer_WriteS32(b, g.gameId) && Buffer_WriteS32(b, Run_RoomIndex) &&
           Buffer_WriteS32(b, PendingRoom) && Buffer_WriteS32(b, g.transitionKind) && Buffer_WriteS32(b, g.score) &&
           Buffer_WriteBool(b, g.showScore) && Buffer_WriteBool(b, g.showScoreAssigned) &&
           Buffer_WriteString(b, RefString::Text(g.captionScore)) && Buffer_WriteS32(b, g.lives) &&
           Buffer_WriteBool(b, g.showLives) && Buffer_WriteString(b, RefString::Text(g.captionLives)) &&
           Buffer_WriteF64(b, g.health) && Buffer_WriteBool(b, g.showHealth) &&
           Buffer_WriteString(b, RefString::Text(g.captionHealth)) && Buffer_WriteS32(b, g.cursorSprite) &&
           Buffer_WriteS32(b, Run_StepCounter) && Buffer_WriteBool(b, Run_DrawEnabled);
}

// The version first: false when it cannot be read; the rest only for the current version.
bool ReadHeader(ValueBuffer* b, Header* h, bool* complete) {
    *complete = false;
    if (!Buffer_ReadS32(b, &h->version)) return false;
    if (h->version != SAVE_GAME_VERSION) return true;
    *complete = Buffer_ReadS32(b, &h->gameId) && Buffer_ReadS32(b, &h->room) && Buffer_ReadS32(b, &h->pending) &&
                Buffer_ReadS32(b, &h->transitionKind) && Buffer_ReadS32(b, &h->score) &&
                Buffer_ReadBool(b, &h->showScore) && Buffer_ReadBool(b, &h->showScoreAssigned) &&
                Buffer_ReadString(b, &h->captionScore) && Buffer_ReadS32(b, &h->lives) &&
                Buffer_ReadBool(b, &h->showLives) && Buffer_ReadString(b, &h->captionLives) &&
                Buffer_ReadF64(b, &h->health) && Buffer_ReadBool(b, &h->showHealth) &&
                Buffer_ReadString(b, &h->captionHealth) && Buffer_ReadS32(b, &h->cursorSprite) &&
                Buffer_ReadS32(b, &h->stepCounter) && Buffer_ReadBool(b, &h->drawEnabled);
    return true;
}

void SetCaption(RefString** slot, const std::string& text) {
    RefString_ReleaseToNull(*slot);
    *slot = RefString_Create(text.c_str());
}

void ApplyHeader(const Header& h) {
    GameVariableState& g = g_GameVariables;
    g.gameId = h.gameId;
    Run_RoomIndex = h.room;
    PendingRoom = h.pending;
    g.transitionKind = h.transitionKind;
    g.score = h.score;
    g.showScore = h.showScore;
    g.showScoreAssigned = h.showScoreAssigned;
    SetCaption(&g.captionScore, h.captionScore);
    g.lives = h.lives;
    g.showLives = h.showLives;
    SetCaption(&g.captionLives, h.captionLives);
    g.health = h.health;
    g.showHealth = h.showHealth;
    SetCaption(&g.captionHealth, h.captionHealth);
    g.cursorSprite = h.cursorSprite;
    Run_StepCounter = h.stepCounter;
    Run_DrawEnabled = h.drawEnabled;
}

// ---- globals: checked here, applied by the world's reader ----

enum class Check { Ok, Damaged, FormatChanged };

Check CheckGlobals(ValueBuffer* b) {
    int32_t count = 0;
    if (!Buffer_ReadS32(b, &count)) return Check::Damaged;
    if (count != Variable_Global_Count()) return Check::FormatChanged;
    for (int32_t i = 0; i < count; ++i) {
        RValue v = RValue_MakeUndefined();
        const bool ok = RValue_Deserialise(&v, b);
        RValue_Free(&v);
        if (!ok) return Check::Damaged;
    }
    int32_t flags = 0;
    if (!Buffer_ReadS32(b, &flags) || flags < 0 || int64_t(flags) > b->Remaining() / 4) return Check::Damaged;
    for (int32_t i = 0; i < flags; ++i) {
        int32_t f = 0;
        if (!Buffer_ReadS32(b, &f)) return Check::Damaged;
    }
    return Check::Ok;
}

// ---- rooms read ahead of the restore ----

// Rooms read from the stream, not yet in the room table; freed with their instances unless taken.
struct StagedRooms {
    std::vector<CRoom*> rooms;
    ~StagedRooms() {
        bool any = false;
        const bool keepAll = g_CollisionTreeKeepAll;
        for (CRoom* r : rooms) {
            if (!r) continue;
            any = true;
            for (InstanceList* list : {&r->active, &r->deactivated})
                for (CInstance* inst = list->head; inst;) {
                    CInstance* next = inst->roomNext;
                    r->DeleteInstance(inst, true);
                    inst = next;
                }
            delete r;
        }
        // Freeing a room record lets go of the running room's collision tree: build it again.
        g_CollisionTreeKeepAll = keepAll;
        if (any && Run_Room) CollisionTree_Rebuild(true);
    }
};

// Reads a room block into a fresh record outside the instance table. False when the block is damaged.
bool ReadRoom(ValueBuffer* b, CRoom** out) {
    auto* room = new CRoom();
    bool ok = false;
    try {
        ok = room->ReadSave(b, false);
    } catch (const QBQVLException&) {
        ok = false; // the block reader's own report of a damaged block; the driver gives the warning
    }
    *out = room; // handed over even when damaged, so that its instances are freed with the others
    return ok;
}

// Puts the restored current room's instances into the object lists, the id table, the layers and the tree.
void RegisterRoomInstances(CRoom* room) {
    for (CInstance* inst = room->active.head; inst; inst = inst->roomNext) {
        if (inst->object) Object_AddInstance(inst->object, inst);
        InstanceTable_Add(inst);
        inst->flags &= ~(INSTANCE_ON_LAYER | INSTANCE_IN_TREE);
        if (QV_HOOK_READY(g_WorldLayers.addInstance)) g_WorldLayers.addInstance(room, inst);
        CollisionTree_Insert(inst);
    }
    for (CInstance* inst = room->deactivated.head; inst; inst = inst->roomNext) {
        InstanceTable_Add(inst);
        inst->flags &= ~(INSTANCE_ON_LAYER | INSTANCE_IN_TREE);
        if (QV_HOOK_READY(g_WorldLayers.addInstance)) g_WorldLayers.addInstance(room, inst);
    }
}

// Takes the running game's instances and rooms down (no events), ready for the restored ones.
void TearDownCurrentRoom() {
    if (CRoom* room = Run_Room)
        for (InstanceList* list : {&room->active, &room->deactivated})
            for (CInstance* inst = list->head; inst; inst = inst->roomNext) {
                if (QV_HOOK_READY(g_WorldLayers.removeInstance)) g_WorldLayers.removeInstance(room, inst);
                InstanceTable_Remove(inst);
            }
    Object_ClearInstanceLists();
    InstanceTable_DeleteAll();
    // Nothing waiting for the frame's deferred work may point at an instance that goes.
    Run_ClearDeferredLists();
    Run_ActivatedList.Clear();
}

// Instances saved after they were destroyed (a save made in the frame of an instance_destroy) are removed by the
// frame's upkeep like any other: the count of destroyed instances is the restored room's own.
void CountDestroyed(CRoom* room) {
    Run_DestroyedCount = 0;
    for (InstanceList* list : {&room->active, &room->deactivated})
        for (CInstance* inst = list->head; inst; inst = inst->roomNext)
            if (inst->flags & INSTANCE_DESTROYED) Run_DestroyedCount++;
}

// The tile id counter (the world hands out ids from it; taking one and putting the counter back reads it).
int32_t TileCounter() {
    const int32_t next = Tile_TakeNextId();
    Tile_SetNextId(next - 1);
    return next - 1;
}

} // namespace

bool SaveGame_WriteEmptyBlock(ValueBuffer* b, bool versioned) {
    return (!versioned || Buffer_WriteS32(b, SAVE_GAME_VERSION)) && Buffer_WriteS32(b, 0);
}

bool SaveGame_ReadEmptyBlock(ValueBuffer* b, bool versioned) {
    int32_t m = SAVE_GAME_VERSION, n = -1;
    return (!versioned || (Buffer_ReadS32(b, &m) && m == SAVE_GAME_VERSION)) && Buffer_ReadS32(b, &n) && n == 0;
}

// ---- writing --------------------------------------------------------------------------------------------------

bool SaveGame_WriteStream(ValueBuffer* b, const SaveGameSections& sections) {
    if (!WriteHeader(b) || !Variable_Global_Save(b) || !sections.writeCameras(b)) return false;
    const int n = Run_RoomTableLength();
    if (!Buffer_WriteS32(b, n) || !Buffer_WriteS32(b, Instance_GetNextId()) || !Buffer_WriteS32(b, TileCounter()))
        return false;
    for (int i = 0; i < n; ++i) {
        CRoom* r = Run_RoomRecord(i);
        if (!Buffer_WriteBool(b, r != nullptr)) return false;
        if (r && !r->WriteSave(b)) return false;
    }
    return sections.writeVirtualKeys(b);
}

namespace {
// Writes the stream and tells the debugger.
bool SaveInto(IBuffer* b, const SaveGameSections& sections) {
    BufferStream s(b);
    const bool written = SaveGame_WriteStream(&s, sections);
    DebugMessage_Queue(DEBUG_MESSAGE_GAME_FLOW, "Save game");
    return written;
}
} // namespace

bool Run_SaveGameBuffer(int bufferId, const SaveGameSections& sections) {
    IBuffer* b = Buffer_Get(bufferId);
    if (!b) return false;
    return SaveInto(b, sections);
}

bool Run_SaveGame(const char* fileName, const SaveGameSections& sections) {
    const int32_t id = Buffer_Create(kSaveBufferSize, buffer_grow, 1);
    if (id < 0) return false;
    // The buffer goes whatever happens (a room that cannot be saved raises an error through here).
    struct Drop {
        int32_t id;
        ~Drop() { Buffer_Destroy(id); }
    } drop{id};
    IBuffer* b = Buffer_Get(id);
    if (!SaveInto(b, sections)) return false;
    if (!fileName || !LoadSave_WriteSaveFile(fileName, b->Data(), size_t(b->Tell()))) {
        DebugConsole->Output("WARNING: Game save failed, cannot write %s\n", fileName ? fileName : "");
        return false;
    }
    return true;
}

// ---- restoring ------------------------------------------------------------------------------------------------

bool SaveGame_RestoreStreamFrom(BufferStream* b, const SaveGameSections& sections) {
    if (b->Tell() != 0) b->SeekTo(0);
    Header h;
    bool complete = false;
    if (!ReadHeader(b, &h, &complete)) {
        DebugConsole->Output("%s", kDamagedWarning);
        return false;
    }
    s_lastVersion = h.version;
    if (h.version != SAVE_GAME_VERSION) return false; // another format: abandoned, nothing changes
    if (!complete) {
        DebugConsole->Output("%s", kDamagedWarning);
        return false;
    }

    // Read every block before anything changes.
    const int32_t globalsAt = b->Tell();
    const Check globals = CheckGlobals(b);
    if (globals == Check::FormatChanged) {
        Runtime_Error("Save game format has changed");
        return false;
    }
    bool ok = globals == Check::Ok;
    const int32_t camerasAt = b->Tell();
    ok = ok && sections.readCameras(b, false);
    int32_t n = 0, instanceCounter = 0, tileCounter = 0;
    ok = ok && Buffer_ReadS32(b, &n) && n >= 0 && int64_t(n) <= b->Remaining() / 4 &&
         Buffer_ReadS32(b, &instanceCounter) && Buffer_ReadS32(b, &tileCounter);
    StagedRooms staged;
    if (ok) staged.rooms.assign(size_t(n), nullptr);
    for (int32_t i = 0; ok && i < n; ++i) {
        int32_t present = 0;
        ok = Buffer_ReadS32(b, &present) && (present == 0 || present == 1);
        if (ok && present == 1) ok = ReadRoom(b, &staged.rooms[size_t(i)]);
    }
    // The current room must be among the restored ones.
    ok = ok && h.room >= 0 && h.room < n && staged.rooms[size_t(h.room)] != nullptr;
    const int32_t keysAt = b->Tell();
    ok = ok && sections.readVirtualKeys(b, false);
    if (!ok) {
        DebugConsole->Output("%s", kDamagedWarning);
        return false; // the staged rooms go with their instances
    }

    // Everything read: replace the game's state. No event runs.
    ApplyHeader(h);
    b->SeekTo(globalsAt);
    if (!Variable_Global_Load(b)) return false;
    b->SeekTo(camerasAt);
    sections.readCameras(b, true);

    TearDownCurrentRoom();
    Run_SetRoomTableLength(n);
    for (int32_t i = 0; i < n; ++i) {
        CRoom* fresh = staged.rooms[size_t(i)];
        staged.rooms[size_t(i)] = nullptr;
        CRoom* old = Run_SetRoomRecord(i, fresh);
        if (!old) continue;
        if (g_NewerRuntimeMode)
            for (RoomView& v : old->views) v.cameraId = -1;
        old->Clear();
        if (Run_Room == old) Run_Room = nullptr;
        delete old;
    }
    Instance_SetNextId(instanceCounter);
    Tile_SetNextId(tileCounter);
    Run_Room = Run_RoomRecord(h.room);
    sections.roomRestored();
    if (Run_Room) {
        RegisterRoomInstances(Run_Room);
        CountDestroyed(Run_Room);
    }
    CollisionTree_Rebuild(true);
    sections.roomsRestored();

    b->SeekTo(keysAt);
    sections.readVirtualKeys(b, true);
    return true;
}

bool SaveGame_RestoreStream(IBuffer* buffer, const SaveGameSections& sections) {
    if (!buffer) return false;
    BufferStream s(buffer);
    return SaveGame_RestoreStreamFrom(&s, sections);
}

int32_t SaveGame_GetLastVersion() { return s_lastVersion; }

void SaveGame_ClearQueue() {
    s_queuedBuffer = -1;
    if (s_fileBuffer >= 0) Buffer_Destroy(s_fileBuffer);
    s_fileBuffer = -1;
}

bool Run_LoadGameBuffer(int bufferId) {
    if (s_fileBuffer >= 0) {
        DebugConsole->Output("WARNING: Load game being ignored due to load game already queued\n");
        return false;
    }
    if (!Buffer_Get(bufferId)) {
        DebugConsole->Output("WARNING: No buffer available for %d\n", bufferId);
        return false;
    }
    s_queuedBuffer = bufferId;
    DebugMessage_Queue(DEBUG_MESSAGE_GAME_FLOW, "Load game");
    return true;
}

bool Run_LoadGame(const char* fileName) {
    if (!fileName) {
        DebugConsole->Output("WARNING: Game load failed, null filename passed\n");
        return false;
    }
    std::optional<std::vector<uint8_t>> bytes;
    if (LoadSave_SaveFileExists(fileName))
        bytes = LoadSave_ReadSaveFile(fileName);
    else if (LoadSave_BundleFileExists(fileName))
        bytes = LoadSave_ReadBundleFile(fileName);
    if (!bytes || int64_t(bytes->size()) > kBufferMaxSize) {
        DebugConsole->Output("WARNING: Game load failed, %s not found\n", fileName);
        return false;
    }
    const int32_t id = Buffer_Create(int32_t(bytes->size()), buffer_grow, 1);
    IBuffer* b = Buffer_Get(id);
    if (!b) return false;
    if (!bytes->empty()) b->WriteBytes(bytes->data(), 1, int32_t(bytes->size()));
    b->Seek(0, 0);
    if (!Run_LoadGameBuffer(id)) {
        Buffer_Destroy(id); // refused: the new buffer is not kept
        return false;
    }
    s_fileBuffer = id;
    return true;
}

void Run_ProcessQueuedLoad(const SaveGameSections& sections) {
    if (s_queuedBuffer < 0) return;
    const int32_t id = s_queuedBuffer;
    s_queuedBuffer = -1;
    // A buffer game_load made goes after the restore, also when the restore fails.
    struct Drop {
        ~Drop() {
            if (s_fileBuffer >= 0) Buffer_Destroy(s_fileBuffer);
            s_fileBuffer = -1;
        }
    } drop;
    if (IBuffer* b = Buffer_Get(id)) SaveGame_RestoreStream(b, sections);
}
