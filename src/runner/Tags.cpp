// Tags.cpp: the tag store and the TAGS chunk reader.
#include "runner/Tags.h"

#include "foundation/Console.h"
#include "gamedata/GameData.h"
#include "vm/AssetKinds.h"
#include "vm/CodeImageReader.h"

#include <algorithm>
#include <deque>
#include <map>
#include <unordered_map>

namespace {

// The one copy of each tag text the store knows; tags are compared by these addresses.
std::unordered_map<std::string, const std::string*> s_Names;
// A deque keeps its elements in place on push_back, so the addresses held by s_Names and the asset
// lists stay valid as the store grows. A vector would move the strings and leave those pointers
// dangling.
std::deque<std::string> s_Texts;
// Texts of the TAGS chunk's asset entries that its tag list does not hold: an asset carries them, but no query
// names them (queries go through s_Names), as with a tag the store never knew.
std::deque<std::string> s_Unlisted;
// Asset key to tag list, visited in key order.
std::map<uint32_t, std::vector<const std::string*>> s_Lists;

// Looks up without adding, so a query for an unknown text never grows the store. Null means that
// no list can hold the text under a pointer a query could match.
const std::string* Known(const std::string& text) {
    auto it = s_Names.find(text);
    return it == s_Names.end() ? nullptr : it->second;
}

// The address must be that of the element inside s_Texts, not of the argument, which may be a
// temporary of the caller.
const std::string* Intern(const std::string& text) {
    if (const std::string* known = Known(text)) return known;
    s_Texts.push_back(text);
    const std::string* copy = &s_Texts.back();
    s_Names.emplace(text, copy);
    return copy;
}

// Unknown texts are dropped and repeats are kept: "a", "x", "a" with only "a" known gives the same
// pointer twice.
std::vector<const std::string*> KnownTags(const std::vector<std::string>& tags) {
    std::vector<const std::string*> out;
    for (const std::string& t : tags)
        if (const std::string* k = Known(t)) out.push_back(k);
    return out;
}

// Compares addresses, not texts, so the tag must come from Known or Intern; a pointer to an equal
// string elsewhere never matches.
bool Holds(const std::vector<const std::string*>& list, const std::string* tag) {
    return std::find(list.begin(), list.end(), tag) != list.end();
}

bool HoldsAny(const std::vector<const std::string*>& list, const std::vector<const std::string*>& tags) {
    for (const std::string* t : tags)
        if (Holds(list, t)) return true;
    return false;
}

// Uses find rather than operator[], so asking about an untagged asset does not give it an empty
// list. Callers rely on the difference between null (no list) and an empty list.
std::vector<const std::string*>* ListOf(int index, int kind) {
    auto it = s_Lists.find(Tags_AssetKey(index, kind));
    return it == s_Lists.end() ? nullptr : &it->second;
}

// Empties the store so that a chunk that fails halfway leaves no partial tags behind. The false
// result lets the reader return this call directly.
bool Fail(const ImageReader& img) {
    CodeImage_SetLoadError("TAGS: " + img.Error());
    Tags_Reset();
    return false;
}

} // namespace

void Tags_Reset() {
    // Lists and names hold addresses into the two deques, so all four containers must be emptied
    // together.
    s_Lists.clear();
    s_Names.clear();
    s_Texts.clear();
    s_Unlisted.clear();
}

bool Tags_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    Tags_Reset();
    ImageReader img = CodeImage_Reader();
    // Without a code image reader, the range runs from the start of the image to the end of this
    // chunk, and offsets still count from the image start.
    if (!img.Base()) img = ImageReader(image, uint32_t(payload - image) + size);
    const uint32_t base = uint32_t(payload - img.Base());
    const uint32_t end = base + size;
    uint32_t version = 0, tagCount = 0, entryCount = 0;
    if (!img.U32(base, &version, "TAGS version")) return Fail(img);
    // Checked before the counts, so a payload of just 4 bytes with version 2 is accepted and
    // leaves the store empty.
    if (version != 1) {
        ReleaseConsole->Output("unknown TAGS_VERSION:%d expected:%d\n", int(version), 1);
        return true;
    }
    // Counts are checked against the chunk before anything is made for them.
    if (size < 12) {
        img.Fail("the chunk (%u bytes) is too short for its counts", size);
        return Fail(img);
    }
    img.U32(base + 4, &tagCount, "TAGS tag count");
    // The offset is 64 bits wide so that the sums and products below cannot wrap. In a chunk of 20
    // bytes, 12 remain here: two tag references and the entry count fit, so a tagCount of 3 fails.
    uint64_t at = uint64_t(base) + 8;
    // The tag names and the asset entry count that follows them.
    if (uint64_t(tagCount) * 4 + 4 > end - at) {
        img.Fail("the tag count %u runs past the end of the chunk", tagCount);
        return Fail(img);
    }
    for (uint32_t i = 0; i < tagCount; ++i, at += 4) {
        uint32_t ref = 0;
        img.U32(at, &ref, "TAGS tag name");
        const char* text = img.String(ref, "TAGS tag name");
        if (!img.Ok()) return Fail(img);
        // Skipping empty names keeps the store free of empty tags, and Intern folds repeated names
        // into one copy. This pass must finish before the asset entries are read, because they
        // look their tags up with Known.
        if (text && *text) Intern(text);
    }
    if (!img.U32(at, &entryCount, "TAGS asset entry count")) return Fail(img);
    at += 4;
    if (uint64_t(entryCount) * 4 > end - at) {
        img.Fail("the asset entry count %u runs past the end of the chunk", entryCount);
        return Fail(img);
    }
    for (uint32_t i = 0; i < entryCount; ++i, at += 4) {
        uint32_t entry = 0, key = 0, count = 0;
        if (!img.U32(at, &entry, "TAGS asset entry") || !img.U32(entry, &key, "TAGS asset key") ||
            !img.U32(uint64_t(entry) + 4, &count, "TAGS asset tag count"))
            return Fail(img);
        // An entry lies wherever its reference points, so its tags are bounded by the reader's
        // range and not by the end of the chunk.
        if (!img.InRange(uint64_t(entry) + 8, uint64_t(count) * 4)) {
            img.Fail("the tag count %u of the asset entry at offset %u runs past the end of the file", count, entry);
            return Fail(img);
        }
        // Made even when count is 0, so such an asset has an empty list and Tags_GetTags returns
        // true for it.
        std::vector<const std::string*>& list = s_Lists[key];
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t ref = 0;
            img.U32(uint64_t(entry) + 8 + 4 * k, &ref, "TAGS asset tag");
            const char* text = img.String(ref, "TAGS asset tag");
            if (!img.Ok()) return Fail(img);
            const std::string t = text ? text : "";
            const std::string* tag = Known(t);
            if (!tag) {
                // Kept in a deque of its own for a stable address, and left out of s_Names so that
                // Known does not find it.
                s_Unlisted.push_back(t);
                tag = &s_Unlisted.back();
            }
            list.push_back(tag);
        }
    }
    return true;
}

