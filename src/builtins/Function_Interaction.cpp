// Function_Interaction.cpp: the high-score built-ins over the table of the ten best scores (runner/Hiscore.h),
// draw_highscore among them; the family's registrar ends the file.
#include "builtins/InteractionFamily.h"

#include "graphics/Text.h"
#include "runner/Hiscore.h"

#include <cstdio>

namespace {

#define IA_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

IA_BUILTIN(F_HighscoreAdd) {
    const char* name = Arg_GetString(args, argc, 0);
    HighScore_Add(name, Arg_GetInt32(args, argc, 1));
}

IA_BUILTIN(F_HighscoreClear) { Highscore_Clear(); }

// A place without a name, or outside 1 to 10, gives the empty string.
IA_BUILTIN(F_HighscoreName) {
    const std::optional<std::string> name = HighScore_GetName(Arg_GetInt32(args, argc, 0));
    RValue_SetString(&result, name ? name->c_str() : "");
}

IA_BUILTIN(F_HighscoreValue) { result = RValue_MakeReal(HighScore_GetValue(Arg_GetInt32(args, argc, 0))); }

// The ten places in rows (y2 - y1) / 10 apart from y1: each name at x1, its score ending at x2, in the current
// font, alignment, colour and alpha.
IA_BUILTIN(F_DrawHighscore) {
    // Positions in 64 bits: the arguments may be anywhere in the 32-bit range, and their differences and sums are not.
    const int64_t x1 = Arg_GetInt32(args, argc, 0);
    int64_t y = Arg_GetInt32(args, argc, 1);
    const int64_t x2 = Arg_GetInt32(args, argc, 2);
    const int64_t step = (int64_t(Arg_GetInt32(args, argc, 3)) - y) / 10;
    for (int place = 1; place <= 10; ++place, y += step) {
        const std::optional<std::string> name = HighScore_GetName(place);
        Text_Draw(float(x1), float(y), name ? name->c_str() : "", -1, -1);
        char score[256];
        std::snprintf(score, sizeof score, "%d", HighScore_GetValue(place));
        Text_Draw(float(x2 - int64_t(Text_GetWidth(score, -1))), float(y), score, -1, -1);
    }
}

} // namespace

void InitInteractionFunctions() {
    Function_Add("highscore_add", F_HighscoreAdd, 2, false);
    Function_Add("highscore_clear", F_HighscoreClear, 0, false);
    Function_Add("highscore_name", F_HighscoreName, 1, false);
    Function_Add("highscore_value", F_HighscoreValue, 1, false);
    Function_Add("draw_highscore", F_DrawHighscore, 4, false);
}
