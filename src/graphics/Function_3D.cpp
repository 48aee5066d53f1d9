// Function_3D.cpp: the matrix built-ins (the renderer's view, projection and world matrices, builders, products and
// point transforms), the script-side matrix stack and the eight lights with their ambient colour and switch.
//
// Matrices are arrays of 16 reals in row-major order, used with row vectors (foundation/Matrix.h).
#include "graphics/ShaderBuiltins.h"

#include "gamedata/Header.h"
#include "gpu/Shader.h"
#include "gpu/StateBlock.h"
#include "gpu/Targets.h"
#include "graphics/DrawState.h"
#include "graphics/GPUState.h"
#include "graphics/GraphicsCore.h"
#include "graphics/ScriptValues.h"
#include "value/ArgGetters.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"

#include <cmath>
#include <vector>

// Gives scripts their 3D state: matrices to build, multiply and apply to points, a matrix stack,
// and eight lights. Matrix handlers turn numbers or 16-element arrays into a Matrix44 and return
// the outcome as an array of reals. The stack lives only in s_stack and s_top and leaves the
// renderer's matrices alone; a script passes its top to matrix_set itself. Handlers that change
// lights write g_LightTable and the GPU state together, then call Shader_LightsChanged, so both
// copies agree. ThreeD_InstallBuiltins has to run first: it sets the stack's base and queues
// Register3D.
void GpuStateBuiltins_Register(); // Function_GpuState.cpp

