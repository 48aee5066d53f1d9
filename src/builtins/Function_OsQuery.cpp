// Function_OsQuery.cpp: the system-query, display, device-service and window-state built-ins of the service family,
// and the clipboard and window built-ins. Operating-system facts come from platform/PlatformSystem.
#include <cctype>
#include <cstring>
#include <string>

#include "builtins/BuiltinSupport.h"
#include "builtins/OsQueryFamily.h"
#include "ds/DSServices.h"
#include "ds/SecureMap.h"
#include "foundation/Async.h"
#include "foundation/Timing.h"
#include "gamedata/Header.h"
#include "graphics/MainWindow.h"
#include "graphics/Surface.h"
#include "platform/GpuDevice.h"
#include "platform/PlatformSystem.h"
#include "render/RoomDraw.h"
#include "world/BuiltinVariables.h"

namespace {

// browser_width / browser_height: the main window's client size; without a window (a driver that makes none), the
// size the game asked for.
int ClientWidth() { return Window_GetClientWidth() > 0 ? Window_GetClientWidth() : g_GameHeader.windowWidth; }
// Width and height pick their source separately: a window that reports 800 by 0 gives 800 from the
// window and the height from the game header.
int ClientHeight() { return Window_GetClientHeight() > 0 ? Window_GetClientHeight() : g_GameHeader.windowHeight; }

// The GUI's size while none is set: the application surface's as room drawing last set it (the back buffer's while
// the surface is disabled); before the first frame sets it, the window's client size.
int GuiBaseWidth() { return Surface_GetAppWidth() > 0 ? Surface_GetAppWidth() : ClientWidth(); }
// The chain has three steps: the application surface, then the window, then the game header
// through ClientHeight, so a height is still given when neither a surface size nor a window
// exists.
int GuiBaseHeight() { return Surface_GetAppHeight() > 0 ? Surface_GetAppHeight() : ClientHeight(); }

// Both language lookups walk these rows: OsQuery_LanguageForLocaleId compares the id,
// OsQuery_LanguageForLocaleName compares the code.
struct LanguageRow {
    // Holds the primary part only; a full locale id has to be masked before it is compared with
    // this.
    uint16_t id;
    // Must be written in lower case, because the name lookup lower-cases the locale's language
    // before comparing.
    const char* code;
};

// Primary language id -> code, searched in order (first match wins).
constexpr LanguageRow kLanguages[] = {
    {0x36, "af"},  {0x1c, "sq"},  {0x84, "gsw"}, {0x5e, "am"},  {0x01, "ar"},  {0x2b, "hy"},  {0x4d, "as"},
    {0x2c, "az"},  {0x6d, "ba"},  {0x2d, "eu"},  {0x23, "be"},  {0x45, "bn"},  {0x7e, "br"},  {0x02, "bg"},
    {0x92, "ku"},  {0x5c, "chr"}, {0x03, "ca"},  {0x04, "zh"},  {0x83, "co"},  {0x1a, "hr"},  {0x05, "cs"},
    {0x06, "da"},  {0x8c, "prs"}, {0x65, "dv"},  {0x13, "nl"},  {0x09, "en"},  {0x25, "et"},  {0x38, "fo"},
    {0x64, "fil"}, {0x0b, "fi"},  {0x0c, "fr"},  {0x62, "fy"},  {0x56, "gl"},  {0x37, "ka"},  {0x07, "de"},
    {0x08, "el"},  {0x6f, "kl"},  {0x47, "gu"},  {0x68, "ha"},  {0x75, "haw"}, {0x0d, "he"},  {0x39, "hi"},
    {0x0e, "hu"},  {0x0f, "is"},  {0x70, "ig"},  {0x21, "id"},  {0x5d, "iu"},  {0x3c, "ga"},  {0x34, "xh"},
    {0x35, "zu"},  {0x10, "it"},  {0x11, "ja"},  {0x4b, "kn"},  {0x3f, "kk"},  {0x53, "kh"},  {0x86, "qut"},
    {0x87, "rw"},  {0x57, "kok"}, {0x12, "ko"},  {0x40, "ky"},  {0x54, "lo"},  {0x26, "lv"},  {0x27, "lt"},
    {0x2e, "dsb"}, {0x6e, "lb"},  {0x2f, "mk"},  {0x3e, "ms"},  {0x4c, "ml"},  {0x3a, "mt"},  {0x81, "mi"},
    {0x7a, "arn"}, {0x4e, "mr"},  {0x7c, "moh"}, {0x50, "mn"},  {0x61, "ne"},  {0x14, "no"},  {0x82, "oc"},
    {0x48, "or"},  {0x63, "ps"},  {0x15, "pl"},  {0x16, "pt"},  {0x67, "ff"},  {0x46, "pa"},  {0x6b, "quz"},
    {0x18, "ro"},  {0x17, "rm"},  {0x19, "ru"},  {0x85, "sah"}, {0x3b, "smn"}, {0x4f, "sa"},  {0x6c, "nso"},
    {0x32, "tn"},  {0x5b, "si"},  {0x1b, "sk"},  {0x24, "sl"},  {0x0a, "es"},  {0x41, "sw"},  {0x1d, "sv"},
    {0x5a, "syr"}, {0x28, "tg"},  {0x5f, "tzm"}, {0x49, "ta"},  {0x44, "tt"},  {0x4a, "te"},  {0x1e, "th"},
    {0x51, "bo"},  {0x73, "ti"},  {0x1f, "tr"},  {0x42, "tk"},  {0x22, "uk"},  {0x2e, "hsb"}, {0x20, "ur"},
    {0x80, "ug"},  {0x43, "uz"},  {0x03, "ca"},  {0x2a, "vi"},  {0x52, "cy"},  {0x88, "wo"},  {0x78, "ii"},
    {0x6a, "yo"},
};
// The count includes repeats: 0x03 "ca" stands twice, and 0x2e stands for "dsb" and further down
// for "hsb". A search by id therefore stops at "dsb", while "hsb" can be reached by name only.
// Adding or dropping a row means changing this number too.
static_assert(sizeof(kLanguages) / sizeof(kLanguages[0]) == 120, "the language table has 120 rows");

// Tells the locales that name no language or country, for which the callers answer "en" and "US".
bool IsNeutralLocale(const std::string& locale) {
    // rfind with position 0 tests the start of the text only, so "C.UTF-8" matches. The comparison
    // keeps case and needs the dot, so "ca_ES" does not match.
    return locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0;
}

// The old value is released before the new string is built, since the result may still hold a
// reference. The length is passed along, so the text's end is not searched for.
void SetString(RValue& result, const std::string& text) {
    RValue_Free(&result);
    RValue_CreateStringLen(&result, text.data(), text.size());
}
// The assignment overwrites the whole value, so a string or array still held there has to be
// released first or its reference would be lost.
void SetPtr(RValue& result, void* p) {
    RValue_Free(&result);
    result = RValue_MakePtr(p);
}

// The microsecond clock as a real. A double holds whole numbers exactly up to 2^53, which is about
// 285 years of microseconds.
void F_GetTimer(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(&result, double(Timing_Time()));
}
// An empty configuration name in the game header is reported as "Default", so a script does not
// get an empty text here.
void F_OsGetConfig(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetString(result, g_GameHeader.configName.empty() ? std::string("Default") : g_GameHeader.configName);
}
// Builds a new map on each call and returns its id. Nothing here destroys the map, so the calling
// script has to do it, or every call leaves one more behind.
void F_OsGetInfo(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const int id = DS_MapCreate();
    // The display adapter as OpenGL names it, and the context that stands for the device (the window's drawable for
    // its swap chain); without a graphics device the adapter keys are left out.
    if (GpuDevice_Exists()) {
        // Read only inside the device check, because the adapter's data is asked of an existing
        // graphics device.
        const GpuDeviceInfo& gpu = GpuDevice_Info();
        // Without a vendor the renderer stands alone, which avoids a leading space in the
        // description.
        const std::string description = gpu.vendor.empty() ? gpu.renderer : gpu.vendor + " " + gpu.renderer;
        DS_MapAddString(id, "video_adapter_description", description.c_str());
        // The keys carry Direct3D names, but the values are the OpenGL context (for both device
        // and context) and the main window. An extension that takes these pointers must not use
        // them as Direct3D objects.
        DS_MapAddPointer(id, "video_d3d11_device", GpuDevice_NativeContext());
        DS_MapAddPointer(id, "video_d3d11_context", GpuDevice_NativeContext());
        DS_MapAddPointer(id, "video_d3d11_swapchain", PlatformSys_MainWindow());
    }
    std::string udid = SecureMap_MachineId();
    // The limit counts bytes, not characters; an id of 2047 bytes or fewer is kept whole.
    if (udid.size() > 2047) udid.resize(2047);
    DS_MapAddString(id, "udid", udid.c_str());
    // Decided by the pointer size of the running program, not by the system: a 32-bit build on a
    // 64-bit system reports 0.
    DS_MapAddReal(id, "is64bit", sizeof(void*) == 8 ? 1.0 : 0.0);
    // Taken once into a local, so the three texts below come from the same reading and stay alive
    // while their pointers are in use.
    const PlatformOsInfo os = PlatformSys_OsInfo();
    DS_MapAddString(id, "os_name", os.prettyName.c_str());
    DS_MapAddString(id, "kernel_name", os.sysname.c_str());
    DS_MapAddString(id, "kernel_release", os.release.c_str());
    RValue_SetReal(&result, double(id));
}
// The answer can be "--" when the locale's language is not in the table.
void F_OsGetLanguage(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetString(result, OsQuery_LanguageForLocaleName(PlatformSys_LocaleName()));
}
// The answer can be an empty text when the locale names no usable region.
void F_OsGetRegion(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetString(result, OsQuery_RegionForLocaleName(PlatformSys_LocaleName()));
}
// The fixed answer 0 shared by Quib_GetPlatform, Quib_GetCPUDetails, Quib_GetSessionKey and
// code_is_compiled; changing it changes all four.
void F_Zero(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(&result, 0.0); }
void F_MinusOne(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(&result, -1.0); }
// Serves both the request and the check. The permission name is read as a string and dropped, and
// the answer is 0 whatever was asked.
void F_Permission(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    (void)Arg_GetString(args, argc, 0);
    RValue_SetReal(&result, 0.0);
}

void F_DpiX(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(&result, PlatformSys_DpiX()); }
void F_DpiY(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(&result, PlatformSys_DpiY()); }

// The GUI transform worked out again for the new settings.
void GuiChanged() { Draw_GuiSettingsChanged(); }
// Fixes the GUI size and clears what an earlier display_set_gui_maximise left behind, so old
// scales and offsets do not carry over into the new size.
void F_SetGuiSize(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // A negative size is stored as it comes and later counts as none set: after
    // display_set_gui_size(-1, -1) the two getters report the base size again.
    g_GuiSize.width = Arg_GetInt32(args, argc, 0);
    g_GuiSize.height = Arg_GetInt32(args, argc, 1);
    g_GuiSize.maximise = false;
    g_GuiSize.xOffset = g_GuiSize.yOffset = GUI_OFFSET_UNSET;
    g_GuiSize.xScale = g_GuiSize.yScale = 1.0f;
    // Comes after all fields are written, because the transform is worked out from g_GuiSize as a
    // whole.
    GuiChanged();
    RValue_SetReal(&result, 0.0);
}
// Writes every default first and then replaces only what the call supplies, so nothing from an
// earlier call survives. The result is not written.
void F_SetGuiMaximise(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    g_GuiSize.maximise = true;
    g_GuiSize.xOffset = g_GuiSize.yOffset = GUI_OFFSET_UNSET;
    g_GuiSize.xScale = g_GuiSize.yScale = 1.0f;
    // Minus one marks the size as not set, which sends F_GuiWidth and F_GuiHeight to the base
    // size.
    g_GuiSize.width = g_GuiSize.height = -1;
    // Each argument is tested on its own: a call with (2, 2) sets both scales to 2 and leaves both
    // offsets at GUI_OFFSET_UNSET.
    if (argc > 0) g_GuiSize.xScale = Arg_GetFloat(args, argc, 0);
    if (argc > 1) g_GuiSize.yScale = Arg_GetFloat(args, argc, 1);
    if (argc > 2) g_GuiSize.xOffset = Arg_GetFloat(args, argc, 2);
    if (argc > 3) g_GuiSize.yOffset = Arg_GetFloat(args, argc, 3);
    GuiChanged();
}
void F_GuiWidth(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Zero counts as a set size and is returned as 0; only a negative value falls through to the
    // base width.
    if (g_GuiSize.width >= 0) return RValue_SetReal(&result, g_GuiSize.width);
    RValue_SetReal(&result, GuiBaseWidth());
}
void F_GuiHeight(RValue& result, CInstance*, CInstance*, int, RValue*) {
    if (g_GuiSize.height >= 0) return RValue_SetReal(&result, g_GuiSize.height);
    RValue_SetReal(&result, GuiBaseHeight());
}

void F_WindowHasFocus(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(&result, PlatformSys_WindowHasFocus() ? 1.0 : 0.0);
}
void F_NetworkConnected(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(&result, PlatformSys_IsNetworkConnected() ? 1.0 : 0.0);
}
// The argument is converted and then dropped: no power setting changes and the result is not
// written.
void F_PowersaveEnable(RValue&, CInstance*, CInstance*, int argc, RValue* args) { (void)Arg_GetBool(args, argc, 0); }
// Orientations do not exist on this platform: the flag is read and nothing changes.
void F_LockOrientation(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    (void)Arg_GetReal(args, argc, 0);
    RValue_SetReal(&result, 0.0);
}

void F_ClipboardHasText(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(&result, PlatformSys_ClipboardHasText() ? 1.0 : 0.0);
}
void F_ClipboardGetText(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetString(result, PlatformSys_ClipboardGetText());
}
void F_ClipboardSetText(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const char* text = Arg_GetString(args, argc, 0);
    // A null text becomes an empty one, so the platform call gets a valid pointer in either case.
    PlatformSys_ClipboardSetText(text ? text : "");
}
// The same pointer that os_get_info stores under "video_d3d11_swapchain".
void F_WindowHandle(RValue& result, CInstance*, CInstance*, int, RValue*) { SetPtr(result, PlatformSys_MainWindow()); }
void F_WindowDevice(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The OpenGL context the graphics device draws with.
    SetPtr(result, GpuDevice_NativeContext());
}

// The language part of a POSIX locale name, lower-cased; "" when it is not two or three letters.
std::string LanguagePart(const std::string& locale) {
    // Collects letters up to the first separator: "pt_BR.UTF-8" stops at the underscore and gives
    // "pt", and "zh-Hans" gives "zh".
    std::string lang;
    for (char c : locale) {
        if (c == '_' || c == '.' || c == '@' || c == '-') break;
        // One character that is not a letter before the separator rejects the whole name. The cast
        // is needed because isalpha is undefined for negative char values.
        if (!std::isalpha(static_cast<unsigned char>(c))) return "";
        lang += char(std::tolower(static_cast<unsigned char>(c)));
    }
    // Checked after the loop, so a long word such as "english" gives an empty text instead of
    // being cut to its first letters.
    return lang.size() >= 2 && lang.size() <= 3 ? lang : "";
}

bool GetOsType(QBObjectBase*, int, RValue* r) {
    *r = RValue_MakeReal(6); // os_linux
    return true;
}
// Shared by os_device and os_browser.
bool GetMinusOne(QBObjectBase*, int, RValue* r) {
    *r = RValue_MakeReal(-1);
    return true;
}
bool GetOsVersion(QBObjectBase*, int, RValue* r) {
    // The platform is asked once, on the first read of os_version; later reads reuse the stored
    // number.
    static const int version = PlatformSys_OsVersion();
    *r = RValue_MakeReal(version);
    return true;
}
// Worked out on each read, so a resized window shows in the variable at once.
bool GetBrowserWidth(QBObjectBase*, int, RValue* r) {
    *r = RValue_MakeReal(ClientWidth());
    return true;
}
bool GetBrowserHeight(QBObjectBase*, int, RValue* r) {
    *r = RValue_MakeReal(ClientHeight());
    return true;
}

} // namespace

