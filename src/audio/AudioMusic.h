// MP3 music of the older sound model, played outside the voices on a source of its own, driven by
// multimedia command strings as MCI_command sends them:
//   open "<file>" type mpegvideo alias <name>   decodes the MP3 file (libmpg123) into one AL buffer
//   play <name> [repeat]   pause <name>   resume <name>   stop <name>   seek <name> to start   close <name>
//   setaudio <name> volume to <0..1000>          status <name> mode  ->  "playing", "paused" or "stopped"
//   set <name> ...                               accepted and ignored
// A file name that does not start with '/' or '\' is taken from the game's folder (never outside it).
// Every answer is a text, empty when the command gives none or fails (the failure is logged).
//
// The music operations of the sound hardware layer (Music_OpenAndPlay and the rest) send these commands
// under the aliases "MediaFile1", "MediaFile2" ...
#pragma once
#include <string>

std::string Music_Command(const char* command);
// Closes every open file (shutdown, tests).
void Music_Shutdown();

void Music_OpenAndPlay(const char* path, bool loop);
void Music_SetVolume(float volume);
void Music_Pause();
void Music_Resume();
bool Music_IsPlaying();
bool Music_IsPlayingOrPaused();
void Music_Stop();
int Music_AliasNumber();
