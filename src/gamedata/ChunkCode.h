// ChunkCode.h: the code chunks: strings (STRG), code entries (CODE), variables (VARI), functions (FUNC),
// the global-initialisation list (GLOB) and the game-end list (QVEN).
//
// The readers turn names into variable ids and function indices and write them into the bytecode's
// operand words by following each name's occurrence chain, so the VM never looks a name up while
// running. They run on an image that GameData_Validate accepted; every read is still bounds-checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// String table (kept by the pre-pass).
void STRG_PreRead(const uint8_t* payload, uint32_t size, const uint8_t* image);
int Game_StringCount();
// Text of string `index` (null for a bad index or a zero entry); *length gets its byte length.
const char* Game_String(int index, uint32_t* length = nullptr);
// Index of the first string with this text, -1 when none.
int Game_StringFind(const char* text);

// The CODE list (pre-pass): hands the chunk to the code objects.
void CODE_PreRead(const uint8_t* payload, uint32_t size, const uint8_t* image);
bool Game_CodePresent();
uint32_t Game_CodeCount();

bool VARI_Load(const uint8_t* payload, uint32_t size, const uint8_t* image);
// The newer variable chunk's three counts (globals, instance slots, locals) checked against its size: every
// variable the code names has an entry, so a count far beyond the entries is damage. On refusal, *why holds the
// one-line problem (starting "VARI: ").
bool VARI_CountsFit(const uint8_t* payload, uint32_t size, std::string* why);
// A newer variable entry's id: the variable's slot, which its scope's base is added to; one so large that the sum
// would pass the largest id is damage (*why then holds the one-line problem, starting "VARI: ").
bool VARI_IdFits(const char* name, int32_t id, std::string* why);
bool FUNC_Load(const uint8_t* payload, uint32_t size, const uint8_t* image);
// Every name the variable (VARI) or function (FUNC) chunk lists, in chunk order, without resolving anything (the
// start-up reads them before the readers run). A name the string table cannot give ends the walk.
using ChunkNameVisitor = void (*)(const char* name, void* user);
void VARI_ForEachName(const uint8_t* payload, uint32_t size, ChunkNameVisitor visit, void* user);
void FUNC_ForEachName(const uint8_t* payload, uint32_t size, ChunkNameVisitor visit, void* user);
bool Code_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* image);
// The older layout's opcode rewrite, in place over `length` bytes of code.
void Code_TranslateOldOpcodes(uint8_t* code, uint32_t length);
// The handler index an older-layout opcode (bits 24-28) becomes.
unsigned Code_NewOpcodeOfOld(unsigned old);
// The older-layout form of an instruction word (the game-file tool writes that layout); false when the
// handler has no older form (push.l, push.g, push.b, push.i, popz) or a comparison kind is not 1 to 6.
bool Code_OldWordOfNew(uint32_t word, uint32_t* oldWord);

// GLOB and QVEN lists: code indices.
void GLOB_Load(const uint8_t* payload, uint32_t size);
void QVEN_Load(const uint8_t* payload, uint32_t size);
const std::vector<int32_t>& Game_GlobalInitList();
const std::vector<int32_t>& Game_GameEndList();
// game_end runs the list once; afterwards the count reads -1.
int Game_GameEndCount();
void Game_MarkGameEndRun();

// Variable counts from VARI (the global object is sized by them).
int Game_GlobalVariableCount();
int Game_InstanceVariableCount();
int Game_LocalVariableCount();

// Forgets every table (a new load or shutdown).
void ChunkCode_Reset();
// Takes the string table back from the interpreter (its texts lie in the image about to go).
void ChunkCode_Forget();
