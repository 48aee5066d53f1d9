// Options.h: the game options (OPTN chunk), the game's own constants, and "options.ini".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IniFile;

// Option flag bits (the newer OPTN layout's flags word; the older layout maps onto the same bits).
enum OptionBit {
    OPT_FULLSCREEN = 0,
    OPT_AUDIO = 2,
    OPT_SHOWCURSOR = 4,
    OPT_CHANGEDISPLAY = 7,
    OPT_ALTENTER = 9,
    OPT_FREEZE = 15,
    OPT_ABORTERROR = 21,
    OPT_UNDEFINEDVAR = 22,
    OPT_SANDBOXOFF = 28
};

struct GameOptions {
    bool flag[32] = {};
    int32_t number1 = 100, number2 = 0, number3 = 0, number4 = 255;
    uint32_t windowColour = 0xFFFFFF;
    int32_t colourDepth = 0, resolution = 0, frequency = 0;
    uint32_t text = 0; // string offset, stored only
    // Game constants (names and value texts; an absent string is "").
    std::vector<std::string> constantNames;
    std::vector<std::string> constantValues;
    int versionMajor = 0, versionMinor = 0;
    // Settings carried as constants.
    bool hasSleepMargin = false;
    int sleepMargin = 10; // milliseconds
    bool hasDrawColour = false;
    uint32_t drawColour = 0xFFFFFF;
    // "options.ini".
    bool multipleVertexBuffers = true, noVertexBuffer = false, alternateSync = false;
    bool orientLandscape = false, orientLandscapeFlipped = false, orientPortrait = false, orientPortraitFlipped = false;
    bool debugMode = false, trace = false, debuggerWanted = false;
    std::string debugHost;
    int debugPort = 0;
};

extern GameOptions g_Options;

// The "options.ini" settings the command line gave already (-multivb or -novb, -manualvsync, -sleepmargin): the
// runner sets these after each parse (Runner_ApplySwitches) and the file's values for them are ignored.
struct OptionsCommandLineSet {
    bool vertexBufferMethod = false, alternateSync = false, sleepMargin = false;
};
extern OptionsCommandLineSet g_OptionsCommandLineSet;

// Resets the options before a load (also the error display: errors are shown again, unless the command line said
// "-noerrors", g_ErrorNoDialogs).
void Options_SetDefaults();
// Reads the OPTN chunk; false for a newer layout whose second word is not 2 (nothing set).
bool OPTN_Load(const uint8_t* payload, uint32_t size, const uint8_t* image);
// "options.ini": the Windows keys, then the DEFAULT keys. Nothing without an INI object.
void Options_ReadIniWindows(const IniFile* ini);
void Options_ReadIni(const IniFile* ini);
// Colour depth, resolution and frequency codes as values (0 when the code leaves them unchanged).
int Options_ColourDepthBits(int code);
void Options_Resolution(int code, int* width, int* height);
int Options_FrequencyHz(int code);
