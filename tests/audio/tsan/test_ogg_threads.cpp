// The Ogg stream threads and a sync group's thread under ThreadSanitizer: voices started, sought, paused, resumed
// and stopped from the main thread while the stream threads decode and queue and the null device's thread mixes,
// and a sync group started, read and destroyed while its thread mixes. The engine around the stream player is
// stood in for by the few functions it calls (below).
#include "audio/AL.h"
#include "audio/ALCdevice.h"
#include "audio/AudioEngine.h"
#include "audio/AudioOgg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

std::vector<ALuint> g_sources;
std::vector<AudioSound*> g_streams;

std::vector<uint8_t> Fixture(const char* name) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/games/audio/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename F>
bool WaitFor(F done) {
    for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

} // namespace

// ---- the engine functions the stream player calls ----
ALuint Audio_SourceName(int32_t index) {
    return index >= 0 && index < int32_t(g_sources.size()) ? g_sources[size_t(index)] : 0;
}
int32_t Audio_IdOfSound(const AudioSound*) { return 0; }
std::string Audio_GetName(int32_t) { return "tsan"; }
bool Audio_ResolveStreamPath(AudioSound* sound) { return !sound->resolvedPath.empty(); }
void Audio_FreeVoice(AudioVoice* voice) { voice->active = false; }
std::vector<AudioSound*>& Audio_Streams() { return g_streams; }
ALenum Audio_CheckALError(const char*) { return alGetError(); }

TEST(OggThreads, VoicesAndASyncGroupWhileTheDeviceMixes) {
    ALCdevice* device = ALC_OpenNullDevice();
    ASSERT_NE(device, nullptr);
    ALCcontext* context = alcCreateContext(device, nullptr);
    ASSERT_TRUE(alcMakeContextCurrent(context));
    g_sources.assign(8, 0);
    alGenSources(8, g_sources.data());

    const std::vector<uint8_t> bytes = Fixture("mono.ogg");
    ASSERT_FALSE(bytes.empty());
    AudioSound sound;
    sound.compressed = true;
    sound.compressedData = bytes.data();
    sound.compressedSize = uint32_t(bytes.size());

    COggAudio::Init(4, 8);
    std::vector<AudioVoice> records(8);
    std::vector<AudioVoice*> voices;
    for (int v = 0; v < 8; ++v) {
        records[size_t(v)].source = v;
        records[size_t(v)].active = true;
        records[size_t(v)].streamPlayed = true;
        voices.push_back(&records[size_t(v)]);
        EXPECT_EQ(COggAudio::PlaySound(v, &sound, v % 2 == 0, v == 3 ? 0.2f : 0.0f, 1, -1), v / 4);
    }
    ASSERT_TRUE(WaitFor([&] {
        ALint state = 0;
        alGetSourcei(g_sources[0], AL_SOURCE_STATE, &state);
        return state == AL_PLAYING;
    }));
    for (int round = 0; round < 20; ++round) {
        COggAudio::SetTrackPosition(round % 8, 0.1f);
        COggAudio::PauseSound((round + 1) % 8);
        COggAudio::ResumeSound((round + 1) % 8);
        int32_t refills = 0;
        float requested = 0;
        COggAudio::ChannelPosition(round % 8, &refills, &requested);
        COggAudio::Update(voices);
        sound.gain = round % 2 ? 0.5f : 1.0f;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The looping voices keep playing; the others end by themselves or are stopped.
    for (int v = 1; v < 8; v += 2) COggAudio::StopSound(v);
    EXPECT_TRUE(WaitFor([&] { return !COggAudio::ChannelActive(1) && !COggAudio::ChannelActive(3); }));
    EXPECT_TRUE(COggAudio::ChannelActive(0));

    const int group = COggAudio::CreateSyncGroup(true, 2);
    EXPECT_EQ(COggAudio::PlaySound(-1, &sound, true, 0.0f, 1, group), 0);
    EXPECT_EQ(COggAudio::PlaySound(-1, &sound, true, 0.0f, 1, group), 1);
    COggAudio::StartSyncGroup(group);
    EXPECT_TRUE(WaitFor([&] { return COggAudio::GetSyncGroupPosition(group) > 0.05f; }));
    COggAudio::PauseSyncGroup(group);
    COggAudio::ResumeSyncGroup(group);
    EXPECT_TRUE(COggAudio::SoundInUse(&sound));
    COggAudio::StopSyncGroup(group);
    COggAudio::DestroySyncGroup(group);

    COggAudio::DestroyAll();
    alDeleteSources(8, g_sources.data());
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
}
