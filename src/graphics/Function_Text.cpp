// Function_Text.cpp: the draw_text family, string_width and string_height with their _ext forms, and the text
// state's built-ins (draw_set_font, draw_set_halign, draw_set_valign and their getters); the text's place in the
// runner (the release at shutdown).
#include "graphics/Text.h"

#include "graphics/Font.h"
#include "runner/Startup.h"
#include "value/ArgGetters.h"
#include "value/DisplayText.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"

namespace {

// Script built-ins for text: a handler unpacks its arguments by position, converts them and makes
// one call into the Text_ functions, where the font and alignment settings live. The drawing forms
// turn any value into text through ValueText, while the measuring forms read a string through S.
// The plain forms pass -1 where the _ext forms pass integers from the script. Text_Install gives
// RegisterText to the runner, and RegisterText binds script names to handlers with argument counts
// that have to agree with the indices the handlers read.
#define ARGS RValue &result, CInstance *, CInstance *, int argc, RValue *args

float AsFloat(RValue* args, int argc, int i) { return Arg_GetFloat(args, argc, i); }
int AsInt(RValue* args, int argc, int i) { return Arg_GetInt32(args, argc, i); }
// The value is read as a signed integer and its bits are kept in the cast, so -1 becomes
// 0xFFFFFFFF.
uint32_t AsColour(RValue* args, int argc, int i) { return uint32_t(Arg_GetInt32(args, argc, i)); }

// The display text of any value (draw_text(x, y, 12.5) draws "12.50").
struct ValueText {
    TextBuilder text{1024};
    ValueText(RValue* args, int argc, int i) {
        // An index at or past argc appends nothing to the builder, and args is not read there.
        if (i < argc) RValue_ToString(&text, &args[i]);
    }
    // The pointer comes from the member builder, so it must not be used after this object is gone.
    const char* Get() const { return text.Text(); }
};

void F_DrawText(ARGS) {
    (void)result;
    // The ValueText temporary lives until the end of the whole call expression, so its text stays
    // valid while Text_Draw runs. Splitting this into a saved pointer and a later call would leave
    // the pointer dangling.
    Text_Draw(AsFloat(args, argc, 0), AsFloat(args, argc, 1), ValueText(args, argc, 2).Get(), -1, -1);
}

void F_DrawTextExt(ARGS) {
    (void)result;
    Text_Draw(AsFloat(args, argc, 0), AsFloat(args, argc, 1), ValueText(args, argc, 2).Get(), AsInt(args, argc, 3),
              AsInt(args, argc, 4));
}

void F_DrawTextColour(ARGS) {
    (void)result;
    // Indices 3 to 6 are the four colours and 7 is the closing float, which makes the 8 arguments
    // registered below.
    Text_DrawColour(AsFloat(args, argc, 0), AsFloat(args, argc, 1), ValueText(args, argc, 2).Get(), -1, -1,
                    AsColour(args, argc, 3), AsColour(args, argc, 4), AsColour(args, argc, 5), AsColour(args, argc, 6),
                    AsFloat(args, argc, 7));
}

void F_DrawTextExtColour(ARGS) {
    (void)result;
    // The two integers at 3 and 4 push the colours to 5 to 8 and the float to 9.
    Text_DrawColour(AsFloat(args, argc, 0), AsFloat(args, argc, 1), ValueText(args, argc, 2).Get(),
                    AsInt(args, argc, 3), AsInt(args, argc, 4), AsColour(args, argc, 5), AsColour(args, argc, 6),
                    AsColour(args, argc, 7), AsColour(args, argc, 8), AsFloat(args, argc, 9));
}

void F_DrawTextTransformed(ARGS) {
    (void)result;
    // With no layout integers, the three transform floats follow the text directly at 3 to 5; the
    // _ext form reads them at 5 to 7.
    Text_DrawTransformed(AsFloat(args, argc, 0), AsFloat(args, argc, 1), ValueText(args, argc, 2).Get(), -1, -1,
                         AsFloat(args, argc, 3), AsFloat(args, argc, 4), AsFloat(args, argc, 5));
}

void F_DrawTextExtTransformed(ARGS) {
    (void)result;
    Text_DrawTransformed(AsFloat(args, argc, 0), AsFloat(args, argc, 1), ValueText(args, argc, 2).Get(),
                         AsInt(args, argc, 3), AsInt(args, argc, 4), AsFloat(args, argc, 5), AsFloat(args, argc, 6),
                         AsFloat(args, argc, 7));
}

void F_DrawTextTransformedColour(ARGS) {
    (void)result;
    // Transform floats come before colours: 3 to 5, then 6 to 9, then the closing float at 10.
    Text_DrawTransformedColour(AsFloat(args, argc, 0), AsFloat(args, argc, 1), ValueText(args, argc, 2).Get(), -1, -1,
                               AsFloat(args, argc, 3), AsFloat(args, argc, 4), AsFloat(args, argc, 5),
                               AsColour(args, argc, 6), AsColour(args, argc, 7), AsColour(args, argc, 8),
                               AsColour(args, argc, 9), AsFloat(args, argc, 10));
}

void F_DrawTextExtTransformedColour(ARGS) {
    (void)result;
    // This is the longest list, 13 arguments: layout integers, three floats, four colours and a
    // last float at index 12.
    Text_DrawTransformedColour(AsFloat(args, argc, 0), AsFloat(args, argc, 1), ValueText(args, argc, 2).Get(),
                               AsInt(args, argc, 3), AsInt(args, argc, 4), AsFloat(args, argc, 5),
                               AsFloat(args, argc, 6), AsFloat(args, argc, 7), AsColour(args, argc, 8),
                               AsColour(args, argc, 9), AsColour(args, argc, 10), AsColour(args, argc, 11),
                               AsFloat(args, argc, 12));
}

// Turns a null string into "", so the measuring calls below are never handed a null pointer.
const char* S(RValue* args, int argc, int i) {
    const char* s = Arg_GetString(args, argc, i);
    return s ? s : "";
}

// Here -1 fills the place of the line width that string_width_ext takes from the script.
void F_StringWidth(ARGS) { result = RValue_MakeReal(Text_GetWidth(S(args, argc, 0), -1)); }
void F_StringHeight(ARGS) { result = RValue_MakeReal(Text_GetHeight(S(args, argc, 0), -1, -1)); }
// Index 1 is skipped: Text_GetWidth takes no line separation, though the script passes one so that
// both _ext measuring calls share the same argument list.
void F_StringWidthExt(ARGS) { result = RValue_MakeReal(Text_GetWidth(S(args, argc, 0), AsInt(args, argc, 2))); }
void F_StringHeightExt(ARGS) {
    result = RValue_MakeReal(Text_GetHeight(S(args, argc, 0), AsInt(args, argc, 1), AsInt(args, argc, 2)));
}

void F_SetFont(ARGS) {
    (void)result;
    Text_SetFont(AsInt(args, argc, 0));
}
void F_GetFont(ARGS) {
    result = RValue_MakeReal(Text_GetFont());
    (void)args, (void)argc;
}
void F_SetHAlign(ARGS) {
    (void)result;
    Text_SetHAlign(AsInt(args, argc, 0));
}
void F_GetHAlign(ARGS) {
    result = RValue_MakeReal(Text_GetHAlign());
    (void)args, (void)argc;
}
void F_SetVAlign(ARGS) {
    (void)result;
    Text_SetVAlign(AsInt(args, argc, 0));
}
void F_GetVAlign(ARGS) {
    result = RValue_MakeReal(Text_GetVAlign());
    (void)args, (void)argc;
}

// The _color and _colour spellings share one handler, so a change to a handler reaches both names.
void RegisterText() {
    Function_Add("draw_text", F_DrawText, 3, false);
    Function_Add("draw_text_ext", F_DrawTextExt, 5, false);
    Function_Add("draw_text_color", F_DrawTextColour, 8, false);
    Function_Add("draw_text_colour", F_DrawTextColour, 8, false);
    Function_Add("draw_text_ext_color", F_DrawTextExtColour, 10, false);
    Function_Add("draw_text_ext_colour", F_DrawTextExtColour, 10, false);
    Function_Add("draw_text_transformed", F_DrawTextTransformed, 6, false);
    Function_Add("draw_text_ext_transformed", F_DrawTextExtTransformed, 8, false);
    Function_Add("draw_text_transformed_color", F_DrawTextTransformedColour, 11, false);
    Function_Add("draw_text_transformed_colour", F_DrawTextTransformedColour, 11, false);
    Function_Add("draw_text_ext_transformed_color", F_DrawTextExtTransformedColour, 13, false);
    Function_Add("draw_text_ext_transformed_colour", F_DrawTextExtTransformedColour, 13, false);
    Function_Add("string_width", F_StringWidth, 1, false);
    Function_Add("string_height", F_StringHeight, 1, false);
    Function_Add("string_width_ext", F_StringWidthExt, 3, false);
    Function_Add("string_height_ext", F_StringHeightExt, 3, false);
    Function_Add("draw_set_font", F_SetFont, 1, false);
    Function_Add("draw_get_font", F_GetFont, 0, false);
    Function_Add("draw_set_halign", F_SetHAlign, 1, false);
    Function_Add("draw_get_halign", F_GetHAlign, 0, false);
    Function_Add("draw_set_valign", F_SetVAlign, 1, false);
    Function_Add("draw_get_valign", F_GetVAlign, 0, false);
}

} // namespace

void Text_Install() {
    // The fonts are installed first; RegisterText is handed over for the Graphic phase instead of
    // being called here.
    Fonts_Install();
    Runner_AddRegistrar(RegistrationPhase::Graphic, RegisterText);
}
