// Builtins.h: hands the built-in families of this folder to the start-up sequence's registration phases.
#pragma once

// Adds InitGameFunctions to the "Game.." phase, InitMathFunctions to the "Math.." phase, the file, file-system and
// INI families to the "File.." phase and InitMiscFunctions to the "Misc.." phase of the start-up sequence
// (Runner_AddRegistrar), and installs the services and the shutdown step below. Call once
// before the runner starts, after the frame loop installed its own registrars (the game family adds only the names
// the frame loop left out); calling again changes nothing.
void Builtins_InstallRegistrars();

// Fills the misc family's services that nothing installed yet from the frame loop and the world: event dispatch to
// an object's handler, the current event, object parents and the built-in variable table.
void Builtins_InstallServices();

// The shutdown step of the file families (installed by Builtins_InstallRegistrars): every file still open is
// closed and written as its own close would write it (binary files, text files open for writing, a changed INI),
// so nothing a game wrote is lost when it ends without closing. Returns true (the shutdown hook form).
bool Builtins_CloseFilesAtShutdown();
