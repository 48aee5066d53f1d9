// Options.cpp: the OPTN chunk, the option defaults and "options.ini".
#include "gamedata/Options.h"

#include "foundation/Console.h"
#include "foundation/DebugMarkers.h"
#include "foundation/FileLayer.h"
#include "foundation/Ini.h"
#include "gamedata/Header.h"
#include "vm/CodeImageReader.h"
#include "vm/RuntimeError.h"

#include <cstdlib>
#include <cstring>

// Holds the one global set of options and fills it in layers. Options_SetDefaults puts back the
// starting values, OPTN_Load then overwrites them from the game's chunk, and the INI readers
// replace single values where a key is present. Settings marked in g_OptionsCommandLineSet are
// skipped by the INI readers, so the command line wins over the file. Loading also pushes some
// options out into the error display and the file layer. The last three functions turn stored
// display codes into real values.
GameOptions g_Options;
OptionsCommandLineSet g_OptionsCommandLineSet;

// Resets only part of the structure: the version numbers, the sleep margin, the draw colour and
// the INI settings are not touched and carry over from an earlier load.
void Options_SetDefaults() {
    GameOptions& o = g_Options;
    // Audio, option 23, sandbox off, options 24 and 25 and the text keep their values.
    const bool keep[32] = {false, false, true,  false, false, false, false, false, false, false, false,
                           false, false, false, false, false, false, false, false, false, false, false,
                           false, true,  true,  true,  false, false, true,  false, false, false};
    for (int i = 0; i < 32; ++i)
        if (!keep[i]) o.flag[i] = false;
    o.flag[OPT_SHOWCURSOR] = true;
    o.flag[OPT_ALTENTER] = true;
    for (int i = 10; i <= 14; ++i) o.flag[i] = true;
    o.flag[16] = true;
    o.flag[18] = true;
    o.number1 = 100;
    o.number2 = 0;
    o.number3 = 0;
    o.number4 = 255;
    o.windowColour = 0xFFFFFF;
    o.colourDepth = o.resolution = o.frequency = 0;
    o.constantNames.clear();
    o.constantValues.clear();
    // Errors are shown again from here on, unless the run was started with "-noerrors": whoever said so means the
    // whole run (a display nobody sits at: a dialog would wait for ever).
    g_ErrorDisplay = !g_ErrorNoDialogs;
    // Matches option 21, which the loop above has just cleared; OPTN_Load sets both again from the
    // chunk.
    g_ErrorAbortOnError = false;
}

namespace {
// A std::string must not be built from a null pointer, so a reference without a text becomes "".
std::string Text(ImageReader& r, uint32_t off) {
    const char* s = r.String(off, "OPTN string");
    return s ? s : "";
}
// Copies the bytes instead of casting the pointer, so the offset need not be aligned.
int32_t S32(const uint8_t* p, uint32_t off) {
    int32_t v;
    std::memcpy(&v, p + off, 4);
    return v;
}
} // namespace

