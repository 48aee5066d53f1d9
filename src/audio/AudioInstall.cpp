// The audio engine's places in the runner's start-up, frame loop and shutdown.
#include "audio/AudioInstall.h"
#include "audio/AudioEngine.h"
#include "audio/AudioMusic.h"
#include "audio/SoundHardware.h"
#include "gamedata/GameData.h"
#include "gamedata/Options.h"
#include "layers/Sequence.h"
#include "runner/CommandLine.h"
#include "runner/MediaStart.h"
#include "runner/Prepare.h"
#include "runner/Startup.h"
#include "vm/CodeImageReader.h"

namespace {

// Connects the audio engine to the runner by registering callbacks for chunk reading, preparation,
// reset and sequences. Audio_Install itself opens nothing: the output opens in PrepareAudio, or on
// the first Audio_Hardware call when the run deferred it. Both go through OpenHardware, where
// Audio_Init reaches Audio_EnsureHardware, which creates the single object held here.
// Audio_CloseHardware deletes it and clears the pointer, so it can be made anew.
SoundHardware* s_hardware = nullptr;

// The image the dispatcher hands the readers is the loaded game file.
uint32_t ImageSizeOf(const uint8_t* image) { return image == GameData_Image() ? GameData_ImageSize() : 0; }

bool ReadSOND(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    // A failure's text is passed on to the code image's load error, since the return value carries
    // no reason.
    if (Audio_Load(payload, size, image, ImageSizeOf(image))) return true;
    CodeImage_SetLoadError(Audio_LoadError());
    return false;
}

bool ReadAUDO(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    // Group 0 stands for the sounds whose data lies in the game file itself.
    if (Audio_WAVs(payload, size, image, ImageSizeOf(image), 0)) return true;
    CodeImage_SetLoadError(Audio_LoadError());
    return false;
}

bool ReadAGRP(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    std::string error;
    if (AudioGroup_Load(payload, size, image, ImageSizeOf(image), &error)) return true;
    CodeImage_SetLoadError(error);
    return false;
}

bool OpenHardware() {
    // Both switches must be set before Audio_Init, which reads them to decide whether the engine
    // starts.
    Audio_SetNoAudio(g_CommandLine.audioDisabled);
    Audio_SetEngineFlag(g_Options.flag[OPT_AUDIO]);
    Audio_Init();
    return true;
}

bool PrepareSounds() {
    Audio_PrepareSounds();
    return true;
}

bool PrepareAudio() {
    // A headless run that put the sound output off opens it when the sound layer is first asked for.
    if (Runner_AudioDeferred()) return true;
    return OpenHardware();
}

} // namespace

void Audio_RegisterChunkReaders() {
    GameData_RegisterChunkReader("SOND", ReadSOND);
    GameData_RegisterChunkReader("AUDO", ReadAUDO);
    GameData_RegisterChunkReader("AGRP", ReadAGRP);
}

// The voices and emitters of the sequences' audio tracks.
static void InstallSequenceSounds() {
    SequenceServices& s = g_SequenceServices;
    s.stopSound = Audio_StopSound;
    s.freeEmitter = Audio_EmitterFree;
    s.pauseSound = Audio_PauseSound;
    s.resumeSound = Audio_ResumeSound;
    s.isPaused = Audio_IsPaused;
    s.emitterCreate = Audio_EmitterCreate;
    s.playSoundOn = Audio_PlaySoundOn;
    s.setTrackPosition = Audio_SetTrackPos;
    s.emitterGain = Audio_EmitterGain;
    s.emitterPitch = Audio_EmitterPitch;
    s.emitterPosition = Audio_EmitterPosition;
}

void Audio_Install() {
    InstallSequenceSounds();
    Audio_RegisterChunkReaders();
    GameData_AddResetHook(Audio_Reset);
    Prepare_SetStep(PrepareStep::AudioInit, PrepareAudio);
    // Needs the engine started by the step above: Audio_PrepareSounds returns at once while the
    // engine is inactive.
    Prepare_SetStep(PrepareStep::AudioSounds, PrepareSounds);
    Runner_AddRegistrar(RegistrationPhase::Sound, Audio_RegisterBuiltins);
}

// The argument matters on the call that creates the object; later calls return the existing one
// and ignore it.
SoundHardware* Audio_EnsureHardware(bool audioOff) {
    if (!s_hardware) {
        SoundHardware_SetAudioOff(audioOff);
        s_hardware = new SoundHardware;
        s_hardware->Init();
    }
    return s_hardware;
}

void Audio_CloseHardware() {
    // The engine goes first because its sources and buffers are deleted through OpenAL, which
    // needs the output still open.
    Audio_Shutdown();
    Music_Shutdown();
    if (s_hardware) {
        s_hardware->Quit();
        delete s_hardware;
        s_hardware = nullptr;
    }
}

SoundHardware* Audio_Hardware() {
    if (!s_hardware && Runner_AudioDeferred()) {
        // Cleared before opening, so a later call does not open the output a second time.
        Runner_SetAudioDeferred(false);
        OpenHardware();
    }
    return s_hardware;
}
