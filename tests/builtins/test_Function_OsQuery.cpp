// Tests of the system-query built-ins: language and region from locale names and identifiers, the fixed answers,
// the GUI size settings, os_get_info's map, the headless clipboard and screen, and where the service and misc
// registrars put the names.
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BuiltinTest.h"
#include "GameFolders.h"
#include "builtins/OsQueryFamily.h"
#include "builtins/QuibFamily.h"
#include "foundation/Async.h"
#include "gamedata/Header.h"
#include "graphics/Surface.h"
#include "platform/GpuDevice.h"
#include "platform/PlatformSystem.h"
#include "render/RoomDraw.h"
#include "vm/BuiltinFunction.h"

namespace {

// Index of the last record with this name (the latest registration), -1 when none.
int LastIndex(const char* name) {
    // Every record is scanned and the last match kept, because RegistrarsPutTheNamesAtTheirPlaces
    // registers names a second time. The position tests compare the newest copies.
    int found = -1;
    for (int i = 0; i < Function_Count(); ++i) {
        BuiltinFunction* r = Function_GetRecord(i);
        if (r && std::strcmp(r->name, name) == 0) found = i;
    }
    return found;
}

// Sets (or with null clears) an environment variable for one test, restoring it afterwards.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

class OsQueryTest : public BuiltinTest {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        if (Function_FindBuiltin("get_timer") < 0) {
            InitOsQueryFunctions();
            OsQuery_RegisterWindowHasFocus();
            InitDeviceServiceFunctions();
        }
        g_GuiSize = GuiSizeSettings{};
        savedSurfaces = g_Surfaces;
    }
    void TearDown() override {
        g_GuiSize = GuiSizeSettings{};
        g_Surfaces = savedSurfaces;
    }
    SurfaceState savedSurfaces;
};

TEST(OsQueryLanguage, LocaleIdentifiersUseThePrimaryLanguageAndTheFirstRow) {
    struct Case {
        uint32_t id;
        const char* code;
    } cases[] =
        {
            {0x0406, "da"}, {0x0409, "en"},  {0x0C0A, "es"}, {0x0809, "en"},
            {0x0411, "ja"}, {0x042E, "dsb"}, // 0x2e appears twice: the first row wins
            {0x0403, "ca"}, {0x0488, "wo"},  {0x046A, "yo"}, {0x0436, "af"},
            {0x0000, "--"}, {0x03FF, "--"},  {0x0099, "--"},
        };
    for (const Case& c : cases) EXPECT_EQ(OsQuery_LanguageForLocaleId(c.id), c.code) << std::hex << c.id;
}

TEST(OsQueryLanguage, PosixLocaleNames) {
    struct Case {
        const char* locale;
        const char* language;
        const char* region;
    } cases[] = {
        {"da_DK.UTF-8", "da", "DK"},
        {"en_GB", "en", "GB"},
        {"de_AT.ISO-8859-1@euro", "de", "AT"},
        {"es_419.UTF-8", "es", "419"},
        {"FR_ca", "fr", "CA"},
        {"nb_NO.UTF-8", "no", "NO"}, // Bokmål: the table's Norwegian row
        {"fil_PH", "fil", "PH"},
        {"ja", "ja", ""},
        {"C", "en", "US"},
        {"C.UTF-8", "en", "US"},
        {"POSIX", "en", "US"},
        {"", "en", "US"},
        {"xx_YY", "--", "YY"}, // not in the table
        {"e", "--", ""},       // too short to be a language
        {"toolong_DK", "--", "DK"},
        {"d4_DK", "--", "DK"},
        {"de_D/K", "de", ""},         // a region with a character no country code has
        {"de_ABCDEFGHIJK", "de", ""}, // longer than ten characters
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OsQuery_LanguageForLocaleName(c.locale), c.language) << c.locale;
        EXPECT_EQ(OsQuery_RegionForLocaleName(c.locale), c.region) << c.locale;
    }
}

