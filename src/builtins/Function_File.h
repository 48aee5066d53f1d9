// Function_File.h: the text and binary file built-ins (small integer file ids over whole-file records of the file
// layer) and the release of binary files at shutdown.
#pragma once

// Clears both file tables and registers the 21 text and binary file names (start-up phase "File..").
void InitFileTextBinaryFunctions();

// Shutdown: every binary file still open is closed (written back when opened for writing), its entry cleared, and
// the async request list emptied; a text file still open for writing is closed and written too, so what the game
// wrote is not lost. Returns true (the shutdown hook form).
bool File_CloseAllBinary();

// Closes every text and binary file without writing anything back and clears both tables (tests).
void File_ResetTables();
