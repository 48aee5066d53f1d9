// TexturePages.cpp: the TXTR and TPAG readers.
#include "graphics/TexturePages.h"

#include "foundation/Console.h"
#include "gamedata/GameData.h"
#include "gamedata/Header.h"
#include "gpu/Textures.h"
#include "graphics/TextureGroups.h"
#include "graphics/TextureTable.h"
#include "vm/CodeImageReader.h"

#include <algorithm>
#include <string>

namespace {

// Builds textures from the page blobs and points the page-entry records at them. The two chunk
// readers may run in either order: each sets its own loaded flag and then calls Remap, which waits
// for both. The records stay inside the loaded image and are patched there, so the image must
// outlive their use. Page numbers are kept apart from the records, which lets Remap work from the
// file's values each time. TexturePages_Reset drops the textures, the record handles and both
// flags.
std::vector<int32_t> s_pages;
// Pointers into the loaded image, not owned; deleting one would be an error.
std::vector<TPageEntry*> s_entries;
// Runs parallel to s_entries. Remap overwrites the number in the record, so this copy is what a
// later load of the TXTR chunk alone maps from.
std::vector<int16_t> s_entryPages; // each record's page number as the file gives it
bool s_pagesLoaded = false;
bool s_entriesLoaded = false;

// Returns false so that a reader can record the reason and leave in one statement.
bool Refuse(const char* tag, const std::string& why) {
    CodeImage_SetLoadError(std::string(tag) + ": " + why);
    return false;
}

// PNG stores its chunk lengths with the high byte first, so they are assembled by hand.
uint32_t BigU32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The size of the PNG stream at `at` up to and including its IEND chunk, or 0 when it does not end within `limit`.
uint64_t PngSize(const uint8_t* image, uint64_t at, uint64_t limit) {
    // The first 8 bytes are the PNG signature. After it each chunk takes 12 bytes (length, type,
    // checksum) plus its data: an IHDR with 13 data bytes moves pos on by 25, to 33 past the
    // start. The 64-bit position cannot wrap on a large length.
    uint64_t pos = at + 8;
    while (pos + 12 <= limit) {
        const uint64_t length = BigU32(image + pos);
        const bool end = std::equal(image + pos + 4, image + pos + 8, "IEND");
        pos += 12 + length;
        if (end) return pos <= limit ? pos - at : 0;
    }
    return 0;
}

// Once both chunks are in: the records' page numbers become texture ids.
void Remap() {
    if (!s_pagesLoaded || !s_entriesLoaded) return;
    const int32_t n = int32_t(s_pages.size());
    for (size_t i = 0; i < s_entries.size(); ++i) {
        // Reads the saved number, not the record, so two offsets that name the same record both
        // map from the page number and agree.
        const int16_t p = s_entryPages[i];
        if (p >= 0 && p < n) {
            s_entries[i]->texture = int16_t(s_pages[size_t(p)]);
        } else {
            DebugConsole->Output("what!!!!\n");
            s_entries[i]->texture = -1;
        }
    }
    TextureGroup_RemapTextures(s_pages);
}

} // namespace

bool TPAG_Load(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    // Old handles are withdrawn before anything can fail, so a refused chunk does not leave the
    // previous game's records reachable.
    for (TPageEntry* e : s_entries) TPE_Unregister(e);
    s_entries.clear();
    s_entryPages.clear();
    s_entriesLoaded = false;
    // The size is known only for the loader's own image; another buffer gets size 0 and is
    // refused, as its offsets could not be checked.
    const uint32_t imageSize = image == CodeImage_Base() ? CodeImage_Size() : 0;
    if (!image || imageSize == 0) return Refuse("TPAG", "the chunk is not inside the loaded game file");
    if (size < 4) return Refuse("TPAG", "the chunk is too short for its count");
    const uint32_t count = Image_ReadU32(payload);
    // Dividing the space avoids an overflow in count * 4. A chunk of 44 bytes holds at most (44 -
    // 4) / 4 = 10 offsets.
    if (count > (size - 4) / 4)
        return Refuse("TPAG", std::to_string(count) + " entry offsets run past the end of the chunk (" +
                                  std::to_string(size) + " bytes)");
    // Records are patched in place: the image is the loader's own writable copy.
    uint8_t* writable = const_cast<uint8_t*>(image);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = Image_ReadU32(payload + 4 + 4 * i);
        if (at == 0 || uint64_t(at) + sizeof(TPageEntry) > imageSize)
            return Refuse("TPAG", "entry " + std::to_string(i) + " at offset " + std::to_string(at) +
                                      " does not lie inside the file");
        // The record type is packed (alignment 1), so records at any offset are read safely.
        auto* e = reinterpret_cast<TPageEntry*>(writable + at);
        s_entries.push_back(e);
        // Must be saved before Remap puts a texture id in this field.
        s_entryPages.push_back(e->texture);
        TPE_Register(e);
    }
    s_entriesLoaded = true;
    Remap();
    return true;
}