TEST_F(OsQueryTest, LanguageAndRegionFollowTheEnvironmentInTheCLibrarysOrder) {
    // Precedence is LC_ALL, then LC_MESSAGES, then LANG. With the first two unset, LANG decides
    // both language and region.
    EnvVar all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), lang("LANG", "pt_BR.UTF-8");
    EXPECT_EQ(Call("os_get_language", {}).Text(), "pt");
    EXPECT_EQ(Call("os_get_region", {}).Text(), "BR");
    {
        // These EnvVars end at the closing brace in reverse order (emptyAll, a, m), which leaves
        // LC_ALL and LC_MESSAGES unset again.
        EnvVar m("LC_MESSAGES", "sv_SE.UTF-8");
        EXPECT_EQ(Call("os_get_language", {}).Text(), "sv");
        EnvVar a("LC_ALL", "ko_KR.UTF-8");
        EXPECT_EQ(Call("os_get_language", {}).Text(), "ko");
        EXPECT_EQ(Call("os_get_region", {}).Text(), "KR");
        EnvVar emptyAll("LC_ALL", ""); // an empty setting counts as unset
        EXPECT_EQ(Call("os_get_language", {}).Text(), "sv");
    }
    // With none of the three set, the answer is en and US, the same as the "C" locale.
    EnvVar none("LANG", nullptr);
    EXPECT_EQ(Call("os_get_language", {}).Text(), "en");
    EXPECT_EQ(Call("os_get_region", {}).Text(), "US");
}

TEST_F(OsQueryTest, FixedAnswers) {
    struct Case {
        const char* name;
        std::vector<Val> args;
        double expected;
    } cases[] = {
        {"code_is_compiled", {}, 0},
        {"Quib_GetPlatform", {}, 0},
        {"Quib_GetSessionKey", {}, 0},
        {"Quib_GetCPUDetails", {}, 0},
        {"Quib_GetDevice", {}, -1},
        {"os_request_permission", {Val("android.permission.CAMERA")}, 0},
        {"os_check_permission", {Val("android.permission.CAMERA")}, 0},
        {"os_check_permission", {Val(3.0)}, 0},
        {"os_lock_orientation", {Val(1.0)}, 0},
        {"os_lock_orientation", {Val(0.0)}, 0},
    };
    for (const Case& c : cases) {
        // Every call in the table returns a real.
        Val r = CallArgs(c.name, c.args);
        EXPECT_EQ(r.Kind(), uint32_t(VALUE_REAL)) << c.name;
        EXPECT_EQ(r.Real(), c.expected) << c.name;
    }
    // os_powersave_enable leaves the preset result.
    EXPECT_EQ(Call("os_powersave_enable", {Val(1.0)}).Kind(), uint32_t(VALUE_UNDEFINED));
    // A string argument to os_check_permission raises no error.
    EXPECT_EQ(CallError("os_check_permission", {Val("x")}), "");
}

TEST_F(OsQueryTest, ConfigurationNameFromTheHeader) {
    const std::string saved = g_GameHeader.configName;
    g_GameHeader.configName = "Release_Steam";
    EXPECT_EQ(Call("os_get_config", {}).Text(), "Release_Steam");
    EXPECT_EQ(Call("Quib_GetConfig", {}).Text(), "Release_Steam");
    // An empty configuration name reads as "Default".
    g_GameHeader.configName = "";
    EXPECT_EQ(Call("os_get_config", {}).Text(), "Default");
    g_GameHeader.configName = saved;
}

TEST_F(OsQueryTest, TimerIsMicrosecondsAndNeverRunsBack) {
    // get_timer and Quib_GetTimer read one clock, so three calls in a row never decrease.
    const double a = Call("get_timer", {}).Real();
    const double b = Call("Quib_GetTimer", {}).Real();
    const double c = Call("get_timer", {}).Real();
    EXPECT_GE(a, 0);
    EXPECT_LE(a, b);
    EXPECT_LE(b, c);
    EXPECT_EQ(a, double(int64_t(a))); // whole microseconds
}

