// Convert.h: conversions of a value to a machine value for built-ins and the interpreter (bool, int32, int64, real,
// pointer, hash key). A wrong kind is reported through Runtime_Error with a short kind-specific text; in
// error-capture mode the conversion returns 0 (false, 0.0, null).
#pragma once

#include <cstdint>

#include "value/RValue.h"

bool RValue_ToBool(const RValue* v);
int32_t RValue_ToInt32(const RValue* v);
int64_t RValue_ToInt64(const RValue* v);
double RValue_ToReal(const RValue* v);
int64_t RValue_ToPtr(const RValue* v);
uint32_t RValue_ToHashKey(const RValue* v);

// Truncation of a double toward zero as the machine does it: NaN and values outside the range give the "integer
// indefinite" value (INT32_MIN / INT64_MIN). Used where a conversion is defined as "truncated to 32 / 64 bits".
int32_t Real_TruncToInt32(double d);
int64_t Real_TruncToInt64(double d);

// The CRC-32 register (reflected 0xEDB88320, initial 0xFFFFFFFF, no final complement) over bytes.
uint32_t Value_Crc32(const void* data, size_t len);
