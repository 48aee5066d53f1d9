// FontWriter.h: the game-file tool's FONT writer (the "font" and "fontttf" directives); syntax at the top of
// FontWriter.cpp.
#pragma once

#include "gamewriter/GameWriter.h"

// Registers the font directives and the FONT writer (after the texture writers, whose entries it points at), and
// the glyph sheets of fontttf lines as generated texture pages.
void FontRecords_Register();
