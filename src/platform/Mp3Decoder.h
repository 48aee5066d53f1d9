// Mp3Decoder.h: whole MP3 files decoded to 16-bit PCM by libmpg123. The library is opened on the first file
// (dlopen), not linked: a game without MP3 music never loads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes the file at path into *pcm (interleaved signed 16-bit samples, native order), with its sample rate and
// channel count (1 or 2). Decoding stops before *pcm would pass maxBytes, or at the first damaged frame; what was
// decoded until then is kept. False when the library cannot be loaded or the file cannot be opened as MP3.
bool PlatformMp3_Decode(const char* path, size_t maxBytes, std::vector<uint8_t>* pcm, long* rate, int* channels);
