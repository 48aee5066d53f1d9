// qvtool_paths.cpp: the tool writes "path" directives as the PATH chunk (syntax at the top of
// tools/gamewriter/PathWriter.cpp); the runner's reader of the chunk is registered so that its checks know it.
#include "gamewriter/PathWriter.h"
#include "motion/Motion.h"

[[maybe_unused]] static const bool s_pathRecordsWriter = (PathRecords_Register(), Path_RegisterChunkReader(), true);
