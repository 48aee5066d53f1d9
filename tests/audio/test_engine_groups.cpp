// Audio groups with their files and load thread, the audio built-ins' registration, the system status event,
// and MP3 music through command strings.
#include "AudioEngineKit.h"
#include "TempName.h"
#include "audio/AudioMusic.h"
#include "foundation/FileLayer.h"
#include "vm/BuiltinFunction.h"

#include <filesystem>
#include <fstream>

using namespace audiotest;

namespace {

// Groups are numbered by their order, 0 to 4, and so are the sounds: base is 0, m1 to m3 are 1 to
// 3, b1 is 4 and x1 is 5. No sound names group 4, which makes it the empty one.
constexpr const char* kGroups = "audiogroup \"audiogroup_default\"\n"
                                "audiogroup \"music\"\n"
                                "audiogroup \"broken\" bytes \"FORM\\x08\\x00\\x00\\x00LIST\\x04\\x00\\x00\\x00\"\n"
                                "audiogroup \"missing\"\n"
                                "audiogroup \"empty\"\n"
                                "sound base kind 0 tone 22050 1 16 0.1 440\n"
                                "sound m1 kind 0 group 1 tone 48000 1 16 1.0 440\n"
                                "sound m2 kind 103 group 1 data \"audio/mono.ogg\"\n"
                                "sound m3 kind 102 group 1 data \"audio/mono.ogg\"\n"
                                "sound b1 kind 0 group 2 tone 22050 1 16 0.1 440\n"
                                "sound x1 kind 0 group 3 tone 22050 1 16 0.1 440\n";

// Adds real files to the engine fixture: each test gets a temporary folder that stands for the
// game's folder and holds the group files.
class GroupTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        folder = Test_TempPath("qv_audio_groups_");
        std::filesystem::create_directories(folder);
        // The game file need not exist here; its path tells the file layer which folder to look
        // in. The folder has to be created first.
        ASSERT_TRUE(FileLayer_Init((folder / "game.win").string(), "AudioGroupTests", false));
        ASSERT_TRUE(Load(kGroups));
        // Load leaves the group files in memory as sideFiles. They are written out here, all but
        // the one for group 3, whose absence is what the missing-file test needs.
        for (const auto& [name, bytes] : sideFiles)
            if (name != "audiogroup3.dat") {
                std::ofstream out(folder / name, std::ios::binary);
                out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            }
    }
    // The engine goes first, while its files and the file layer are still there; the folder is
    // deleted last.
    void TearDown() override {
        EngineTest::TearDown();
        FileLayer_Reset();
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
};

} // namespace

TEST_F(GroupTest, GroupZeroIsAlwaysLoaded) {
    // False does not mean failure here: group 0 has no file of its own to load and counts as
    // loaded from the start.
    EXPECT_FALSE(AudioGroup_LoadFile(0));
    EXPECT_TRUE(AudioGroup_IsLoaded(0));
    EXPECT_EQ(AudioGroup_GetProgress(0), 100);
    EXPECT_EQ(AudioGroup_GetName(0), "audiogroup_default");
    EXPECT_EQ(AudioGroup_GetName(1), "music");
    EXPECT_EQ(AudioGroup_GetName(9), "<undefined>");
    EXPECT_GT(Audio_GetSound(0)->alBuffer, 0) << "group 0 is prepared at start";
    EXPECT_EQ(Audio_GetSound(1)->data, nullptr) << "the others wait for their file";
    // A sound of an unloaded group is known but has no data, so the play is refused with -1 and a
    // message.
    EXPECT_EQ(Audio_PlaySound(1, 1, false), -1);
    EXPECT_NE(g_engineConsole.find("m1: Audio Group 1 is not loaded"), std::string::npos);
    EXPECT_FALSE(AudioGroup_LoadFile(4)) << "a group without sounds";
    // Setting the gain of a group without sounds must not reach the sounds of group 0.
    Audio_GroupSetGain(4, 0.5f, 0);
    EXPECT_FLOAT_EQ(Audio_GetGain(0), 1.0f);
}

