// The Steam layer over a test client library (SteamDouble.h): start-up and its failures, the shutdown, the overlay and
// persona names, stats and achievements stored once a frame, leaderboard uploads and downloads delivered as async
// events, cloud files, publishing, screenshots, workshop items and queries, and the built-ins with and without Steam.
// The last tests run the layer over this platform's own client library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "SteamDouble.h"
#include "TempName.h"
#include "ds/DSList.h"
#include "ds/DSMap.h"
#include "ds/DSPools.h"
#include "ds/DSServices.h"
#include "foundation/Async.h"
#include "foundation/Buffer.h"
#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "foundation/Timing.h"
#include "gamedata/Header.h"
#include "net/Steam.h"
#include "runner/RunState.h"
#include "value/RefArray.h"
#include "vm/BuiltinFunction.h"

namespace fs = std::filesystem;

namespace {

// A delivered Steam event: its values by kind, and the maps of a "results_list".
struct SteamEvent {
    std::map<std::string, double> numbers;
    std::map<std::string, std::string> texts;
    std::map<std::string, int64_t> int64s;
    std::vector<std::map<std::string, std::string>> results; // each result's texts
    std::vector<int64_t> resultIds;                          // each result's "published_file_id"
    // Tells an event without a "results_list" from one whose list is empty, which the results
    // vector alone cannot do.
    bool hasResults = false;
    // Counts each entry of the map whatever its kind, "results_list" included, so a test can
    // detect an extra or missing key without naming it.
    size_t keys = 0;

    double Num(const char* k) const { return numbers.count(k) ? numbers.at(k) : -12345; }
    std::string Text(const char* k) const { return texts.count(k) ? texts.at(k) : "<none>"; }
    int64_t Int64(const char* k) const { return int64s.count(k) ? int64s.at(k) : -12345; }
    bool Has(const char* k) const { return numbers.count(k) || texts.count(k) || int64s.count(k); }
};

// Handle and the console capture are plain functions without state of their own, so they reach the
// running test's members through these pointers. They are valid only between SetUp and TearDown.
std::vector<SteamEvent>* s_events = nullptr;
std::string* s_log = nullptr;
// Microseconds the shutdown asked to sleep, or -1 when it did not ask at all.
int64_t s_slept = -1;

// Sorts the entries of a map by the kind of their value and calls itself for the maps inside a
// result list. It adds to e without clearing it, so a caller that reads a second map must pass a
// fresh event.
void ReadMap(CDS_Map* map, SteamEvent& e) {
    map->ForEach([&](const RValue* key, const RValue* value) {
        const std::string k = RValue_StringText(key) ? RValue_StringText(key) : "";
        e.keys++;
        if (RValue_StringText(value)) {
            e.texts[k] = RValue_StringText(value);
        } else if (RValue_Kind(value) == VALUE_INT64) {
            e.int64s[k] = value->v64;
        } else if (k == "results_list") {
            e.hasResults = true;
            CDS_List* list = DS_FindList(int32_t(value->val));
            // An id that finds no list leaves the results empty while hasResults is already true.
            for (int32_t i = 0; list && i < list->Size(); ++i) {
                SteamEvent item;
                // An element that is no live map still adds an entry, with no texts and the id
                // -12345, so that positions here match those in the script's list.
                if (CDS_Map* m = DS_GetMap(int32_t(list->GetItem(i)->val))) ReadMap(m, item);
                e.results.push_back(item.texts);
                e.resultIds.push_back(item.Int64("published_file_id"));
            }
        } else {
            e.numbers[k] = value->val;
        }
    });
}

void Handle(int subtype) {
    // Other subtypes are ignored, so the size of the events vector counts Steam events alone.
    if (subtype != kSteamEvent) return;
    SteamEvent e;
    // The values are copied out during the handler because the tests look at them after the async
    // phase has ended.
    if (CDS_Map* map = DS_GetMap(async_load)) ReadMap(map, e);
    s_events->push_back(e);
}

class SteamTest : public ::testing::Test {
protected:
    SteamDouble client;
    std::vector<SteamEvent> events;
    std::string log;
    fs::path dir;

    // Order matters in several places. s_log is set before the capture that writes through it, and
    // the double is in place before the backend that leads to it. XDG_DATA_HOME is set before the
    // file layer starts, so that data kept under that base lands in the temporary folder and not
    // in the user's home.
    void SetUp() override {
        Timing_Init();
        DS_InstallServices();
        Async_Clear();
        s_events = &events;
        s_log = &log;
        Console_SetCapture([](const char* text) { *s_log += text; });
        g_SteamDouble = &client;
        SteamLib_SetBackend(&steam_double::kBackend);
        Steam_ResetForTests();
        s_slept = -1;
        // Records the requested wait instead of performing it, so tests do not spend a real second
        // in each shutdown.
        g_SteamShutdownSleep = [](int64_t us) { s_slept = us; };
        dir = Test_TempPath("qv_steam_");
        fs::create_directories(dir / "bundle");
        // The program path decides where steam_appid.txt is written, so it has to point into the
        // test's own folder.
        g_RunState.exePath = (dir / "prog").string();
        g_GameHeader.steamAppId = 480;
        FileLayer_Reset();
        setenv("XDG_DATA_HOME", (dir / "save").c_str(), 1);
        FileLayer_Init((dir / "bundle" / "game.win").string(), "SteamGame", false);
    }

    // The layer is shut down while the double is still installed, and the two counts are taken
    // afterwards: anything still registered then would be a callback the shutdown forgot. The
    // capture is removed before s_log becomes null, as the capture writes through it. This also
    // makes the leak check part of each test in the fixture.
    void TearDown() override {
        Steam_Shutdown();
        Async_Clear();
        EXPECT_EQ(client.Registrations(), 0) << "a callback or call result outlived the layer";
        EXPECT_EQ(Steam_PendingRequestCount(), 0);
        Steam_ResetForTests();
        SteamLib_SetBackend(nullptr);
        g_SteamDouble = nullptr;
        g_SteamShutdownSleep = Timing_Sleep;
        g_GameHeader.steamAppId = 0;
        g_RunState.exePath.clear();
        Console_SetCapture(nullptr);
        FileLayer_Reset();
        std::error_code ec;
        // The error_code overload reports through ec instead of throwing, so a folder that cannot
        // be removed does not fail the test.
        fs::remove_all(dir, ec);
        s_events = nullptr;
        s_log = nullptr;
    }

