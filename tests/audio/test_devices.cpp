// Devices: the null device's clock, opening the system output and falling back from it, the output
// callback, capture through a backend, and the device-level queries.
#include "AudioTestKit.h"
#include "foundation/Console.h"
#include "foundation/Thread.h"
#include "platform/PlatformAudio.h"

#include <cstdlib>
#include <string>

using namespace audiotest;

namespace {

// Captured text piles up here across calls, so a test that checks several messages in turn clears
// it between them. It is a global because the capture callback is a lambda that captures nothing.
std::string g_console;
void CaptureConsole() {
    Console_SetCapture([](const char* text) { g_console += text; });
}

// ---- A backend the tests drive by hand -----------------------------------------------------------------

struct FakeStream {
    // Kept exactly as the device passed them; a test plays the backend's part by calling callback
    // with user, a byte buffer and its length in bytes.
    PlatformAudioCallback callback = nullptr;
    void* user = nullptr;
    // Starts true, so a test that finds it false knows the device unpaused the stream itself.
    bool paused = true;
    bool capture = false;
    // What the device asked for, before FakeOpen changes the period in its answer.
    PlatformAudioSpec spec;
};

// Holds at most one stream of each direction; a null pointer means that none is open. The kFake
// functions keep it up to date and the tests read it to see what the device did.
struct FakeBackendState {
    bool outputFails = false;
    int opened = 0;
    int closed = 0;
    FakeStream* output = nullptr;
    FakeStream* capture = nullptr;
    std::vector<std::string> captureNames;
} g_fake;

// Accepts the wanted format unchanged and answers with its own period. The stream is allocated
// here and handed out as an opaque pointer; the close function in kFake casts it back and deletes
// it.
PlatformAudioStream* FakeOpen(bool capture, const PlatformAudioSpec* want, PlatformAudioSpec* got,
                              PlatformAudioCallback callback, void* user) {
    auto* s = new FakeStream;
    s->callback = callback;
    s->user = user;
    s->capture = capture;
    s->spec = *want;
    *got = *want;
    // The device has to take over the granted period rather than its own wish:
    // OutputMixesInTheBackendsCallback finds this 256 in updateSize.
    got->periodFrames = 256;
    ++g_fake.opened;
    (capture ? g_fake.capture : g_fake.output) = s;
    return reinterpret_cast<PlatformAudioStream*>(s);
}

// The entries are matched by position: name, open output, open capture, pause, close, capture
// count, capture name. The name entry returns a pointer into captureNames, so it holds only while
// that list is unchanged.
const PlatformAudioBackend kFake = {
    "fake",
    [](const PlatformAudioSpec* want, PlatformAudioSpec* got, PlatformAudioCallback cb, void* user) {
        // A null stream is how a backend reports failure, and it sends alcOpenDevice to the null
        // device.
        return g_fake.outputFails ? nullptr : FakeOpen(false, want, got, cb, user);
    },
    [](const char* name, const PlatformAudioSpec* want, PlatformAudioSpec* got, PlatformAudioCallback cb,
       void* user) -> PlatformAudioStream* {
        // Capture opens only for an exact match with a listed name; any other name gives null, as
        // a failed open does.
        for (const std::string& n : g_fake.captureNames)
            if (n == name) return FakeOpen(true, want, got, cb, user);
        return nullptr;
    },
    [](PlatformAudioStream* s, bool paused) { reinterpret_cast<FakeStream*>(s)->paused = paused; },
    [](PlatformAudioStream* s) {
        // The direction is read and the matching pointer cleared before the delete, so a test can
        // check for null afterwards without touching freed memory.
        auto* f = reinterpret_cast<FakeStream*>(s);
        (f->capture ? g_fake.capture : g_fake.output) = nullptr;
        ++g_fake.closed;
        delete f;
    },
    [] { return static_cast<int32_t>(g_fake.captureNames.size()); },
    [](int32_t i) { return g_fake.captureNames[static_cast<size_t>(i)].c_str(); },
};

// Puts a hand-driven backend and clock under the device code for each test. Both are process-wide
// settings, so TearDown has to undo them even though SetUp sets them again.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = FakeBackendState();
        ALC_SetAudioBackend(&kFake);
        // The clock counts microseconds, so tests begin at one second and add to it. It moves only
        // when a test changes g_now.
        g_now = 1000000;
        AL_SetClock(FakeClock);
        AL_SetTickTime(0);
        ALu_ResetLastMixTime();
        g_console.clear();
    }
    // Null restores the defaults; SystemOutputOpensAndPlays uses the same calls to reach the real
    // backend and clock.
    void TearDown() override {
        Console_SetCapture(nullptr);
        ALC_SetAudioBackend(nullptr);
        AL_SetClock(nullptr);
    }
};

