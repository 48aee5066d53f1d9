// Spatialisation: pan directions and angles, the speaker tables of each output format, distance
// models, cones, gain limits, Doppler ratios, relative and unpanned sources, and the layout setting.
#include "AudioTestKit.h"
#include "foundation/Console.h"

#include <string>

using namespace audiotest;

namespace {

class PanningTest : public NullDeviceTest {
protected:
    // The gain record of a source on a device of the given format.
    std::vector<float> Gains(ALuint source, ALenum format = AL_FORMAT_STEREO_FLOAT32) {
        ALCdevice_null other(format, kPeriod, FakeClock);
        ALu_SetUpPanning(&other);
        float out[10];
        ALSourceRecord* s = Record(source);
        ALu_SourceGains(s, context, &other, s->gain, out);
        return std::vector<float>(out, out + 10);
    }
    ALuint Source(float x, float y, float z) {
        ALuint id = 0;
        alGenSources(1, &id);
        alSource3f(id, AL_POSITION, x, y, z);
        return id;
    }
};

TEST(PanIndexTest, DirectionsAndAngles) {
    const struct {
        float forward, right;
        int index;
    } cases[] = {{1, 0, 0},    {0, 1, 128},  {-1, 0, 256},  {0, -1, 384}, {1, 1, 64},
                 {-1, 1, 192}, {1, -1, 448}, {-1, -1, 320}, {0, 0, 0},    {3, 1, 32}};
    for (const auto& c : cases) EXPECT_EQ(ALu_PanIndex(c.forward, c.right), c.index) << c.forward << "," << c.right;
    EXPECT_EQ(ALu_PanAngle(0), 0.0f);
    EXPECT_FLOAT_EQ(ALu_PanAngle(64), 0.78539819f);
    EXPECT_FLOAT_EQ(ALu_PanAngle(128), 1.5707964f);
    EXPECT_FLOAT_EQ(ALu_PanAngle(256), -3.1415927f);
    EXPECT_FLOAT_EQ(ALu_PanAngle(384), -1.5707964f);
    EXPECT_FLOAT_EQ(ALu_PanAngle(448), -0.78539819f);
}

TEST(PanTableTest, OutputFormatsSetChannelsAndMaps) {
    const struct {
        ALenum format;
        int channels;
        std::vector<int> map;
    } cases[] = {
        {AL_FORMAT_MONO16, 1, {2}},
        {AL_FORMAT_STEREO_FLOAT32, 2, {0, 1}},
        {AL_FORMAT_QUAD16, 4, {4, 0, 1, 5}},
        {AL_FORMAT_51CHN32, 6, {0, 1, 2, 3, 4, 5}},
        {AL_FORMAT_61CHN8, 7, {0, 1, 2, 3, 7, 8, 6}},
        {AL_FORMAT_71CHN16, 8, {0, 1, 2, 3, 7, 8, 4, 5}},
    };
    for (const auto& c : cases) {
        ALCdevice_null device(c.format, 64, FakeClock);
        ALu_SetUpPanning(&device);
        EXPECT_EQ(device.outputChannels, c.channels) << c.format;
        for (int i = 0; i < c.channels; ++i) EXPECT_EQ(device.channelMap[i], c.map[i]) << c.format << " channel " << i;
    }
    // Stereo: straight ahead splits evenly, right and left go whole to their side.
    ALCdevice_null stereo(AL_FORMAT_STEREO16, 64, FakeClock);
    ALu_SetUpPanning(&stereo);
    EXPECT_NEAR(stereo.panTable[0][0], std::cos(M_PI / 4), 1e-6);
    EXPECT_NEAR(stereo.panTable[0][1], std::sin(M_PI / 4), 1e-6);
    EXPECT_EQ(stereo.panTable[128][1], 1.0f);
    EXPECT_EQ(stereo.panTable[128][0], 0.0f);
    EXPECT_EQ(stereo.panTable[384][0], 1.0f);
    // 7.1: a sound from 90 degrees right is whole on the right side speaker (slot 8).
    ALCdevice_null surround(AL_FORMAT_71CHN32, 64, FakeClock);
    ALu_SetUpPanning(&surround);
    for (int slot = 0; slot < 9; ++slot) EXPECT_EQ(surround.panTable[128][slot], slot == 8 ? 1.0f : 0.0f) << slot;
    // Mono: every direction on the one centre speaker.
    ALCdevice_null mono(AL_FORMAT_MONO8, 64, FakeClock);
    ALu_SetUpPanning(&mono);
    EXPECT_EQ(mono.panTable[200][2], 1.0f);
}

TEST_F(PanningTest, DistanceModelsAtTheExampleDistances) {
    // Reference distance 1, maximum 10, rolloff 1; gain 0.25 keeps every result under the gain limit.
    const struct {
        ALenum model;
        float at[4]; // at 0.5, 2, 5 and 20
    } cases[] = {
        {AL_INVERSE_DISTANCE, {2.0f, 0.5f, 0.2f, 0.05f}},
        {AL_INVERSE_DISTANCE_CLAMPED, {1.0f, 0.5f, 0.2f, 0.1f}},
        {AL_LINEAR_DISTANCE, {1.0f + 0.5f / 9, 1.0f - 1.0f / 9, 1.0f - 4.0f / 9, 0.0f}},
        {AL_LINEAR_DISTANCE_CLAMPED, {1.0f, 1.0f - 1.0f / 9, 1.0f - 4.0f / 9, 0.0f}},
        {AL_EXPONENT_DISTANCE, {2.0f, 0.5f, 0.2f, 0.05f}},
        {AL_EXPONENT_DISTANCE_CLAMPED, {1.0f, 0.5f, 0.2f, 0.1f}},
        {AL_NONE, {1, 1, 1, 1}},
        {0x1234, {1, 1, 1, 1}},
    };
    const float distances[4] = {0.5f, 2.0f, 5.0f, 20.0f};
    for (const auto& c : cases)
        for (int i = 0; i < 4; ++i) {
            const ALuint s = Source(distances[i], 0, 0);
            alSourcei(s, AL_SOURCE_UNPANNED, 1);
            alSourcei(s, AL_DISTANCE_MODEL, c.model);
            alSourcef(s, AL_MAX_DISTANCE, 10.0f);
            alSourcef(s, AL_GAIN, 0.25f);
            EXPECT_NEAR(Gains(s)[0], 0.25f * c.at[i], 1e-6)
                << std::hex << c.model << std::dec << " at " << distances[i];
            alDeleteSources(1, &s);
        }
    // Rolloff 2 at twice the reference distance; a clamped model whose maximum is below the reference.
    const ALuint s = Source(0, 0, -2); // a reused record: it keeps what it had, so set it all
    alSourcei(s, AL_SOURCE_UNPANNED, 1);
    alSourcei(s, AL_DISTANCE_MODEL, AL_INVERSE_DISTANCE_CLAMPED);
    alSourcef(s, AL_MAX_DISTANCE, 100.0f);
    alSourcef(s, AL_GAIN, 1.0f);
    alSourcef(s, AL_ROLLOFF_FACTOR, 2.0f);
    EXPECT_NEAR(Gains(s)[0], 1.0f / 3, 1e-6);
    alSourcei(s, AL_DISTANCE_MODEL, AL_EXPONENT_DISTANCE);
    EXPECT_NEAR(Gains(s)[0], 0.25f, 1e-6);
    alSourcei(s, AL_DISTANCE_MODEL, AL_INVERSE_DISTANCE_CLAMPED);
    alSourcef(s, AL_REFERENCE_DISTANCE, 5.0f);
    alSourcef(s, AL_MAX_DISTANCE, 2.0f);
    for (float z : {-0.1f, -3.0f, -50.0f}) {
        alSource3f(s, AL_POSITION, 0, 0, z);
        EXPECT_EQ(Gains(s)[0], 1.0f) << z;
    }
}

TEST_F(PanningTest, TheExampleSources) {
    // Ahead at twice the reference distance: 0.5 x cos(pi/4) on both sides.
    std::vector<float> g = Gains(Source(0, 0, -2));
    EXPECT_NEAR(g[0], 0.3536, 1e-4);
    EXPECT_NEAR(g[1], 0.3536, 1e-4);
    EXPECT_EQ(g[9], 1.0f);
    // At the listener: g / sqrt 2 everywhere.
    g = Gains(Source(0, 0, 0));
    EXPECT_NEAR(g[0], 1 / std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(g[1], 1 / std::sqrt(2.0), 1e-6);
    // To the right: all on the right.
    g = Gains(Source(1, 0, 0));
    EXPECT_EQ(g[0], 0.0f);
    EXPECT_EQ(g[1], 1.0f);
    // 7.1: right side speaker (output channel 5) and the low-frequency channel, which always gets g.
    g = Gains(Source(1, 0, 0), AL_FORMAT_71CHN32);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g[i], (i == 5 || i == 3) ? 1.0f : 0.0f) << i;
}

TEST_F(PanningTest, ListenerOrientationAndRelativeSources) {
    // The listener turned to face +x: a source at +x is ahead, one at +z is to its right.
    const float facingX[6] = {1, 0, 0, 0, 1, 0};
    alListenerfv(AL_ORIENTATION, facingX);
    std::vector<float> g = Gains(Source(3, 0, 0));
    EXPECT_NEAR(g[0], g[1], 1e-6);
    g = Gains(Source(0, 0, 1));
    EXPECT_NEAR(g[1], 1.0f, 1e-6);
    EXPECT_NEAR(g[0], 0.0f, 1e-6);
    // A relative source at (2, 0, 0) is right whatever the listener, and the listener's velocity does
    // not count for it.
    alListener3f(AL_POSITION, 50, 0, 50);
    alListener3f(AL_VELOCITY, 0, 0, 200);
    const ALuint rel = Source(2, 0, 0);
    alSourcei(rel, AL_SOURCE_RELATIVE, 1);
    g = Gains(rel);
    EXPECT_NEAR(g[0], 0.0f, 1e-6);
    EXPECT_NEAR(g[1], 0.5f, 1e-6);
    EXPECT_EQ(g[9], 1.0f);
}

TEST_F(PanningTest, DopplerRatio) {
    // Coming straight at the listener at 10 units a second.
    const ALuint s = Source(0, 0, -10);
    alSource3f(s, AL_VELOCITY, 0, 0, 10);
    EXPECT_NEAR(Gains(s)[9], 343.3 / (343.3 - 10.0), 1e-5);
    // Faster than sound: limited to the speed of sound less one.
    alSource3f(s, AL_VELOCITY, 0, 0, 1000);
    EXPECT_NEAR(Gains(s)[9], 343.3 / 1.0, 1e-2);
    // A Doppler factor of 0 leaves pitch alone.
    alSourcef(s, AL_DOPPLER_FACTOR, 0.0f);
    EXPECT_EQ(Gains(s)[9], 1.0f);
    // An unpanned source hears distance but no panning and no Doppler shift.
    alSourcef(s, AL_DOPPLER_FACTOR, 1.0f);
    alSourcei(s, AL_SOURCE_UNPANNED, 1);
    const std::vector<float> g = Gains(s, AL_FORMAT_QUAD16);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(g[i], 0.1f, 1e-6) << i;
    EXPECT_EQ(g[4], 0.0f);
    EXPECT_EQ(g[9], 1.0f);
}

TEST_F(PanningTest, ConesAndGainLimits) {
    const ALuint s = Source(0, 0, -1);
    alSourcei(s, AL_SOURCE_UNPANNED, 1);
    alSourcef(s, AL_CONE_INNER_ANGLE, 30);
    alSourcef(s, AL_CONE_OUTER_ANGLE, 90);
    alSourcef(s, AL_CONE_OUTER_GAIN, 0.25f);
    const struct {
        float dx, dz;
        float cone;
    } cases[] = {
        {0, 1, 1.0f},                                     // facing the listener
        {0, -1, 0.25f},                                   // facing away
        {std::sqrt(3.0f) / 2, 0.5f, 1.0f - 0.5f * 0.75f}, // 60 degrees off
        {0, 0, 1.0f - 1.0f * 0.75f},                      // no direction: 90 degrees
    };
    for (const auto& c : cases) {
        alSource3f(s, AL_DIRECTION, c.dx, 0, c.dz);
        EXPECT_NEAR(Gains(s)[0], c.cone, 1e-5) << c.dx << "," << c.dz;
    }
    alSource3f(s, AL_DIRECTION, 0, 0, 1);
    alSourcef(s, AL_GAIN, 0.9f);
    alSourcef(s, AL_MAX_GAIN, 0.5f);
    EXPECT_NEAR(Gains(s)[0], 0.5f, 1e-6);
    alSourcef(s, AL_GAIN, 0.01f);
    alSourcef(s, AL_MIN_GAIN, 0.2f);
    alListenerf(AL_GAIN, 0.5f);
    EXPECT_NEAR(Gains(s)[0], 0.1f, 1e-6) << "limits first, then the listener's gain";
}

// A direction whose normalised self-product comes out a little above 1 in single precision.
bool FindOvershoot(float out[3]) {
    for (int i = 1; i < 20000; ++i) {
        const float v[3] = {0.37f * i, 1.0f + 0.013f * i, 0.5f + 0.71f * (i % 97)};
        const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        const float inv = 1.0f / length;
        const float n[3] = {v[0] * inv, v[1] * inv, v[2] * inv};
        if (n[0] * n[0] + n[1] * n[1] + n[2] * n[2] > 1.0f) {
            std::copy(v, v + 3, out);
            return true;
        }
    }
    return false;
}

TEST_F(PanningTest, ConeCosineAboveOneIsClamped) {
    // The source points straight away from the listener; rounding puts the cosine just past -1.
    float v[3];
    ASSERT_TRUE(FindOvershoot(v));
    const ALuint s = Source(v[0], v[1], v[2]);
    alSource3f(s, AL_DIRECTION, v[0], v[1], v[2]);
    alSourcei(s, AL_DISTANCE_MODEL, AL_NONE);
    alSourcef(s, AL_CONE_INNER_ANGLE, 30);
    alSourcef(s, AL_CONE_OUTER_ANGLE, 90);
    alSourcef(s, AL_CONE_OUTER_GAIN, 0.25f);
    const std::vector<float> g = Gains(s);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(std::isfinite(g[i]));
        EXPECT_GT(g[i], 0.0f);
    }
    alSourcei(s, AL_SOURCE_UNPANNED, 1);
    EXPECT_FLOAT_EQ(Gains(s)[0], 0.25f) << "180 degrees: outside the cone";
}

