// SteamClient.cpp: the Steam client library on this platform: "libsteam_api.so" opened with the dynamic loader, its
// flat C entry points bound by name, and the entry points the runtime binds served from those.
//
// The runtime's eleven entry points are served here: SteamAPI_Init, SteamAPI_GetHSteamUser and SteamAPI_GetHSteamPipe
// straight from the library; SteamAPI_InitSafe also switches the library to manual dispatch; SteamClient gives this
// layer's client object, whose services forward every call to the flat functions; the four registration entry points
// keep the callback objects here; SteamAPI_RunCallbacks drains the library's manual dispatch queue and runs the
// objects registered for each callback id or call handle; SteamAPI_Shutdown forgets every registration. An entry point
// whose library names are missing is not served (the runtime then logs it and runs without Steam); a missing service
// call is logged once at load and answers its failure value.
#include "platform/SteamClient.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include "platform/SteamFlatApi.h"

// Loads the Steam library at run time and stands between it and the runtime. SteamLib_Open finds
// the file and BindAll fills s_flat with its function pointers; SteamLib_Symbol then hands out
// those pointers or this layer's own functions. Service calls reach s_client, which passes them on
// with the library's pointer for that service. Callbacks flow the other way: RunCallbacks pulls
// messages from the library and runs the objects held in s_callbacks and s_callResults. The
// expected order is open, look up, initialise, fetch client and services, pump, shut down, close.
// The state is shared without locks.
const char* const kSteamLibraryName = "libsteam_api.so";

namespace {

void (*s_log)(const char*) = nullptr;

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
    // Without a sink nothing is formatted. Longer messages are cut to 511 characters, and the text
    // lives on this stack frame, so the sink must copy what it wants to keep.
    if (!s_log) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    s_log(text);
}

// Searched in this order, before the loader's own library path.
std::vector<std::string> s_folders;

// ---- the bound library ----

#define QV_FLAT_PARAMS(...) (void* self __VA_OPT__(, ) __VA_ARGS__)
// P is a parameter list with its parentheses, so QV_FLAT_PARAMS written before it becomes a macro
// call that puts self in front: (int a) turns into (void* self, int a). __VA_OPT__ leaves the
// comma out when the list is empty.
#define QV_FLAT_MEMBER(I, C, M, R, P, A) R(*I##_##C) QV_FLAT_PARAMS P = nullptr;
#define QV_FLAT_SERVICE_MEMBER(N, I) void* (*GetISteam##N)(void*, HSteamUser, HSteamPipe, const char*) = nullptr;
#define QV_FLAT_OTHER_MEMBER(N) void* (*GetISteam##N)(void*, HSteamUser, HSteamPipe, const char*) = nullptr;

// The pointers into the one open library. A null member means that no library is open or that it
// lacks the name, so a member is tested before use or its entry point is not served.
struct Flat {
    void* library = nullptr;
    bool (*Init)() = nullptr;
    bool (*InitSafe)() = nullptr;
    void* (*Client)() = nullptr;
    void (*Shutdown)() = nullptr;
    HSteamUser (*GetHSteamUser)() = nullptr;
    HSteamPipe (*GetHSteamPipe)() = nullptr;
    SteamAPI_ManualDispatch_Init_t DispatchInit = nullptr;
    SteamAPI_ManualDispatch_RunFrame_t RunFrame = nullptr;
    SteamAPI_ManualDispatch_GetNextCallback_t GetNextCallback = nullptr;
    SteamAPI_ManualDispatch_FreeLastCallback_t FreeLastCallback = nullptr;
    SteamAPI_ManualDispatch_GetAPICallResult_t GetAPICallResult = nullptr;
    QV_STEAM_FLAT_SERVICES(QV_FLAT_SERVICE_MEMBER)
    QV_STEAM_FLAT_OTHERS(QV_FLAT_OTHER_MEMBER)
    void* (*GetISteamUtils)(void*, HSteamPipe, const char*) = nullptr;
    void (*SetWarningMessageHook)(void*, SteamWarningHook) = nullptr;
    void (*ActivateGameOverlayToWebPage)(void*, const char*, int) = nullptr;
    bool (*GetQuota)(void*, uint64_t*, uint64_t*) = nullptr;
    QV_STEAM_FLAT_CALLS(QV_FLAT_MEMBER)
};
Flat s_flat;