    void Start() {
        Steam_Init();
        // A fatal assertion in a helper leaves only that helper. The calling test goes on, so the
        // log is attached here to show why the start failed.
        ASSERT_TRUE(Steam_IsInitialised()) << log;
    }
    // Stats and achievements received from the client.
    void StartWithStats() {
        Start();
        // The arrival counts only when its game id equals the header's 480 and its result is 1.
        // Tests below send 999 and result 2 to show the opposite.
        client.Post(1101, UserStatsReceived_t{480, 1, client.steamId});
        Frame();
        ASSERT_EQ(SteamStats_IsReady(), 1);
    }
    // One frame: the callback pump and the store step, then the async phase.
    void Frame() {
        // The pump runs first, so an event queued by a callback is delivered within the same
        // Frame. A request that has to find its board first needs two: one for the find, and one
        // for the result of the call that follows it.
        Steam_Process();
        Async_ProcessRequests(Handle);
    }
    std::vector<SteamEvent> Events(const char* type) const {
        std::vector<SteamEvent> out;
        for (const SteamEvent& e : events)
            if (e.Text("event_type") == type) out.push_back(e);
        return out;
    }
    // A file that cannot be opened reads as an empty text.
    std::string ReadFile(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Calls a registered built-in as the VM does (the result preset to undefined).
    RValue Call(const char* name, std::vector<RValue> args = {}) {
        const int index = Function_FindBuiltin(name);
        // An unknown name is a non-fatal failure, so the lookup result is tested again below and
        // the call is skipped, leaving the result undefined.
        EXPECT_GE(index, 0) << name << " is not registered";
        RValue result = RValue_MakeUndefined();
        if (index >= 0) Function_GetRecord(index)->routine(result, nullptr, nullptr, int(args.size()), args.data());
        // Call takes over its arguments and frees them. A caller that wants to keep a string or an
        // array needs its own reference first. The returned value belongs to the caller, who frees
        // it when it holds a string.
        for (RValue& a : args) RValue_Free(&a);
        return result;
    }
    static RValue Str(const char* t) {
        // The returned value owns its string: passed to Call it is freed there, otherwise the test
        // must free it.
        RValue v = RValue_MakeUndefined();
        RValue_SetString(&v, t);
        return v;
    }
};

// ---- start-up and shutdown -----------------------------------------------------------------------------------------

TEST_F(SteamTest, NoAppIdNeverLoadsTheLibrary) {
    g_GameHeader.steamAppId = 0;
    Steam_Init();
    EXPECT_FALSE(Steam_IsInitialised());
    EXPECT_FALSE(g_bSteamRequested);
    EXPECT_EQ(client.opens, 0);
    EXPECT_FALSE(fs::exists(dir / "steam_appid.txt"));
    Steam_Shutdown();
    EXPECT_NE(log.find("Not shutting down steam as it is not initialised\n"), std::string::npos);
    // A shutdown without a start returns before the wait, so the sleep hook is not reached.
    EXPECT_EQ(s_slept, -1);
}

TEST_F(SteamTest, StartWritesTheAppIdAndStartsTheModulesInOrder) {
    {
        // The old content is longer than the new one on purpose: overwriting without truncating
        // would leave "480456789 and more" instead of "480".
        std::ofstream old(dir / "steam_appid.txt");
        old << "123456789 and more";
    }
    Start();
    EXPECT_EQ(ReadFile(dir / "steam_appid.txt"), "480");
    EXPECT_NE(log.find("steamfile:" + (dir / "steam_appid.txt").string() + "\n"), std::string::npos);
    EXPECT_NE(log.find("LoadSteamLib and _steamInit both ok\n"), std::string::npos);
    // Every interface fetched by its version, in the fetch order.
    const std::vector<std::string> versions = {"SteamUser018",
                                               "SteamFriends015",
                                               "SteamUtils007",
                                               "SteamMatchMaking009",
                                               "SteamMatchMakingServers002",
                                               "STEAMUSERSTATS_INTERFACE_VERSION011",
                                               "STEAMAPPS_INTERFACE_VERSION007",
                                               "SteamNetworking005",
                                               "STEAMREMOTESTORAGE_INTERFACE_VERSION013",
                                               "STEAMSCREENSHOTS_INTERFACE_VERSION002",
                                               "STEAMHTTP_INTERFACE_VERSION002",
                                               "STEAMUNIFIEDMESSAGES_INTERFACE_VERSION001",
                                               "SteamController003",
                                               "STEAMUGC_INTERFACE_VERSION007",
                                               "STEAMAPPLIST_INTERFACE_VERSION001",
                                               "STEAMMUSIC_INTERFACE_VERSION001",
                                               "STEAMMUSICREMOTE_INTERFACE_VERSION001",
                                               "STEAMHTMLSURFACE_INTERFACE_VERSION_003",
                                               "STEAMINVENTORY_INTERFACE_V001",
                                               "STEAMVIDEO_INTERFACE_V001"};
    // The comparison covers order and count as well as the texts, so fetching one more interface,
    // or the same ones in another order, fails here.
    EXPECT_EQ(client.versions, versions);
    // The modules start in order: user stats, remote storage, screenshots, friends, workshop.
    size_t at = 0;
    for (const char* line : {"Steam - Steam_UserStats_Init()\n", "Steam - Steam_RemoteStorage_Init()\n",
                             "Steam - Steam_Screenshots_Init()\n", "Steam - Steam_Friends_Init()\n",
                             "Steam - Steam_UGC_Init()\n", "g_bSteamInitialised being set to true"}) {
        // Each search starts where the last match began, so the lines must appear in this order,
        // while other output may stand between them.
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found;
    }
    EXPECT_EQ(client.CallsStartingWith("RequestCurrentStats").size(), 1u);
    EXPECT_EQ(client.CallsStartingWith("HookScreenshots 1").size(), 1u);
    // The callbacks of the modules: overlay, the three stats ones, screenshots, the three workshop ones.
    EXPECT_EQ(client.callbacks.size(), 8u);
    // A second start changes nothing.
    Steam_Init();
    EXPECT_NE(log.find("Steam already initialised\n"), std::string::npos);
    // The second start is turned away before the library is touched, so the count of opens stays
    // at 1.
    EXPECT_EQ(client.opens, 1);
}

TEST_F(SteamTest, ANegativeAppIdRequestsSteamWithoutTheFile) {
    // Stored unsigned this is 4294967291, which is not 0 and so still asks for Steam. It is the
    // sign of the value that keeps the file from being written.
    g_GameHeader.steamAppId = uint32_t(-5);
    Start();
    EXPECT_FALSE(fs::exists(dir / "steam_appid.txt"));
}

TEST_F(SteamTest, AFailedStartLeavesTheGameWithoutSteamForTheProcess) {
    struct Case {
        const char* name;
        void (*set)(SteamDouble&);
        std::vector<std::string> lines;
        // How often the library must be closed: 0 when it was never opened, 1 when it opened and a
        // later step failed.
        int closes;
    };
    const Case cases[] = {
        {"library missing",
         [](SteamDouble& c) { c.openFails = true; },
         {"ERROR: Failed to load steam_api.dll error 2\n", "Failed LoadSteamLib() call: Error loading steam_api.dll\n",
          "SteamInit failed: Error loading steam_api.dll\n"},
         0},
        {"export missing",
         [](SteamDouble& c) { c.missingExport = "SteamAPI_Shutdown"; },
         {"ERROR: Failed to find function SteamAPI_Shutdown error 127\n",
          "Failed LoadSteamLib() call: Failed to find steam api functions\n",
          "SteamInit failed: Failed to find steam api functions\n"},
         1},
        {"client not running",
         [](SteamDouble& c) { c.initSafe = false; },
         {"SteamAPI_InitSafe() failed\n", "SteamInit failed: SteamAPI_InitSafe() failed"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset lifts the failure mark of the previous case, without which Steam_Init would
        // not try again. Assigning a new double puts its counters back to 0 while the object keeps
        // its address, so g_SteamDouble stays valid.
        Steam_ResetForTests();
        client = SteamDouble();
        log.clear();
        c.set(client);
        Steam_Init();
        EXPECT_FALSE(Steam_IsInitialised());
        EXPECT_TRUE(g_bSteamInitFailed);
        for (const std::string& line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << line << " in:\n" << log;
        EXPECT_EQ(client.closes, c.closes);
        // The function table has to be emptied on failure, since its pointers would lead into a
        // library that is closed or was never loaded.
        EXPECT_EQ(g_SteamApi.RunCallbacks, nullptr);
        // Not tried again in this process.
        Steam_Init();
        EXPECT_NE(log.find("Steam already initialised\n"), std::string::npos);
        // A failed open counts as an attempt, so the value is 1 even in the case where the library
        // is missing.
        EXPECT_EQ(client.opens, 1);
        // With RunCallbacks null, the frame step must return without calling it. The game loop
        // keeps calling this whether or not Steam started.
        Steam_Process(); // nothing to pump
    }
}

TEST_F(SteamTest, ShutdownReleasesInOrderAndWaitsASecond) {
    Start();
    // The board is still being looked up, so the upload waits in the queue. Together with the
    // share below, this gives the shutdown call results to cancel as well as ordinary callbacks to
    // unregister.
    SteamLeaderboard_UploadScore("pending", 1, -1, false); // a find in flight and a queued upload
    SteamCloud_FileWrite("a", "x", 1);
    SteamCloud_FileShare("a"); // a share in flight
    // Cleared so that the numbered lines searched for below can come only from this shutdown.
    log.clear();
    Steam_Shutdown();
    size_t at = 0;
    for (int i = 1; i <= 9; ++i) {
        const std::string line = "Steam_Shutdown" + std::to_string(i) + "\n";
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found;
    }
    EXPECT_EQ(client.shutdowns, 1);
    EXPECT_EQ(client.closes, 1);
    // The hook takes microseconds, so 1000000 is the one second wait.
    EXPECT_EQ(s_slept, 1000000);
    EXPECT_FALSE(Steam_IsInitialised());
    EXPECT_EQ(client.Registrations(), 0);
    EXPECT_EQ(SteamLeaderboard_PendingCount(), 0);
    EXPECT_EQ(SteamLeaderboard_TableCount(), 0);
    // A clean shutdown lets a later run start Steam again.
    Start();
}

TEST_F(SteamTest, TheWarningHookWritesTheTextVerbatim) {
    // The text comes ready made and there are no arguments to go with it. If it were used as a
    // format, %s and %d would read values that were never passed.
    Steam_WarningHook(2, "100% %s %d\n");
    EXPECT_NE(log.find("100% %s %d\n"), std::string::npos);
}

// ---- user, friends, overlay ---------------------------------------------------------------------------------------

TEST_F(SteamTest, OverlayDialogsAndTheActivatedCallback) {
    Start();
    // Indexes 0 to 5 name dialogs; 6 and -1 lie just outside. The double then shows two calls for
    // four requests, so a refused index does not reach the library.
    const std::pair<int, double> cases[] = {{0, 1}, {5, 1}, {6, 0}, {-1, 0}};
    for (auto [index, expected] : cases) EXPECT_EQ(SteamOverlay_Activate(index), expected) << index;
    EXPECT_EQ(client.CallsStartingWith("overlay "),
              (std::vector<std::string>{"overlay Friends", "overlay Achievements"}));
    EXPECT_EQ(SteamOverlay_IsActivated(), 0);
    client.Post(331, GameOverlayActivated_t{1});
    Frame();
    EXPECT_EQ(SteamOverlay_IsActivated(), 1);
    // The flag follows the callback's value in both directions; opening a dialog does not set it,
    // as the check before the first callback shows.
    client.Post(331, GameOverlayActivated_t{0});
    Frame();
    EXPECT_EQ(SteamOverlay_IsActivated(), 0);
    EXPECT_NE(log.find("Steam overlay now active\n"), std::string::npos);
    EXPECT_NE(log.find("Steam overlay now inactive\n"), std::string::npos);
    EXPECT_EQ(SteamOverlay_ActivateStore(42), 1);
    EXPECT_EQ(SteamOverlay_ActivateUser("steamid", 99), 1);
    EXPECT_EQ(client.calls.back(), "user steamid 99");
}

TEST_F(SteamTest, PersonaNamesComeAsEventsOnlyWhenCached) {
    Start();
    client.personaNames[7] = "Ann";
    const double cached = SteamPersona_RequestUserName(7);
    // A name that is not cached still gets a request id of its own, but no event ever carries that
    // id in this test.
    const double fetched = SteamPersona_RequestUserName(8);
    EXPECT_NE(cached, fetched);
    EXPECT_TRUE(events.empty()); // delivered in a later frame
    Frame();
    // The second frame gives a late event for user 8 the chance to show up, so the count of one
    // below means that none is coming.
    Frame();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Text("event_type"), "user_persona_name");
    EXPECT_EQ(events[0].Num("id"), cached);
    EXPECT_EQ(events[0].Text("persona_name"), "Ann");
    EXPECT_EQ(events[0].Int64("steamid"), 7);
    EXPECT_EQ(SteamPersona_GetName(), "Player One");
}

TEST_F(SteamTest, TheAccountIdIsTheUnsignedLowWord) {
    Start();
    // The Steam id is 0x0110000180000005. Its low 32 bits, 0x80000005, are 2147483653 unsigned;
    // read as a signed number they would be -2147483643.
    EXPECT_EQ(SteamUser_GetAccountId(), 2147483653.0);
    EXPECT_EQ(SteamUser_GetSteamId(), int64_t(0x0110000180000005ll));
    EXPECT_EQ(SteamUtils_GetAppId(), 480);
}

TEST_F(SteamTest, WithoutAFriendsInterfaceThePersonaNameIsUnknown) {
    Start();
    // The interface is taken away after a good start, so the calls must test the pointer itself
    // and not rely on Steam being initialised.
    g_SteamContext->friends = nullptr;
    EXPECT_EQ(SteamPersona_GetName(), "Unknown");
    EXPECT_EQ(SteamOverlay_Activate(0), 0);
}

// ---- stats and achievements ---------------------------------------------------------------------------------------

TEST_F(SteamTest, StatsWaitForTheirArrivalAndAreStoredOnceAFrame) {
    Start();
    // Before the arrival a setter answers 0 and the value is dropped, not queued: the script has
    // to set it again, as the test does further down.
    EXPECT_EQ(SteamStat_SetInt("kills", 3), 0);
    EXPECT_EQ(SteamAchievement_Set("WIN"), 0);
    EXPECT_TRUE(client.CallsStartingWith("SetStat").empty()) << "the library was called before the stats arrived";
    EXPECT_TRUE(client.CallsStartingWith("SetAchievement").empty());
    client.Post(1101, UserStatsReceived_t{999, 1, 0}); // another game's
    Frame();
    EXPECT_EQ(SteamStats_IsReady(), 0);
    client.Post(1101, UserStatsReceived_t{480, 1, 0});
    Frame();
    EXPECT_EQ(SteamStats_IsReady(), 1);
    EXPECT_TRUE(client.CallsStartingWith("StoreStats").empty()); // nothing changed yet

    EXPECT_EQ(SteamStat_SetInt("kills", 3), 1);
    EXPECT_EQ(SteamStat_SetFloat("speed", 2.5), 1);
    // Ten counted over a session of four gives the 2.5 read back below.
    EXPECT_EQ(SteamStat_SetAvgRate("rate", 10, 4), 1);
    EXPECT_EQ(SteamAchievement_Set("WIN"), 1);
    EXPECT_EQ(SteamStat_GetInt("kills"), 3);
    EXPECT_EQ(SteamStat_GetFloat("speed"), 2.5);
    EXPECT_EQ(SteamStat_GetAvgRate("rate"), 2.5);
    // A stat the library does not know reads as 0, which a script cannot tell from a stored 0.
    EXPECT_EQ(SteamStat_GetInt("missing"), 0);
    EXPECT_EQ(SteamAchievement_Get("WIN"), 1);
    EXPECT_EQ(SteamAchievement_Clear("WIN"), 1);
    EXPECT_EQ(SteamAchievement_Get("WIN"), 0);
    EXPECT_EQ(SteamAchievement_Clear("NEVER"), 0);
    // A refused store is tried again the next frame, an accepted one once.
    client.storeAccepts = false;
    // Three frames with two store calls: the first is refused, the second repeats it and is
    // accepted, and the third has nothing left to send.
    Frame();
    client.storeAccepts = true;
    Frame();
    Frame();
    EXPECT_EQ(client.CallsStartingWith("StoreStats").size(), 2u);
    SteamStats_ResetAll(true);
    // A reset counts as a change too, so the next frame makes the third store call.
    Frame();
    EXPECT_EQ(client.CallsStartingWith("ResetAllStats 1").size(), 1u);
    EXPECT_EQ(client.CallsStartingWith("StoreStats").size(), 3u);
    // The store callbacks log their outcome.
    client.Post(1102, UserStatsStored_t{480, 8});
    // Both callbacks only log. The stats one carries result 8, which is reported as failed
    // validation, while the achievement one is reported as a success.
    client.Post(1103, UserAchievementStored_t{480, false, "WIN", 0, 0});
    Frame();
    EXPECT_NE(log.find("StoreStats - some failed to validate\n"), std::string::npos);
    EXPECT_NE(log.find("achievement store SUCCESS\n"), std::string::npos);
}

TEST_F(SteamTest, AFailedStatsArrivalLeavesReadsAtZero) {
    Start();
    // The double holds 9, so the 0 read below shows that the getter stops before the library while
    // the stats are not ready.
    client.intStats["kills"] = 9;
    client.Post(1101, UserStatsReceived_t{480, 2, 0});
    Frame();
    EXPECT_EQ(SteamStats_IsReady(), 0);
    EXPECT_EQ(SteamStat_GetInt("kills"), 0);
    EXPECT_NE(log.find("RequestStats - failed: 2\n"), std::string::npos);
}

// ---- leaderboards -------------------------------------------------------------------------------------------------

TEST_F(SteamTest, UploadsWaitForTheirBoardAndAreSentNewestFirst) {
    Start();
    client.boards["best"] = 7001;
    // The post id is given out when the upload is queued, before the board is known, and comes
    // back as "post_id" in the event.
    EXPECT_EQ(SteamLeaderboard_UploadScore("best", 10, -1, false), 1);
    EXPECT_EQ(SteamLeaderboard_UploadScore("best", 20, -1, true), 2);
    // The second upload joins the search already running for this board instead of starting
    // another.
    EXPECT_EQ(client.CallsStartingWith("FindLeaderboard").size(), 1u); // one find for the board
    EXPECT_EQ(SteamLeaderboard_PendingCount(), 2);
    EXPECT_TRUE(client.uploads.empty());
    Frame(); // the find arrives: both are sent
    ASSERT_EQ(client.uploads.size(), 2u);
    // The queue is emptied from the newest entry, so 20 goes before 10, and the events come back
    // in that same order: post 2, then post 1.
    EXPECT_EQ(client.uploads[0].score, 20);
    // The last argument of the upload selects the method: true is sent as 2, false as 1.
    EXPECT_EQ(client.uploads[0].method, 2);
    EXPECT_EQ(client.uploads[1].score, 10);
    EXPECT_EQ(client.uploads[1].method, 1);
    Frame(); // their results
    const auto uploaded = Events("leaderboard_upload");
    ASSERT_EQ(uploaded.size(), 2u);
    EXPECT_EQ(uploaded[0].Num("post_id"), 2);
    EXPECT_EQ(uploaded[0].Num("updated"), 1);
    EXPECT_EQ(uploaded[1].Num("post_id"), 1);
    EXPECT_EQ(uploaded[1].Num("score"), 10);
    EXPECT_EQ(uploaded[1].Text("lb_name"), "best");
    EXPECT_EQ(uploaded[1].Num("success"), 1);
    // Once found, an upload goes straight to the library.
    EXPECT_EQ(SteamLeaderboard_UploadScore("best", 30, -1, false), 3);
    // No frame runs between the call and this check, so the upload cannot have gone through the
    // queue.
    EXPECT_EQ(client.uploads.size(), 3u);
}

TEST_F(SteamTest, ABoardThatDoesNotExistDropsItsQueue) {
    Start();
    const double download = SteamLeaderboard_DownloadScores("nowhere", 0, 1, 10);
    SteamLeaderboard_UploadScore("nowhere", 5, -1, false);
    EXPECT_GE(download, 0);
    Frame();
    Frame();
    // The upload is dropped without an event. The download must still answer, since the script
    // holds its id and waits for a result.
    ASSERT_EQ(events.size(), 1u) << "only the download reports";
    EXPECT_EQ(events[0].Text("event_type"), "leaderboard_download");
    EXPECT_EQ(events[0].Num("id"), download);
    EXPECT_EQ(events[0].Num("status"), -1);
    EXPECT_EQ(events[0].Num("num_entries"), 0);
    // On failure "entries" is the number 0, whereas on success it is the JSON text. Num finds the
    // key only because it is numeric here.
    EXPECT_EQ(events[0].Num("entries"), 0);
    EXPECT_EQ(SteamLeaderboard_TableCount(), 0);
    EXPECT_EQ(SteamLeaderboard_PendingCount(), 0);
    EXPECT_NE(log.find("Failed to find leaderboard \"nowhere\"\n"), std::string::npos);
}

TEST_F(SteamTest, ALostFindIsRetried) {
    Start();
    // The first search ends in an I/O failure. The repeat is issued from within the callback, with
    // the same sort and display values, so one frame is enough to see two calls.
    client.findIoFailures = 1;
    EXPECT_EQ(SteamLeaderboard_Create("made", 2, 1), 1);
    Frame();
    EXPECT_NE(log.find("IO Error finding leaderboard \"made\" - retrying\n"), std::string::npos);
    EXPECT_EQ(client.CallsStartingWith("FindOrCreateLeaderboard made 2 1").size(), 2u);
    Frame();
    EXPECT_NE(log.find("found leaderboard: made\n"), std::string::npos);
    EXPECT_EQ(SteamLeaderboard_Create("made", 2, 1), 1); // found: no call
    EXPECT_EQ(client.CallsStartingWith("FindOrCreateLeaderboard").size(), 2u);
}

TEST_F(SteamTest, DownloadsWriteTheirEntriesAsJsonText) {
    Start();
    client.boards["b"] = 7001;
    // Quotes and backslashes in a name have to be escaped, otherwise the text handed to the script
    // would no longer parse as JSON.
    client.personaNames[1] = "Al \"the\" \\best\\";
    client.personaNames[2] = "Bo";
    client.entries = {{1, 1, 500, 0, 0}, {2, 2, 400, 2, 0}};
    // The two integers are stored lowest byte first, giving the bytes 1 to 8, which in base64 are
    // "AQIDBAUGBwg=". The first entry has no details, so its object carries no "data" key at all.
    client.entryDetails = {{}, {0x04030201, 0x08070605}};
    const double id = SteamLeaderboard_DownloadScores("b", 1, -2, 2);
    Frame();
    Frame();
    const auto got = Events("leaderboard_download");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Num("id"), id);
    EXPECT_EQ(got[0].Num("status"), 0);
    EXPECT_EQ(got[0].Text("lb_name"), "b");
    EXPECT_EQ(got[0].Num("num_entries"), 2);
    EXPECT_EQ(got[0].Text("entries"), "{\n\"entries\": [\n"
                                      "{ \"name\":\"Al \\\"the\\\" \\\\best\\\\\" , \"score\":500 , \"rank\":1 },\n"
                                      "{ \"name\":\"Bo\" , \"score\":400 , \"rank\":2, \"data\":\"AQIDBAUGBwg=\" }\n"
                                      "]}");
    EXPECT_EQ(client.CallsStartingWith("DownloadLeaderboardEntries"),
              std::vector<std::string>{"DownloadLeaderboardEntries 1 -2 2"});
}

TEST_F(SteamTest, ADownloadKeepsAHundredEntriesOfSixtyFourDetails) {
    Start();
    client.boards["big"] = 7001;
    // The library offers more than either limit: 150 entries against 100 kept, and 70 details on
    // the first entry against 64 kept.
    for (int i = 0; i < 150; ++i) client.entries.push_back({uint64_t(i), i + 1, i, i == 0 ? 70 : 0, 0});
    client.entryDetails.push_back(std::vector<int32_t>(70, 1));
    SteamLeaderboard_DownloadScores("big", 0, 1, 150);
    Frame();
    Frame();
    const auto got = Events("leaderboard_download");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Num("num_entries"), 100);
    const std::string text = got[0].Text("entries");
    // 64 details are 256 bytes: 344 base64 characters.
    const size_t data = text.find("\"data\":\"");
    ASSERT_NE(data, std::string::npos);
    // The 8 skips the key with its colon and opening quote, so the difference is the length of the
    // encoded text alone.
    EXPECT_EQ(text.find('"', data + 8) - (data + 8), 344u);
    size_t objects = 0;
    for (size_t at = text.find("{ \"name\""); at != std::string::npos; at = text.find("{ \"name\"", at + 1)) ++objects;
    EXPECT_EQ(objects, 100u);
}

TEST_F(SteamTest, UploadDetailsComeFromTheBufferPosition) {
    Start();
    client.boards["d"] = 7001;
    SteamLeaderboard_Create("d", 1, 1);
    Frame();
    const int buffer = Buffer_Create(512, 1, 1);
    IBuffer* b = Buffer_Get(buffer);
    // The byte values wrap after 255, so byte 256 holds 0 again. This makes any wrong offset
    // visible in the uploaded details.
    for (int i = 0; i < 300; ++i) b->Data()[i] = uint8_t(i);
    // The position is what decides the length: the bytes before it are uploaded. With 300 of them,
    // the call is cut to 256 bytes, which is 64 integers.
    b->Seek(0, 300);
    SteamLeaderboard_UploadScore("d", 1, buffer, false);
    EXPECT_NE(log.find("steam_upload_score_buffer: requested upload of 300 bytes was truncated to max of 256 bytes\n"),
              std::string::npos);
    ASSERT_EQ(client.uploads.size(), 1u);
    EXPECT_EQ(client.uploads[0].details.size(), 64u);
    // The last integer holds bytes 252 to 255, FC FD FE FF, stored lowest byte first. It also
    // shows that the cut keeps the start of the buffer.
    EXPECT_EQ(client.uploads[0].details[63], int32_t(0xFFFEFDFC));
    b->Seek(0, 5);
    SteamLeaderboard_UploadScore("d", 2, buffer, false);
    ASSERT_EQ(client.uploads.size(), 2u);
    // Five bytes do not fill two integers. The first holds bytes 0 to 3 and the second byte 4 with
    // zeros above it; byte 5 holds 5 and must not leak in.
    EXPECT_EQ(client.uploads[1].details, (std::vector<int32_t>{0x03020100, 0x04}));
    SteamLeaderboard_UploadScore("d", 3, buffer + 100, false);
    EXPECT_NE(log.find("buffer index " + std::to_string(buffer + 100) + " does not exist - no data will be uploaded\n"),
              std::string::npos);
    // A buffer that does not exist costs the upload its details only; the score itself is still
    // sent.
    EXPECT_TRUE(client.uploads[2].details.empty());
    Buffer_Destroy(buffer);
}

TEST_F(SteamTest, LeaderboardsNeedALoggedOnUser) {
    Start();
    client.loggedOn = false;
    // The failure value depends on the call: 0 for creating a board or sharing a file, -1 for the
    // two that otherwise return an id.
    EXPECT_EQ(SteamLeaderboard_Create("x", 0, 0), 0);
    EXPECT_EQ(SteamLeaderboard_UploadScore("x", 1, -1, false), -1);
    EXPECT_EQ(SteamLeaderboard_DownloadScores("x", 0, 0, 1), -1);
    EXPECT_NE(log.find("Create leaderboard failed: must be logged on\n"), std::string::npos);
    EXPECT_NE(log.find("Upload score failed: must be logged on\n"), std::string::npos);
    EXPECT_NE(log.find("Download scores failed: must be logged on\n"), std::string::npos);
    EXPECT_EQ(SteamCloud_FileShare("x"), 0);
}

// ---- cloud files, publishing, screenshots -------------------------------------------------------------------------

TEST_F(SteamTest, CloudFilesAreForgottenWrittenAndReadBack) {
    Start();
    EXPECT_EQ(SteamCloud_FileWrite("save.txt", "hello", 5), 1);
    // The positions are counted from the end of the call list because the start-up has already
    // added calls of its own.
    EXPECT_EQ(client.calls[client.calls.size() - 3], "FileForget save.txt");
    EXPECT_EQ(client.calls[client.calls.size() - 2], "FileWrite save.txt");
    EXPECT_EQ(client.calls.back(), "SetSyncPlatforms save.txt -1");
    std::string text;
    EXPECT_TRUE(SteamCloud_FileRead("save.txt", &text));
    EXPECT_EQ(text, "hello");
    EXPECT_EQ(SteamCloud_FileSize("save.txt"), 5);
    EXPECT_EQ(SteamCloud_FileExists("save.txt"), 1);
    // The double's quota is 1000 bytes, of which the five of "hello" are used.
    EXPECT_EQ(SteamCloud_GetQuotaFree(), 995);
    EXPECT_EQ(SteamCloud_GetQuotaTotal(), 1000);
    // A refused write leaves the sync platforms alone.
    const std::string big(2000, 'x');
    // At 2000 bytes the write exceeds the whole quota. The last call recorded is the write itself,
    // so no sync platforms were set after it.
    EXPECT_EQ(SteamCloud_FileWrite("big", big.data(), 2000), 0);
    EXPECT_EQ(client.calls.back(), "FileWrite big");
    // An empty file is read as nothing, without a read.
    SteamCloud_FileWrite("empty", "", 0);
    // False stands for an empty file as well as for a missing one, so the answer alone does not
    // tell a caller which it was.
    EXPECT_FALSE(SteamCloud_FileRead("empty", &text));
    EXPECT_TRUE(client.CallsStartingWith("FileRead empty").empty());
    EXPECT_FALSE(SteamCloud_FileRead("none", &text));
    EXPECT_NE(log.find("File read failed: file does not exist\n"), std::string::npos);
    EXPECT_EQ(SteamCloud_FileDelete("save.txt"), 1);
    EXPECT_EQ(SteamCloud_FileDelete("save.txt"), 0);
}

TEST_F(SteamTest, ALocalFileIsWrittenFromTheSaveAreaFirst) {
    Start();
    // The temporary stream is destroyed at the end of this statement, which closes the file and
    // flushes its text before the next line reads it.
    std::ofstream(dir / "bundle" / "level.txt") << "bundle copy";
    EXPECT_EQ(SteamCloud_FileWriteFile("cloud.txt", "level.txt"), 1);
    EXPECT_EQ(client.cloud["cloud.txt"], "bundle copy");
    LoadSave_WriteSaveFile("level.txt", "save copy", 9);
    // Both places now hold level.txt, and the copy in the save area hides the one in the bundle.
    EXPECT_EQ(SteamCloud_FileWriteFile("cloud.txt", "level.txt"), 1);
    EXPECT_EQ(client.cloud["cloud.txt"], "save copy");
    EXPECT_EQ(SteamCloud_FileWriteFile("cloud.txt", "absent.txt"), 0);
    EXPECT_NE(log.find("Failed to find local file absent.txt\n"), std::string::npos);
}

TEST_F(SteamTest, SharingNeedsAWrittenFile) {
    Start();
    EXPECT_EQ(SteamCloud_FileShare("never.txt"), 0);
    EXPECT_NE(log.find("File share failed: \"never.txt\" does not exist, must write first\n"), std::string::npos);
    SteamCloud_FileWrite("s.txt", "abc", 3);
    EXPECT_EQ(SteamCloud_FileShare("s.txt"), 1);
    Frame();
    EXPECT_NE(log.find("File share success\n"), std::string::npos);
    // The outcome of a share is only logged; a script gets no event for it.
    EXPECT_TRUE(events.empty());
}

TEST_F(SteamTest, PublishingSharesTheFilesThenPublishes) {
    Start();
    // The refusal must not leave a publish marked as running, or the good one below would be
    // turned away as well.
    EXPECT_EQ(SteamWorkshop_Publish("item.bin", "", "T", "D"), 0);
    EXPECT_NE(log.find("Write file \"item.bin\" to remote storage first\n"), std::string::npos);
    SteamCloud_FileWrite("item.bin", "abc", 3);
    SteamCloud_FileWrite("preview.png", "png", 3);
    EXPECT_EQ(SteamWorkshop_Publish("item.bin", "preview.png", "Title", "Desc"), 1);
    EXPECT_EQ(SteamWorkshop_Publish("item.bin", "", "T", "D"), 0);
    EXPECT_NE(log.find("Workshop publish already in progress...\n"), std::string::npos);
    // One share for the item and one for its preview. The refused second attempt started none.
    EXPECT_EQ(client.CallsStartingWith("FileShare").size(), 2u);
    Frame(); // both shares: the publish starts
    // The publish call needs both files shared, so it is made when the last of the two results
    // arrives. Its own result comes a frame later, and the publish counts as in progress until
    // then.
    EXPECT_EQ(client.CallsStartingWith("PublishWorkshopFile"),
              std::vector<std::string>{"PublishWorkshopFile item.bin preview.png 480 Title 0 0"});
    EXPECT_TRUE(SteamWorkshop_PublishInProgress());
    Frame();
    EXPECT_FALSE(SteamWorkshop_PublishInProgress());
    EXPECT_NE(log.find("workshop publish success\n"), std::string::npos);
    // A failed share publishes nothing.
    SteamCloud_FileWrite("bad.bin", "unshareable", 11);
    // The answer is 1 because the share did start. Its failure arrives with the next frame, which
    // must also end the publish so that another can begin.
    EXPECT_EQ(SteamWorkshop_Publish("bad.bin", "", "T", "D"), 1);
    Frame();
    EXPECT_FALSE(SteamWorkshop_PublishInProgress());
    EXPECT_EQ(client.CallsStartingWith("PublishWorkshopFile").size(), 1u);
    EXPECT_NE(log.find("File share failed with error: 2\n"), std::string::npos);
    // A share the library does not start leaves no publish waiting for it.
    client.noCallHandles = true;
    // With no call handle there will be no result to end the publish, so it has to be given up at
    // once. Otherwise each later attempt would be refused as already in progress.
    EXPECT_EQ(SteamWorkshop_Publish("item.bin", "", "T", "D"), 0);
    EXPECT_FALSE(SteamWorkshop_PublishInProgress());
}

TEST_F(SteamTest, AScreenshotRequestIsSeenOnceAndSentFromTheBundle) {
    Start();
    client.Post(2302, ScreenshotRequested_t{});
    client.Post(2302, ScreenshotRequested_t{});
    Frame();
    // The two requests posted before the frame set one flag, and reading it clears it, so the
    // second read gives 0 and not the second request.
    EXPECT_EQ(SteamScreenshot_IsRequested(), 1);
    EXPECT_EQ(SteamScreenshot_IsRequested(), 0);
    std::ofstream(dir / "bundle" / "shot.png") << "png";
    EXPECT_EQ(SteamScreenshot_Send("shot.png", 64, 32), 77);
    // The library receives the full path of the file found in the bundle, not the name the script
    // passed.
    EXPECT_EQ(client.lastScreenshot, (dir / "bundle" / "shot.png").string() + " 64x32");
    EXPECT_EQ(SteamScreenshot_Send("nothing.png", 1, 1), -1);
    EXPECT_NE(log.find("steam_send_screenshot: failed to find file nothing.png\n"), std::string::npos);
}

// ---- workshop -----------------------------------------------------------------------------------------------------

SteamUGCDetails_t Item(uint64_t id, const char* title) {
    // All fields start at zero, so those a test does not set have a known value in the delivered
    // maps.
    SteamUGCDetails_t d{};
    d.m_nPublishedFileId = id;
    d.m_eResult = 1;
    // The size limit cuts a title that is too long and keeps the terminating zero.
    std::snprintf(d.m_rgchTitle, sizeof d.m_rgchTitle, "%s", title);
    d.m_ulSteamIDOwner = 0x01100001FFFFFFFEull;
    d.m_flScore = 0.5f;
    return d;
}

TEST_F(SteamTest, QueriesListTheirResultsAndReleaseTheirHandle) {
    Start();
    // The handle needs more than 32 bits. Passed through an int it would shrink to 1, so the tests
    // catch any narrowing on the way out or back.
    const int64_t query = SteamUGC_CreateQueryUser(6, 0, 1, 1);
    EXPECT_EQ(query, 0x100000001ll);
    // The caller does not pass a user: the layer puts the current account id in front and fills
    // the two app id places with 0 and the game's 480.
    EXPECT_EQ(client.calls.back(), "CreateQueryUser 2147483653 6 0 1 0 480 1");
    EXPECT_EQ(SteamUGC_CreateQueryAll(3, 0, 2), 0x100000002ll);
    EXPECT_EQ(client.calls.back(), "CreateQueryAll 3 0 0 480 2");
    SteamUGC_CreateQueryAllEx(3, 0, 2, 11, 12);
    // The extended form takes both app ids from the caller, so 11 and 12 stand where the plain
    // form sent 0 and 480.
    EXPECT_EQ(client.calls.back(), "CreateQueryAll 3 0 11 12 2");
    EXPECT_EQ(SteamUGC_QueryAddRequiredTag(uint64_t(query), "maps"), 1);
    EXPECT_EQ(SteamUGC_QueryAddExcludedTag(uint64_t(query), "x"), 0);
    EXPECT_EQ(SteamUGC_QuerySetReturnTotalOnly(uint64_t(query), false), 0);

    struct Case {
        std::vector<SteamUGCDetails_t> items;
        int32_t result;
        bool list;
    };
    // The list appears only for result 1 with at least one item. The third case has an item but
    // result 2: it still reports one result in "num_results", without a list.
    const Case cases[] = {
        {{Item(41, "Castle"), Item(42, "Moat")}, 1, true}, {{}, 1, false}, {{Item(1, "x")}, 2, false}};
    for (const Case& c : cases) {
        events.clear();
        client.queryResults = c.items;
        client.queryResult = c.result;
        const double id = SteamUGC_SendQuery(uint64_t(query));
        Frame();
        Frame();
        ASSERT_EQ(events.size(), 1u);
        const SteamEvent& e = events[0];
        EXPECT_EQ(e.Num("id"), id);
        EXPECT_EQ(e.Text("event_type"), "ugc_query");
        EXPECT_EQ(e.Num("result"), c.result);
        EXPECT_EQ(e.Num("num_results"), double(c.items.size()));
        EXPECT_EQ(e.Int64("ugc_query_handle"), query);
        EXPECT_EQ(e.hasResults, c.list);
        // The handle is released on each of the three outcomes, the failed and the empty one
        // included, so a script does not have to free it.
        EXPECT_EQ(client.calls.back(), "Release " + std::to_string(query));
        if (c.list) {
            ASSERT_EQ(e.results.size(), 2u);
            EXPECT_EQ(e.results[1].at("title"), "Moat");
            EXPECT_EQ(e.resultIds[0], 41);
        }
    }
}

TEST_F(SteamTest, ItemDetailsCarryTheirKeysOnlyOnSuccess) {
    Start();
    const double ok = SteamUGC_RequestItemDetails(41, 60);
    const double missing = SteamUGC_RequestItemDetails(404, 60);
    Frame();
    Frame();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Num("id"), ok);
    // The 27 detail keys join the four of the request ("result" is both: the request's stays).
    EXPECT_EQ(events[0].keys, 4u + 27u - 1u);
    EXPECT_EQ(events[0].Text("title"), "Castle");
    EXPECT_EQ(events[0].Int64("published_file_id"), 41);
    EXPECT_EQ(events[0].Num("cached_data"), 1);
    EXPECT_EQ(events[1].Num("id"), missing);
    // A failed lookup leaves out the detail keys altogether instead of filling them with blanks,
    // so a script has to test "result" before it reads a title.
    EXPECT_EQ(events[1].keys, 4u);
    EXPECT_EQ(events[1].Num("result"), 9);
}

TEST_F(SteamTest, RequestsPostTheirEvents) {
    Start();
    const double create = SteamUGC_CreateItem(480, 0);
    const double submit = SteamUGC_SubmitItemUpdate(5, "note");
    // Wider than 32 bits like the created item's id, so a published id cut to an int on its way
    // through the event would be noticed.
    const double subscribe = SteamUGC_SubscribeItem(0x500000000ull);
    const double unsubscribe = SteamUGC_UnsubscribeItem(6);
    const double download = SteamUGC_Download(77, "maps/level.dat");
    Frame();
    Frame();
    // The events come in the order in which the requests were made, which the checks by position
    // below depend on.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].Num("id"), create);
    EXPECT_EQ(events[0].Num("legal_agreement_required"), 1);
    EXPECT_EQ(events[0].Int64("published_file_id"), 0x200000009ll);
    EXPECT_EQ(events[1].Num("id"), submit);
    EXPECT_EQ(events[1].Text("event_type"), "ugc_update_item");
    EXPECT_EQ(events[1].Num("result"), 0) << "an I/O failure reports result 0";
    EXPECT_EQ(events[2].Num("id"), subscribe);
    EXPECT_EQ(events[2].Int64("published_file_id"), 0x500000000ll);
    EXPECT_EQ(events[3].Text("event_type"), "ugc_unsubscribe_item");
    EXPECT_EQ(events[3].Num("id"), unsubscribe);
    EXPECT_EQ(events[4].Num("id"), download);
    EXPECT_EQ(events[4].Text("original_filename"), "level.dat");
    EXPECT_EQ(events[4].Text("dest_filename"), "maps/level.dat");
    EXPECT_EQ(events[4].Int64("ugc_handle"), 77);
    // The library gets the destination under the save directory, while the event repeats the
    // relative name the script gave.
    EXPECT_EQ(client.CallsStartingWith("UGCDownloadToLocation").back(),
              "UGCDownloadToLocation " + FileLayer_GetSaveDirectory() + "maps/level.dat");
    // A request the library does not start keeps nothing waiting.
    client.noCallHandles = true;
    SteamUGC_SubscribeItem(1);
    // Without a call handle no result will ever arrive, so a kept request would stay until
    // shutdown and fail the check in TearDown.
    EXPECT_EQ(Steam_PendingRequestCount(), 0);
}

TEST_F(SteamTest, InstalledItemsOpenTheirFolders) {
    // Filled in before the start because the scan of subscribed items runs while the workshop
    // module starts.
    client.subscribed = {1, 2};
    client.itemFolders[1] = (dir / "workshop" / "1").string();
    client.itemFolders[2] = (dir / "workshop" / "legacy" / "item.bin").string();
    // The 2 marks a legacy item, whose install path names a file and not a folder. The folder
    // around that file is opened instead, which is why legacy/x matches below.
    client.itemStates[2] = 2 | 4;
    Start();
    EXPECT_NE(log.find("Found 2 subscribed items\n"), std::string::npos);
    // The match is by prefix, so the path asked about does not have to exist.
    EXPECT_TRUE(FileWhitelist_MatchesPrefix(FileWhitelist_WriteList(), (dir / "workshop" / "1" / "a").c_str()));
    EXPECT_TRUE(FileWhitelist_MatchesPrefix(FileWhitelist_WriteList(), (dir / "workshop" / "legacy" / "x").c_str()));
    // Covered already: not added again.
    log.clear();
    // The -1 stands for no map: the call still answers 1 and still makes sure that the folder is
    // open.
    EXPECT_EQ(SteamUGC_GetItemInstallInfo(1, -1), 1);
    EXPECT_EQ(log.find("Adding Workshop Item to whitelist"), std::string::npos);
    // Installed later, for this app: opened and reported; for another app: nothing.
    client.itemFolders[3] = (dir / "workshop" / "3").string();
    client.Post(3405, ItemInstalled_t{999, 3});
    Frame();
    EXPECT_FALSE(FileWhitelist_MatchesPrefix(FileWhitelist_WriteList(), (dir / "workshop" / "3" / "a").c_str()));
    EXPECT_TRUE(events.empty());
    client.Post(3405, ItemInstalled_t{480, 3});
    // The two structures order their fields differently: the app id comes first in the installed
    // one, the item id in this one.
    client.Post(1321, RemoteStoragePublishedFileSubscribed_t{3, 480});
    Frame();
    EXPECT_TRUE(FileWhitelist_MatchesPrefix(FileWhitelist_WriteList(), (dir / "workshop" / "3" / "a").c_str()));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Text("event_type"), "ugc_item_installed");
    EXPECT_EQ(events[1].Text("event_type"), "ugc_item_subscribed");
    EXPECT_EQ(events[1].Int64("published_file_id"), 3);
}

