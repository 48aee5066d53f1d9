// The mixer through the null device: resampling, gains and ramps, loops, queues, buffer ends, output
// formats, delayed starts, listener masks, and positions that cross many buffer ends in one step.
#include "AudioTestKit.h"
#include "foundation/Console.h"

#include <string>

using namespace audiotest;

namespace {

using MixerTest = NullDeviceTest;

TEST_F(MixerTest, OneSourceAtHalfGainIsTheSignalHalved) {
    // The buffer holds 200 frames and six periods of 48 make 288, so the last 88 output frames
    // must be silent.
    const std::vector<float> samples = Signal(200);
    const ALuint source = FlatSource(0.5f);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(Buffer(AL_FORMAT_MONO_FLOAT32, samples)));
    alSourcePlay(source);
    const std::vector<float> out = MixFloats(6); // 288 frames: the sound and silence after it
    // Positions advance in units of 1/16384 frame, which makes 16384 a step of exactly one frame.
    // The output is interleaved stereo, hence half its size in frames and index 2 * t for the left
    // sample of frame t.
    ExpectStereo(out, RefRender({RefOf(samples)}, false, 16384, out.size() / 2), 0.5, 0.5);
    EXPECT_EQ(out[2 * 198], 0.5f * samples[198]);
    EXPECT_EQ(State(source), AL_STOPPED);
    float applied = 0;
    // Reading the gain back shows that mixing and stopping leave the source's own setting
    // unchanged.
    alGetSourcef(source, AL_GAIN, &applied);
    EXPECT_EQ(applied, 0.5f);
}

TEST_F(MixerTest, PitchResamplesByLinearInterpolation) {
    const std::vector<float> samples = Signal(300, 1.0);
    // The pitches cover skipping frames (step 32768), repeating between frames (step 8192) and a
    // step that is not a round fraction, where a small error in the step would build up over the
    // sound.
    for (float pitch : {2.0f, 0.5f, 1.37f}) {
        SCOPED_TRACE(pitch);
        const ALuint source = FlatSource();
        alSourcei(source, AL_BUFFER, static_cast<ALint>(Buffer(AL_FORMAT_MONO_FLOAT32, samples)));
        alSourcef(source, AL_PITCH, pitch);
        alSourcePlay(source);
        // Fourteen periods are 672 output frames, enough for the slowest case of 600.
        const std::vector<float> out = MixFloats(14);
        ExpectStereo(out, RefRender({RefOf(samples)}, false, StepFor(pitch, kRate), out.size() / 2), 1.0, 1.0);
        EXPECT_EQ(State(source), AL_STOPPED) << "300 frames at pitch 0.5 last 600 output frames";
        // A new source is made for each pitch, so no position or state carries over from the
        // previous case.
        alDeleteSources(1, &source);
    }
}

TEST_F(MixerTest, BufferRateCountsInTheStep) {
    // A 24000 Hz buffer on the 48000 Hz device plays at half speed: step 8192.
    const std::vector<float> samples = Signal(100);
    const ALuint source = FlatSource();
    alSourcei(source, AL_BUFFER, static_cast<ALint>(Buffer(AL_FORMAT_MONO_FLOAT32, samples, 24000)));
    alSourcePlay(source);
    // At half speed the 100 frames last 200 output frames, and five periods give 240, so the end
    // of the sound is compared too.
    const std::vector<float> out = MixFloats(5);
    ExpectStereo(out, RefRender({RefOf(samples)}, false, 8192, out.size() / 2), 1.0, 1.0);
}

TEST_F(MixerTest, LoopingWrapsAcrossTheBufferEnd) {
    const std::vector<float> samples = Signal(100, 2.0);
    const ALuint source = FlatSource();
    alSourcei(source, AL_BUFFER, static_cast<ALint>(Buffer(AL_FORMAT_MONO_FLOAT32, samples)));
    alSourcei(source, AL_LOOPING, 1);
    // A pitch of 1.3 makes the wrap happen between whole frames. At output frame 307 the position
    // is about 399.1, or 99.1 within the loop, which lies between the last frame and the first.
    alSourcef(source, AL_PITCH, 1.3f);
    alSourcePlay(source);
    // 480 output frames at 1.3 cover about 624 source frames, so the loop wraps six times.
    const std::vector<float> out = MixFloats(10);
    ExpectStereo(out, RefRender({RefOf(samples)}, true, StepFor(1.3f, kRate), out.size() / 2), 1.0, 1.0);
    EXPECT_EQ(State(source), AL_PLAYING);
}

