// Shared pieces of the audio engine tests: a game's sound chunks built by the tool and read by the engine
// over a null device stepped by hand on a fake clock, with the console captured.
#pragma once
#include "AudioTestKit.h"
#include "audio/AudioEngine.h"
#include "audio/AudioInstall.h"
#include "foundation/Async.h"
#include "foundation/Console.h"
#include "gamewriter/GameWriter.h"
#include "gamewriter/SoundWriter.h"

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace audiotest {

inline std::string g_engineConsole;

inline std::vector<uint8_t> ReadFixture(const std::string& name) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/games/audio/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One posted async event: its subtype and the map's numbers and texts.
struct PostedEvent {
    int subtype = 0;
    std::map<std::string, double> reals;
    std::map<std::string, std::string> texts;
    double Real(const char* key) const {
        auto it = reals.find(key);
        return it == reals.end() ? -12345 : it->second;
    }
    std::string Text(const char* key) const {
        auto it = texts.find(key);
        return it == texts.end() ? "" : it->second;
    }
};

class EngineTest : public NullDeviceTest {
protected:
    void SetUp() override {
        NullDeviceTest::SetUp();
        Async_Clear();
        Audio_Reset();
        Audio_SetNoAudio(false);
        Audio_SetEngineFlag(true);
        g_engineConsole.clear();
        Console_SetCapture([](const char* text) { g_engineConsole += text; });
        SoundRecords_Register();
        Audio_RegisterChunkReaders();
    }

    void TearDown() override {
        Console_SetCapture(nullptr);
        Audio_Reset();
        Async_Clear();
        GameWriter_ClearRegistrations();
        NullDeviceTest::TearDown();
    }

    // Builds a game from the sound lines and reads its sound chunks into the engine; false (with the reason in
    // `error`) when a reader refuses them. Starts the engine when asked.
    bool Load(const std::string& lines, bool start = true, std::string* error = nullptr) {
        g_GameWriterSourceDir = std::string(QV_SOURCE_DIR) + "/tests/games/";
        std::string why;
        const std::string text = "game \"Sounds\"\nroomorder 0\n" + lines + "room rm\nend\n";
        EXPECT_TRUE(GameWriter_BuildFromText(text, &image, &why, false)) << why;
        sideFiles = g_GameWriterSideFiles;
        for (const char* tag : {"SOND", "AGRP", "AUDO"}) {
            uint32_t size = 0;
            const uint8_t* payload = Chunk(tag, &size);
            if (!payload) continue;
            bool ok = true;
            std::string message;
            if (std::string(tag) == "SOND")
                ok = Audio_Load(payload, size, image.data(), uint32_t(image.size()));
            else if (std::string(tag) == "AUDO")
                ok = Audio_WAVs(payload, size, image.data(), uint32_t(image.size()), 0);
            else
                ok = AudioGroup_Load(payload, size, image.data(), uint32_t(image.size()), &message);
            if (!ok) {
                if (error) *error = message.empty() ? Audio_LoadError() : message;
                return false;
            }
        }
        if (start) {
            Audio_InitEngine();
            Audio_PrepareSounds();
        }
        return true;
    }

    const uint8_t* Chunk(const char* tag, uint32_t* size) {
        for (size_t at = 8; at + 8 <= image.size();) {
            const uint32_t n = uint32_t(image[at + 4]) | uint32_t(image[at + 5]) << 8 | uint32_t(image[at + 6]) << 16 |
                               uint32_t(image[at + 7]) << 24;
            if (std::memcmp(image.data() + at, tag, 4) == 0) {
                *size = n;
                return image.data() + at + 8;
            }
            at += 8 + n;
        }
        return nullptr;
    }

    // Moves the clock without mixing, then runs one audio tick.
    void TickAfter(int64_t micros) {
        g_now += micros;
        Audio_Tick();
    }

    ALuint SourceOf(int32_t playId) {
        for (AudioVoice* v : Audio_Voices())
            if (v->playId == playId) return Audio_SourceName(v->source);
        return 0;
    }

    AudioVoice* VoiceOf(int32_t playId) {
        for (AudioVoice* v : Audio_Voices())
            if (v->playId == playId) return v;
        return nullptr;
    }

    // The events posted so far, delivered (their maps stay readable until the next call).
    // The events posted so far, delivered; what their maps held under the audio events' keys.
    std::vector<PostedEvent> TakeEvents() {
        std::vector<PostedEvent> out;
        s_collect = &out;
        Async_ProcessRequests([](int subtype) {
            PostedEvent e;
            e.subtype = subtype;
            for (const char* key :
                 {"queue_id", "buffer_id", "queue_shutdown", "group_id", "channel_index", "data_len"}) {
                double v = 0;
                if (DS_MapFindReal(async_load, key, &v)) e.reals[key] = v;
            }
            for (const char* key : {"type", "event_type", "status"})
                if (const char* t = DS_MapFindString(async_load, key)) e.texts[key] = t;
            s_collect->push_back(e);
        });
        s_collect = nullptr;
        return out;
    }

    // Waits (a few seconds at most) for something a worker thread does.
    template <typename F>
    static bool WaitFor(F done) {
        for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    }

    // Mixes one period at a time, each only once the stream thread has refilled what was played, until `done`
    // or `maxPeriods` periods.
    template <typename F>
    void MixStream(ALuint source, int maxPeriods, F done) {
        for (int i = 0; i < maxPeriods && !done(); ++i) {
            WaitFor([&] {
                ALint processed = 0;
                alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
                return processed == 0;
            });
            g_now += kPeriodMicros;
            device->Pump(g_now);
        }
    }

    std::vector<uint8_t> image;
    std::map<std::string, std::vector<uint8_t>> sideFiles;
    static inline std::vector<PostedEvent>* s_collect = nullptr;
};

} // namespace audiotest