TEST_F(SteamTest, ItemInfoFillsTheScriptsMaps) {
    client.itemFolders[9] = "/workshop/9";
    client.itemStates[9] = 4 | 8;
    client.subscribed = {9, 10};
    Start();
    const int map = DS_MapCreate();
    EXPECT_EQ(SteamUGC_GetItemInstallInfo(9, map), 1);
    SteamEvent e;
    ReadMap(DS_GetMap(map), e);
    EXPECT_EQ(e.Text("folder"), "/workshop/9");
    // The size is 2 to the power of 32, one more than an unsigned 32-bit number can hold.
    EXPECT_EQ(e.Num("size_on_disk"), 4294967296.0);
    EXPECT_EQ(e.Num("legacy_item"), 0);
    EXPECT_EQ(SteamUGC_GetItemUpdateInfo(9, map), 1);
    // ReadMap only adds, so the event must start empty or the key count below would include the
    // keys of the earlier map.
    e = SteamEvent();
    ReadMap(DS_GetMap(map), e);
    EXPECT_EQ(e.keys, 7u);
    // The state 4 | 8 sets the installed and the update bits. The legacy bit, 2, is absent, so
    // "legacy_item" was 0 above.
    EXPECT_EQ(e.Num("needs_update"), 1);
    EXPECT_EQ(e.Num("is_installed"), 1);
    EXPECT_EQ(e.Num("bytes_total"), 4);
    EXPECT_EQ(SteamUGC_GetItemUpdateInfo(11, map), 0);
    // The map is emptied even when the item is unknown, so a script that ignores the 0 does not
    // read the values of the previous item.
    EXPECT_EQ(DS_GetMap(map)->Size(), 0);
    EXPECT_EQ(SteamUGC_GetItemUpdateProgress(5, map), 1);
    e = SteamEvent();
    ReadMap(DS_GetMap(map), e);
    EXPECT_EQ(e.Text("status_string"), "UploadingContent");
    EXPECT_EQ(e.Num("bytes_processed"), 5);
    const int list = DS_ListCreate();
    DS_ListAddReal(list, 1);
    EXPECT_EQ(SteamUGC_GetSubscribedItems(list), 2);
    // The list already held one number. A size of 2 and not 3 shows that it is cleared before the
    // two items are added.
    EXPECT_EQ(DS_ListSize(list), 2);
    // Two items are subscribed, yet without a list to fill the answer is 0.
    EXPECT_EQ(SteamUGC_GetSubscribedItems(-1), 0);
    DS_MapDestroy(map);
    DS_ListDestroy(list);
}

