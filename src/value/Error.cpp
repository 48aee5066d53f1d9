// Error.cpp: the script exception type and the runtime-error hook with its default handler.
#include "value/Error.h"
#include "foundation/Hooks.h"

#include <cstdarg>
#include <cstdio>

// Carries a runtime error from a printf-style call to the installed handler, and defines the
// exception that the default handler throws. Each exception owns a separate copy of the thrown
// value, so throwing and catching by value cannot release it twice.
const char* g_CurrentBuiltinName = nullptr;

QBQVLException::QBQVLException(const RValue& thrown) : m_value(RValue_MakeUndefined()) {
    RValue_Copy(&m_value, &thrown);
}
QBQVLException::QBQVLException(const QBQVLException& other) : m_value(RValue_MakeUndefined()) {
    RValue_Copy(&m_value, &other.m_value);
}
QBQVLException& QBQVLException::operator=(const QBQVLException& other) {
    // On self-assignment the release below would destroy the value about to be copied.
    if (this != &other) {
        RValue_Free(&m_value);
        RValue_Copy(&m_value, &other.m_value);
    }
    return *this;
}
QBQVLException::~QBQVLException() { RValue_Free(&m_value); }

const char* QBQVLException::Text() const {
    const char* t = RValue_StringText(&m_value);
    return t ? t : "";
}

void Runtime_DefaultErrorHandler(const char* message) {
    RValue v = RValue_MakeUndefined();
    RValue_CreateString(&v, message);
    QBQVLException e(v);
    // The exception already holds its own copy, and nothing after the throw would run.
    RValue_Free(&v);
    throw e;
}

static RuntimeErrorHandler s_ErrorHandler = Runtime_DefaultErrorHandler;
QV_HOOKS(QV_HOOK(s_ErrorHandler));

RuntimeErrorHandler Runtime_SetErrorHandler(RuntimeErrorHandler handler) {
    RuntimeErrorHandler prev = s_ErrorHandler;
    // The stored handler is never null, so Runtime_Error calls it without a test.
    s_ErrorHandler = handler ? handler : Runtime_DefaultErrorHandler;
    return prev;
}

void Runtime_Error(const char* fmt, ...) {
    char message[RUNTIME_ERROR_MESSAGE_SIZE];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    s_ErrorHandler(message);
}
