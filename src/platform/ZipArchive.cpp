// ZipArchive.cpp: zip archives over libzip (the only file that includes its headers), opened on first use.
#include "platform/ZipArchive.h"

#include <zip.h>

#include <mutex>

#include "platform/SharedLibrary.h"

namespace {

// The functions of libzip used here, looked up when the library is opened.
struct ZipApi {
    // decltype takes each signature from zip.h without evaluating its operand, so naming the
    // functions here makes no link-time reference to libzip.
    decltype(&zip_error_init) error_init = nullptr;
    decltype(&zip_error_fini) error_fini = nullptr;
    decltype(&zip_error_strerror) error_strerror = nullptr;
    decltype(&zip_source_buffer_create) source_buffer_create = nullptr;
    decltype(&zip_source_free) source_free = nullptr;
    decltype(&zip_open_from_source) open_from_source = nullptr;
    decltype(&zip_close) close = nullptr;
    decltype(&zip_get_num_entries) get_num_entries = nullptr;
    decltype(&zip_get_name) get_name = nullptr;
    decltype(&zip_stat_index) stat_index = nullptr;
    decltype(&zip_fopen_index) fopen_index = nullptr;
    decltype(&zip_fread) fread = nullptr;
    decltype(&zip_fclose) fclose = nullptr;
};
// Bind fills this one pointer at a time and can stop halfway, so s_ready, not a non-null pointer,
// tells whether it may be used.
ZipApi s_zip;

constexpr const char* kDefaultNames[] = {"libzip.so.4", "libzip.so.5", "libzip.so", nullptr};
const char* const* s_names = kDefaultNames;
bool s_ready = false;
// Guards s_names, s_ready and the filling of s_zip; the calls made later through s_zip take no
// lock.
std::mutex s_mutex;

// Stops at the first name the library lacks and returns false, leaving the later pointers as they
// were.
bool Bind(void* lib) {
    return Platform_Bind(lib, "zip_error_init", &s_zip.error_init) &&
           Platform_Bind(lib, "zip_error_fini", &s_zip.error_fini) &&
           Platform_Bind(lib, "zip_error_strerror", &s_zip.error_strerror) &&
           Platform_Bind(lib, "zip_source_buffer_create", &s_zip.source_buffer_create) &&
           Platform_Bind(lib, "zip_source_free", &s_zip.source_free) &&
           Platform_Bind(lib, "zip_open_from_source", &s_zip.open_from_source) &&
           Platform_Bind(lib, "zip_close", &s_zip.close) &&
           Platform_Bind(lib, "zip_get_num_entries", &s_zip.get_num_entries) &&
           Platform_Bind(lib, "zip_get_name", &s_zip.get_name) &&
           Platform_Bind(lib, "zip_stat_index", &s_zip.stat_index) &&
           Platform_Bind(lib, "zip_fopen_index", &s_zip.fopen_index) && Platform_Bind(lib, "zip_fread", &s_zip.fread) &&
           Platform_Bind(lib, "zip_fclose", &s_zip.fclose);
}

} // namespace

// Every other use of s_zip comes after a successful load (an archive exists only then).
bool PlatformZip_Load(std::string* error) {
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_ready) return true;
    void* lib = Platform_OpenLibrary(s_names, false);
    if (!lib) {
        // Read before any other dl call can replace the message; it may be null, and the error
        // then ends after the library name.
        const char* why = dlerror();
        if (error)
            *error = std::string("cannot load the zip library ") + s_names[0] + (why ? std::string(": ") + why : "");
        return false;
    }
    if (!Bind(lib)) {
        if (error) *error = std::string("the zip library ") + s_names[0] + " lacks a function this program uses";
        // Pointers already bound from this handle are stale from here on; s_ready stays false, so
        // the next load binds them all again.
        dlclose(lib);
        return false;
    }
    s_ready = true;
    return true;
}

namespace {
// A PlatformZip is the zip_t itself under an opaque name, which keeps zip.h out of the header.
zip_t* Archive(PlatformZip* a) { return reinterpret_cast<zip_t*>(a); }
} // namespace

void PlatformZip_SetLibraryNames(const char* const* names) {
    std::lock_guard<std::mutex> lock(s_mutex);
    // Only the pointer is kept, so the caller's list must stay alive while loads may still read
    // it.
    s_names = names ? names : kDefaultNames;
    // Makes the next load open and bind again from the new list, even after an earlier success.
    s_ready = false;
}

PlatformZip* PlatformZip_Open(const uint8_t* bytes, size_t size, std::string* error) {
    if (!PlatformZip_Load(error)) return nullptr;
    zip_error_t e;
    s_zip.error_init(&e);
    zip_t* archive = nullptr;
    // The 0 tells libzip not to free the bytes, which stay the caller's.
    if (zip_source_t* src = s_zip.source_buffer_create(bytes, size, 0, &e)) {
        archive = s_zip.open_from_source(src, ZIP_RDONLY, &e);
        // An opened archive owns its source; after a failed open it is still ours to free.
        if (!archive) s_zip.source_free(src);
    }
    // Copied into the string before error_fini, which releases the text.
    if (!archive && error) *error = s_zip.error_strerror(&e);
    s_zip.error_fini(&e);
    return reinterpret_cast<PlatformZip*>(archive);
}

void PlatformZip_Close(PlatformZip* archive) {
    if (archive) s_zip.close(Archive(archive));
}

int64_t PlatformZip_EntryCount(PlatformZip* archive) { return s_zip.get_num_entries(Archive(archive), 0); }

const char* PlatformZip_EntryName(PlatformZip* archive, int64_t index) {
    // A negative index wraps to a huge unsigned one (-1 becomes 18446744073709551615), which
    // libzip rejects as out of range, giving null.
    return s_zip.get_name(Archive(archive), zip_uint64_t(index), 0);
}

bool PlatformZip_EntrySize(PlatformZip* archive, int64_t index, uint64_t* size) {
    zip_stat_t st;
    // A successful stat may still lack the size, so its valid bit is tested too; on false, *size
    // is left untouched.
    if (s_zip.stat_index(Archive(archive), zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return false;
    *size = st.size;
    return true;
}

PlatformZipEntry* PlatformZip_OpenEntry(PlatformZip* archive, int64_t index) {
    return reinterpret_cast<PlatformZipEntry*>(s_zip.fopen_index(Archive(archive), zip_uint64_t(index), 0));
}

int64_t PlatformZip_Read(PlatformZipEntry* entry, void* out, size_t capacity) {
    return s_zip.fread(reinterpret_cast<zip_file_t*>(entry), out, capacity);
}

// zip_fclose returns 0 or an error code, and the entry must not be used after either.
bool PlatformZip_CloseEntry(PlatformZipEntry* entry) { return s_zip.fclose(reinterpret_cast<zip_file_t*>(entry)) == 0; }
