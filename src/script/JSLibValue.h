// JSLibValue.h: small value helpers of the library's native routines: a value released when its scope ends (script
// exceptions travel as C++ exceptions, so every temporary a routine holds across a call into script or a conversion
// must be released on that path too) and element names.
#pragma once

#include <cstdio>

#include "value/RValue.h"

// An owned value, released when it goes out of scope.
struct JSHeldValue {
    RValue v = RValue_MakeUndefined();
    JSHeldValue() = default;
    explicit JSHeldValue(const RValue& owned) : v(owned) {}
    ~JSHeldValue() { RValue_Free(&v); }
    JSHeldValue(const JSHeldValue&) = delete;
    JSHeldValue& operator=(const JSHeldValue&) = delete;
    RValue* operator&() { return &v; }
    const RValue* operator&() const { return &v; }
    uint32_t Kind() const { return RValue_Kind(&v); }
    // Releases the old content and takes a counted copy of `src`.
    void Set(const RValue* src) {
        RValue copy;
        RValue_CopyInto(&copy, src);
        RValue_Free(&v);
        v = copy;
    }
    // Releases the old content and takes `owned` over.
    void Adopt(const RValue& owned) {
        RValue_Free(&v);
        v = owned;
    }
    // Hands the value over (this holder becomes undefined).
    RValue Release() {
        RValue out = v;
        v = RValue_MakeUndefined();
        return out;
    }
};

// The decimal element name of an index.
struct JSIndexName {
    char text[24];
    explicit JSIndexName(uint64_t index) {
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(index));
    }
    operator const char*() const { return text; }
};