TEST_F(OsQueryTest, GuiSizeSetThenMaximisedFollowsTheSurfaceAgain) {
    // The application surface as room drawing last set it.
    g_Surfaces.appWidth = 1024;
    g_Surfaces.appHeight = 768;
    // Each change works the room draw's GUI transform out again: a mark left in it is gone.
    constexpr float kMark = -77.0f;
    auto recomputed = [] {
        const bool gone = g_RoomDraw.guiView.m[0] != kMark;
        g_RoomDraw.guiView.m[0] = kMark;
        return gone;
    };
    g_RoomDraw.guiView.m[0] = kMark;
    EXPECT_EQ(Call("display_get_gui_width", {}).Real(), 1024);
    EXPECT_EQ(Call("display_get_gui_height", {}).Real(), 768);
    EXPECT_FALSE(recomputed()) << "reading the size changes nothing";

    EXPECT_EQ(Call("display_set_gui_size", {Val(640.7), Val(480.0)}).Real(), 0);
    EXPECT_TRUE(recomputed());
    EXPECT_EQ(Call("display_get_gui_width", {}).Real(), 640);
    EXPECT_EQ(Call("display_get_gui_height", {}).Real(), 480);
    EXPECT_FALSE(g_GuiSize.maximise);

    Val none = Call("display_set_gui_maximise", {});
    EXPECT_EQ(none.Kind(), uint32_t(VALUE_UNDEFINED));
    EXPECT_TRUE(recomputed());
    EXPECT_TRUE(g_GuiSize.maximise);
    EXPECT_EQ(g_GuiSize.xScale, 1.0f);
    EXPECT_EQ(g_GuiSize.xOffset, GUI_OFFSET_UNSET);
    EXPECT_EQ(Call("display_get_gui_width", {}).Real(), 1024);
    EXPECT_EQ(Call("display_get_gui_height", {}).Real(), 768);

    Call("display_set_gui_maximize", {Val(2.0), Val(3.0), Val(10.0), Val(20.0)});
    EXPECT_EQ(g_GuiSize.xScale, 2.0f);
    EXPECT_EQ(g_GuiSize.yScale, 3.0f);
    EXPECT_EQ(g_GuiSize.xOffset, 10.0f);
    EXPECT_EQ(g_GuiSize.yOffset, 20.0f);
    // Fewer arguments reset the rest.
    Call("display_set_gui_maximise", {Val(0.5)});
    EXPECT_EQ(g_GuiSize.xScale, 0.5f);
    EXPECT_EQ(g_GuiSize.yScale, 1.0f);
    EXPECT_EQ(g_GuiSize.yOffset, GUI_OFFSET_UNSET);

    // Setting a size clears maximising and its scales and offsets.
    Call("display_set_gui_size", {Val(100.0), Val(50.0)});
    EXPECT_FALSE(g_GuiSize.maximise);
    EXPECT_EQ(g_GuiSize.xScale, 1.0f);
    EXPECT_EQ(g_GuiSize.xOffset, GUI_OFFSET_UNSET);
    // Before room drawing sets the surface (and without a window) the GUI follows the header's window size.
    g_Surfaces.appWidth = g_Surfaces.appHeight = 0;
    Call("display_set_gui_maximise", {});
    EXPECT_EQ(Call("display_get_gui_width", {}).Real(), double(g_GameHeader.windowWidth));
}

// A recording map store in place of the map pool: what os_get_info writes, map by map.
struct RecordedMap {
    // reals and texts hold each key os_get_info wrote. destroy only marks the map dead, so its
    // contents stay readable.
    std::map<std::string, double> reals;
    std::map<std::string, std::string> texts;
    bool live = true;
};
std::vector<RecordedMap> g_Maps;

