// FontSettings.cpp: the settings of fonts added at run time.
#include "graphics/FontSettings.h"

namespace {
bool s_AddAntiAlias = true;
} // namespace

bool Font_GetAddAntiAlias() { return s_AddAntiAlias; }
void Font_SetAddAntiAlias(bool on) { s_AddAntiAlias = on; }
