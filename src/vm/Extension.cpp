// Extension.cpp: the package table read from EXTN, binding to native libraries, id-based calls and lookups.
#include "vm/Extension.h"

#include <cstdio>
#include <unordered_map>

#include "foundation/Random.h"
#include "value/RValue.h"
#include "vm/CodeImageReader.h"
#include "vm/Dll.h"

namespace {

// A slot may be null, either for a zero record offset or for a package Extension_Prepare dropped,
// so positions keep matching the chunk's order. Pointers from Extension_GetPackage and each
// function's package field point into this table and die when it is cleared or replaced.
std::vector<std::unique_ptr<CExtensionPackage>> s_Packages;

// The binding of each id. Kept by id in a map: ids come from the game data, and a table indexed up to the highest
// one would let a single large id claim gigabytes.
struct Binding {
    int dllIndex = -1; // -1: the definition failed
    int kind = -1;     // 0: bound to a library function
};
// Filled by Extension_Prepare alone. Loading a new table empties it, so no id can be called
// between a load and the next prepare.
std::unordered_map<int32_t, Binding> s_Bindings;

class ExtnReader {
public:
    explicit ExtnReader(ImageReader reader) : r(std::move(reader)) {}

    bool Read(const uint8_t* payload, uint32_t size, std::vector<std::unique_ptr<CExtensionPackage>>* out) {
        // A chunk too short to hold even the count reads as an empty table, not as an error.
        if (size < 4) return true;
        // Offsets count from the start of the file, so the payload pointer is turned into a file
        // offset and every later read goes through the reader.
        const uint64_t at = uint64_t(payload - r.Base());
        uint32_t count = 0;
        if (!r.U32(at, &count, "EXTN package count")) return false;
        // The product is taken in 64 bits: a count of 0x40000000 would wrap to 0 in 32 bits and
        // pass. A 12-byte chunk has room for 2 packages, since 2 * 4 equals 12 - 4. The
        // subtraction cannot wrap because sizes below 4 returned above.
        if (uint64_t(count) * 4 > size - 4) {
            r.Fail("EXTN: %u packages do not fit in the chunk's %u bytes", count, size);
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t off = 0;
            if (!r.U32(at + 4 + 4 * uint64_t(i), &off, "EXTN package offset")) return false;
            std::unique_ptr<CExtensionPackage> p;
            if (off != 0 && !Package(off, &p)) return false;
            out->push_back(std::move(p));
        }
        return true;
    }

    const std::string& Error() const { return r.Error(); }

private:
    ImageReader r;

    bool Text(uint32_t offset, std::string* out, const char* what) {
        // Offset 0 leaves the target as it was, so a package without a name keeps the temporary
        // one its constructor made.
        if (offset == 0) return true;
        const char* s = r.String(offset, what);
        if (!s) return false;
        *out = s;
        return true;
    }

    // A count of u32 entries at `at`: their range must lie inside the file.
    bool Entries(uint64_t at, uint32_t count, const char* what) {
        return r.Ptr(at, uint64_t(count) * 4, what) != nullptr;
    }

    bool Package(uint32_t off, std::unique_ptr<CExtensionPackage>* out) {
        const uint8_t* p = r.Ptr(off, 16, "EXTN package record");
        if (!p) return false;
        auto pkg = std::make_unique<CExtensionPackage>();
        if (!Text(Image_ReadU32(p), &pkg->name, "EXTN package name") ||
            !Text(Image_ReadU32(p + 4), &pkg->secondText, "EXTN package text") ||
            !Text(Image_ReadU32(p + 8), &pkg->thirdText, "EXTN package text"))
            return false;
        const uint32_t files = Image_ReadU32(p + 12);
        // The whole offset list is checked here, before the loop, which then reads its entries
        // straight from the base pointer. It also stops a corrupt count from growing the vector
        // without limit.
        if (!Entries(uint64_t(off) + 16, files, "EXTN file offsets")) return false;
        for (uint32_t i = 0; i < files; ++i) {
            const uint32_t fo = Image_ReadU32(r.Base() + off + 16 + 4 * uint64_t(i));
            std::unique_ptr<CExtensionFile> f;
            if (fo != 0 && !File(fo, &f)) return false;
            // Null entries are pushed too, so an index into files equals the position in the
            // record.
            pkg->files.push_back(std::move(f));
        }
        *out = std::move(pkg);
        return true;
    }

    bool File(uint32_t off, std::unique_ptr<CExtensionFile>* out) {
        const uint8_t* p = r.Ptr(off, 20, "EXTN file record");
        if (!p) return false;
        auto file = std::make_unique<CExtensionFile>();
        if (!Text(Image_ReadU32(p), &file->fileName, "EXTN file name") ||
            !Text(Image_ReadU32(p + 4), &file->finalName, "EXTN finalisation name") ||
            !Text(Image_ReadU32(p + 8), &file->initName, "EXTN initialisation name"))
            return false;
        file->kind = int32_t(Image_ReadU32(p + 12));
        const uint32_t functions = Image_ReadU32(p + 16);
        if (!Entries(uint64_t(off) + 20, functions, "EXTN function offsets")) return false;
        for (uint32_t i = 0; i < functions; ++i) {
            const uint32_t fo = Image_ReadU32(r.Base() + off + 20 + 4 * uint64_t(i));
            std::unique_ptr<CExtensionFunction> fn;
            if (fo != 0 && !Function(fo, &fn)) return false;
            file->functions.push_back(std::move(fn));
        }
        *out = std::move(file);
        return true;
    }

