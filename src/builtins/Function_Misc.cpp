// Function_Misc.cpp: the event, game-speed and debug-output built-ins of the misc family, and InitMiscFunctions,
// the registrar of the whole family (events, debug output, alarms, variable reflection, collector, dates, speed).
#include <cstring>
#include <string>

#include "builtins/GifCapture.h"
#include "foundation/DebugMessages.h"
#include "builtins/MiscFamily.h"
#include "builtins/OsQueryFamily.h"
#include "foundation/Console.h"
#include "foundation/FrameClock.h"
#include "foundation/IntRange.h"
#include "runner/PerformEvent.h"
#include "gamedata/Header.h"
#include "runner/CommandLine.h"
#include "value/Collector.h"
#include "value/DisplayText.h"
#include "vm/JSRuntime.h"
#include "value/GC.h"
#include "value/RefArray.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/WorldServices.h"

// Gives back self when it is an instance and null otherwise; a null self is caught before m_kind
// is read. The cast needs the QBObjectBase part to sit at the start of CInstance. The event
// built-ins below do nothing on null, so calling them with a struct as self runs no event and
// raises no error here.
CInstance* Builtin_SelfInstance(CInstance* self) {
    // The VM hands over any object as self; only instances (object kind 1) have instance state.
    QBObjectBase* obj = reinterpret_cast<QBObjectBase*>(self);
    return (obj && obj->m_kind == OBJECT_KIND_INSTANCE) ? self : nullptr;
}

// ---- events -----------------------------------------------------------------------------------------------------

// Other-event subtypes 10 to 25 are the user events 0 to 15.
static constexpr int EVENT_OTHER_USER0 = 10;

void F_EventPerform(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    const int32_t type = Arg_GetInt32(args, argc, 0);
    const int32_t number = Arg_GetInt32(args, argc, 1);
    // other is handed on as it came, so the event sees the same other as the calling code.
    if (CInstance* inst = Builtin_SelfInstance(self)) World_PerformEvent(inst, other, type, number);
}

void F_EventUser(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    // event_user(3) becomes subtype 10 + 3 = 13. The sum saturates, so a huge number stays at the
    // integer limit instead of wrapping to a negative subtype. The range 0 to 15 is not checked
    // here.
    const int32_t number = Arg_GetInt32(args, argc, 0);
    if (CInstance* inst = Builtin_SelfInstance(self))
        World_PerformEvent(inst, other, EVENT_OTHER, Int32_SaturatedAdd(EVENT_OTHER_USER0, number));
}

void F_EventPerformObject(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    const int32_t object = Arg_GetInt32(args, argc, 0);
    const int32_t type = Arg_GetInt32(args, argc, 1);
    const int32_t number = Arg_GetInt32(args, argc, 2);
    // The event runs on the calling instance but with the handler of the given object, which need
    // not be the instance's own.
    if (CInstance* inst = Builtin_SelfInstance(self)) Event_PerformObject(inst, other, object, type, number);
}

void F_EventInherited(RValue&, CInstance* self, CInstance* other, int, RValue*) {
    CInstance* inst = Builtin_SelfInstance(self);
    // Outside events there is nothing to inherit.
    if (!inst || event_object < 0) return;
    // The parent's handler of the event being run; nothing when the object has no existing parent.
    const CObjectDef* obj = Object_Get(event_object);
    // The search starts from event_object, the object of the running event, and not from the
    // object of the instance. The null test must come before parentIndex is read.
    if (!obj || !Object_Exists(obj->parentIndex)) return;
    Event_PerformObject(inst, other, obj->parentIndex, event_type, event_number);
}

// ---- game speed -------------------------------------------------------------------------------------------------

void F_GameSetSpeed(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const double value = Arg_GetReal(args, argc, 0);
    const int32_t type = Arg_GetInt32(args, argc, 1);
    if (value < 0.0) {
        Runtime_Error("game_set_speed() - game time can't run backwards");
        return;
    }
    // Zero is tested before the unit because the microsecond branch would divide by it; a speed of
    // 0 is thus accepted with an unknown type as well. In microseconds, 20000 gives 1000000 /
    // 20000 = 50 frames per second.
    double fps;
    if (value == 0.0)
        fps = 0.0;
    else if (type == 0)
        fps = value; // frames per second
    else if (type == 1)
        fps = 1000000.0 / value; // microseconds per frame
    else
        return; // other types change nothing
    FrameClock_SetSpeed(&g_FrameClock, fps);
}