TEST_F(MixerTest, LoopingHundredFramesForTwoHundredFiftyEndsAtFifty) {
    // The advance alone: 250 frames of a looping 100-frame buffer at step 16384.
    const std::vector<float> samples = Signal(100);
    const ALuint source = FlatSource();
    alSourcei(source, AL_BUFFER, static_cast<ALint>(Buffer(AL_FORMAT_MONO_FLOAT32, samples)));
    alSourcei(source, AL_LOOPING, 1);
    alSourcePlay(source);
    // Calling the advance directly moves the position without mixing a sample. Two full passes use
    // 200 frames and leave 250 - 200 = 50.
    ALu_AdvanceSources(device, 250);
    EXPECT_EQ(Record(source)->offset, 50u);
    EXPECT_EQ(State(source), AL_PLAYING);
}

TEST_F(MixerTest, QueueOfThreeBuffersPlaysThemInOrder) {
    // The three lengths differ and add up to 150 frames. At pitch 1.5 they last 100 output frames
    // of the 192 mixed, so the buffer joins and the end of the queue are both covered.
    const std::vector<float> a = Signal(50, 0.1), b = Signal(30, 0.7), c = Signal(70, 1.9);
    const ALuint ids[3] = {Buffer(AL_FORMAT_MONO_FLOAT32, a), Buffer(AL_FORMAT_MONO_FLOAT32, b),
                           Buffer(AL_FORMAT_MONO_FLOAT32, c)};
    const ALuint source = FlatSource(0.8f);
    alSourceQueueBuffers(source, 3, ids);
    alSourcef(source, AL_PITCH, 1.5f);
    alSourcePlay(source);
    const std::vector<float> out = MixFloats(4);
    ExpectStereo(out, RefRender({RefOf(a), RefOf(b), RefOf(c)}, false, StepFor(1.5f, kRate), out.size() / 2), 0.8, 0.8);
    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    EXPECT_EQ(processed, 3);
    EXPECT_EQ(State(source), AL_STOPPED);
    // A queue that has run out has no current buffer, yet its buffers stay attached and count as
    // processed until they are unqueued.
    EXPECT_EQ(Record(source)->current, nullptr);
    ALuint back[3] = {};
    // OpenAL lets a program unqueue only processed buffers, so this succeeds because the queue has
    // played out. The names come back in the order they were queued.
    alSourceUnqueueBuffers(source, 3, back);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(back[0], ids[0]);
    EXPECT_EQ(back[2], ids[2]);
}

TEST_F(MixerTest, QueueAdvanceCountsProcessedBuffers) {
    const std::vector<float> samples = Signal(100);
    // Both buffers hold the same samples but have their own ids, which lets the test tell which of
    // them is current.
    const ALuint ids[2] = {Buffer(AL_FORMAT_MONO_FLOAT32, samples), Buffer(AL_FORMAT_MONO_FLOAT32, samples)};
    const ALuint source = FlatSource();
    alSourceQueueBuffers(source, 2, ids);
    alSourcePlay(source);
    // The first buffer uses 100 of the 150 frames, which leaves the position 50 frames into the
    // second.
    ALu_AdvanceSources(device, 150);
    ALSourceRecord* s = Record(source);
    EXPECT_EQ(s->current, AL_FindBuffer(context, ids[1]));
    EXPECT_EQ(s->offset, 50u);
    EXPECT_EQ(s->buffersProcessed, 1);
    // Only 50 frames remain for an advance of 100. The surplus is dropped: the source stops and
    // both buffers count as processed.
    ALu_AdvanceSources(device, 100);
    EXPECT_EQ(State(source), AL_STOPPED);
    EXPECT_EQ(s->current, nullptr);
    EXPECT_EQ(s->buffersProcessed, 2);
}