bool TXTR_Load(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    // Pages without a texture hold -1, which Texture_Free ignores.
    for (int32_t id : s_pages) Texture_Free(id);
    s_pages.clear();
    s_pagesLoaded = false;
    const uint32_t imageSize = image == CodeImage_Base() ? CodeImage_Size() : 0;
    if (!image || imageSize == 0) return Refuse("TXTR", "the chunk is not inside the loaded game file");
    if (size < 4) return Refuse("TXTR", "the chunk is too short for its count");
    const uint32_t n = Image_ReadU32(payload);
    if (n > (size - 4) / 4)
        return Refuse("TXTR", std::to_string(n) + " entry offsets run past the end of the chunk (" +
                                  std::to_string(size) + " bytes)");
    const bool newer = g_GameHeader.newerRuntime;
    const uint32_t entryBytes = newer ? 12 : 8;
    struct Page {
        uint32_t flags = 0, mips = 0, blob = 0;
    };
    // All entries are read before the first texture is made, because the end of one blob depends
    // on where the others start, and a bad entry is then refused before any texture exists.
    std::vector<Page> pages(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = Image_ReadU32(payload + 4 + 4 * i);
        if (at == 0 || uint64_t(at) + entryBytes > imageSize)
            return Refuse("TXTR", "entry " + std::to_string(i) + " at offset " + std::to_string(at) +
                                      " does not lie inside the file");
        pages[i].flags = Image_ReadU32(image + at);
        pages[i].mips = newer ? Image_ReadU32(image + at + 4) : 0;
        pages[i].blob = Image_ReadU32(image + at + (newer ? 8 : 4));
        // Offset 0 passes this test on purpose; it marks a page without a texture and is skipped
        // below.
        if (pages[i].blob >= imageSize)
            return Refuse("TXTR", "entry " + std::to_string(i) + ": its texture at offset " +
                                      std::to_string(pages[i].blob) + " lies outside the file");
    }
    // A blob runs at most to the next blob, else to the end of the chunk when it lies inside it, else to the end of
    // the file; within that it takes exactly the bytes its header says.
    const uint64_t chunkStart = uint64_t(payload - image), chunkEnd = chunkStart + size;
    // Filled with -1 first, so after a refusal midway the table holds the ids made so far and the
    // next load or reset can free them.
    s_pages.assign(n, -1);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t at = pages[i].blob;
        if (at == 0) continue; // no texture for this page
        // With a chunk from 1000 to 5000 and blobs at 1200 and 3000, the first may reach 3000 and
        // the second 5000. Pages sharing one blob do not limit each other, as only a greater
        // offset counts.
        uint64_t limit = at >= chunkStart && at < chunkEnd ? chunkEnd : imageSize;
        for (const Page& other : pages)
            if (other.blob > at && other.blob < limit) limit = other.blob;
        const uint8_t* blob = image + at;
        const std::string which = "entry " + std::to_string(i) + ": ";
        uint64_t blobSize = 0;
        switch (GR_D3D_BlobKind(blob, uint32_t(limit - at))) {
        case 1: {
            const uint64_t w = Image_ReadU32(blob + 4), h = Image_ReadU32(blob + 8);
            // A 16-byte header comes before the pixels. 64 x 32 pixels need 16 + 8192 = 8208 bytes
            // at 4 bytes each, or 4112 when the last header word is 1 and a pixel takes 2.
            blobSize = 16 + w * h * (Image_ReadU32(blob + 12) == 1 ? 2 : 4);
            if (blobSize > limit - at)
                return Refuse("TXTR", which + "the RAW texture of " + std::to_string(w) + " x " + std::to_string(h) +
                                          " needs " + std::to_string(blobSize) + " bytes, " +
                                          std::to_string(limit - at) + " are there");
            break;
        }
        case 2:
            blobSize = PngSize(image, at, limit);
            if (blobSize == 0)
                return Refuse("TXTR", which + "the PNG texture at offset " + std::to_string(at) +
                                          " has no end within its " + std::to_string(limit - at) + " bytes");
            break;
        default:
            return Refuse("TXTR",
                          which + "the data at offset " + std::to_string(at) + " is neither a RAW nor a PNG texture");
        }
        // A texture that cannot be created gives -1, which is stored like a page without a
        // texture; the load goes on.
        const int id = Texture_CreateFromBlob(blob, uint32_t(blobSize), (pages[i].flags & 1) != 0);
        s_pages[i] = id;
        if (newer && pages[i].mips != 0)
            if (D3DTexture* t = Texture_GetBackend(id)) {
                t->flags |= TEXFLAG_WANTS_MIPS;
                // The file's count is capped at 64 before the signed conversion, so a huge value
                // cannot turn negative.
                t->mipCap = int32_t(std::min<uint32_t>(pages[i].mips, 64));
            }
    }
    // Set before Remap, which does nothing until both flags are true.
    s_pagesLoaded = true;
    Remap();
    return true;
}

const std::vector<int32_t>& TexturePages_PageTable() { return s_pages; }
const std::vector<TPageEntry*>& TexturePages_Entries() { return s_entries; }

// Calling it again does no harm: the lists are empty by then. Clearing both flags makes Remap wait
// for both chunks of the next game.
void TexturePages_Reset() {
    for (int32_t id : s_pages) Texture_Free(id);
    s_pages.clear();
    for (TPageEntry* e : s_entries) TPE_Unregister(e);
    s_entries.clear();
    s_entryPages.clear();
    s_pagesLoaded = s_entriesLoaded = false;
}

// The same reset serves both hooks, since the record pointers must be dropped when the image goes
// as well as before a new load.
void TexturePages_Install() {
    GameData_RegisterChunkReader("TXTR", TXTR_Load);
    GameData_RegisterChunkReader("TPAG", TPAG_Load);
    GameData_AddResetHook(TexturePages_Reset);
    GameData_AddFreeHook(TexturePages_Reset);
}
