// The null device: mixes a period whenever one is due on its clock and drops the result, so sources
// play, end and free their buffers at the normal pace without audio hardware.
#include "audio/ALCdevice.h"
#include "audio/ALu.h"
#include "foundation/MemoryManager.h"

// Turns elapsed clock time into whole mix periods. reset allocates the block and sets the start
// time; Pump, called by the thread or by hand, then mixes a block, advances the sources and calls
// the observer for each period due. Without a block Pump does nothing, so reset comes before
// start. stop only raises a flag; the destructor joins the thread before it frees the block.
ALCdevice_null::ALCdevice_null(ALenum outputFormat, uint32_t periodFrames, int64_t (*clock)()) : clock_(clock) {
    format = outputFormat;
    updateSize = periodFrames > 0 ? periodFrames : 1600;
}

ALCdevice_null::~ALCdevice_null() {
    RequestStop();
    JoinThread();
    MemoryManager_Free(block_);
}

bool ALCdevice_null::reset() {
    if (!block_) {
        const uint64_t bytes = uint64_t(FormatSampleBytes(format)) * FormatChannelCount(format) * updateSize;
        block_ = static_cast<uint8_t*>(MemoryManager_Alloc(bytes, __FILE__, __LINE__, true));
    }
    startTime_ = clock_ ? clock_() : AL_Now();
    return true;
}

bool ALCdevice_null::start() {
    if (running_) return true;
    stopFlag_.store(false);
    running_ = Thread_Create(&thread_, ThreadMain, this, "ALCdevice_null thread", 1);
    return running_;
}

void ALCdevice_null::stop() { RequestStop(); }

void ALCdevice_null::SetObserver(void (*observer)(void*, const void*, uint32_t), void* user) {
    observer_ = observer;
    observerUser_ = user;
}

int ALCdevice_null::Pump(int64_t now) {
    if (!block_) return 0;
    int64_t due = (now - startTime_) * int64_t(sampleRate) / 1000000;
    int periods = 0;
    while (due >= int64_t(updateSize)) {
        ALu_MixPeriod(this, block_, updateSize);
        ALu_AdvanceSources(this, updateSize);
        if (observer_) observer_(observerUser_, block_, updateSize);
        // Advances by the period's length, not to now, so the remainder counts in the next call.
        // After 40000 microseconds at 48000 Hz due is 1920: one period of 1600 is mixed and 320
        // frames wait.
        startTime_ += int64_t(updateSize) * 1000000 / int64_t(sampleRate);
        due -= updateSize;
        ++periods;
    }
    return periods;
}

uint64_t ALCdevice_null::ThreadMain(ThreadRecord* record) {
    auto* device = static_cast<ALCdevice_null*>(record->argument);
    while (!device->StopRequested()) {
        const int64_t now = device->clock_ ? device->clock_() : AL_Now();
        if (device->Pump(now) == 0) Thread_Sleep(1);
    }
    return 0;
}
