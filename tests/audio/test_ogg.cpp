// Ogg Vorbis: the memory callbacks, decoding every channel count whole, refusing damaged data, the down-mix,
// and stream-played voices and sync groups served by their threads while the null device is stepped by hand.
#include "AudioEngineKit.h"
#include "audio/AudioOgg.h"
#include "foundation/FileLayer.h"

#include <cstdio>

using namespace audiotest;

// Pins the Ogg path from the bottom up. Plain tests call the seek and read callbacks, the down-mix
// and OggDecoder directly, while the EngineTest cases load a short sound list, play through the
// Audio_ calls and look at the AL state. Playback there has two parties: the streaming threads
// queue data in their own time, so a test waits with WaitFor until the source plays, then pulls
// output with MixStream into the shared floats. Audio_Tick then gives finished voices and
// destroyed streams back, so tests call it before they check that one is gone.
TEST(OggMemory, SeekFromEveryOrigin) {
    const uint8_t bytes[100] = {};
    OggMemorySource s{bytes, 100, 0};
    EXPECT_EQ(OggMem_Seek(&s, 30, SEEK_SET), 0);
    EXPECT_EQ(OggMem_Tell(&s), 30);
    EXPECT_EQ(OggMem_Seek(&s, 5, SEEK_CUR), 0);
    EXPECT_EQ(OggMem_Tell(&s), 35);
    EXPECT_EQ(OggMem_Seek(&s, -10, SEEK_END), 0);
    EXPECT_EQ(OggMem_Tell(&s), 90) << "from the end counts back";
    // A refused seek still moves the offset to the nearest bound: 100 + 10 stops at 100 here, and
    // 0 - 1 stops at 0 below. After -1 a caller can't count on the old position.
    EXPECT_EQ(OggMem_Seek(&s, 10, SEEK_END), -1);
    EXPECT_EQ(OggMem_Tell(&s), 100) << "clamped to the length";
    EXPECT_EQ(OggMem_Seek(&s, -1, SEEK_SET), -1);
    EXPECT_EQ(OggMem_Tell(&s), 0);
    EXPECT_EQ(OggMem_Seek(&s, 0, 7), -1);
    uint8_t out[64];
    // With 80 of 100 bytes used, a request for 64 is cut to the 20 that are left. The next read
    // gives 0, which the Vorbis library takes as the end of the stream.
    s.offset = 80;
    EXPECT_EQ(OggMem_Read(out, 1, 64, &s), 20u);
    EXPECT_EQ(OggMem_Read(out, 1, 64, &s), 0u);
}

TEST(OggDownmix, FrontCentreAndSurroundReachBothSides) {
    // 5.1 in the stream's order: front left, centre, front right, rear left, rear right, low frequency.
    const int16_t in[6] = {10000, 10000, 0, 0, 0, 30000};
    int16_t out[2];
    Ogg_Downmix(in, out, 1, 6);
    // The weights 1, 0.7071 and 0.7071 add up to 2.4142, and dividing by that keeps the sum in
    // range. Left is 17071 / 2.4142, about 7071; right has only the centre, 7071 / 2.4142, about
    // 2929.
    const float scale = 1.0f / (1.0f + 0.7071f + 0.7071f);
    EXPECT_NEAR(out[0], (10000 + 7071) * scale, 2);
    EXPECT_NEAR(out[1], 7071 * scale, 2) << "the low-frequency channel is left out";
    const int16_t loud[8] = {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767};
    Ogg_Downmix(loud, out, 1, 8);
    EXPECT_LE(out[0], 32767);
    // The lower bound also catches a sum that wraps round to a negative sample, and a divisor too
    // large for the eight-channel weights.
    EXPECT_GE(out[0], 32000) << "full scale stays full scale, not clipped";
}

