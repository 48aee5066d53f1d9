// Model3D.cpp: the model table, model drawing through recordings, and the text form.
#include "render/Model3D.h"

#include "foundation/Buffer.h"
#include "foundation/FileLayer.h"
#include "graphics/DrawState.h"
#include "graphics/GraphicsRecorder.h"
#include "graphics/TextureTable.h"
#include "render/Prim3D.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Keeps 3D models as lists of numeric commands and turns a list into a graphics recording when it
// is drawn with a texture that has no usable one yet. For that, Model_Draw points the global
// g_ActiveRecorder at a new recorder while Replay passes the commands to the Prim functions, then
// draws the result and keeps it. Commands are the lasting form: saving writes them as text,
// loading clears the model and parses them back, and recordings can be made again from them. All
// functions reach models through the table s_models.
struct Command {
    int32_t kind = 0;
    // A double holds every 32-bit integer exactly, so colours and step counts can share the array
    // with coordinates. Slots that a kind does not use stay 0, which lets the text form write all
    // ten.
    double v[10] = {};
};

// The recorder is released through GraphicsRecorder_Free, so call that before an entry is dropped
// from its model.
struct Recording {
    GraphicsRecorder recorder;
    // The texture value as the caller passed it, by which Model_Draw finds the recording.
    int64_t textureKey = -1;
    // The backend texture found when the recording was made; a later lookup is compared with it to
    // notice a replaced texture.
    D3DTexture* texture = nullptr;
};

struct Model {
    std::vector<Command> commands;
    std::vector<std::unique_ptr<Recording>> recordings;
    // Counts the times the command list was replayed, not the draws: two draws served by one
    // recording add 1.
    int replays = 0;
};

// A model's index is its position here. Destroying one empties its slot without moving the others,
// so their indexes stay good, and separate allocation keeps a Model pointer valid while the table
// grows.
std::vector<std::unique_ptr<Model>> s_models;

Model* Get(int index) {
    return index >= 0 && size_t(index) < s_models.size() ? s_models[size_t(index)].get() : nullptr;
}

void FreeRecordings(Model* m) {
    for (auto& r : m->recordings) GraphicsRecorder_Free(&r->recorder);
    m->recordings.clear();
}

// The kinds whose vertices take the draw colour (so their recording can be re-coloured).
bool TakesDrawColour(int kind) {
    // The shapes start at MODEL_BLOCK, so kind 14 counts, while kind 3 does not because it brings
    // its own colour.
    return kind == MODEL_VERTEX || kind == MODEL_VERTEX_TEXTURE || kind == MODEL_VERTEX_NORMAL ||
           kind == MODEL_VERTEX_NORMAL_TEXTURE || kind >= MODEL_BLOCK;
}

// Values read as integers: the colours of the coloured vertices, closed and steps of the round shapes.
bool IsIntegerSlot(int kind, int slot) {
    // Slots must agree with those Replay reads as integers. A cylinder or cone has closed in 8 and
    // steps in 9; an ellipsoid has no closed value, so its steps sit in 8.
    switch (kind) {
    case MODEL_VERTEX_COLOUR: return slot == 3;
    case MODEL_VERTEX_TEXTURE_COLOUR: return slot == 5;
    case MODEL_VERTEX_NORMAL_COLOUR: return slot == 6;
    case MODEL_VERTEX_NORMAL_TEXTURE_COLOUR: return slot == 8;
    case MODEL_CYLINDER:
    case MODEL_CONE: return slot == 8 || slot == 9;
    case MODEL_ELLIPSOID: return slot == 8;
    default: return false;
    }
}