TEST_F(MixerTest, StaticBufferStopsAtItsEndAndKeepsTheBuffer) {
    const std::vector<float> samples = Signal(100);
    const ALuint source = FlatSource();
    alSourcei(source, AL_BUFFER, static_cast<ALint>(Buffer(AL_FORMAT_MONO_FLOAT32, samples)));
    alSourcePlay(source);
    // The advance goes 30 frames past the end. The position returns to 0 instead of staying at the
    // end, and unlike a finished queue the source keeps its buffer, so it can be played again
    // without setting it up.
    ALu_AdvanceSources(device, 130);
    EXPECT_EQ(State(source), AL_STOPPED);
    EXPECT_EQ(Record(source)->offset, 0u);
    ALint hasBuffer = 0;
    alGetSourcei(source, AL_BUFFER, &hasBuffer);
    EXPECT_EQ(hasBuffer, 1);
    // Played again, it starts from the beginning.
    alSourcePlay(source);
    const std::vector<float> out = MixFloats(1);
    EXPECT_EQ(out[0], samples[0]);
    EXPECT_EQ(out[2 * 10], samples[10]);
}

TEST_F(MixerTest, StereoAndIntegerFormatsConvertAndInterleave) {
    // 16-bit stereo: left a ramp, right its negative; 8-bit mono around 128.
    std::vector<int16_t> stereo;
    for (int i = 0; i < 120; ++i) {
        // The ramp runs from -12000 to 11800 and so stays within 16 bits. Opposite signs on the
        // two sides would expose swapped channels.
        stereo.push_back(static_cast<int16_t>(i * 200 - 12000));
        stereo.push_back(static_cast<int16_t>(12000 - i * 200));
    }
    std::vector<uint8_t> mono8;
    // The bytes run from 8 to 246 and cross the 8-bit silence level of 128 at i = 60.
    for (int i = 0; i < 120; ++i) mono8.push_back(static_cast<uint8_t>(i * 2 + 8));
    const ALuint s16 = FlatSource();
    alSourcei(s16, AL_SOURCE_UNPANNED, 0); // a stereo source keeps its channels on stereo output
    alSourcei(s16, AL_SOURCE_RELATIVE, 1);
    alSourcei(s16, AL_BUFFER, static_cast<ALint>(Buffer(AL_FORMAT_STEREO16, stereo)));
    alSourcePlay(s16);
    std::vector<float> out = MixFloats(2);
    // A relative source at the listener's place: no distance loss, spread evenly (1 / sqrt 2).
    const double spread = 1.0 / std::sqrt(2.0);
    // The first 90 of the 96 mixed frames are compared. At t = 0 the left sample is -12000 / 32768
    // * 0.7071, about -0.259.
    for (int t = 0; t < 90; ++t) {
        ASSERT_NEAR(out[t * 2], spread * stereo[t * 2] / 32768.0, 1e-6) << t;
        ASSERT_NEAR(out[t * 2 + 1], spread * stereo[t * 2 + 1] / 32768.0, 1e-6) << t;
    }
    // 24 of the 120 stereo frames are still unplayed, and without the stop they would be mixed
    // into the 8-bit case.
    alSourceStop(s16);
    const ALuint u8 = FlatSource(0.25f);
    alSourcei(u8, AL_BUFFER, static_cast<ALint>(Buffer(AL_FORMAT_MONO8, mono8)));
    alSourcef(u8, AL_PITCH, 0.75f);
    alSourcePlay(u8);
    out = MixFloats(3);
    RefBuffer ref;
    // Unsigned 8-bit samples are centred on 128: byte 8 becomes -120 / 128 = -0.9375 and byte 246
    // becomes 118 / 128, about 0.922.
    for (uint8_t b : mono8) ref.values.push_back((b - 128) / 128.0);
    ExpectStereo(out, RefRender({ref}, false, StepFor(0.75f, kRate), out.size() / 2), 0.25, 0.25);
}

