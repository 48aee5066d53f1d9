// The audio engine over a null device stepped by hand: reading the sound chunks, the id space, voices and
// their priorities, soft stops, fades over ticks, pitch, track positions, lengths, emitters and falloff.
#include "AudioEngineKit.h"
#include "audio/ALu.h"

#include <cmath>

using namespace audiotest;

namespace {

// Sound 0 is a mono tone of one second at half volume, sound 1 a stereo tone of a quarter second
// at full volume. The tests below rely on these lengths and volumes.
constexpr const char* kTwoSounds = "sound snd_a kind 0 volume 0.5 tone 48000 1 16 1.0 440\n"
                                   "sound snd_b kind 0 tone 48000 2 16 0.25 220\n";

// Returns the largest magnitude from index from onward, and 0 when nothing lies there. The index
// counts floats, not frames, so skipping one stereo period takes kPeriod * 2.
double Peak(const std::vector<float>& samples, size_t from = 0) {
    double peak = 0;
    for (size_t i = from; i < samples.size(); ++i) peak = std::max(peak, double(std::fabs(samples[i])));
    return peak;
}

} // namespace

// ---- reading the chunks ----

TEST_F(EngineTest, KindsNamesAndEmptySlots) {
    ASSERT_TRUE(Load("sound w kind 0 tone 22050 1 16 0.1 440\n"
                     "sound s kind 5 file \"x.ogg\"\n"
                     "sound -\n"
                     "sound c kind 102 data \"audio/mono.ogg\"\n"
                     "sound d kind 103 data \"audio/mono.ogg\"\n"
                     "sound b kind 101\n"
                     "sound w kind 104\n"
                     "sound n kind -3\n"));
    // One row for each slot that holds a sound; id 2 is left out because its line is the empty
    // slot.
    struct Row {
        int id;
        bool streamed, compressed, decompress;
    };
    // Only three of the kinds set a flag: 5 is streamed and compressed, 102 is compressed, 103 is
    // decompressed on load. 0, 101, 104 and -3 set none.
    const Row rows[] = {{0, false, false, false}, {1, true, true, false},   {3, false, true, false},
                        {4, false, false, true},  {5, false, false, false}, {6, false, false, false},
                        {7, false, false, false}};
    for (const Row& r : rows) {
        AudioSound* s = Audio_GetSound(r.id);
        ASSERT_NE(s, nullptr) << r.id;
        EXPECT_EQ(s->streamed, r.streamed) << r.id;
        EXPECT_EQ(s->compressed, r.compressed) << r.id;
        EXPECT_EQ(s->decompressOnLoad, r.decompress) << r.id;
    }
    // An empty slot still uses up an id, so the sounds after it keep their positions and the count
    // is 8, not 7.
    EXPECT_EQ(Audio_GetSound(2), nullptr);
    EXPECT_EQ(Audio_GetName(2), "<undefined>");
    EXPECT_EQ(Audio_GetName(1), "s");
    EXPECT_EQ(Audio_FindSoundByName("w"), 6) << "the later of two sounds with one name";
    EXPECT_EQ(Audio_FindSoundByName("nothing"), -1);
    EXPECT_EQ(Audio_GetSoundCount(), 8);
    // Decoded at start: WAV data and the whole Ogg; the Ogg decoded while playing keeps its bytes.
    EXPECT_GT(Audio_GetSound(0)->alBuffer, 0);
    EXPECT_GT(Audio_GetSound(4)->alBuffer, 0);
    EXPECT_EQ(Audio_GetSound(3)->alBuffer, 0);
    EXPECT_NE(Audio_GetSound(3)->compressedData, nullptr);
    // 1 stands for a streamed sound, 0 for one held in memory, and -1 for an id without a sound.
    EXPECT_EQ(Audio_GetType(1), 1);
    EXPECT_EQ(Audio_GetType(3), 0);
    EXPECT_EQ(Audio_GetType(2), -1);
}