void F_GameGetSpeed(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t type = Arg_GetInt32(args, argc, 0);
    // A stopped clock reports 0 in both units, which also keeps the division below away from 0.
    if (!(g_FrameClock.speed > 0.0)) {
        result = RValue_MakeReal(0.0);
        return;
    }
    const double fps = FrameClock_GetSpeed(&g_FrameClock);
    // Every type other than 0 is answered in microseconds per frame, while F_GameSetSpeed ignores
    // types other than 0 and 1. At 50 frames per second this gives 20000.
    result = RValue_MakeReal(type == 0 ? fps : 1000000.0 / fps);
}

// ---- collector ---------------------------------------------------------------------------------------------------

void F_GcCollect(RValue&, CInstance*, CInstance*, int, RValue*) { GC_RequestFullCollection(); }

void F_GcEnable(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Only flips the flag that gc_is_enabled reports; nothing is collected or released at this
    // point.
    g_GCCollectionAllowed = Arg_GetBool(args, argc, 0);
}

void F_GcIsEnabled(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(g_GCCollectionAllowed ? 1.0 : 0.0);
}

void F_GcTargetFrameTime(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const int64_t us = Arg_GetInt64(args, argc, 0);
    // A negative budget is stored as 0, so gc_get_target_frame_time can answer with a different
    // number than the script passed in.
    GC_SetTimeBudget(us < 0 ? 0 : us);
}

void F_GcGetTargetFrameTime(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeInt64(GC_GetTimeBudget()); // registered with one argument, reads none
}

void F_GcGetStats(RValue& result, CInstance*, CInstance*, int, RValue*) {
    GCStats stats;
    GC_GetStats(&stats);
    // The statistics of the last collection exist once a collection has finished.
    const bool have = stats.collectionCounter > 0 && stats.depth >= 0 && stats.depth < GC_GENERATION_COUNT;
    QBObjectBase* obj = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    obj->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    obj->m_className = "Object";
    // The old content of the slot is released before the struct is stored in it. The protect scope
    // then covers obj until the function returns, while its fields and the array are still being
    // added.
    RValue_Free(&result);
    result = RValue_MakeObject(obj);
    GCProtectScope protect(obj);
    obj->AddReal("objects_touched", have ? stats.lastMarked : 0, 0);
    obj->AddReal("objects_collected", have ? stats.lastFreed : 0, 0);
    obj->AddReal("traversal_time", have ? static_cast<double>(stats.collectionTime) : 0, 0);
    // This and the next two fields are not masked by have: before a first collection they show
    // whatever GC_GetStats reports, while the three above show 0.
    obj->AddReal("collection_time", static_cast<double>(stats.releaseTime), 0);
    obj->AddReal("gc_frame", stats.collectionCounter, 0);
    obj->AddReal("generation_collected", stats.depth, 0);
    obj->AddReal("num_generations", GC_GENERATION_COUNT, 0);
    // One element per generation, with the index being the generation number. The local reference
    // is released after the array has been added, so the function keeps none of its own.
    RValue counts = RValue_MakeUndefined();
    RefDynamicArrayOfRValue* a = RValue_CreateArray(&counts, GC_GENERATION_COUNT);
    for (int g = 0; g < GC_GENERATION_COUNT; ++g) a->m_elements[g] = RValue_MakeReal(stats.liveObjects[g]);
    obj->AddRValue("num_objects_in_generation", &counts, 0);
    RValue_Free(&counts);
}

// ---- debug output -----------------------------------------------------------------------------------------------

static constexpr size_t DEBUG_MESSAGE_WHOLE = 1024; // texts up to this many bytes go out in one line
static constexpr size_t DEBUG_MESSAGE_PIECE = 1023;