namespace {

// The two instance parameters stay unnamed because no built-in here depends on the instance that
// calls it.
#define ARGS RValue &result, CInstance *, CInstance *, int argc, RValue *args

// Pi / 180: an angle in degrees times this is in radians, so 90 gives about 1.5708.
constexpr float kDegree = 0.017453292f;
// Slot 0 holds the base matrix, which leaves room for 50 pushes above it.
constexpr int kStackSlots = 51;

Matrix44 s_stack[kStackSlots];
// Index of the current top. Between calls it stays within 0 to 50, so s_stack[s_top] can be read
// without a check.
int s_top = 0;

void Return(RValue& result, const Matrix44& m) {
    double v[16];
    for (int i = 0; i < 16; ++i) v[i] = m.m[i];
    Graphics_ReturnRealArray(result, v, 16);
}

// The matrix of an array argument of exactly 16 elements; false otherwise.
bool MatrixArg(RValue* args, int argc, int i, Matrix44* out, bool* isArray = nullptr) {
    // The out matrix is written only on success. isArray lets a caller tell a value that is no
    // array from an array of the wrong length, since both return false.
    std::vector<double> values;
    const bool array = Graphics_ReadRealArray(Arg_Value(args, argc, i), &values);
    if (isArray) *isArray = array;
    if (!array || values.size() != 16) return false;
    for (int k = 0; k < 16; ++k) out->m[k] = float(values[size_t(k)]);
    return true;
}

void F_MatrixGet(ARGS) {
    const int type = Arg_GetInt32(args, argc, 0);
    if (type < 0 || type > 2) {
        Runtime_Error("Illegal matrix type");
        return;
    }
    Matrix44 m;
    GR_D3D_GetMatrix(type, &m);
    Return(result, m);
}

void F_MatrixSet(ARGS) {
    (void)result;
    const int type = Arg_GetInt32(args, argc, 0);
    if (type < 0 || type > 2) {
        Runtime_Error("Illegal matrix type");
        return;
    }
    Matrix44 m;
    if (!MatrixArg(args, argc, 1, &m)) {
        Runtime_Error("Illegal matrix");
        return;
    }
    // Only a new world matrix raises the dirty mark here, and it does so before the matrix is
    // replaced; view and projection changes go straight to GR_D3D_SetMatrix.
    if (type == MATRIX_WORLD) GR_MarkMatricesDirty();
    GR_D3D_SetMatrix(type, m);
}

void F_BuildIdentity(ARGS) {
    (void)args, (void)argc;
    Matrix44 m;
    Matrix_Identity(&m);
    Return(result, m);
}

void F_Build(ARGS) {
    if (argc != 9) {
        Runtime_Error("Illegal argument count or type");
        return;
    }
    float v[9];
    for (int i = 0; i < 9; ++i) v[i] = Arg_GetFloat(args, argc, i);
    // The angles are negated, so a positive z angle turns +x towards -y, which is
    // counter-clockwise where y points down.
    const float a = -v[3] * kDegree, b = -v[4] * kDegree, c = -v[5] * kDegree;
    const float sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sc = std::sin(c),
                cc = std::cos(c);
    const float xs = v[6], ys = v[7], zs = v[8];
    // For row vectors this turns about y, then x, then z, then scales, then moves. Each scale
    // multiplies a whole column, so it acts on the axes after the turn. With z = 90 and scale (1,
    // 2, 1), sc is -1 and cc is 0, so the point (1, 0, 0) lands on (0, -2, 0) plus the position,
    // which is not scaled.
    const Matrix44 m = {{(cc * cb - sc * sa * sb) * xs, (sc * cb + cc * sa * sb) * ys, -(sb * ca) * zs, 0,
                         -(sc * ca) * xs, cc * ca * ys, sa * zs, 0, (sc * sa * cb + cc * sb) * xs,
                         (sc * sb - cc * sa * cb) * ys, cb * ca * zs, 0, v[0], v[1], v[2], 1}};
    Return(result, m);
}

void F_BuildLookAt(ARGS) {
    float v[9];
    for (int i = 0; i < 9; ++i) v[i] = Arg_GetFloat(args, argc, i);
    Matrix44 m;
    // The nine numbers are three triples in a row: the eye, the point looked at and the up
    // direction.
    Matrix_BuildLookAt(&m, v, v + 3, v + 6);
    Return(result, m);
}

void F_BuildOrtho(ARGS) {
    Matrix44 m;
    Matrix_BuildOrtho(&m, Arg_GetFloat(args, argc, 0), Arg_GetFloat(args, argc, 1), Arg_GetFloat(args, argc, 2),
                      Arg_GetFloat(args, argc, 3));
    Return(result, m);
}

void F_BuildPerspective(ARGS) {
    const float w = Arg_GetFloat(args, argc, 0), h = Arg_GetFloat(args, argc, 1);
    // The size ends up as a divisor in the projection, so zero is refused before the matrix is
    // built. Negative sizes pass.
    if (w == 0.0f || h == 0.0f) {
        Runtime_Error("matrix_build_projection_perspective() - can't have width or height of zero");
        return;
    }
    Matrix44 m;
    Matrix_BuildPerspectiveSize(&m, w, h, Arg_GetFloat(args, argc, 2), Arg_GetFloat(args, argc, 3));
    Return(result, m);
}

void F_BuildPerspectiveFov(ARGS) {
    const float fov = Arg_GetFloat(args, argc, 0), aspect = Arg_GetFloat(args, argc, 1);
    if (fov == 0.0f || aspect == 0.0f) {
        Runtime_Error("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
        return;
    }
    Matrix44 m;
    // Scripts give the field of view in degrees; the builder takes radians.
    Matrix_BuildPerspective(&m, fov * kDegree, aspect, Arg_GetFloat(args, argc, 2), Arg_GetFloat(args, argc, 3));
    Return(result, m);
}

void F_Multiply(ARGS) {
    if (argc != 2) {
        Runtime_Error("Illegal argument count expected 2 got %d", argc);
        return;
    }
    Matrix44 a, b;
    for (int i = 0; i < 2; ++i) {
        bool isArray = false;
        // MatrixArg fails for two reasons, and isArray picks the message that fits. The first bad
        // argument ends the call, so the second is not examined after it.
        if (!MatrixArg(args, argc, i, i == 0 ? &a : &b, &isArray)) {
            if (!isArray)
                Runtime_Error("Illegal argument type expected array");
            else
                Runtime_Error("Illegal matrix expected array with 16 elements");
            return;
        }
    }
    Matrix44 r;
    Matrix_Multiply(&r, &a, &b);
    Return(result, r);
}

void F_TransformVertex(ARGS) {
    // A first argument that is not a matrix of 16 elements is refused (it is never read past its end).
    Matrix44 m;
    if (!MatrixArg(args, argc, 0, &m)) {
        Runtime_Error("Illegal argument type");
        return;
    }
    const double x = Arg_GetReal(args, argc, 1), y = Arg_GetReal(args, argc, 2), z = Arg_GetReal(args, argc, 3);
    const float* e = m.m;
    // The point counts as the row (x, y, z, 1), so elements 12 to 14 add the translation: a matrix
    // that only moves by (10, 20, 0) takes (1, 2, 0) to (11, 22, 0). The fourth column is not used
    // and there is no division by w, so a projection matrix gives undivided coordinates.
    const double out[3] = {x * e[0] + y * e[4] + z * e[8] + e[12], x * e[1] + y * e[5] + z * e[9] + e[13],
                           x * e[2] + y * e[6] + z * e[10] + e[14]};
    Graphics_ReturnRealArray(result, out, 3);
}

// ---- the matrix stack ------------------------------------------------------------------------------------------------

void F_StackPush(ARGS) {
    (void)result;
    // Checked before slot s_top + 1 is written: at s_top = 50 that slot would lie past the end of
    // the array.
    if (s_top >= kStackSlots - 1) {
        Runtime_Error("matrix_stack_push() - stack is full");
        return;
    }
    if (argc == 0) {
        // Without an argument the top is duplicated, so a script can change the copy and pop back
        // to the old matrix.
        s_stack[s_top + 1] = s_stack[s_top];
        ++s_top;
        return;
    }
    std::vector<double> values;
    // This first read only separates "not an array" from "wrong number of elements"; MatrixArg
    // then reads the same argument again to fill m.
    if (!Graphics_ReadRealArray(Arg_Value(args, argc, 0), &values)) {
        Runtime_Error("matrix_stack_push() - argument must be matrix");
        return;
    }
    Matrix44 m;
    if (!MatrixArg(args, argc, 0, &m)) {
        Runtime_Error("matrix_stack_push() - matrix not valid");
        return;
    }
    // The argument is combined with the current top instead of replacing it, so an entry carries
    // the effect of those below it. s_top moves only after the product is stored.
    Matrix_Multiply(&s_stack[s_top + 1], &m, &s_stack[s_top]);
    ++s_top;
}

void F_StackPop(ARGS) {
    (void)result, (void)args, (void)argc;
    // Popping at the base is no error: the index goes back to 0 and the base becomes the identity,
    // which also drops a matrix put there by matrix_stack_set.
    if (--s_top < 0) {
        s_top = 0;
        Matrix_Identity(&s_stack[0]);
    }
}

void F_StackSet(ARGS) {
    (void)result;
    std::vector<double> values;
    if (argc != 1 || !Graphics_ReadRealArray(Arg_Value(args, argc, 0), &values)) {
        Runtime_Error("matrix_stack_set() - expects matrix");
        return;
    }
    Matrix44 m;
    if (!MatrixArg(args, argc, 0, &m)) {
        Runtime_Error("matrix_stack_set() - Illegal matrix");
        return;
    }
    // Replaces the top as it stands, without combining it with the entry below.
    s_stack[s_top] = m;
}

void F_StackClear(ARGS) {
    (void)result, (void)args, (void)argc;
    s_top = 0;
    Matrix_Identity(&s_stack[0]);
}

void F_StackTop(ARGS) {
    (void)args, (void)argc;
    Return(result, s_stack[s_top]);
}

void F_StackIsEmpty(ARGS) {
    (void)args, (void)argc;
    // Empty means that only the base is left, even if matrix_stack_set has changed that base.
    result = RValue_MakeReal(s_top == 0 ? 1 : 0);
}

// ---- lights ---------------------------------------------------------------------------------------------------------

bool LightIndex(int index) {
    if (index >= 0 && index <= 7) return true;
    Runtime_Error("Light index out of range - must be between 0 and 7 (inclusive)");
    return false;
}

void ColourEntry(uint32_t colour, float out[4]) {
    // The lowest byte becomes entry 0 and the highest entry 3, each scaled by about 1/255:
    // 0x000000FF gives (1, 0, 0, 0).
    for (int i = 0; i < 4; ++i) out[i] = float((colour >> (8 * i)) & 0xFF) * 0.003921569f;
}

void F_LightDirection(ARGS) {
    (void)result;
    const int k = Arg_GetInt32(args, argc, 0);
    if (!LightIndex(k)) return;
    float dx = Arg_GetFloat(args, argc, 1), dy = Arg_GetFloat(args, argc, 2), dz = Arg_GetFloat(args, argc, 3);
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    dx /= length, dy /= length, dz /= length;
    const uint32_t colour = Arg_GetUint32(args, argc, 4);
    LightTable& l = g_LightTable;
    // The table keeps the reversed direction, pointing towards the light, while
    // GR_D3D_SetDirectionalLight below gets the direction as given. draw_light_get therefore
    // returns the reversed, unit-length one.
    const float direction[4] = {-dx, -dy, -dz, 1.0f};
    std::copy(direction, direction + 4, l.direction[k]);
    std::fill(l.posRange[k], l.posRange[k] + 4, 0.0f);
    ColourEntry(colour, l.colour[k]);
    // The colour's top byte is ignored: a directional light's fourth component is fixed at 1.
    l.colour[k][3] = 1.0f;
    l.type[k] = 0;
    GR_D3D_SetDirectionalLight(k, dx, dy, dz, colour);
    Shader_LightsChanged();
}

void F_LightPoint(ARGS) {
    (void)result;
    const int k = Arg_GetInt32(args, argc, 0);
    if (!LightIndex(k)) return;
    LightTable& l = g_LightTable;
    l.type[k] = 1;
    // Forces the top byte to 255, so the fourth colour component becomes 1 whatever the script
    // passes.
    const uint32_t colour = Arg_GetUint32(args, argc, 5) | 0xFF000000u;
    const float x = Arg_GetFloat(args, argc, 1), y = Arg_GetFloat(args, argc, 2), z = Arg_GetFloat(args, argc, 3),
                range = Arg_GetFloat(args, argc, 4);
    const float posRange[4] = {x, y, z, range};
    std::copy(posRange, posRange + 4, l.posRange[k]);
    // The light may have been directional before; its old direction is cleared just as
    // F_LightDirection clears posRange.
    std::fill(l.direction[k], l.direction[k] + 4, 0.0f);
    ColourEntry(colour, l.colour[k]);
    GR_D3D_SetPointLight(k, x, y, z, range, colour);
    Shader_LightsChanged();
}

void F_LightEnable(ARGS) {
    (void)result;
    const int k = Arg_GetInt32(args, argc, 0);
    if (!LightIndex(k)) return;
    const bool on = Arg_GetBool(args, argc, 1);
    g_LightTable.enabled[k] = on ? 1.0f : 0.0f;
    GR_D3D_EnableLight(k, on);
    Shader_LightsChanged();
}

void F_LightAmbient(ARGS) {
    (void)result;
    const uint32_t colour = Arg_GetUint32(args, argc, 0);
    g_LightTable.ambient = colour;
    GR_D3D_SetAmbientLight(colour);
    Shader_LightsChanged();
}

void F_LightGetAmbient(ARGS) {
    (void)args, (void)argc;
    result = RValue_MakeReal(g_LightTable.ambient);
}

void F_LightGet(ARGS) {
    if (argc != 1) {
        Runtime_Error("draw_light_get() - wrong number of arguments - should take light index");
        return;
    }
    const int k = Arg_GetInt32(args, argc, 0);
    if (k < 0 || k > 7) {
        Runtime_Error("draw_light_get() - light index out of range");
        return;
    }
    const LightTable& l = g_LightTable;
    // The type decides which four numbers are meaningful: x, y, z and range for a point light,
    // else the reversed direction followed by 1.
    const float* p = l.type[k] == 1 ? l.posRange[k] : l.direction[k];
    uint32_t colour = 0;
    // Reverses ColourEntry: each component is scaled to 0 to 255, cut to a whole number and put
    // back in its byte. The fourth component is included, so an opaque white light reads as
    // 0xFFFFFFFF, not 0xFFFFFF.
    for (int i = 0; i < 4; ++i) colour |= (uint32_t(int(l.colour[k][i] * 255.0f)) & 0xFF) << (8 * i);
    const double out[7] = {l.enabled[k], double(l.type[k]), p[0], p[1], p[2], p[3], double(colour)};
    Graphics_ReturnRealArray(result, out, 7);
}

void F_SetLighting(ARGS) {
    (void)result;
    const bool on = Arg_GetBool(args, argc, 0);
    g_LightTable.lighting = on;
    GPUState_SetLighting(on);
    Shader_LightsChanged();
}

void F_GetLighting(ARGS) {
    (void)args, (void)argc;
    result = RValue_MakeReal(g_LightTable.lighting ? 1 : 0);
}

void Register3D() {
    Function_Add("matrix_get", F_MatrixGet, 1, false);
    Function_Add("matrix_set", F_MatrixSet, 2, false);
    Function_Add("matrix_build_identity", F_BuildIdentity, 0, false);
    Function_Add("matrix_build", F_Build, 9, false);
    Function_Add("matrix_build_lookat", F_BuildLookAt, 9, false);
    Function_Add("matrix_build_projection_ortho", F_BuildOrtho, 4, false);
    Function_Add("matrix_build_projection_perspective", F_BuildPerspective, 4, false);
    Function_Add("matrix_build_projection_perspective_fov", F_BuildPerspectiveFov, 4, false);
    Function_Add("matrix_multiply", F_Multiply, 2, false);
    Function_Add("matrix_transform_vertex", F_TransformVertex, 4, false);
    // Everything below, from the stack to the lights, exists only in the newer runtime mode;
    // otherwise just the matrix functions above are added.
    if (!g_GameHeader.newerRuntime) return;
    // The newer runtime mode starts drawing in opaque white.
    g_DrawState.colour = 0xFFFFFFFFu;
    g_DrawState.alpha = 255;
    Function_Add("matrix_stack_push", F_StackPush, 0, false);
    Function_Add("matrix_stack_pop", F_StackPop, 0, false);
    Function_Add("matrix_stack_set", F_StackSet, 1, false);
    Function_Add("matrix_stack_clear", F_StackClear, 0, false);
    Function_Add("matrix_stack_top", F_StackTop, 0, false);
    Function_Add("matrix_stack_is_empty", F_StackIsEmpty, 0, false);
    GpuStateBuiltins_Register();
    Function_Add("draw_light_define_ambient", F_LightAmbient, 1, false);
    Function_Add("draw_light_define_direction", F_LightDirection, 5, false);
    Function_Add("draw_light_define_point", F_LightPoint, 6, false);
    Function_Add("draw_light_enable", F_LightEnable, 2, false);
    Function_Add("draw_set_lighting", F_SetLighting, 1, false);
    Function_Add("draw_light_get_ambient", F_LightGetAmbient, 0, false);
    Function_Add("draw_light_get", F_LightGet, 1, false);
    Function_Add("draw_get_lighting", F_GetLighting, 0, false);
    // The stack is static and would otherwise keep entries from before this registration.
    s_top = 0;
    Matrix_Identity(&s_stack[0]);
}

} // namespace

void ThreeD_InstallBuiltins() {
    // The base has to be the identity so that the first pushed matrix comes out unchanged.
    Matrix_Identity(&s_stack[0]);
    Runner_AddRegistrar(RegistrationPhase::ThreeD, Register3D);
}
