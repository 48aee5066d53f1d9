// Mp3Decoder.cpp: MP3 decoding over libmpg123 (the only file that includes its header), opened on first use.
#include "platform/Mp3Decoder.h"

#include <mpg123.h>

#include <mutex>

#include "platform/SharedLibrary.h"

namespace {

// The functions of libmpg123 used here, looked up when the library is opened.
struct Mp3Api {
    decltype(&mpg123_init) init = nullptr;
    decltype(&mpg123_new) create = nullptr;
    decltype(&mpg123_param) param = nullptr;
    decltype(&mpg123_open) open = nullptr;
    decltype(&mpg123_getformat) getformat = nullptr;
    decltype(&mpg123_format_none) format_none = nullptr;
    decltype(&mpg123_format) format = nullptr;
    decltype(&mpg123_read) read = nullptr;
    decltype(&mpg123_close) close = nullptr;
    decltype(&mpg123_delete) destroy = nullptr;
};
Mp3Api s_mp3;

constexpr const char* kNames[] = {"libmpg123.so.0", "libmpg123.so", nullptr};

// The header may map a function to its large-file name (mpg123_open to mpg123_open_64): bind the name it compiled to.
#define QV_MP3_NAME(f) QV_MP3_NAME_OF(f)
#define QV_MP3_NAME_OF(f) #f

bool Bind(void* lib) {
    return Platform_Bind(lib, QV_MP3_NAME(mpg123_init), &s_mp3.init) &&
           Platform_Bind(lib, QV_MP3_NAME(mpg123_new), &s_mp3.create) &&
           Platform_Bind(lib, QV_MP3_NAME(mpg123_param), &s_mp3.param) &&
           Platform_Bind(lib, QV_MP3_NAME(mpg123_open), &s_mp3.open) &&
           Platform_Bind(lib, QV_MP3_NAME(mpg123_getformat), &s_mp3.getformat) &&
           Platform_Bind(lib, QV_MP3_NAME(mpg123_format_none), &s_mp3.format_none) &&
           Platform_Bind(lib, QV_MP3_NAME(mpg123_format), &s_mp3.format) &&
           Platform_Bind(lib, QV_MP3_NAME(mpg123_read), &s_mp3.read) &&
           Platform_Bind(lib, QV_MP3_NAME(mpg123_close), &s_mp3.close) &&
           Platform_Bind(lib, QV_MP3_NAME(mpg123_delete), &s_mp3.destroy);
}

// Opened and initialised once; a library that is missing or lacks a function leaves MP3 files undecodable.
bool Load() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        void* lib = Platform_OpenLibrary(kNames, false);
        if (!lib) return;
        if (!Bind(lib) || s_mp3.init() != MPG123_OK) {
            dlclose(lib);
            return;
        }
        ready = true;
    });
    return ready;
}

} // namespace

bool PlatformMp3_Decode(const char* path, size_t maxBytes, std::vector<uint8_t>* pcm, long* rate, int* channels) {
    if (!Load()) return false;
    int error = 0;
    mpg123_handle* handle = s_mp3.create(nullptr, &error);
    if (!handle) return false;
    s_mp3.param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    int encoding = 0;
    *rate = 0;
    *channels = 0;
    if (s_mp3.open(handle, path) != MPG123_OK || s_mp3.getformat(handle, rate, channels, &encoding) != MPG123_OK ||
        *rate <= 0 || (*channels != 1 && *channels != 2)) {
        s_mp3.destroy(handle);
        return false;
    }
    s_mp3.format_none(handle);
    s_mp3.format(handle, *rate, *channels, MPG123_ENC_SIGNED_16);
    uint8_t chunk[16384];
    for (;;) {
        size_t done = 0;
        const int result = s_mp3.read(handle, chunk, sizeof chunk, &done);
        if (pcm->size() + done > maxBytes) break;
        pcm->insert(pcm->end(), chunk, chunk + done);
        if (result == MPG123_NEW_FORMAT) {
            s_mp3.getformat(handle, rate, channels, &encoding);
            continue;
        }
        if (result != MPG123_OK) break;
    }
    s_mp3.close(handle);
    s_mp3.destroy(handle);
    return true;
}