// The texture is a parameter and not part of a command, so one list can be recorded for several
// textures. Output goes to the recorder that is active at the time.
void Replay(const Command& c, int64_t t) {
    const double* v = c.v;
    auto f = [&](int i) { return float(v[i]); };
    // The step through int32_t matters: a colour stored as -1 becomes 0xFFFFFFFF, whereas
    // converting a negative double straight to an unsigned type is undefined.
    auto col = [&](int i) { return uint32_t(int32_t(v[i])); };
    switch (c.kind) {
    case MODEL_BEGIN: Prim_Begin(int(v[0]), t); break;
    case MODEL_END: Prim_End(); break;
    case MODEL_VERTEX: Prim_Vertex(f(0), f(1), f(2)); break;
    case MODEL_VERTEX_COLOUR: Prim_VertexColour(f(0), f(1), f(2), col(3), f(4)); break;
    case MODEL_VERTEX_TEXTURE: Prim_VertexTexture(f(0), f(1), f(2), f(3), f(4)); break;
    case MODEL_VERTEX_TEXTURE_COLOUR: Prim_VertexTextureColour(f(0), f(1), f(2), f(3), f(4), col(5), f(6)); break;
    case MODEL_VERTEX_NORMAL: Prim_VertexNormal(f(0), f(1), f(2), f(3), f(4), f(5)); break;
    case MODEL_VERTEX_NORMAL_COLOUR: Prim_VertexNormalColour(f(0), f(1), f(2), f(3), f(4), f(5), col(6), f(7)); break;
    case MODEL_VERTEX_NORMAL_TEXTURE: Prim_VertexNormalTexture(f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7)); break;
    case MODEL_VERTEX_NORMAL_TEXTURE_COLOUR:
        Prim_VertexNormalTextureColour(f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7), col(8), f(9));
        break;
    case MODEL_BLOCK: Prim_Block(f(0), f(1), f(2), f(3), f(4), f(5), t, f(6), f(7)); break;
    case MODEL_CYLINDER: Prim_Cylinder(f(0), f(1), f(2), f(3), f(4), f(5), t, f(6), f(7), v[8] != 0, int(v[9])); break;
    case MODEL_CONE: Prim_Cone(f(0), f(1), f(2), f(3), f(4), f(5), t, f(6), f(7), v[8] != 0, int(v[9])); break;
    case MODEL_ELLIPSOID: Prim_Ellipsoid(f(0), f(1), f(2), f(3), f(4), f(5), t, f(6), f(7), int(v[8])); break;
    case MODEL_WALL: Prim_Wall(f(0), f(1), f(2), f(3), f(4), f(5), t, f(6), f(7)); break;
    case MODEL_FLOOR: Prim_Floor(f(0), f(1), f(2), f(3), f(4), f(5), t, f(6), f(7)); break;
    // A kind read from a text form can be any number; unknown ones stay in the list but draw
    // nothing.
    default: break;
    }
}

D3DTexture* BackendOf(int64_t texture) {
    if (texture == -1) return nullptr;
    // The limit itself still counts as a texture id: 16384 goes to the lookup below, 16385 is
    // taken as a handle.
    if (texture > 0x4000) {
        const TPageEntry* e = TPE_FromHandle(texture);
        return e ? Texture_GetBackend(e->texture) : nullptr;
    }
    return Texture_GetBackend(int(texture));
}

std::string TextForm(const Model& m, bool fileForm) {
    std::string out = "100\n" + std::to_string(m.commands.size()) + "\n";
    char line[512];
    for (const Command& c : m.commands) {
        // The file form pads values to ten characters, so 1.5 gets four blanks before 1.5000; the
        // other form puts one blank between values. ReadTextForm takes both, as sscanf skips
        // leading blanks. Four decimals are kept, so 0.00004 comes back as 0.
        if (fileForm) {
            int n = std::snprintf(line, sizeof line, "%d", c.kind);
            for (double v : c.v) n += std::snprintf(line + n, sizeof line - size_t(n), " %10.4f", v);
        } else {
            std::snprintf(line, sizeof line, "%d %.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f", c.kind, c.v[0],
                          c.v[1], c.v[2], c.v[3], c.v[4], c.v[5], c.v[6], c.v[7], c.v[8], c.v[9]);
        }
        out += line;
        out += '\n';
    }
    return out;
}