TEST_F(MixerTest, PannedSourcesFollowThePanTable) {
    const std::vector<float> samples = Signal(300);
    // Each case gives a position and the gains expected on both sides. These are the distance gain
    // times the pan: at (0, -2) that is 0.5 * 0.7071, about 0.354 on each side.
    struct Case {
        float x, z;
        double left, right;
    } cases[] = {
        {4.0f, 0.0f, 0.0, 0.25},                                           // right, 4 x the reference distance
        {-1.0f, 0.0f, 1.0, 0.0},                                           // left, at the reference distance
        {0.0f, -2.0f, 0.5 * std::cos(M_PI / 4), 0.5 * std::sin(M_PI / 4)}, // ahead at twice it
        {0.0f, 0.0f, 1.0 / std::sqrt(2.0), 1.0 / std::sqrt(2.0)},          // at the listener
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.z);
        ALuint source = 0;
        // A plain source is generated here instead of a FlatSource, because position and panning
        // have to take effect.
        alGenSources(1, &source);
        alSource3f(source, AL_POSITION, c.x, 0.0f, c.z);
        alSourcei(source, AL_BUFFER, static_cast<ALint>(Buffer(AL_FORMAT_MONO_FLOAT32, samples)));
        alSourcePlay(source);
        // Past the end of the sound: one side silent goes through the scratch and the gains, both
        // sides heard through the kernel's own adding; the two must agree up to the last frame.
        const std::vector<float> out = MixFloats(7);
        ExpectStereo(out, RefRender({RefOf(samples)}, false, 16384, out.size() / 2), c.left, c.right, 2e-6);
        alSourceStop(source);
        alDeleteSources(1, &source);
    }
}

TEST_F(MixerTest, DistanceModelsAttenuateTheMix) {
    // A source straight ahead at 2.5 x the reference distance, each model heard through the mix.
    const std::vector<float> samples = Signal(200);
    // Straight ahead, both sides get the same pan gain of about 0.7071, which multiplies the
    // distance gain of the model.
    const double pan = std::cos(M_PI / 4);
    // At distance 2.5 with a reference of 1 and a maximum of 10, the linear model gives 1 - (2.5 -
    // 1) / (10 - 1), about 0.833, and the inverse and exponent models give 0.4. The distance lies
    // between the two limits, so each clamped model must match its unclamped one.
    struct Case {
        ALenum model;
        double att;
    } cases[] = {
        {AL_INVERSE_DISTANCE, 1.0 / 2.5},
        {AL_INVERSE_DISTANCE_CLAMPED, 1.0 / 2.5},
        {AL_LINEAR_DISTANCE, 1.0 - 1.5 / 9.0},
        {AL_LINEAR_DISTANCE_CLAMPED, 1.0 - 1.5 / 9.0},
        {AL_EXPONENT_DISTANCE, 1.0 / 2.5},
        {AL_EXPONENT_DISTANCE_CLAMPED, 1.0 / 2.5},
        {AL_NONE, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        ALuint source = 0;
        alGenSources(1, &source);
        alSourcei(source, AL_DISTANCE_MODEL, c.model);
        // The linear models divide by the range from reference to maximum distance, so the maximum
        // is set to a small known value.
        alSourcef(source, AL_MAX_DISTANCE, 10.0f);
        alSource3f(source, AL_POSITION, 0.0f, 0.0f, -2.5f);
        alSourcei(source, AL_BUFFER, static_cast<ALint>(Buffer(AL_FORMAT_MONO_FLOAT32, samples)));
        alSourcePlay(source);
        const std::vector<float> out = MixFloats(2);
        ExpectStereo(out, RefRender({RefOf(samples)}, false, 16384, out.size() / 2), c.att * pan, c.att * pan, 2e-6);
        alSourceStop(source);
        alDeleteSources(1, &source);
    }
}

TEST_F(MixerTest, GainChangeRampsOverThePeriodStartGainsApplyAtOnce) {
    // With a constant signal of 1 the output samples are the gains themselves, so the ramp can be
    // read directly.
    const std::vector<float> ones(400, 1.0f);
    const ALuint source = FlatSource(0.2f);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(Buffer(AL_FORMAT_MONO_FLOAT32, ones)));
    alSourcePlay(source);
    std::vector<float> out = MixFloats(1);
    EXPECT_FLOAT_EQ(out[0], 0.2f) << "a started source gets its gain at once";
    EXPECT_FLOAT_EQ(out[2 * 47], 0.2f);
    alSourcef(source, AL_GAIN, 0.8f);
    out = MixFloats(2);
    // The ramp starts from the old gain and takes 1/48 of the difference per frame: 0.2 at frame
    // 0, 0.5 at frame 24 and 0.7875 at frame 47. The full 0.8 is reached on the first frame of the
    // following period.
    for (uint32_t i = 0; i < kPeriod; ++i) ASSERT_NEAR(out[i * 2], 0.2 + 0.6 * i / kPeriod, 1e-5) << i;
    EXPECT_FLOAT_EQ(out[2 * kPeriod], 0.8f) << "the next period holds the new gain";
}

