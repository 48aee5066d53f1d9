// Function_Cloud.cpp: cloud saving (answers arrive as async events of subtype 67), the queue through which any
// thread hands a script call to the main thread, and the one-frame pause event raised when the game window loses
// activation to another program.
#include <atomic>
#include <cstring>

#include "builtins/BuiltinSupport.h"
#include "builtins/QuibFamily.h"
#include "debug/DebugLink.h"
#include "ds/DSQueue.h"
#include "foundation/Async.h"
#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "foundation/Mutex.h"
#include "graphics/MainWindow.h"
#include "vm/Script.h"

namespace {

// The platform's cloud operations; this platform has none, so nothing is ever answered.
struct CloudService {
    // Receives the reply-building callback; every call in this file passes CloudProcess, which
    // turns the async node into a map.
    void (*save)(const char* data, size_t length, const char* description,
                 int (*handler)(HTTP_REQ_CONTEXT*, void*, int32_t*)) = nullptr;
    void (*synchronise)(int (*handler)(HTTP_REQ_CONTEXT*, void*, int32_t*)) = nullptr;
};
CloudService s_cloud;

// Starts null and is handed by CallLock to Mutex_GetNamed on every use, so the producers, the
// counter and the consumer all lock through this one slot.
std::atomic<Mutex*> s_callLock{nullptr};
// The queued calls live in a queue of their own, out of the scripts' reach (a script destroying data structures
// cannot take it away from under a producer).
CDS_Queue* s_calls = nullptr;

bool s_paused = false;

Mutex* CallLock() { return Mutex_GetNamed(s_callLock, "comsqvlcallbacks"); }

bool IsNumberKind(uint32_t kind) {
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
}

// A process callback of an async request record: the node's data carries the reply.
struct CloudRequest : HTTP_REQ_CONTEXT {
    CloudAnswer answer;
};

// Copies the node's id into the reply so the map's "id" entry names the request, then lets
// Cloud_BuildAnswerMap build the map and choose the returned subtype. The cast needs every node
// given to this callback to be a CloudRequest.
int CloudProcess(HTTP_REQ_CONTEXT* node, void*, int32_t* mapId) {
    auto* request = static_cast<CloudRequest*>(node);
    request->answer.id = node->id;
    return Cloud_BuildAnswerMap(request->answer, mapId);
}

// Preset 0, exactly two arguments, at least one of them a string.
bool SaveArguments(RValue& result, int argc, RValue* args) {
    // The result is set before any check, so every rejected call answers 0.
    RValue_SetReal(&result, 0.0);
    if (argc != 2) {
        Runtime_Error("Illegal argument count");
        return false;
    }
    if (RValue_Kind(&args[0]) != VALUE_STRING && RValue_Kind(&args[1]) != VALUE_STRING) {
        Runtime_Error("Illegal argument type");
        return false;
    }
    return true;
}

void F_CloudFileSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!SaveArguments(result, argc, args)) return;
    const std::string name = Arg_GetString(args, argc, 0);
    const std::string description = Arg_GetString(args, argc, 1);
    std::string path;
    if (LoadSave_SaveFileExists(name.c_str()))
        LoadSave_GetSaveFileName(path, name.c_str());
    else if (LoadSave_BundleFileExists(name.c_str()))
        LoadSave_GetBundleFileName(path, name.c_str());
    if (path.empty()) {
        DebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", name.c_str());
        return;
    }
    auto bytes = LoadSave_ReadFile(path.c_str());
    if (!bytes) {
        DebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        return;
    }
    bytes->push_back(0);
    RValue_SetReal(&result, Async_CurrentRequestId());
    if (s_cloud.save)
        s_cloud.save(reinterpret_cast<const char*>(bytes->data()), bytes->size() - 1, description.c_str(),
                     CloudProcess);
}

void F_CloudStringSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!SaveArguments(result, argc, args)) return;
    const std::string text = Arg_GetString(args, argc, 0);
    const std::string description = Arg_GetString(args, argc, 1);
    RValue_SetReal(&result, Async_CurrentRequestId());
    if (s_cloud.save) s_cloud.save(text.data(), text.size(), description.c_str(), CloudProcess);
}

void F_CloudSynchronise(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(&result, Async_CurrentRequestId());
    if (s_cloud.synchronise) s_cloud.synchronise(CloudProcess);
}

void F_OsIsPaused(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(&result, s_paused ? 1.0 : 0.0);
}

} // namespace

int Cloud_BuildAnswerMap(const CloudAnswer& answer, int32_t* mapId) {
    const size_t size = answer.buffer.size();
    std::string shown(answer.buffer.begin(), answer.buffer.end());
    ReleaseConsole->Output("CloudFuncAsync. nDownloadBufferSize: %d. nDownloadOffset: %d. Buffer: %s.\n",
                           static_cast<int>(size), answer.downloadOffset, shown.c_str());
    // The offset is kept inside the reply, so neither part reaches past it.
    const size_t offset = answer.downloadOffset < 0                           ? 0
                          : static_cast<size_t>(answer.downloadOffset) > size ? size
                                                                              : answer.downloadOffset;
    const char* bytes = reinterpret_cast<const char*>(answer.buffer.data());
    // Each part as a zero-terminated text: it ends at its first zero byte.
    const std::string first = std::string(bytes, offset).c_str();
    const bool hasSecond = size > offset;
    const std::string second = hasSecond ? std::string(bytes + offset, size - offset).c_str() : std::string();
    const char* error = nullptr;
    const char* resultText = nullptr;
    const char* description = nullptr;
    if (answer.status < 0) {
        error = hasSecond ? second.c_str() : nullptr;
    } else if (answer.status == 0) {
        resultText = hasSecond ? second.c_str() : nullptr;
        description = first.c_str();
    } else {
        description = first.c_str();
    }
    const DSMapPair pairs[] = {{"id", double(answer.id), nullptr},
                               {"errorString", 0, error},
                               {"resultString", 0, resultText},
                               {"status", double(answer.status), nullptr},
                               {"description", 0, description}};
    *mapId = DS_MapCreateFromPairs(pairs, 5);
    return 67;
}

