// GlslTranslate.h: turns the shader texts that game files carry for other targets (GLSL ES 1.00 and desktop GLSL
// 1.10 and 1.20) into GLSL 3.30 core for this device.
//
// The translation works on tokens and keeps the text's lines where they were, so the compiler's messages name the
// game's own lines: `attribute` becomes an input at an explicit location (the k-th attribute declared takes the
// next free location, a matrix one location per column), `varying` an output of the vertex stage and an input of the
// pixel stage, texture2D / texture2DLod / texture2DProj / textureCube and their relatives the texture functions of
// 3.30, gl_FragColor and gl_FragData outputs declared at location 0, precision statements and qualifiers are
// dropped, #extension lines blanked, and a name of the text's own that 3.30 reserves or gives a built-in function
// ("texture", "round", "inverse", "flat" ...) is renamed. Uniforms stay plain uniforms, listed with the name the text
// gives them and the name they have in the translation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/GpuDevice.h"

struct GlslVariable {
    std::string name;   // as the text declares it
    std::string glName; // in the translated text
    std::string type;   // "vec4", "mat4", "sampler2D", a struct's name
    int arraySize = 0;  // 0: not an array; -1: a size that is not a plain number
    int location = -1;  // attributes: the first input location
    int line = 0;
};

// A structure the text defines at its top level: its members of plain types (arrays of them included).
struct GlslStruct {
    std::string name;
    std::vector<GlslVariable> members;
};

struct GlslTranslation {
    GpuStage stage = GpuStage::Vertex;
    int version = 100;
    bool es = true;
    std::string source;                   // GLSL 3.30 core
    std::vector<GlslVariable> attributes; // in declaration order
    std::vector<GlslVariable> uniforms;   // in declaration order, samplers included
    std::vector<GlslStruct> structs;      // in definition order
    int locationCount = 0;                // input locations the attributes take
};

// The stage of a text this translator takes: 0 vertex (it names gl_Position), 1 pixel (it names gl_FragColor or
// gl_FragData), else 0 when it declares attributes; -1 when it is no GLSL of version 1.00 to 1.20 with a main
// function. *version,
// when given, receives the version it declares (100 when it declares none).
int Glsl_TextStage(const std::string& text, int* version);

// Translates a text of the stage. False, with the reason in *error ("line N: ..."), when the text is not one this
// translator takes or breaks a rule the translation relies on (an attribute in a pixel shader, an unterminated
// comment or declaration).
bool Glsl_Translate(const std::string& text, GpuStage stage, GlslTranslation* out, std::string* error);

// Whether a GLSL type name is a sampler.
bool Glsl_IsSamplerType(const std::string& type);

// Input locations a vertex attribute of the type takes (a matrix one per column).
int Glsl_LocationsOf(const std::string& type);

// The structure of that name the translation defines, or none.
const GlslStruct* Glsl_FindStruct(const GlslTranslation& t, const std::string& name);

// How the compiled blobs' device packs a value of a plain type in a constant buffer: columns (4-byte values a row
// holds), rows (16-byte rows; a matrix one per column) and the reflection's kind code (1 bool, 2 int, 3 float,
// 5 matrix). False for a type it is not given here (samplers, structures).
bool Glsl_PackedShape(const std::string& type, uint32_t* columns, uint32_t* rows, uint32_t* kind);

// A value laid out as that device packs a constant buffer.
struct GlslPacked {
    std::string name;
    uint32_t offset = 0, size = 0, kind = 0, columns = 0, rows = 0, elements = 0;
};

// Lays a value of a plain type (an array of `elements`, 0 none) at *at or the next row it must start on (arrays and
// matrices start a row, other values one they would cross); *at becomes the byte after it. False for a type without
// a shape or an array longer than a constant buffer holds.
bool Glsl_PackValue(const std::string& name, const std::string& type, int elements, uint32_t* at, GlslPacked* out);

// Lays out a value named `name` of a structure type the text defines (an array of `elements` of them, 0 none) from
// byte 0: each structure, and each element of an array of them, starts a row, the value after a member structure
// starts the next one, and plain members are packed as Glsl_PackValue packs them. *members: its plain values, each
// named by its whole path as GLSL names it ("u.colour", "lights[1].colour", "scene.sun.dir", "a[0].b[2].c").
// *size: the bytes up to the end of its last value. False when a member has no shape (a sampler, an array whose size
// is no plain number), structures nest more than 8 deep, or the value outgrows a constant buffer.
bool Glsl_PackStruct(const GlslTranslation& t, const std::string& name, const std::string& type, int elements,
                     std::vector<GlslPacked>* members, uint32_t* size);
