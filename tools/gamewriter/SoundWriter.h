// SoundWriter.h: the game-file tool's writers of the sound chunks (SOND, AGRP, AUDO) and of the audio group
// files beside the game (the "sound" and "audiogroup" directives; syntax in SoundWriter.cpp).
#pragma once

#include "gamewriter/GameWriter.h"

// Registers the directives and the chunk writers with the tool's registry.
void SoundRecords_Register();
// A RIFF/WAVE image of sine tones (channel c plays frequency x (1 + c / 4), at half of full scale).
std::vector<uint8_t> SoundWriter_ToneWav(int rate, int channels, int bits, double seconds, double frequency);
