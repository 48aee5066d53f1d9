// SteamClient.cpp: the Steam client library this platform has: this layer's own.
//
// No Steam client library is installed with this program on this platform, and none may be fetched, so nothing is
// looked for on disk: the name the runtime opens is answered by the library below. It has every entry point the
// runtime binds, and it tells the truth about the client: there is no Steam client process this library can reach, so
// SteamAPI_InitSafe answers false. The runtime then logs the failed start, unloads the library and runs the game
// without Steam, every steam_* built-in giving its not-initialised result. The other entry points are never reached
// after a failed start; they answer as a library without a client would (no client object, no handles, nothing to
// run or to register).
#include "platform/SteamClient.h"

#include <cerrno>
#include <cstring>

const char* const kSteamLibraryName = "libsteam_api.so";

namespace {

bool OwnInit() { return false; }
bool OwnInitSafe() { return false; }
ISteamClient* OwnClient() { return nullptr; }
void OwnRunCallbacks() {}
void OwnShutdown() {}
HSteamUser OwnGetHSteamUser() { return 0; }
HSteamPipe OwnGetHSteamPipe() { return 0; }
void OwnRegisterCallback(CCallbackBase*, int) {}
void OwnUnregisterCallback(CCallbackBase*) {}
void OwnRegisterCallResult(CCallbackBase*, SteamAPICall_t) {}
void OwnUnregisterCallResult(CCallbackBase*, SteamAPICall_t) {}

struct OwnExport {
    const char* name;
    void* address;
};

const OwnExport kOwnExports[] = {
    {"SteamAPI_Init", reinterpret_cast<void*>(&OwnInit)},
    {"SteamAPI_InitSafe", reinterpret_cast<void*>(&OwnInitSafe)},
    {"SteamClient", reinterpret_cast<void*>(&OwnClient)},
    {"SteamAPI_RunCallbacks", reinterpret_cast<void*>(&OwnRunCallbacks)},
    {"SteamAPI_Shutdown", reinterpret_cast<void*>(&OwnShutdown)},
    {"SteamAPI_GetHSteamUser", reinterpret_cast<void*>(&OwnGetHSteamUser)},
    {"SteamAPI_GetHSteamPipe", reinterpret_cast<void*>(&OwnGetHSteamPipe)},
    {"SteamAPI_RegisterCallback", reinterpret_cast<void*>(&OwnRegisterCallback)},
    {"SteamAPI_UnregisterCallback", reinterpret_cast<void*>(&OwnUnregisterCallback)},
    {"SteamAPI_RegisterCallResult", reinterpret_cast<void*>(&OwnRegisterCallResult)},
    {"SteamAPI_UnregisterCallResult", reinterpret_cast<void*>(&OwnUnregisterCallResult)},
};

int s_ownLibrary; // its address is the handle of this layer's library

void* OwnOpen(const char* name, int* error)
{
    if (name && std::strcmp(name, kSteamLibraryName) == 0)
        return &s_ownLibrary;
    if (error)
        *error = ENOENT;
    return nullptr;
}

void* OwnSymbol(void* library, const char* exportName, int* error)
{
    if (library == &s_ownLibrary && exportName)
        for (const OwnExport& e : kOwnExports)
            if (std::strcmp(e.name, exportName) == 0)
                return e.address;
    if (error)
        *error = ENOENT;
    return nullptr;
}

void OwnClose(void*) {}

const SteamLibBackend kOwnBackend = {OwnOpen, OwnSymbol, OwnClose};
const SteamLibBackend* s_backend = &kOwnBackend;

} // namespace

void* SteamLib_Open(const char* name, int* error) { return s_backend->open(name, error); }

void* SteamLib_Symbol(void* library, const char* exportName, int* error)
{
    return s_backend->symbol(library, exportName, error);
}

void SteamLib_Close(void* library)
{
    if (library)
        s_backend->close(library);
}

const SteamLibBackend* SteamLib_SetBackend(const SteamLibBackend* backend)
{
    const SteamLibBackend* previous = s_backend == &kOwnBackend ? nullptr : s_backend;
    s_backend = backend ? backend : &kOwnBackend;
    return previous;
}