// Accepts two layouts. Every refusal returns before the first option is written, so a false result
// leaves g_Options as it was.
bool OPTN_Load(const uint8_t* p, uint32_t size, const uint8_t* /*image*/) {
    GameOptions& o = g_Options;
    if (size < 8) return false;
    ImageReader r = CodeImage_Reader();
    const int version = g_GameHeader.version;
    uint32_t countAt, pairsAt;
    // The sign of the first word picks the layout. A negative word marks the flag-word form;
    // otherwise that same word is already option 0 of the older form, which stores one word per
    // option.
    if (S32(p, 0) < 0) {
        if (Image_ReadU32(p + 4) != 2) return false;
        if (size < 64) return false;
        uint32_t f = Image_ReadU32(p + 8);
        for (int bit = 0; bit < 32; ++bit) {
            // The skipped bits keep what they held before the load. For the others, a flags word
            // of 0x15 turns on options 0, 2 and 4 and turns the rest off.
            if (bit == 19 || bit == 26 || bit == 27 || bit >= 29) continue;
            if (bit == 23 && version < 5) continue;
            o.flag[bit] = (f >> bit) & 1u;
        }
        o.number1 = S32(p, 16);
        o.windowColour = Image_ReadU32(p + 20);
        o.colourDepth = S32(p, 24);
        o.resolution = S32(p, 28);
        o.frequency = S32(p, 32);
        o.number2 = S32(p, 36);
        o.number3 = S32(p, 40);
        o.text = Image_ReadU32(p + 52);
        o.number4 = S32(p, 56) != 0 ? 1 : 0;
        countAt = 60;
        pairsAt = 64;
    } else {
        if (size < 144) return false;
        // Pairs of byte offset and option bit. Most of the gaps are the numbers read further down,
        // such as 20 for number1 and 32 for the window colour; the words at 96, 100 and 120 are
        // not read.
        struct {
            uint32_t at;
            int bit;
        } map[] = {{0, 0},   {4, 1},    {8, 2},    {12, 3},   {16, 4},   {24, 5},   {28, 6},  {36, 7},
                   {52, 8},  {60, 9},   {64, 10},  {68, 11},  {72, 12},  {76, 13},  {80, 14}, {88, 15},
                   {92, 16}, {108, 17}, {116, 18}, {124, 20}, {128, 21}, {132, 22}, {136, 23}};
        for (auto& m : map) {
            if (m.bit == 23 && version < 5) continue;
            o.flag[m.bit] = S32(p, m.at) != 0;
        }
        // These three have no word in this layout, and Options_SetDefaults deliberately leaves
        // them alone, so without this line a previous game's values would stay.
        o.flag[24] = o.flag[25] = o.flag[28] = false;
        o.number1 = S32(p, 20);
        o.windowColour = Image_ReadU32(p + 32);
        o.colourDepth = S32(p, 40);
        o.resolution = S32(p, 44);
        o.frequency = S32(p, 48);
        o.number2 = S32(p, 56);
        o.number3 = S32(p, 84);
        o.text = Image_ReadU32(p + 104);
        o.number4 = S32(p, 112) != 0 ? 1 : 0;
        countAt = 140;
        pairsAt = 144;
    }
    if (g_Header_InAWindow) o.flag[OPT_FULLSCREEN] = false;
    g_ErrorAbortOnError = o.flag[OPT_ABORTERROR];
    // The file layer keeps full paths outside the bundle and the save area refused unless the game turned
    // that off (only the flag-word layout can; the older one always leaves the sandbox on).
    FileLayer_SetSandboxDisabled(o.flag[OPT_SANDBOXOFF]);

    uint32_t n = Image_ReadU32(p + countAt);
    // The product is taken in 64 bits because 0x20000001 * 8 would wrap to 8 in 32 bits and pass.
    // The subtraction cannot wrap, as the size checks above guarantee at least pairsAt bytes.
    if (uint64_t(n) * 8 > size - pairsAt) n = 0; // refused by validation; never read past the chunk
    o.constantNames.clear();
    o.constantValues.clear();
    for (uint32_t i = 0; i < n; ++i) {
        std::string name = Text(r, Image_ReadU32(p + pairsAt + 8 * i));
        std::string value = Text(r, Image_ReadU32(p + pairsAt + 8 * i + 4));
        // The two "@@" names are settings and are not listed among the game's constants, while the
        // version names below are both read and listed.
        if (name == "@@SleepMargin") {
            o.hasSleepMargin = true;
            o.sleepMargin = std::atoi(value.c_str());
        } else if (name == "@@DrawColour") {
            o.hasDrawColour = true;
            // Base 0 lets the text choose its base: "0xFF" gives 255, "255" gives 255 and "010"
            // gives 8.
            o.drawColour = uint32_t(std::strtoul(value.c_str(), nullptr, 0));
        } else {
            if (name == "VersionMajor") o.versionMajor = std::atoi(value.c_str());
            if (name == "VersionMinor") o.versionMinor = std::atoi(value.c_str());
            o.constantNames.push_back(name);
            o.constantValues.push_back(value);
        }
    }
    return true;
}

namespace {
// The words are matched with exact case; "true" falls through to atoi, which gives 0, and so reads
// as false.
bool IniBool(const char* v) {
    if (std::strcmp(v, "True") == 0) return true;
    if (std::strcmp(v, "False") == 0) return false;
    return std::atoi(v) != 0;
}
} // namespace

