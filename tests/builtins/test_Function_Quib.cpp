// Tests of the platform-service family: registration, the stubs of absent services, hashing and base64, the
// achievement queue and its cache file, cloud saves, queued script calls, the pause event and push events.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BuiltinTest.h"
#include "GameFolders.h"
#include "builtins/QuibFamily.h"
#include "debug/DebugLink.h"
#include "foundation/Async.h"
#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "foundation/Md5.h"
#include "foundation/Mutex.h"
#include "vm/BuiltinFunction.h"

namespace fs = std::filesystem;

namespace {

// Console text gathered by the capture callback, which appends each piece as it comes. Tests that
// compare it with exact lines clear it between cases, or else expect the joined text of several
// calls.
std::string g_Console;

// A file that can't be opened gives an empty vector rather than an error, because the iterator
// over a failed stream is at its end at once. Binary mode keeps line-end bytes as they are in the
// file, which the byte-for-byte comparisons of the cache need.
std::vector<uint8_t> ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Walks the entire function table instead of using the lookup, since a lookup by name gives one
// index and couldn't show that a name was registered twice. Empty records are skipped.
int CountRegistered(const char* name) {
    int n = 0;
    for (int i = 0; i < Function_Count(); ++i) {
        BuiltinFunction* r = Function_GetRecord(i);
        if (r && std::strcmp(r->name, name) == 0) ++n;
    }
    return n;
}

// Names are registered whole (the longest console name has 64 characters).
std::string Registered(const std::string& name) { return name; }

// Fetches the routine behind a name so that two names can be compared by pointer: equal pointers
// mean one implementation, even if the registered argument counts differ.
TRoutine RoutineOf(const char* name) {
    TRoutine routine = nullptr;
    Function_Get(Function_FindBuiltin(name), nullptr, &routine, nullptr);
    return routine;
}

// Gives each test new game folders, an empty achievement queue, an unavailable service, no push
// events and an empty captured console. The function table is not reset: it lives as long as the
// process, so tests must not assume that each name is in it just once.
class QuibTest : public BuiltinTest {
protected:
    // Held by pointer so that SetUp can build it after the base class is ready and TearDown can
    // release it as the last step, once the queue and the push events have been cleared.
    std::unique_ptr<GameFolders> folders;
    // Copied from the folders object for short use in the tests, which put bundle files under its
    // "bundle" subfolder.
    fs::path root;

    // One name stands for all three registrations: if achievement_post is found, none of them runs
    // again. Without this check each test would add another full set of names to the table.
    static void RegisterOnce() {
        if (Function_FindBuiltin("achievement_post") >= 0) return;
        InitPushFunctions();
        InitQuibFunctions();
        InitWin8Functions();
    }

    // A failed ASSERT here returns from SetUp, and GoogleTest then skips the test body, so no test
    // runs without its folders. The capture is installed last, so text printed by registration and
    // clearing never counts as a test's output.
    void SetUp() override {
        BuiltinTest::SetUp();
        folders = std::make_unique<GameFolders>("qv-quib-", "QuibGame");
        ASSERT_TRUE(folders->ready);
        root = folders->root;
        RegisterOnce();
        Achievement_Clear();
        // Availability is process-wide state that several tests switch on, so it is put back both
        // here and in TearDown.
        Achievement_SetAvailable(false);
        Push_Clear();
        g_Console.clear();
        Console_SetCapture([](const char* text) { g_Console += text; });
    }
    // The capture is removed first, so whatever the clearing below prints no longer reaches
    // g_Console.
    void TearDown() override {
        Console_SetCapture(nullptr);
        Achievement_Clear();
        Achievement_SetAvailable(false);
        Push_Clear();
        folders.reset();
    }

