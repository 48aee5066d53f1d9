// SpriteWriter.cpp: the game-file tool's SPRT writer.
//
// Description syntax:
//
//   sprite <name> <width> <height> [origin X Y] [bbox LEFT TOP RIGHT BOTTOM] [bboxmode N] [precise | rotated]
//          [frames N] [extended] [vector | skeleton] [notransparent] [smooth] [nopreload] [strip "<file.png>"]
//          [nineslice LEFT TOP RIGHT BOTTOM ENABLED MODE_LEFT MODE_TOP MODE_RIGHT MODE_BOTTOM MODE_CENTRE]
//          [json "<file.json>"] [atlas "<file.atlas>"] [page "<file.png>"]... [skelversion N]
//          [tpages <entry name> ...]
//   spritemask <sprite name>
//     <height rows of <width> characters: '#' or 'x' solid, '.' empty>
//   end
//
// Sprites are numbered in the order of their "sprite" lines (objects name them by that number). The box is
// inclusive; without "bbox" it covers the whole image (0, 0, width - 1, height - 1). "precise" writes collision
// kind 1 (per-pixel masks), "rotated" kind 2 (a rotated rectangle); the default is kind 0 (the box). "frames"
// defaults to 1; without "strip" or "tpages" the frames have no texture-page entries (nothing is drawn from them).
// "strip" cuts the frames from a PNG file (a relative name from the description's folder): the file becomes a
// texture page and frame i the entry at (i x width, 0) of the sprite's size; the strip must hold every frame.
// "tpages" names the frames' entries ("tpage" lines; it takes the rest of the line and, without "frames", gives the
// frame count). "nineslice" writes the nine-slice block (the extended form, version 3, in runtime 2 only; ENABLED 0
// or 1, tile modes 0 stretch, 1 repeat, 2 mirror, 3 single, 4 hidden). Each "spritemask" block
// adds one collision mask to the named sprite, in order: a mask serves frame n when it is mask n mod the count.
// "extended" writes the entry in its extended form (frame count -1, version 1, kind 0), whose frame count then
// follows in the bitmap payload. "vector" writes the extended form with sprite kind 1 and its payload: the
// "vectordata" block of the sprite's name (syntax in VectorWriter.cpp), or without one an empty timeline of one frame
// the sprite's size. "skeleton" writes kind 2 and its payload: the skeleton JSON text ("json") and the atlas
// text ("atlas"), scrambled as the reader expects (gamedata/SkeletonText.h), then the atlas pages' PNG files ("page",
// in atlas page order). "skelversion" picks the payload's version: 2 (the default) lists the pages with their sizes;
// 0 or 1 carry exactly one page. Without json and atlas the payload holds empty texts (a skeleton that does not
// load). "sequence <name>" (before "tpages") gives the sprite its own sequence, the "sequence" directive of that name
// (written in the extended form, version 2, in runtime 2; the sequence is in SEQN as well). "playback <speed> <type>"
// sets the playback speed and its type (1 frames per game frame, 0 frames per second), written in the extended form
// in runtime 2; without it the extended form carries 30 frames per second.
#include "gamewriter/SpriteWriter.h"
#include "gamewriter/TextureWriter.h"
#include "gamewriter/SequenceWriter.h"
#include "gamewriter/VectorWriter.h"
#include "gamedata/SkeletonText.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

