// JSResource.cpp: the global "resource" object: one property per named asset, its value the asset's index.
//
// Asset kinds are read in a fixed order; a later kind's asset replaces an earlier one of the same name. Each kind
// is a (count, exists, name) triple; the kinds whose tables live in this layer's reach are filled in here, the others
// are given by their layer through JS_SetResourceKind.
#include <array>

#include "audio/AudioEngine.h"
#include "gpu/Shader.h"
#include "motion/Path.h"
#include "render/Background.h"
#include "render/Sprite.h"
#include "runner/Timeline.h"
#include "script/StdLib.h"
#include "value/GC.h"
#include "value/RefArray.h"
#include "vm/Script.h"
#include "world/ObjectDef.h"
#include "world/Room.h"

namespace {

int SoundCount() { return Audio_GetSoundCount(); }
bool SoundExists(int index) { return Audio_Exists(index); }
const char* SoundName(int index) { return Audio_GetSoundName(index); }

std::array<JSResourceKind, JS_RESOURCE_KIND_COUNT>& Kinds() {
    static std::array<JSResourceKind, JS_RESOURCE_KIND_COUNT> kinds = [] {
        std::array<JSResourceKind, JS_RESOURCE_KIND_COUNT> k{};
        k[JS_RESOURCE_OBJECTS] = {Object_Count, Object_Exists, Object_GetName};
        k[JS_RESOURCE_SPRITES] = {Sprite_Count, Sprite_Exists, Sprite_GetName};
        k[JS_RESOURCE_SOUNDS] = {SoundCount, SoundExists, SoundName};
        k[JS_RESOURCE_BACKGROUNDS] = {Background_Count, Background_Exists, Background_GetName};
        k[JS_RESOURCE_PATHS] = {Path_Count, Path_Exists, Path_GetName};
        k[JS_RESOURCE_TIMELINES] = {TimeLine_Count, TimeLine_Exists, TimeLine_Name};
        k[JS_RESOURCE_SCRIPTS] = {Script_Count, Script_Exists, Script_GetName};
        k[JS_RESOURCE_ROOMS] = {Room_Count, Room_Exists, Room_GetName};
        k[JS_RESOURCE_SHADERS] = {Shader_Count, Shader_Exists, Shader_GetName};
        return k;
    }();
    return kinds;
}

} // namespace

void JS_SetResourceKind(JSResourceKindSlot slot, const JSResourceKind& kind) {
    if (slot >= 0 && slot < JS_RESOURCE_KIND_COUNT) Kinds()[slot] = kind;
}

void JS_CreateResourceObject() {
    if (!g_GlobalObject) return;
    QBObjectBase* resource = JS_NewObject();
    GCProtectScope protect(resource);
    for (const JSResourceKind& kind : Kinds()) {
        if (!kind.count || !kind.exists || !kind.name) continue;
        for (int i = 0, n = kind.count(); i < n; ++i) {
            if (!kind.exists(i)) continue;
            const char* name = kind.name(i);
            if (name && *name) resource->AddReal(name, i, JS_ATTR_ENUMERABLE);
        }
    }
    g_GlobalObject->AddObject("resource", resource, JS_ATTR_ENUMERABLE);
}