bool Tags_AddTags(int index, int kind, const std::vector<std::string>& tags) {
    if (index < 0) return false;
    // The list is made before any tag is looked at, so a call with only empty texts still leaves
    // the asset with an empty list.
    std::vector<const std::string*>& list = s_Lists[Tags_AssetKey(index, kind)];
    const size_t before = list.size();
    for (const std::string& t : tags) {
        if (t.empty()) continue;
        const std::string* tag = Intern(t);
        // With "a" in the list, adding "a", "", "b", "b" appends a single "b".
        if (!Holds(list, tag)) list.push_back(tag);
    }
    return list.size() > before;
}

bool Tags_RemoveTags(int index, int kind, const std::vector<std::string>& tags) {
    if (index < 0) return false;
    std::vector<const std::string*>* list = ListOf(index, kind);
    if (!list) return false;
    bool removed = false;
    for (const std::string* tag : KnownTags(tags)) {
        // Order is not kept: removing a from a, b, c leaves c, b. A tag named twice in the call is
        // not found the second time and is skipped.
        auto it = std::find(list->begin(), list->end(), tag);
        if (it == list->end()) continue;
        *it = list->back();
        list->pop_back();
        removed = true;
    }
    return removed;
}

bool Tags_ClearTags(int index, int kind) {
    if (index < 0) return false;
    std::vector<const std::string*>* list = ListOf(index, kind);
    if (!list) return false;
    list->clear();
    return true;
}

bool Tags_GetTags(int index, int kind, std::vector<std::string>* out) {
    out->clear();
    const std::vector<const std::string*>* list = ListOf(index, kind);
    if (!list) return false;
    for (const std::string* t : *list) out->push_back(*t);
    return true;
}

// Unknown texts do not count as missing: with list "a" and tags "a", "x", where "x" is unknown,
// the result is true even when all is set.
bool Tags_AssetHasTags(int index, int kind, const std::vector<std::string>& tags, bool all) {
    const std::vector<const std::string*>* list = ListOf(index, kind);
    if (!list) return false;
    const std::vector<const std::string*> known = KnownTags(tags);
    if (known.empty()) return all;
    for (const std::string* t : known) {
        const bool held = Holds(*list, t);
        if (all && !held) return false;
        if (!all && held) return true;
    }
    return all;
}

std::vector<std::string> Tags_GetAssets(const std::vector<std::string>& tags) {
    std::vector<std::string> out;
    const std::vector<const std::string*> known = KnownTags(tags);
    if (known.empty()) return out;
    for (const auto& [key, list] : s_Lists) {
        if (!HoldsAny(list, known)) continue;
        // Takes the key apart again: 0x02000005 is index 5 of kind 2.
        if (const char* name = Asset_GetName(int(key & 0xFFFFFFu), int(key >> 24))) out.push_back(name);
    }
    return out;
}

std::vector<int> Tags_GetAssetIds(const std::vector<std::string>& tags, int kind) {
    std::vector<int> out;
    const std::vector<const std::string*> known = KnownTags(tags);
    if (known.empty()) return out;
    for (const auto& [key, list] : s_Lists) {
        // The top 8 bits give 0 to 255, so -1 cannot clash with a real kind.
        if (kind != -1 && int(key >> 24) != kind) continue;
        if (HoldsAny(list, known)) out.push_back(int(key & 0xFFFFFFu));
    }
    return out;
}

void Tags_Dump() {
    DebugConsole->Output("--- all tag names ----\n");
    for (const std::string& t : s_Texts) DebugConsole->Output("%x: %s\n", unsigned(uintptr_t(&t)), t.c_str());
    DebugConsole->Output("--- all asset tags ----\n");
    for (const auto& [key, list] : s_Lists) {
        std::string joined;
        for (const std::string* t : list) {
            if (!joined.empty()) joined += ",";
            joined += *t;
        }
        // The cut is in bytes and can fall inside a tag.
        if (joined.size() > 2048) joined.resize(2048);
        DebugConsole->Output("%x:%s\n", key, joined.c_str());
    }
}

void Tags_Install() {
    GameData_RegisterChunkReader("TAGS", Tags_LoadChunk);
    // Tags_LoadChunk resets too, but the hook also covers a game that has no TAGS chunk.
    GameData_AddResetHook(Tags_Reset);
}