// Looks the name up in s_flat.library, which must be set first. The slot's own type drives the
// cast, so nothing checks that the declared signature matches the library's. A missing name is
// counted and does not stop the binding.
template <class Fn>
void BindName(Fn& slot, const char* name, int* missing) {
    slot = reinterpret_cast<Fn>(dlsym(s_flat.library, name));
    if (!slot) {
        Log("Steam library lacks %s\n", name);
        ++*missing;
    }
}

// Binds every name; the count of names the library lacks.
int BindAll() {
    int missing = 0;
    BindName(s_flat.Init, "SteamAPI_Init", &missing);
    BindName(s_flat.InitSafe, "SteamAPI_InitSafe", &missing);
    BindName(s_flat.Client, "SteamClient", &missing);
    BindName(s_flat.Shutdown, "SteamAPI_Shutdown", &missing);
    BindName(s_flat.GetHSteamUser, "SteamAPI_GetHSteamUser", &missing);
    BindName(s_flat.GetHSteamPipe, "SteamAPI_GetHSteamPipe", &missing);
    BindName(s_flat.DispatchInit, "SteamAPI_ManualDispatch_Init", &missing);
    BindName(s_flat.RunFrame, "SteamAPI_ManualDispatch_RunFrame", &missing);
    BindName(s_flat.GetNextCallback, "SteamAPI_ManualDispatch_GetNextCallback", &missing);
    BindName(s_flat.FreeLastCallback, "SteamAPI_ManualDispatch_FreeLastCallback", &missing);
    BindName(s_flat.GetAPICallResult, "SteamAPI_ManualDispatch_GetAPICallResult", &missing);
// The list entry's name is pasted into the member and turned into text for the export, so User
// binds GetISteamUser from "SteamAPI_ISteamClient_GetISteamUser".
#define QV_BIND_SERVICE(N, I) BindName(s_flat.GetISteam##N, "SteamAPI_ISteamClient_GetISteam" #N, &missing);
#define QV_BIND_OTHER(N) BindName(s_flat.GetISteam##N, "SteamAPI_ISteamClient_GetISteam" #N, &missing);
// Joins the same two parts as QV_FLAT_MEMBER, so a member and its export cannot drift apart: both
// come from one list entry.
#define QV_BIND_CALL(I, C, M, R, P, A) BindName(s_flat.I##_##C, "SteamAPI_" #I "_" #C, &missing);
    QV_STEAM_FLAT_SERVICES(QV_BIND_SERVICE)
    QV_STEAM_FLAT_OTHERS(QV_BIND_OTHER)
    BindName(s_flat.GetISteamUtils, "SteamAPI_ISteamClient_GetISteamUtils", &missing);
    BindName(s_flat.SetWarningMessageHook, "SteamAPI_ISteamClient_SetWarningMessageHook", &missing);
    BindName(s_flat.ActivateGameOverlayToWebPage, "SteamAPI_ISteamFriends_ActivateGameOverlayToWebPage", &missing);
    BindName(s_flat.GetQuota, "SteamAPI_ISteamRemoteStorage_GetQuota", &missing);
    QV_STEAM_FLAT_CALLS(QV_BIND_CALL)
    return missing;
}

// A call the library lacks answers this.
template <class R>
R Failure() {
    // Text results become an empty string so that callers can read them without a null test; other
    // types give their zero value.
    if constexpr (std::is_same_v<R, const char*>)
        return "";
    else
        return R{};
}

// Calls fn when it was bound. When it is null, a void call does nothing and any other returns
// Failure<R>().
template <class R, class Fn, class... A>
R Forward(Fn fn, A... args) {
    if constexpr (std::is_void_v<R>) {
        if (fn) fn(args...);
    } else {
        if (!fn) return Failure<R>();
        return fn(args...);
    }
}

