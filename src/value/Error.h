// Error.h: the script exception type, the runtime-error hook and the name of the built-in being run.
//
// The value layer reports errors through Runtime_Error but never calls the interpreter: the VM installs the full
// handler (object, event, script and line context, the call stack, error-capture mode) with
// Runtime_SetErrorHandler. Until then the default handler throws QBQVLException carrying the message as a string.
//
// Runtime_Error MAY RETURN: in error-capture mode (the debugger's watch expressions, is_nan, is_infinity) the
// handler only raises a flag. Every caller must therefore leave its data consistent after the call and carry on or
// return sensibly; code below never assumes the call does not come back.
#pragma once

#include "value/RValue.h"

// The one native exception type of script exceptions: it carries the thrown value. The exception owns its value
// (copy made with RValue_Copy, released on destruction).
class QBQVLException {
public:
    explicit QBQVLException(const RValue& thrown);
    QBQVLException(const QBQVLException& other);
    QBQVLException& operator=(const QBQVLException& other);
    ~QBQVLException();

    // The thrown value (a string for runtime errors).
    const RValue& Value() const { return m_value; }
    // The thrown value's text when it is a string, else "".
    const char* Text() const;

    RValue m_value;
};

// Size of the buffer Runtime_Error formats its message into (the message is cut to fit).
constexpr int RUNTIME_ERROR_MESSAGE_SIZE = 1024;

// Receives the formatted message (NUL-terminated, at most RUNTIME_ERROR_MESSAGE_SIZE - 1 bytes). It either throws
// (normally QBQVLException) or returns (error-capture mode).
typedef void (*RuntimeErrorHandler)(const char* message);

// Installs the handler; null restores the default (throw QBQVLException with the message). Returns the previous
// handler (never null).
RuntimeErrorHandler Runtime_SetErrorHandler(RuntimeErrorHandler handler);
// The handler that throws QBQVLException carrying the message as a string value.
void Runtime_DefaultErrorHandler(const char* message);

// Formats a printf-style message into 1,024 bytes and hands it to the installed handler. May return (see above).
void Runtime_Error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The name of the built-in function being run, for the argument getters' error texts ("%s argument %d ...").
// The VM's call path sets it around each built-in call (keep the previous value and restore it after); null reads
// as "<unknown>".
extern const char* g_CurrentBuiltinName;

// Sets the current built-in name for the lifetime of the scope and restores the previous one after, also when the
// built-in throws.
class CurrentBuiltinScope {
public:
    explicit CurrentBuiltinScope(const char* name) : m_prev(g_CurrentBuiltinName) { g_CurrentBuiltinName = name; }
    ~CurrentBuiltinScope() { g_CurrentBuiltinName = m_prev; }
    CurrentBuiltinScope(const CurrentBuiltinScope&) = delete;
    CurrentBuiltinScope& operator=(const CurrentBuiltinScope&) = delete;

private:
    const char* m_prev;
};

// The name to print for the current built-in ("<unknown>" when none is set).
inline const char* Runtime_CurrentBuiltinName() { return g_CurrentBuiltinName ? g_CurrentBuiltinName : "<unknown>"; }