TEST_F(SteamTest, ContentAndPreviewAreResolvedBeforeTheLibrarySeesThem) {
    Start();
    fs::create_directories(dir / "bundle" / "content");
    EXPECT_EQ(SteamUGC_SetItemContent(1, "content"), 1);
    EXPECT_EQ(client.calls.back(), "SetItemContent " + (dir / "bundle" / "content").string());
    // A folder that cannot be found is refused with a 0 and a log line.
    EXPECT_EQ(SteamUGC_SetItemContent(1, "nowhere"), 0);
    EXPECT_NE(log.find("ERROR:failed to find content directory nowhere\n"), std::string::npos);
    LoadSave_WriteSaveFile("p.png", "x", 1);
    EXPECT_EQ(SteamUGC_SetItemPreview(1, "p.png"), 1);
    // The file exists only in the save area, so the path handed over is the one under the save
    // directory.
    EXPECT_EQ(client.calls.back(), "SetItemPreview " + FileLayer_GetSaveDirectory() + "p.png");
    EXPECT_EQ(SteamUGC_SetItemPreview(1, "content"), 0) << "a folder is no preview file";
}

TEST_F(SteamTest, WithoutAWorkshopInterfaceTheScanStops) {
    client.nullUGC = true;
    client.subscribed = {1};
    Start();
    EXPECT_NE(log.find("SteamUGC is NULL, stopping init\n"), std::string::npos);
    // Start succeeded without this interface, so each workshop call has to test for it. The
    // failure values differ: 0 is no query handle, -1 no request id.
    EXPECT_EQ(SteamUGC_CreateQueryAll(0, 0, 1), 0);
    EXPECT_EQ(SteamUGC_SendQuery(1), -1);
}