TEST(OggDecode, EveryChannelCountDecodesAndDamageIsRefused) {
    struct Case {
        const char* file;
        int channels, rate;
        double seconds;
    };
    const Case cases[] = {{"mono.ogg", 1, 22050, 0.5},
                          {"stereo.ogg", 2, 44100, 1.0},
                          {"six.ogg", 6, 22050, 0.25},
                          {"eight.ogg", 8, 22050, 0.25}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = ReadFixture(c.file);
        ASSERT_FALSE(bytes.empty()) << c.file;
        OggDecoder d;
        ASSERT_EQ(d.OpenMemory(bytes.data(), uint32_t(bytes.size())), 0) << c.file;
        EXPECT_EQ(d.Channels(), c.channels);
        // Mono stays mono; whatever has more channels comes out as two, so the byte counts below
        // use OutChannels and not Channels.
        EXPECT_EQ(d.OutChannels(), c.channels == 1 ? 1 : 2);
        EXPECT_EQ(d.Rate(), c.rate);
        // The product is cut to whole frames: 0.25 s at 22,050 Hz is 5512.5, so 5512 are expected.
        EXPECT_EQ(d.TotalFrames(), int64_t(c.seconds * c.rate)) << c.file;
        // Samples are 16-bit, so mono.ogg needs 11,025 x 2 x 1 bytes. The 64 spare bytes leave
        // room for the last call, which has to return 0, and let a decoder that yields too much
        // show up in done.
        std::vector<char> pcm(size_t(d.TotalFrames()) * 2 * d.OutChannels() + 64);
        size_t done = 0;
        // One read may return less than was asked for, so the loop moves on by what came. Both the
        // end (0) and an error (negative) stop it; the exact total below tells them apart.
        for (long got; (got = d.Read(pcm.data() + done, int(pcm.size() - done))) > 0;) done += size_t(got);
        EXPECT_EQ(done, size_t(d.TotalFrames()) * 2 * d.OutChannels()) << c.file;
        int peak = 0;
        // Here i counts bytes and i / 2 is the sample's index. Each sample is widened to int
        // before abs, since 32768 doesn't fit in 16 bits.
        for (size_t i = 0; i + 1 < done; i += 2)
            peak = std::max(peak, std::abs(int(reinterpret_cast<int16_t*>(pcm.data())[i / 2])));
        EXPECT_GT(peak, 3000) << c.file << " is heard";
        // Cut short or damaged: refused, never read past the end.
        for (size_t cut : {size_t(10), bytes.size() / 4}) {
            OggDecoder t;
            const int opened = t.OpenMemory(bytes.data(), uint32_t(cut));
            // A cut may still leave enough for the headers, so opening is allowed to succeed. Then
            // the reads must come to an end by themselves: a decoder that kept returning data
            // would hang the test here.
            if (opened == 0) {
                std::vector<char> scratch(65536);
                while (t.Read(scratch.data(), int(scratch.size())) > 0) {}
            }
        }
    }
    // It starts with the real "OggS" mark, so a check of the first four bytes alone would let it
    // through.
    const std::string junk = "OggS but not really an Ogg stream at all";
    OggDecoder d;
    EXPECT_NE(d.OpenMemory(reinterpret_cast<const uint8_t*>(junk.data()), uint32_t(junk.size())), 0);
}

// Sounds of kind 103 are decoded while loading, so their buffers can be examined without playing
// anything. Ids follow the order of the lines, from 0 to 3.
TEST_F(EngineTest, DecompressOnLoadSizesAndTruncatedData) {
    ASSERT_TRUE(Load("sound m kind 103 data \"audio/mono.ogg\"\n"
                     "sound s kind 103 data \"audio/stereo.ogg\"\n"
                     "sound six kind 103 data \"audio/six.ogg\"\n"
                     "sound cut kind 103 bytes \"OggS\\x00\\x02\"\n"));
    const struct {
        int id;
        // Frames x 2 bytes x output channels. The six-channel sound has 5512 frames and takes 4
        // bytes for each, not 12, because it is mixed down before it is stored.
        int bytes;
    } rows[] = {{0, 11025 * 2}, {1, 44100 * 4}, {2, 5512 * 4}};
    for (const auto& r : rows) {
        ASSERT_GT(Audio_GetSound(r.id)->alBuffer, 0) << r.id;
        ALint size = 0, channels = 0;
        alGetBufferi(ALuint(Audio_GetSound(r.id)->alBuffer), AL_SIZE, &size);
        alGetBufferi(ALuint(Audio_GetSound(r.id)->alBuffer), AL_CHANNELS, &channels);
        EXPECT_EQ(size, r.bytes) << r.id;
        EXPECT_EQ(channels, r.id == 0 ? 1 : 2) << "more than two channels play mixed down to stereo";
    }
    // One damaged sound doesn't fail the load as a whole: Load returned true above, and this sound
    // merely has no buffer and a line in the console that names it.
    EXPECT_LE(Audio_GetSound(3)->alBuffer, 0);
    EXPECT_NE(g_engineConsole.find("opening ogg stream for cut"), std::string::npos) << g_engineConsole;
    EXPECT_FLOAT_EQ(Audio_GetLength(0), 0.5f);
}

