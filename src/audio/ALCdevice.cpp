// Devices and contexts of the sound interface: the alc* entry points, the device base, and the
// registries that let every entry point refuse a pointer it did not hand out.
#include "audio/ALCdevice.h"
#include "audio/ALu.h"
#include "foundation/Console.h"
#include "foundation/MemoryManager.h"
#include "platform/PlatformAudio.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Keeps lists of the live devices and contexts, and looks handles up in them by address before
// they are used. Opening a device runs open, panning set-up, reset and start in that order, and a
// failure on the way ends with a started null device instead. A context is listed on creation; its
// destruction takes it off the list and out of the current slot under the mix gate, and frees its
// objects after that. s_registryLock guards both lists.
std::mutex s_registryLock;
std::vector<const ALCdevice_struct*> s_devices;
std::vector<const ALContextRecord*> s_contexts;
// Null selects the platform's own backend. A device copies the pointer when it is constructed, so
// a change reaches only devices opened later.
std::atomic<const PlatformAudioBackend*> s_backend{nullptr};

// The capture devices of the last enumeration: names one after another, each ended by a zero byte,
// the list ended by an empty name.
char s_captureList[1024];

// Compares addresses and reads nothing through the pointer, so a stale handle can be tested too.
// Null is never found. The caller holds s_registryLock.
template <typename T>
bool Contains(const std::vector<const T*>& list, const void* item) {
    return item && std::find(list.begin(), list.end(), item) != list.end();
}

template <typename T>
void Remove(std::vector<const T*>& list, const T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// The lock is released on return, so the answer can go out of date. alcMakeContextCurrent
// therefore asks under the mix gate, which alcDestroyContext holds while it unregisters.
bool LiveContext(const ALContextRecord* context) {
    std::lock_guard<std::mutex> hold(s_registryLock);
    return Contains(s_contexts, context);
}

// Clearing the whole array first supplies the empty name at the end, also when the list is cut
// short at a name that does not fit.
void BuildCaptureList() {
    std::memset(s_captureList, 0, sizeof s_captureList);
    const PlatformAudioBackend* backend = ALC_GetAudioBackend();
    const int count = backend->captureDeviceCount ? backend->captureDeviceCount() : 0;
    size_t used = 0;
    for (int i = 0; i < count; ++i) {
        const char* name = backend->captureDeviceName(i);
        if (!name) continue;
        // Includes the zero byte. With 1000 bytes used, a name of 22 characters gives 1000 + 23 +
        // 1 = 1024 and fits; one of 23 does not.
        const size_t length = std::strlen(name) + 1;
        // Room for the name with its zero byte and the empty name that ends the list.
        if (used + length + 1 > sizeof s_captureList) {
            DebugConsole->Output("out of space for device string %d\n", i);
            return;
        }
        std::memcpy(s_captureList + used, name, length);
        used += length;
    }
}

// Searches the list as last built. Before the first query of ALC_CAPTURE_DEVICE_SPECIFIER it is
// all zeros, so no name matches and alcCaptureOpenDevice refuses.
bool InCaptureList(const char* name) {
    if (!name) return false;
    for (const char* entry = s_captureList; *entry; entry += std::strlen(entry) + 1)
        if (std::strcmp(entry, name) == 0) return true;
    return false;
}

} // namespace

// ---- Device base -----------------------------------------------------------------------------------

ALCdevice_struct::ALCdevice_struct() {
    Mutex_Create(&thread_.termMutex, "TermMutex");
    for (int i = 0; i < 9; ++i) channelMap[i] = 0;
    std::lock_guard<std::mutex> hold(s_registryLock);
    s_devices.push_back(this);
}

