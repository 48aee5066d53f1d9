// OsQueryFamily.h: what a script can ask about the system it runs on (timer, configuration, operating system,
// language and region, network, DPI, window focus), the GUI size settings, and the clipboard and window built-ins.
#pragma once

#include <cstdint>
#include <string>

// The GUI size settings (GuiSizeSettings, g_GuiSize) belong to the display state: graphics/DisplayState.h.
#include "graphics/DisplayState.h"

// The language code for a Windows-style locale identifier (its low 10 bits are the primary language), "--" when the
// primary language is not in the table.
std::string OsQuery_LanguageForLocaleId(uint32_t localeId);
// The language code for a POSIX locale name ("da_DK.UTF-8" -> "da"): the language part when the table knows it,
// "en" for the C and POSIX locales and for an empty name, else "--".
std::string OsQuery_LanguageForLocaleName(const std::string& locale);
// The country part of a POSIX locale name ("da_DK.UTF-8" -> "DK"), "US" for the C and POSIX locales and an empty
// name, "" when the name has no (well-formed) country part.
std::string OsQuery_RegionForLocaleName(const std::string& locale);

// The read-only built-in variables that describe the system: os_type (os_linux, 6), os_device -1, os_version (the
// kernel's major * 65536 + minor), os_browser -1, browser_width and browser_height (the window's client size).
void InitOSVariables();
// Adds InitOSVariables to the built-in variable table's registrars. Called once at program start.
void OsQuery_Install();

// Registrars, each called at its place in the service family's table (Function_Quib.cpp):
void InitOsQueryFunctions();           // the system queries, then the display names
void OsQuery_RegisterWindowHasFocus(); // window_has_focus, right after os_is_paused
void InitDeviceServiceFunctions();     // os_is_network_connected, os_powersave_enable, os_lock_orientation
// Called by the misc family's registrar at their places: window_handle and window_device; clipboard_has_text,
// clipboard_set_text and clipboard_get_text.
void OsQuery_RegisterWindowNames();
void OsQuery_RegisterClipboardNames();
