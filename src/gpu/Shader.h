// Shader.h: the game's shaders: shader programs built from a vertex and a pixel shader blob with their reflection
// (constant buffers, uniforms, samplers, vertex inputs), CPU copies of the constant buffers that uniform writes fill
// and draws upload, the shader table read from the SHDR chunk, which shader is bound and pending, the engine's own
// uniforms set whenever one is bound, and the light table the light built-ins keep.
//
// Blob layout (little-endian u32 words; offsets from the blob's start): 0 carried, 4 constant-buffer count,
// 8 uniform count, 12 sampler count, 16 not read, 20 vertex-input count, 24 code size, 28 constant-buffer table,
// 32 uniform table, 36 sampler table, 40 not read, 44 vertex-input table, 48 code. Entries: constant buffer 20 bytes
// (name, bind slot, two unused, size), uniform 32 bytes (name, buffer index, offset, size, kind, columns, rows, array
// elements), sampler 12 bytes (name, slot, unused), vertex input 20 bytes (semantic name, semantic index, three
// unused). Names are zero-terminated texts at blob offsets.
//
// This device compiles GLSL 3.30: a blob's code is used when it is tagged "GLSL" (the tag, then the source text);
// otherwise a GLSL 3.30 text among the shader's other-target texts (told by its "#version" line and by gl_Position
// for the vertex stage) is compiled with the blob's reflection. A constant buffer is then a std140 uniform block of
// the buffer's name (declare it row_major to read matrices as they are written), bound to the buffer's slot of its
// stage; a sampler is bound to the texture stage of its slot; vertex input i of the vertex blob is read from
// location i.
//
// Otherwise a GLSL ES 1.00 or desktop GLSL 1.10 / 1.20 pair among the other-target texts is translated
// (GlslTranslate.h) and compiled. Its plain uniforms keep the layout of the blobs' reflection when the shader has
// blobs (a reflected uniform is the text's uniform of the same name, or of the name after a leading "_"); without
// blobs the program's active uniforms are laid out one after another, each in 16-byte rows, in one constant buffer.
// Samplers take the reflected slots, else "qv_BaseTexture" slot 0 and the others the next ones. The attributes are
// read by the engine's names (in_Position, in_Colour / in_Color, in_Normal, in_TextureCoord, each optionally followed
// by its semantic index), else by the shader's attribute list matched to the blob's vertex inputs, else as the next
// texture coordinates. A shader that gives neither form is refused. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Matrix.h"
#include "gpu/GlslTranslate.h"

struct GpuShader;
struct GpuBuffer;
struct GpuInputLayout;

struct ShaderBlobBuffer {
    std::string name;
    int32_t slot = 0;
    uint32_t size = 0;
};
struct ShaderBlobUniform {
    std::string name;
    uint32_t buffer = 0, offset = 0, size = 0, kind = 0, columns = 0, rows = 0, elements = 0;
};
struct ShaderBlobSampler {
    std::string name;
    int32_t slot = 0;
};
struct ShaderBlobInput {
    std::string semantic;
    int32_t index = 0;
};
// A parsed blob (names copied, code copied).
struct ShaderBlob {
    std::vector<ShaderBlobBuffer> buffers;
    std::vector<ShaderBlobUniform> uniforms;
    std::vector<ShaderBlobSampler> samplers;
    std::vector<ShaderBlobInput> inputs;
    std::vector<uint8_t> code;
};
// Parses the blob of `size` bytes; false, with the reason in *error, when a count, table, name or the code runs past
// its end.
bool ShaderBlob_Parse(const uint8_t* data, size_t size, ShaderBlob* out, std::string* error);
// The usage of a semantic name (compared without case): POSITION 1 ... FOG 12, anything else 4.
int ShaderBlob_SemanticUsage(const std::string& semantic);

struct ShaderConstantBuffer {
    int32_t slot = 0;
    uint32_t size = 0;
    int stage = 0; // 0 vertex, 1 pixel
    std::vector<uint8_t> data;
    GpuBuffer* buffer = nullptr;
    bool dirty = true;
};
struct ShaderUniform {
    std::string name;
    int buffer = 0; // in the program's combined list
    uint32_t offset = 0, size = 0, kind = 0, columns = 0, rows = 0, elements = 0;
};
struct ShaderSampler {
    std::string name;
    int slot = 0;
    int stage = 0;
};

struct D3DShaderProgram {
    GpuShader* vertexShader = nullptr;
    GpuShader* pixelShader = nullptr;
    ShaderBlob vertexBlob, pixelBlob;
    std::string vertexSource, pixelSource; // the GLSL compiled for each stage
    // Programs made from other-target texts: the translations (their plain uniforms are read from the constant
    // buffers at the blobs' offsets; the k-th input location is fed by inputs[k]).
    bool translated = false;
    GlslTranslation vertexGlsl, pixelGlsl;
    std::vector<std::pair<int, int>> translatedInputs;
    std::vector<ShaderConstantBuffer> buffers; // vertex ones first
    std::vector<ShaderSampler> samplers;
    std::vector<ShaderUniform> uniforms;
    std::vector<std::pair<int, int>> inputs; // (usage, semantic index) of the vertex inputs
    std::vector<std::pair<int, GpuInputLayout*>> layouts;
    int lastLayout = -1;
};

// The program table.
int GR_D3D_ShaderProgramCount();
D3DShaderProgram* GR_D3D_GetShaderProgram(int index);
// Builds a program from the two blobs and the GLSL each stage compiles: the index, -1 when the vertex shader is
// refused, -2 when the pixel shader is (nothing of the attempt is kept).
int GR_D3D_CreateShaderProgram(const ShaderBlob& vertex, const ShaderBlob& pixel, const std::string& vertexSource,
                               const std::string& pixelSource);