TEST_F(MixerTest, SixteenBitOutputClampsAndTruncates) {
    // The output format is fixed when the device opens, so the fixture's device is closed and
    // reopened before a source or buffer is created.
    Close();
    Open(AL_FORMAT_STEREO16);
    const std::vector<float> values = {1.5f, -1.5f, 0.5f, -0.25f, 0.99999f, 0.0f};
    const ALuint source = FlatSource();
    alSourcei(source, AL_BUFFER, static_cast<ALint>(Buffer(AL_FORMAT_MONO_FLOAT32, values)));
    alSourcef(source, AL_PITCH, 1.0f);
    alSourcePlay(source);
    shorts.clear();
    Mix(1);
    ASSERT_EQ(shorts.size(), kPeriod * 2);
    // Samples are scaled by 32768, so 0.5 becomes 16384 and -0.25 becomes -8192. 1.5 and -1.5
    // would leave the 16-bit range and are held at its ends, while 0.99999 gives about 32767.67
    // and is stored as 32767.
    const int16_t expected[] = {32767, -32768, 16384, -8192, 32767};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(shorts[i * 2], expected[i]) << i;
        EXPECT_EQ(shorts[i * 2 + 1], expected[i]) << i;
    }
}

TEST_F(MixerTest, DelayedStartBeginsInsideThePeriod) {
    const std::vector<float> ones(400, 1.0f);
    const ALuint source = FlatSource();
    alSourcei(source, AL_BUFFER, static_cast<ALint>(Buffer(AL_FORMAT_MONO_FLOAT32, ones)));
    Mix(1); // a first mix sets the mixer's time
    ASSERT_EQ(ALu_LastMixTime(), g_now.load());
    // Played 500 microseconds after that mix: 24 frames into the next period.
    AL_SetTickTime(g_now.load() + 500);
    alSourcePlay(source);
    const std::vector<float> out = MixFloats(2);
    for (int i = 0; i < 24; ++i) ASSERT_EQ(out[i * 2], 0.0f) << i;
    for (uint32_t i = 24; i < 2 * kPeriod; ++i) ASSERT_EQ(out[i * 2], 1.0f) << i;
    // Two periods are 96 frames, of which the first 24 were silence before the start, so the
    // source has moved 72.
    EXPECT_EQ(Record(source)->offset, 2 * kPeriod - 24) << "the advance counts only the frames mixed";
}

TEST_F(MixerTest, ListenerMaskMismatchIsSilentButAdvances) {
    const std::vector<float> samples = Signal(100);
    const ALuint source = FlatSource();
    alSourcei(source, AL_BUFFER, static_cast<ALint>(Buffer(AL_FORMAT_MONO_FLOAT32, samples)));
    alSetPlayListenerMask(2);
    alSourcePlay(source);
    // Three periods are 144 frames. The 100-frame sound runs out unheard, and the source still
    // stops as if it had been audible.
    const std::vector<float> out = MixFloats(3);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(State(source), AL_STOPPED);
}

// The capture lambda has no captures of its own, so the console text is collected here.
std::string g_console;

