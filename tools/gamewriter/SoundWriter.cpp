// SoundWriter.cpp: the game-file tool's SOND, AGRP and AUDO writers and the audio group files.
//
// Description syntax:
//
//   audiogroup "<name>" [bytes "<file bytes>"]
//       a group of the AGRP chunk, numbered in order (the first is group 0, the game file itself). Each later
//       group that has sounds gets its file "audiogroup<N>.dat" beside the game; "bytes" writes that file
//       with the given bytes instead (a damaged file). No "audiogroup" line: no AGRP chunk.
//   sound <name> [kind N] [file "<name in the bundle>"] [volume V] [group G] [data source]
//   sound -                                   an empty slot of the SOND chunk
//
// Sounds are numbered in the order of their lines. The data source is one of:
//   data "<path>"           a WAV or Ogg file, relative to the description's folder
//   tone RATE CHANNELS BITS SECONDS FREQUENCY   a WAV of sine tones made by the tool
//   bytes "<escaped bytes>" the bytes as given (damaged data)
//   (none)                  no data: the sound's AUDO entry is empty
// The kind is the SOND kind word (0 WAV data decoded at start, 1..99 and 100 played from its own file, 102
// Ogg decoded while playing, 103 Ogg decoded whole at start). A sound played from its own file gets no AUDO
// data: its bytes are written beside the game under its "file" name. A sound of group G above 0 has its data
// in that group's file.
#include "gamewriter/SoundWriter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

struct SoundDesc {
    bool empty = false;
    std::string name, file;
    long kind = 0;
    float volume = 1.0f;
    long group = 0;
    bool hasData = false;
    std::vector<uint8_t> data;
};

struct GroupDesc {
    std::string name;
    bool custom = false;
    std::vector<uint8_t> bytes;
};

bool Number(const std::string& s, double* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    *out = std::strtod(s.c_str(), &end);
    return *end == 0;
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void U32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

void SetU32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(x >> (8 * i));
}

bool ParseSound(GameBuild& b, const GameDirective& d, SoundDesc* s) {
    const auto& t = d.tokens;
    if (t.size() < 2) return b.Error(d.line, "sound needs a name (or - for an empty slot)");
    if (t[1] == "-") {
        s->empty = true;
        return true;
    }
    s->name = t[1];
    s->file = t[1] + ".wav";
    for (size_t i = 2; i < t.size(); ++i) {
        const std::string& k = t[i];
        auto need = [&](size_t n) { return i + n < t.size(); };
        double x = 0;
        if (k == "kind" && need(1) && Number(t[i + 1], &x)) {
            s->kind = long(x);
            ++i;
        } else if (k == "file" && need(1)) {
            s->file = t[++i];
        } else if (k == "volume" && need(1) && Number(t[i + 1], &x)) {
            s->volume = float(x);
            ++i;
        } else if (k == "group" && need(1) && Number(t[i + 1], &x)) {
            s->group = long(x);
            ++i;
        } else if (k == "data" && need(1)) {
            if (!ReadWhole(g_GameWriterSourceDir + t[i + 1], &s->data))
                return b.Error(d.line, "sound " + s->name + ": cannot read " + t[i + 1]);
            s->hasData = true;
            ++i;
        } else if (k == "bytes" && need(1)) {
            s->data.assign(t[i + 1].begin(), t[i + 1].end());
            s->hasData = true;
            ++i;
        } else if (k == "tone" && need(5)) {
            double v[5];
            for (int j = 0; j < 5; ++j)
                if (!Number(t[i + 1 + size_t(j)], &v[j]))
                    return b.Error(d.line,
                                   "sound " + s->name + ": tone takes rate, channels, bits, seconds, frequency");
            if (v[0] < 1000 || v[0] > 192000 || v[1] < 1 || v[1] > 2 || (v[2] != 8 && v[2] != 16) || v[3] <= 0 ||
                v[3] > 60)
                return b.Error(d.line, "sound " + s->name + ": a tone of that format cannot be made");
            s->data = SoundWriter_ToneWav(int(v[0]), int(v[1]), int(v[2]), v[3], v[4]);
            s->hasData = true;
            i += 5;
        } else {
            return b.Error(d.line, "sound " + s->name + ": unknown or incomplete word " + k);
        }
    }
    return true;
}

