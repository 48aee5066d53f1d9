// The program's own OpenAL-style sound interface: the published al/alc names and enumerant values,
// implemented in this folder over the software mixer (ALu) and the output devices (ALCdevice).
//
// What is here is what the audio engine uses, with three engine extensions: listener masks
// (alSetPlayListenerMask, alSourceListenerMask), a per-source distance model (AL_DISTANCE_MODEL on a
// source) and an unpanned flag (AL_SOURCE_UNPANNED).
//
// Every al* call acts on the one current context (alcMakeContextCurrent) and holds that context's
// "ALC" lock for its whole run; the device's mix thread holds the same lock while it reads and moves
// the sources, so a change lands between two mix periods, never inside one. Calls made while no
// context is current do nothing (queries leave their output untouched).
//
// Errors: every failing call records one code; alGetError returns the last one recorded and clears
// it. The word belongs to the current context and is read and written under its lock (codes recorded
// while no context is current go to a process-wide word that alGetError also reads).
//
// Buffers never copy samples: alBufferData keeps a pointer to the caller's memory, which must stay
// valid while the buffer exists (alBufferSetDecoded hands the memory to the buffer, which then frees
// it through the memory manager when deleted). A buffer that a source plays or has queued cannot be
// deleted (AL_INVALID_OPERATION).
#pragma once
#include <cstdint>

using ALboolean = uint8_t;
using ALchar = char;
using ALint = int32_t;
using ALuint = uint32_t;
using ALsizei = int32_t;
using ALenum = int32_t;
using ALfloat = float;
using ALCboolean = uint8_t;
using ALCchar = char;
using ALCint = int32_t;
using ALCuint = uint32_t;
using ALCsizei = int32_t;
using ALCenum = int32_t;

class ALCdevice_struct;
struct ALContextRecord;
using ALCdevice = ALCdevice_struct;
using ALCcontext = ALContextRecord;

// Booleans and errors.
constexpr ALenum AL_NONE = 0;
constexpr ALboolean AL_FALSE = 0;
constexpr ALboolean AL_TRUE = 1;
constexpr ALenum AL_NO_ERROR = 0;
constexpr ALenum AL_INVALID_NAME = 0xA001;
constexpr ALenum AL_INVALID_ENUM = 0xA002;
constexpr ALenum AL_INVALID_VALUE = 0xA003;
constexpr ALenum AL_INVALID_OPERATION = 0xA004;

// Source and listener parameters.
constexpr ALenum AL_SOURCE_RELATIVE = 0x202;
constexpr ALenum AL_CONE_INNER_ANGLE = 0x1001;
constexpr ALenum AL_CONE_OUTER_ANGLE = 0x1002;
constexpr ALenum AL_PITCH = 0x1003;
constexpr ALenum AL_POSITION = 0x1004;
constexpr ALenum AL_DIRECTION = 0x1005;
constexpr ALenum AL_VELOCITY = 0x1006;
constexpr ALenum AL_LOOPING = 0x1007;
constexpr ALenum AL_BUFFER = 0x1009;
constexpr ALenum AL_GAIN = 0x100A;
constexpr ALenum AL_MIN_GAIN = 0x100D;
constexpr ALenum AL_MAX_GAIN = 0x100E;
constexpr ALenum AL_ORIENTATION = 0x100F;
constexpr ALenum AL_SOURCE_STATE = 0x1010;
constexpr ALenum AL_INITIAL = 0x1011;
constexpr ALenum AL_PLAYING = 0x1012;
constexpr ALenum AL_PAUSED = 0x1013;
constexpr ALenum AL_STOPPED = 0x1014;
constexpr ALenum AL_BUFFERS_QUEUED = 0x1015;
constexpr ALenum AL_BUFFERS_PROCESSED = 0x1016;
constexpr ALenum AL_REFERENCE_DISTANCE = 0x1020;
constexpr ALenum AL_ROLLOFF_FACTOR = 0x1021;
constexpr ALenum AL_CONE_OUTER_GAIN = 0x1022;
constexpr ALenum AL_MAX_DISTANCE = 0x1023;
constexpr ALenum AL_SEC_OFFSET = 0x1024;
constexpr ALenum AL_SAMPLE_OFFSET = 0x1025;
constexpr ALenum AL_BYTE_OFFSET = 0x1026;
constexpr ALenum AL_SOURCE_TYPE = 0x1027;
constexpr ALenum AL_UNDETERMINED = 0x1030;
constexpr ALenum AL_DOPPLER_FACTOR = 0xC000;
constexpr ALenum AL_DISTANCE_MODEL = 0xD000;  // on a source: the source's own model
constexpr ALenum AL_SOURCE_UNPANNED = 0xE000; // on a source: no panning, no Doppler shift

// Distance models.
constexpr ALenum AL_INVERSE_DISTANCE = 0xD001;
constexpr ALenum AL_INVERSE_DISTANCE_CLAMPED = 0xD002;
constexpr ALenum AL_LINEAR_DISTANCE = 0xD003;
constexpr ALenum AL_LINEAR_DISTANCE_CLAMPED = 0xD004;
constexpr ALenum AL_EXPONENT_DISTANCE = 0xD005;
constexpr ALenum AL_EXPONENT_DISTANCE_CLAMPED = 0xD006;

// Buffer queries.
constexpr ALenum AL_FREQUENCY = 0x2001;
constexpr ALenum AL_BITS = 0x2002;
constexpr ALenum AL_CHANNELS = 0x2003;
constexpr ALenum AL_SIZE = 0x2004;

