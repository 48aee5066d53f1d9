// Plugs the sound hardware layer into the runner: the output opens in the game's preparation (its
// audio step) and closes first thing at shutdown, while the sounds' data is still loaded.
#pragma once

class SoundHardware;

void Audio_InstallHardware();
// The hardware object of the running game (null outside a run).
SoundHardware* Audio_Hardware();