bool Sounds(GameBuild& b, std::vector<SoundDesc>* out) {
    auto it = b.directives.find("sound");
    if (it == b.directives.end()) return true;
    for (const GameDirective& d : it->second) {
        SoundDesc s;
        if (!ParseSound(b, d, &s)) return false;
        out->push_back(s);
    }
    return true;
}

std::vector<GroupDesc> Groups(GameBuild& b) {
    std::vector<GroupDesc> groups;
    auto it = b.directives.find("audiogroup");
    if (it == b.directives.end()) return groups;
    for (const GameDirective& d : it->second) {
        GroupDesc g;
        g.name = d.tokens.size() > 1 ? d.tokens[1] : "";
        if (d.tokens.size() > 3 && d.tokens[2] == "bytes") {
            g.custom = true;
            g.bytes.assign(d.tokens[3].begin(), d.tokens[3].end());
        }
        groups.push_back(g);
    }
    return groups;
}

bool FromOwnFile(long kind) { return (kind > 0 && kind < 100) || kind == 100; }

// The AUDO index each sound gets within the file that holds its data (its group's).
std::vector<uint32_t> DataIndices(const std::vector<SoundDesc>& sounds, long group) {
    std::vector<uint32_t> index(sounds.size(), 0);
    uint32_t next = 0;
    for (size_t i = 0; i < sounds.size(); ++i)
        if (!sounds[i].empty && sounds[i].group == group) index[i] = next++;
    return index;
}

// Appends an AUDO payload for the sounds of one group to `out`; offsets count from `base` (the position of
// out[0] within its file).
void AudoPayload(const std::vector<SoundDesc>& sounds, long group, std::vector<uint8_t>& out, size_t base) {
    uint32_t count = 0;
    for (const SoundDesc& s : sounds) count += !s.empty && s.group == group;
    const size_t start = out.size();
    U32(out, count);
    const size_t table = out.size();
    for (uint32_t i = 0; i < count; ++i) U32(out, 0);
    uint32_t n = 0;
    for (const SoundDesc& s : sounds) {
        if (s.empty || s.group != group) continue;
        if (s.hasData && !FromOwnFile(s.kind)) {
            while ((out.size() + base) % 4) out.push_back(0);
            SetU32(out, table + 4 * n, uint32_t(base + out.size()));
            U32(out, uint32_t(s.data.size()));
            out.insert(out.end(), s.data.begin(), s.data.end());
        }
        ++n;
    }
    (void)start;
}

bool WriteSOND(GameBuild& b) {
    std::vector<SoundDesc> sounds;
    if (!Sounds(b, &sounds)) return false;
    if (sounds.empty()) return true;
    b.PutU32(uint32_t(sounds.size()));
    const size_t table = b.Pos();
    for (size_t i = 0; i < sounds.size(); ++i) b.PutU32(0);
    std::vector<std::vector<uint32_t>> indices;
    for (size_t i = 0; i < sounds.size(); ++i) {
        const SoundDesc& s = sounds[i];
        if (s.empty) continue;
        b.SetU32(table + 4 * i, uint32_t(b.Pos()));
        const std::vector<uint32_t> index = DataIndices(sounds, s.group);
        b.PutStringRef(s.name);
        b.PutS32(int32_t(s.kind));
        b.PutU32(0);
        b.PutStringRef(s.file);
        b.PutU32(0);
        b.PutF32(s.volume);
        b.PutF32(1.0f);
        b.PutS32(int32_t(s.group));
        b.PutU32(index[i]);
        // A sound played from its own file lies beside the game.
        if (FromOwnFile(s.kind) && s.hasData) g_GameWriterSideFiles[s.file] = s.data;
    }
    return true;
}