void F_ShowDebugMessage(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    std::string text;
    // A string is taken with its stored length and a null string as empty; other kinds are turned
    // into text by RValue_ToString. Without an argument the text stays empty and a bare line end
    // is printed.
    if (argc > 0 && RValue_Kind(&args[0]) == VALUE_STRING) {
        const RValue& v = args[0];
        text.assign(RefString::Text(v.pRefString), v.pRefString ? static_cast<size_t>(v.pRefString->length) : 0);
    } else if (argc > 0) {
        TextBuilder b(256);
        RValue_ToString(&b, &args[0]);
        text = b.Text();
    }
    // strlen is used instead of text.size() because the %s output below stops at a zero byte too;
    // counting further would produce empty pieces.
    const size_t length = std::strlen(text.c_str()); // the text ends at its first zero byte
    if (length <= DEBUG_MESSAGE_WHOLE) {
        // The text is passed as an argument and not as the format, so percent signs in a script's
        // message are printed literally.
        ReleaseConsole->Output("%s\n", text.c_str());
    } else {
        // A console line holds 4,095 bytes at most: long texts go out in pieces, the line end after the last.
        const size_t pieces = (length - 1) / DEBUG_MESSAGE_PIECE;
        // Taking 1 off the length before dividing keeps the last part from being empty. 1025 bytes
        // make 1024 / 1023 = 1 full piece and a rest of 2; 2046 bytes make 1 piece and a rest of
        // 1023. The cuts are made by bytes, so a multi-byte character may be split between two
        // calls.
        for (size_t i = 0; i < pieces; ++i)
            ReleaseConsole->Output("%.*s", static_cast<int>(DEBUG_MESSAGE_PIECE),
                                   text.c_str() + i * DEBUG_MESSAGE_PIECE);
        ReleaseConsole->Output("%s\n", text.c_str() + pieces * DEBUG_MESSAGE_PIECE);
    }
    // The queue gets the text in a single call, without the line end and without the splitting
    // done for the console.
    DebugMessage_Queue(DEBUG_MESSAGE_SCRIPT, "%s", text.c_str());
}

// ---- registrar --------------------------------------------------------------------------------------------------

void InitMiscFunctions() {
    Function_Add("event_inherited", F_EventInherited, 0, false);
    Function_Add("event_perform", F_EventPerform, 2, false);
    Function_Add("event_user", F_EventUser, 1, false);
    Function_Add("event_perform_object", F_EventPerformObject, 3, false);
    // Native libraries: not when the game header or -steam asked for none.
    if (!g_GameHeader.noDll && !g_CommandLine.noDll) {
        // When either flag is set these three names are not added here, so their registration
        // depends on the header and command line having been read first.
        Function_Add("external_define", F_ExternalDefine, -1, false);
        Function_Add("external_call", F_ExternalCall, -1, false);
        Function_Add("external_free", F_ExternalFree, 1, false);
    }
    OsQuery_RegisterWindowNames();
    Function_Add("show_debug_message", F_ShowDebugMessage, 1, false);
    Function_Add("show_debug_overlay", F_ShowDebugOverlay, 1, false);
    Function_Add("debug_event", F_DebugEvent, 1, false);
    JS_RegisterDebugGetCallstack();
    if (g_NewerRuntimeMode) Gif_RegisterFunctions();
    Function_Add("alarm_set", F_AlarmSet, 2, false);
    Function_Add("alarm_get", F_AlarmGet, 1, false);
    Variable_RegisterFunctions();
    if (g_NewerRuntimeMode) {
        // These names are added only in the newer runtime mode, so g_NewerRuntimeMode has to be
        // settled before this registrar runs.
        Function_Add("gc_collect", F_GcCollect, 0, false);
        Function_Add("gc_enable", F_GcEnable, 1, false);
        Function_Add("gc_is_enabled", F_GcIsEnabled, 0, false);
        Function_Add("gc_get_stats", F_GcGetStats, 0, false);
        Function_Add("gc_target_frame_time", F_GcTargetFrameTime, 1, false);
        Function_Add("gc_get_target_frame_time", F_GcGetTargetFrameTime, 1, false);
    }
    OsQuery_RegisterClipboardNames();
    Date_RegisterFunctions();
    Function_Add("game_set_speed", F_GameSetSpeed, 2, false);
    Function_Add("game_get_speed", F_GameGetSpeed, 2, false);
    Function_Add("extension_get_string", F_ExtensionGetString, 2, false);
}