TEST_F(MixerTest, DoubleSamplesAreLoggedEveryPeriodAndPlaySilently) {
    const std::vector<double> samples(100, 0.5);
    const ALuint source = FlatSource();
    alSourcei(source, AL_BUFFER, static_cast<ALint>(Buffer(AL_FORMAT_MONO_DOUBLE_EXT, samples)));
    alSourcePlay(source);
    g_console.clear();
    Console_SetCapture([](const char* text) { g_console += text; });
    // The 100 frames reach into a third period of 48, so the message is expected three times, once
    // for each period in which the source was still playing.
    const std::vector<float> out = MixFloats(3);
    // Capturing ends before the checks, so a failing check leaves no capture behind.
    Console_SetCapture(nullptr);
    EXPECT_EQ(g_console, "no mixing function for 1 source channels 8 source bytes\n"
                         "no mixing function for 1 source channels 8 source bytes\n"
                         "no mixing function for 1 source channels 8 source bytes\n");
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(State(source), AL_STOPPED);
}

// ---- Positions that cross many buffer ends ------------------------------------------------------------

TEST_F(MixerTest, StepsThatOverflowThirtyTwoBitsStayExact) {
    // 192000 Hz at pitch 100: a step of 400 frames (6,553,600 in 1/16384); 1600 frames of that move
    // 640,000 frames, more than 2^32 sixteen-thousandths. The loop of 999 frames wraps 640 times.
    std::vector<int16_t> samples(999, 100);
    const ALuint source = FlatSource();
    alSourcei(source, AL_BUFFER, static_cast<ALint>(Buffer(AL_FORMAT_MONO16, samples, 192000)));
    alSourcei(source, AL_LOOPING, 1);
    alSourcef(source, AL_PITCH, 100.0f);
    alSourcePlay(source);
    ALu_AdvanceSources(device, 1600);
    // 640 passes of 999 frames use 639,360 of the 640,000, which leaves 640. A 32-bit product
    // would have lost its upper part and ended at frame 827 instead.
    EXPECT_EQ(Record(source)->offset, 640000u % 999u);
    EXPECT_EQ(Record(source)->fraction, 0u);
    EXPECT_EQ(State(source), AL_PLAYING);
}

TEST_F(MixerTest, OneStepAcrossSeveralQueuedBuffers) {
    // Buffers of 3 frames, a step of 7 frames: every output frame leaves two buffers behind.
    std::vector<std::vector<float>> data;
    std::vector<RefBuffer> ref;
    std::vector<ALuint> ids;
    for (int i = 0; i < 12; ++i) {
        // The first decimal follows the buffer number and the second the frame, so a sample from
        // the wrong place shows up in the value.
        data.push_back({0.1f * i, 0.1f * i + 0.01f, 0.1f * i + 0.02f});
        ref.push_back(RefOf(data.back()));
    }
    for (const auto& d : data) ids.push_back(Buffer(AL_FORMAT_MONO_FLOAT32, d));
    const ALuint source = FlatSource();
    alSourceQueueBuffers(source, static_cast<ALsizei>(ids.size()), ids.data());
    alSourcef(source, AL_PITCH, 7.0f);
    alSourcePlay(source);
    // The 36 queued frames give six output frames, at positions 0, 7, 14, 21, 28 and 35. Position
    // 7, for example, is the middle frame of the third buffer, 0.21. The rest of the period is
    // silent.
    const std::vector<float> out = MixFloats(1);
    ExpectStereo(out, RefRender(ref, false, StepFor(7.0f, kRate), out.size() / 2), 1.0, 1.0);
    EXPECT_EQ(State(source), AL_STOPPED);
    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    EXPECT_EQ(processed, 12);
}

TEST_F(MixerTest, LoopingStepLongerThanTheBuffer) {
    const std::vector<float> samples = {0.1f, 0.2f, 0.3f};
    const ALuint source = FlatSource();
    alSourcei(source, AL_BUFFER, static_cast<ALint>(Buffer(AL_FORMAT_MONO_FLOAT32, samples)));
    alSourcei(source, AL_LOOPING, 1);
    // 1000.5 frames are 333 passes of the 3-frame loop plus 1.5, so the position alternates
    // between 0 and 1.5. The wrap therefore has to take off many buffer lengths at once, and
    // subtracting one would leave the position outside the data.
    alSourcef(source, AL_PITCH, 1000.5f);
    alSourcePlay(source);
    const std::vector<float> out = MixFloats(3);
    ExpectStereo(out, RefRender({RefOf(samples)}, true, StepFor(1000.5f, kRate), out.size() / 2), 1.0, 1.0);
    EXPECT_LT(Record(source)->offset, 3u);
}

