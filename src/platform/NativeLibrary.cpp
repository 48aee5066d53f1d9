// NativeLibrary.cpp: the POSIX dynamic loader behind NativeLibrary_*, and the typed call shapes of NativeCall.
#include "platform/NativeLibrary.h"

#include <cstddef>
#include <utility>

#include <dlfcn.h>

NativeLibrary* NativeLibrary_Open(const char* path, std::string* error) {
    if (!path || !*path) {
        if (error) *error = "no library name";
        return nullptr;
    }
    dlerror(); // drop a reason left by an earlier failure
    // Every symbol bound at once, so a library with an unresolved import fails here rather than in a later call;
    // its symbols stay its own and cannot stand in for the runner's or another library's.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) {
        const char* why = dlerror();
        *error = why ? why : "unknown loader error";
    }
    return static_cast<NativeLibrary*>(handle);
}

void* NativeLibrary_Symbol(NativeLibrary* library, const char* name) {
    if (!library || !name || !*name) return nullptr;
    return dlsym(library, name);
}

void NativeLibrary_Close(NativeLibrary* library) {
    if (library) dlclose(library);
}

namespace {

template <typename R, typename... A>
R CallAs(void* fn, A... a) {
    return reinterpret_cast<R (*)(A...)>(fn)(a...);
}

// Up to four arguments, each a double or a text pointer: the argument list is built one position at a time, so
// every mix gets its own function type (2^N shapes for N arguments).
template <typename R, int N, typename... A>
R CallMixed(void* fn, const NativeCallArg* args, uint32_t textMask, A... a) {
    constexpr int i = int(sizeof...(A));
    if constexpr (i == N) {
        return CallAs<R, A...>(fn, a...);
    } else {
        if (textMask & (1u << i)) return CallMixed<R, N>(fn, args, textMask, a..., args[i].text);
        return CallMixed<R, N>(fn, args, textMask, a..., args[i].real);
    }
}

template <size_t>
using Real = double;

template <typename R, size_t... I>
R CallRealsOf(void* fn, const NativeCallArg* args, std::index_sequence<I...>) {
    return CallAs<R, Real<I>...>(fn, args[I].real...);
}

template <typename R, size_t N>
R CallReals(void* fn, const NativeCallArg* args) {
    return CallRealsOf<R>(fn, args, std::make_index_sequence<N>{});
}

template <typename R>
R CallShape(void* fn, int count, const NativeCallArg* args, uint32_t textMask) {
    switch (count) {
    case 0: return CallMixed<R, 0>(fn, args, textMask);
    case 1: return CallMixed<R, 1>(fn, args, textMask);
    case 2: return CallMixed<R, 2>(fn, args, textMask);
    case 3: return CallMixed<R, 3>(fn, args, textMask);
    case 4: return CallMixed<R, 4>(fn, args, textMask);
    case 5: return CallReals<R, 5>(fn, args);
    case 6: return CallReals<R, 6>(fn, args);
    case 7: return CallReals<R, 7>(fn, args);
    case 8: return CallReals<R, 8>(fn, args);
    case 9: return CallReals<R, 9>(fn, args);
    case 10: return CallReals<R, 10>(fn, args);
    case 11: return CallReals<R, 11>(fn, args);
    case 12: return CallReals<R, 12>(fn, args);
    case 13: return CallReals<R, 13>(fn, args);
    case 14: return CallReals<R, 14>(fn, args);
    case 15: return CallReals<R, 15>(fn, args);
    default: return CallReals<R, 16>(fn, args);
    }
}
static_assert(NATIVE_CALL_MAX_ARGS == 16 && NATIVE_CALL_MAX_MIXED_ARGS == 4, "CallShape lists these shapes");

} // namespace

bool NativeCall(void* fn, int count, const NativeCallArg* args, uint32_t textMask, bool textResult, double* realOut,
                const char** textOut) {
    if (!fn || count < 0 || count > NATIVE_CALL_MAX_ARGS || (count > 0 && !args)) return false;
    const uint32_t used = count >= 32 ? ~0u : (1u << count) - 1;
    textMask &= used;
    if (count > NATIVE_CALL_MAX_MIXED_ARGS && textMask != 0) return false;
    if (textResult) {
        const char* text = CallShape<const char*>(fn, count, args, textMask);
        if (textOut) *textOut = text;
    } else {
        const double real = CallShape<double>(fn, count, args, textMask);
        if (realOut) *realOut = real;
    }
    return true;
}

void NativeCall_Pointers4(void* fn, void* a, void* b, void* c, void* d) {
    if (fn) CallAs<void, void*, void*, void*, void*>(fn, a, b, c, d);
}