TEST_F(PanningTest, PositionsThatAreNotNumbersGiveSilence) {
    const ALuint s = Source(std::nanf(""), 0, 0);
    const std::vector<float> g = Gains(s);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(std::isfinite(g[i])) << i;
    EXPECT_LT(std::fabs(g[0]), 1e-30f) << "as far away as a distance can be";
}

std::string g_log;

TEST(LayoutTest, ParsesSpeakersAndSortsThem) {
    ALSpeakerLayout layout;
    layout.count = 2;
    layout.angle[0] = -1.0f;
    layout.slot[0] = 0;
    layout.angle[1] = 1.0f;
    layout.slot[1] = 1;
    g_log.clear();
    Console_SetCapture([](const char* text) { g_log += text; });
    ALu_ParseLayout("layout", " ,, front-left = 60 ,fr=-60, xx=10, fl=200, fc=0,", &layout);
    Console_SetCapture(nullptr);
    EXPECT_EQ(g_log, "Unknown speaker for layout: \"xx\"\nInvalid angle for speaker \"fl\": 200\n");
    EXPECT_EQ(layout.slot[0], 1);
    EXPECT_EQ(layout.slot[1], 0);
    EXPECT_NEAR(layout.angle[0], -M_PI / 3, 1e-6);
    EXPECT_NEAR(layout.angle[1], M_PI / 3, 1e-6);
}

TEST(LayoutTest, SettingSwapsTheSides) {
    ALu_SetLayoutSetting("fl=90, fr=-90");
    ALCdevice_null device(AL_FORMAT_STEREO16, 64, FakeClock);
    ALu_SetUpPanning(&device);
    ALu_SetLayoutSetting(nullptr);
    EXPECT_EQ(device.panTable[128][0], 1.0f) << "right now plays on the left speaker";
    EXPECT_EQ(device.panTable[128][1], 0.0f);
}

} // namespace