void InitOSVariables() {
    Variable_BuiltIn_Define("os_type", GetOsType, nullptr);
    Variable_BuiltIn_Define("os_device", GetMinusOne, nullptr);
    Variable_BuiltIn_Define("os_version", GetOsVersion, nullptr);
    Variable_BuiltIn_Define("os_browser", GetMinusOne, nullptr);
    Variable_BuiltIn_Define("browser_width", GetBrowserWidth, nullptr);
    Variable_BuiltIn_Define("browser_height", GetBrowserHeight, nullptr);
}

// Passes the function on instead of calling it, so the variable table's own registration decides
// when the variables are defined.
void OsQuery_Install() { Variable_BuiltIn_AddRegistrar(InitOSVariables); }

std::string OsQuery_LanguageForLocaleId(uint32_t localeId) {
    // The low ten bits are the primary language and the rest is the regional variant: 0x0409 gives
    // 0x09, which finds "en", and 0x0416 gives 0x16, which finds "pt".
    const uint32_t primary = localeId & 0x3ff;
    for (const LanguageRow& row : kLanguages)
        if (row.id == primary) return row.code;
    // Two dashes stand for an unknown language in both lookups.
    return "--";
}

std::string OsQuery_LanguageForLocaleName(const std::string& locale) {
    // Has to come before LanguagePart, which refuses "C" as too short and "POSIX" as too long;
    // without this test they would give "--" instead of "en".
    if (IsNeutralLocale(locale)) return "en";
    std::string lang = LanguagePart(locale);
    // Norwegian Bokmål and Nynorsk share the table's Norwegian row.
    if (lang == "nb" || lang == "nn") lang = "no";
    if (lang.empty()) return "--";
    // Here the code itself is compared, so "hsb" finds its own row although it shares its id with
    // "dsb".
    for (const LanguageRow& row : kLanguages)
        if (lang == row.code) return row.code;
    return "--";
}

