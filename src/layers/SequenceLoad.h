// SequenceLoad.h: reading sequences from the game data: the SEQN chunk, a sequence record (also the one a sprite
// carries), track records with their tags, owned curves, sub-tracks and keyframe blocks.
//
// The data is untrusted: every offset and count is checked against the file, nesting is bounded, and a malformed
// record stops the load with a message naming what was wrong (CodeImage_LoadError for the chunk).
#pragma once

#include <cstdint>
#include <string>

class CSequence;
class CSequenceBaseTrack;
class CAnimCurve;
class ImageReader;

// Reads the SEQN chunk into the sequence table (the chunk reader registered for "SEQN").
bool Sequence_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* image);
// Fills a sequence from the record at file offset `at`; false with the reader's error on malformed data.
bool Sequence_Load(CSequence* sequence, ImageReader& img, uint64_t at);
// Reads one track record at `*at` and advances past it; null with the reader's error.
CSequenceBaseTrack* SequenceTrack_Load(ImageReader& img, uint64_t* at);
// Reads an embedded curve (header, channels, points) at `*at`: in the curve table or free-standing.
CAnimCurve* AnimCurve_ReadEmbedded(ImageReader& img, uint64_t* at, bool intoTable);
// Turns the event function names of every sequence and its moments into method values, made by the built-in
// "method" unbound (run once the scripts are prepared).
bool Sequence_PrepareEvents();