    // Maps a plain file name to its place in the save area; 0 is the expected success code. EXPECT
    // is used because GoogleTest's ASSERT macros work only in functions that return void.
    fs::path SavePath(const std::string& name) {
        std::string path;
        EXPECT_EQ(LoadSave_GetSaveFileName(path, name.c_str()), 0);
        return fs::path(path);
    }
    fs::path CachePath() { return SavePath(AchievementCache_FileName()); }
};

// ---- registration ----

TEST_F(QuibTest, EveryServiceNameIsRegisteredExactlyOnce) {
    // The names written out here are those outside the three stub tables, whose entries are
    // appended below. Together with the virtual key and URL names this makes 34 + 336 + 33 + 21 +
    // 8 + 7 = 439 names.
    std::vector<std::string> names = {"Quib_LoginAchievements",
                                      "Quib_PostScore",
                                      "achievement_available",
                                      "achievement_post",
                                      "achievement_show_challenge_notifications",
                                      "cloud_file_save",
                                      "cloud_string_save",
                                      "cloud_synchronise",
                                      "Quib_EnableAds",
                                      "Quib_DisableAds",
                                      "ads_set_reward_callback",
                                      "clickable_set_style",
                                      "shop_leave_rating",
                                      "Quib_OF_StartDashboard",
                                      "openfeint_send_result",
                                      "achievement_login_status",
                                      "os_is_paused",
                                      "base64_encode",
                                      "base64_decode",
                                      "md5_string_unicode",
                                      "md5_string_utf8",
                                      "md5_file",
                                      "sha1_string_unicode",
                                      "sha1_string_utf8",
                                      "sha1_file",
                                      "analytics_event",
                                      "analytics_event_ext",
                                      "winphone_tile_title",
                                      "winphone_tile_cycle_images",
                                      "winphone_tile_small_background_image",
                                      "extension_stubfunc_real",
                                      "extension_stubfunc_string",
                                      "push_local_notification",
                                      "push_set_application_badge_number"};
    for (const StubName& n : Quib_ConsoleStubNames()) names.emplace_back(n.name);
    for (const StubName& n : Quib_Win8StubNames()) names.emplace_back(n.name);
    for (const StubName& n : Quib_UwpStubNames()) names.emplace_back(n.name);
    // The table sizes are pinned because the loops only see what the tables hold: a stub that
    // dropped out of its table would otherwise vanish from the test unnoticed. Adding or removing
    // a stub means changing these numbers.
    EXPECT_EQ(Quib_ConsoleStubNames().size(), 336u);
    EXPECT_EQ(Quib_Win8StubNames().size(), 33u);
    EXPECT_EQ(Quib_UwpStubNames().size(), 21u);
    names.insert(names.end(),
                 {"virtual_key_add", "virtual_key_delete", "virtual_key_show", "virtual_key_hide", "Quib_AddVirtualKey",
                  "Quib_DeleteVirtualKey", "Quib_ShowVirtualKey", "Quib_HideVirtualKey"});
    names.insert(names.end(), {"url_open", "url_open_ext", "url_open_full", "url_get_domain", "Quib_OpenURL",
                               "Quib_OpenURL_ext", "Quib_OpenURL_full"});
    // Each registration of the family adds every name once (a restart test registers the family again).
    const int registrations = CountRegistered("cloud_synchronise");
    // Must stop the test at 0, because the comparison in the loop below would then hold for names
    // that aren't registered at all.
    ASSERT_GE(registrations, 1);
    std::set<std::string> seen;
    for (const std::string& n : names) {
        // The second member of the insert result is false if the name was already in the set, so a
        // name that appears in two of the tables, or in a table and the list, is reported here.
        EXPECT_TRUE(seen.insert(n).second) << "listed twice: " << n;
        EXPECT_EQ(CountRegistered(Registered(n).c_str()), registrations) << n;
    }
    // Registered argument counts are recorded as given (-1: any).
    EXPECT_EQ(Function_ArgCount(Function_FindBuiltin("xboxone_fire_event")), -1);
    EXPECT_EQ(Function_ArgCount(Function_FindBuiltin("switch_controller_support_set_all")), 8);
    // Quib_DisableAds and ads_disable share one routine, as the alias test shows, yet are
    // registered for 0 and 1 arguments. That routine therefore has to work without an argument as
    // well as check one that is passed.
    EXPECT_EQ(Function_ArgCount(Function_FindBuiltin("Quib_DisableAds")), 0);
    EXPECT_EQ(Function_ArgCount(Function_FindBuiltin("ads_disable")), 1);
    EXPECT_EQ(Function_ArgCount(Function_FindBuiltin("uwp_appbar_add_element")), 7);
    // The longest name is found by the whole name a game calls, not by a cut copy.
    const char* longest = "switch_irsensor_moment_config_set_preprocess_intensity_threshold";
    // Guards the literal itself: the two checks that follow only mean something if the name really
    // has 64 characters.
    ASSERT_EQ(std::strlen(longest), 64u);
    EXPECT_GE(Function_FindBuiltin(longest), 0);
    // The first 63 characters must not be found. A table that stored names cut to 63 would match
    // this shorter name, which is how a cut copy would show itself.
    EXPECT_LT(Function_FindBuiltin(std::string(longest, 63).c_str()), 0);
}

TEST_F(QuibTest, AliasesShareOneImplementation) {
    const std::vector<std::pair<const char*, const char*>> aliases = {
        {"Quib_PostScore", "achievement_post_score"},
        {"Quib_PostAchievement", "achievement_post"},
        {"Quib_AchievementsAvailable", "achievement_available"},
        {"Quib_LoginAchievements", "achievement_login"},
        {"Quib_DisableAds", "ads_disable"},
        {"Quib_LeaveRating", "shop_leave_rating"},
        {"Quib_OF_IsOnline", "achievement_login_status"},
        {"Quib_OF_AcceptChallenge", "openfeint_accept_challenge"},
        {"Quib_OF_AddLeaderboard", "achievement_map_leaderboard"},
        {"winphone_tile_background_color", "winphone_tile_background_colour"}};
    // Compares routine addresses, not results, so two separate stubs that merely answer alike
    // would fail.
    for (const auto& [a, b] : aliases) EXPECT_EQ(RoutineOf(a), RoutineOf(b)) << a << " / " << b;
    // These two are no aliases despite their names; the result table below calls ads_enable with
    // three arguments and Quib_EnableAds with five.
    EXPECT_NE(RoutineOf("Quib_EnableAds"), RoutineOf("ads_enable"));
}

TEST_F(QuibTest, AchievementsAreUnavailableAfterRegistration) {
    // Set to true first, so that the 0 read below can only come from the registration call and not
    // from the false that SetUp left.
    Achievement_SetAvailable(true);
    InitQuibFunctions(); // a restart registers again and marks them unavailable
    EXPECT_EQ(Call("achievement_available", {}).Real(), 0.0);
    EXPECT_EQ(Call("Quib_AchievementsAvailable", {}).Real(), 0.0);
}

TEST_F(QuibTest, ServiceCheckArguments) {
    Val s("x"), r(1.0);
    // Plain copies of the cells inside s and r, which stay in scope for as long as args is used.
    RValue args[2] = {s.v, r.v};
    EXPECT_TRUE(Service_CheckArguments(2, args, 2, {VALUE_STRING, VALUE_REAL}));
    // Turns a thrown error into its text, and no error into the empty string. The expected count
    // comes first and the count actually passed second, so error(2, 1, ...) stands for one
    // argument given where two are wanted.
    auto error = [&](int expected, int argc, std::initializer_list<uint32_t> kinds) {
        try {
            Service_CheckArguments(expected, args, argc, kinds);
        } catch (const QBQVLException& e) {
            return std::string(e.Text());
        }
        return std::string();
    };
    EXPECT_EQ(error(2, 1, {VALUE_STRING, VALUE_REAL}), "Illegal argument count");
    // The mismatch is in the second argument here and in the first one in the next check, so both
    // positions are shown to be tested.
    EXPECT_EQ(error(2, 2, {VALUE_STRING, VALUE_STRING}), "Illegal argument type");
    EXPECT_EQ(error(2, 2, {VALUE_REAL, VALUE_REAL}), "Illegal argument type");
}

// ---- stubs ----

TEST_F(QuibTest, ConsoleStubsAnswerMinusOneWhateverTheArguments) {
    // Each stub is called twice, once without arguments and once with a string, a number and an
    // array. A stub that read or converted an argument would fail on one of the two calls.
    for (const StubName& n : Quib_ConsoleStubNames()) {
        const std::string name = Registered(n.name);
        EXPECT_EQ(Call(name.c_str(), {}).Real(), -1.0) << n.name;
        Val r = Call(name.c_str(), {Val("a"), Val(3.0), MakeArray({Val(1.0)})});
        EXPECT_EQ(r.Kind(), VALUE_REAL) << n.name;
        EXPECT_EQ(r.Real(), -1.0) << n.name;
    }
    // The console is not cleared inside the loop, so this one check covers the output of all the
    // calls above; a stub that prints is shown by its text in the failure message.
    EXPECT_TRUE(g_Console.empty()) << g_Console;
}

TEST_F(QuibTest, RetiredStoreStubsAnswerZeroAndSayWhy) {
    // Pairs a stub table with the exact text, line end included, that one call of a stub from it
    // must print.
    struct Family {
        const std::vector<StubName>& names;
        const char* line;
    } families[] = {{Quib_Win8StubNames(), "Windows8 functionality not supported\n"},
                    {Quib_UwpStubNames(), "Windows UWP functionality not supported\n"}};
    for (const Family& f : families) {
        for (const StubName& n : f.names) {
            // Cleared for each stub, so the comparison below demands the line exactly once per
            // call; a stub that printed it twice or not at all would fail.
            g_Console.clear();
            // Arguments of any kind are never converted, so none can be an error.
            Val r = Call(n.name, {MakeArray({}), Val("x"), Val()});
            EXPECT_EQ(r.Kind(), VALUE_REAL) << n.name;
            EXPECT_EQ(r.Real(), 0.0) << n.name;
            EXPECT_EQ(g_Console, f.line) << n.name;
        }
    }
}

TEST_F(QuibTest, ServiceStubResultsAndLines) {
    const std::string phone = "Windows Phone functionality not supported on this platform\n";
    // One call and what it must leave behind. The real field counts only when kind is VALUE_REAL;
    // a string result is expected to be empty, so it needs no field of its own.
    struct Case {
        const char* name;
        std::vector<Val> args;
        int kind;        // -1 undefined (preset), VALUE_REAL, VALUE_STRING
        double real;     // expected real
        std::string out; // expected console text
    };
    // Some names show two outcomes. winphone_tile_title answers 0 both times, but a string reaches
    // the "not supported" line while the number 3 gives the "incorrect arguments" line. Among the
    // push calls, push_local_notification answers 0 and prints, whereas the others answer -1
    // silently.
    const std::vector<Case> cases = {
        {"ads_enable", {Val(1), Val(2), Val(3)}, -1, 0, ""},
        {"Quib_EnableAds", {Val(1), Val(2), Val(3), Val(4), Val(5)}, -1, 0, ""},
        {"ads_disable", {Val(4)}, -1, 0, ""},
        {"Quib_DisableAds", {}, -1, 0, ""},
        {"ads_get_display_width", {Val(0)}, VALUE_REAL, 0, ""},
        {"ads_get_display_height", {Val(2)}, VALUE_REAL, 0, ""},
        {"ads_move", {Val(1), Val(2), Val(3)}, -1, 0, ""},
        {"ads_event", {Val("e")}, -1, 0, ""},
        {"ads_setup", {Val("id"), Val(1)}, -1, 0, ""},
        {"ads_interstitial_available", {}, VALUE_REAL, 0, ""},
        {"ads_interstitial_display", {}, VALUE_REAL, 0, ""},
        {"ads_engagement_available", {}, VALUE_REAL, 0, ""},
        {"ads_engagement_active", {}, VALUE_REAL, 0, ""},
        {"ads_engagement_launch", {}, -1, 0, ""},
        {"ads_set_reward_callback", {Val(1)}, -1, 0, ""},
        {"analytics_event", {Val("start")}, -1, 0, ""},
        {"analytics_event_ext", {Val("e"), Val("k"), Val(1.0), Val("j")}, -1, 0, ""},
        {"openfeint_start", {}, -1, 0, ""},
        {"openfeint_accept_challenge", {}, VALUE_STRING, 0, ""},
        {"Quib_OF_IsOnline", {}, VALUE_REAL, 0, ""},
        {"achievement_map_leaderboard", {Val("a"), Val("b"), Val(2)}, -1, 0, ""},
        {"openfeint_send_result", {Val(1), Val("r")}, -1, 0, ""},
        {"shop_leave_rating", {Val("a"), Val("b"), Val("c"), Val("d")}, -1, 0, ""},
        {"clickable_add", {Val(1), Val(2), Val("u")}, -1, 0, ""},
        {"extension_stubfunc_real", {}, VALUE_REAL, 0, ""},
        {"extension_stubfunc_string", {}, VALUE_STRING, 0, ""},
        {"winphone_tile_count", {Val(3)}, -1, 0, phone},
        {"winphone_tile_background_colour", {Val(3)}, -1, 0, phone},
        {"winphone_tile_wide_content", {Val("a"), Val("b")}, VALUE_REAL, 0, phone},
        {"winphone_tile_title", {Val("t")}, VALUE_REAL, 0, phone},
        {"winphone_tile_title", {Val(3)}, VALUE_REAL, 0, "incorrect arguments to winphone_tile_title( title )\n"},
        {"winphone_tile_back_content",
         {Val("a"), Val("b")},
         VALUE_REAL,
         0,
         "incorrect arguments to winphone_tile_back_content( content )\n"},
        {"winphone_tile_small_background_image",
         {},
         VALUE_REAL,
         0,
         "incorrect arguments to winphone_tile_small_background_image( filename )\n"},
        {"winphone_tile_cycle_images", {Val("a"), Val(2), Val("c")}, VALUE_REAL, 0, phone},
        {"push_local_notification",
         {},
         VALUE_REAL,
         0,
         "Push notification functionality not supported on this platform\n"},
        {"push_get_first_local_notification", {}, VALUE_REAL, -1, ""},
        {"push_get_next_local_notification", {}, VALUE_REAL, -1, ""},
        {"push_cancel_local_notification", {}, VALUE_REAL, -1, ""},
        {"push_get_application_badge_number", {}, VALUE_REAL, -1, ""},
        {"push_set_application_badge_number", {Val(3)}, VALUE_REAL, -1, ""},
    };
    for (const Case& c : cases) {
        g_Console.clear();
        Val r = CallArgs(c.name, c.args);
        // The sign is tested before kind is cast to unsigned below, since -1 is a marker of this
        // table and not a value kind.
        if (c.kind < 0) {
            EXPECT_EQ(r.Kind(), VALUE_UNDEFINED) << c.name;
        } else {
            // ASSERT rather than EXPECT, because Real() and Text() below make sense only for a
            // result of the right kind. A failure here ends the test, so later cases are not
            // tried.
            ASSERT_EQ(r.Kind(), uint32_t(c.kind)) << c.name;
            if (c.kind == VALUE_REAL) EXPECT_EQ(r.Real(), c.real) << c.name;
            if (c.kind == VALUE_STRING) EXPECT_EQ(r.Text(), "") << c.name;
        }
        EXPECT_EQ(g_Console, c.out) << c.name;
    }
}

TEST_F(QuibTest, ServiceStubErrors) {
    struct Case {
        const char* name;
        std::vector<Val> args;
        const char* error;
    };
    // Slots 0 to 4 are the valid range: the result table passes 0 and 4, and here 5 and -1 are
    // refused. ads_move takes the slot as its third argument, so 1, 2, 5 fails on the 5. The
    // analytics cases break a string and number pair once at its first half and once at its
    // second; a last string without a partner, as in the result table, raises no error.
    const std::vector<Case> cases = {
        {"ads_disable", {Val(5)}, "Illegal advertising slot number"},
        {"ads_disable", {Val(-1)}, "Illegal advertising slot number"},
        {"Quib_DisableAds", {Val(7)}, "Illegal advertising slot number"},
        {"ads_get_display_width", {Val(9)}, "Illegal advertising slot number"},
        {"ads_move", {Val(1), Val(2), Val(5)}, "Illegal advertising slot number"},
        {"analytics_event_ext",
         {Val("e"), Val(1), Val(2)},
         "malformed analytics parameter must be string, number pair"},
        {"analytics_event_ext",
         {Val("e"), Val("k"), Val("v")},
         "malformed analytics parameter must be string, number pair"},
        {"winphone_tile_cycle_images",
         {Val("1"), Val("2"), Val("3"), Val("4"), Val("5"), Val("6"), Val("7"), Val("8"), Val("9"), Val("10")},
         "Illegal argument count"},
        {"winphone_tile_cycle_images", {}, "Illegal argument count"},
        {"winphone_tile_cycle_images", {Val(1)}, "Illegal argument count"},
    };
    for (const Case& c : cases) {
        // Stays empty if the call doesn't throw, which then fails the comparison, as each expected
        // text is non-empty. Exceptions of another type aren't caught here and fail the test by
        // themselves.
        std::string error;
        try {
            CallArgs(c.name, c.args);
        } catch (const QBQVLException& e) {
            error = e.Text();
        }
        EXPECT_EQ(error, c.error) << c.name << " with " << c.args.size() << " arguments";
    }
}

TEST_F(QuibTest, PushEventsGoToTheFrontOfTheList) {
    PushEvent_Create(true, 3, "hello");
    // A push event may come without a text: a null pointer is accepted, and the event is counted
    // and reported like the other.
    PushEvent_Create(false, 4, nullptr);
    EXPECT_EQ(Push_QueuedCount(), 2);
    EXPECT_EQ(g_Console, "Queue PushEvent: type=3\nQueue PushEvent: type=4\n");
    Push_ProcessEvents();
    // Processing takes neither event off the list here; it is Push_Clear that empties it. The
    // fixture calls it around each test so that events don't carry over.
    EXPECT_EQ(Push_QueuedCount(), 2);
    Push_Clear();
    EXPECT_EQ(Push_QueuedCount(), 0);
}

// ---- hashing and base64 ----

TEST_F(QuibTest, DigestsOfTexts) {
    // The well-known digests of "abc" and of the empty text, in lower-case hex: 32 digits for MD5
    // and 40 for SHA-1. The empty text is hashed like other texts and doesn't give an empty
    // result.
    EXPECT_EQ(Call("md5_string_utf8", {Val("abc")}).Text(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Call("md5_string_utf8", {Val("")}).Text(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Call("sha1_string_utf8", {Val("abc")}).Text(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Call("sha1_string_utf8", {Val("")}).Text(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // UTF-16LE of "A" is 41 00.
    const uint8_t a16[] = {0x41, 0x00};
    // Exactly two bytes are hashed, low byte first, so neither a terminating zero unit nor a byte
    // order mark goes into the digest.
    EXPECT_EQ(Call("md5_string_unicode", {Val("A")}).Text(), Hash_Md5Hex(a16, 2));
    EXPECT_EQ(Call("sha1_string_unicode", {Val("A")}).Text(), Hash_Sha1Hex(a16, 2));
    // The two forms differ even for plain ASCII, since one hashes the byte 41 and the other the
    // bytes 41 00.
    EXPECT_NE(Call("md5_string_unicode", {Val("A")}).Text(), Call("md5_string_utf8", {Val("A")}).Text());
    // Numbers are read as their text.
    EXPECT_EQ(Call("md5_string_utf8", {Val(5.0)}).Text(), Hash_Md5Hex("5", 1));
}

TEST_F(QuibTest, SixteenBitUnitsOfText) {
    // e-acute (U+00E9) is one unit; U+1F600 is its low 16 bits, then the code point shifted right by 16.
    EXPECT_EQ(Hash_TextUnits("\xC3\xA9"), (std::vector<uint8_t>{0xE9, 0x00}));
    // Traced: 1F600 has the low 16 bits F600, stored low byte first as 00 F6, and 1F600 shifted
    // right by 16 is 1, stored as 01 00. UTF-16 surrogates would be D83D DE00 instead, so a digest
    // made from standard UTF-16 differs for such characters.
    EXPECT_EQ(Hash_TextUnits("\xF0\x9F\x98\x80"), (std::vector<uint8_t>{0x00, 0xF6, 0x01, 0x00}));
    // Mixes lengths to show that decoding resumes at the right byte: "a" takes one byte and gives
    // 61 00, then E2 82 AC decodes to U+20AC and gives AC 20.
    EXPECT_EQ(Hash_TextUnits("a\xE2\x82\xAC"), (std::vector<uint8_t>{0x61, 0x00, 0xAC, 0x20}));
    const uint8_t units[] = {0x00, 0xF6, 0x01, 0x00};
    // The script function must hash the same four bytes, which ties it to the unit conversion
    // tested directly above.
    EXPECT_EQ(Call("md5_string_unicode", {Val("\xF0\x9F\x98\x80")}).Text(), Hash_Md5Hex(units, 4));
}

TEST_F(QuibTest, Base64) {
    struct Case {
        const char* plain;
        const char* coded;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {"h\xC3\xA9", "aMOp"}};
    for (const Case& c : cases) {
        // Each row is checked in both directions. For the last one the UTF-8 bytes 68 C3 A9 split
        // into the six-bit values 26, 12, 14 and 41, which are the letters a, M, O and p; the text
        // is coded as its bytes, not as 16-bit units.
        EXPECT_EQ(Call("base64_encode", {Val(c.plain)}).Text(), c.coded) << c.plain;
        EXPECT_EQ(Call("base64_decode", {Val(c.coded)}).Text(), c.plain) << c.coded;
    }
    // Decoding stops at the first blank or other character outside the alphabet.
    EXPECT_EQ(Call("base64_decode", {Val("Zm9v YmFy")}).Text(), "foo");
    // Nothing is skipped and decoding never resumes: the four good characters after the star are
    // lost, and a blank at the very start, as in the next check, leaves an empty result.
    EXPECT_EQ(Call("base64_decode", {Val("Zm9v*YmFy")}).Text(), "foo");
    EXPECT_EQ(Call("base64_decode", {Val(" Zm9v")}).Text(), "");
    // A partial last group gives the bytes it fully holds.
    EXPECT_EQ(Call("base64_decode", {Val("Zm9vYg")}).Text(), "foob");
    // The result is a text: it ends at the first zero byte.
    EXPECT_EQ(Call("base64_decode", {Val("YQBi")}).Text(), "a");
    // The number is first turned into the text "12"; its two bytes 31 32 fill three characters,
    // and one "=" pads the group.
    EXPECT_EQ(Call("base64_encode", {Val(12.0)}).Text(), "MTI=");
}

TEST_F(QuibTest, DigestsOfFiles) {
    // A file of the save area, larger than one read chunk.
    std::string big(5000, 'x');
    // A running alphabet instead of one repeated letter, so that bytes read in the wrong order
    // would change the digest and not just bytes left out.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
    ASSERT_TRUE(LoadSave_WriteSaveFile("big.bin", big.data(), big.size()));
    // The expected digest is taken over the buffer in memory in one go, so it doesn't depend on
    // how the file is read.
    EXPECT_EQ(Call("md5_file", {Val("big.bin")}).Text(), Hash_Md5Hex(big.data(), big.size()));
    EXPECT_EQ(Call("sha1_file", {Val("big.bin")}).Text(), Hash_Sha1Hex(big.data(), big.size()));
    // A bundle file.
    std::ofstream(root / "bundle" / "b.txt", std::ios::binary) << "abc";
    EXPECT_EQ(Call("md5_file", {Val("b.txt")}).Text(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Call("sha1_file", {Val("b.txt")}).Text(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // The save area's copy wins over the bundle's.
    ASSERT_TRUE(LoadSave_WriteSaveFile("b.txt", "xyz", 3));
    // The bundle still holds "abc" under this name. The answer changes as soon as the save area
    // has its own copy, so the digest must be worked out at each call and not be remembered by
    // name.
    EXPECT_EQ(Call("md5_file", {Val("b.txt")}).Text(), Hash_Md5Hex("xyz", 3));
    // An empty file has the digest of nothing; a missing one gives the empty string.
    ASSERT_TRUE(LoadSave_WriteSaveFile("empty.bin", "", 0));
    EXPECT_EQ(Call("md5_file", {Val("empty.bin")}).Text(), "d41d8cd98f00b204e9800998ecf8427e");
    // The empty string lets a script tell a missing file from an empty one, which has a full
    // 32-digit digest. An empty file name, checked last, is treated like a missing file.
    EXPECT_EQ(Call("md5_file", {Val("nowhere.bin")}).Text(), "");
    EXPECT_EQ(Call("sha1_file", {Val("nowhere.bin")}).Text(), "");
    EXPECT_EQ(Call("sha1_file", {Val("")}).Text(), "");
}

// ---- achievements ----

std::vector<uint8_t> TwoRecordImage() {
    // Records follow each other without header or count: a four-byte type, the name with its
    // closing zero, a four-byte value, low byte first. The first is type 2, "a", 0x42480000 (50.0
    // as a float), 4 + 2 + 4 = 10 bytes; the second is type 1, "bc", 7, 4 + 3 + 4 = 11 bytes.
    return {0x02, 0, 0, 0, 'a', 0, 0x00, 0x00, 0x48, 0x42, 0x01, 0, 0, 0, 'b', 'c', 0, 0x07, 0, 0, 0};
}

// Gives the raw bits of a float, as the value field of a record is a 32-bit integer whatever it
// stands for. memcpy is the well-defined way to do this; reading through a cast pointer would
// break the aliasing rules.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST_F(QuibTest, CacheFileHoldsThePackedRecords) {
    // Queue changes and the reading of records through the head pointer take place under the
    // queue's lock, which is held to the end of the test.
    MutexLock guard(Achievement_Lock());
    Achievement_Enqueue(2, "a", Bits(50.0f));
    Achievement_Enqueue(1, "bc", 7);
    EXPECT_EQ(Achievement_Count(), 2);
    EXPECT_EQ(AchievementCache_FileName(), "playerachievementcache.dat");
    // No save was asked for: enqueueing by itself has already brought the file up to date, in
    // queue order.
    EXPECT_EQ(ReadBytes(CachePath()), TwoRecordImage());
    // Removing records rewrites the file; removing the last removes the file, so that nothing delivered is
    // loaded and posted again at the next start.
    Achievement_Remove(Achievement_Head());
    const std::vector<uint8_t> one = {0x01, 0, 0, 0, 'b', 'c', 0, 0x07, 0, 0, 0};
    // Taking off the head leaves the 11 bytes of the second record, now at the start of the file.
    EXPECT_EQ(ReadBytes(CachePath()), one);
    Achievement_Remove(Achievement_Head());
    EXPECT_EQ(Achievement_Count(), 0);
    EXPECT_FALSE(fs::exists(CachePath()));
    // Loading without a file is no error and leaves the queue empty.
    AchievementCache_Load();
    EXPECT_EQ(Achievement_Count(), 0);
    // Saving an empty queue (the shutdown with nothing queued) leaves a file it did not write alone.
    ASSERT_TRUE(LoadSave_WriteSaveFile(AchievementCache_FileName().c_str(), one.data(), one.size()));
    // Clearing empties the queue in memory but, unlike removing the last record, doesn't delete
    // the file: its bytes are still there after this call and the save that follows.
    Achievement_Clear();
    AchievementCache_Save();
    EXPECT_EQ(ReadBytes(CachePath()), one);
}

TEST_F(QuibTest, CacheFileLoadsIntoAnEmptyQueueOnly) {
    const std::vector<uint8_t> image = TwoRecordImage();
    ASSERT_TRUE(LoadSave_WriteSaveFile(AchievementCache_FileName().c_str(), image.data(), image.size()));
    AchievementCache_Load();
    ASSERT_EQ(Achievement_Count(), 2);
    // The first record of the file becomes the head, so the order of posts survives a restart.
    // Values come back as the bits that were stored, with no conversion by type.
    EXPECT_STREQ(Achievement_Head()->name, "a");
    EXPECT_EQ(Achievement_Head()->type, 2u);
    EXPECT_EQ(Achievement_Head()->value, Bits(50.0f));
    EXPECT_STREQ(Achievement_Head()->next->name, "bc");
    EXPECT_EQ(Achievement_Head()->next->value, 7u);
    // Without this rule a second load would append the same two records and they would be posted
    // twice.
    AchievementCache_Load(); // not empty: nothing more
    EXPECT_EQ(Achievement_Count(), 2);
    EXPECT_EQ(ReadBytes(CachePath()), image);
}

TEST_F(QuibTest, CacheFileCutShortKeepsTheWholeRecords) {
    const std::vector<uint8_t> full = TwoRecordImage();
    // Cut inside the second record's value, inside its name, and inside its type.
    for (size_t cut : {size_t(19), size_t(15), size_t(12), size_t(3)}) {
        // Needed on each pass, because a load does nothing while records of the previous pass are
        // still queued.
        Achievement_Clear();
        // The second record starts at byte 10: its type fills bytes 10 to 13, its name 14 to 16
        // and its value 17 to 20. So 19 cuts the value, 15 the name and 12 the type, while 3 cuts
        // the type of the first record and leaves no whole record at all.
        std::vector<uint8_t> image(full.begin(), full.begin() + static_cast<long>(cut));
        ASSERT_TRUE(LoadSave_WriteSaveFile(AchievementCache_FileName().c_str(), image.data(), image.size()));
        AchievementCache_Load();
        EXPECT_EQ(Achievement_Count(), cut >= 10 ? 1 : 0) << cut;
        if (cut >= 10) {
            // The damaged tail is dropped from the file as well.
            EXPECT_EQ(ReadBytes(CachePath()), std::vector<uint8_t>(full.begin(), full.begin() + 10)) << cut;
        }
    }
}

TEST_F(QuibTest, QueueHoldsAtMost2049Records) {
    MutexLock guard(Achievement_Lock());
    // 51 more than the queue can hold; the surplus is dropped without an error.
    for (int i = 0; i < 2100; ++i) Achievement_Enqueue(1, "s", static_cast<uint32_t>(i));
    EXPECT_EQ(Achievement_Count(), 2049);
    // A record with a one-letter name takes 4 + 2 + 4 = 10 bytes, so the file has 20,490 bytes and
    // obeys the same limit as the queue.
    EXPECT_EQ(ReadBytes(CachePath()).size(), 2049u * 10u);
    // A file of more records than that loads the first 2,049.
    Achievement_Clear();
    std::vector<uint8_t> image;
    // Each pass adds one packed record of ten bytes, type 1, "t", value 1, so the file holds
    // 21,000 bytes of well-formed data and only the limit can stop the load.
    for (int i = 0; i < 2100; ++i) image.insert(image.end(), {1, 0, 0, 0, 't', 0, 1, 0, 0, 0});
    ASSERT_TRUE(LoadSave_WriteSaveFile(AchievementCache_FileName().c_str(), image.data(), image.size()));
    AchievementCache_Load();
    EXPECT_EQ(Achievement_Count(), 2049);
}

// The post in flight: the record the state machine handed on, as "<name> <state>" ("none" without one).
std::string InFlight() {
    const AchievementRecord* r = Achievement_Current();
    return (r ? std::string(r->name) : std::string("none")) + " " + std::to_string(Achievement_GetState());
}

// The test plays the service by setting the state itself. The states seen are 0 idle, 1 handed on
// and waiting for an answer, 2 delivered, 3 failed and 4 waiting before a new try. Each move needs
// a call of Achievement_Update, which the test counts as one frame.
TEST_F(QuibTest, StateMachineHandsPostsOverOneAtATime) {
    {
        // The inner scope releases the lock before the first update runs.
        MutexLock guard(Achievement_Lock());
        Achievement_Enqueue(1, "lb", static_cast<uint32_t>(-5));
        Achievement_Enqueue(2, "goal", Bits(75.0f));
    }
    // Unavailable: nothing moves.
    Achievement_Update();
    EXPECT_EQ(InFlight(), "none 0");
    Achievement_SetAvailable(true);
    Achievement_Update();
    EXPECT_EQ(InFlight(), "lb 1");
    Achievement_Update(); // waiting for the service's answer
    EXPECT_EQ(InFlight(), "lb 1");
    // A post in flight stays queued until it is reported delivered, so one that gets no answer
    // isn't lost.
    EXPECT_EQ(Achievement_Count(), 2);
    // Failed: the post goes behind the others and the queue waits 600 frames.
    Achievement_SetState(3);
    // One update both moves the failed record to the end and starts the wait; the record no longer
    // counts as in flight.
    Achievement_Update();
    EXPECT_EQ(Achievement_GetState(), 4);
    EXPECT_STREQ(Achievement_Head()->name, "goal");
    EXPECT_STREQ(Achievement_Head()->next->name, "lb");
    EXPECT_EQ(Achievement_Current(), nullptr);
    std::vector<uint8_t> file = ReadBytes(CachePath());
    // The new order is on disk too: "goal" takes 4 + 5 + 4 = 13 bytes and "lb" 4 + 3 + 4 = 11. The
    // first byte is the type 2 of "goal", which now leads.
    ASSERT_EQ(file.size(), 24u);
    EXPECT_EQ(file[0], 2);
    int frames = 0;
    // The limit of 1000 makes a wait that never ends fail the count below instead of hanging the
    // test.
    while (Achievement_GetState() == 4 && frames < 1000) {
        Achievement_Update();
        ++frames;
    }
    // 600 updates count the wait down to 0, and one more finds it at 0 and returns to idle. That
    // last one hands nothing on, so the following update is needed to start "goal".
    EXPECT_EQ(frames, 601);
    Achievement_Update();
    EXPECT_EQ(InFlight(), "goal 1");
    // Delivered: the record is removed and the next head is tried.
    Achievement_SetState(2);
    Achievement_Update();
    // Delivery and the next hand-over are separate steps: this update only removes "goal" and goes
    // idle, and "lb" goes out with the one after.
    EXPECT_EQ(Achievement_Count(), 1);
    EXPECT_EQ(InFlight(), "none 0");
    Achievement_Update();
    EXPECT_EQ(InFlight(), "lb 1");
}

TEST_F(QuibTest, UnknownRecordTypeIsDroppedThenTheQueueWaits) {
    {
        MutexLock guard(Achievement_Lock());
        // The queue takes a record of a type that the state machine can't hand on; it is found out
        // only when its turn comes.
        Achievement_Enqueue(5, "odd", 0);
        Achievement_Enqueue(1, "next", 1);
    }
    Achievement_SetAvailable(true);
    Achievement_Update();
    // The odd record is removed rather than put at the end, since it would come round again for
    // ever. The full wait of 600 frames starts all the same, so "next" is held up by it.
    EXPECT_EQ(Achievement_Count(), 1);
    EXPECT_EQ(Achievement_GetState(), 4);
    EXPECT_EQ(Achievement_BackoffFrames(), 600);
    // After these 600 updates the counter is used up but the machine has not yet left the wait, so
    // nothing is in flight.
    for (int i = 0; i < 600; ++i) Achievement_Update();
    EXPECT_EQ(Achievement_Current(), nullptr);
    Achievement_Update(); // counter reached 0: idle again
    Achievement_Update();
    EXPECT_EQ(InFlight(), "next 1");
}

// No achievement service exists on this platform: the posts answer 0 and queue nothing, available or not.
TEST_F(QuibTest, PostingBuiltins) {
    EXPECT_EQ(Call("achievement_available", {}).Real(), 0.0);
    for (const bool available : {false, true}) {
        Achievement_SetAvailable(available);
        for (const char* name : {"achievement_post", "achievement_increment", "achievement_post_score",
                                 "Quib_PostAchievement", "Quib_PostScore"}) {
            // A name and a number are valid arguments for all five functions, so the 0 is the
            // answer of the service and not the result of a refused call.
            Val r = Call(name, {Val("x"), Val(10)});
            EXPECT_EQ(r.Kind(), VALUE_REAL) << name;
            EXPECT_EQ(r.Real(), 0.0) << name;
        }
        EXPECT_EQ(Achievement_Count(), 0);
        // Run in both passes to show that, even when available, an update finds nothing to hand on
        // after these calls.
        Achievement_Update();
        EXPECT_EQ(InFlight(), "none 0");
    }
    // The flag is still true from the last pass of the loop: the function reports the flag itself,
    // although posting answers 0 either way.
    EXPECT_EQ(Call("achievement_available", {}).Real(), 1.0);
    // The name must be a string and the value a number. Neither is converted, so the string "2" is
    // refused as a score.
    EXPECT_EQ(CallError("achievement_post", {Val(1), Val(2)}), "Illegal argument type");
    EXPECT_EQ(CallError("achievement_post_score", {Val("x"), Val("2")}), "Illegal argument type");
    EXPECT_EQ(CallError("achievement_increment", {Val("x")}), "Illegal argument count");
    EXPECT_EQ(CallError("achievement_post", {Val("x"), Val(1), Val(2)}), "Illegal argument count");
}

TEST_F(QuibTest, OtherAchievementBuiltins) {
    EXPECT_EQ(Call("achievement_event", {Val("e")}).Real(), 0.0);
    // Compared right after the first call, before the calls below could add text of their own.
    EXPECT_EQ(g_Console, "Calling F_Quib_AchievementEvent\n");
    EXPECT_EQ(Call("achievement_get_info", {Val("e")}).Real(), 0.0);
    EXPECT_EQ(Call("achievement_load_progress", {}).Real(), 0.0);
    EXPECT_EQ(Call("achievement_load_leaderboard", {Val("l"), Val(1), Val(2), Val(3)}).Real(), 0.0);
    EXPECT_EQ(Call("achievement_send_challenge", {Val("a"), Val("b"), Val(1), Val(2), Val("c")}).Real(), 0.0);
    // These leave the result undefined, unlike the calls above, which answer 0; a script that
    // tests the result sees the difference.
    for (const char* name :
         {"achievement_login", "Quib_LogoutAchievements", "achievement_reset", "achievement_show_achievements",
          "achievement_show_leaderboards", "achievement_load_friends", "achievement_get_challenges"})
        EXPECT_EQ(Call(name, {}).Kind(), VALUE_UNDEFINED) << name;
    EXPECT_EQ(Call("achievement_show", {Val(1), Val("n"), Val(2)}).Kind(), VALUE_UNDEFINED);
    // Registered for two arguments: a call with two reads no third.
    EXPECT_EQ(CallError("achievement_show", {Val(1), Val("n")}), "");
    // An array as the second argument is an error. Only that one is raised is checked, not its
    // wording.
    EXPECT_NE(CallError("achievement_show", {Val(1), MakeArray({})}), "");
    EXPECT_EQ(Call("achievement_get_pic", {Val("n")}).Kind(), VALUE_UNDEFINED);
}

TEST_F(QuibTest, FlushWritesTheCache) {
    {
        MutexLock guard(Achievement_Lock());
        Achievement_Enqueue(1, "bc", 7);
    }
    // Enqueueing has already written the file, so it is deleted here; the 11 bytes read afterwards
    // can only come from the flush.
    fs::remove(CachePath());
    AchievementCache_Flush();
    EXPECT_EQ(ReadBytes(CachePath()).size(), 11u);
}

// ---- cloud ----

TEST_F(QuibTest, CloudBuiltins) {
    // The expected answer is read from the async layer and not written as a number, because it
    // depends on how many requests were made earlier in the process.
    const double next = Async_CurrentRequestId();
    EXPECT_EQ(Call("cloud_string_save", {Val("a"), Val(2)}).Real(), next);
    EXPECT_EQ(Call("cloud_synchronise", {}).Real(), next);
    EXPECT_EQ(Async_CurrentRequestId(), next); // read, not advanced
    EXPECT_EQ(CallError("cloud_string_save", {Val(1), Val(2)}), "Illegal argument type");
    EXPECT_EQ(CallError("cloud_string_save", {Val("a")}), "Illegal argument count");
    EXPECT_EQ(CallError("cloud_file_save", {Val("a"), Val("b"), Val("c")}), "Illegal argument count");
    // A file found nowhere: 0 and the reason on the console.
    EXPECT_EQ(Call("cloud_file_save", {Val("missing.sav"), Val("d")}).Real(), 0.0);
    EXPECT_EQ(g_Console, "ERROR!!! :: Failed to open file: missing.sav\n");
    ASSERT_TRUE(LoadSave_WriteSaveFile("slot.sav", "data", 4));
    EXPECT_EQ(Call("cloud_file_save", {Val("slot.sav"), Val("d")}).Real(), next);
    // This file exists only in the bundle, so the call must look there as well as in the save
    // area, where slot.sav was found.
    std::ofstream(root / "bundle" / "b.sav") << "x";
    EXPECT_EQ(Call("cloud_file_save", {Val("b.sav"), Val("d")}).Real(), next);
}

TEST_F(QuibTest, CloudAnswerMaps) {
    // The maps are read back from the async layer's own store.
    const AsyncMapServices saved = g_AsyncMapServices;
    // Replaces the installed map services with default ones for this test. They are global, so the
    // earlier set must come back afterwards.
    g_AsyncMapServices = AsyncMapServices();
    // The destructor puts the services back when the test ends, even if a failed ASSERT returns
    // from the middle of the loop.
    struct Restore {
        AsyncMapServices s;
        ~Restore() { g_AsyncMapServices = s; }
    } restore{saved};
    struct Case {
        int status;
        std::string buffer;
        int offset;
        const char* error;  // null: real 0
        const char* result; // null: real 0
        const char* description;
    } cases[] = {
        {-1, "desc012345", 4, "012345", nullptr, nullptr}, {0, "descRESULT", 4, nullptr, "RESULT", "desc"},
        {1, "descRESULT", 4, nullptr, nullptr, "desc"},    {0, "desc", 4, nullptr, nullptr, "desc"}, // no second part
        {-1, "ab", 9, nullptr, nullptr, nullptr}, // offset past the reply: kept inside it
    };
    // The offset splits the reply. With status 0, "descRESULT" cut at 4 gives the description
    // "desc" and the result "RESULT"; with status 1 only the description is kept. With status -1
    // the part from the offset on is the error text, so "desc012345" gives "012345". An offset of
    // 9 in the two-byte "ab" leaves no text.
    for (const Case& c : cases) {
        CloudAnswer a;
        a.id = 12;
        a.status = c.status;
        a.buffer.assign(c.buffer.begin(), c.buffer.end());
        a.downloadOffset = c.offset;
        int32_t map = -1;
        g_Console.clear();
        // The event number is 67 whatever the status; a script tells success from failure by the
        // map's "status" entry.
        EXPECT_EQ(Cloud_BuildAnswerMap(a, &map), 67);
        ASSERT_TRUE(DS_MapExists(map));
        double d = -1;
        EXPECT_TRUE(DS_MapFindReal(map, "id", &d));
        EXPECT_EQ(d, 12);
        EXPECT_TRUE(DS_MapFindReal(map, "status", &d));
        EXPECT_EQ(d, c.status);
        // A missing text is stored as the number 0, not left out. For a null expectation the key
        // must therefore give no string and still be found as a real of 0.
        auto check = [&](const char* key, const char* want) {
            const char* text = DS_MapFindString(map, key);
            if (want == nullptr) {
                EXPECT_EQ(text, nullptr) << key;
                double z = -1;
                EXPECT_TRUE(DS_MapFindReal(map, key, &z)) << key;
                EXPECT_EQ(z, 0.0) << key;
            } else {
                // Inside a lambda a failed ASSERT leaves only the lambda, so the other keys of the
                // case are still checked; it also keeps the null pointer from reaching the
                // comparison.
                ASSERT_NE(text, nullptr) << key;
                EXPECT_STREQ(text, want) << key;
            }
        };
        check("errorString", c.error);
        check("resultString", c.result);
        check("description", c.description);
        // Searching backwards from position 0 finds the text only at the very start, so this tests
        // the prefix and leaves the size printed after it open.
        EXPECT_EQ(g_Console.rfind("CloudFuncAsync. nDownloadBufferSize: ", 0), 0u) << g_Console;
        // The map outlives the call that built it, so each case has to release its own.
        DS_MapDestroy(map);
    }
}

// ---- queued script calls and the pause event ----

TEST_F(QuibTest, QueuedCallsSkipEntriesThatAreNoScriptIndex) {
    // A string first entry and a negative one are skipped entry by entry; the call behind them takes its
    // arguments. No script exists here, so running it only reports that.
    Val x("x"), neg(-4.0);
    Services_QueueValue(x.v);
    Services_QueueValue(neg.v);
    Services_QueueValue(x.v);
    Val args[] = {Val("s"), Val(2.0)};
    RValue cells[] = {args[0].v, args[1].v};
    Services_QueueScriptCall(77, 2, cells);
    // Three loose values, then the call laid out as script index, argument count and two
    // arguments: 3 + 1 + 1 + 2 = 7.
    EXPECT_EQ(Services_QueuedEntryCount(), 7);
    Services_RunQueuedCallbacks();
    EXPECT_EQ(Services_QueuedEntryCount(), 0);
    // A single line shows that both arguments were taken along with the call, although the script
    // is missing. Had they stayed in the queue, the 2.0 would have been read as a script index and
    // reported too.
    EXPECT_EQ(g_Console, "Queued call of script 77: no such script\n");
    // A count larger than what is left takes only what is there.
    Val big(5.0);
    Val script78(78.0);
    // The queue holds just 78 and the count 5, with no argument behind them. The run must stop at
    // the end of the queue and still report the call.
    Services_QueueValue(script78.v);
    Services_QueueValue(big.v);
    g_Console.clear();
    Services_RunQueuedCallbacks();
    EXPECT_EQ(Services_QueuedEntryCount(), 0);
    EXPECT_EQ(g_Console, "Queued call of script 78: no such script\n");
}

TEST_F(QuibTest, PauseEventLastsOneFrame) {
    // Two updates use up a pause left by an earlier test: one can turn a pending request into the
    // event and the next one ends it. Their output is cleared afterwards.
    Platform_UpdatePauseEvent();
    Platform_UpdatePauseEvent();
    g_Console.clear();
    EXPECT_EQ(Call("os_is_paused", {}).Real(), 0.0);
    Platform_RequestPauseEvent();
    // A request alone isn't visible to scripts; the next update makes it the event of that frame,
    // so it appears at a frame boundary and not in the middle of one.
    EXPECT_EQ(Call("os_is_paused", {}).Real(), 0.0);
    Platform_UpdatePauseEvent();
    EXPECT_EQ(Call("os_is_paused", {}).Real(), 1.0);
    Platform_UpdatePauseEvent();
    EXPECT_EQ(Call("os_is_paused", {}).Real(), 0.0);
    Platform_UpdatePauseEvent();
    // The update just before this adds no text, so each of the two lines appears once for one
    // request.
    EXPECT_EQ(g_Console, "Pause event has been registered for this frame\nPause event has been unregistered\n");
    // The platform's resume clears a pending request.
    Platform_SetPaused(true);
    // Were the pending request to survive this, the update below would turn it into an event and
    // os_is_paused would answer 1.
    Platform_SetPaused(false);
    Platform_UpdatePauseEvent();
    EXPECT_EQ(Call("os_is_paused", {}).Real(), 0.0);
}

TEST_F(QuibTest, ResumeClearsTheDebuggerPauseOnlyWithoutADebugger) {
    // The debugger link's own state: a server (any non-null pointer stands for one here), a connected debugger.
    struct Case {
        // The pause remains if there is a server, a connected debugger or both; only the first
        // row, with neither, lets a resume clear it.
        bool started, connected, stillPaused;
    } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
    for (const Case& c : cases) {
        // The address of the link itself serves as a non-null value. It is no real server, so the
        // calls made here must only compare it with null and never follow it.
        g_DebugLink.server = c.started ? reinterpret_cast<qbServer*>(&g_DebugLink) : nullptr;
        g_DebugLink.connected = c.connected;
        g_DebugLink.paused = true;
        Platform_SetPaused(false);
        EXPECT_EQ(g_DebugLink.paused, c.stillPaused) << c.started << c.connected;
        // Set again because the resume above may have cleared it; otherwise the last check would
        // fail in the first row for the wrong reason.
        g_DebugLink.paused = true;
        Platform_SetPaused(true); // a pause never touches the debugger
        EXPECT_TRUE(g_DebugLink.paused);
    }
    g_DebugLink.server = nullptr;
    g_DebugLink.connected = false;
    Debug_SetPaused(false);
    Platform_SetPaused(false);
    Platform_UpdatePauseEvent();
}

} // namespace
