// ini.cpp: libFuzzer target over the INI reader (options.ini, ini_open and ini_open_from_string) and its writer.
//
// Input: the INI text. Whatever was read must write (IniFile_Serialise) to a text that reads back with the same
// sections, keys and values, whose written size IniFile_GetSize tells beforehand, and that writes again to the same
// text after one more round (each round reverses the order).
//   tests/fuzz/run_fuzz.sh build/test/fuzz_ini build/test/qvtool tests/games build/test/fuzz-work -runs=2000
#include "FuzzSupport.h"

#include "foundation/Ini.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "INI: %s\n%s\n", what, text.c_str());
    std::abort();
}

// Every section and key of `a` is in `b` with the same value, and the other way round.
bool SameContent(const IniFile& a, const IniFile& b) {
    auto count = [](const IniFile& ini) {
        size_t n = 0;
        for (const IniSection* s = ini.Sections(); s; s = s->next) {
            ++n;
            for (const IniKey* k = s->keys; k; k = k->next) ++n;
        }
        return n;
    };
    if (count(a) != count(b)) return false;
    for (const IniSection* s = a.Sections(); s; s = s->next) {
        if (!IniFile_FindSection(b, s->name.c_str())) return false;
        for (const IniKey* k = s->keys; k; k = k->next) {
            const char* v = IniFile_ReadString(b, s->name.c_str(), k->key.c_str(), nullptr);
            if (!v || k->value != v) return false;
        }
    }
    return true;
}

fuzz::Seeds MakeSeeds() {
    fuzz::Seeds seeds = {
        "[a]\r\nx=1\r\ny = 'two words' ; c\r\n[b]\r\nz=\r\n",
        "\xEF\xBB\xBF; comment\n[Windows]\nSleepMargin=10\n# more\n[s]\nk=\"quoted ; kept\" trailing\n",
        "junk\n[s]\nk=v  ;comment\nj=\"unterminated\r\nstray line\n[broken\nq='single \"inner\"'\n",
    };
    IniFile ini;
    IniFile_WriteString(ini, "texts", "quote", "say \"hi\"");
    IniFile_WriteString(ini, "texts", "both", "it's \"x\"");
    IniFile_WriteString(ini, "texts", "lines", "one\ntwo\r\n");
    IniFile_WriteString(ini, "numbers", "real", "2.500000");
    seeds.push_back(IniFile_Serialise(ini));
    return seeds;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsIfAsked(MakeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    IniFile ini;
    IniFile_FromString(ini, text.c_str());
    for (const IniSection* s = ini.Sections(); s; s = s->next)
        for (const IniKey* k = s->keys; k; k = k->next) {
            (void)IniFile_ReadInt(ini, s->name.c_str(), k->key.c_str(), 0);
            (void)IniFile_ReadReal(ini, s->name.c_str(), k->key.c_str(), 0);
        }
    const size_t size1 = IniFile_GetSize(ini);
    const std::string written = IniFile_Serialise(ini);
    if (size1 != written.size()) Fail("the written size differs from IniFile_GetSize", written);

    IniFile back;
    IniFile_FromString(back, written.c_str());
    if (!SameContent(ini, back)) Fail("what was written does not read back the same", written);
    // Two more rounds give the same text again.
    const std::string once = IniFile_Serialise(back);
    IniFile third;
    IniFile_FromString(third, once.c_str());
    if (IniFile_Serialise(third) != written) Fail("the written form is not stable", written);
    return 0;
}