// Sample formats (see ALFormat.h for their widths and channel counts).
constexpr ALenum AL_FORMAT_MONO8 = 0x1100;
constexpr ALenum AL_FORMAT_MONO16 = 0x1101;
constexpr ALenum AL_FORMAT_STEREO8 = 0x1102;
constexpr ALenum AL_FORMAT_STEREO16 = 0x1103;
constexpr ALenum AL_FORMAT_QUAD8 = 0x1204;
constexpr ALenum AL_FORMAT_QUAD16 = 0x1205;
constexpr ALenum AL_FORMAT_QUAD32 = 0x1206;
constexpr ALenum AL_FORMAT_51CHN8 = 0x120A;
constexpr ALenum AL_FORMAT_51CHN16 = 0x120B;
constexpr ALenum AL_FORMAT_51CHN32 = 0x120C;
constexpr ALenum AL_FORMAT_61CHN8 = 0x120D;
constexpr ALenum AL_FORMAT_61CHN16 = 0x120E;
constexpr ALenum AL_FORMAT_61CHN32 = 0x120F;
constexpr ALenum AL_FORMAT_71CHN8 = 0x1210;
constexpr ALenum AL_FORMAT_71CHN16 = 0x1211;
constexpr ALenum AL_FORMAT_71CHN32 = 0x1212;
constexpr ALenum AL_FORMAT_QUAD8_LOKI = 0x10004;
constexpr ALenum AL_FORMAT_QUAD16_LOKI = 0x10005;
constexpr ALenum AL_FORMAT_MONO_FLOAT32 = 0x10010;
constexpr ALenum AL_FORMAT_STEREO_FLOAT32 = 0x10011;
constexpr ALenum AL_FORMAT_MONO_DOUBLE_EXT = 0x10012;
constexpr ALenum AL_FORMAT_STEREO_DOUBLE_EXT = 0x10013;

// Device-level names.
constexpr ALCenum ALC_NO_ERROR = 0;
constexpr ALCenum ALC_INVALID_DEVICE = 0xA001;
constexpr ALCenum ALC_INVALID_CONTEXT = 0xA002;
constexpr ALCenum ALC_CAPTURE_DEVICE_SPECIFIER = 0x310;
constexpr ALCenum ALC_CAPTURE_SAMPLES = 0x312;
constexpr ALCenum ALC_DEVICE_SPECIFIER = 0x1005;

// Context and listener.
void alDistanceModel(ALenum model);
void alListener3f(ALenum param, ALfloat x, ALfloat y, ALfloat z);
void alListenerf(ALenum param, ALfloat value);
void alListenerfv(ALenum param, const ALfloat* values);
void alSetPlayListenerMask(ALuint mask);
ALenum alGetError();

// Sources.
void alGenSources(ALsizei count, ALuint* ids);
void alDeleteSources(ALsizei count, const ALuint* ids);
void alSourcef(ALuint source, ALenum param, ALfloat value);
void alSource3f(ALuint source, ALenum param, ALfloat x, ALfloat y, ALfloat z);
void alSourcei(ALuint source, ALenum param, ALint value);
void alSourceListenerMask(ALuint source, ALuint mask);
void alGetSourcef(ALuint source, ALenum param, ALfloat* out);
void alGetSourcei(ALuint source, ALenum param, ALint* out);
void alSourcePlay(ALuint source);
void alSourcePlayv(ALsizei count, const ALuint* ids);
void alSourcePause(ALuint source);
void alSourceStop(ALuint source);
void alSourceQueueBuffers(ALuint source, ALsizei count, const ALuint* ids);
void alSourceUnqueueBuffers(ALuint source, ALsizei count, ALuint* ids);

// Buffers.
void alGenBuffers(ALsizei count, ALuint* ids);
void alDeleteBuffers(ALsizei count, const ALuint* ids);
void alBufferData(ALuint buffer, ALenum format, const void* data, ALsizei size, ALsizei rate);
void alGetBufferi(ALuint buffer, ALenum param, ALint* out);
ALboolean alIsBuffer(ALuint buffer);
void alBufferLabel(ALuint buffer, const char* text);
void alBufferSetDecoded(ALuint buffer);

// Devices and contexts.
ALCdevice* alcOpenDevice(const ALCchar* name);
ALCboolean alcCloseDevice(ALCdevice* device);
ALCcontext* alcCreateContext(ALCdevice* device, const ALCint* attributes);
void alcDestroyContext(ALCcontext* context);
ALCboolean alcMakeContextCurrent(ALCcontext* context);
ALCcontext* alcGetCurrentContext();
ALCdevice* alcGetContextsDevice(ALCcontext* context);
ALCenum alcGetError(ALCdevice* device);
const ALCchar* alcGetString(ALCdevice* device, ALCenum param);
void alcGetIntegerv(ALCdevice* device, ALCenum param, ALCsizei size, ALCint* out);

// Capture.
// The capture device always records 16000 frames a second, mono, signed 16-bit, into a ring of
// 32000 samples: rate, format and samples are accepted and not used.
ALCdevice* alcCaptureOpenDevice(const ALCchar* name, ALCuint rate, ALCenum format, ALCsizei samples);
ALCboolean alcCaptureCloseDevice(ALCdevice* device);
void alcCaptureStart(ALCdevice* device);
void alcCaptureStop(ALCdevice* device);
void alcCaptureSamples(ALCdevice* device, void* buffer, ALCsizei samples);