// ---- the services: this layer's object over the flat calls ----

#define QV_FORWARD_CALL(I, C, M, R, P, A)                                                                              \
    R M P override { return Forward<R>(s_flat.I##_##C, m_##I QV_FLAT_COMMA A); }
// Puts a comma before the arguments only when there are some, so a call without arguments passes
// the self pointer alone.
#define QV_FLAT_COMMA(...) __VA_OPT__(, ) __VA_ARGS__
// Each expansion ends in a comma, so the list cannot close the base clause; ISteamUtils follows it
// as the last base.
#define QV_SERVICE_BASE(N, I)                                                                                          \
public                                                                                                                 \
    I,
#define QV_SERVICE_SELF(N, I) void* m_##I = nullptr;
// The client and every service it gives: one object, holding the library's pointer of each service it fetched.
class FlatClient final : public ISteamClient, QV_STEAM_FLAT_SERVICES(QV_SERVICE_BASE) public ISteamUtils {
public:
    // The library's own client pointer, set by Client() and passed as self to the getters.
    void* m_client = nullptr;
    // Declared by hand because its getter takes no user and so does not fit the service list.
    void* m_ISteamUtils = nullptr;
    QV_STEAM_FLAT_SERVICES(QV_SERVICE_SELF)

    // ---- ISteamClient ----
    ISteamUser* GetISteamUser(HSteamUser u, HSteamPipe p, const char* v) override {
        // Get stores the library's pointer in m_ISteamUser, which the forwarded ISteamUser calls
        // then pass as self. A service must therefore be fetched before its calls are used; the
        // getters below work the same way.
        return Get<ISteamUser>(s_flat.GetISteamUser, m_ISteamUser, u, p, v);
    }
    ISteamFriends* GetISteamFriends(HSteamUser u, HSteamPipe p, const char* v) override {
        return Get<ISteamFriends>(s_flat.GetISteamFriends, m_ISteamFriends, u, p, v);
    }
    ISteamUserStats* GetISteamUserStats(HSteamUser u, HSteamPipe p, const char* v) override {
        return Get<ISteamUserStats>(s_flat.GetISteamUserStats, m_ISteamUserStats, u, p, v);
    }
    ISteamApps* GetISteamApps(HSteamUser u, HSteamPipe p, const char* v) override {
        return Get<ISteamApps>(s_flat.GetISteamApps, m_ISteamApps, u, p, v);
    }
    ISteamRemoteStorage* GetISteamRemoteStorage(HSteamUser u, HSteamPipe p, const char* v) override {
        return Get<ISteamRemoteStorage>(s_flat.GetISteamRemoteStorage, m_ISteamRemoteStorage, u, p, v);
    }
    ISteamScreenshots* GetISteamScreenshots(HSteamUser u, HSteamPipe p, const char* v) override {
        return Get<ISteamScreenshots>(s_flat.GetISteamScreenshots, m_ISteamScreenshots, u, p, v);
    }
    ISteamUGC* GetISteamUGC(HSteamUser u, HSteamPipe p, const char* v) override {
        return Get<ISteamUGC>(s_flat.GetISteamUGC, m_ISteamUGC, u, p, v);
    }
    ISteamUtils* GetISteamUtils(HSteamPipe pipe, const char* version) override {
        m_ISteamUtils = s_flat.GetISteamUtils ? s_flat.GetISteamUtils(m_client, pipe, version) : nullptr;
        return m_ISteamUtils ? this : nullptr;
    }
    void* GetISteamOther(SteamOtherInterface which, HSteamUser user, HSteamPipe pipe, const char* version) override {
        using Getter = void* (*)(void*, HSteamUser, HSteamPipe, const char*);
#define QV_OTHER_GETTER(N) s_flat.GetISteam##N,
        // The table follows the order of QV_STEAM_FLAT_OTHERS and is indexed by the enum's value,
        // so the two orders must agree. The result is the library's own pointer, not this object,
        // and calls on it bypass this layer.
        const Getter getters[] = {QV_STEAM_FLAT_OTHERS(QV_OTHER_GETTER)};
        const size_t i = size_t(which);
        return i < sizeof getters / sizeof getters[0] && getters[i] ? getters[i](m_client, user, pipe, version)
                                                                    : nullptr;
    }
    void SetWarningMessageHook(SteamWarningHook hook) override {
        if (s_flat.SetWarningMessageHook) s_flat.SetWarningMessageHook(m_client, hook);
    }

    // ---- the calls written out ----
    void ActivateGameOverlayToWebPage(const char* url) override {
        if (s_flat.ActivateGameOverlayToWebPage) s_flat.ActivateGameOverlayToWebPage(m_ISteamFriends, url, 0);
    }
    bool GetQuota(int32_t* total, int32_t* available) override {
        // Wide enough for either width of the library's counts; a 32-bit one lands in the low half.
        uint64_t t = 0, a = 0;
        // Both outputs stay untouched on failure. The counts are capped at the largest int32_t:
        // 5000000000 bytes are reported as 2147483647 instead of wrapping to a wrong or negative
        // number.
        if (!s_flat.GetQuota || !s_flat.GetQuota(m_ISteamRemoteStorage, &t, &a)) return false;
        *total = int32_t(t > 0x7fffffffu ? 0x7fffffffu : t);
        *available = int32_t(a > 0x7fffffffu ? 0x7fffffffu : a);
        return true;
    }

    // ---- every other call, forwarded ----
    QV_STEAM_FLAT_CALLS(QV_FORWARD_CALL)

private:
    // Keeps the library's pointer in self and returns this object as the interface I; the cast
    // moves the pointer to that base's part of the object. A failed fetch also clears a pointer
    // kept earlier.
    template <class I, class Fn>
    I* Get(Fn getter, void*& self, HSteamUser user, HSteamPipe pipe, const char* version) {
        self = getter ? getter(m_client, user, pipe, version) : nullptr;
        return self ? static_cast<I*>(this) : nullptr;
    }
};
// One static object, reset in place, so its address stays the same across Client() calls.
FlatClient s_client;

// ---- callbacks: registered here, pumped through the library's manual dispatch ----

std::multimap<int, CCallbackBase*> s_callbacks;
// Holds one object for each call handle, while s_callbacks may hold several for one id. Neither
// map owns its objects, so an object must be unregistered before it is destroyed.
std::map<SteamAPICall_t, CCallbackBase*> s_callResults;
std::set<int> s_unheardIds; // callback ids already logged as having no listener

// Compares addresses without reading the object, so it may be asked about one that has already
// been destroyed.
bool IsRegistered(CCallbackBase* object, int id) {
    for (auto [it, end] = s_callbacks.equal_range(id); it != end; ++it)
        if (it->second == object) return true;
    return false;
}

void RegisterCallback(CCallbackBase* object, int id) {
    if (!object) return;
    object->m_nCallbackFlags |= CCallbackBase::k_ECallbackFlagsRegistered;
    object->m_iCallback = id;
    // Duplicates are not filtered: an object registered twice under one id has two entries and
    // runs twice for each such callback.
    s_callbacks.emplace(id, object);
}

void UnregisterCallback(CCallbackBase* object) {
    if (!object) return;
    object->m_nCallbackFlags &= ~CCallbackBase::k_ECallbackFlagsRegistered;
    // Removes the object's entries under every id. erase returns the next element, since the
    // erased iterator can no longer be advanced.
    for (auto it = s_callbacks.begin(); it != s_callbacks.end();)
        it = it->second == object ? s_callbacks.erase(it) : std::next(it);
}

void RegisterCallResult(CCallbackBase* object, SteamAPICall_t call) {
    if (!object || !call) return;
    object->m_nCallbackFlags |= CCallbackBase::k_ECallbackFlagsRegistered;
    // A later registration for the same call replaces the earlier object.
    s_callResults[call] = object;
}

void UnregisterCallResult(CCallbackBase* object, SteamAPICall_t call) {
    auto it = s_callResults.find(call);
    // Only the object that is waiting for the call may cancel it. The map holds no null objects,
    // so a null one fails this test before it is dereferenced.
    if (it == s_callResults.end() || it->second != object) return;
    s_callResults.erase(it);
    object->m_nCallbackFlags &= ~CCallbackBase::k_ECallbackFlagsRegistered;
}

// The message says only that a call has finished; the result itself is fetched from the library
// with the call handle. The checks before that compare callback id and size with what the waiting
// object expects, so its handler is not run on a payload of another type or one too short.
void DeliverCallResult(HSteamPipe pipe, const CallbackMsg_t& message) {
    if (!message.m_pubParam || message.m_cubParam < int(sizeof(SteamAPICallCompleted_t))) {
        Log("Steam call completion with %d bytes (%d expected): dropped\n", message.m_cubParam,
            int(sizeof(SteamAPICallCompleted_t)));
        return;
    }
    SteamAPICallCompleted_t done;
    // Copied bytewise because the library's buffer need not be aligned for the struct.
    std::memcpy(&done, message.m_pubParam, sizeof done);
    auto it = s_callResults.find(done.m_hAsyncCall);
    if (it == s_callResults.end()) {
        Log("Steam call result %llu (callback %d) that nothing waits for: dropped\n",
            static_cast<unsigned long long>(done.m_hAsyncCall), done.m_iCallback);
        return;
    }
    CCallbackBase* object = it->second;
    const int size = object->GetCallbackSizeBytes();
    if (done.m_iCallback != object->m_iCallback) {
        Log("Steam call result %llu is callback %d, %d expected: dropped\n",
            static_cast<unsigned long long>(done.m_hAsyncCall), done.m_iCallback, object->m_iCallback);
        return;
    }
    // Widened to 64 bits so that the comparison stays signed and a very large count is not taken
    // for a negative one.
    if (int64_t(done.m_cubParam) < size) {
        Log("Steam call result %llu (callback %d) has %u bytes, %d expected: dropped\n",
            static_cast<unsigned long long>(done.m_hAsyncCall), done.m_iCallback, done.m_cubParam, size);
        return;
    }
    // At least one byte, so that data() is a real pointer even when the object expects no payload.
    std::vector<uint8_t> payload(size_t(size > 0 ? size : 1));
    bool failed = false;
    if (!s_flat.GetAPICallResult(pipe, done.m_hAsyncCall, payload.data(), size, done.m_iCallback, &failed)) {
        Log("Steam call result %llu (callback %d) could not be fetched: dropped\n",
            static_cast<unsigned long long>(done.m_hAsyncCall), done.m_iCallback);
        return;
    }
    // The registration ends before the handler runs. The handler can then register the same object
    // for a new call without having that undone afterwards, and the iterator is not used after the
    // map may have changed.
    s_callResults.erase(it);
    object->m_nCallbackFlags &= ~CCallbackBase::k_ECallbackFlagsRegistered;
    object->Run(payload.data(), failed, done.m_hAsyncCall);
}

void DeliverCallback(const CallbackMsg_t& message) {
    // A snapshot, because handlers may register or unregister while they run, which could
    // invalidate an iterator into s_callbacks.
    std::vector<CCallbackBase*> objects;
    for (auto [it, end] = s_callbacks.equal_range(message.m_iCallback); it != end; ++it) objects.push_back(it->second);
    if (objects.empty()) {
        // insert reports true only for a new id, so a frequent callback without a listener is
        // logged once per opened library.
        if (s_unheardIds.insert(message.m_iCallback).second)
            Log("Steam callback %d: nothing listens for it\n", message.m_iCallback);
        return;
    }
    // The library's buffer is copied first: a handler may unregister others or itself while it runs.
    const int size = objects.front()->GetCallbackSizeBytes();
    // The first object's size stands for all listeners of the id. A longer message is accepted and
    // only its first size bytes are passed on.
    if (!message.m_pubParam || message.m_cubParam < size) {
        Log("Steam callback %d has %d bytes, %d expected: dropped\n", message.m_iCallback, message.m_cubParam, size);
        return;
    }
    std::vector<uint8_t> payload(message.m_pubParam, message.m_pubParam + size);
    // Checked again before each run: if the snapshot is A and B and A's handler unregisters B, B
    // is skipped and may already be gone. An object registered meanwhile waits for the next
    // callback.
    for (CCallbackBase* object : objects)
        if (IsRegistered(object, message.m_iCallback)) object->Run(payload.data());
}

void RunCallbacks() {
    const HSteamPipe pipe = s_flat.GetHSteamPipe();
    s_flat.RunFrame(pipe);
    CallbackMsg_t message;
    // Each message taken must be freed before the next is asked for. Its payload points into the
    // library's buffer, so FreeLastCallback comes after the delivery.
    while (s_flat.GetNextCallback(pipe, &message)) {
        if (message.m_iCallback == SteamAPICallCompleted_t::k_iCallback)
            DeliverCallResult(pipe, message);
        else
            DeliverCallback(message);
        s_flat.FreeLastCallback(pipe);
    }
}

bool InitSafe() {
    // Manual dispatch is switched on only after a successful start, and before the first
    // RunCallbacks needs it.
    if (!s_flat.InitSafe()) return false;
    s_flat.DispatchInit();
    return true;
}

ISteamClient* Client() {
    // Starting afresh drops the service pointers of an earlier session, so the services must be
    // fetched again after this call.
    s_client = FlatClient{};
    s_client.m_client = s_flat.Client();
    return s_client.m_client ? static_cast<ISteamClient*>(&s_client) : nullptr;
}

void Shutdown() {
    // The flags are cleared while the maps still lead to the objects. The library stays open and
    // bound; FlatClose is what unloads it.
    for (auto& [id, object] : s_callbacks) object->m_nCallbackFlags &= ~CCallbackBase::k_ECallbackFlagsRegistered;
    for (auto& [call, object] : s_callResults) object->m_nCallbackFlags &= ~CCallbackBase::k_ECallbackFlagsRegistered;
    s_callbacks.clear();
    s_callResults.clear();
    s_flat.Shutdown();
}

// The runtime's entry points and the library names each needs.
struct Served {
    const char* name;
    void* address;
    bool available;
};

std::vector<Served> ServedEntries() {
    // RunCallbacks and DeliverCallResult call these five without testing them, so the entry point
    // is offered only when all are bound.
    const bool dispatch = s_flat.GetHSteamPipe && s_flat.RunFrame && s_flat.GetNextCallback &&
                          s_flat.FreeLastCallback && s_flat.GetAPICallResult;
    return {
        {"SteamAPI_Init", reinterpret_cast<void*>(s_flat.Init), s_flat.Init != nullptr},
        {"SteamAPI_InitSafe", reinterpret_cast<void*>(&InitSafe), s_flat.InitSafe && s_flat.DispatchInit},
        {"SteamClient", reinterpret_cast<void*>(&Client), s_flat.Client != nullptr},
        {"SteamAPI_RunCallbacks", reinterpret_cast<void*>(&RunCallbacks), dispatch},
        {"SteamAPI_Shutdown", reinterpret_cast<void*>(&Shutdown), s_flat.Shutdown != nullptr},
        {"SteamAPI_GetHSteamUser", reinterpret_cast<void*>(s_flat.GetHSteamUser), s_flat.GetHSteamUser != nullptr},
        {"SteamAPI_GetHSteamPipe", reinterpret_cast<void*>(s_flat.GetHSteamPipe), s_flat.GetHSteamPipe != nullptr},
        {"SteamAPI_RegisterCallback", reinterpret_cast<void*>(&RegisterCallback), true},
        {"SteamAPI_UnregisterCallback", reinterpret_cast<void*>(&UnregisterCallback), true},
        {"SteamAPI_RegisterCallResult", reinterpret_cast<void*>(&RegisterCallResult), true},
        {"SteamAPI_UnregisterCallResult", reinterpret_cast<void*>(&UnregisterCallResult), true},
    };
}

// ---- the loader ----

void* FlatOpen(const char* name, int* error) {
    // s_flat can describe one library only, so a second open is refused until the first is closed.
    if (s_flat.library) {
        if (error) *error = EBUSY;
        return nullptr;
    }
    void* library = nullptr;
    for (const std::string& folder : s_folders) {
        const std::string path = folder + "/" + name;
        // Folders without the file are passed over silently; a file that exists but does not load
        // is logged with the loader's reason, and the search goes on.
        if (access(path.c_str(), F_OK) != 0) continue;
        // RTLD_NOW makes an unresolved function fail here instead of at its first call. RTLD_LOCAL
        // is enough because the names are looked up through the handle.
        library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library) {
            Log("Steam library %s\n", path.c_str());
            break;
        }
        const char* why = dlerror();
        Log("Steam library %s could not be loaded: %s\n", path.c_str(), why ? why : "unknown reason");
    }
    if (!library) {
        library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (library) Log("Steam library %s (library path)\n", name);
    }
    if (!library) {
        if (error) *error = ENOENT;
        return nullptr;
    }
    // The old pointers are cleared and the handle is set before BindAll, which looks names up
    // through it. Missing names do not fail the open.
    s_flat = Flat{};
    s_flat.library = library;
    s_unheardIds.clear();
    if (const int missing = BindAll())
        Log("Steam library lacks %d of its entry points: what needs them is off\n", missing);
    return library;
}

void* FlatSymbol(void* library, const char* exportName, int* error) {
    // Answers only for the library now open and only for the names in ServedEntries; other exports
    // give ENOENT even when the library has them.
    if (library && library == s_flat.library && exportName)
        for (const Served& served : ServedEntries())
            if (std::strcmp(served.name, exportName) == 0 && served.available) return served.address;
    if (error) *error = ENOENT;
    return nullptr;
}

void FlatClose(void* library) {
    // A null handle or one that is not the open library is ignored. The registrations are dropped
    // without touching the objects, and dlclose comes last, once no pointer into the library is
    // kept here.
    if (!library || library != s_flat.library) return;
    s_callbacks.clear();
    s_callResults.clear();
    s_client = FlatClient{};
    s_flat = Flat{};
    dlclose(library);
}

const SteamLibBackend kFlatBackend = {FlatOpen, FlatSymbol, FlatClose};
// Never null, so the SteamLib functions call through it without a test.
const SteamLibBackend* s_backend = &kFlatBackend;

} // namespace

void SteamLib_SetSearchFolders(const char* const* folders, int count) {
    // The strings are copied, so the caller's array may go afterwards. Empty entries are skipped
    // because "" would turn into a path at the file system root.
    s_folders.clear();
    for (int i = 0; i < count; ++i)
        if (folders[i] && *folders[i]) s_folders.emplace_back(folders[i]);
}

void SteamLib_SetLog(void (*log)(const char* text)) { s_log = log; }

void* SteamLib_Open(const char* name, int* error) { return s_backend->open(name, error); }

void* SteamLib_Symbol(void* library, const char* exportName, int* error) {
    return s_backend->symbol(library, exportName, error);
}

void SteamLib_Close(void* library) {
    if (library) s_backend->close(library);
}

const SteamLibBackend* SteamLib_SetBackend(const SteamLibBackend* backend) {
    // The built-in backend is reported as null, and null selects it, so passing the returned value
    // back restores the earlier state. A handle goes to whichever backend is current, so switch
    // only while no library is open.
    const SteamLibBackend* previous = s_backend == &kFlatBackend ? nullptr : s_backend;
    s_backend = backend ? backend : &kFlatBackend;
    return previous;
}
