// The sound hardware layer: the lowest layer of the audio engine above the sound interface (AL.h).
// It opens the output device and the one context at start-up, closes them at shutdown, and turns
// RIFF/WAVE data held in memory into AL buffers.
//
// The audio engine owns the one `SoundHardware` object: it constructs it and calls Init before it
// creates its sources, and Quit when it shuts down. With audio switched off (-noaudio) Init opens
// the null device instead of the system's output, so a context is always current after Init and
// every AL call stays harmless; the engine itself skips its work while audio is off.
#pragma once
#include "audio/AL.h"

#include <cstdint>

class SoundHardware {
public:
    SoundHardware() = default;
    // Opens the device and context (the null device when audio is off); reports a pending AL error.
    // Returns 0 in every case.
    int Init();
    // Closes the context and the device when Init opened them.
    void Quit();

    float masterVolume = 1.0f;
};

// Audio switched off (the runner's -noaudio): Init then opens the null device.
void SoundHardware_SetAudioOff(bool off);
bool SoundHardware_AudioOff();

// Opens the default output (falling back to the null device), creates a context on it and makes it
// current. False when a device is already open or the context cannot be made.
bool SoundHardware_OpenDevice();
// Unselects, destroys and closes what OpenDevice made. False when nothing is open.
bool SoundHardware_CloseDevice();
bool SoundHardware_DeviceOpen();

// A new AL buffer holding the PCM of a RIFF/WAVE image (8 or 16-bit integer PCM, mono or stereo),
// or 0 when the data is refused. The buffer plays the samples where they are: `data` must outlive it.
// Nothing is read outside [data, data + length).
ALuint SoundHardware_BufferFromWAV(const void* data, uint32_t length);
// A new AL buffer over raw PCM (1 or 2 channels of 8 or 16 bits), or 0 (no buffer left behind).
ALuint SoundHardware_BufferFromPCM(const void* pcm, uint32_t size, int channels, int bits, int rate);
// Logs a pending AL error ("AL Error : %08x(%d)").
void SoundHardware_CheckALError();