namespace {

bool Int(const std::string& s, long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    *out = std::strtol(s.c_str(), &end, 0);
    return *end == 0;
}

struct SpriteDesc {
    std::string name;
    long width = 0, height = 0, ox = 0, oy = 0, left = 0, top = 0, right = -1, bottom = -1, mode = 0, kind = 0;
    long frames = 1;
    bool haveBox = false, extended = false, transparent = true, smooth = false, preload = true;
    bool haveFrames = false, haveNineSlice = false;
    long nineSlice[10] = {};
    std::string sequence;                    // the sprite's own sequence (a "sequence" directive's name)
    uint32_t spriteKind = 0;                 // 0 bitmap, 1 vector, 2 skeleton (extended form)
    std::string strip;                       // PNG file the frames are cut from
    std::vector<std::string> tpages;         // entry names of the frames
    std::vector<std::vector<uint8_t>> masks; // packed rows
    std::string json, atlas;                 // skeleton texts' files
    std::vector<std::string> pages;          // skeleton pages' PNG files
    long skelVersion = 2;
    double playbackSpeed = 30.0;
    long playbackType = 0;
};

bool Parse(GameBuild& b, const GameDirective& d, SpriteDesc* s) {
    const auto& t = d.tokens;
    if (t.size() < 4) return b.Error(d.line, "sprite needs a name, a width and a height");
    s->name = t[1];
    if (!Int(t[2], &s->width) || !Int(t[3], &s->height) || s->width < 0 || s->height < 0 || s->width > 65536 ||
        s->height > 65536)
        return b.Error(d.line, "sprite " + s->name + ": bad size " + t[2] + " x " + t[3]);
    for (size_t i = 4; i < t.size(); ++i) {
        const std::string& k = t[i];
        auto nums = [&](int n, long* a, long* b2 = nullptr, long* c = nullptr, long* e = nullptr) {
            long* outs[4] = {a, b2, c, e};
            if (i + size_t(n) >= t.size()) return false;
            for (int j = 0; j < n; ++j)
                if (!Int(t[i + 1 + size_t(j)], outs[j])) return false;
            i += size_t(n);
            return true;
        };
        bool ok = true;
        if (k == "origin")
            ok = nums(2, &s->ox, &s->oy);
        else if (k == "bbox")
            ok = (s->haveBox = nums(4, &s->left, &s->top, &s->right, &s->bottom));
        else if (k == "bboxmode")
            ok = nums(1, &s->mode);
        else if (k == "frames")
            ok = (s->haveFrames = nums(1, &s->frames) && s->frames >= 0 && s->frames <= 100000);
        else if (k == "strip")
            ok = i + 1 < t.size() && !(s->strip = t[++i]).empty();
        else if (k == "json")
            ok = i + 1 < t.size() && !(s->json = t[++i]).empty();
        else if (k == "atlas")
            ok = i + 1 < t.size() && !(s->atlas = t[++i]).empty();
        else if (k == "page")
            ok = i + 1 < t.size() && !t[i + 1].empty() && (s->pages.push_back(t[++i]), true);
        else if (k == "skelversion")
            ok = nums(1, &s->skelVersion) && s->skelVersion >= 0 && s->skelVersion <= 2;
        else if (k == "nineslice") {
            ok = s->haveNineSlice = i + 10 < t.size();
            for (int j = 0; ok && j < 10; ++j) ok = Int(t[++i], &s->nineSlice[j]);
            s->extended = true;
        } else if (k == "tpages") {
            s->tpages.assign(t.begin() + long(i) + 1, t.end());
            ok = !s->tpages.empty();
            i = t.size();
        } else if (k == "playback") {
            ok = i + 2 < t.size() && Int(t[i + 2], &s->playbackType);
            if (ok) {
                char* end = nullptr;
                s->playbackSpeed = std::strtod(t[i + 1].c_str(), &end);
                ok = *end == 0;
            }
            i += 2;
            s->extended = true;
        } else if (k == "precise")
            s->kind = 1;
        else if (k == "rotated")
            s->kind = 2;
        else if (k == "extended")
            s->extended = true;
        else if (k == "sequence") {
            ok = i + 1 < t.size() && !(s->sequence = t[++i]).empty();
            s->extended = true;
        } else if (k == "vector" || k == "skeleton") {
            s->extended = true;
            s->spriteKind = k == "vector" ? 1 : 2;
        } else if (k == "notransparent")
            s->transparent = false;
        else if (k == "smooth")
            s->smooth = true;
        else if (k == "nopreload")
            s->preload = false;
        else
            return b.Error(d.line, "sprite " + s->name + ": unknown word " + k);
        if (!ok) return b.Error(d.line, "sprite " + s->name + ": bad numbers after " + k);
    }
    if (!s->haveBox) {
        s->right = s->width - 1;
        s->bottom = s->height - 1;
    }
    if ((!s->json.empty() || !s->atlas.empty() || !s->pages.empty()) && s->spriteKind != 2)
        return b.Error(d.line, "sprite " + s->name + ": json, atlas and page belong to skeleton sprites");
    if (s->spriteKind == 2 && s->skelVersion < 2 && s->pages.size() != 1)
        return b.Error(d.line, "sprite " + s->name + ": skeleton version " + std::to_string(s->skelVersion) +
                                   " carries exactly one page");
    if (!s->strip.empty() && !s->tpages.empty())
        return b.Error(d.line, "sprite " + s->name + ": strip and tpages both give the frames");
    if (!s->tpages.empty() && !s->haveFrames) s->frames = long(s->tpages.size());
    if (!s->strip.empty())
        for (long f = 0; f < s->frames; ++f) s->tpages.push_back("sprite " + s->name + " " + std::to_string(f));
    if (!s->tpages.empty() && long(s->tpages.size()) != s->frames)
        return b.Error(d.line, "sprite " + s->name + ": " + std::to_string(s->tpages.size()) + " tpages for " +
                                   std::to_string(s->frames) + " frames");
    return true;
}

bool ParseMask(GameBuild& b, const GameDirective& d, SpriteDesc* s) {
    const size_t rowBytes = size_t(s->width + 7) / 8;
    std::vector<uint8_t> packed;
    long rows = 0;
    for (const std::string& raw : d.block) {
        std::string row;
        for (char c : raw)
            if (c != ' ' && c != '\t' && c != '\r') row += c;
        if (row.empty() || row[0] == ';') continue;
        if (long(row.size()) != s->width)
            return b.Error(d.line, "spritemask " + s->name + ": a row of " + std::to_string(row.size()) +
                                       " pixels, the sprite is " + std::to_string(s->width) + " wide");
        std::vector<uint8_t> bytes(rowBytes, 0);
        for (size_t u = 0; u < row.size(); ++u) {
            if (row[u] == '#' || row[u] == 'x')
                bytes[u >> 3] |= uint8_t(0x80 >> (u & 7));
            else if (row[u] != '.')
                return b.Error(d.line, "spritemask " + s->name + ": '" + row[u] + "' is not # or .");
        }
        packed.insert(packed.end(), bytes.begin(), bytes.end());
        ++rows;
    }
    if (rows != s->height)
        return b.Error(d.line, "spritemask " + s->name + ": " + std::to_string(rows) + " rows, the sprite is " +
                                   std::to_string(s->height) + " high");
    s->masks.push_back(std::move(packed));
    return true;
}

// The strips' pages and entries, made for the texture writers: a strip becomes the page "sprite <name>" and frame i
// the entry "sprite <name> <i>" at (i x width, 0) of the sprite's size.
bool StripPages(GameBuild& b, std::vector<GeneratedPage>* pages, std::vector<GeneratedEntry>* entries) {
    auto it = b.directives.find("sprite");
    if (it == b.directives.end()) return true;
    for (const GameDirective& d : it->second) {
        SpriteDesc s;
        if (!Parse(b, d, &s)) return false;
        if (s.strip.empty()) continue;
        GeneratedPage page;
        page.name = "sprite " + s.name;
        uint32_t w = 0, h = 0;
        if (!TextureRecords_ReadPng(b, d.line, page.name, s.strip, &page.blob, &w, &h)) return false;
        if (s.width < 1 || s.height < 1 || long(w) < s.width * s.frames || long(h) < s.height)
            return b.Error(d.line, "sprite " + s.name + ": the strip of " + std::to_string(w) + " x " +
                                       std::to_string(h) + " does not hold " + std::to_string(s.frames) +
                                       " frames of " + std::to_string(s.width) + " x " + std::to_string(s.height));
        for (long f = 0; f < s.frames; ++f) {
            GeneratedEntry e;
            e.name = s.tpages[size_t(f)];
            e.page = page.name;
            e.x = int(f * s.width);
            e.width = int(s.width);
            e.height = int(s.height);
            entries->push_back(e);
        }
        pages->push_back(std::move(page));
    }
    return true;
}

bool ReadText(GameBuild& b, int line, const std::string& what, const std::string& file, std::vector<uint8_t>* out) {
    std::string path = file;
    if (!path.empty() && path[0] != '/') path = g_GameWriterSourceDir + path;
    std::ifstream in(path, std::ios::binary);
    if (!in) return b.Error(line, what + ": cannot read " + path);
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The kind-2 payload: version, text lengths, the page words, the scrambled texts and the pages.
bool WriteSkeleton(GameBuild& b, int line, const SpriteDesc& s) {
    std::vector<uint8_t> json, atlas;
    if (!s.json.empty() && !ReadText(b, line, "sprite " + s.name, s.json, &json)) return false;
    if (!s.atlas.empty() && !ReadText(b, line, "sprite " + s.name, s.atlas, &atlas)) return false;
    struct Page {
        std::vector<uint8_t> blob;
        uint32_t w = 0, h = 0;
    };
    std::vector<Page> pages(s.pages.size());
    for (size_t i = 0; i < pages.size(); ++i)
        if (!TextureRecords_ReadPng(b, line, "sprite " + s.name, s.pages[i], &pages[i].blob, &pages[i].w, &pages[i].h))
            return false;
    GameData_SkeletonTextScramble(json.data(), uint32_t(json.size()));
    GameData_SkeletonTextScramble(atlas.data(), uint32_t(atlas.size()));
    b.PutU32(uint32_t(s.skelVersion));
    b.PutU32(uint32_t(json.size()));
    b.PutU32(uint32_t(atlas.size()));
    if (s.skelVersion < 2) {
        b.PutU32(uint32_t(pages[0].blob.size()));
        b.PutU32(pages[0].w);
        b.PutU32(pages[0].h);
    } else {
        b.PutU32(uint32_t(pages.size()));
    }
    if (!json.empty()) b.PutBytes(json.data(), json.size());
    if (!atlas.empty()) b.PutBytes(atlas.data(), atlas.size());
    for (const Page& p : pages) {
        if (s.skelVersion == 2) {
            b.PutU32(p.w);
            b.PutU32(p.h);
            b.PutU32(uint32_t(p.blob.size()));
        }
        b.PutBytes(p.blob.data(), p.blob.size());
    }
    return true;
}

// The kind-1 payload: the vector version, the texture-page list (version 8), the vector data.
bool WriteVector(GameBuild& b, int line, const SpriteDesc& s) {
    const GameDirective* block = nullptr;
    if (auto v = b.directives.find("vectordata"); v != b.directives.end())
        for (const GameDirective& d : v->second)
            if (d.tokens.size() > 1 && d.tokens[1] == s.name) block = &d;
    VectorPayload payload;
    if (!VectorRecords_Build(b, block, s.name, s.width, s.height, s.kind == 1, &payload)) return false;
    b.PutU32(payload.entryVersion);
    if (payload.entryVersion > 7) {
        b.PutU32(uint32_t(payload.pages.size()));
        for (const std::string& page : payload.pages) {
            const uint32_t at = b.TPageOffset(page);
            if (!at) return b.Error(line, "sprite " + s.name + ": no tpage is named " + page);
            b.PutU32(at);
        }
    }
    b.PutBytes(payload.data.data(), payload.data.size());
    return true;
}

} // namespace

bool SpriteRecords_Write(GameBuild& b) {
    auto it = b.directives.find("sprite");
    if (it == b.directives.end() || it->second.empty()) {
        auto masks = b.directives.find("spritemask");
        if (masks != b.directives.end() && !masks->second.empty())
            return b.Error(masks->second.front().line, "spritemask names no sprite of the description");
        return true; // no sprites: no chunk
    }
    std::vector<SpriteDesc> sprites(it->second.size());
    std::map<std::string, size_t> byName;
    for (size_t i = 0; i < sprites.size(); ++i) {
        if (!Parse(b, it->second[i], &sprites[i])) return false;
        if (sprites[i].extended && b.desc.runtime <= 1)
            return b.Error(it->second[i].line, "sprite " + sprites[i].name + ": the extended form needs runtime 2");
        byName[sprites[i].name] = i;
    }
    auto masks = b.directives.find("spritemask");
    if (masks != b.directives.end())
        for (const GameDirective& d : masks->second) {
            if (d.tokens.size() != 2 || !byName.count(d.tokens[1]))
                return b.Error(d.line, "spritemask names no sprite of the description");
            if (!ParseMask(b, d, &sprites[byName[d.tokens[1]]])) return false;
        }
    // Every entry a sprite names must be one the texture writers write.
    std::map<std::string, bool> known;
    if (auto tp = b.directives.find("tpage"); tp != b.directives.end())
        for (const GameDirective& d : tp->second)
            if (d.tokens.size() > 1) known[d.tokens[1]] = true;
    for (size_t i = 0; i < sprites.size(); ++i)
        for (const std::string& e : sprites[i].tpages)
            if (sprites[i].strip.empty() && !known.count(e))
                return b.Error(it->second[i].line, "sprite " + sprites[i].name + ": no tpage is named " + e);
    const bool newer = b.desc.runtime > 1;
    const size_t table = b.Pos();
    b.PutU32(uint32_t(sprites.size()));
    for (size_t i = 0; i < sprites.size(); ++i) b.PutU32(0);
    for (size_t i = 0; i < sprites.size(); ++i) {
        const SpriteDesc& s = sprites[i];
        b.SetU32(table + 4 + 4 * i, uint32_t(b.Pos()));
        b.PutStringRef(s.name);
        b.PutS32(int32_t(s.width));
        b.PutS32(int32_t(s.height));
        b.PutS32(int32_t(s.left)); // stored left, right, bottom, top
        b.PutS32(int32_t(s.right));
        b.PutS32(int32_t(s.bottom));
        b.PutS32(int32_t(s.top));
        b.PutS32(s.transparent);
        b.PutS32(s.smooth);
        b.PutS32(s.preload);
        b.PutS32(int32_t(s.mode));
        b.PutS32(int32_t(s.kind));
        b.PutS32(int32_t(s.ox));
        b.PutS32(int32_t(s.oy));
        size_t nineSliceRef = 0, sequenceRef = 0;
        if (s.extended) {
            b.PutS32(-1);
            b.PutU32(s.haveNineSlice ? 3 : !s.sequence.empty() ? 2 : 1); // version
            b.PutU32(s.spriteKind);
            if (newer) {
                b.PutF32(float(s.playbackSpeed));
                b.PutU32(uint32_t(s.playbackType));
                if (s.haveNineSlice || !s.sequence.empty()) {
                    sequenceRef = b.Pos();
                    b.PutU32(0); // no sequence (filled below)
                }
                if (s.haveNineSlice) {
                    nineSliceRef = b.Pos();
                    b.PutU32(0);
                }
            }
        } else {
            b.PutS32(int32_t(s.frames));
        }
        if (s.spriteKind == 2 && !WriteSkeleton(b, it->second[i].line, s)) return false;
        if (s.spriteKind == 1 && !WriteVector(b, it->second[i].line, s)) return false;
        if (s.spriteKind != 0) {
            b.Align4();
            continue;
        }
        // In the newer layout a frame count of 0 (always so in the extended form) is followed by the real one.
        if (newer && (s.extended || s.frames == 0)) b.PutU32(uint32_t(s.frames));
        for (long f = 0; f < s.frames; ++f)
            b.PutU32(s.tpages.empty() ? 0 : b.TPageOffset(s.tpages[size_t(f)])); // 0: no texture-page entry
        b.PutS32(int32_t(s.masks.size()));
        for (const auto& m : s.masks) b.PutBytes(m.data(), m.size());
        b.Align4();
        if (nineSliceRef) {
            b.SetU32(nineSliceRef, uint32_t(b.Pos()));
            for (long v : s.nineSlice) b.PutS32(int32_t(v));
        }
        if (sequenceRef && !s.sequence.empty()) {
            // The stored offset is 4 bytes before the sequence record.
            b.SetU32(sequenceRef, uint32_t(b.Pos()));
            b.PutU32(1);
            if (!SequenceWriter_PutRecord(b, s.sequence)) return false;
            b.Align4();
        }
    }
    return true;
}

void SpriteRecords_Register() {
    GameWriter_RegisterDirective("sprite", false);
    GameWriter_RegisterDirective("spritemask", true);
    GameWriter_RegisterDirective("vectordata", true);
    GameWriter_RegisterChunkWriter("SPRT", SpriteRecords_Write, "OBJT");
    TextureRecords_AddGenerator(StripPages);
}
