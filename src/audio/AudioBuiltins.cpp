// The audio built-in functions: MCI_command and the audio_* family, each reading its arguments, calling one
// engine operation and writing its result.
//
// Under -noaudio every one returns at once without touching its result, except MCI_command,
// audio_system_is_available, audio_sound_is_playable and audio_stop_recording. Results are reals (booleans 1
// or 0) except the texts of MCI_command, audio_get_name and audio_group_name.
#include "audio/AudioEngine.h"
#include "audio/AudioMusic.h"
#include "foundation/Console.h"
#include "value/ArgGetters.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"

namespace {

using Args = RValue*;

// Connects named built-in functions to the audio engine. Audio_RegisterBuiltins adds each handler
// under its name, and as the handlers sit in an unnamed namespace, that table is their only way
// out. A call runs from the argument readers I, F and RF through one engine operation to Real or
// Text, which store the answer. The handlers keep no state of their own, and one that calls
// neither writer leaves the result as its caller prepared it.
void Real(RValue& result, double value) {
    RValue_Free(&result);
    result = RValue_MakeReal(value);
}

// The text travels as a C string, so anything after an embedded zero character is lost.
void Text(RValue& result, const std::string& text) { RValue_SetString(&result, text.c_str()); }

// The sync group and debug rows without a result still make it a real.
void RealKind(RValue& result) { Real(result, 0.0); }

// Short reader for whole-number arguments: handles, indexes and flags. Its parameters are the
// argument array, the argument count and the zero-based position.
int32_t I(Args a, int n, int i) { return Arg_GetInt32(a, n, i); }
// Asks the getter for a float directly, whereas RF reads a double and narrows it here. The two go
// through different getters, so swapping them in a handler changes which conversion applies.
float F(Args a, int n, int i) { return Arg_GetFloat(a, n, i); }
float RF(Args a, int n, int i) { return float(Arg_GetReal(a, n, i)); }

// Gives each handler the same signature. The two instance parameters have no names because no
// handler uses them; the bodies rely on the names result, argc and args.
#define AUDIO_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
// Returns from the handler that contains it, so it has to stand before any argument is read or any
// engine call is made. The semicolon comes from the place of use.
#define NOAUDIO_RETURN                                                                                                 \
    if (Audio_NoAudio()) return

// Has no -noaudio test, so the command text reaches Music_Command in either case and its answer
// always becomes the result.
AUDIO_BUILTIN(F_MCICommand) { Text(result, Music_Command(Arg_GetString(args, argc, 0))); }

// Writes straight into the listener record. Without a listener nothing is read or stored, and the
// result stays untouched either way.
AUDIO_BUILTIN(F_ListenerPosition) {
    NOAUDIO_RETURN;
    if (AudioListener* l = Audio_Listener())
        l->x = RF(args, argc, 0), l->y = RF(args, argc, 1), l->z = RF(args, argc, 2);
}

AUDIO_BUILTIN(F_ListenerVelocity) {
    NOAUDIO_RETURN;
    if (AudioListener* l = Audio_Listener())
        l->vx = RF(args, argc, 0), l->vy = RF(args, argc, 1), l->vz = RF(args, argc, 2);
}

// Shared by both orientation functions. `first` is the position of the first of six numbers, the
// look vector followed by the up vector: 0 for the form without a listener index, 1 for the form
// that has one.
void SetOrientation(Args args, int argc, int first) {
    if (AudioListener* l = Audio_Listener()) {
        l->lookX = RF(args, argc, first), l->lookY = RF(args, argc, first + 1), l->lookZ = RF(args, argc, first + 2);
        l->upX = RF(args, argc, first + 3), l->upY = RF(args, argc, first + 4), l->upZ = RF(args, argc, first + 5);
    }
}

AUDIO_BUILTIN(F_ListenerOrientation) {
    NOAUDIO_RETURN;
    SetOrientation(args, argc, 0);
}

// The first argument is the emitter's handle, the next three are the coordinates; whether the
// emitter exists is not checked at this level.
AUDIO_BUILTIN(F_EmitterPosition) {
    NOAUDIO_RETURN;
    Audio_EmitterPosition(I(args, argc, 0), RF(args, argc, 1), RF(args, argc, 2), RF(args, argc, 3));
}

AUDIO_BUILTIN(F_EmitterVelocity) {
    NOAUDIO_RETURN;
    Audio_EmitterVelocity(I(args, argc, 0), RF(args, argc, 1), RF(args, argc, 2), RF(args, argc, 3));
}

// Reports whether the engine is enabled, unlike F_SystemIsAvailable, which answers 1 whatever the
// state.
AUDIO_BUILTIN(F_System) {
    NOAUDIO_RETURN;
    Real(result, Audio_IsEnabled());
}

// The number stored here is the handle that the other emitter functions take as their first
// argument.
AUDIO_BUILTIN(F_EmitterCreate) {
    NOAUDIO_RETURN;
    Real(result, Audio_EmitterCreate());
}

AUDIO_BUILTIN(F_EmitterFree) {
    NOAUDIO_RETURN;
    Audio_EmitterFree(I(args, argc, 0));
}

// The third argument is a flag that is on only above 0, so -1 counts as off just like 0. The other
// flags read with > 0 in these handlers follow the same rule.
AUDIO_BUILTIN(F_PlaySound) {
    NOAUDIO_RETURN;
    Real(result, Audio_PlaySound(I(args, argc, 0), RF(args, argc, 1), I(args, argc, 2) > 0));
}

// Hands the arguments on in the order received, with the flag in third place and a float last.
AUDIO_BUILTIN(F_PlaySoundOn) {
    NOAUDIO_RETURN;
    Real(result, Audio_PlaySoundOn(I(args, argc, 0), I(args, argc, 1), I(args, argc, 2) > 0, RF(args, argc, 3)));
}

// Nine arguments: a handle, six floats, the flag at position 7 and a last float at position 8. C++
// does not fix the order in which the readers run, so none of them may depend on another having
// run first.
AUDIO_BUILTIN(F_PlaySoundAt) {
    NOAUDIO_RETURN;
    Real(result,
         Audio_PlaySoundAt(I(args, argc, 0), RF(args, argc, 1), RF(args, argc, 2), RF(args, argc, 3), RF(args, argc, 4),
                           RF(args, argc, 5), RF(args, argc, 6), I(args, argc, 7) > 0, RF(args, argc, 8)));
}

// The model number is passed on exactly as read.
AUDIO_BUILTIN(F_FalloffSetModel) {
    NOAUDIO_RETURN;
    Audio_SetFalloffModel(I(args, argc, 0));
}

// Stores no result, so a caller cannot tell from it whether the handle matched anything. Pausing
// and resuming behave the same way.
AUDIO_BUILTIN(F_StopSound) {
    NOAUDIO_RETURN;
    Audio_StopSound(I(args, argc, 0));
}

AUDIO_BUILTIN(F_PauseSound) {
    NOAUDIO_RETURN;
    Audio_PauseSound(I(args, argc, 0));
}

AUDIO_BUILTIN(F_ResumeSound) {
    NOAUDIO_RETURN;
    Audio_ResumeSound(I(args, argc, 0));
}

AUDIO_BUILTIN(F_PauseAll) {
    NOAUDIO_RETURN;
    Audio_PauseAll();
}

AUDIO_BUILTIN(F_ResumeAll) {
    NOAUDIO_RETURN;
    Audio_ResumeAll();
}

// The engine's yes or no is spelled out as 1 or 0, because results are stored as reals.
AUDIO_BUILTIN(F_IsPlaying) {
    NOAUDIO_RETURN;
    Real(result, Audio_IsPlaying(I(args, argc, 0)) ? 1 : 0);
}

AUDIO_BUILTIN(F_IsPaused) {
    NOAUDIO_RETURN;
    Real(result, Audio_IsPaused(I(args, argc, 0)) ? 1 : 0);
}

AUDIO_BUILTIN(F_Exists) {
    NOAUDIO_RETURN;
    Real(result, Audio_Exists(I(args, argc, 0)) ? 1 : 0);
}

// Answers 1 even under -noaudio, so it cannot be used to find out whether sound will be heard.
AUDIO_BUILTIN(F_SystemIsAvailable) { Real(result, 1); }

// Makes the same engine test as F_Exists but skips the -noaudio return, so the caller gets a
// written result in every mode.
AUDIO_BUILTIN(F_SoundIsPlayable) { Real(result, Audio_Exists(I(args, argc, 0)) ? 1 : 0); }

// The form without a listener index; it always sets the gain of listener 0. F_SetMasterGain takes
// the index from its first argument.
AUDIO_BUILTIN(F_MasterGain) {
    NOAUDIO_RETURN;
    Audio_SetMasterGain(0, RF(args, argc, 0));
}

AUDIO_BUILTIN(F_EmitterExists) {
    NOAUDIO_RETURN;
    Real(result, Audio_EmitterExists(I(args, argc, 0)) ? 1 : 0);
}

// Stores the engine's type number unchanged.
AUDIO_BUILTIN(F_GetType) {
    NOAUDIO_RETURN;
    Real(result, Audio_GetType(I(args, argc, 0)));
}

AUDIO_BUILTIN(F_EmitterGain) {
    NOAUDIO_RETURN;
    Audio_EmitterGain(I(args, argc, 0), RF(args, argc, 1));
}

AUDIO_BUILTIN(F_EmitterPitch) {
    NOAUDIO_RETURN;
    Audio_EmitterPitch(I(args, argc, 0), RF(args, argc, 1));
}

// Three floats follow the emitter's handle and are passed on in the order given.
AUDIO_BUILTIN(F_EmitterFalloff) {
    NOAUDIO_RETURN;
    Audio_EmitterFalloff(I(args, argc, 0), RF(args, argc, 1), RF(args, argc, 2), RF(args, argc, 3));
}

AUDIO_BUILTIN(F_ChannelNum) {
    NOAUDIO_RETURN;
    Audio_SetChannelCount(I(args, argc, 0));
}

// Builds a handler that only prints a notice, reading no arguments and storing no result. `text`
// must be a string literal, since it is joined to the message at compile time, and it becomes part
// of the format string, so it must not contain a percent sign.
#define DEPRECATED_MUSIC(fn, text)                                                                                     \
    AUDIO_BUILTIN(fn) {                                                                                                \
        NOAUDIO_RETURN;                                                                                                \
        DebugConsole->Output(text " :: deprecated function\n");                                                        \
    }
// Expands to a whole handler that prints "audio_play_music :: deprecated function".
DEPRECATED_MUSIC(F_PlayMusic, "audio_play_music")
DEPRECATED_MUSIC(F_StopMusic, "audio_stop_music")
DEPRECATED_MUSIC(F_PauseMusic, "audio_pause_music")
DEPRECATED_MUSIC(F_ResumeMusic, "audio_resume_music")
DEPRECATED_MUSIC(F_MusicGain, "audio_music_gain")

AUDIO_BUILTIN(F_MusicIsPlaying) {
    NOAUDIO_RETURN;
    // Written out instead of using DEPRECATED_MUSIC because this function has to give an answer as
    // well.
    DebugConsole->Output("audio_music_is_playing :: deprecated function\n");
    // A caller that polls for music to end sees it as not playing and moves on.
    Real(result, 0);
}

// The gain is read with F and the third argument as a whole number, so a fraction in the latter
// does not reach the engine.
AUDIO_BUILTIN(F_SoundGain) {
    NOAUDIO_RETURN;
    Audio_SoundGain(I(args, argc, 0), F(args, argc, 1), I(args, argc, 2));
}

AUDIO_BUILTIN(F_SoundPitch) {
    NOAUDIO_RETURN;
    Audio_SetPitch(I(args, argc, 0), F(args, argc, 1));
}

AUDIO_BUILTIN(F_StopAll) {
    NOAUDIO_RETURN;
    Audio_StopAll(false);
}

// The length is stored as the engine gives it, with no change of unit here.
AUDIO_BUILTIN(F_SoundLength) {
    NOAUDIO_RETURN;
    Real(result, Audio_GetLength(I(args, argc, 0)));
}

// The emitter getters: the stored value of an emitter in the table, else the neutral one.
template <float AudioEmitter::*Field, int Neutral>
AUDIO_BUILTIN(F_EmitterGet) {
    NOAUDIO_RETURN;
    // The emitter table is consulted only while the engine is active; an inactive engine and an
    // unknown handle both end up as null.
    AudioEmitter* e = Audio_Active() ? Audio_GetEmitter(I(args, argc, 0)) : nullptr;
    // For a null emitter the template's Neutral is the answer: 1 for pitch, 0 for gain, position
    // and velocity. Stored values are floats widened to double, so a gain set to 0.1 reads back as
    // about 0.1000000015 and should not be compared for exact equality.
    Real(result, e ? double(e->*Field) : double(Neutral));
}

// Only listener 0 is accepted; another index is ignored without a message. The coordinates start
// at position 1, one later than in F_ListenerPosition.
AUDIO_BUILTIN(F_ListenerSetPosition) {
    NOAUDIO_RETURN;
    if (AudioListener* l = Audio_Listener(); l && I(args, argc, 0) == 0)
        l->x = RF(args, argc, 1), l->y = RF(args, argc, 2), l->z = RF(args, argc, 3);
}

AUDIO_BUILTIN(F_ListenerSetVelocity) {
    NOAUDIO_RETURN;
    if (AudioListener* l = Audio_Listener(); l && I(args, argc, 0) == 0)
        l->vx = RF(args, argc, 1), l->vy = RF(args, argc, 2), l->vz = RF(args, argc, 3);
}

// The index test is made here, while the null test for the listener is left to SetOrientation.
AUDIO_BUILTIN(F_ListenerSetOrientation) {
    NOAUDIO_RETURN;
    if (I(args, argc, 0) == 0) SetOrientation(args, argc, 1);
}

AUDIO_BUILTIN(F_ListenerGetData) {
    NOAUDIO_RETURN;
    Real(result, Audio_ListenerGetData(I(args, argc, 0)));
}

// Unlike the listener setters above, this passes the index on without comparing it to 0.
AUDIO_BUILTIN(F_SetMasterGain) {
    NOAUDIO_RETURN;
    Audio_SetMasterGain(I(args, argc, 0), RF(args, argc, 1));
}

AUDIO_BUILTIN(F_GetMasterGain) {
    NOAUDIO_RETURN;
    Real(result, Audio_GetMasterGain(I(args, argc, 0)));
}

// Reads back through the engine and not from any value kept here; the same goes for the pitch.
AUDIO_BUILTIN(F_SoundGetGain) {
    NOAUDIO_RETURN;
    Real(result, Audio_GetGain(I(args, argc, 0)));
}

AUDIO_BUILTIN(F_SoundGetPitch) {
    NOAUDIO_RETURN;
    Real(result, Audio_GetPitch(I(args, argc, 0)));
}

// The answer is text, so it goes through Text and the result becomes a string instead of a real.
AUDIO_BUILTIN(F_GetName) {
    NOAUDIO_RETURN;
    Text(result, Audio_GetName(I(args, argc, 0)));
}

// The position is handed over as a float, so a long track loses fine steps: near 1000 neighbouring
// floats are about 0.00006 apart.
AUDIO_BUILTIN(F_SetTrackPosition) {
    NOAUDIO_RETURN;
    Audio_SetTrackPos(I(args, argc, 0), F(args, argc, 1));
}

AUDIO_BUILTIN(F_GetTrackPosition) {
    NOAUDIO_RETURN;
    Real(result, Audio_GetTrackPos(I(args, argc, 0)));
}

// The 1 or 0 is what AudioGroup_LoadFile returned for this call. Whether the group is loaded, and
// how far it has got, are asked through the two separate functions below.
AUDIO_BUILTIN(F_GroupLoad) {
    NOAUDIO_RETURN;
    Real(result, AudioGroup_LoadFile(I(args, argc, 0)) ? 1 : 0);
}

AUDIO_BUILTIN(F_GroupUnload) {
    NOAUDIO_RETURN;
    Real(result, AudioGroup_Unload(I(args, argc, 0)) ? 1 : 0);
}

AUDIO_BUILTIN(F_GroupIsLoaded) {
    NOAUDIO_RETURN;
    Real(result, AudioGroup_IsLoaded(I(args, argc, 0)) ? 1 : 0);
}

// The progress value is stored unscaled.
AUDIO_BUILTIN(F_GroupLoadProgress) {
    NOAUDIO_RETURN;
    Real(result, AudioGroup_GetProgress(I(args, argc, 0)));
}

AUDIO_BUILTIN(F_GroupName) {
    NOAUDIO_RETURN;
    Text(result, AudioGroup_GetName(I(args, argc, 0)));
}

AUDIO_BUILTIN(F_GroupStopAll) {
    NOAUDIO_RETURN;
    Audio_GroupStopAll(I(args, argc, 0));
}

// Tests for an active engine first and does nothing otherwise, whereas F_SoundGain calls the
// engine without that test.
AUDIO_BUILTIN(F_GroupSetGain) {
    NOAUDIO_RETURN;
    if (Audio_Active()) Audio_GroupSetGain(I(args, argc, 0), F(args, argc, 1), I(args, argc, 2));
}

// All six arguments are whole numbers and keep their positions in the engine call.
AUDIO_BUILTIN(F_CreateBufferSound) {
    NOAUDIO_RETURN;
    Real(result, Audio_CreateBufferSound(I(args, argc, 0), I(args, argc, 1), I(args, argc, 2), I(args, argc, 3),
                                         I(args, argc, 4), I(args, argc, 5)));
}

// The engine's return value is passed back as a number, so the caller can look at the outcome,
// unlike with F_EmitterFree.
AUDIO_BUILTIN(F_FreeBufferSound) {
    NOAUDIO_RETURN;
    Real(result, Audio_FreeBufferSound(I(args, argc, 0)));
}

// Stores the number that the engine returns for the new queue.
AUDIO_BUILTIN(F_CreatePlayQueue) {
    NOAUDIO_RETURN;
    Real(result, Audio_CreatePlayQueue(I(args, argc, 0), I(args, argc, 1), I(args, argc, 2)));
}

AUDIO_BUILTIN(F_FreePlayQueue) {
    NOAUDIO_RETURN;
    Real(result, Audio_FreePlayQueue(I(args, argc, 0)));
}

// Takes four whole numbers and stores the engine's own return value, not a 1 or 0 made here.
AUDIO_BUILTIN(F_QueueSound) {
    NOAUDIO_RETURN;
    Real(result, Audio_QueueSound(I(args, argc, 0), I(args, argc, 1), I(args, argc, 2), I(args, argc, 3)));
}

// Returns early under -noaudio, so no recording is started from here in that mode and the result
// keeps its earlier value.
AUDIO_BUILTIN(F_StartRecording) {
    NOAUDIO_RETURN;
    Real(result, Audio_StartRecording(I(args, argc, 0)));
}

// Reaches the engine even under -noaudio, so its result is written although F_StartRecording would
// have done nothing.
AUDIO_BUILTIN(F_StopRecording) { Real(result, Audio_StopRecording(I(args, argc, 0))); }

AUDIO_BUILTIN(F_GetRecorderCount) {
    NOAUDIO_RETURN;
    Real(result, Audio_GetRecorderCount());
}

AUDIO_BUILTIN(F_GetRecorderInfo) {
    NOAUDIO_RETURN;
    Real(result, Audio_GetRecorderInfo(I(args, argc, 0)));
}

AUDIO_BUILTIN(F_SoundGetListenerMask) {
    NOAUDIO_RETURN;
    Real(result, Audio_GetVoiceListenerMask(I(args, argc, 0)));
}

// The mask is read as an unsigned number because a mask with bit 31 set, 2147483648, is one more
// than a signed 32-bit integer can hold. The two other mask setters read theirs the same way.
AUDIO_BUILTIN(F_SoundSetListenerMask) {
    NOAUDIO_RETURN;
    Audio_SetVoiceListenerMask(I(args, argc, 0), Arg_GetUint32(args, argc, 1));
}

// A double holds each 32-bit whole number exactly, so no mask bit is lost in the result.
AUDIO_BUILTIN(F_EmitterGetListenerMask) {
    NOAUDIO_RETURN;
    Real(result, Audio_EmitterGetListenerMask(I(args, argc, 0)));
}

AUDIO_BUILTIN(F_EmitterSetListenerMask) {
    NOAUDIO_RETURN;
    Audio_EmitterSetListenerMask(I(args, argc, 0), Arg_GetUint32(args, argc, 1));
}

AUDIO_BUILTIN(F_GetListenerMask) {
    NOAUDIO_RETURN;
    Real(result, Audio_GetListenerMask());
}

// Takes no handle, so the mask is the first argument here and not the second.
AUDIO_BUILTIN(F_SetListenerMask) {
    NOAUDIO_RETURN;
    Audio_SetListenerMask(Arg_GetUint32(args, argc, 0));
}

AUDIO_BUILTIN(F_GetListenerInfo) {
    NOAUDIO_RETURN;
    Real(result, Audio_GetListenerInfo(I(args, argc, 0)));
}

AUDIO_BUILTIN(F_GetListenerCount) {
    NOAUDIO_RETURN;
    // A fixed count, which agrees with the listener setters accepting index 0 alone.
    Real(result, 1);
}

AUDIO_BUILTIN(F_CreateSyncGroup) {
    NOAUDIO_RETURN;
    // An inactive engine gives -1 as the handle. Under -noaudio the line is not reached and the
    // result stays as it was, so the two cases differ for the caller.
    Real(result, Audio_Active() ? Audio_CreateSyncGroup(I(args, argc, 0) > 0) : -1);
}

AUDIO_BUILTIN(F_DestroySyncGroup) {
    NOAUDIO_RETURN;
    Audio_DestroySyncGroup(I(args, argc, 0));
    // The 0 stored here only fixes the result's kind. It says nothing about success and is the
    // same for a handle that matches no group.
    RealKind(result);
}

// Gives back the engine's number for the call, unlike the start, pause, resume and stop functions,
// which store 0 regardless.
AUDIO_BUILTIN(F_PlayInSyncGroup) {
    NOAUDIO_RETURN;
    Real(result, Audio_PlayInSyncGroup(I(args, argc, 0), I(args, argc, 1)));
}

AUDIO_BUILTIN(F_StartSyncGroup) {
    NOAUDIO_RETURN;
    Audio_StartSyncGroup(I(args, argc, 0));
    RealKind(result);
}

AUDIO_BUILTIN(F_PauseSyncGroup) {
    NOAUDIO_RETURN;
    Audio_PauseSyncGroup(I(args, argc, 0));
    RealKind(result);
}

AUDIO_BUILTIN(F_ResumeSyncGroup) {
    NOAUDIO_RETURN;
    Audio_ResumeSyncGroup(I(args, argc, 0));
    RealKind(result);
}

AUDIO_BUILTIN(F_StopSyncGroup) {
    NOAUDIO_RETURN;
    Audio_StopSyncGroup(I(args, argc, 0));
    RealKind(result);
}

// The position is asked for the group as a whole, by the group's handle and not by a sound's.
AUDIO_BUILTIN(F_SyncGroupGetTrackPos) {
    NOAUDIO_RETURN;
    Real(result, Audio_SyncGroupGetTrackPos(I(args, argc, 0)));
}

AUDIO_BUILTIN(F_SyncGroupDebug) {
    NOAUDIO_RETURN;
    Audio_SyncGroupDebug(I(args, argc, 0));
    RealKind(result);
}

// Turns the engine's answer into 1 or 0, like F_IsPlaying does for a single sound.
AUDIO_BUILTIN(F_SyncGroupIsPlaying) {
    NOAUDIO_RETURN;
    Real(result, Audio_SyncGroupIsPlaying(I(args, argc, 0)) ? 1 : 0);
}

// Takes a text argument where the other create functions take numbers or nothing, and stores the
// number that the engine returns.
AUDIO_BUILTIN(F_CreateStream) {
    NOAUDIO_RETURN;
    Real(result, Audio_CreateStream(Arg_GetString(args, argc, 0)));
}

AUDIO_BUILTIN(F_DestroyStream) {
    NOAUDIO_RETURN;
    Real(result, Audio_DestroyStream(I(args, argc, 0)));
}

AUDIO_BUILTIN(F_Debug) {
    NOAUDIO_RETURN;
    // Any value above 0 switches it on; 0 and negative values switch it off.
    Audio_Debug(I(args, argc, 0) > 0);
    RealKind(result);
}

} // namespace