// Runs after the derived destructor. The null device has joined its thread by then, so the thread
// no longer needs the mutex and mix buffers freed here.
ALCdevice_struct::~ALCdevice_struct() {
    {
        std::lock_guard<std::mutex> hold(s_registryLock);
        Remove(s_devices, static_cast<const ALCdevice_struct*>(this));
    }
    Mutex_Destroy(&thread_.termMutex);
    MemoryManager_Free(mixBuffer);
    MemoryManager_Free(mixScratch);
}

// Sets the flag and returns without waiting; JoinThread does the waiting.
void ALCdevice_struct::RequestStop() {
    MutexLock hold(&thread_.termMutex);
    stopFlag_.store(true, std::memory_order_release);
}

// The stop flag must be set first, or the null device's loop goes on and the join never returns.
void ALCdevice_struct::JoinThread() {
    if (thread_.handle) Thread_Join(&thread_);
}

bool ALC_IsLiveDevice(const ALCdevice* device) {
    std::lock_guard<std::mutex> hold(s_registryLock);
    return Contains(s_devices, device);
}

void ALC_SetAudioBackend(const PlatformAudioBackend* backend) { s_backend.store(backend); }

const PlatformAudioBackend* ALC_GetAudioBackend() {
    const PlatformAudioBackend* backend = s_backend.load();
    return backend ? backend : Platform_AudioSystem();
}

// ---- Devices -----------------------------------------------------------------------------------------

ALCdevice* ALC_OpenNullDevice() {
    auto* device = new ALCdevice_null();
    device->open("null");
    ALu_SetUpPanning(device);
    // Must come before start: it allocates the block and sets the start time that the thread's
    // Pump works from.
    device->reset();
    device->start();
    return device;
}

ALCdevice* alcOpenDevice(const ALCchar* /*name: the default output always*/) {
    auto* device = new ALCdevice_output(ALC_GetAudioBackend());
    // Each step's failure is also in the error word; reading it clears what the open left there.
    bool ok = device->open(nullptr);
    // alGetError stands first so that it runs, and clears the word, even when ok is already false.
    // In the reset and start steps ok stands first, so that they are skipped after a failure.
    ok = alGetError() == AL_NO_ERROR && ok;
    if (ok) {
        ALu_SetUpPanning(device);
        ok = alGetError() == AL_NO_ERROR;
    }
    ok = ok && device->reset();
    ok = alGetError() == AL_NO_ERROR && ok;
    ok = ok && device->start();
    ok = alGetError() == AL_NO_ERROR && ok;
    if (ok) return device;
    // Both calls test for a stream first, so they also suit a device whose open failed.
    device->stop();
    device->close();
    delete device;
    ReleaseConsole->Output("Could not initialize audio output device.  Falling back to use dummy output.\n");
    return ALC_OpenNullDevice();
}

ALCboolean alcCloseDevice(ALCdevice* device) {
    if (!ALC_IsLiveDevice(device)) return AL_FALSE;
    // For the null device this only raises the flag; the delete below then waits for its thread to
    // end.
    device->stop();
    device->close();
    delete device;
    return AL_TRUE;
}

// Leaves the code in place, unlike alGetError, which clears what it returns.
ALCenum alcGetError(ALCdevice* device) { return ALC_IsLiveDevice(device) ? device->error : ALC_INVALID_DEVICE; }

const ALCchar* alcGetString(ALCdevice* device, ALCenum param) {
    switch (param) {
    case ALC_CAPTURE_DEVICE_SPECIFIER:
        if (device) {
            DebugConsole->Output("QBOpenAl alcGetString currently does not support getting the name of a device\n");
            return nullptr;
        }
        // The caller gets a pointer to static storage that the next such query overwrites.
        BuildCaptureList();
        return s_captureList;
    case ALC_DEVICE_SPECIFIER: return device ? "QBOpenAL Device" : nullptr;
    default: return nullptr;
    }
}

