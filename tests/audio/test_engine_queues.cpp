// Buffer sounds and play queues over a null device stepped by hand, with their playback events; recording
// through a capture backend driven by hand.
#include "AudioEngineKit.h"
#include "foundation/Buffer.h"
#include "platform/PlatformAudio.h"
#include "value/Error.h"

using namespace audiotest;

namespace {

// The value is stored low byte first, so the default 1000 (0x03E8) is written as the bytes E8 03.
// With an odd byte count the last byte stays unwritten, because the loop needs room for two.
int32_t BufferOf(int32_t bytes, int16_t value = 1000) {
    const int32_t id = Buffer_Create(bytes, buffer_fixed, 1);
    IBuffer* b = Buffer_Get(id);
    for (int32_t i = 0; i + 1 < bytes; i += 2) {
        b->Data()[i] = uint8_t(value & 0xFF);
        b->Data()[i + 1] = uint8_t(value >> 8);
    }
    // Writing through Data() is paired with an explicit used size, since sound creation goes by
    // used bytes: the first test shows a buffer without them refused as empty.
    b->SetUsedSize(bytes);
    return id;
}

// The error handler lambda captures nothing, so it passes its message out through this global. It
// holds the latest message until the next SetUp clears it.
std::string g_fatal;

class QueueTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_fatal.clear();
        previous = Runtime_SetErrorHandler([](const char* message) { g_fatal = message; });
        ASSERT_TRUE(Load("sound a kind 0 tone 48000 1 16 0.1 440\n"));
    }
    // The previous handler returns before the base teardown runs. The script buffers are destroyed
    // after it, so they still exist while the engine is being taken down.
    void TearDown() override {
        Runtime_SetErrorHandler(previous);
        EngineTest::TearDown();
        Buffer_DestroyAll();
    }
    RuntimeErrorHandler previous = nullptr;
};

} // namespace

TEST_F(QueueTest, BufferSoundLengthsRatesAndSlices) {
    const int32_t buffer = BufferOf(88200);
    // 88200 bytes are 44100 mono frames of 16 bits, one second at 44100 Hz. Stereo takes four
    // bytes a frame, so the same bytes last 0.5 seconds.
    const int32_t mono = Audio_CreateBufferSound(buffer, buffer_s16, 44100, 0, 0, 0);
    EXPECT_EQ(mono, 100000);
    EXPECT_FLOAT_EQ(Audio_GetLength(mono), 1.0f);
    const int32_t stereo = Audio_CreateBufferSound(buffer, buffer_s16, 44100, 0, 0, 1);
    EXPECT_FLOAT_EQ(Audio_GetLength(stereo), 0.5f);
    // A rate out of range is clamped, not refused: 96000 becomes 48000 and 500 becomes 1000.
    EXPECT_EQ(Audio_GetSound(Audio_CreateBufferSound(buffer, buffer_u8, 96000, 0, 0, 2))->sampleRate, 48000);
    EXPECT_EQ(Audio_GetSound(Audio_CreateBufferSound(buffer, buffer_u8, 500, 0, 0, 2))->sampleRate, 1000);
    // Four sounds were created from this buffer, and each holds one user on it.
    EXPECT_EQ(Buffer_Get(buffer)->m_users, 4);
    const int32_t small = BufferOf(1000);
    // Length 0 means everything from the offset to the end of the used bytes, here 1000 - 100 =
    // 900.
    const int32_t slice = Audio_CreateBufferSound(small, buffer_u8, 8000, 100, 0, 0);
    ALint size = 0;
    alGetBufferi(ALuint(Audio_GetSound(slice)->alBuffer), AL_SIZE, &size);
    EXPECT_EQ(size, 900) << "bytes 100 to 999";
    // Refusals leave nothing behind.
    EXPECT_EQ(Audio_CreateBufferSound(small, buffer_u8, 8000, 900, 200, 0), -1);
    // 900 + 200 = 1100 runs past the 1000 used bytes. The request is refused as a whole, not
    // shortened.
    EXPECT_NE(g_engineConsole.find("not enough data in buffer to create sound with offset 900 length 200"),
              std::string::npos);
    EXPECT_EQ(Audio_CreateBufferSound(small, buffer_u8, 8000, 0, -5, 0), -1);
    EXPECT_EQ(Audio_CreateBufferSound(9999, buffer_u8, 8000, 0, 0, 0), -1);
    EXPECT_NE(g_engineConsole.find("Invalid buffer id: 9999"), std::string::npos);
    // This buffer has 16 bytes of capacity but no used bytes, and it is the used size that decides
    // whether it is empty.
    const int32_t empty = Buffer_Create(16, buffer_grow, 1);
    EXPECT_EQ(Audio_CreateBufferSound(empty, buffer_u8, 8000, 0, 0, 0), -1);
    EXPECT_NE(g_engineConsole.find("buffer " + std::to_string(empty) + " is empty"), std::string::npos);
    // Bad formats and channel counts go to the runtime error handler instead of the console. The
    // test's handler returns, so the call carries on and yields -1.
    EXPECT_EQ(Audio_CreateBufferSound(small, buffer_f32, 8000, 0, 0, 0), -1);
    EXPECT_EQ(g_fatal, "audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)");
    EXPECT_EQ(Audio_CreateBufferSound(small, buffer_u8, 8000, 0, 0, 3), -1);
    EXPECT_EQ(g_fatal, "audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d");
    EXPECT_EQ(Audio_FreeBufferSound(slice), 1);
    EXPECT_EQ(Audio_FreeBufferSound(slice), 0);
    // The slice was the one sound successfully made from this buffer, so a count of 0 also proves
    // that the refused calls took no user.
    EXPECT_EQ(Buffer_Get(small)->m_users, 0);
}

