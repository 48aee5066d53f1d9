// Audio streams over SDL2 audio devices. Each open stream holds one reference on SDL's audio
// subsystem, so the subsystem lives exactly as long as something uses it.
#include "platform/PlatformAudio.h"

#include "platform/SdlApi.h"

#include <mutex>
#include <string>
#include <vector>

// Opens SDL audio devices and passes their data to the callback given at opening. Open makes the
// stream record and hands its address to SDL as user data; Trampoline turns that pointer back into
// the stream on each callback, so the record must outlive the device. A stream that Open returns
// keeps its subsystem reference until Close. CaptureDeviceCount refills a name list under a lock,
// and CaptureDeviceName answers from that list without asking SDL. Callers reach all of it through
// the kSystem table.
struct PlatformAudioStream {
    SDL_AudioDeviceID id = 0;
    PlatformAudioCallback callback = nullptr;
    void* user = nullptr;
};

namespace {

std::mutex s_namesLock;
std::vector<std::string> s_captureNames;

void SDLCALL Trampoline(void* userdata, Uint8* data, int len) {
    auto* stream = static_cast<PlatformAudioStream*>(userdata);
    stream->callback(stream->user, data, len);
}

bool InitAudio() { return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0; }

PlatformAudioStream* Open(const char* name, bool capture, const PlatformAudioSpec* want, PlatformAudioSpec* obtained,
                          PlatformAudioCallback callback, void* user) {
    if (!want || !callback || !InitAudio()) return nullptr;
    auto* stream = new PlatformAudioStream;
    stream->callback = callback;
    stream->user = user;
    SDL_AudioSpec asked{};
    asked.freq = want->rate;
    asked.format = want->sampleType == PLATFORM_AUDIO_FLOAT ? AUDIO_F32SYS : AUDIO_S16SYS;
    asked.channels = static_cast<Uint8>(want->channels);
    asked.samples = static_cast<Uint16>(want->periodFrames);
    asked.callback = Trampoline;
    asked.userdata = stream;
    SDL_AudioSpec got{};
    // No allowed changes: SDL converts between this format and the hardware's.
    stream->id = SDL_OpenAudioDevice(name, capture ? 1 : 0, &asked, &got, 0);
    // Id 0 is SDL's failure value. The reference taken by InitAudio goes back here, since no
    // stream is left for Close to release it.
    if (stream->id == 0) {
        delete stream;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    if (obtained) {
        *obtained = *want;
        // Rate, channels and sample type equal the request because SDL converts; the period is the
        // one value that may come back different.
        obtained->periodFrames = got.samples;
    }
    return stream;
}

PlatformAudioStream* OpenOutput(const PlatformAudioSpec* want, PlatformAudioSpec* obtained,
                                PlatformAudioCallback callback, void* user) {
    return Open(nullptr, false, want, obtained, callback, user);
}

PlatformAudioStream* OpenCapture(const char* name, const PlatformAudioSpec* want, PlatformAudioSpec* obtained,
                                 PlatformAudioCallback callback, void* user) {
    if (!name) return nullptr;
    return Open(name, true, want, obtained, callback, user);
}

void Pause(PlatformAudioStream* stream, bool paused) {
    if (stream) SDL_PauseAudioDevice(stream->id, paused ? 1 : 0);
}

void Close(PlatformAudioStream* stream) {
    if (!stream) return;
    // Closing the device waits for a running callback, so the stream may be freed only after it.
    SDL_CloseAudioDevice(stream->id);
    delete stream;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

int32_t CaptureDeviceCount() {
    std::lock_guard<std::mutex> hold(s_namesLock);
    // Cleared before SDL starts, so a failed start leaves an empty list that agrees with the 0
    // returned.
    s_captureNames.clear();
    if (!InitAudio()) return 0;
    int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        // A missing name still takes a slot, so index i in the list stays SDL's index i.
        s_captureNames.emplace_back(name ? name : "");
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return static_cast<int32_t>(s_captureNames.size());
}

const char* CaptureDeviceName(int32_t index) {
    std::lock_guard<std::mutex> hold(s_namesLock);
    if (index < 0 || index >= static_cast<int32_t>(s_captureNames.size())) return nullptr;
    return s_captureNames[static_cast<size_t>(index)].c_str();
}

const PlatformAudioBackend kSystem = {
    "sdl", OpenOutput, OpenCapture, Pause, Close, CaptureDeviceCount, CaptureDeviceName,
};

} // namespace

const PlatformAudioBackend* Platform_AudioSystem() { return &kSystem; }