    bool Function(uint32_t off, std::unique_ptr<CExtensionFunction>* out) {
        const uint8_t* p = r.Ptr(off, 24, "EXTN function record");
        if (!p) return false;
        auto fn = std::make_unique<CExtensionFunction>();
        if (!Text(Image_ReadU32(p), &fn->name, "EXTN function name")) return false;
        fn->id = int32_t(Image_ReadU32(p + 4));
        fn->kind = int32_t(Image_ReadU32(p + 8));
        fn->returnType = int32_t(Image_ReadU32(p + 12));
        if (!Text(Image_ReadU32(p + 16), &fn->externalName, "EXTN external name")) return false;
        const uint32_t args = Image_ReadU32(p + 20);
        if (!Entries(uint64_t(off) + 24, args, "EXTN argument types")) return false;
        // The declared count is kept whole while the types stop at 16: a function with 20
        // arguments gets argCount 20 and 16 stored types. With fewer than 16, the remaining types
        // keep their default, real.
        fn->argCount = int32_t(args);
        for (uint32_t i = 0; i < args && i < uint32_t(EXTENSION_MAX_ARG_TYPES); ++i)
            fn->argTypes[i] = int32_t(Image_ReadU32(p + 24 + 4 * i));
        *out = std::move(fn);
        return true;
    }
};

// Visits the functions in package, file and function order, passing over null records. The visitor
// returns true to go on and false to end the whole walk.
template <typename Visit>
void ForEachFunction(Visit visit) {
    for (const auto& pkg : s_Packages) {
        if (!pkg) continue;
        for (const auto& file : pkg->files) {
            if (!file) continue;
            for (const auto& fn : file->functions)
                if (fn && !visit(*pkg, *fn)) return;
        }
    }
}

} // namespace

CExtensionPackage::CExtensionPackage() {
    char buf[16];
    std::snprintf(buf, sizeof buf, "temp%u", unsigned(Random_NextMod(999)));
    name = buf;
}

bool Extension_Load(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    // The old table goes first, so a failed load leaves no packages rather than the previous
    // game's.
    Extension_Free();
    ImageReader whole = CodeImage_Reader();
    if (whole.Base() != image) whole = ImageReader(); // no image known: every read fails cleanly
    ExtnReader reader(whole);
    // Records are collected here and moved into the shared table only once all of them have been
    // read, so a half-read chunk is never visible.
    std::vector<std::unique_ptr<CExtensionPackage>> packages;
    if (!reader.Read(payload, size, &packages)) {
        CodeImage_SetLoadError(reader.Error());
        return false;
    }
    s_Packages = std::move(packages);
    return true;
}

bool Extension_Prepare() {
    s_Bindings.clear();
    // Only the slot's content is released; the slot stays as null, so the indices of the other
    // packages do not shift.
    for (auto& pkg : s_Packages)
        if (pkg && pkg->name == "QuibGames") pkg.reset();
    for (const auto& pkg : s_Packages) {
        if (!pkg) continue;
        for (const auto& file : pkg->files) {
            if (!file) continue;
            for (const auto& fn : file->functions) {
                if (!fn) continue;
                fn->package = pkg.get();
                bool textArgs[EXTENSION_MAX_ARG_TYPES] = {};
                // Bounded by both limits because argCount may exceed the 16 stored types. Any type
                // code other than text leaves the flag false.
                for (int i = 0; i < EXTENSION_MAX_ARG_TYPES && i < fn->argCount; ++i)
                    textArgs[i] = fn->argTypes[i] == EXTENSION_TYPE_TEXT;
                const int callKind = fn->kind == EXTENSION_KIND_FIRST_STYLE ? 0 : 1;
                const int index = DLL_Define(file->fileName.c_str(), fn->externalName.c_str(), callKind, fn->argCount,
                                             textArgs, fn->returnType == EXTENSION_TYPE_TEXT);
                // A function with a negative id is defined but cannot be called by id. When an id
                // repeats, the later function replaces the earlier binding.
                if (fn->id >= 0) s_Bindings[fn->id] = Binding{index, 0};
            }
        }
    }
    return true;
}

bool Extension_Call(int id, int argc, RValue* args, RValue* result) {
    // find is used because operator[] would add an entry for an unknown id, and that default entry
    // would grow the map.
    const auto it = s_Bindings.find(id);
    if (it == s_Bindings.end() || it->second.kind != 0) return false;
    DLL_Call(it->second.dllIndex, argc, args, result); // real 0 for a definition that failed
    return true;
}

int Extension_FindByName(const char* name) {
    if (!name) return -1;
    int id = -1;
    ForEachFunction([&](const CExtensionPackage&, const CExtensionFunction& fn) {
        if (fn.name != name) return true;
        id = fn.id;
        return false;
    });
    return id;
}

// Reads the declarations, not the bindings, so it also answers before Extension_Prepare and for
// functions whose library was not found.
int Extension_GetArgCount(int id) {
    int count = -100;
    ForEachFunction([&](const CExtensionPackage&, const CExtensionFunction& fn) {
        if (fn.id != id) return true;
        count = fn.argCount;
        return false;
    });
    return count;
}

int Extension_PackageCount() { return int(s_Packages.size()); }

CExtensionPackage* Extension_GetPackage(int index) {
    return index >= 0 && index < int(s_Packages.size()) ? s_Packages[size_t(index)].get() : nullptr;
}

void Extension_CallNoArguments(const CExtensionFunction& function) {
    // Starts as undefined because Extension_Call leaves the result untouched for an unbound id,
    // and RValue_Free below must still receive an initialised value.
    RValue result = RValue_MakeUndefined();
    Extension_Call(function.id, 0, nullptr, &result);
    RValue_Free(&result);
}

void Extension_Free() {
    s_Packages.clear();
    s_Bindings.clear();
}