TEST_F(OsQueryTest, OsGetInfoGivesANewMapEachCall) {
    const AsyncMapServices saved = g_AsyncMapServices;
    g_Maps.clear();
    g_AsyncMapServices.create = [] {
        g_Maps.emplace_back();
        return int(g_Maps.size()) - 1;
    };
    g_AsyncMapServices.addReal = [](int id, const char* key, double v) { g_Maps.at(id).reals.emplace(key, v); };
    g_AsyncMapServices.addString = [](int id, const char* key, const char* v) { g_Maps.at(id).texts.emplace(key, v); };
    g_AsyncMapServices.exists = [](int id) { return id >= 0 && id < int(g_Maps.size()) && g_Maps[id].live; };
    g_AsyncMapServices.destroy = [](int id) { g_Maps.at(id).live = false; };

    const int a = int(Call("os_get_info", {}).Real());
    const int b = int(Call("os_get_info", {}).Real());
    g_AsyncMapServices = saved;
    ASSERT_EQ(g_Maps.size(), 2u);
    EXPECT_NE(a, b);
    const RecordedMap& m = g_Maps.at(a);
    ASSERT_EQ(m.reals.count("is64bit"), 1u);
    EXPECT_EQ(m.reals.at("is64bit"), sizeof(void*) == 8 ? 1.0 : 0.0);
    ASSERT_EQ(m.texts.count("udid"), 1u);
    EXPECT_GT(m.texts.at("udid").size(), 0u);
    EXPECT_LE(m.texts.at("udid").size(), 2047u);
    ASSERT_EQ(m.texts.count("kernel_name"), 1u);
    EXPECT_EQ(m.texts.at("kernel_name"), "Linux");
    EXPECT_EQ(m.texts.at("kernel_release"), PlatformSys_OsInfo().release);
    EXPECT_EQ(g_Maps.at(b).texts.at("udid"), m.texts.at("udid"));
}