TEST_F(EngineTest, IdSpaceExistence) {
    ASSERT_TRUE(Load(kTwoSounds));
    EXPECT_TRUE(Audio_Exists(0));
    // The chunk has two sounds, so 2 is the first id past the end.
    EXPECT_FALSE(Audio_Exists(2));
    EXPECT_TRUE(Audio_Exists(250000)) << "every queue and stream id";
    EXPECT_TRUE(Audio_Exists(399999));
    EXPECT_FALSE(Audio_Exists(100000)) << "buffer sounds never";
    EXPECT_FALSE(Audio_Exists(-1));
    const int32_t v = Audio_PlaySound(0, 1, false);
    // Play ids start just above 400000 and rise by one with each play, which keeps them apart from
    // the sound ids and from the queue and stream ids.
    EXPECT_EQ(v, 400001);
    EXPECT_TRUE(Audio_Exists(v));
    EXPECT_EQ(Audio_GetName(v), "snd_a");
    EXPECT_EQ(Audio_PlaySound(1, 1, false), 400002);
    // With audio switched off even a loaded sound no longer exists to the queries. The switch is
    // turned back before the test ends so that it does not stay set.
    Audio_SetNoAudio(true);
    EXPECT_FALSE(Audio_Exists(0));
    EXPECT_EQ(Audio_GetType(0), -1);
    Audio_SetNoAudio(false);
}