void alcGetIntegerv(ALCdevice* device, ALCenum param, ALCsizei size, ALCint* out) {
    if (param != ALC_CAPTURE_SAMPLES) {
        DebugConsole->Output("QBOpenAl alcGetIntegerv currently does not support parameter %d\n", param);
        return;
    }
    if (out && size >= 1 && ALC_IsLiveDevice(device)) *out = device->captureAvailable();
}

// ---- Contexts ----------------------------------------------------------------------------------------

ALCcontext* alcCreateContext(ALCdevice* device, const ALCint* /*attributes*/) {
    if (!ALC_IsLiveDevice(device)) return nullptr;
    auto* context = new ALContextRecord;
    Mutex_Create(&context->lock, "ALC");
    context->device = device;
    // Listed last, so that a lookup finds only contexts with their lock and device set. The new
    // context does not become current by itself.
    std::lock_guard<std::mutex> hold(s_registryLock);
    s_contexts.push_back(context);
    return context;
}

void alcDestroyContext(ALCcontext* context) {
    AL_LockMixGate();
    bool live;
    {
        std::lock_guard<std::mutex> hold(s_registryLock);
        // Test and removal share one hold of the lock, so of two calls with the same context only
        // one goes on to free it.
        live = Contains(s_contexts, context);
        if (live) Remove(s_contexts, static_cast<const ALContextRecord*>(context));
    }
    if (live && AL_CurrentContext() == context) AL_SetCurrentContext(nullptr);
    AL_UnlockMixGate();
    if (!live) return;
    // Wait for a call that still holds the context, then let its sources and buffers go with it.
    Mutex_Lock(&context->lock);
    AL_FreeContextObjects(context);
    Mutex_Unlock(&context->lock);
    Mutex_Destroy(&context->lock);
    delete context;
}

// Null is valid and leaves no context current. An unknown context returns false and changes
// nothing.
ALCboolean alcMakeContextCurrent(ALCcontext* context) {
    AL_LockMixGate();
    const bool valid = !context || LiveContext(context);
    if (valid) AL_SetCurrentContext(context);
    AL_UnlockMixGate();
    return valid ? AL_TRUE : AL_FALSE;
}

ALCcontext* alcGetCurrentContext() { return AL_CurrentContext(); }

ALCdevice* alcGetContextsDevice(ALCcontext* context) {
    // Held while the device field is read: destruction must take this lock to unregister the
    // context before it deletes it.
    std::lock_guard<std::mutex> hold(s_registryLock);
    return Contains(s_contexts, context) ? context->device : nullptr;
}

// ---- Capture -----------------------------------------------------------------------------------------

ALCdevice* alcCaptureOpenDevice(const ALCchar* name, ALCuint /*rate*/, ALCenum /*format*/, ALCsizei /*samples*/) {
    if (!InCaptureList(name)) {
        DebugConsole->Output("could not find device %s\n", name ? name : "(null)");
        return nullptr;
    }
    auto* device = new ALCdevice_capture(ALC_GetAudioBackend(), name);
    // The caller's rate, format and size are ignored. 32000 samples at 16000 Hz make a ring of two
    // seconds, 64000 bytes.
    if (device->captureOpen(16000, 32000)) return device;
    delete device;
    return nullptr;
}

ALCboolean alcCaptureCloseDevice(ALCdevice* device) {
    if (!ALC_IsLiveDevice(device)) return AL_FALSE;
    device->captureStop();
    device->captureClose();
    delete device;
    return AL_TRUE;
}

void alcCaptureStart(ALCdevice* device) {
    if (ALC_IsLiveDevice(device)) device->captureStart();
}

void alcCaptureStop(ALCdevice* device) {
    if (ALC_IsLiveDevice(device)) device->captureStop();
}

// May deliver fewer samples than asked for without saying so; callers ask for ALC_CAPTURE_SAMPLES
// first.
void alcCaptureSamples(ALCdevice* device, void* buffer, ALCsizei samples) {
    if (buffer && samples > 0 && ALC_IsLiveDevice(device)) device->captureRead(buffer, samples);
}
