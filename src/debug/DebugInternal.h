// DebugInternal.h: what the debugger link's files share: the game description, the request answers, the value and
// object encodings, the breakpoint table, stepping and watch evaluation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "debug/DebugWire.h"

struct RValue;
class QBObjectBase;
class CInstance;
struct VMExec;

// ---- game description (DebugGameData.cpp) ----
void Debug_SendGameData(DebugReply& reply);
void Debug_SendQBDebug(DebugReply& reply);

// ---- requests (DebugRequests.cpp) ----
// Answers one sub-command: reads its fields from the request, appends its answer.
void Debug_ReadCommand(uint32_t command, DebugReply& reply, DebugRequest& request);

// ---- encodings (DebugEncode.cpp) ----
void Debug_WriteRValue(DebugReply& reply, const RValue* value);
void Debug_WriteInstanceRef(DebugReply& reply, QBObjectBase* object);
void Debug_WriteInstance(DebugReply& reply, CInstance* inst);
void Debug_WriteStruct(DebugReply& reply, QBObjectBase* object, bool withNames);
void Debug_WriteLocals(DebugReply& reply, const RValue* locals, uint32_t count, bool on);
void Debug_WriteGlobals(DebugReply& reply, bool on);
void Debug_WriteInstanceList(DebugReply& reply, bool on);
void Debug_WritePoolSizes(DebugReply& reply);
void Debug_WriteRenderStates(DebugReply& reply, bool on);
void Debug_WriteSurfaces(DebugReply& reply, bool on);
void Debug_WriteCallStack(DebugReply& reply, VMExec* current, bool on);
// Data-structure kinds of the requests (not the ds_type numbers).
enum : uint32_t { kDbgList = 0, kDbgMap = 1, kDbgStack = 2, kDbgQueue = 3, kDbgPriority = 4, kDbgGrid = 5 };
void Debug_WriteDataStructure(DebugReply& reply, uint32_t kind, int32_t id, int32_t start);
// Stores a string (text non-null) or a real into element `index` (a grid: cell (index, second)); false when the
// kind, id or index is out of range.
bool Debug_SetDataStructureValue(uint32_t kind, int32_t id, int32_t index, int32_t second, const RValue* value);
// The live collector-managed object at this address (an array or struct the debugger was sent), else null. The
// address is compared with the live objects, never followed first.
QBObjectBase* Debug_FindLiveObject(uint64_t address);

// ---- breakpoints, stepping, watches (DebugBreak.cpp) ----
constexpr int kDebugBreakpointCount = 256;
constexpr uint32_t kDebugBreakWord = 0xFFFF0000u;
void Debug_ClearBreakpoints();
void Debug_RestoreBreakpoints();
void Debug_ArmBreakpoints();
// Command 9.
void Debug_ReadBreakpoints(DebugRequest& request);
// Whether the address is an instruction word of a loaded code block (a breakpoint may be set there).
bool Debug_IsInstructionAddress(uint64_t address);
int Debug_BreakpointCount();
void Debug_StartStep(int mode);
// The sum over the runs from the current one outwards of (call depth + 1).
int32_t Debug_CurrentDepth();
// A compiled expression read from the request and run as a watch: the result (the string "Unable to evaluate"
// when it could not be read, resolved or run). The result is the caller's to release.
void Debug_EvaluateWatch(DebugRequest& request, RValue* result);
// Installs the interpreter hooks (break handler, per-instruction step check).
void Debug_InstallVMHooks();
// The interpreter's debugger entries that the link serves (g_VMDebugger): the start-up wait for a debugger to attach
// and send its breakpoints (nothing while no server runs), and a runtime error shown to a connected debugger (false
// when none is connected: the dialog shows it).
void Debug_WaitForDebugger();
bool Debug_ShowError(const char* text);

// A compiled expression (breakpoint condition, watch body) as read from the wire, fix-ups applied.
struct DebugExpression {
    std::string name;
    std::vector<uint8_t> code;
    std::vector<std::string> strings;
    bool unresolved = false; // a variable or function name the game does not know
};
// Reads the expression and patches its code; false when the bytes are malformed (a fix-up or string push that
// points outside the code, a count beyond the bytes present).
bool Debug_ReadExpression(DebugRequest& request, DebugExpression* out);
// Runs an expression; false when it failed (unresolved names, a runtime error).
bool Debug_RunExpression(const DebugExpression& expression, RValue* result);
// Tests and fuzzing replace the runner of expressions (null: the interpreter).
extern bool (*g_DebugExpressionRunner)(const DebugExpression& expression, RValue* result);
