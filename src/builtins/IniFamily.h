// IniFamily.h: the INI built-ins (one INI object open at a time) and their registrar.
#pragma once

#include <string>

// Registers the eleven ini_* names (start-up phase "File..").
void InitIniFunctions();

// Closes the open INI as ini_close does: its text (written to its file first when it was changed and has a name),
// or "" when none is open.
std::string Ini_CloseCurrent();
bool Ini_IsOpen();