TEST_F(QueueTest, TableGrowsBySixteenAndReusesTheLowestSlot) {
    const int32_t buffer = BufferOf(64);
    // An id is 100000 plus the slot index. The seventeenth sound no longer fits in 16 slots, which
    // makes the table grow to 32.
    for (int i = 0; i < 17; ++i) EXPECT_EQ(Audio_CreateBufferSound(buffer, buffer_u8, 8000, 0, 0, 0), 100000 + i);
    EXPECT_EQ(Audio_BufferSounds().size(), 32u);
    EXPECT_EQ(Audio_FreeBufferSound(100003), 1);
    // Slots 17 to 31 are free as well, so getting 100003 back shows that the search starts from
    // the bottom.
    EXPECT_EQ(Audio_CreateBufferSound(buffer, buffer_u8, 8000, 0, 0, 0), 100003);
}

TEST_F(QueueTest, BufferSoundPlaysItsOwnCopyOfTheBytes) {
    // 4800 bytes are 2400 frames, or 50 periods of 48. The 40 periods mixed below therefore stay
    // inside the sound.
    const int32_t buffer = BufferOf(4800, 16384);
    const int32_t sound = Audio_CreateBufferSound(buffer, buffer_s16, 48000, 0, 0, 0);
    // The script's buffer changes and goes away: the sound keeps what it was made from.
    Buffer_Get(buffer)->Resize(8);
    Buffer_Destroy(buffer);
    const int32_t v = Audio_PlaySound(sound, 1, false);
    ASSERT_GT(v, 400000);
    floats.clear();
    Mix(40);
    double peak = 0;
    for (float f : floats) peak = std::max(peak, double(f));
    EXPECT_NEAR(peak, 0.5 * 0.7071, 0.01) << "the samples at 16384 / 32768, panned to the centre";
    EXPECT_EQ(Audio_FreeBufferSound(sound), 1) << "a buffer that is gone is not touched";
}