// ---- built-ins ----------------------------------------------------------------------------------------------------

TEST_F(SteamTest, BuiltinsReadTheirArgumentsAndAnswerWithSteam) {
    Function_FreeAll();
    // Registering the built-ins also starts Steam, so this test does not call Start.
    InitSteamFunctions();
    ASSERT_TRUE(Steam_IsInitialised());
    EXPECT_EQ(Call("steam_initialised").val, 1);
    RValue q = Call("steam_ugc_create_query_user",
                    {RValue_MakeReal(6), RValue_MakeReal(0), RValue_MakeReal(1), RValue_MakeReal(1)});
    // The handle is returned as a 64-bit integer value and not as a real, and the script passes it
    // back in the same form.
    EXPECT_EQ(RValue_Kind(&q), uint32_t(VALUE_INT64));
    EXPECT_EQ(q.v64, 0x100000001ll);
    RValue u = Call("steam_ugc_start_item_update", {RValue_MakeReal(480), RValue_MakeInt64(5)});
    EXPECT_EQ(u.v64, 0x300000005ll);
    // Tags: only the texts of the array, in order; an array without texts calls nothing.
    RValue tags = RValue_MakeUndefined();
    RValue_CreateArray(&tags, 0);
    RValue a = Str("maps"), n = RValue_MakeReal(3), b = Str("pvp");
    RefArray_SetElement(&tags, &a, nullptr, 0);
    RefArray_SetElement(&tags, &n, nullptr, 1);
    RefArray_SetElement(&tags, &b, nullptr, 2);
    // Call frees its arguments, so the array gets a second reference here. Without it the array
    // would already be gone when tags is freed below.
    RValue copy = tags;
    RValue_CopyArrayRef(tags.pArray);
    EXPECT_EQ(Call("steam_ugc_set_item_tags", {RValue_MakeInt64(5), copy}).val, 1);
    EXPECT_EQ(client.lastTags, (std::vector<std::string>{"maps", "pvp"}));
    RValue numbers = RValue_MakeUndefined();
    RValue_CreateArray(&numbers, 0);
    RefArray_SetElement(&numbers, &n, nullptr, 0);
    // Emptied first, so that tags left from the call above cannot be taken for a new one. The
    // numbers array is handed over without an extra reference and is therefore not freed again
    // below.
    client.lastTags.clear();
    EXPECT_EQ(Call("steam_ugc_set_item_tags", {RValue_MakeInt64(5), numbers}).val, 0);
    EXPECT_TRUE(client.lastTags.empty());
    RValue_Free(&a);
    RValue_Free(&b);
    RValue_Free(&tags);
    // steam_file_write takes the first size bytes of its text, never more than it holds.
    const std::pair<int, std::string> writes[] = {{3, "abc"}, {99, "abcdef"}, {-4, ""}};
    // Of the six bytes in "abcdef", size 3 stores three, 99 stores all six and -4 stores none.
    // Each write answers 1, the empty one as well.
    for (const auto& [size, stored] : writes) {
        EXPECT_EQ(Call("steam_file_write", {Str("w.txt"), Str("abcdef"), RValue_MakeReal(size)}).val, 1);
        EXPECT_EQ(client.cloud["w.txt"], stored) << size;
    }
    RValue read = Call("steam_file_read", {Str("w.txt")});
    // The last write left the file empty. The built-in then gives an empty string and not
    // undefined, though the read underneath fails.
    EXPECT_STREQ(RValue_StringText(&read), "");
    RValue_Free(&read);
    Call("steam_file_write", {Str("w.txt"), Str("text"), RValue_MakeReal(4)});
    read = Call("steam_file_read", {Str("w.txt")});
    EXPECT_STREQ(RValue_StringText(&read), "text");
    RValue_Free(&read);
    // Two uploads: consecutive post ids from 1.
    EXPECT_EQ(Call("steam_upload_score", {Str("b"), RValue_MakeReal(5)}).val, 1);
    // No frame runs here, so both uploads are still waiting for their board, yet the ids are
    // already given out.
    EXPECT_EQ(Call("steam_upload_score_ext", {Str("b"), RValue_MakeReal(6), RValue_MakeReal(1)}).val, 2);
    RValue name = Call("steam_get_persona_name");
    EXPECT_STREQ(RValue_StringText(&name), "Player One");
    RValue_Free(&name);
    RValue langs = Call("steam_available_languages", {RValue_MakeReal(0)});
    EXPECT_STREQ(RValue_StringText(&langs), "english,german");
    RValue_Free(&langs);
    EXPECT_EQ(Call("steam_activate_overlay", {RValue_MakeReal(1)}).val, 1);
    EXPECT_EQ(client.calls.back(), "overlay Community");
    RValue reset = Call("steam_reset_all_stats");
    // The built-in sets no result, so the undefined that Call put there beforehand comes back.
    EXPECT_EQ(RValue_Kind(&reset), uint32_t(VALUE_UNDEFINED));
    Function_FreeAll();
}

// ---- the client library's loader ----------------------------------------------------------------------------------

TEST_F(SteamTest, NoClientLibraryBesideTheProgramOrOnThePath) {
    // Without a backend the layer uses this platform's own loader, and the program path points
    // into a folder that holds no library. The test also relies on the machine having none on its
    // search path.
    SteamLib_SetBackend(nullptr);
    Steam_Init();
    EXPECT_FALSE(Steam_IsInitialised());
    EXPECT_TRUE(g_bSteamInitFailed);
    EXPECT_NE(log.find("ERROR: Failed to load steam_api.dll error 2\n"), std::string::npos);
    EXPECT_NE(log.find("Failed LoadSteamLib() call: Error loading steam_api.dll\n"), std::string::npos);
    EXPECT_NE(log.find("SteamInit failed: Error loading steam_api.dll\n"), std::string::npos);
    // The file is written before the library is loaded, so it is there even though the start
    // failed.
    EXPECT_EQ(ReadFile(dir / "steam_appid.txt"), "480");
    EXPECT_EQ(g_SteamApi.InitSafe, nullptr);
    // Put back so that the shutdown in TearDown runs against the double again.
    SteamLib_SetBackend(&steam_double::kBackend);
}

} // namespace