// Callable from any thread: each call becomes consecutive entries under the lock (script index,
// argument count, then one entry per argument), read back in that order by
// Services_RunQueuedCallbacks.
void Services_QueueScriptCall(int scriptIndex, int argc, const RValue* args) {
    MutexLock guard(CallLock());
    if (s_calls == nullptr) s_calls = new CDS_Queue();
    s_calls->Enqueue(RValue_MakeReal(scriptIndex));
    s_calls->Enqueue(RValue_MakeReal(argc < 0 ? 0 : argc));
    for (int i = 0; i < argc; ++i) {
        const RValue* a = &args[i];
        const uint32_t kind = RValue_Kind(a);
        if (kind == VALUE_STRING) {
            RValue text = RValue_MakeUndefined();
            RValue_CreateString(&text, RValue_StringText(a));
            s_calls->Enqueue(text);
            RValue_Free(&text);
        } else {
            // Numbers of every kind become reals, and any other kind is queued as 0, so the entry
            // count still matches the argument count.
            s_calls->Enqueue(RValue_MakeReal(IsNumberKind(kind) ? RValue_ToReal(a) : 0.0));
        }
    }
}

// Queues a single value with no script index or count before it; the consumer drops it unless it
// is a non-negative real, which it reads as a script index.
void Services_QueueValue(const RValue& value) {
    MutexLock guard(CallLock());
    if (s_calls == nullptr) s_calls = new CDS_Queue();
    s_calls->Enqueue(value);
}

// Counts raw entries, not calls: one call with two arguments counts 4.
int Services_QueuedEntryCount() {
    MutexLock guard(CallLock());
    return s_calls != nullptr ? s_calls->Size() : 0;
}

// Drains the whole queue with the lock held, so producers on other threads wait until every queued
// script has run.
void Services_RunQueuedCallbacks() {
    MutexLock guard(CallLock());
    if (s_calls == nullptr || s_calls->Empty()) return;
    while (!s_calls->Empty()) {
        RValue entry = RValue_MakeUndefined();
        s_calls->Dequeue(&entry);
        // An entry that is not a non-negative real, NaN included, cannot start a call and is
        // skipped; the next entry is then tried as a script index.
        if (RValue_Kind(&entry) != VALUE_REAL || !(entry.val >= 0.0)) {
            RValue_Free(&entry);
            continue;
        }
        const int script = Real_TruncToInt32(entry.val);
        RValue countValue = RValue_MakeUndefined();
        int count = 0;
        if (s_calls->Dequeue(&countValue) && IsNumberKind(RValue_Kind(&countValue)))
            count = Real_TruncToInt32(RValue_ToReal(&countValue));
        RValue_Free(&countValue);
        if (count < 0) count = 0;
        // No more arguments are taken than the queue holds.
        if (count > s_calls->Size()) count = s_calls->Size();
        // Example: entries 3, 5, "a" run script 3 with the count clamped from 5 to 1 and the
        // single argument "a".
        std::vector<RValue> callArgs(static_cast<size_t>(count), RValue_MakeUndefined());
        for (int i = 0; i < count; ++i) s_calls->Dequeue(&callArgs[static_cast<size_t>(i)]);
        RValue result = RValue_MakeUndefined();
        // Runs with no self or other instance; an unknown script is reported but the drain goes
        // on.
        if (!Script_Execute(script, nullptr, nullptr, count, &result, callArgs.empty() ? nullptr : callArgs.data()))
            DebugConsole->Output("Queued call of script %d: no such script\n", script);
        RValue_Free(&result);
        for (RValue& a : callArgs) RValue_Free(&a);
    }
}

// The request is kept with the window's, whose focus loss makes one too.
void Platform_RequestPauseEvent() { Window_RequestPauseEvent(); }

void Platform_SetPaused(bool paused) {
    if (paused) {
        Window_RequestPauseEvent();
    } else {
        s_paused = false;
        Window_DropPauseRequest();
        // Without a debugger server or a debugger, nothing else may hold the game paused.
        if (!g_DebugLink.server && !Debug_IsConnected()) Debug_SetPaused(false);
    }
}

bool Platform_IsPaused() { return s_paused; }

void Platform_UpdatePauseEvent() {
    Achievement_Update();
    if (Window_TakePauseRequest()) {
        DebugConsole->Output("Pause event has been registered for this frame\n");
        s_paused = true;
    } else if (s_paused) {
        DebugConsole->Output("Pause event has been unregistered\n");
        s_paused = false;
    }
}

void InitCloudFunctions() {
    Function_Add("cloud_file_save", F_CloudFileSave, 2, false);
    Function_Add("cloud_string_save", F_CloudStringSave, 2, false);
    Function_Add("cloud_synchronise", F_CloudSynchronise, 0, false);
}

// os_is_paused is registered with the window-state pair by the family's registrar.
void Quib_RegisterOsIsPaused() { Function_Add("os_is_paused", F_OsIsPaused, 0, false); }