TEST_F(MixerTest, OffsetsPastTheEndAreEndsNotReads) {
    // An offset set beyond the data, and data shrunk under a playing source: nothing is read outside.
    std::vector<float> samples = Signal(100);
    const ALuint buffer = Buffer(AL_FORMAT_MONO_FLOAT32, samples);
    const ALuint source = FlatSource();
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcePlay(source);
    // The source is not looping yet, so an offset of 5000 in a 100-frame buffer counts as the end:
    // the period is silent and the source stops.
    alSourcef(source, AL_SAMPLE_OFFSET, 5000.0f);
    std::vector<float> out = MixFloats(1);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(State(source), AL_STOPPED);

    alSourcei(source, AL_LOOPING, 1);
    alSourcePlay(source);
    Mix(1); // now at frame 48
    std::vector<float> shortData(10, 0.25f);
    // The data is replaced while the source is playing at frame 48, which no longer exists in the
    // new 10 frames. The mixer must therefore check its position against the current length before
    // reading.
    alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, shortData.data(), 10 * sizeof(float), kRate);
    out = MixFloats(1);
    EXPECT_EQ(out[0], 0.25f) << "frame 48 of a looping 10-frame buffer is frame 8";
    EXPECT_EQ(State(source), AL_PLAYING);
}

TEST_F(MixerTest, QueuedBufferOfAnotherFormatStartsWithTheNextPeriod) {
    // Mono 16-bit then stereo float in one queue: each is read only as what it is, so the rest of
    // the period in which the format changes stays silent.
    std::vector<int16_t> first(30, 8192);
    std::vector<float> second;
    for (int i = 0; i < 100; ++i) {
        second.push_back(0.01f * i);
        second.push_back(-0.01f * i);
    }
    const ALuint ids[2] = {Buffer(AL_FORMAT_MONO16, first), Buffer(AL_FORMAT_STEREO_FLOAT32, second)};
    const ALuint source = FlatSource();
    alSourceQueueBuffers(source, 2, ids);
    alSourcePlay(source);
    const std::vector<float> out = MixFloats(2);
    // 8192 / 32768 = 0.25 for the 30 mono frames.
    for (int t = 0; t < 30; ++t) ASSERT_EQ(out[t * 2], 0.25f) << t;
    for (uint32_t t = 30; t < kPeriod; ++t) ASSERT_EQ(out[t * 2], 0.0f) << t;
    // The silent frames still count as played. The stereo buffer began at output frame 30, so the
    // second period opens at its frame 18 with 0.18 on the left and -0.18 on the right.
    for (uint32_t t = kPeriod; t < 2 * kPeriod; ++t) {
        ASSERT_NEAR(out[t * 2], 0.01f * (t - 30), 1e-6) << t;
        ASSERT_NEAR(out[t * 2 + 1], -0.01f * (t - 30), 1e-6) << t;
    }
}

TEST_F(MixerTest, NoContextLeavesTheBlockAndSourcesAlone) {
    const std::vector<float> samples = Signal(100);
    const ALuint source = FlatSource();
    alSourcei(source, AL_BUFFER, static_cast<ALint>(Buffer(AL_FORMAT_MONO_FLOAT32, samples)));
    alSourcePlay(source);
    alcMakeContextCurrent(nullptr);
    // Four stereo frames fill eight floats. The value 7 is neither silence nor a sample of the
    // signal, so a cleared or mixed block would be noticed.
    float block[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_FALSE(ALu_MixPeriod(device, block, 4));
    ALu_AdvanceSources(device, 4);
    EXPECT_EQ(block[5], 7.0f);
    // The context is made current again before the record is looked up. The offset is still 0, so
    // neither the mix nor the advance moved the source.
    alcMakeContextCurrent(context);
    EXPECT_EQ(Record(source)->offset, 0u);
}

} // namespace