// Reads the text form into the (cleared) model; lines end at a line feed, carriage return or zero byte.
bool ReadTextForm(Model* m, const uint8_t* data, size_t size) {
    size_t pos = 0;
    // Skips a whole run of line ends before each line, so a carriage return with a line feed
    // counts as one break and empty lines never come up.
    auto next = [&](std::string* line) {
        while (pos < size && (data[pos] == 0 || data[pos] == 10 || data[pos] == 13)) ++pos;
        if (pos >= size) return false;
        const size_t start = pos;
        while (pos < size && data[pos] != 0 && data[pos] != 10 && data[pos] != 13) ++pos;
        // The data need not end in a zero byte, so the line is copied into a string that strtol
        // and sscanf can read.
        line->assign(reinterpret_cast<const char*>(data + start), pos - start);
        return true;
    };
    std::string line;
    if (!next(&line) || line != "100") return false;
    // The header alone is accepted as a model without commands.
    if (!next(&line)) return true;
    // Text that is not a number gives 0, and then no command is read.
    const long count = std::strtol(line.c_str(), nullptr, 10);
    for (long i = 0; i < count; ++i) {
        // A form shorter than its count keeps the commands read so far.
        if (!next(&line)) break;
        Command c;
        // A float holds whole numbers exactly up to 16777216, so a 24-bit colour such as 16777215
        // survives the reading.
        float v[10] = {};
        // Only the kind is required, and values missing at the end of a line stay 0. A line that
        // does not start with a number is skipped but still uses up one of the count.
        if (std::sscanf(line.c_str(), "%d %f %f %f %f %f %f %f %f %f %f", &c.kind, &v[0], &v[1], &v[2], &v[3], &v[4],
                        &v[5], &v[6], &v[7], &v[8], &v[9]) < 1)
            continue;
        for (int k = 0; k < 10; ++k) c.v[k] = IsIntegerSlot(c.kind, k) ? double(int32_t(v[k])) : double(v[k]);
        m->commands.push_back(c);
    }
    return true;
}

} // namespace

int Model_Create() {
    // The lowest empty slot is used first: with 0, 1 and 2 in use and 1 destroyed, the next models
    // get 1 and then 3. An index kept after Model_Destroy can therefore name a different model
    // later.
    for (size_t i = 0; i < s_models.size(); ++i)
        if (!s_models[i]) {
            s_models[i] = std::make_unique<Model>();
            return int(i);
        }
    s_models.push_back(std::make_unique<Model>());
    return int(s_models.size() - 1);
}

void Model_Destroy(int index) {
    if (Model* m = Get(index)) {
        FreeRecordings(m);
        s_models[size_t(index)].reset();
    }
}

void Model_Clear(int index) {
    if (Model* m = Get(index)) {
        // Recordings must go together with the commands, or Model_Draw would find one and draw the
        // old contents. The slot and the replay count stay.
        FreeRecordings(m);
        m->commands.clear();
    }
}

bool Model_Exists(int index) { return Get(index) != nullptr; }
int Model_CommandCount(int index) { return Get(index) ? int(Get(index)->commands.size()) : 0; }
int Model_RecordingCount(int index) { return Get(index) ? int(Get(index)->recordings.size()) : 0; }
int Model_ReplayCount(int index) { return Get(index) ? Get(index)->replays : 0; }

void Model_AddCommand(int index, int kind, const double* values, int count) {
    Model* m = Get(index);
    if (!m) return;
    Command c;
    c.kind = kind;
    // Values past the tenth are dropped and missing ones stay 0. Integer slots lose their fraction
    // here as they do in ReadTextForm, so 255.9 is stored as 255.
    for (int i = 0; i < count && i < 10; ++i) c.v[i] = IsIntegerSlot(kind, i) ? double(int32_t(values[i])) : values[i];
    m->commands.push_back(c);
}

void Model_AddPrimitiveBegin(int index, int kind) {
    const double v[1] = {double(kind)};
    Model_AddCommand(index, MODEL_BEGIN, v, 1);
}
// The null pointer is never read, since a count of 0 keeps the copy loop from running.
void Model_AddPrimitiveEnd(int index) { Model_AddCommand(index, MODEL_END, nullptr, 0); }
void Model_AddVertex(int index, float x, float y, float z) {
    const double v[3] = {x, y, z};
    Model_AddCommand(index, MODEL_VERTEX, v, 3);
}
void Model_AddVertexColour(int index, float x, float y, float z, int32_t colour, float alpha) {
    const double v[5] = {x, y, z, double(colour), alpha};
    Model_AddCommand(index, MODEL_VERTEX_COLOUR, v, 5);
}
void Model_AddVertexNormal(int index, float x, float y, float z, float nx, float ny, float nz) {
    const double v[6] = {x, y, z, nx, ny, nz};
    Model_AddCommand(index, MODEL_VERTEX_NORMAL, v, 6);
}
void Model_AddBlock(int index, float x1, float y1, float z1, float x2, float y2, float z2, float h, float v) {
    const double values[8] = {x1, y1, z1, x2, y2, z2, h, v};
    Model_AddCommand(index, MODEL_BLOCK, values, 8);
}
void Model_AddCylinder(int index, float x1, float y1, float z1, float x2, float y2, float z2, float h, float v,
                       bool closed, int steps) {
    const double values[10] = {x1, y1, z1, x2, y2, z2, h, v, closed ? 1.0 : 0.0, double(steps)};
    Model_AddCommand(index, MODEL_CYLINDER, values, 10);
}