// ---- stream-played voices ----

TEST_F(EngineTest, CompressedSoundStreamsThroughItsVoiceChannelToTheEnd) {
    ASSERT_TRUE(Load("sound m kind 102 data \"audio/mono.ogg\"\n"));
    const int32_t v = Audio_PlaySound(0, 1, false);
    // Voice handles lie above 400000, apart from sound indices and from run-time streams, which
    // start at 300000. That is how Audio_GetLength can take any of the three.
    ASSERT_GT(v, 400000);
    EXPECT_TRUE(Audio_IsPlaying(v)) << "a stream-played voice counts as playing from the request on";
    const ALuint source = SourceOf(v);
    // The source starts only after a thread has decoded and queued data, so its state can't be
    // checked straight after the play call.
    ASSERT_TRUE(WaitFor([&] { return State(source) == AL_PLAYING; }));
    floats.clear();
    // 0.5 s at 22,050 Hz is 11,025 frames, 24,000 output frames at 48,000 Hz: 500 periods.
    MixStream(source, 700, [&] { return !COggAudio::ChannelActive(VoiceOf(v)->source); });
    EXPECT_FALSE(COggAudio::ChannelActive(VoiceOf(v)->source));
    // One side of each stereo pair is enough. The limit of 700 periods allows 33,600 frames, so a
    // sound played twice would push the count over 24,000 and gaps would push it under. The slack
    // of 50 covers samples close to zero.
    size_t heard = 0;
    for (size_t i = 0; i < floats.size(); i += 2) heard += std::fabs(floats[i]) > 1e-4f;
    EXPECT_NEAR(double(heard), 24000.0, 50.0) << "the whole sound, once, without gaps";
    Audio_Tick();
    EXPECT_FALSE(VoiceOf(v)->active) << "the tick frees a voice whose channel ended";
    EXPECT_FALSE(Audio_IsPlaying(v));
}

TEST_F(EngineTest, LoopingStreamWrapsAndReportsItsPosition) {
    ASSERT_TRUE(Load("sound m kind 102 data \"audio/mono.ogg\"\n"));
    const int32_t v = Audio_PlaySound(0, 1, true);
    const ALuint source = SourceOf(v);
    ASSERT_TRUE(WaitFor([&] { return State(source) == AL_PLAYING; }));
    // 0.6 s: past the end of the 0.5 s sound.
    MixStream(source, 600, [] { return false; });
    EXPECT_TRUE(COggAudio::ChannelActive(VoiceOf(v)->source));
    // 600 periods of 48 frames are 0.6 s, and 0.6 - 0.5 = 0.1. A position that only counted what
    // was played would read 0.6.
    const float position = Audio_GetTrackPos(v);
    EXPECT_NEAR(position, 0.1f, 0.02f) << "wrapped at the end";
    EXPECT_FLOAT_EQ(Audio_GetLength(v), 0.5f);
    // A seek: the thread starts the stream again from there.
    Audio_SetTrackPos(v, 0.3f);
    // The seek takes effect in the thread, so the old position may be read for a while. Nothing is
    // mixed meanwhile, so once 0.3 is reached it stays there.
    EXPECT_TRUE(WaitFor([&] {
        const float p = Audio_GetTrackPos(v);
        return p > 0.29f && p < 0.31f;
    })) << Audio_GetTrackPos(v);
    Audio_StopSound(v);
    Audio_Tick();
    Audio_Tick();
    // The channel ends in its thread's own time. The last tick has to come after this wait, since
    // a tick frees a voice once its channel has ended.
    ASSERT_TRUE(WaitFor([&] { return !COggAudio::ChannelActive(VoiceOf(v)->source); }));
    Audio_Tick();
    EXPECT_FALSE(VoiceOf(v)->active);
}

