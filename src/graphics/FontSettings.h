// FontSettings.h: the settings of fonts added at run time that scripts change before any font is added.
#pragma once

// Whether font_add renders its glyphs anti-aliased (on at start).
bool Font_GetAddAntiAlias();
void Font_SetAddAntiAlias(bool on);