TEST_F(GroupTest, LoadPostsItsEventAndUnloadWaitsForItsVoices) {
    EXPECT_TRUE(AudioGroup_LoadFile(1));
    EXPECT_FALSE(AudioGroup_LoadFile(1)) << "twice in one frame";
    // A load that has started does not make the group usable; that comes with the tick that posts
    // the event.
    EXPECT_FALSE(AudioGroup_IsLoaded(1));
    EXPECT_NE(g_engineConsole.find("Audio group 1 -> Loading..."), std::string::npos);
    std::vector<PostedEvent> events;
    // The load runs on its own thread, so the number of ticks it takes is not fixed. Events are
    // collected over all rounds and the wait ends with the first one.
    ASSERT_TRUE(WaitFor([&] {
        Audio_Tick();
        for (const PostedEvent& e : TakeEvents()) events.push_back(e);
        return !events.empty();
    }));
    // A finished load is announced once, not again on each tick.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].subtype, 72);
    EXPECT_EQ(events[0].Text("type"), "audiogroup_load");
    EXPECT_EQ(events[0].Real("group_id"), 1);
    EXPECT_TRUE(AudioGroup_IsLoaded(1));
    EXPECT_EQ(AudioGroup_GetProgress(1), 100);
    EXPECT_GT(Audio_GetSound(1)->alBuffer, 0);
    // m2 is decoded on load and so has a buffer, while m3 is decoded during playback and keeps its
    // compressed bytes.
    EXPECT_GT(Audio_GetSound(2)->alBuffer, 0);
    EXPECT_NE(Audio_GetSound(3)->compressedData, nullptr);

    // A looping voice keeps the group in use, so the unload has something to wait for.
    const int32_t v = Audio_PlaySound(1, 1, true);
    EXPECT_TRUE(Audio_IsPlaying(v));
    EXPECT_TRUE(AudioGroup_Unload(1));
    EXPECT_FALSE(Audio_IsPlaying(v)) << "the group's voices fade out";
    EXPECT_FALSE(AudioGroup_IsLoaded(1));
    EXPECT_FALSE(AudioGroup_LoadFile(1)) << "not while unloading";
    // The unload stops the voices softly, and that takes two ticks. The group's data is freed in
    // the third, when no voice can still be reading from it.
    Audio_Tick();
    Audio_Tick();
    EXPECT_NE(g_engineConsole.find("Audio group 1 -> Unloading..."), std::string::npos);
    EXPECT_EQ(g_engineConsole.find("Audio group 1 -> Unloaded"), std::string::npos) << "the voice stopped in this tick";
    Audio_Tick();
    EXPECT_NE(g_engineConsole.find("Audio group 1 -> Unloaded"), std::string::npos);
    // m3 pointed straight into the file's bytes, so its pointer has to be cleared together with
    // them.
    EXPECT_EQ(Audio_GetSound(3)->compressedData, nullptr) << "nothing points into the freed file";
    EXPECT_TRUE(AudioGroup_LoadFile(1)) << "loaded again";
    // Waits for the load thread before the test ends; otherwise it could still be working while
    // TearDown clears the engine and deletes the folder.
    AudioGroup_JoinLoads();
}

TEST_F(GroupTest, DamagedAndMissingFilesAreRefused) {
    // The file of group 2 exists but its content is refused, while that of group 3 was never
    // written; each has its own message.
    EXPECT_FALSE(AudioGroup_LoadFile(2));
    EXPECT_NE(g_engineConsole.find("Format error loading audiogroup2.dat"), std::string::npos);
    EXPECT_FALSE(AudioGroup_LoadFile(3));
    EXPECT_NE(g_engineConsole.find("Failed to load audiogroup3.dat"), std::string::npos);
    // A refused load leaves no trace: the progress is 0 and the group can still be asked about.
    EXPECT_EQ(AudioGroup_GetProgress(2), 0);
    EXPECT_FALSE(AudioGroup_IsLoaded(2));
}

TEST_F(GroupTest, ProgressCountsThePreparedSounds) {
    // Without the thread: the progress of a load is the share of the group's sounds prepared so far.
    EXPECT_TRUE(AudioGroup_LoadFile(1));
    // After the join all of the group's sounds are prepared, so the progress must be 100 even
    // before a tick has run.
    AudioGroup_JoinLoads();
    EXPECT_EQ(AudioGroup_GetProgress(1), 100);
    // The tick completes the load; only then is the group asked whether it is loaded.
    Audio_Tick();
    EXPECT_TRUE(AudioGroup_IsLoaded(1));
}

