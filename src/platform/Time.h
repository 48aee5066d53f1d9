// Time.h: calendar conversions between seconds since 1970-01-01 UTC and broken-down time, local or UTC.
//
// The date built-ins reach the operating system's time-zone rules only through these functions.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// Seconds since 1970-01-01 00:00 UTC to a broken-down time in the local time zone (local = true) or in UTC.
// False when the system cannot convert the time.
bool PlatformTime_ToFields(int64_t seconds, bool local, std::tm* out);

// A broken-down time (normalised in place: month 13 becomes January of the next year and so on) back to seconds
// since 1970-01-01 00:00 UTC. Local fields let the system decide daylight saving when tm_isdst is -1. False when the
// system cannot convert the fields.
bool PlatformTime_FromFields(std::tm* fields, bool local, int64_t* seconds);

// The fields formatted with strftime under the user's default locale (the process locale is not touched); ""
// when the text does not fit in `capacity` bytes.
std::string PlatformTime_Format(const std::tm& fields, const char* format, size_t capacity);

// The system clock in whole seconds since 1970-01-01 00:00 UTC.
int64_t PlatformTime_Now();
