// MiscFamily.h: the built-ins of the misc family (dates, alarms, variable reflection, events, collector, game speed,
// debug output), shared between their source files and InitMiscFunctions, which registers them all.
#pragma once

#include <cstdint>
#include <ctime>

#include "builtins/BuiltinSupport.h"

// Registers the family's names in their fixed order (start-up phase "Misc..").
void InitMiscFunctions();

// ---- dates ----
// True: calendar fields are read and made in local time; false: in UTC (date_set_timezone).
extern bool date_use_local_time;
// Seconds since 1970 of a date (truncated toward zero); false for NaN and dates beyond the 64-bit range.
bool Date_ToSeconds(double d, int64_t* secs);
// The date of seconds since 1970, with the half-second rounding term.
double Date_FromSeconds(int64_t secs);
// The date's calendar fields, local or UTC per date_use_local_time; false for times before 1970 or after 3000.
bool Date_ToFields(double d, std::tm* out);
// The current time of the system clock as calendar fields, local or UTC (for the current_* built-in variables).
bool Date_NowStruct(std::tm* out);
// Seconds from the start of the year to the moment (month 1-12); 0 for a negative year.
int64_t DateOfYear_Seconds(int64_t year, int month, int64_t day, int64_t hour, int64_t minute, int64_t second);
// A day that exists in that month and year, from 1970 on.
bool DateValid(int day, int month, int year);
// Registers the 43 date names (called by InitMiscFunctions at their place in the order).
void Date_RegisterFunctions();

// ---- services of the layers above the VM that the misc built-ins use ----
// The resources debug_event "ResourceCounts" reports that this layer cannot count itself.
enum class ResourceCountKind {
    DSLists,
    DSMaps,
    DSQueues,
    DSGrids,
    DSPriority,
    DSStacks,
    MPGrids,
    Sprites,
    Surfaces,
    Paths,
    Buffers,
    Fonts,
    AudioEmitters,
    ParticleSystems,
    ParticleTypes,
    ParticleEmitters
};
// The live count of a kind of resource, as its owner keeps it.
int Builtins_ResourceCount(ResourceCountKind kind);

// The calling instance when self is a game instance (object kind 1), else null.
CInstance* Builtin_SelfInstance(CInstance* self);

// Registers the variable reflection names (called by InitMiscFunctions at their place in the order).
void Variable_RegisterFunctions();

#define QV_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

QV_BUILTIN(F_AlarmGet);
QV_BUILTIN(F_AlarmSet);
QV_BUILTIN(F_EventInherited);
QV_BUILTIN(F_EventPerform);
QV_BUILTIN(F_EventUser);
QV_BUILTIN(F_EventPerformObject);
QV_BUILTIN(F_GcCollect);
QV_BUILTIN(F_GcEnable);
QV_BUILTIN(F_GcIsEnabled);
QV_BUILTIN(F_GcGetStats);
QV_BUILTIN(F_GcTargetFrameTime);
QV_BUILTIN(F_GcGetTargetFrameTime);
QV_BUILTIN(F_GameSetSpeed);
QV_BUILTIN(F_GameGetSpeed);
QV_BUILTIN(F_ShowDebugMessage);
QV_BUILTIN(F_ShowDebugOverlay);
QV_BUILTIN(F_DebugEvent);
QV_BUILTIN(F_ExtensionGetString);
QV_BUILTIN(F_ExternalDefine);
QV_BUILTIN(F_ExternalCall);
QV_BUILTIN(F_ExternalFree);