TEST_F(QueueTest, PlayQueueReportsEachBufferInTheTickAfterItPlayed) {
    const int32_t q = Audio_CreatePlayQueue(buffer_s16, 48000, 0);
    EXPECT_EQ(q, 200000);
    EXPECT_NE(g_engineConsole.find("create queue 200000"), std::string::npos);
    // Three buffers of one period (48 frames) each.
    const int32_t b1 = BufferOf(96), b2 = BufferOf(96), b3 = BufferOf(96);
    // The first buffer queued gives the queue its voice, and later buffers join that same voice.
    const int32_t voice = Audio_QueueSound(q, b1, 0, 0);
    EXPECT_GT(voice, 400000);
    EXPECT_EQ(Audio_QueueSound(q, b2, 0, 0), voice);
    EXPECT_EQ(Audio_QueueSound(q, b3, 0, 0), voice);
    EXPECT_EQ(State(SourceOf(voice)), AL_INITIAL) << "queueing never starts playback";
    // Starting the queue returns a new handle, one above the handle that queueing returned.
    EXPECT_EQ(Audio_PlaySound(q, 1, false), voice + 1);
    EXPECT_EQ(Audio_PlaySound(q, 1, false), -1) << "a playing queue is not restarted";
    std::vector<int32_t> reported;
    // One buffer ends per pass, so the count goes 1, 2, 3. The fourth pass has nothing left to
    // play and checks that no buffer is reported twice.
    for (int period = 0; period < 4; ++period) {
        Mix(1);
        Audio_Tick();
        for (const PostedEvent& e : TakeEvents()) {
            EXPECT_EQ(e.subtype, 74);
            EXPECT_EQ(e.Real("queue_id"), q);
            EXPECT_EQ(e.Real("queue_shutdown"), 0);
            reported.push_back(int32_t(e.Real("buffer_id")));
        }
        EXPECT_EQ(reported.size(), size_t(std::min(period + 1, 3))) << "period " << period;
    }
    EXPECT_EQ(reported, (std::vector<int32_t>{b1, b2, b3}));
    EXPECT_EQ(Buffer_Get(b1)->m_users, 0) << "the retired buffer sound let go of its buffer";
    // The emptiness check comes first so that slot 0 is not indexed in an empty table.
    EXPECT_TRUE(Audio_BufferSounds().empty() || !Audio_BufferSounds()[0]);
}

TEST_F(QueueTest, FreeingAQueueReportsWhatIsStillQueued) {
    const int32_t q = Audio_CreatePlayQueue(buffer_u8, 8000, 1);
    const int32_t b1 = BufferOf(64), b2 = BufferOf(64);
    Audio_QueueSound(q, b1, 0, 0);
    Audio_QueueSound(q, b2, 0, 0);
    EXPECT_EQ(Audio_FreePlayQueue(q), 1);
    // There was no mix and no tick before this, so freeing the queue posts the events itself, in
    // queue order.
    const std::vector<PostedEvent> events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Real("buffer_id"), b1);
    EXPECT_EQ(events[1].Real("buffer_id"), b2);
    EXPECT_EQ(events[1].Real("queue_shutdown"), 1);
    EXPECT_EQ(Audio_FreePlayQueue(q), 0);
    // A new queue takes the slot; it does not inherit the old queue's voice.
    EXPECT_EQ(Audio_CreatePlayQueue(buffer_u8, 8000, 0), q);
    EXPECT_EQ(Audio_FindVoiceOfSound(q), nullptr);
    EXPECT_EQ(Audio_QueueSound(q + 5, b1, 0, 0), -1);
    EXPECT_NE(g_engineConsole.find("Invalid queue id: 200005"), std::string::npos);
    EXPECT_EQ(Audio_CreatePlayQueue(buffer_u8, 8000, 7), -1);
    EXPECT_EQ(g_fatal, "audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
}

// ---- recording ----