// Takes what stands between the first underscore and the encoding or modifier, in upper case:
// "pt_BR.UTF-8" gives "BR", and "en" gives an empty text.
std::string OsQuery_RegionForLocaleName(const std::string& locale) {
    if (IsNeutralLocale(locale)) return "US";
    // Only an underscore starts a region here, whereas LanguagePart also ends a language at a
    // hyphen.
    const size_t sep = locale.find('_');
    if (sep == std::string::npos) return "";
    std::string region;
    for (size_t i = sep + 1; i < locale.size(); ++i) {
        const char c = locale[i];
        if (c == '.' || c == '@') break;
        // Digits are allowed, so "es_419" gives "419". Any other sign rejects the whole region, as
        // the second underscore does in "zh_Hant_TW".
        if (!std::isalnum(static_cast<unsigned char>(c))) return "";
        region += char(std::toupper(static_cast<unsigned char>(c)));
    }
    // Ten characters still pass, eleven give an empty text.
    return region.size() <= 10 ? region : "";
}

void InitOsQueryFunctions() {
    Function_Add("Quib_GetTimer", F_GetTimer, 0, false);
    Function_Add("Quib_GetPlatform", F_Zero, 0, false);
    Function_Add("Quib_GetDevice", F_MinusOne, 0, false);
    Function_Add("Quib_GetCPUDetails", F_Zero, 0, false);
    Function_Add("Quib_GetConfig", F_OsGetConfig, 0, false);
    Function_Add("Quib_GetSessionKey", F_Zero, 0, false);
    Function_Add("get_timer", F_GetTimer, 0, false);
    Function_Add("os_get_config", F_OsGetConfig, 0, false);
    Function_Add("os_get_info", F_OsGetInfo, 0, false);
    Function_Add("os_get_language", F_OsGetLanguage, 0, false);
    Function_Add("os_get_region", F_OsGetRegion, 0, false);
    Function_Add("os_request_permission", F_Permission, 1, false);
    Function_Add("os_check_permission", F_Permission, 1, false);
    Function_Add("code_is_compiled", F_Zero, 0, false);

    Function_Add("display_get_dpi_x", F_DpiX, 0, false);
    Function_Add("display_get_dpi_y", F_DpiY, 0, false);
    Function_Add("display_set_gui_size", F_SetGuiSize, 2, false);
    Function_Add("display_get_gui_width", F_GuiWidth, 0, false);
    Function_Add("display_get_gui_height", F_GuiHeight, 0, false);
    // Up to four arguments (x scale, y scale, x offset, y offset), each optional; registered with two.
    Function_Add("display_set_gui_maximise", F_SetGuiMaximise, 2, false);
    Function_Add("display_set_gui_maximize", F_SetGuiMaximise, 2, false);
}

// Kept apart from InitOsQueryFunctions because InitQuibFunctions registers it later, after the
// social built-ins and Quib_RegisterOsIsPaused.
void OsQuery_RegisterWindowHasFocus() { Function_Add("window_has_focus", F_WindowHasFocus, 0, false); }

// InitQuibFunctions places this group between the hash and the analytics built-ins.
void InitDeviceServiceFunctions() {
    Function_Add("os_is_network_connected", F_NetworkConnected, 0, false);
    Function_Add("os_powersave_enable", F_PowersaveEnable, 1, false);
    Function_Add("os_lock_orientation", F_LockOrientation, 1, false);
}

void OsQuery_RegisterWindowNames() {
    Function_Add("window_handle", F_WindowHandle, 0, false);
    Function_Add("window_device", F_WindowDevice, 0, false);
}

void OsQuery_RegisterClipboardNames() {
    Function_Add("clipboard_has_text", F_ClipboardHasText, 0, false);
    Function_Add("clipboard_set_text", F_ClipboardSetText, 1, false);
    Function_Add("clipboard_get_text", F_ClipboardGetText, 0, false);
}