TEST(OsQueryPlatform, PrettyNameOfAnOsReleaseText) {
    // The value of the PRETTY_NAME line is taken, and matching double or single quotes are
    // stripped.
    EXPECT_EQ(PlatformSys_PrettyNameOf("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n"),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(PlatformSys_PrettyNameOf("PRETTY_NAME='Single'\n"), "Single");
    // Without quotes, the value runs to the line end, and the \r of a CRLF ending is dropped.
    EXPECT_EQ(PlatformSys_PrettyNameOf("PRETTY_NAME=Bare Name\r\n"), "Bare Name");
    // A line starting with '#' is not read, so there is no match and the result is "".
    EXPECT_EQ(PlatformSys_PrettyNameOf("NAME=x\n#PRETTY_NAME=no\n"), "");
    EXPECT_EQ(PlatformSys_PrettyNameOf("PRETTY_NAME=\"\n"), "\""); // an unmatched quote is kept as text
}

TEST(OsQueryPlatform, KernelReleaseVersionNumbers) {
    // The expected number is major * 65536 + minor, with anything after the minor ignored. "3" and
    // "2." have minor 0, and "10.0.19045" gives 10 * 65536. 70000 * 65536 = 4587520000, which
    // exceeds 2147483647.
    struct Case {
        const char* release;
        int number;
    } cases[] = {
        {"6.1.0-13-amd64", 6 * 65536 + 1},
        {"5.15.133.1-microsoft-standard-WSL2", 5 * 65536 + 15},
        {"4.9", 4 * 65536 + 9},
        {"3", 3 * 65536},
        {"2.", 2 * 65536},
        {"10.0.19045", 10 * 65536},
        {"", -1},
        {"generic", -1},
        {"-5.4", -1},
        {"99999999.1", -1}, // the major part is cut at five digits and what follows is no '.'
        {"70000.1", -1},    // too large for major * 65536 in a signed 32-bit number
    };
    for (const Case& c : cases) EXPECT_EQ(PlatformSys_VersionNumberOf(c.release), c.number) << c.release;
    // The running system's release must parse to a positive number, and PlatformSys_OsVersion must
    // agree with it.
    const PlatformOsInfo os = PlatformSys_OsInfo();
    EXPECT_EQ(PlatformSys_OsVersion(), PlatformSys_VersionNumberOf(os.release));
    EXPECT_GT(PlatformSys_OsVersion(), 0);
}

TEST_F(OsQueryTest, HeadlessClipboardWindowAndScreen) {
    // Nothing in these tests starts the video subsystem: no clipboard, no window, no screen.
    Call("clipboard_set_text", {Val("copied")});
    EXPECT_EQ(Call("clipboard_has_text", {}).Real(), 0);
    EXPECT_EQ(Call("clipboard_get_text", {}).Text(), "");
    Call("clipboard_set_text", {Val(5.0)}); // not a text: handled, nothing kept
    EXPECT_EQ(Call("clipboard_get_text", {}).Text(), "");
    EXPECT_EQ(Call("display_get_dpi_x", {}).Real(), 96);
    EXPECT_EQ(Call("display_get_dpi_y", {}).Real(), 96);
    EXPECT_EQ(Call("window_has_focus", {}).Real(), 0);
    Val handle = Call("window_handle", {});
    EXPECT_EQ(handle.Kind(), uint32_t(VALUE_PTR));
    EXPECT_EQ(handle.v.ptr, nullptr);
    // No graphics device: no context to hand out.
    Val dev = Call("window_device", {});
    EXPECT_EQ(dev.Kind(), uint32_t(VALUE_PTR));
    EXPECT_EQ(dev.v.ptr, nullptr);
    EXPECT_EQ(GpuDevice_NativeContext(), nullptr);
    const double net = Call("os_is_network_connected", {}).Real();
    EXPECT_EQ(net, PlatformSys_IsNetworkConnected() ? 1.0 : 0.0);
}

TEST_F(OsQueryTest, RegistrarsPutTheNamesAtTheirPlaces) {
    GameFolders folders("qv-osq-", "OsQueryGame");
    ASSERT_TRUE(folders.ready);
    const int before = Function_Count();
    // The whole family, as the start-up registers it (the service tests count each part's registrations alike).
    InitPushFunctions();
    InitQuibFunctions();
    InitWin8Functions();
    // Every own name once in this registration.
    for (const char* name :
         {"Quib_GetTimer", "get_timer", "os_get_info", "os_get_language", "code_is_compiled", "display_get_dpi_x",
          "display_set_gui_maximize", "window_has_focus", "os_is_network_connected", "os_lock_orientation"}) {
        int n = 0;
        for (int i = before; i < Function_Count(); ++i)
            if (std::strcmp(Function_GetRecord(i)->name, name) == 0) ++n;
        EXPECT_EQ(n, 1) << name;
    }
    // The system queries and the display names follow the clickables and come before the social service.
    EXPECT_EQ(LastIndex("Quib_GetTimer"), LastIndex("shop_leave_rating") + 1);
    EXPECT_EQ(LastIndex("display_set_gui_maximize"), LastIndex("Quib_OF_StartDashboard") - 1);
    EXPECT_EQ(LastIndex("display_get_dpi_x"), LastIndex("code_is_compiled") + 1);
    EXPECT_EQ(LastIndex("window_has_focus"), LastIndex("os_is_paused") + 1);
    EXPECT_EQ(LastIndex("os_is_network_connected"), LastIndex("sha1_file") + 1);
    EXPECT_EQ(LastIndex("os_lock_orientation"), LastIndex("analytics_event") - 1);
    EXPECT_EQ(Function_ArgCount(LastIndex("display_set_gui_size")), 2);
    EXPECT_EQ(Function_ArgCount(LastIndex("display_set_gui_maximise")), 2);
    EXPECT_EQ(Function_ArgCount(LastIndex("os_request_permission")), 1);
}

} // namespace