TEST_F(EngineTest, StreamedSoundFromItsFileAndStreamsMadeAtRunTime) {
    // The sound's file lies in the game's folder.
    ASSERT_TRUE(FileLayer_Init(std::string(QV_SOURCE_DIR) + "/tests/games/audio/game.win", "AudioTests", false));
    ASSERT_TRUE(Load("sound s kind 1 file \"stereo.ogg\"\nsound missing kind 1 file \"nothing.ogg\"\n"));
    EXPECT_FLOAT_EQ(Audio_GetLength(0), 1.0f);
    const int32_t v = Audio_PlaySound(0, 1, false);
    ASSERT_TRUE(WaitFor([&] { return State(SourceOf(v)) == AL_PLAYING; }));
    // Load accepted the missing file; the console has to name the sound by the time it is played.
    Audio_PlaySound(1, 1, false);
    EXPECT_NE(g_engineConsole.find("could not find audio file for sound missing"), std::string::npos);
    const int32_t stream = Audio_CreateStream("long.ogg");
    EXPECT_EQ(stream, 300000);
    EXPECT_EQ(Audio_GetType(stream), 1);
    EXPECT_FLOAT_EQ(Audio_GetLength(stream), 2.0f);
    EXPECT_EQ(Audio_CreateStream("nothing.ogg"), -1);
    EXPECT_NE(g_engineConsole.find("audio_create_stream : could not file file 'nothing.ogg'"), std::string::npos);
    // Looping keeps the stream busy, so the destroy below meets a stream that is still in use.
    const int32_t sv = Audio_PlaySound(stream, 1, true);
    ASSERT_TRUE(WaitFor([&] { return State(SourceOf(sv)) == AL_PLAYING; }));
    EXPECT_EQ(Audio_DestroyStream(250000), -1);
    // Destroying a playing stream only marks it. Its record still exists, so a second call gives 1
    // too, but a new play is refused with 0 instead of a voice handle.
    EXPECT_EQ(Audio_DestroyStream(stream), 1);
    EXPECT_EQ(Audio_DestroyStream(stream), 1) << "again while the record lives";
    EXPECT_TRUE(Audio_Exists(stream));
    EXPECT_EQ(Audio_PlaySound(stream, 1, false), 0);
    // The tick belongs inside the condition: the thread needs time to fall silent, and only a tick
    // after that removes the record.
    ASSERT_TRUE(WaitFor([&] {
        Audio_Tick();
        return Audio_Streams()[0] == nullptr;
    })) << "deleted by a tick once silent";
    EXPECT_EQ(Audio_CreateStream("long.ogg"), 300000) << "the slot is free again";
    // The file layer is shared by the whole program, so the folder set above is taken back for the
    // tests that follow.
    FileLayer_Reset();
}

TEST_F(EngineTest, EveryVoiceHasAStreamChannelWhateverTheVoiceCount) {
    ASSERT_TRUE(Load("sound m kind 102 data \"audio/mono.ogg\"\n"));
    Audio_SetChannelCount(5);
    // Five were asked for and six sources exist. Playing six sounds uses each of them, the last
    // included.
    ASSERT_EQ(Audio_GetSourceCount(), 6);
    std::vector<int32_t> ids;
    // All are started before any is checked, and they loop, so the six channels are in use at the
    // same time.
    for (int i = 0; i < 6; ++i) ids.push_back(Audio_PlaySound(0, 1, true));
    for (int32_t id : ids) {
        ASSERT_GT(id, 400000);
        EXPECT_TRUE(COggAudio::ChannelActive(VoiceOf(id)->source)) << "voice " << VoiceOf(id)->source;
        EXPECT_TRUE(WaitFor([&] { return State(SourceOf(id)) == AL_PLAYING; })) << "voice " << VoiceOf(id)->source;
    }
}

// ---- sync groups ----

