// Recording: the capture device list, recorders opened at 16000 Hz mono 16-bit, and the tick step that
// hands what was captured to the game as a new binary buffer in the recording event.
#include "audio/AudioEngine.h"
#include "foundation/Async.h"
#include "foundation/Buffer.h"
#include "foundation/Console.h"

#include <cstring>

namespace {

// Captures sound from input devices and passes it on in pieces. Audio_GetRecorderCount must run
// first, since it fills the device list that the other calls index. Audio_StartRecording opens a
// device and returns a recorder slot, which is a different number from the device index and is
// what Audio_StopRecording takes. Audio_UpdateRecorders polls each recorder and posts its samples
// in a fresh buffer.
struct AudioRecorder {
    int32_t rate = 16000;
    ALenum format = AL_FORMAT_MONO16;
    std::string deviceName;
    bool recording = false;
    ALCdevice* device = nullptr;
};

std::vector<std::string> s_devices;
std::vector<AudioRecorder*> s_recorders;

// Matches by name because the list is rebuilt on each count, so an index may come to mean another
// device while a recorder is open.
AudioRecorder* FindRecorder(int32_t d) {
    if (d < 0 || d >= int32_t(s_devices.size())) return nullptr;
    for (AudioRecorder* r : s_recorders)
        if (r && r->deviceName == s_devices[size_t(d)]) return r;
    return nullptr;
}

void CloseRecorder(size_t slot) {
    AudioRecorder* r = s_recorders[slot];
    alcCaptureStop(r->device);
    alcCaptureCloseDevice(r->device);
    delete r;
    // The slot is emptied, not erased, so the ids of the other recorders still hold.
    s_recorders[slot] = nullptr;
}

} // namespace

int32_t Audio_GetRecorderCount() {
    s_devices.clear();
    // The driver returns the names back to back, each ended by a zero byte, with an empty name
    // closing the list. For "Mic", "Line" the pointer moves 4 bytes, then 5, and stops at the
    // extra zero.
    if (const ALCchar* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER))
        for (const char* p = list; *p; p += std::strlen(p) + 1) s_devices.emplace_back(p);
    return int32_t(s_devices.size());
}

int32_t Audio_GetRecorderInfo(int32_t d) {
    const int32_t count = int32_t(s_devices.size());
    if (d < 0 || d > count) {
        DebugConsole->Output("audio_get_recorder_info: device %d not available\n", d);
        return -1;
    }
    // An index equal to the count is refused like any other bad one and differs only in its
    // message: with 2 devices, 0 and 1 are valid.
    if (d == count) {
        DebugConsole->Output("audio_get_recorder_info: device %d no longer attached\n", d);
        return -1;
    }
    // The caller receives a map id. Format 4 and channels 0 are the codes Audio_CreateBufferSound
    // reads as 16-bit mono, so captured data can be played with them unchanged.
    const DSMapPair pairs[] = {{"name", 0, s_devices[size_t(d)].c_str()},
                               {"index", double(d), nullptr},
                               {"data_format", 4, nullptr},
                               {"sample_rate", 16000, nullptr},
                               {"channels", 0, nullptr}};
    return DS_MapCreateFromPairs(pairs, 5);
}

int32_t Audio_StartRecording(int32_t d) {
    const int32_t count = int32_t(s_devices.size());
    if (d < 0 || d > count) {
        DebugConsole->Output("audio_start_recording: device %d out of range\n", d);
        return -1;
    }
    if (d == count) {
        DebugConsole->Output("audio_start_recording: device %d not available\n", d);
        return -1;
    }
    AudioRecorder* r = FindRecorder(d);
    if (r && r->recording) {
        DebugConsole->Output("audio_start_recording: device %d already recording\n", d);
        return -1;
    }
    if (!r) {
        size_t slot = 0;
        while (slot < s_recorders.size() && s_recorders[slot]) ++slot;
        if (slot == s_recorders.size()) s_recorders.push_back(nullptr);
        const std::string& name = s_devices[size_t(d)];
        // The last argument is the capture buffer in samples: 32000 at 16000 Hz holds two seconds,
        // so the update must come round sooner than that or sound is lost.
        ALCdevice* device = alcCaptureOpenDevice(name.c_str(), 16000, AL_FORMAT_MONO16, 32000);
        Audio_CheckALError("alcCaptureOpenDevice");
        if (!device) {
            DebugConsole->Output("audio_start_recording : Unable to open recording device '%s'\n", name.c_str());
            // The reserved slot stays null and serves the next recorder.
            return -1;
        }
        r = new AudioRecorder;
        r->deviceName = name;
        r->device = device;
        s_recorders[slot] = r;
    }
    alcCaptureStart(r->device);
    Audio_CheckALError("alcCaptureStart");
    r->recording = true;
    for (size_t slot = 0; slot < s_recorders.size(); ++slot)
        if (s_recorders[slot] == r) return int32_t(slot);
    DebugConsole->Output("audio_start_recording: error finding recording device\n");
    return -1;
}

// Expects the slot from Audio_StartRecording. The recorder is closed and deleted, so a second stop
// lands in the error message.
int32_t Audio_StopRecording(int32_t r) {
    if (r >= 0 && r < int32_t(s_recorders.size()) && s_recorders[size_t(r)] && s_recorders[size_t(r)]->recording) {
        CloseRecorder(size_t(r));
        return 0;
    }
    DebugConsole->Output("audio_stop_recording : recorder %d is not currently recording\n", r);
    return -1;
}

void Audio_UpdateRecorders() {
    for (size_t slot = 0; slot < s_recorders.size(); ++slot) {
        AudioRecorder* r = s_recorders[slot];
        if (!r || !r->recording) continue;
        // If the query leaves n untouched, -1 fails the test below and nothing is read.
        ALCint n = -1;
        alcGetIntegerv(r->device, ALC_CAPTURE_SAMPLES, 1, &n);
        // Waits for more than a tenth of a second, so 1600 samples are left in the device and 1601
        // are taken.
        if (!(float(n) / float(r->rate) > 0.1f)) continue;
        // Each mono 16-bit sample takes two bytes, while alcCaptureSamples below counts in
        // samples.
        const int32_t id = Buffer_Create(2 * n, buffer_fast, 0);
        IBuffer* b = Buffer_Get(id);
        if (!b) continue;
        alcCaptureSamples(r->device, b->Data(), n);
        b->SetUsedSize(2 * n < b->Size() ? 2 * n : b->Size());
        const DSMapPair pairs[] = {{"buffer_id", double(id), nullptr},
                                   {"channel_index", double(slot), nullptr},
                                   {"data_len", double(2 * n), nullptr}};
        Async_PostEventWithBuffer(DS_MapCreateFromPairs(pairs, 3), 73, id);
    }
}

void Audio_StopAllRecorders() {
    for (size_t slot = 0; slot < s_recorders.size(); ++slot)
        if (s_recorders[slot]) CloseRecorder(slot);
    s_recorders.clear();
    // With the list empty, each device index is refused until Audio_GetRecorderCount runs again.
    s_devices.clear();
}