// ---- Null device ----------------------------------------------------------------------------------------

TEST_F(DeviceTest, NullDeviceCatchesUpInWholePeriods) {
    // At 48 kHz a period of 1,600 frames lasts 33,333 microseconds and a third.
    ALCdevice_null device(AL_FORMAT_STEREO16, 1600, FakeClock);
    ALu_SetUpPanning(&device);
    device.reset();
    // Pump takes an absolute time and returns how many periods it played. 33,000 microseconds x
    // 48,000 / 1,000,000 = 1,584 frames, 16 short of a period.
    EXPECT_EQ(device.Pump(g_now + 33000), 0) << "1584 frames are not a period yet";
    EXPECT_EQ(device.Pump(g_now + 100000), 3) << "blocked for 100 ms: 4800 frames due";
    // The same time again yields nothing, because the periods already played are counted against
    // the clock.
    EXPECT_EQ(device.Pump(g_now + 100000), 0);
    // 133,400 microseconds make 6,403 whole frames, four periods; three were played before, so one
    // remains.
    EXPECT_EQ(device.Pump(g_now + 133400), 1);
}

// Unlike the test above, nobody calls Pump here: start() sets the device's thread running and the
// test only moves the clock and watches the source.
TEST_F(DeviceTest, NullDeviceThreadPlaysSourcesToTheirEnd) {
    // The device's own thread on the fake clock: a 0.1 s sound ends once 0.1 s have passed.
    ALCdevice_null* device = new ALCdevice_null(AL_FORMAT_STEREO16, 1600, FakeClock);
    ALu_SetUpPanning(device);
    device->reset();
    ALCcontext* context = alcCreateContext(device, nullptr);
    alcMakeContextCurrent(context);
    device->start();
    // 4,800 mono samples at 48 kHz are 0.1 s, and at two bytes each give the 9,600 passed to
    // alBufferData.
    std::vector<int16_t> samples(4800, 1000);
    ALuint buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), 9600, 48000);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcePlay(source);
    ALint state = 0;
    // Moves the fake clock on by 200 x 1,000 microseconds, 0.2 s, twice the sound's length. The
    // short sleeps let the device's thread run between the steps.
    for (int step = 0; step < 200; ++step) {
        g_now += 1000;
        Thread_Sleep(1);
    }
    // The clock stands still now; this only gives the thread real time to catch up. The limit of
    // 2,000 rounds makes a stuck thread fail the test instead of hanging it.
    for (int wait = 0; wait < 2000; ++wait) {
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        if (state == AL_STOPPED) break;
        Thread_Sleep(1);
    }
    EXPECT_EQ(state, AL_STOPPED);
    // The context is released and destroyed before its device is closed, the order the other tests
    // follow too.
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    EXPECT_TRUE(alcCloseDevice(device));
}

// ---- Opening the output -----------------------------------------------------------------------------

TEST_F(DeviceTest, OutputThatCannotOpenFallsBackToTheNullDevice) {
    g_fake.outputFails = true;
    CaptureConsole();
    ALCdevice* device = alcOpenDevice(nullptr);
    Console_SetCapture(nullptr);
    ASSERT_NE(device, nullptr);
    // The cast tells the two device classes apart, since alcOpenDevice returns the base type
    // either way.
    EXPECT_NE(dynamic_cast<ALCdevice_null*>(device), nullptr);
    EXPECT_EQ(g_console, "Could not initialize audio output device.  Falling back to use dummy output.\n");
    EXPECT_EQ(alGetError(), AL_NO_ERROR) << "the open's failure was read and cleared";
    // The fallback runs in 16-bit stereo, while a real output opens in float, as the next test
    // checks.
    EXPECT_EQ(device->format, AL_FORMAT_STEREO16);
    EXPECT_EQ(device->outputChannels, 2);
    EXPECT_TRUE(alcCloseDevice(device));
    EXPECT_FALSE(alcCloseDevice(device)) << "a closed device is no longer one";
}

