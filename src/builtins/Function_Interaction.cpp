// Function_Interaction.cpp: the high-score built-ins over the table of the ten best scores (runner/Hiscore.h); the
// family's registrar ends the file.
#include "builtins/InteractionFamily.h"

#include "runner/Hiscore.h"

namespace {

#define IA_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

IA_BUILTIN(F_HighscoreAdd)
{
    const char* name = Arg_GetString(args, argc, 0);
    HighScore_Add(name, Arg_GetInt32(args, argc, 1));
}

IA_BUILTIN(F_HighscoreClear) { Highscore_Clear(); }

// A place without a name, or outside 1 to 10, gives the empty string.
IA_BUILTIN(F_HighscoreName)
{
    const std::optional<std::string> name = HighScore_GetName(Arg_GetInt32(args, argc, 0));
    RValue_SetString(&result, name ? name->c_str() : "");
}

IA_BUILTIN(F_HighscoreValue) { result = RValue_MakeReal(HighScore_GetValue(Arg_GetInt32(args, argc, 0))); }

} // namespace

void InitInteractionFunctions()
{
    Function_Add("highscore_add", F_HighscoreAdd, 2, false);
    Function_Add("highscore_clear", F_HighscoreClear, 0, false);
    Function_Add("highscore_name", F_HighscoreName, 1, false);
    Function_Add("highscore_value", F_HighscoreValue, 1, false);
}
