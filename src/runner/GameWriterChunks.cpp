// GameWriterChunks.cpp: the game-file tool's table of chunk writers and description directives.
//
// To add a chunk: write `bool GameWriter_XXXX(GameBuild&)` in its own file (it appends the payload),
// add it to kWriters in file order, and add the directives it reads to kDirectives.
#include "runner/GameWriter.h"
#include "runner/GameWriterWorld.h"

const std::vector<GameChunkWriter>& GameWriter_ChunkWriters() {
  static const std::vector<GameChunkWriter> kWriters = {
      {"GEN8", GameWriter_GEN8}, {"OPTN", GameWriter_OPTN}, {"STRG", GameWriter_STRG},
      {"CODE", GameWriter_CODE}, {"VARI", GameWriter_VARI}, {"SCPT", GameWriter_SCPT},
      {"FUNC", GameWriter_FUNC}, {"GLOB", GameWriter_GLOB}, {"QVEN", GameWriter_QVEN},
      {"OBJT", GameWriter_OBJT}, {"ROOM", GameWriter_ROOM},
  };
  return kWriters;
}

const std::vector<GameDirectiveInfo>& GameWriter_Directives() {
  // Directives of other chunk writers (their lines are kept in GameBuild::directives).
  static const std::vector<GameDirectiveInfo> kDirectives = {{"object", true}, {"room", true}};
  return kDirectives;
}