TEST_F(EngineTest, MalformedChunksAreRefusedWithReasons) {
    struct Case {
        const char* lines;
        const char* reason;
    };
    // Each chunk is wrong in one way, and the reason names the check that must catch it.
    const Case cases[] = {
        {"rawchunk SOND \"\\x05\\x00\\x00\\x00\\x00\\x00\\x00\\x00\"\n", "SOND chunk lists 5 sounds"},
        {"rawchunk SOND \"\\x01\\x00\\x00\\x00\\xff\\xff\\xff\\x0f\"\n", "SOND entry 0 lies outside the file"},
        {"rawchunk SOND \"\\x01\\x00\"\n", "SOND chunk is too short"},
        {"rawchunk AGRP \"\\x09\\x00\\x00\\x00\"\n", "AGRP chunk lists 9 groups"},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty engine, so nothing from the load before can decide the
        // result.
        Audio_Reset();
        std::string error;
        EXPECT_FALSE(Load(c.lines, false, &error)) << c.lines;
        // Looks for the reason inside the message, which may carry more text around it.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // A sound whose data index is past the AUDO entries.
    Audio_Reset();
    ASSERT_TRUE(Load("sound a kind 0 tone 8000 1 8 0.1 100\n", false));
    const uint32_t count = 7;
    // The chunk claims seven entries but ends right after the count. Index 0 would be valid by the
    // count alone, so the refusal shows that the chunk's real size is checked.
    std::vector<uint8_t> audo = {uint8_t(count), 0, 0, 0};
    EXPECT_FALSE(Audio_WAVs(audo.data(), uint32_t(audo.size()), image.data(), uint32_t(image.size()), 0));
    EXPECT_NE(Audio_LoadError().find("its data index 0 is not in the AUDO chunk"), std::string::npos)
        << Audio_LoadError();
    // An entry whose byte count runs past the end of the file.
    const uint32_t at = uint32_t(image.size() - 4);
    // One entry whose file offset, stored low byte first, points at the last four bytes of the
    // image.
    std::vector<uint8_t> bad = {1, 0, 0, 0, uint8_t(at), uint8_t(at >> 8), uint8_t(at >> 16), uint8_t(at >> 24)};
    // Those four bytes are read as the entry's length, and no data can follow them. Setting the
    // low byte makes the length at least 255, so it must run past the end.
    image[at] = 0xFF;
    EXPECT_FALSE(Audio_WAVs(bad.data(), uint32_t(bad.size()), image.data(), uint32_t(image.size()), 0));
    EXPECT_NE(Audio_LoadError().find("runs past the end"), std::string::npos) << Audio_LoadError();
}

TEST_F(EngineTest, WavThatCannotPlayKeepsNoBuffer) {
    ASSERT_TRUE(
        Load("sound bad kind 0 bytes \"RIFF\\x04\\x00\\x00\\x00WAVEdata\"\n"
             "sound float kind 0 bytes \"RIFF\\x24\\x00\\x00\\x00WAVEfmt \\x10\\x00\\x00\\x00\\x03\\x00\\x01\\x00"
             "\\x44\\xac\\x00\\x00\\x00\\x00\\x00\\x00\\x04\\x00\\x20\\x00data\\x00\\x00\\x00\\x00\"\n"));
    // Zero and negative values both mean that the sound has no buffer, so the check accepts
    // either.
    EXPECT_LE(Audio_GetSound(0)->alBuffer, 0);
    EXPECT_LE(Audio_GetSound(1)->alBuffer, 0);
    EXPECT_NE(g_engineConsole.find("sound bad: its WAV data cannot be played"), std::string::npos);
    const int32_t v = Audio_PlaySound(0, 1, false);
    EXPECT_GT(v, 400000) << "a play id, but nothing sounds";
    EXPECT_FALSE(Audio_IsPlaying(v));
    // -1 is the answer for a length that cannot be known, as distinct from a sound of length 0.
    EXPECT_FLOAT_EQ(Audio_GetLength(0), -1.0f);
}

// ---- voices ----

TEST_F(EngineTest, SoftStopSilencesAtOnceAndStopsTheSourceTwoTicksLater) {
    ASSERT_TRUE(Load(kTwoSounds));
    // The voice loops, so it cannot end by itself and any silence below comes from the stop.
    const int32_t v = Audio_PlaySound(0, 1, true);
    const ALuint source = SourceOf(v);
    Mix(20);
    // Shows that the voice was audible first; otherwise the silence checked later would prove
    // nothing.
    EXPECT_GT(Peak(floats), 0.1);
    Audio_StopSound(v);
    EXPECT_FALSE(Audio_IsPlaying(v)) << "a stopping voice is not found by its id";
    // The engine already treats the voice as stopped while its source still runs, because the gain
    // needs mixing time to ramp down. Stopping the source at once would cut the wave off.
    EXPECT_EQ(State(source), AL_PLAYING);
    // Drops what was mixed before the stop, so Peak sees only the ramp and what follows it.
    floats.clear();
    Mix(5);
    // The gain ramps to zero within the first period after the stop, then stays silent.
    EXPECT_LT(Peak(floats, kPeriod * 2), 1e-6);
    Audio_Tick();
    EXPECT_EQ(State(source), AL_PLAYING) << "first tick";
    Audio_Tick();
    EXPECT_EQ(State(source), AL_STOPPED) << "second tick";
    // The voice becomes free for reuse only now, together with its source.
    EXPECT_FALSE(VoiceOf(v)->active);
}

TEST_F(EngineTest, StopByHardAndBySound) {
    ASSERT_TRUE(Load(kTwoSounds));
    const int32_t a = Audio_PlaySound(0, 1, true);
    const int32_t b = Audio_PlaySound(0, 1, true);
    const int32_t c = Audio_PlaySound(1, 1, true);
    // Given a sound id instead of a play id, the stop reaches every voice of that sound and leaves
    // the other sound playing.
    Audio_StopSound(0);
    EXPECT_FALSE(Audio_IsPlaying(a));
    EXPECT_FALSE(Audio_IsPlaying(b));
    EXPECT_TRUE(Audio_IsPlaying(c));
    // The argument asks for a hard stop: the source is stopped within the call, without the two
    // ticks a soft stop needs.
    Audio_StopAll(true);
    EXPECT_EQ(State(SourceOf(c)), AL_STOPPED);
}

TEST_F(EngineTest, PriorityStealingAndReuse) {
    ASSERT_TRUE(Load(kTwoSounds));
    // Two channels give four sources, a table small enough to fill completely.
    Audio_SetChannelCount(2);
    ASSERT_EQ(Audio_GetSourceCount(), 4);
    std::vector<int32_t> ids;
    // Fills the table with looping voices of priority 5, 5, 4 and 5, so exactly one is weaker than
    // the rest.
    for (int i = 0; i < 4; ++i) ids.push_back(Audio_PlaySound(0, i == 2 ? 4.0f : 5.0f, true));
    // A voice is taken only from a strictly lower priority; 4 against 4 is refused with -1.
    EXPECT_EQ(Audio_PlaySound(0, 4, true), -1) << "nothing lower than 4";
    EXPECT_EQ(Audio_PlaySound(0, 5, true) > 0, true) << "the voice of priority 4 is taken";
    EXPECT_FALSE(Audio_IsPlaying(ids[2]));
    EXPECT_EQ(Audio_PlaySound(0, 5, true), -1) << "all at 5 now";
    // Plays snd_b once, without looping, so that it can run out below. All four voices are at 5,
    // and 6 takes the first of them.
    const int32_t thief = Audio_PlaySound(1, 6, false);
    EXPECT_FALSE(Audio_IsPlaying(ids[0])) << "the first of the lowest in table order";
    EXPECT_TRUE(Audio_IsPlaying(ids[1]));
    EXPECT_TRUE(Audio_IsPlaying(thief));
    // Stealing swaps the sound within a voice; the table does not grow.
    EXPECT_EQ(Audio_Voices().size(), 4u);
    // The thief ends by itself: its voice is reused before any other, with a new id.
    Mix(300);
    EXPECT_FALSE(Audio_IsPlaying(thief));
    AudioVoice* voice = VoiceOf(thief);
    // Priority 0 could not steal from the three voices at 5. It succeeds because a finished voice
    // is free whatever its priority was.
    const int32_t again = Audio_PlaySound(1, 0, false);
    EXPECT_EQ(VoiceOf(again), voice);
    // The new play gets a higher id, so the old one cannot be mistaken for it even though both
    // used the same voice.
    EXPECT_GT(again, thief);
}

TEST_F(EngineTest, ChannelCountRoundsUp) {
    ASSERT_TRUE(Load(kTwoSounds));
    EXPECT_EQ(Audio_GetSourceCount(), 128);
    // The counts do not rise steadily, 7 giving 10 but 8 giving 8, so none can be worked out from
    // its neighbour. The order matters too, since each row starts from the count the row before it
    // left.
    const struct { int asked, sources; } rows[] = {{128, 128}, {5, 6}, {6, 8}, {8, 8}, {7, 10}, {1, 4}, {2, 4}};
    for (const auto& r : rows) {
        g_engineConsole.clear();
        const int before = Audio_GetSourceCount();
        Audio_SetChannelCount(r.asked);
        EXPECT_EQ(Audio_GetSourceCount(), r.sources) << r.asked;
        // A message is printed only when the count really changes: 6 moves it to 8 and is
        // reported, then 8 leaves it at 8 in silence.
        EXPECT_EQ(g_engineConsole.empty(), before == r.sources) << r.asked;
    }
}

TEST_F(EngineTest, PauseAndResumeOnlyWhatFits) {
    ASSERT_TRUE(Load(kTwoSounds));
    const int32_t v = Audio_PlaySound(0, 1, true);
    Audio_ResumeSound(v);
    EXPECT_EQ(State(SourceOf(v)), AL_PLAYING) << "resuming a playing voice does nothing";
    Audio_PauseSound(v);
    EXPECT_TRUE(Audio_IsPaused(v));
    EXPECT_TRUE(Audio_IsPlaying(v)) << "a paused voice counts as playing";
    // The voice is already paused when everything is paused. Resuming everything brings it back as
    // well, so a pause on a single voice is not remembered separately.
    Audio_PauseAll();
    Audio_ResumeAll();
    EXPECT_FALSE(Audio_IsPaused(v));
    Audio_StopAll(true);
    // The id now belongs to a stopped voice; pausing must not move its source out of the stopped
    // state.
    Audio_PauseSound(v);
    EXPECT_EQ(State(SourceOf(v)), AL_STOPPED) << "pausing a stopped voice does nothing";
}

// ---- gain, fades, pitch ----

TEST_F(EngineTest, VoiceFadeOverTicks) {
    ASSERT_TRUE(Load(kTwoSounds));
    const int32_t v = Audio_PlaySound(0, 1, true);
    AudioVoice* voice = VoiceOf(v);
    // Fade times are given in milliseconds and TickAfter counts microseconds, so 500,000 is half
    // of this fade.
    Audio_SoundGain(v, 0.0f, 1000);
    TickAfter(500000);
    EXPECT_FLOAT_EQ(voice->gain, 0.5f);
    EXPECT_FLOAT_EQ(Record(SourceOf(v))->gain, 0.25f) << "sound gain 0.5 x voice gain 0.5";
    // Brings the total to 999,999 microseconds, one short of the end.
    TickAfter(499999);
    EXPECT_GT(voice->fadeEnd, 0) << "the end time not passed yet";
    // The total is now 1,000,001. A tick past the end time sets the exact target and clears
    // fadeEnd, where 0 means that no fade is running.
    TickAfter(2);
    EXPECT_FLOAT_EQ(voice->gain, 0.0f);
    EXPECT_EQ(voice->fadeEnd, 0);
}

TEST_F(EngineTest, SoundFadeSameGainCancelsAndNegativeTimeEndsAtOnce) {
    ASSERT_TRUE(Load(kTwoSounds));
    AudioSound* s = Audio_GetSound(1);
    Audio_SoundGain(1, 0.0f, 2000);
    // Half of a two-second fade from 1 to 0 leaves 0.5, the very gain asked for next.
    TickAfter(1000000);
    EXPECT_FLOAT_EQ(s->gain, 0.5f);
    Audio_SoundGain(1, 0.5f, 0);
    EXPECT_EQ(s->fadeEnd, 0) << "the same gain without a time cancels the fade";
    // If the fade were still running, this second would complete it and bring the gain to 0.
    TickAfter(1000000);
    EXPECT_FLOAT_EQ(s->gain, 0.5f);
    // A negative time puts the end in the past, so the next tick goes straight to the target.
    Audio_SoundGain(1, 0.9f, -10);
    TickAfter(1);
    EXPECT_FLOAT_EQ(s->gain, 0.9f);
    // A gain below zero is stored as 0.
    Audio_SoundGain(1, -2.0f, 0);
    EXPECT_FLOAT_EQ(Audio_GetGain(1), 0.0f);
    // The group's gain replaces the gain of each sound in it. Multiplying would have given 0.125
    // for sound 0 and 0 for sound 1.
    Audio_GroupSetGain(0, 0.25f, 0);
    EXPECT_FLOAT_EQ(Audio_GetGain(0), 0.25f);
    EXPECT_FLOAT_EQ(Audio_GetGain(1), 0.25f);
}

TEST_F(EngineTest, PitchClampsAndVoicePitch) {
    ASSERT_TRUE(Load(kTwoSounds));
    const int32_t v = Audio_PlaySound(0, 1, true);
    // Stored pitches lie between 0.0039 and 256; zero and negative values end up at the lower
    // bound.
    const struct { float asked, stored; } rows[] = {{0.0f, 0.0039f}, {1000.0f, 256.0f}, {-5.0f, 0.0039f}, {2.0f, 2.0f}};
    for (const auto& r : rows) {
        Audio_SetPitch(0, r.asked);
        EXPECT_FLOAT_EQ(Audio_GetPitch(0), r.stored);
        float pitch = 0;
        // Read without a tick in between: a change of the sound's pitch reaches its playing
        // sources at once.
        alGetSourcef(SourceOf(v), AL_PITCH, &pitch);
        EXPECT_FLOAT_EQ(pitch, r.stored);
    }
    // The voice has a pitch of its own, so setting it leaves the sound at the 2.0 of the last row.
    Audio_SetPitch(v, 0.5f);
    EXPECT_FLOAT_EQ(Audio_GetPitch(v), 0.5f);
    EXPECT_FLOAT_EQ(Audio_GetPitch(0), 2.0f);
    // An id that names neither a sound nor a voice gives the neutral pitch.
    EXPECT_FLOAT_EQ(Audio_GetPitch(123456), 1.0f);
}

// ---- positions and lengths ----

TEST_F(EngineTest, LengthsAndStartOffsets) {
    ASSERT_TRUE(Load("sound a kind 0 tone 44100 2 16 1.0 440\n"
                     "sound b kind 0 tone 48000 1 16 1.5 440\n"));
    // 44,100 frames x 2 channels x 2 bytes are 176,400 bytes for one second.
    EXPECT_FLOAT_EQ(Audio_GetLength(0), 1.0f) << "176,400 bytes of 16-bit stereo at 44,100 Hz";
    EXPECT_FLOAT_EQ(Audio_GetLength(1), 1.5f);
    // 2.0 is beyond the 1.5 s of the sound. It is ignored rather than clamped, so the offset stays
    // 0.
    Audio_SetTrackPos(1, 2.0f);
    EXPECT_FLOAT_EQ(Audio_GetTrackPos(1), 0.0f) << "past the length changes nothing";
    Audio_SetTrackPos(1, 1.0f);
    EXPECT_FLOAT_EQ(Audio_GetTrackPos(1), 1.0f);
    const int32_t v = Audio_PlaySound(1, 1, false);
    EXPECT_NEAR(Audio_GetTrackPos(v), 1.0f, 1e-4) << "the play starts at the sound's offset";
    // 100 ms on from 1.0 is 1.1, still short of the end at 1.5, so the voice is there to be asked.
    Mix(100);
    EXPECT_NEAR(Audio_GetTrackPos(v), 1.1f, 1e-3);
    // With a play id the position moves in the running voice, not in the sound's start offset.
    Audio_SetTrackPos(v, 0.25f);
    EXPECT_NEAR(Audio_GetTrackPos(v), 0.25f, 1e-4);
    // 200000 lies in the id range of the sound queues, where the call only prints a message.
    Audio_SetTrackPos(200000, 1.0f);
    EXPECT_NE(g_engineConsole.find("not supported on sound queues"), std::string::npos);
}

// ---- emitters and the listener ----

TEST_F(EngineTest, EmitterSlotsAreReused) {
    ASSERT_TRUE(Load(kTwoSounds));
    EXPECT_EQ(Audio_EmitterCreate(), 0);
    EXPECT_EQ(Audio_EmitterCreate(), 1);
    Audio_EmitterPosition(0, 5, 6, 7);
    Audio_EmitterFree(0);
    EXPECT_FALSE(Audio_EmitterExists(0));
    EXPECT_FLOAT_EQ(Audio_GetEmitter(0)->x, 5.0f) << "a freed emitter keeps its values";
    // The freed slot 0 is handed out before the next unused one, so an id kept after a free may
    // come to mean another emitter.
    EXPECT_EQ(Audio_EmitterCreate(), 0);
    // Takes the rest of the eight slots the table has from the start.
    for (int i = 2; i < 8; ++i) EXPECT_EQ(Audio_EmitterCreate(), i);
    EXPECT_EQ(Audio_EmitterCount(), 8);
    EXPECT_EQ(Audio_EmitterCreate(), 8) << "the ninth grows the table";
    EXPECT_EQ(Audio_EmitterCount(), 9);
    EXPECT_FALSE(Audio_EmitterExists(99));
    // A missing emitter answers with mask 1 instead of an error.
    EXPECT_EQ(Audio_EmitterGetListenerMask(99), 1u);
}

TEST_F(EngineTest, EmitterGainPitchAndFollowing) {
    ASSERT_TRUE(Load(kTwoSounds));
    const int32_t e = Audio_EmitterCreate();
    Audio_EmitterGain(e, 0.5f);
    Audio_EmitterGain(e, -1.0f);
    EXPECT_FLOAT_EQ(Audio_GetEmitter(e)->gain, 0.5f) << "a negative gain is ignored";
    Audio_SetPitch(0, 1.5f);
    // Starts a looping voice on the emitter, so later changes to the emitter can be read from its
    // source.
    const int32_t v = Audio_PlaySoundOn(e, 0, true, 1);
    ASSERT_GT(v, 400000);
    Audio_EmitterPitch(e, 2.0f);
    float pitch = 0;
    alGetSourcef(SourceOf(v), AL_PITCH, &pitch);
    // The sound's 1.5 times the emitter's 2.0, in force without a tick.
    EXPECT_FLOAT_EQ(pitch, 3.0f);
    // Gain and position reach the source through the tick, unlike pitch, so both checks below tick
    // first.
    Audio_Tick();
    float gain = 0;
    Mix(1);
    alGetSourcef(SourceOf(v), AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.25f) << "sound 0.5 x voice 1 x emitter 0.5";
    Audio_EmitterPosition(e, 10, 20, 30);
    Audio_Tick();
    EXPECT_FLOAT_EQ(Record(SourceOf(v))->position[1], 20.0f) << "the voice follows its emitter";
    // An unknown sound gives 0 while a freed emitter gives -1, so callers can tell the two
    // failures apart.
    EXPECT_EQ(Audio_PlaySoundOn(e, 99, false, 1), 0);
    Audio_EmitterFree(e);
    EXPECT_EQ(Audio_PlaySoundOn(e, 0, false, 1), -1);
    EXPECT_NE(g_engineConsole.find("on inactive emitter 0"), std::string::npos);
}

TEST_F(EngineTest, FalloffModelsAttenuateAndUnknownModelsAreReported) {
    ASSERT_TRUE(Load(kTwoSounds));
    Audio_SetMasterGain(0, 1.0f);
    const int32_t e = Audio_EmitterCreate();
    Audio_EmitterFalloff(e, 10, 100, 1);
    // 55 is half way between the reference distance 10 and the maximum 100: the linear model gives
    // 1 - 45 / 90 = 0.5, the inverse one 10 / (10 + 45) = 10 / 55.
    Audio_EmitterPosition(e, 55, 0, 0);
    // Model 0 (none) leaves the voice at full gain; the clamped linear model halves it half way.
    const struct {
        int model;
        ALenum al;
        double factor;
    } rows[] = {{0, 0, 1.0}, {4, AL_LINEAR_DISTANCE_CLAMPED, 0.5}, {2, AL_INVERSE_DISTANCE_CLAMPED, 10.0 / 55.0}};
    double reference = 0;
    for (const auto& r : rows) {
        // The voice of the row before loops and would mix into this row's peak.
        Audio_StopAll(true);
        // Set before the play, because the check below expects the new voice's source to carry
        // this model.
        Audio_SetFalloffModel(r.model);
        const int32_t v = Audio_PlaySoundOn(e, 0, true, 1);
        ALint model = -2;
        alGetSourcei(SourceOf(v), AL_DISTANCE_MODEL, &model);
        EXPECT_EQ(model, r.al);
        floats.clear();
        Mix(40);
        // Leaves out the first two stereo periods, so the peak is taken from settled output.
        const double peak = Peak(floats, kPeriod * 4);
        // The row without falloff has to stay first: its peak is what the others are divided by,
        // which cancels the sound's own volume.
        if (r.model == 0)
            reference = peak;
        else
            EXPECT_NEAR(peak / reference, r.factor, 0.02) << r.model;
    }
    Audio_SetFalloffModel(9);
    EXPECT_NE(g_engineConsole.find("Attempting to set audio falloff to unknown model"), std::string::npos);
    g_engineConsole.clear();
    // The unknown model was reported when it was set, yet it stays in force, so a positioned play
    // reports it again.
    Audio_PlaySoundAt(0, 1, 2, 3, 10, 100, 1, false, 1);
    EXPECT_NE(g_engineConsole.find("Audio falloff is an unknown model"), std::string::npos);
}

TEST_F(EngineTest, ListenerAndMasks) {
    ASSERT_TRUE(Load(kTwoSounds));
    Audio_SetMasterGain(0, -3.0f);
    EXPECT_FLOAT_EQ(Audio_GetMasterGain(0), 0.0f);
    Audio_SetMasterGain(0, 0.75f);
    EXPECT_FLOAT_EQ(context->listenerGain, 0.75f);
    // Only listener 0 exists. Index 1 gives a gain of 0 here and -1 from the two queries below.
    EXPECT_FLOAT_EQ(Audio_GetMasterGain(1), 0.0f);
    EXPECT_EQ(Audio_ListenerGetData(1), -1);
    EXPECT_EQ(Audio_GetListenerInfo(1), -1);
    // The listener's description comes back as the id of a map, read through the map functions.
    const int map = Audio_GetListenerInfo(0);
    EXPECT_STREQ(DS_MapFindString(map, "name"), "default");
    Audio_Listener()->x = 4;
    Audio_Tick();
    EXPECT_FLOAT_EQ(context->listenerPosition[0], 4.0f) << "pushed by the tick";
    const int32_t v = Audio_PlaySound(0, 1, true);
    // A voice starts with mask 1, and the same value comes back below for an id that is not a
    // voice.
    EXPECT_EQ(Audio_GetVoiceListenerMask(v), 1u);
    Audio_SetVoiceListenerMask(v, 6);
    EXPECT_EQ(Audio_GetVoiceListenerMask(v), 6u);
    // The mask reaches the source record at once, without a tick.
    EXPECT_EQ(Record(SourceOf(v))->listenerMask, 6u);
    EXPECT_EQ(Audio_GetVoiceListenerMask(0), 1u);
    floats.clear();
    Mix(10);
    // 6 has bits 1 and 2 but not bit 0. The voice still loops at an audible gain, so the silence
    // comes from the mask alone.
    EXPECT_LT(Peak(floats), 1e-6) << "a mask the device does not share is not heard";
}
