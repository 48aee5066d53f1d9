// qvtool_audio.cpp: the tool writes "sound" and "audiogroup" directives as the SOND, AGRP and AUDO chunks and
// the audio group files (syntax at the top of tools/gamewriter/SoundWriter.cpp); the runner's readers of those
// chunks are registered so that its checks know them.
#include "audio/AudioInstall.h"
#include "gamewriter/SoundWriter.h"

[[maybe_unused]] static const bool s_soundRecordsWriter = (SoundRecords_Register(), Audio_RegisterChunkReaders(), true);