void Options_ReadIniWindows(const IniFile* ini) {
    if (!ini) return;
    GameOptions& o = g_Options;
    if (!g_OptionsCommandLineSet.vertexBufferMethod) {
        const char* v = IniFile_ReadString(*ini, "Windows", "VertexBufferMethod", nullptr);
        if (v) {
            int m = std::atoi(v);
            // 0 means several buffers, 1 a single one and 2 none. Other numbers change nothing,
            // but text that is not a number counts as 0.
            if (m == 0 || m == 1) {
                o.multipleVertexBuffers = (m == 0);
                o.noVertexBuffer = false;
            } else if (m == 2) {
                o.multipleVertexBuffers = false;
                o.noVertexBuffer = true;
            }
        }
    }
    if (!g_OptionsCommandLineSet.alternateSync) {
        const char* v = IniFile_ReadString(*ini, "Windows", "AlternateSyncMethod", nullptr);
        if (v) o.alternateSync = std::atoi(v) != 0;
    }
    if (!g_OptionsCommandLineSet.sleepMargin) {
        const char* v = IniFile_ReadString(*ini, "Windows", "SleepMargin", nullptr);
        if (v) {
            int m = std::atoi(v);
            o.sleepMargin = m < 1 ? 0 : m;
            o.hasSleepMargin = true;
        }
    }
}

void Options_ReadIni(const IniFile* ini) {
    if (!ini) return;
    Options_ReadIniWindows(ini);
    GameOptions& o = g_Options;
    // Pointers to the fields let one loop serve all four keys; a missing key leaves its field
    // unchanged.
    struct {
        const char* key;
        bool* out;
    } orient[] = {{"OrientLandscape", &o.orientLandscape},
                  {"OrientLandscapeFlipped", &o.orientLandscapeFlipped},
                  {"OrientPortrait", &o.orientPortrait},
                  {"OrientPortraitFlipped", &o.orientPortraitFlipped}};
    for (auto& e : orient) {
        const char* v = IniFile_ReadString(*ini, "DEFAULT", e.key, nullptr);
        if (v) *e.out = IniBool(v);
    }
    if (const char* v = IniFile_ReadString(*ini, "DEFAULT", "Debug", nullptr)) {
        o.debugMode = std::atoi(v) != 0;
        // Replaces the whole set of overlay flags. "Debug=0" does not clear them.
        if (o.debugMode) g_DebugOverlayFlags = DEBUG_OVERLAY_FRAMERATE;
    }
    if (const char* v = IniFile_ReadString(*ini, "DEFAULT", "Trace", nullptr)) o.trace = std::atoi(v) != 0;
    if (const char* v = IniFile_ReadString(*ini, "DEFAULT", "NewDebugger", nullptr))
        o.debuggerWanted = std::atoi(v) != 0;
    if (const char* v = IniFile_ReadString(*ini, "DEFAULT", "debugIP", nullptr)) {
        std::string text = v;
        // The last colon splits host from port, so "myhost:6502" gives "myhost" and 6502. Only
        // this form asks for the debugger, and it does so even after "NewDebugger=0", which is
        // read earlier. Without a colon the port keeps its value.
        size_t colon = text.rfind(':');
        if (colon != std::string::npos) {
            o.debugPort = std::atoi(text.c_str() + colon + 1);
            o.debugHost = text.substr(0, colon);
            o.debuggerWanted = true;
        } else {
            o.debugHost = text;
        }
        DebugConsole->Output("debugIP=%s Port=%d\n", o.debugHost.c_str(), o.debugPort);
    }
}

int Options_ColourDepthBits(int code) { return code == 1 ? 16 : code == 2 ? 32 : 0; }

// Codes count from 1, so code 4 gives 1024 by 768.
void Options_Resolution(int code, int* w, int* h) {
    static const int table[][2] = {{320, 240}, {640, 480}, {800, 600}, {1024, 768}, {1280, 1024}, {1600, 1200}};
    if (code >= 1 && code <= 6) {
        *w = table[code - 1][0];
        *h = table[code - 1][1];
    } else {
        *w = *h = 0;
    }
}

int Options_FrequencyHz(int code) {
    static const int table[] = {60, 70, 85, 100, 120};
    return (code >= 1 && code <= 5) ? table[code - 1] : 0;
}