// Builds a program from two translated texts: with blobs (hasBlobs) their reflection lays out the uniforms, else the
// program's active uniforms do (the blobs given then hold no tables). The index, or -1 / -2 when the vertex / pixel
// stage does not compile, -3 when the two do not link (nothing of the attempt is kept); the compiler's or linker's
// message in *error.
int GR_D3D_CreateTranslatedProgram(const ShaderBlob& vertex, const ShaderBlob& pixel, bool hasBlobs,
                                   const GlslTranslation& vs, const GlslTranslation& ps,
                                   const std::vector<std::string>& attributes, std::string* error);
void GR_D3D_ReleaseShaderObjects();
void GR_D3D_RecreateShaderObjects();
// Uploads the dirty constant buffers of the program and binds all of them.
void GR_D3D_BindShaderBuffers(D3DShaderProgram* program);
// The input layout of the program's vertex inputs for a vertex format (built once per format; null when none fits).
GpuInputLayout* GR_D3D_GetShaderInputLayout(D3DShaderProgram* program, int format);
// Frees every program (shutdown of the whole shader set; tests).
void GR_D3D_FreeShaderPrograms();

// ---- the shader table ----------------------------------------------------------------------------------------------

enum ShaderHandle {
    SH_MATRICES,
    SH_LIGHTS_DIRECTION,
    SH_LIGHTS_POSRANGE,
    SH_LIGHTS_COLOUR,
    SH_AMBIENT,
    SH_LIGHTING_ENABLED,
    SH_HANDLE_COUNT
};

struct ShaderEntry {
    int index = 0;
    std::string name;
    uint32_t type = 0;
    const uint8_t* texts[8] = {}; // words 2..9: six other-target texts, the vertex and the pixel blob
    size_t textRoom[8] = {};      // bytes from each to the end of the game file
    std::vector<std::pair<const uint8_t*, uint32_t>> extraBlobs;
    bool hasError = false;
    std::string error;
    int errorStage = 0;
    std::vector<std::string> attributes;
    int program = -1;
    int baseTextureSlot = -1;
    int handles[SH_HANDLE_COUNT] = {-1, -1, -1, -1, -1, -1};
};

bool GR_D3D_CreateShader(ShaderEntry* entry);
int GR_D3D_FindUniform(const ShaderEntry* entry, const char* name);
int GR_D3D_FindSampler(const ShaderEntry* entry, const char* name);
void GR_D3D_ReportShaderError(const ShaderEntry* entry);

// Uniform setters on the bound shader; false (nothing written) for a negative handle, no bound shader or program, or
// a handle past the program's uniforms.
bool GR_D3D_SetUniformF(int handle, int n, const float values[4]);
bool GR_D3D_SetUniformI(int handle, int n, const int32_t values[4]);
bool GR_D3D_SetUniformFArray(int handle, int count, const float* values);
bool GR_D3D_SetUniformIArray(int handle, int count, const int32_t* values);
bool GR_D3D_SetUniformMatrix(int handle, int count, const Matrix44* matrices);
// The raw write of `bytes` bytes into a uniform of a program (the rules of narrow arrays and transposed matrices).
void GR_D3D_WriteUniform(D3DShaderProgram* program, int handle, const void* data, size_t bytes);

// Reads the SHDR chunk (registered with the game-data reader); payload offsets are from the file image's start.
bool Shader_Load(const uint8_t* payload, uint32_t size, const uint8_t* image);
void Shader_FreeTable();
int Shader_Count();
ShaderEntry* Shader_Get(int index);
bool Shader_Exists(int index);
const char* Shader_GetName(int index);
int Shader_FindByName(const char* name);
// Adds an entry made by hand (tests and the table reader); the table owns it.
int Shader_AddEntry(ShaderEntry* entry);

ShaderEntry* Shader_GetBound();
ShaderEntry* Shader_GetPending();
void Shader_SetPending(ShaderEntry* entry);
void Shader_ApplyPending();
// -1 none; another index outside the table is the runtime error "Illegal shader handle".
void Shader_Set(int index);
// Binds the shader again after the back end unbound it for a draw of its own (a partial clear): as
// Shader_ApplyPending, except that a compile error it carries is not reported again.
void Shader_Rebind(ShaderEntry* entry);
void Shader_Reset();
// Flushes the batch and binds the pending shader when it differs from the bound one (the uniform setters' start).
void Shader_FlushAndApply();
// The bound shader's program when it has device objects (what draws use), else null; *bound tells whether any
// shader is bound.
D3DShaderProgram* Shader_BoundProgram(bool* bound);
// The engine's uniforms of the bound shader set again from the matrices and the light table.
void Shader_SetEngineUniforms();
// The five matrices handed to the bound shader (whenever they change); nothing without a bound shader.
void Shader_UploadMatrices(const Matrix44 matrices[5]);

// Plugs the SHDR reader, the asset-name lookups, the matrix hand-over and the game-data free hook in.
void Shader_Install();

// ---- the light table -------------------------------------------------------------------------------------------------

struct LightTable {
    float direction[8][4] = {};
    float posRange[8][4] = {};
    float colour[8][4] = {};
    float enabled[8] = {};
    int32_t type[8] = {};
    bool lighting = false;
    uint32_t ambient = 0xFFFFFFFFu;
};
extern LightTable g_LightTable;
// Called after the light table changed: the bound shader's light uniforms are set again.
void Shader_LightsChanged();
