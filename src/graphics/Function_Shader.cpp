// Function_Shader.cpp: the shader built-ins (binding, names, uniform and sampler handles, uniform setters, the
// compile state) and the texture-stage built-ins (texture_set_stage and the texel sizes).
#include "graphics/ShaderBuiltins.h"

#include "gpu/Batcher.h"
#include "gpu/Shader.h"
#include "gpu/Targets.h"
#include "gpu/Textures.h"
#include "graphics/ScriptValues.h"
#include "graphics/TextureTable.h"
#include "value/ArgGetters.h"
#include "value/Convert.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"

#include <algorithm>
#include <vector>

namespace {

// Parameter list shared by the handlers below. The two instance pointers stay unnamed because no
// handler here uses them; a handler that ignores one of the named parameters casts it to void to
// keep the compiler quiet.
#define ARGS RValue &result, CInstance *, CInstance *, int argc, RValue *args

// The shader of an index argument; "Illegal shader handle" (and null) for one outside the table.
ShaderEntry* ShaderArg(RValue* args, int argc, int i) {
    ShaderEntry* e = Shader_Get(Arg_GetInt32(args, argc, i));
    if (!e) Runtime_Error("Illegal shader handle");
    return e;
}

void F_ShaderSet(ARGS) {
    (void)result;
    // The index is passed on without the ShaderArg check, so an index outside the table is left
    // for Shader_Set to deal with.
    Shader_Set(Arg_GetInt32(args, argc, 0));
}

void F_ShaderReset(ARGS) {
    (void)result, (void)args, (void)argc;
    Shader_Reset();
}

void F_ShaderGetName(ARGS) {
    const int index = Arg_GetInt32(args, argc, 0);
    // The check comes before the name lookup, and on failure the result is left as the caller set
    // it.
    if (!Shader_Exists(index)) {
        Runtime_Error("Illegal shader index %d", index);
        return;
    }
    RValue_CreateString(&result, Shader_GetName(index));
}

void F_ShaderCurrent(ARGS) {
    (void)args, (void)argc;
    // Reads the pending shader, the one last asked for, and gives -1 when there is none.
    const ShaderEntry* e = Shader_GetPending();
    result = RValue_MakeReal(e ? e->index : -1);
}

void F_ShaderGetUniform(ARGS) {
    // The result is set to -1 before the handle is looked up, so an illegal shader handle still
    // leaves a defined "not found" value.
    result = RValue_MakeReal(-1);
    if (ShaderEntry* e = ShaderArg(args, argc, 0))
        result = RValue_MakeReal(GR_D3D_FindUniform(e, Arg_GetString(args, argc, 1)));
}

void F_ShaderGetSampler(ARGS) {
    // Same order as in F_ShaderGetUniform: -1 stands unless the handle is good and the lookup
    // replaces it.
    result = RValue_MakeReal(-1);
    if (ShaderEntry* e = ShaderArg(args, argc, 0))
        result = RValue_MakeReal(GR_D3D_FindSampler(e, Arg_GetString(args, argc, 1)));
}

void F_SetUniformF(ARGS) {
    (void)result;
    // Queued geometry was batched under the old uniform values, so it must be flushed before they
    // change. The other uniform setters flush for the same reason.
    Shader_FlushAndApply();
    // argc also counts the uniform handle, so a call with a handle and two values has argc 3 and n
    // = 2. Values past the fourth are ignored, which keeps the loop inside v.
    const int n = std::clamp(argc - 1, 0, 4);
    float v[4] = {0, 0, 0, 0};
    for (int i = 0; i < n; ++i) v[i] = Arg_GetFloat(args, argc, i + 1);
    GR_D3D_SetUniformF(Arg_GetInt32(args, argc, 0), n, v);
}

void F_SetUniformI(ARGS) {
    (void)result;
    Shader_FlushAndApply();
    const int n = std::clamp(argc - 1, 0, 4);
    int32_t v[4] = {0, 0, 0, 0};
    // Argument 0 is the handle, so value i sits at argument i + 1.
    for (int i = 0; i < n; ++i) v[i] = Arg_GetInt32(args, argc, i + 1);
    GR_D3D_SetUniformI(Arg_GetInt32(args, argc, 0), n, v);
}

// The array argument of the array setters: "Illegal argument type" when it is not an array, "Illegal array count"
// when it holds fewer than `least` elements.
bool ArrayArg(RValue* args, int argc, size_t least, std::vector<double>* values) {
    // The type is tested before the count, so a value that is not an array gives only the type
    // error. Callers must return on false, as the error is already reported.
    if (!Graphics_ReadRealArray(Arg_Value(args, argc, 1), values)) {
        Runtime_Error("Illegal argument type");
        return false;
    }
    if (values->size() < least) {
        Runtime_Error("Illegal array count");
        return false;
    }
    return true;
}

void F_SetUniformFArray(ARGS) {
    (void)result;
    std::vector<double> values;
    // The array is checked before the flush, so a bad argument leaves both the batch and the
    // uniform untouched.
    if (!ArrayArg(args, argc, 1, &values)) return;
    Shader_FlushAndApply();
    std::vector<float> f(values.begin(), values.end());
    // The count passed is the number of single floats, not of vectors: an array of 8 elements
    // passes 8.
    GR_D3D_SetUniformFArray(Arg_GetInt32(args, argc, 0), int(f.size()), f.data());
}

void F_SetUniformIArray(ARGS) {
    (void)result;
    std::vector<double> values;
    if (!ArrayArg(args, argc, 1, &values)) return;
    Shader_FlushAndApply();
    std::vector<int32_t> n;
    // Goes through 64 bits before narrowing to 32, because casting a double straight to int32_t is
    // undefined when the value is out of range. Fractions are cut off: 2.9 gives 2 and -2.9 gives
    // -2.
    for (double d : values) n.push_back(int32_t(Real_TruncToInt64(d)));
    GR_D3D_SetUniformIArray(Arg_GetInt32(args, argc, 0), int(n.size()), n.data());
}

// Takes only the handle: the matrix sent is the world matrix as it stands at this call. A later
// change of the world matrix does not reach the uniform until the script calls this again.
void F_SetUniformMatrix(ARGS) {
    (void)result;
    Shader_FlushAndApply();
    Matrix44 world;
    GR_D3D_GetMatrix(MATRIX_WORLD, &world);
    GR_D3D_SetUniformMatrix(Arg_GetInt32(args, argc, 0), 1, &world);
}

void F_SetUniformMatrixArray(ARGS) {
    (void)result;
    std::vector<double> values;
    if (!ArrayArg(args, argc, 16, &values)) return;
    Shader_FlushAndApply();
    // Only whole matrices count. An array of 40 values makes 2 matrices and the last 8 values are
    // dropped; ArrayArg has already refused fewer than 16, so there is at least one.
    std::vector<Matrix44> m(values.size() / 16);
    // Fills the matrices in array order: value 21 goes to element 5 of matrix 1.
    for (size_t i = 0; i < m.size() * 16; ++i) m[i / 16].m[i % 16] = float(values[i]);
    GR_D3D_SetUniformMatrix(Arg_GetInt32(args, argc, 0), int(m.size()), m.data());
}

void F_ShaderIsCompiled(ARGS) {
    result = RValue_MakeReal(0);
    // A shader counts as compiled when its entry carries no error; an illegal handle keeps the 0
    // set above.
    if (ShaderEntry* e = ShaderArg(args, argc, 0)) result = RValue_MakeReal(e->hasError ? 0 : 1);
}

void F_ShadersSupported(ARGS) {
    (void)args, (void)argc;
    result = RValue_MakeReal(1);
}

void F_TextureSetStage(ARGS) {
    (void)result;
    // Queued geometry belongs to the texture bound until now, so it is drawn before the binding
    // changes.
    GR_D3D_Flush();
    const int stage = Arg_GetInt32(args, argc, 0);
    const int64_t texture = Arg_GetPtrOrInt(args, argc, 1);
    bool valid = false;
    D3DTexture* t = Graphics_TextureArg(texture, &valid);
    // An entry whose page is not a texture changes nothing; any other invalid value binds none.
    if (!valid && TPE_FromHandle(texture)) return;
    GR_D3D_SetTexture(stage, t);
}

void TexelSize(RValue& result, RValue* args, int argc, bool width) {
    bool valid = false;
    const D3DTexture* t = Graphics_TextureArg(Arg_GetPtrOrInt(args, argc, 0), &valid);
    const int size = t ? (width ? t->width : t->height) : 0;
    // A 256 pixel wide texture gives 1/256 = 0.00390625. With no texture or a size of 0 the answer
    // is 1.0, which also avoids dividing by zero.
    result = RValue_MakeReal(size > 0 ? 1.0 / size : 1.0);
}

void F_TexelWidth(ARGS) { TexelSize(result, args, argc, true); }
void F_TexelHeight(ARGS) { TexelSize(result, args, argc, false); }

void RegisterShaders() {
    Function_Add("shader_set", F_ShaderSet, 1, false);
    Function_Add("shader_reset", F_ShaderReset, 1, false);
    Function_Add("shader_get_name", F_ShaderGetName, 1, false);
    Function_Add("shader_current", F_ShaderCurrent, 0, false);
    Function_Add("shader_get_uniform", F_ShaderGetUniform, 2, false);
    Function_Add("shader_get_sampler_index", F_ShaderGetSampler, 2, false);
    // The two setters taking loose values accept a varying number of arguments, hence -1 in place
    // of a count; the handlers work out the number from argc.
    Function_Add("shader_set_uniform_f", F_SetUniformF, -1, false);
    Function_Add("shader_set_uniform_i", F_SetUniformI, -1, false);
    Function_Add("shader_set_uniform_f_array", F_SetUniformFArray, 2, false);
    Function_Add("shader_set_uniform_i_array", F_SetUniformIArray, 2, false);
    Function_Add("shader_set_uniform_matrix", F_SetUniformMatrix, 1, false);
    Function_Add("shader_set_uniform_matrix_array", F_SetUniformMatrixArray, 2, false);
    Function_Add("shader_is_compiled", F_ShaderIsCompiled, 1, false);
    Function_Add("shaders_are_supported", F_ShadersSupported, 0, false);
    Function_Add("texture_set_stage", F_TextureSetStage, 2, false);
    Function_Add("texture_get_texel_width", F_TexelWidth, 1, false);
    Function_Add("texture_get_texel_height", F_TexelHeight, 1, false);
}

} // namespace

void ShaderBuiltins_Install() {
    Shader_Install();
    Runner_AddRegistrar(RegistrationPhase::Shaders, RegisterShaders);
}