// Each row ties a name to its handler together with a number of arguments. When a handler starts
// reading a further position, its row has to be raised too: audio_play_sound_at reads positions 0
// to 8 and has 9.
void Audio_RegisterBuiltins() {
    Function_Add("MCI_command", F_MCICommand, 1, false);
    Function_Add("audio_listener_position", F_ListenerPosition, 3, false);
    Function_Add("audio_listener_velocity", F_ListenerVelocity, 3, false);
    Function_Add("audio_listener_orientation", F_ListenerOrientation, 6, false);
    Function_Add("audio_emitter_position", F_EmitterPosition, 4, false);
    Function_Add("audio_emitter_velocity", F_EmitterVelocity, 4, false);
    Function_Add("audio_system", F_System, 0, false);
    Function_Add("audio_emitter_create", F_EmitterCreate, 0, false);
    Function_Add("audio_emitter_free", F_EmitterFree, 1, false);
    Function_Add("audio_play_sound", F_PlaySound, 3, false);
    Function_Add("audio_play_sound_on", F_PlaySoundOn, 4, false);
    Function_Add("audio_play_sound_at", F_PlaySoundAt, 9, false);
    Function_Add("audio_falloff_set_model", F_FalloffSetModel, 1, false);
    Function_Add("audio_stop_sound", F_StopSound, 1, false);
    Function_Add("audio_pause_sound", F_PauseSound, 1, false);
    Function_Add("audio_resume_sound", F_ResumeSound, 1, false);
    Function_Add("audio_pause_all", F_PauseAll, 0, false);
    Function_Add("audio_resume_all", F_ResumeAll, 0, false);
    Function_Add("audio_is_playing", F_IsPlaying, 1, false);
    Function_Add("audio_is_paused", F_IsPaused, 1, false);
    Function_Add("audio_exists", F_Exists, 1, false);
    Function_Add("audio_system_is_available", F_SystemIsAvailable, 0, false);
    Function_Add("audio_sound_is_playable", F_SoundIsPlayable, 1, false);
    Function_Add("audio_master_gain", F_MasterGain, 1, false);
    Function_Add("audio_emitter_exists", F_EmitterExists, 1, false);
    Function_Add("audio_get_type", F_GetType, 1, false);
    Function_Add("audio_emitter_gain", F_EmitterGain, 2, false);
    Function_Add("audio_emitter_pitch", F_EmitterPitch, 2, false);
    Function_Add("audio_emitter_falloff", F_EmitterFalloff, 4, false);
    Function_Add("audio_channel_num", F_ChannelNum, 1, false);
    // The deprecated music functions keep their names and argument counts, so a call to one still
    // finds a handler and prints the notice.
    Function_Add("audio_play_music", F_PlayMusic, 2, false);
    Function_Add("audio_stop_music", F_StopMusic, 0, false);
    Function_Add("audio_pause_music", F_PauseMusic, 0, false);
    Function_Add("audio_resume_music", F_ResumeMusic, 0, false);
    Function_Add("audio_music_is_playing", F_MusicIsPlaying, 0, false);
    Function_Add("audio_music_gain", F_MusicGain, 2, false);
    Function_Add("audio_sound_gain", F_SoundGain, 3, false);
    Function_Add("audio_sound_pitch", F_SoundPitch, 2, false);
    Function_Add("audio_stop_all", F_StopAll, 0, false);
    Function_Add("audio_sound_length", F_SoundLength, 1, false);
    // Eight getters come from one template: the first parameter picks the field at compile time,
    // the second is the answer for a missing emitter. A new float field needs only another row
    // with a suitable neutral value.
    Function_Add("audio_emitter_get_gain", F_EmitterGet<&AudioEmitter::gain, 0>, 1, false);
    Function_Add("audio_emitter_get_pitch", F_EmitterGet<&AudioEmitter::pitch, 1>, 1, false);
    Function_Add("audio_emitter_get_x", F_EmitterGet<&AudioEmitter::x, 0>, 1, false);
    Function_Add("audio_emitter_get_y", F_EmitterGet<&AudioEmitter::y, 0>, 1, false);
    Function_Add("audio_emitter_get_z", F_EmitterGet<&AudioEmitter::z, 0>, 1, false);
    Function_Add("audio_emitter_get_vx", F_EmitterGet<&AudioEmitter::vx, 0>, 1, false);
    Function_Add("audio_emitter_get_vy", F_EmitterGet<&AudioEmitter::vy, 0>, 1, false);
    Function_Add("audio_emitter_get_vz", F_EmitterGet<&AudioEmitter::vz, 0>, 1, false);
    Function_Add("audio_listener_set_position", F_ListenerSetPosition, 4, false);
    Function_Add("audio_listener_set_velocity", F_ListenerSetVelocity, 4, false);
    // Seven arguments: the listener index and the six vector numbers. audio_listener_orientation
    // has no index and takes six.
    Function_Add("audio_listener_set_orientation", F_ListenerSetOrientation, 7, false);
    Function_Add("audio_listener_get_data", F_ListenerGetData, 1, false);
    Function_Add("audio_set_master_gain", F_SetMasterGain, 2, false);
    Function_Add("audio_get_master_gain", F_GetMasterGain, 1, false);
    Function_Add("audio_sound_get_gain", F_SoundGetGain, 1, false);
    Function_Add("audio_sound_get_pitch", F_SoundGetPitch, 1, false);
    Function_Add("audio_get_name", F_GetName, 1, false);
    Function_Add("audio_sound_set_track_position", F_SetTrackPosition, 2, false);
    Function_Add("audio_sound_get_track_position", F_GetTrackPosition, 1, false);
    Function_Add("audio_group_load", F_GroupLoad, 1, false);
    Function_Add("audio_group_unload", F_GroupUnload, 1, false);
    Function_Add("audio_group_is_loaded", F_GroupIsLoaded, 1, false);
    Function_Add("audio_group_load_progress", F_GroupLoadProgress, 1, false);
    Function_Add("audio_group_name", F_GroupName, 1, false);
    Function_Add("audio_group_stop_all", F_GroupStopAll, 1, false);
    Function_Add("audio_group_set_gain", F_GroupSetGain, 3, false);
    Function_Add("audio_create_buffer_sound", F_CreateBufferSound, 6, false);
    Function_Add("audio_free_buffer_sound", F_FreeBufferSound, 1, false);
    Function_Add("audio_create_play_queue", F_CreatePlayQueue, 3, false);
    Function_Add("audio_free_play_queue", F_FreePlayQueue, 1, false);
    Function_Add("audio_queue_sound", F_QueueSound, 4, false);
    Function_Add("audio_start_recording", F_StartRecording, 1, false);
    Function_Add("audio_stop_recording", F_StopRecording, 1, false);
    Function_Add("audio_get_recorder_count", F_GetRecorderCount, 0, false);
    Function_Add("audio_get_recorder_info", F_GetRecorderInfo, 1, false);
    Function_Add("audio_sound_get_listener_mask", F_SoundGetListenerMask, 1, false);
    Function_Add("audio_sound_set_listener_mask", F_SoundSetListenerMask, 2, false);
    Function_Add("audio_emitter_get_listener_mask", F_EmitterGetListenerMask, 1, false);
    Function_Add("audio_emitter_set_listener_mask", F_EmitterSetListenerMask, 2, false);
    Function_Add("audio_get_listener_mask", F_GetListenerMask, 0, false);
    Function_Add("audio_set_listener_mask", F_SetListenerMask, 1, false);
    Function_Add("audio_get_listener_info", F_GetListenerInfo, 1, false);
    Function_Add("audio_get_listener_count", F_GetListenerCount, 0, false);
    Function_Add("audio_create_sync_group", F_CreateSyncGroup, 1, false);
    Function_Add("audio_destroy_sync_group", F_DestroySyncGroup, 1, false);
    Function_Add("audio_play_in_sync_group", F_PlayInSyncGroup, 4, false);
    Function_Add("audio_start_sync_group", F_StartSyncGroup, 1, false);
    Function_Add("audio_pause_sync_group", F_PauseSyncGroup, 1, false);
    Function_Add("audio_resume_sync_group", F_ResumeSyncGroup, 1, false);
    Function_Add("audio_stop_sync_group", F_StopSyncGroup, 1, false);
    Function_Add("audio_sync_group_get_track_pos", F_SyncGroupGetTrackPos, 1, false);
    Function_Add("audio_sync_group_debug", F_SyncGroupDebug, 1, false);
    Function_Add("audio_sync_group_is_playing", F_SyncGroupIsPlaying, 1, false);
    Function_Add("audio_create_stream", F_CreateStream, 1, false);
    Function_Add("audio_destroy_stream", F_DestroyStream, 1, false);
    Function_Add("audio_debug", F_Debug, 1, false);
}
