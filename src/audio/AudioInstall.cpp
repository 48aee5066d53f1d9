// The sound hardware layer's places in the runner's start-up and shutdown.
#include "audio/AudioInstall.h"
#include "audio/SoundHardware.h"
#include "runner/CommandLine.h"
#include "runner/Prepare.h"
#include "runner/Startup.h"

namespace {

SoundHardware* s_hardware = nullptr;

bool PrepareAudio()
{
    if (!s_hardware) {
        SoundHardware_SetAudioOff(g_CommandLine.audioDisabled);
        s_hardware = new SoundHardware;
        s_hardware->Init();
    }
    return true;
}

bool ShutdownAudio()
{
    if (s_hardware) {
        s_hardware->Quit();
        delete s_hardware;
        s_hardware = nullptr;
    }
    return true;
}

}  // namespace

void Audio_InstallHardware()
{
    Prepare_SetStep(PrepareStep::AudioInit, PrepareAudio);
    Runner_SetHook(RunnerHook::ShutdownAudio, ShutdownAudio);
}

SoundHardware* Audio_Hardware() { return s_hardware; }
