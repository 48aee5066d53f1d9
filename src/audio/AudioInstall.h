// Plugs the audio engine into the runner: the sound chunks' readers, the output opened and the sounds
// prepared in the game's preparation, the audio tick before every frame, the system status event at the
// start, the built-ins in the "Sound.." phase, every voice stopped at the end of a game, and the engine
// and the output closed first thing at shutdown.
#pragma once

class SoundHardware;

void Audio_Install();
// Registers only the sound chunks' readers (the game-file tool's checks, tests).
void Audio_RegisterChunkReaders();
// The hardware object of the running game (null outside a run); a headless run that put the sound output off
// opens it here, on the first call.
SoundHardware* Audio_Hardware();
// Makes the hardware object and opens the output (the null device when audio is off) unless done.
SoundHardware* Audio_EnsureHardware(bool audioOff);
// Closes the engine, then the output (shutdown, tests).
void Audio_CloseHardware();