namespace {

struct FakeCapture {
    PlatformAudioCallback callback = nullptr;
    void* user = nullptr;
};
// Set while a capture stream is open and null otherwise. Deliver dereferences it without a check,
// so recording must have started first.
FakeCapture* g_capture = nullptr;
std::vector<std::string> g_captureNames = {"Mic A", "Mic B"};

// The entries are positional and must keep the order of the backend's fields. Playback opening
// yields null, since the tests need just the capture side.
const PlatformAudioBackend kCaptureBackend = {
    "fake",
    [](const PlatformAudioSpec*, PlatformAudioSpec*, PlatformAudioCallback, void*) -> PlatformAudioStream* {
        return nullptr;
    },
    [](const char* name, const PlatformAudioSpec* want, PlatformAudioSpec* got, PlatformAudioCallback cb,
       void* user) -> PlatformAudioStream* {
        if (std::string(name) == "Mic B") return nullptr; // present but cannot be opened
        *got = *want;
        // The stream handle is this object under another type. The open function allocates it and
        // the close function below casts it back and deletes it.
        g_capture = new FakeCapture{cb, user};
        return reinterpret_cast<PlatformAudioStream*>(g_capture);
    },
    [](PlatformAudioStream*, bool) {},
    [](PlatformAudioStream* s) {
        delete reinterpret_cast<FakeCapture*>(s);
        g_capture = nullptr;
    },
    [] { return int32_t(g_captureNames.size()); },
    [](int32_t i) { return g_captureNames[size_t(i)].c_str(); },
};

// The callback takes a length in bytes, two per sample. The packet dies when this returns, so the
// receiver has to take the data during the call.
void Deliver(int samples) {
    std::vector<int16_t> packet(size_t(samples), 77);
    g_capture->callback(g_capture->user, reinterpret_cast<uint8_t*>(packet.data()), samples * 2);
}

} // namespace

TEST_F(QueueTest, RecordingPostsWholeSamplesPastATenthOfASecond) {
    ALC_SetAudioBackend(&kCaptureBackend);
    EXPECT_EQ(Audio_StartRecording(0), -1) << "no device list yet";
    EXPECT_NE(g_engineConsole.find("audio_start_recording: device 0 not available"), std::string::npos);
    // Counting the recorders builds the device list that the refused start above was lacking.
    EXPECT_EQ(Audio_GetRecorderCount(), 2);
    // With two devices, index 2 is just past the end and gets a different message from index 3.
    EXPECT_EQ(Audio_GetRecorderInfo(2), -1);
    EXPECT_NE(g_engineConsole.find("device 2 no longer attached"), std::string::npos);
    EXPECT_EQ(Audio_GetRecorderInfo(3), -1);
    EXPECT_NE(g_engineConsole.find("device 3 not available"), std::string::npos);
    const int info = Audio_GetRecorderInfo(0);
    EXPECT_STREQ(DS_MapFindString(info, "name"), "Mic A");
    EXPECT_EQ(Audio_StartRecording(1), -1);
    EXPECT_NE(g_engineConsole.find("Unable to open recording device 'Mic B'"), std::string::npos);
    EXPECT_EQ(Audio_StartRecording(5), -1);
    const int32_t r = Audio_StartRecording(0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Audio_StartRecording(0), -1);
    EXPECT_NE(g_engineConsole.find("device 0 already recording"), std::string::npos);
    // A tenth of a second being 1600 samples puts the recording rate at 16000 per second.
    Deliver(1600);
    Audio_Tick();
    EXPECT_TRUE(TakeEvents().empty()) << "exactly a tenth of a second waits";
    Deliver(1);
    Audio_Tick();
    std::vector<PostedEvent> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].subtype, 73);
    // The 1600 samples that waited go out together with the new one: 1601 samples of 2 bytes make
    // 3202.
    EXPECT_EQ(events[0].Real("data_len"), 3202);
    EXPECT_EQ(events[0].Real("channel_index"), 0);
    EXPECT_EQ(Audio_StopRecording(0), 0);
    EXPECT_EQ(Audio_StopRecording(0), -1);
    EXPECT_NE(g_engineConsole.find("recorder 0 is not currently recording"), std::string::npos);
    // The backend is set for the whole process, so it is taken out again before other tests run.
    ALC_SetAudioBackend(nullptr);
}