TEST_F(EngineTest, SyncGroupMixesItsSoundsIntoOneSource) {
    ASSERT_TRUE(Load("sound a kind 102 data \"audio/mono.ogg\"\n"
                     "sound b kind 102 data \"audio/mono.ogg\"\n"
                     "sound w kind 0 tone 22050 1 16 0.1 440\n"));
    Audio_SetChannelCount(8);
    const int32_t g = Audio_CreateSyncGroup(true);
    EXPECT_EQ(g, 0);
    EXPECT_FLOAT_EQ(Audio_SyncGroupGetTrackPos(g), 0.0f) << "never started";
    EXPECT_EQ(Audio_PlayInSyncGroup(g, 2), -1);
    EXPECT_NE(g_engineConsole.find("cannot play uncompressed sounds in a sync group"), std::string::npos);
    // A successful add returns the track's index in the group, from 0. A sound of the wrong kind
    // gives -1, but one past the limit gives 2, so there only the console message tells that it
    // failed.
    EXPECT_EQ(Audio_PlayInSyncGroup(g, 0), 0);
    EXPECT_EQ(Audio_PlayInSyncGroup(g, 1), 1);
    EXPECT_EQ(Audio_PlayInSyncGroup(g, 1), 2) << "a capacity of 8 voices / 4 = 2";
    EXPECT_NE(g_engineConsole.find("Too many sounds added to sync group"), std::string::npos);
    EXPECT_FALSE(Audio_SyncGroupIsPlaying(g));
    Audio_SetPitch(0, 1.0f);
    Audio_SoundGain(1, 0.0f, 0); // silent: not even decoded
    Audio_StartSyncGroup(g);
    EXPECT_TRUE(Audio_SyncGroupIsPlaying(g));
    const ALuint source = COggAudio::SyncGroupSource(g);
    ASSERT_TRUE(WaitFor([&] { return State(source) == AL_PLAYING; }));
    floats.clear();
    MixStream(source, 200, [] { return false; });
    // The rate factors are all 1, which leaves 200 x 48 / 48000 = 0.2 s. That is short of the 0.5
    // s sound's end, so no wrap comes into it.
    EXPECT_NEAR(Audio_SyncGroupGetTrackPos(g), 200 * 48 / 48000.0 * 22050 / 22050.0 * (22050.0 / 22050), 0.01);
    // Both tracks are the same file, which peaks at about 0.5. If the silent one were mixed in as
    // well, the peak would come near 1.0.
    double peak = 0;
    for (float f : floats) peak = std::max(peak, double(std::fabs(f)));
    EXPECT_NEAR(peak, 0.5, 0.05) << "one sound at full gain, the silent one adds nothing";
    Audio_PauseSyncGroup(g);
    ASSERT_TRUE(WaitFor([&] { return State(source) == AL_PAUSED; }));
    Audio_ResumeSyncGroup(g);
    ASSERT_TRUE(WaitFor([&] { return State(source) == AL_PLAYING; }));
    Audio_StopSyncGroup(g);
    // The group stops counting as playing at once, while its source reaches AL_STOPPED later, when
    // the thread has acted; hence the wait on the next line.
    EXPECT_FALSE(Audio_SyncGroupIsPlaying(g));
    ASSERT_TRUE(WaitFor([&] { return State(source) == AL_STOPPED; }));
    Audio_DestroySyncGroup(g);
    // -1 means there is no such group, while 0 was the answer for a group that had not started.
    EXPECT_FLOAT_EQ(Audio_SyncGroupGetTrackPos(g), -1.0f);
    EXPECT_EQ(Audio_CreateSyncGroup(false), 0) << "the slot is free again";
}

