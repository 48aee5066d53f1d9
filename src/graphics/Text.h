// Text.h: text drawing and layout: the text state (current font, alignments, the default font), splitting a string
// into lines at line breaks and at a wrap width, placing the lines by the alignments, and the cores of the
// draw_text family and of string_width and string_height.
//
// Lines: the UTF-8 text decoded into 32-bit characters in one buffer, each line ended in place by a 0. CR LF and
// LF CR count as one break, two LFs make an empty line between them, and a break at the very end adds no line. In
// the older runtime mode "#" breaks a line and "\#" stands for a literal "#". With a wrap width, a line ends before
// the character whose advance takes it past the width, moved back to the last space (a word wider than the width
// stays whole on its own line); spaces leading a line are kept but not measured, break spaces ending one are cut.
//
// A negative separation means the font's height; a negative width means no wrapping. Angles are degrees. The
// default font (the current font -1) is made when first needed: in the newer runtime mode a monospaced face (the
// DejaVu Sans Mono of the fonts-dejavu-core package) rasterised at 11 points; in the older mode, or when that
// file is missing, the "debug" font of the built-in character sheet. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CFontQV;

struct TextLines {
    std::vector<uint32_t> buffer;
    std::vector<size_t> starts; // where each line begins in the buffer
    size_t Count() const { return starts.size(); }
    const uint32_t* Line(size_t i) const { return buffer.data() + starts[i]; }
};

void Text_SetFont(int index);
void Text_SetHAlign(int align);
void Text_SetVAlign(int align);
int Text_GetFont();
int Text_GetHAlign();
int Text_GetVAlign();
// The current font when it exists, else the default font.
CFontQV* Text_PickFont();
// The default font, made on first call (null only when nothing could be made).
CFontQV* Text_DefaultFont();
// Splits with the font in use measuring the wrap; false when a line could not fit even one character (the console
// was told; the lines found before it are kept).
bool Text_SplitLines(const char* text, int wrapWidth, TextLines* lines);
bool Text_IsBreakSpace(uint32_t c);

void Text_Draw(float x, float y, const char* text, int separation, int width);
void Text_DrawColour(float x, float y, const char* text, int separation, int width, uint32_t c1, uint32_t c2,
                     uint32_t c3, uint32_t c4, float alpha);
void Text_DrawTransformed(float x, float y, const char* text, int separation, int width, float xs, float ys,
                          float angle);
void Text_DrawTransformedColour(float x, float y, const char* text, int separation, int width, float xs, float ys,
                                float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
int Text_GetWidth(const char* text, int width);
int Text_GetHeight(const char* text, int separation, int width);

// Current font -1 and both alignments 0 (the end of a game).
void Text_Reset();
// Deletes the default font, then as Text_Reset.
void Text_Shutdown();

// The default font's face: the file looked for and the font made from it (also the fallback); null when neither
// the file nor the character sheet can be used.
CFontQV* Font_MakeDefault(bool newerRuntime);

// Adds the draw_text family, string_width and string_height, and the text state's built-ins to the "Graphic.."
// phase; the game-end reset and the shutdown step.
void Text_Install();
