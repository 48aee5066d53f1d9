// qvtool_fonts.cpp: the tool writes "font" and "fontttf" directives as the FONT chunk (syntax at the top of
// tools/gamewriter/FontWriter.cpp).
#include "gamewriter/FontWriter.h"

[[maybe_unused]] static const bool s_fontRecordsWriter = (FontRecords_Register(), true);