TEST_F(DeviceTest, OutputMixesInTheBackendsCallback) {
    ALCdevice* device = alcOpenDevice(nullptr);
    ASSERT_NE(dynamic_cast<ALCdevice_output*>(device), nullptr);
    ASSERT_NE(g_fake.output, nullptr);
    EXPECT_FALSE(g_fake.output->paused) << "started";
    EXPECT_EQ(g_fake.output->spec.rate, 48000);
    EXPECT_EQ(g_fake.output->spec.channels, 2);
    EXPECT_EQ(g_fake.output->spec.sampleType, PLATFORM_AUDIO_FLOAT);
    EXPECT_EQ(device->format, AL_FORMAT_STEREO_FLOAT32);
    EXPECT_EQ(device->updateSize, 256u);
    EXPECT_STREQ(alcGetString(device, ALC_DEVICE_SPECIFIER), "QBOpenAL Device");
    EXPECT_EQ(alcGetString(nullptr, ALC_DEVICE_SPECIFIER), nullptr);
    // Starts at 5 so that a zero can only come from the query having written it.
    ALCint waiting = 5;
    alcGetIntegerv(device, ALC_CAPTURE_SAMPLES, 1, &waiting);
    EXPECT_EQ(waiting, 0) << "an output device has nothing captured";

    // Without a context the callback gives silence.
    std::vector<float> block(512, 9.0f);
    // The length is in bytes: 512 floats are 256 stereo frames, one period. The 9.0 filled in
    // beforehand shows that the callback overwrites the block even when it has nothing to mix.
    g_fake.output->callback(g_fake.output->user, reinterpret_cast<uint8_t*>(block.data()), 512 * sizeof(float));
    EXPECT_EQ(block[100], 0.0f);

    ALCcontext* context = alcCreateContext(device, nullptr);
    alcMakeContextCurrent(context);
    const std::vector<float> samples = Signal(300);
    ALuint buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, samples.data(), 300 * sizeof(float), 48000);
    alGenSources(1, &source);
    // Without panning the mono samples reach the channels unchanged, which allows the exact
    // comparison below.
    alSourcei(source, AL_SOURCE_UNPANNED, 1);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcePlay(source);
    // Two periods are 512 frames, enough to pass the end of the 300-sample sound, which is why the
    // source has stopped afterwards.
    for (int period = 0; period < 2; ++period) {
        g_fake.output->callback(g_fake.output->user, reinterpret_cast<uint8_t*>(block.data()), 512 * sizeof(float));
        // Compares the second channel of each frame. The first period covers samples 0 to 255 and
        // the second 256 to 298, where t stops at 42.
        for (int t = 0; t < 256 && period * 256 + t < 299; ++t)
            ASSERT_EQ(block[t * 2 + 1], samples[period * 256 + t]) << period << " " << t;
    }
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_STOPPED);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    EXPECT_TRUE(alcCloseDevice(device));
    // Closing the device must also close its backend stream, exactly once.
    EXPECT_EQ(g_fake.closed, 1);
    EXPECT_EQ(g_fake.output, nullptr);
}

TEST_F(DeviceTest, SystemOutputOpensAndPlays) {
    // The real backend on SDL's driver list (the dummy driver in CI): a short sound plays to its end.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // Undoes the fixture's fake backend and clock, so this test runs in real time on a real
    // driver.
    ALC_SetAudioBackend(nullptr);
    AL_SetClock(nullptr);
    CaptureConsole();
    ALCdevice* device = alcOpenDevice(nullptr);
    Console_SetCapture(nullptr);
    ASSERT_NE(device, nullptr);
    // An empty console shows that the fallback message was not printed; the cast below confirms
    // the device class.
    EXPECT_EQ(g_console, "");
    ASSERT_NE(dynamic_cast<ALCdevice_output*>(device), nullptr);
    ALCcontext* context = alcCreateContext(device, nullptr);
    alcMakeContextCurrent(context);
    std::vector<int16_t> samples(960, 3000); // 20 ms
    ALuint buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), 1920, 48000);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcePlay(source);
    ALint state = 0;
    // Waits for real playback and leaves as soon as the source stops; the 5,000 rounds are only a
    // limit for a driver that never plays.
    for (int wait = 0; wait < 5000 && state != AL_STOPPED; ++wait) {
        Thread_Sleep(1);
        alGetSourcei(source, AL_SOURCE_STATE, &state);
    }
    EXPECT_EQ(state, AL_STOPPED);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    EXPECT_TRUE(alcCloseDevice(device));
}

// ---- Capture --------------------------------------------------------------------------------------------

