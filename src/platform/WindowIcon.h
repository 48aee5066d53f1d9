// WindowIcon.h: the program's icon, drawn in code: the picture of desktop/quarvelin.svg (the icon the install puts in
// the desktop's icon theme), for the main window's icon.
#pragma once

#include <cstdint>

// The icon's size in pixels (square).
constexpr int WINDOW_ICON_SIZE = 64;

// Draws the icon into WINDOW_ICON_SIZE x WINDOW_ICON_SIZE pixels, rows top-down, 4 bytes a pixel (red, green, blue,
// alpha; straight alpha): a dark rounded square with an orange ring and its tail, edges antialiased.
void WindowIcon_Draw(uint8_t* rgba);
