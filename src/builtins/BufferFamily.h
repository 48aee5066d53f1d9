// BufferFamily.h: the buffer_* built-ins, their registrar, and the id-based writes other subsystems use.
#pragma once

#include <cstdint>

// Registers the buffer_* names (start-up phase "Buffers.."), installs the buffer table's shutdown step and the
// async list's buffer deletion.
void InitBufferFunctions();

// The built-ins other subsystems call directly with their argument arrays.
struct RValue;
class CInstance;
void F_BufferCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_BufferDelete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_BufferSave(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// WriteRaw (kind 1) / Write on the buffer with that id; an invalid id reports "Illegal Buffer Index %d" and gives -1.
int32_t Buffer_WriteRawAt(int32_t id, const void* bytes, int32_t length);
struct BufferValue;
int32_t Buffer_WriteValueAt(int32_t id, int32_t dataType, const BufferValue& value);

// The pending async group state is dropped (game restart, tests); pending requests stay on the async list.
void Buffer_ResetAsyncGroups();