bool WriteAGRP(GameBuild& b) {
    const std::vector<GroupDesc> groups = Groups(b);
    if (groups.empty()) return true;
    b.PutU32(uint32_t(groups.size()));
    const size_t table = b.Pos();
    for (size_t i = 0; i < groups.size(); ++i) b.PutU32(0);
    for (size_t i = 0; i < groups.size(); ++i) {
        b.SetU32(table + 4 * i, uint32_t(b.Pos()));
        b.PutStringRef(groups[i].name);
    }
    // The group files beside the game.
    std::vector<SoundDesc> sounds;
    if (!Sounds(b, &sounds)) return false;
    for (size_t g = 1; g < groups.size(); ++g) {
        char name[64];
        std::snprintf(name, sizeof name, "audiogroup%zu.dat", g);
        if (groups[g].custom) {
            g_GameWriterSideFiles[name] = groups[g].bytes;
            continue;
        }
        bool any = false;
        for (const SoundDesc& s : sounds) any = any || (!s.empty && s.group == long(g));
        if (!any) continue;
        std::vector<uint8_t> file = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'U', 'D', 'O', 0, 0, 0, 0};
        AudoPayload(sounds, long(g), file, 0);
        SetU32(file, 4, uint32_t(file.size() - 8));
        SetU32(file, 12, uint32_t(file.size() - 16));
        g_GameWriterSideFiles[name] = file;
    }
    return true;
}

bool WriteAUDO(GameBuild& b) {
    std::vector<SoundDesc> sounds;
    if (!Sounds(b, &sounds)) return false;
    if (sounds.empty()) return true;
    std::vector<uint8_t> payload;
    AudoPayload(sounds, 0, payload, b.Pos());
    b.PutBytes(payload.data(), payload.size());
    return true;
}

} // namespace

std::vector<uint8_t> SoundWriter_ToneWav(int rate, int channels, int bits, double seconds, double frequency) {
    const uint32_t frames = uint32_t(seconds * rate);
    const uint32_t bytes = frames * uint32_t(channels) * uint32_t(bits / 8);
    std::vector<uint8_t> w = {'R', 'I', 'F', 'F'};
    U32(w, 36 + bytes);
    for (char c : std::string("WAVEfmt ")) w.push_back(uint8_t(c));
    U32(w, 16);
    w.push_back(1), w.push_back(0);
    w.push_back(uint8_t(channels)), w.push_back(0);
    U32(w, uint32_t(rate));
    U32(w, uint32_t(rate * channels * bits / 8));
    w.push_back(uint8_t(channels * bits / 8)), w.push_back(0);
    w.push_back(uint8_t(bits)), w.push_back(0);
    for (char c : std::string("data")) w.push_back(uint8_t(c));
    U32(w, bytes);
    for (uint32_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            const double v = 0.5 * std::sin(2.0 * M_PI * frequency * (1.0 + c / 4.0) * double(f) / rate);
            if (bits == 8) {
                w.push_back(uint8_t(128 + int(std::lround(v * 127.0))));
            } else {
                const int16_t s = int16_t(std::lround(v * 32767.0));
                w.push_back(uint8_t(s & 0xFF));
                w.push_back(uint8_t((s >> 8) & 0xFF));
            }
        }
    }
    return w;
}

void SoundRecords_Register() {
    GameWriter_RegisterDirective("sound", false);
    GameWriter_RegisterDirective("audiogroup", false);
    GameWriter_RegisterChunkWriter("SOND", WriteSOND, nullptr);
    GameWriter_RegisterChunkWriter("AGRP", WriteAGRP, nullptr);
    GameWriter_RegisterChunkWriter("AUDO", WriteAUDO, nullptr);
}