TEST_F(DeviceTest, CaptureDeviceListAndOpenByName) {
    g_fake.captureNames = {"Built-in Microphone", "USB Headset"};
    CaptureConsole();
    // The name is in the backend's list, yet the open fails: names are matched against the list
    // that alcGetString builds further down.
    EXPECT_EQ(alcCaptureOpenDevice("USB Headset", 16000, AL_FORMAT_MONO16, 32000), nullptr) << "no enumeration yet";
    EXPECT_EQ(g_console, "could not find device USB Headset\n");
    const char* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list, "Built-in Microphone");
    EXPECT_STREQ(list + std::strlen(list) + 1, "USB Headset");
    // The list is a run of terminated names closed by an empty one. With 19 and 11 characters the
    // terminators sit at 19 and 31, and the end mark at 32.
    EXPECT_EQ(list[std::strlen("Built-in Microphone") + std::strlen("USB Headset") + 2], '\0');
    g_console.clear();
    // The pointer is only a non-null value, so the query has to refuse before it reads anything
    // through it.
    EXPECT_EQ(alcGetString(reinterpret_cast<ALCdevice*>(1), ALC_CAPTURE_DEVICE_SPECIFIER), nullptr);
    EXPECT_EQ(g_console, "QBOpenAl alcGetString currently does not support getting the name of a device\n");
    g_console.clear();
    alcGetIntegerv(nullptr, 0x1234, 1, nullptr);
    // The parameter is printed in decimal: 0x1234 is 4660.
    EXPECT_EQ(g_console, "QBOpenAl alcGetIntegerv currently does not support parameter 4660\n");
    Console_SetCapture(nullptr);

    ALCdevice* capture = alcCaptureOpenDevice("USB Headset", 44100, AL_FORMAT_STEREO16, 1);
    ASSERT_NE(capture, nullptr);
    ASSERT_NE(g_fake.capture, nullptr);
    // The asked 44,100 Hz stereo does not reach the backend; the stream is opened at 16,000 Hz
    // mono 16-bit instead.
    EXPECT_EQ(g_fake.capture->spec.rate, 16000);
    EXPECT_EQ(g_fake.capture->spec.channels, 1);
    EXPECT_EQ(g_fake.capture->spec.sampleType, PLATFORM_AUDIO_S16);
    // The stream runs from the open on, before alcCaptureStart, so packets already arrive and fill
    // the ring.
    EXPECT_FALSE(g_fake.capture->paused);

    // Not capturing yet: what arrives becomes silence.
    std::vector<int16_t> packet(160, 1234);
    // Plays the part of the backend handing over one packet of 160 samples, 320 bytes.
    auto deliver = [&] {
        g_fake.capture->callback(g_fake.capture->user, reinterpret_cast<uint8_t*>(packet.data()),
                                 static_cast<int32_t>(packet.size() * 2));
    };
    deliver();
    ALCint waiting = 0;
    alcGetIntegerv(capture, ALC_CAPTURE_SAMPLES, 1, &waiting);
    EXPECT_EQ(waiting, 160);
    std::vector<int16_t> read(400, -1);
    // Reading takes the samples out, so the ring is empty when capture starts and the next read
    // sees only new data.
    alcCaptureSamples(capture, read.data(), 160);
    EXPECT_EQ(read[0], 0);
    EXPECT_EQ(read[159], 0);
    alcCaptureStart(capture);
    deliver();
    // Asks for 400 with 160 waiting; the -1 left in the rest of the buffer shows where the copy
    // ended.
    alcCaptureSamples(capture, read.data(), 400);
    EXPECT_EQ(read[0], 1234);
    EXPECT_EQ(read[159], 1234);
    EXPECT_EQ(read[160], -1) << "only what was there is read";
    // A full ring keeps what it has and drops the newest, in whole samples.
    for (int i = 0; i < 250; ++i) deliver();
    alcGetIntegerv(capture, ALC_CAPTURE_SAMPLES, 1, &waiting);
    // 250 packets offer 40,000 samples to an empty ring. It holds 31,999, one short of two seconds
    // at 16,000 Hz, and the other 8,001 are dropped.
    EXPECT_EQ(waiting, 31999);
    alcCaptureStop(capture);
    EXPECT_TRUE(alcCaptureCloseDevice(capture));
    EXPECT_EQ(g_fake.capture, nullptr);
}

TEST_F(DeviceTest, CaptureListStopsWhenFull) {
    // Forty letters plus the index: names 0 to 9 take 42 bytes with their terminator and later
    // ones 43. The first 24 need 10 x 42 + 14 x 43 = 1,022 bytes, 1,023 with the end mark, so a
    // 25th cannot fit.
    for (int i = 0; i < 40; ++i)
        g_fake.captureNames.push_back(std::string(40, static_cast<char>('a' + i % 26)) + std::to_string(i));
    CaptureConsole();
    const char* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    Console_SetCapture(nullptr);
    int names = 0;
    // Steps from one terminator to the next name until it meets the empty name that ends the list.
    for (const char* p = list; *p; p += std::strlen(p) + 1) ++names;
    EXPECT_EQ(names, 24) << "24 names of 43 bytes fit in 1024 with the end mark";
    // The number in the message is the index of the first name left out.
    EXPECT_EQ(g_console, "out of space for device string 24\n");
}

} // namespace