// ---- registration and the status event ----

TEST(AudioBuiltins, RegisteredInOrder) {
    // The function table is global. It is emptied first so that the audio functions start at index
    // 0, and again at the end so that they do not stay behind.
    Function_FreeAll();
    Audio_RegisterBuiltins();
    // The total is fixed along with a few positions, the last being 95, so a function added,
    // removed or moved ahead of one of these shows up here.
    ASSERT_EQ(Function_Count(), 96);
    EXPECT_STREQ(Function_GetRecord(0)->name, "MCI_command");
    EXPECT_STREQ(Function_GetRecord(1)->name, "audio_listener_position");
    // The six emitter getters take indices 42 to 47, from x to vz.
    EXPECT_STREQ(Function_GetRecord(42)->name, "audio_emitter_get_x");
    EXPECT_STREQ(Function_GetRecord(47)->name, "audio_emitter_get_vz");
    EXPECT_STREQ(Function_GetRecord(95)->name, "audio_debug");
    // The argument count is looked up by name, so these checks do not depend on the order.
    EXPECT_EQ(Function_GetRecord(Function_FindBuiltin("audio_play_sound_at"))->argCount, 9);
    EXPECT_EQ(Function_GetRecord(Function_FindBuiltin("audio_play_in_sync_group"))->argCount, 4);
    Function_FreeAll();
}

TEST_F(EngineTest, SystemStatusEvent) {
    Audio_PostSystemStatus();
    // The event is there at once, without a tick.
    const std::vector<PostedEvent> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].subtype, 75);
    EXPECT_EQ(events[0].Text("event_type"), "audio_system_status");
    EXPECT_EQ(events[0].Text("status"), "available");
}

// ---- MP3 music ----

TEST_F(EngineTest, MusicThroughCommandStrings) {
    // Points the file layer at the test game's folder, where tone.mp3 is found by its bare name.
    ASSERT_TRUE(FileLayer_Init(std::string(QV_SOURCE_DIR) + "/tests/games/audio/game.win", "AudioTests", false));
    // An empty answer does not prove success, since the refused open further down gives the same;
    // the status query is what shows that the device exists.
    EXPECT_EQ(Music_Command("open \"tone.mp3\" type mpegvideo alias bg"), "");
    EXPECT_EQ(Music_Command("status bg mode"), "stopped");
    EXPECT_EQ(Music_Command("play bg"), "");
    // Neither the command words nor the alias depend on upper or lower case.
    EXPECT_EQ(Music_Command("STATUS BG MODE"), "playing");
    floats.clear();
    Mix(200); // past the encoder's silent start
    double peak = 0;
    for (float f : floats) peak = std::max(peak, double(std::fabs(f)));
    EXPECT_GT(peak, 0.2) << "the decoded MP3 is heard";
    Music_Command("setaudio bg volume to 500");
    Music_Command("pause bg");
    EXPECT_EQ(Music_Command("status bg mode"), "paused");
    Music_Command("close bg");
    // Closing removes the alias, so a later query answers with nothing and reports the missing
    // device.
    EXPECT_EQ(Music_Command("status bg mode"), "");
    EXPECT_NE(g_engineConsole.find("no open device bg"), std::string::npos);
    EXPECT_EQ(Music_Command("open \"../../../etc/passwd\" alias x"), "");
    EXPECT_NE(g_engineConsole.find("cannot open"), std::string::npos) << "nothing outside the game's folder";
    // The older model's music: aliases MediaFile1, and back to 0 after a stop.
    Music_OpenAndPlay("tone.mp3", true);
    EXPECT_EQ(Music_AliasNumber(), 1);
    EXPECT_TRUE(Music_IsPlaying());
    // Starting new music stops the old first, which sets the number back to 0; the new one then
    // takes 1 again instead of 2.
    Music_OpenAndPlay("tone.mp3", false);
    EXPECT_EQ(Music_AliasNumber(), 1) << "the stop reset the alias number";
    Music_Stop();
    EXPECT_EQ(Music_AliasNumber(), 0);
    // The music is shut down before the file layer through which its file was opened.
    Music_Shutdown();
    FileLayer_Reset();
}