void Model_Draw(int index, float x, float y, float z, int64_t texture) {
    Model* m = Get(index);
    if (!m) return;
    // Clearing the lowest bit turns 0xFFFFFF into 0xFFFFFE and keeps the colour from ever being 1,
    // the baked value that the re-colouring test below leaves alone.
    const uint32_t drawColour = Draw_GetColour() & ~1u;
    for (size_t i = 0; i < m->recordings.size(); ++i) {
        Recording& r = *m->recordings[i];
        if (r.textureKey != texture) continue;
        // A plain id can have come to stand for another backend texture since the recording was
        // made, so it is looked up again; -1 has nothing to compare.
        const bool valid = texture == -1 || texture > 0x4000 || Texture_GetBackend(int(texture)) == r.texture;
        if (!valid) {
            // The texture was replaced: the recording is made again.
            GraphicsRecorder_Free(&r.recorder);
            // The erase shifts the entries, so the loop must end here. No other entry can match,
            // because a recording is added only when its key has none left, and the code below
            // makes the new one.
            m->recordings.erase(m->recordings.begin() + long(i));
            break;
        }
        if (r.recorder.bakedColour != 1 && uint32_t(r.recorder.bakedColour) != drawColour)
            GraphicsRecorder_SetColour(&r.recorder, drawColour);
        GraphicsRecorder_Draw(&r.recorder, x, y, z, r.texture);
        return;
    }
    auto fresh = std::make_unique<Recording>();
    // Kept with the recording so that a later draw in the same colour can skip the re-colouring.
    fresh->recorder.bakedColour = int32_t(drawColour);
    fresh->textureKey = texture;
    fresh->texture = BackendOf(texture);
    GraphicsRecorder* previous = g_ActiveRecorder;
    g_ActiveRecorder = &fresh->recorder;
    bool anyPlain = false;
    for (const Command& c : m->commands) {
        Replay(c, texture);
        anyPlain |= TakesDrawColour(c.kind);
    }
    // The earlier recorder is put back before the draw below, so that the draw does not run with
    // the recording it reads from still active.
    g_ActiveRecorder = previous;
    m->replays++;
    if (!anyPlain) fresh->recorder.bakedColour = 0;
    // Taken before the move, which leaves the pointer fresh null; the Recording itself stays at
    // the same address inside the vector's new owner.
    Recording& r = *fresh;
    m->recordings.push_back(std::move(fresh));
    GraphicsRecorder_Draw(&r.recorder, x, y, z, r.texture);
}

bool Model_SaveToFile(int index, const char* name) {
    const Model* m = Get(index);
    if (!m || !name) return false;
    const std::string text = TextForm(*m, true);
    return LoadSave_WriteSaveFile(name, text.data(), text.size());
}

bool Model_SaveToBuffer(int index, IBuffer* buffer) {
    const Model* m = Get(index);
    if (!m || !buffer) return false;
    const std::string text = TextForm(*m, false);
    size_t start = 0;
    while (start < text.size()) {
        // TextForm ends every line with a line feed, so the search always succeeds, and each line
        // is written with its line feed included.
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start + 1);
        buffer->WriteString(line.c_str());
        start = end + 1;
    }
    buffer->Seek(0, 0);
    return true;
}

bool Model_LoadFromFile(int index, const char* name) {
    Model* m = Get(index);
    if (!m || !name) return false;
    // Clearing comes before the read, so a failed load leaves the model empty. The pointer stays
    // valid because Model_Clear keeps the Model object.
    Model_Clear(index);
    auto bytes = LoadSave_ReadSaveFile(name);
    if (!bytes) bytes = LoadSave_ReadBundleFile(name);
    if (!bytes) return false;
    return ReadTextForm(m, bytes->data(), bytes->size());
}

bool Model_LoadFromBuffer(int index, IBuffer* buffer) {
    Model* m = Get(index);
    if (!m || !buffer) return false;
    Model_Clear(index);
    // A negative size would turn into a huge size_t, so it is raised to 0, which makes
    // ReadTextForm return false. Reading starts at the beginning of the data, whatever the
    // buffer's position.
    return ReadTextForm(m, buffer->Data(), size_t(std::max(buffer->Size(), 0)));
}
