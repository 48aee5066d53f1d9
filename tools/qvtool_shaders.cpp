// qvtool_shaders.cpp: the tool writes "shader" directives as the SHDR chunk (syntax at the top of
// tools/gamewriter/ShaderWriter.cpp).
#include "gamewriter/ShaderWriter.h"

[[maybe_unused]] static const bool s_shaderRecordsWriter = (ShaderRecords_Register(), true);