TEST_F(EngineTest, SyncGroupTracksStayAligned) {
    // Two copies of one sound at half gain, read at the group's one position, sound exactly as one copy at full
    // gain: any offset between them would show as a difference.
    ASSERT_TRUE(Load("sound a kind 102 data \"audio/mono.ogg\"\n"
                     "sound b kind 102 data \"audio/mono.ogg\"\n"
                     "sound c kind 102 data \"audio/mono.ogg\"\n"));
    // Renders the sounds in a fresh group from position 0 and destroys it afterwards, so both runs
    // start alike. The checks inside are EXPECT, since ASSERT can't be used in a lambda that
    // returns a value.
    auto render = [&](std::vector<int32_t> sounds) {
        const int32_t g = Audio_CreateSyncGroup(true);
        for (int32_t s : sounds) EXPECT_GE(Audio_PlayInSyncGroup(g, s), 0);
        Audio_StartSyncGroup(g);
        const ALuint source = COggAudio::SyncGroupSource(g);
        EXPECT_TRUE(WaitFor([&] { return State(source) == AL_PLAYING; }));
        floats.clear();
        MixStream(source, 600, [] { return false; }); // past the 0.5 s sound's end: it wraps
        std::vector<float> out = floats;
        Audio_DestroySyncGroup(g);
        return out;
    };
    Audio_SoundGain(0, 0.5f, 0);
    Audio_SoundGain(1, 0.5f, 0);
    const std::vector<float> two = render({0, 1});
    const std::vector<float> one = render({2});
    ASSERT_EQ(two.size(), one.size());
    double peak = 0;
    for (size_t i = 0; i < one.size(); ++i) {
        // Each half-gain track may be rounded by itself before the sum, so the two renders may
        // differ by up to three 16-bit steps.
        ASSERT_NEAR(two[i], one[i], 3.0 / 32768.0) << "sample " << i;
        peak = std::max(peak, double(std::fabs(one[i])));
    }
    // Without this, two silent renders would match and pass.
    EXPECT_GT(peak, 0.3);
}

namespace {
// The lines a debug page draws, as text.
struct RecordedPage {
    std::vector<std::pair<std::string, uint32_t>> texts;
    int rectangles = 0;
};
// The callbacks capture nothing and reach the page through user, so the page must outlive the
// canvas. Text is measured at a fixed 8 units a character, which keeps the result independent of a
// font.
ALDebugCanvas RecordingCanvas(RecordedPage* page) {
    ALDebugCanvas c;
    c.user = page;
    c.textWidth = [](void*, const char* text) { return 8.0f * float(std::strlen(text)); };
    c.text = [](void* user, float, float, const char* text, uint32_t colour, uint32_t) {
        static_cast<RecordedPage*>(user)->texts.emplace_back(text, colour);
    };
    c.rectangle = [](void* user, float, float, float, float, uint32_t) {
        static_cast<RecordedPage*>(user)->rectangles++;
    };
    return c;
}
} // namespace

TEST_F(EngineTest, TheSyncGroupPageShowsTheChosenGroupsSounds) {
    ASSERT_TRUE(Load("sound a kind 102 data \"audio/mono.ogg\"\n"));
    Audio_SetChannelCount(8);
    RecordedPage none;
    Audio_SyncGroupDebug(-1);
    COggAudio::DrawSyncDebug(RecordingCanvas(&none));
    EXPECT_TRUE(none.texts.empty()) << "no group chosen: nothing";

    const int32_t g = Audio_CreateSyncGroup(true);
    ASSERT_EQ(Audio_PlayInSyncGroup(g, 0), 0);
    RecordedPage wrong;
    // Group 5 doesn't exist, so only the heading with the number of groups is drawn.
    Audio_SyncGroupDebug(5);
    COggAudio::DrawSyncDebug(RecordingCanvas(&wrong));
    ASSERT_EQ(wrong.texts.size(), 1u);
    EXPECT_EQ(wrong.texts[0].first, "Audio Sync Count 1");

    RecordedPage page;
    Audio_SyncGroupDebug(g);
    COggAudio::DrawSyncDebug(RecordingCanvas(&page));
    // One heading, one line for the queue and one for the group's single track.
    ASSERT_EQ(page.texts.size(), 3u);
    EXPECT_EQ(page.texts[0].first, "Audio Sync Count 1 Debug 0, 1 channels, 0 fails");
    EXPECT_EQ(page.texts[0].second, 0xFF00FFFFu) << "the source has not played yet";
    EXPECT_EQ(page.texts[1].first, "0 buffers queued");
    // rfind from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(page.texts[2].first.rfind("Channel 0 : ", 0), 0u) << page.texts[2].first;
    EXPECT_NE(page.texts[2].first.find("1 channels 22050 hz"), std::string::npos) << page.texts[2].first;
    // The chosen group is shared state; it is cleared before the group goes, so that no later page
    // refers to it.
    Audio_SyncGroupDebug(-1);
    Audio_DestroySyncGroup(g);
}
