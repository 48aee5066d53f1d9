// UrlFamily.h: url_open and its relatives, which hand a web address, a mail address or one of the game's own files
// to the user's browser.
//
// Linux has no registry of file handlers, so the browser is found the way desktop programs find it: the BROWSER
// environment variable (its first entry, a command in which "%1" or "%s" marks where the address goes; without a
// mark the address is appended), else the desktop's opener (xdg-open). The address always travels as one argument
// of the program: it can never add options or further commands.
#pragma once

#include <string>
#include <vector>

// Turns every '\' into '/' and removes one '/' of every "//" that starts the text or does not follow a ':'
// (repeatedly: three slashes in a row become one; the two after a scheme's ':' stay).
std::string Url_Normalise(const std::string& url);

// Builds the program and its arguments from a browser command and an address: a command starting with a double
// quote ends its program at the closing quote, any other at its first blank; the rest is split into arguments
// (blanks separate, double quotes group). The first "%1" or "%s" is replaced by the address; with neither, the
// address is one more argument. False when the command names no program.
bool Url_BuildCommand(const std::string& command, const std::string& url, std::string& program,
                      std::vector<std::string>& arguments);

// The text that the process helpers' argument splitter reads back as exactly this one argument.
std::string Url_QuoteArgument(const std::string& argument);

// Starts the browser on the address; 0 when it started. On a failure writes the reason on the debug console,
// reports the runtime error "Could not launch openUrl" and returns 1 (when errors are only logged).
int Platform_OpenURL(const char* url);

// Registers url_open, url_open_ext, url_open_full, url_get_domain and their maker-prefixed aliases.
void InitUrlFunctions();
