// The software mixer: renders the current context's playing sources into a device's output block,
// then moves them on, and the spatialisation that gives each source one gain per output channel.
//
// A device's mix thread (or callback) calls ALu_MixPeriod and then ALu_AdvanceSources with the same
// frame count, once per period. Positions are a whole frame index into the current buffer and a
// 14-bit fraction; the step per output frame is pitch x Doppler ratio x buffer rate / device rate in
// 1/16384 frames. Positions are worked in 64 bits, and a step may cross any number of buffer ends
// (loops wrap as often as needed, queues move on buffer by buffer), so no pitch or buffer length makes
// the mixer read outside a buffer.
#pragma once
#include "audio/ALRecords.h"

#include <cstdint>

class ALCdevice_struct;

// Renders `frames` output frames in the device's format into `out`. False (out untouched) when no
// context is current.
bool ALu_MixPeriod(ALCdevice_struct* device, void* out, uint32_t frames);
// Moves the playing sources on by the frames of the period just mixed, handling buffer, queue and
// loop ends. Nothing when no context is current.
void ALu_AdvanceSources(ALCdevice_struct* device, uint32_t frames);

// The mixer's time of the last mix (microseconds of AL_Now, 0 before the first); the audio tick seeds
// it with the present while it is 0.
int64_t ALu_LastMixTime();
void ALu_SeedLastMixTime(int64_t now);
void ALu_ResetLastMixTime(); // tests

// Spatialisation. `out` gets one gain per output channel (9 slots, in output order) and, in out[9],
// the Doppler ratio. `gain` is the source's gain.
void ALu_SourceGains(const ALSourceRecord* source, const ALContextRecord* context, const ALCdevice_struct* device,
                     float gain, float out[10]);
// Sets the output channel count, channel map and pan table from the device's output format.
void ALu_SetUpPanning(ALCdevice_struct* device);
// Pan direction of (forward, right): 0 ahead, 128 right, 256 behind, 384 left.
int ALu_PanIndex(float forward, float right);
// The angle (radians, positive to the right) of a pan direction.
float ALu_PanAngle(int index);

// Speaker layout text ("fl=-30, fr=30, ..."): for each named speaker sets the angle of its slot in
// `angles` (radians); names as the slot list or its short forms. Unknown names and bad angles are
// reported on the debug console and skipped. The speaker list is then sorted by angle.
struct ALSpeakerLayout {
    int count = 0;
    float angle[9] = {};
    int slot[9] = {};
};
void ALu_ParseLayout(const char* settingName, const char* text, ALSpeakerLayout* layout);
// The lookup of the "layout" setting (answers empty unless a test sets one).
void ALu_SetLayoutSetting(const char* text);
