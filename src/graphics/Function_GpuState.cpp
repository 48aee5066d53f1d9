// Function_GpuState.cpp: the gpu_* built-ins: thin getters and setters over the render states and the eight stages'
// sampler states of the GPU state shadow, and the whole state read into and written from a ds_map.
//
// States that hold reals keep a float's bit pattern; every other state is handed to scripts as an unsigned integer.
#include "graphics/GPUState.h"
#include "graphics/ScriptValues.h"

#include "ds/DSMap.h"
#include "ds/DSPools.h"
#include "ds/DSServices.h"
#include "foundation/Console.h"
#include "value/ArgGetters.h"
#include "value/Convert.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// Lets scripts read and change render and sampler states, one at a time or all together through a
// ds_map. Tables of names, messages and states drive the simple getters and setters: a template
// routine is instantiated for each row, and the row supplies the state and the conversion. States
// that belong together, such as fog, blend factors and the colour write mask, have routines of
// their own. Everything passes through the GPUState_ calls, and no copy is kept here. A float
// state has to be marked as such on both the reading and the writing side, or a bit pattern is
// taken for a number.
void GpuStateBuiltins_Register();

namespace {

#define ARGS RValue &result, CInstance *, CInstance *, int argc, RValue *args

// Reinterprets the word without converting it: 0x3F800000 becomes 1.0, where a cast would give
// 1065353216. Copying the bytes also avoids reading an integer through a float pointer, which the
// language leaves undefined.
float AsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The inverse of AsFloat: 0.5 becomes 0x3F000000. Passing a value through both leaves it
// unchanged.
uint32_t Bits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// ---- getters ----------------------------------------------------------------------------------------------------------

enum class Read { Flag, Value, Float, Filter, Repeat };

// Shared by the stage 0 getters and the _ext getters. The stage is not checked here, so callers
// pass one already known to be in range. A double holds every 32-bit word exactly, so the plain
// return loses nothing.
double ReadSampler(int stage, int state, Read how) {
    const uint32_t v = GPUState_GetSamplerState(stage, state);
    switch (how) {
    // Only a stored 1 counts as filtering on; any other word reads as 0. The next case is
    // inverted, because address mode 0 is the one that SetStage writes for repeat.
    case Read::Filter: return v == 1 ? 1 : 0;
    case Read::Repeat: return v == 0 ? 1 : 0;
    case Read::Float: return AsFloat(v);
    default: return v;
    }
}

// One row for each getter of a single render state. F_RenderGet treats only Read::Flag specially,
// so a row marked Float, Filter or Repeat would come back as the plain unsigned word.
struct RenderGetter {
    const char* name;
    const char* message;
    int state;
    Read how;
};
// The registration code takes the number of rows from the array itself, so a new row becomes a new
// built-in without further changes.
const RenderGetter kRenderGetters[] = {
    {"gpu_get_blendenable", "gpu_get_blendenable() - shouldn't take any arguments", RS_BLENDENABLE, Read::Flag},
    {"gpu_get_ztestenable", "gpu_get_ztestenable() - shouldn't take any arguments", RS_ZTESTENABLE, Read::Flag},
    {"gpu_get_zfunc", "gpu_get_zfunc() - shouldn't take any arguments", RS_ZFUNC, Read::Value},
    {"gpu_get_zwriteenable", "gpu_get_zwriteenable() - shouldn't take any arguments", RS_ZWRITEENABLE, Read::Flag},
    {"gpu_get_cullmode", "gpu_get_cullmode() - shouldn't take any arguments", RS_CULLMODE, Read::Value},
    {"gpu_get_blendmode_src", "gpu_get_blendmode_src() - shouldn't take any arguments", RS_SRCBLEND, Read::Value},
    {"gpu_get_blendmode_dest", "gpu_get_blendmode_dest() - shouldn't take any arguments", RS_DESTBLEND, Read::Value},
    {"gpu_get_blendmode_srcalpha", "gpu_get_blendmode_srcalpha() - shouldn't take any arguments", RS_SRCBLENDALPHA,
     Read::Value},
    {"gpu_get_blendmode_destalpha", "gpu_get_blendmode_destalpha() - shouldn't take any arguments", RS_DESTBLENDALPHA,
     Read::Value},
    {"gpu_get_alphatestenable", "gpu_get_alphatestenable() - shouldn't take any arguments", RS_ALPHATESTENABLE,
     Read::Flag},
    {"gpu_get_alphatestref", "gpu_get_alphatestref() - shouldn't take any arguments", RS_ALPHATESTREF, Read::Value},
};

// One row makes two built-ins: name reads stage 0, and extName reads the stage given as its
// argument. Each has its own message for a wrong argument count.
struct SamplerGetter {
    const char* name;
    const char* extName;
    const char* message;
    const char* extMessage;
    int state;
    Read how;
    // Returned when the argument count is wrong or the stage is out of range: 0 for the filter and
    // repeat rows, -1 for the others.
    double preset;
};
// The filter and repeat rows read just one state of a pair, SS_MAGFILTER or SS_ADDRESSU, which is
// enough after the matching setter because it writes both. If gpu_set_state gave the pair
// different values, these getters report only the one they read.
const SamplerGetter kSamplerGetters[] = {
    {"gpu_get_texfilter", "gpu_get_texfilter_ext", "gpu_get_texfilter() - shouldn't take any arguments",
     "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index", SS_MAGFILTER, Read::Filter, 0},
    {"gpu_get_tex_filter", "gpu_get_tex_filter_ext", "gpu_get_texfilter() - shouldn't take any arguments",
     "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index", SS_MAGFILTER, Read::Filter, 0},
    {"gpu_get_texrepeat", "gpu_get_texrepeat_ext", "gpu_get_texrepeat() - shouldn't take any arguments",
     "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index", SS_ADDRESSU, Read::Repeat, 0},
    {"gpu_get_tex_repeat", "gpu_get_tex_repeat_ext", "gpu_get_texrepeat() - shouldn't take any arguments",
     "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index", SS_ADDRESSU, Read::Repeat, 0},
    {"gpu_get_tex_mip_filter", "gpu_get_tex_mip_filter_ext", "gpu_get_texmipfilter() - shouldn't take any arguments",
     "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index", SS_MIPFILTER, Read::Value,
     -1},
    {"gpu_get_tex_mip_bias", "gpu_get_tex_mip_bias_ext", "gpu_get_texmipbias() - shouldn't take any parameters",
     "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index", SS_MIPBIAS, Read::Float, -1},
    {"gpu_get_tex_min_mip", "gpu_get_tex_min_mip_ext", "gpu_get_texminmip() - shouldn't take any parameters",
     "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index", SS_MINMIP, Read::Float, -1},
    {"gpu_get_tex_max_mip", "gpu_get_tex_max_mip_ext", "gpu_get_texmaxmip() - shouldn't take any parameters",
     "gpu_get_texmaxmip_ext() - should take stage index", SS_MAXMIP, Read::Float, -1},
    {"gpu_get_tex_max_aniso", "gpu_get_tex_max_aniso_ext", "gpu_get_texmaxaniso() - shouldn't take any parameters",
     "gpu_get_texmaxaniso_ext() - should take stage index", SS_MAXANISO, Read::Value, -1},
    {"gpu_get_tex_mip_enable", "gpu_get_tex_mip_enable_ext", "gpu_get_texmipenable() - shouldn't take any parameters",
     "gpu_get_texmipenable_ext() - should take stage index", SS_MIPENABLE, Read::Value, -1},
};

// The getters are told apart by the routine's table row: one routine per row, made from the row's index.
template <int Row>
void F_RenderGet(ARGS) {
    (void)args;
    const RenderGetter& g = kRenderGetters[Row];
    // Set before the argument check so that the error path already has a defined result.
    result = RValue_MakeReal(0);
    if (argc != 0) {
        Runtime_Error("%s", g.message);
        return;
    }
    const uint32_t v = GPUState_GetRenderState(g.state);
    // A flag is reduced to 0 or 1, so a stored 5 reads as 1; the other rows return the whole word.
    result = RValue_MakeReal(g.how == Read::Flag ? (v != 0 ? 1 : 0) : double(v));
}

template <int Row>
void F_SamplerGet(ARGS) {
    (void)args;
    const SamplerGetter& g = kSamplerGetters[Row];
    result = RValue_MakeReal(g.preset);
    if (argc != 0) {
        Runtime_Error("%s", g.message);
        return;
    }
    // The setter without a stage writes all stages, but this getter looks only at stage 0. A value
    // set on stage 3 through an _ext setter does not show up here.
    result = RValue_MakeReal(ReadSampler(0, g.state, g.how));
}

template <int Row>
void F_SamplerGetExt(ARGS) {
    const SamplerGetter& g = kSamplerGetters[Row];
    result = RValue_MakeReal(g.preset);
    if (argc != 1) {
        Runtime_Error("%s", g.extMessage);
        return;
    }
    const int stage = Arg_GetInt32(args, argc, 0);
    // A stage out of range raises no error: the preset assigned above simply stays as the result.
    if (stage >= 0 && stage < GPU_STAGES) result = RValue_MakeReal(ReadSampler(stage, g.state, g.how));
}

// A registered routine is not told which name it was called by, so the row has to be a template
// argument. The comma fold expands to one Function_Add per row, in table order.
template <int... Rows>
void AddRenderGetters(std::integer_sequence<int, Rows...>) {
    (Function_Add(kRenderGetters[Rows].name, F_RenderGet<Rows>, 0, false), ...);
}

// Registers all the plain names first and then all the _ext names; only the latter take an
// argument, the stage.
template <int... Rows>
void AddSamplerGetters(std::integer_sequence<int, Rows...>) {
    (Function_Add(kSamplerGetters[Rows].name, F_SamplerGet<Rows>, 0, false), ...);
    (Function_Add(kSamplerGetters[Rows].extName, F_SamplerGetExt<Rows>, 1, false), ...);
}

// The local buffer holds four values, so n must not exceed 4. Words are returned as unsigned
// numbers, which rules this helper out for states that hold a float's bits.
void StatesArray(RValue& result, const int* states, int n) {
    double v[4];
    for (int i = 0; i < n; ++i) v[i] = GPUState_GetRenderState(states[i]);
    Graphics_ReturnRealArray(result, v, n);
}

void F_GetFog(ARGS) {
    (void)args, (void)argc;
    // The elements come in the order F_SetFog reads them: enable, colour, start, end. The colour
    // is the whole stored word, so one set as 255 reads back as 4278190335 because the setter
    // fills the top byte. Start and end are stored as float bits and need AsFloat.
    const double v[4] = {GPUState_GetRenderState(RS_FOGENABLE) != 0 ? 1.0 : 0.0,
                         double(GPUState_GetRenderState(RS_FOGCOLOR)), AsFloat(GPUState_GetRenderState(RS_FOGSTART)),
                         AsFloat(GPUState_GetRenderState(RS_FOGEND))};
    Graphics_ReturnRealArray(result, v, 4);
}

void F_GetBlendmode(ARGS) {
    (void)args;
    // This -1 also remains when the current factors match none of the four numbered modes.
    result = RValue_MakeReal(-1);
    if (argc != 0) {
        Runtime_Error("gpu_get_blendmode() - shouldn't take any arguments");
        return;
    }
    const uint32_t src = GPUState_GetRenderState(RS_SRCBLEND), dest = GPUState_GetRenderState(RS_DESTBLEND);
    // A numbered mode uses the same factors for colour and alpha, so once the alpha pair differs
    // no mode number can describe the state and -1 stands.
    if (GPUState_GetRenderState(RS_SRCBLENDALPHA) != src || GPUState_GetRenderState(RS_DESTBLENDALPHA) != dest) return;
    // The row index is the mode number, and the pairs must agree with the switch in
    // F_SetBlendmode. Source 5 with destination 4, for example, is found in row 2 and returns 2;
    // changing one side alone would break reading back a mode that was just set.
    static const uint32_t kModes[4][2] = {{5, 6}, {5, 2}, {5, 4}, {1, 4}};
    for (int mode = 0; mode < 4; ++mode)
        if (kModes[mode][0] == src && kModes[mode][1] == dest) result = RValue_MakeReal(mode);
}

void F_GetBlendmodeExt(ARGS) {
    (void)args;
    result = RValue_MakeReal(-1);
    if (argc != 0) {
        Runtime_Error("gpu_get_blendmode_ext() - shouldn't take any arguments");
        return;
    }
    // Only the colour factors are returned; a script that needs the alpha factors as well has to
    // use the sepalpha variant.
    const int states[2] = {RS_SRCBLEND, RS_DESTBLEND};
    StatesArray(result, states, 2);
}

void F_GetBlendmodeExtSepalpha(ARGS) {
    (void)args;
    result = RValue_MakeReal(-1);
    if (argc != 0) {
        Runtime_Error("gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments");
        return;
    }
    const int states[4] = {RS_SRCBLEND, RS_DESTBLEND, RS_SRCBLENDALPHA, RS_DESTBLENDALPHA};
    StatesArray(result, states, 4);
}

void F_GetColourWrite(ARGS) {
    (void)args;
    result = RValue_MakeReal(0);
    if (argc != 0) {
        Runtime_Error("gpu_get_colorwriteenable_r() - shouldn't take any arguments");
        return;
    }
    // Bit 0 is the first element and bit 3 the last, so a mask of 7 returns 1, 1, 1, 0.
    // F_SetColourWrite builds the mask in the same order.
    const uint32_t mask = GPUState_GetRenderState(RS_COLORWRITEENABLE);
    const double v[4] = {double(mask & 1), double((mask >> 1) & 1), double((mask >> 2) & 1), double((mask >> 3) & 1)};
    Graphics_ReturnRealArray(result, v, 4);
}

// ---- setters ------------------------------------------------------------------------------------------------------

// The message's text has a form feed (\f) where "true" meets "alse".
void TrueFalseMessage(const char* name) {
    Runtime_Error("%s() - wrong number of parameters (takes a single true\false parameter)", name);
}

// One row for each setter of a single render state, all served by F_RenderSet.
struct RenderSetter {
    const char* name;
    const char* message; // null: the true-false message
    int state;
    Read how; // Flag: stored as 1 or 0; Value: the integer unchanged
};
// Rows marked Value store the integer as given, even for states whose getter reads a flag. Blend
// enable set to 5 is written as 5: gpu_get_blendenable reduces a stored 5 to 1, while
// gpu_get_state reports the word itself.
const RenderSetter kRenderSetters[] = {
    {"gpu_set_blendenable", nullptr, RS_BLENDENABLE, Read::Value},
    {"gpu_set_ztestenable", nullptr, RS_ZTESTENABLE, Read::Value},
    {"gpu_set_zfunc", "gpu_set_zfunc() - should be passed a single parameter", RS_ZFUNC, Read::Value},
    {"gpu_set_zwriteenable", nullptr, RS_ZWRITEENABLE, Read::Flag},
    {"gpu_set_cullmode", "gpu_set_cullmode() - should be passed a single parameter", RS_CULLMODE, Read::Value},
    {"gpu_set_alphatestenable", nullptr, RS_ALPHATESTENABLE, Read::Flag},
    {"gpu_set_alphatestref",
     "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)",
     RS_ALPHATESTREF, Read::Value},
};

template <int Row>
void F_RenderSet(ARGS) {
    const RenderSetter& s = kRenderSetters[Row];
    // The result is -1 on success as well as on error, here and in the other setters, so a script
    // cannot use it to tell whether the state changed.
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        if (s.message)
            Runtime_Error("%s", s.message);
        else
            TrueFalseMessage(s.name);
        return;
    }
    // Negative integers wrap to unsigned, so -1 is written as 0xFFFFFFFF.
    const uint32_t v =
        s.how == Read::Flag ? (Arg_GetBool(args, argc, 0) ? 1u : 0u) : uint32_t(Arg_GetInt32(args, argc, 0));
    GPUState_SetRenderState(s.state, v);
}

template <int... Rows>
void AddRenderSetters(std::integer_sequence<int, Rows...>) {
    (Function_Add(kRenderSetters[Rows].name, F_RenderSet<Rows>, 1, false), ...);
}

// Says how SetStage converts the argument and which states it writes. Filter and Repeat each write
// a fixed pair, Aniso adds a range check, and Int and Float write the row's own state.
enum class Write { Filter, Repeat, Int, Float, Aniso };
struct SamplerSetter {
    const char* name;
    const char* extName;
    const char* message;
    const char* extMessage;
    Write how;
    // Ignored by the Filter and Repeat rows, which hold 0 here because SetStage names their two
    // states itself.
    int state;
};
// A row's Write kind has to match the Read kind of its getter row: writing float bits for a state
// that is read as Value would show scripts the bit pattern.
const SamplerSetter kSamplerSetters[] = {
    {"gpu_set_texfilter", "gpu_set_texfilter_ext", "gpu_set_texfilter() - should be passed a single parameter",
     "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)", Write::Filter, 0},
    {"gpu_set_tex_filter", "gpu_set_tex_filter_ext", "gpu_set_texfilter() - should be passed a single parameter",
     "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)", Write::Filter, 0},
    {"gpu_set_texrepeat", "gpu_set_texrepeat_ext", "gpu_set_texrepeat() - should be passed a single parameter",
     "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)", Write::Repeat, 0},
    {"gpu_set_tex_repeat", "gpu_set_tex_repeat_ext", "gpu_set_texrepeat() - should be passed a single parameter",
     "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)", Write::Repeat, 0},
    {"gpu_set_tex_mip_filter", "gpu_set_tex_mip_filter_ext",
     "gpu_set_texmipfilter() - should be passed a single parameter",
     "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)", Write::Int, SS_MIPFILTER},
    {"gpu_set_tex_mip_bias", "gpu_set_tex_mip_bias_ext", "gpu_set_texmipbias() - should be passed a single parameter",
     "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)", Write::Float, SS_MIPBIAS},
    {"gpu_set_tex_min_mip", "gpu_set_tex_min_mip_ext", "gpu_set_texminmip() - should be passed a single parameter",
     "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)", Write::Float, SS_MINMIP},
    {"gpu_set_tex_max_mip", "gpu_set_tex_max_mip_ext", "gpu_set_texmaxmip() - should be passed a single parameter",
     "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)", Write::Float, SS_MAXMIP},
    {"gpu_set_tex_max_aniso", "gpu_set_tex_max_aniso_ext",
     "gpu_set_texmaxaniso() - should be passed a single parameter",
     "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)", Write::Aniso,
     SS_MAXANISO},
    {"gpu_set_tex_mip_enable", "gpu_set_tex_mip_enable_ext",
     "gpu_set_texmipenable() - should be passed a single parameter",
     "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)", Write::Int,
     SS_MIPENABLE},
};

// Writes the setter's value (argument i) to one stage; false, changing nothing, for an anisotropy outside 1..16.
bool SetStage(const SamplerSetter& s, int stage, RValue* args, int argc, int i) {
    // Each case reads the argument in its own type, so the conversion depends on the row and not
    // on what the script passed. The index differs between callers: 0 without a stage argument, 1
    // with one.
    switch (s.how) {
    case Write::Filter: {
        const uint32_t v = Arg_GetBool(args, argc, i) ? 1u : 0u;
        // Both filters are set together, which is why the getter can read the magnification filter
        // alone.
        GPUState_SetSamplerState(stage, SS_MAGFILTER, v);
        GPUState_SetSamplerState(stage, SS_MINFILTER, v);
        return true;
    }
    case Write::Repeat: {
        // The sense is inverted: true stores 0 and false stores 1, which ReadSampler turns round
        // again. Both axes get the same mode.
        const uint32_t v = Arg_GetBool(args, argc, i) ? 0u : 1u;
        GPUState_SetSamplerState(stage, SS_ADDRESSU, v);
        GPUState_SetSamplerState(stage, SS_ADDRESSV, v);
        return true;
    }
    case Write::Float: GPUState_SetSamplerState(stage, s.state, Bits(Arg_GetFloat(args, argc, i))); return true;
    case Write::Aniso: {
        const int32_t v = Arg_GetInt32(args, argc, i);
        // Tested before the write, so a rejected value leaves the stage as it was. This prints to
        // the console and does not raise a script error.
        if (v < 1 || v > 16) {
            ReleaseConsole->Output("gpu_set_tex_max_aniso() - value must be between 1 and 16\n");
            return false;
        }
        GPUState_SetSamplerState(stage, s.state, uint32_t(v));
        return true;
    }
    default: GPUState_SetSamplerState(stage, s.state, uint32_t(Arg_GetInt32(args, argc, i))); return true;
    }
}

template <int Row>
void F_SamplerSet(ARGS) {
    const SamplerSetter& s = kSamplerSetters[Row];
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Runtime_Error("%s", s.message);
        return;
    }
    // The value is the same for each stage, so a bad anisotropy already fails at stage 0, before
    // anything is written. Returning at once keeps the stages consistent and prints the message
    // once instead of once per stage.
    for (int stage = 0; stage < GPU_STAGES; ++stage)
        if (!SetStage(s, stage, args, argc, 0)) return;
}

template <int Row>
void F_SamplerSetExt(ARGS) {
    const SamplerSetter& s = kSamplerSetters[Row];
    result = RValue_MakeReal(-1);
    if (argc != 2) {
        Runtime_Error("%s", s.extMessage);
        return;
    }
    // Checked ahead of the stage, so a bad anisotropy is reported even when the stage is out of
    // range too. SetStage's own check can then no longer fail, and its return value is not needed
    // below.
    if (s.how == Write::Aniso) {
        const int32_t v = Arg_GetInt32(args, argc, 1);
        if (v < 1 || v > 16) {
            ReleaseConsole->Output("gpu_set_tex_max_aniso() - value must be between 1 and 16\n");
            return;
        }
    }
    const int stage = Arg_GetInt32(args, argc, 0);
    // A stage out of range is ignored without a message.
    if (stage >= 0 && stage < GPU_STAGES) SetStage(s, stage, args, argc, 1);
}

template <int... Rows>
void AddSamplerSetters(std::integer_sequence<int, Rows...>) {
    (Function_Add(kSamplerSetters[Rows].name, F_SamplerSet<Rows>, 1, false), ...);
    (Function_Add(kSamplerSetters[Rows].extName, F_SamplerSetExt<Rows>, 2, false), ...);
}

// The values of the setters that take either n arguments or one array of them; false after the message.
bool ValuesOf(RValue* args, int argc, size_t n, bool atLeast, const char* countMessage, const char* arrayMessage,
              std::vector<double>* out) {
    // A single argument is always taken as the array form, so this helper suits only setters with
    // n of at least 2. The array must hold exactly n numbers, or at least n when atLeast is set.
    if (argc == 1) {
        if (!Graphics_ReadRealArray(Arg_Value(args, argc, 0), out) || out->size() < n ||
            (!atLeast && out->size() != n)) {
            Runtime_Error("%s", arrayMessage);
            return false;
        }
        // Drops the surplus that atLeast lets through: with n 2, an array of 5, 6, 9 leaves 5, 6.
        // Callers can then index up to n - 1 without checking.
        out->resize(n);
        return true;
    }
    if (size_t(argc) != n) {
        Runtime_Error("%s", countMessage);
        return false;
    }
    // Both forms end with exactly n doubles in out, so the callers need not know which one the
    // script used.
    out->clear();
    for (size_t i = 0; i < n; ++i) out->push_back(Arg_GetReal(args, argc, int(i)));
    return true;
}

// A number as the integer getters read it: truncated to 64 bits, the low 32 kept.
int32_t ToInt(double d) { return int32_t(Real_TruncToInt64(d)); }

void F_SetFog(ARGS) {
    result = RValue_MakeReal(-1);
    std::vector<double> v;
    if (argc != 1 && argc != 4) {
        Runtime_Error("gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))");
        return;
    }
    if (!ValuesOf(args, argc, 4, false,
                  "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))",
                  "gpu_set_fog() - invalid array (must be 4 values)", &v))
        return;
    // Truncated towards zero, so 0.9 counts as off while 1.5 and -1 count as on.
    const int32_t enable = ToInt(v[0]);
    GPUState_SetRenderState(RS_FOGENABLE, uint32_t(enable));
    if (enable == 0) return; // turning fog off keeps its colour and range
    // The top byte is forced to 255 whatever the script gives: colour 255 is stored as 0xFF0000FF.
    GPUState_SetRenderState(RS_FOGCOLOR, uint32_t(ToInt(v[1])) | 0xFF000000u);
    // Start and end are stored as float bits, matching AsFloat in F_GetFog and the entries marked
    // real in kRenderKeys.
    GPUState_SetRenderState(RS_FOGSTART, Bits(float(v[2])));
    GPUState_SetRenderState(RS_FOGEND, Bits(float(v[3])));
}

// Writes all five blend states every time, so no alpha factor or separate flag is left over from
// an earlier call. Callers without separate alpha repeat the colour factors, which F_GetBlendmode
// relies on to recognise a mode.
void SetBlend(uint32_t src, uint32_t dest, uint32_t srcAlpha, uint32_t destAlpha, uint32_t separate) {
    GPUState_SetRenderState(RS_SRCBLEND, src);
    GPUState_SetRenderState(RS_DESTBLEND, dest);
    GPUState_SetRenderState(RS_SRCBLENDALPHA, srcAlpha);
    GPUState_SetRenderState(RS_DESTBLENDALPHA, destAlpha);
    GPUState_SetRenderState(RS_SEPALPHAENABLE, separate);
}

void F_SetBlendmode(ARGS) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Runtime_Error("gpu_set_blendmode() - should be passed a single parameter");
        return;
    }
    // These defaults are mode 0 and also serve any number not listed below, so an unknown mode
    // such as 9 acts as 0 and raises no error. Modes 1 and 2 change only the destination; mode 3
    // changes both factors.
    uint32_t src = 5, dest = 6;
    switch (Arg_GetInt32(args, argc, 0)) {
    case 1: dest = 2; break;
    case 2: dest = 4; break;
    case 3:
        src = 1;
        dest = 4;
        break;
    default: break;
    }
    SetBlend(src, dest, src, dest, 0);
}

void F_SetBlendmodeExt(ARGS) {
    result = RValue_MakeReal(-1);
    std::vector<double> v;
    // The only caller that accepts a longer array; just the first two numbers are used.
    if (!ValuesOf(args, argc, 2, true, "gpu_set_blendmode_ext() - should be passed two parameters",
                  "gpu_set_blendmode_ext() - invalid array (must be 2 values)", &v))
        return;
    const uint32_t src = uint32_t(ToInt(v[0])), dest = uint32_t(ToInt(v[1]));
    SetBlend(src, dest, src, dest, 0);
}

void F_SetBlendmodeExtSepalpha(ARGS) {
    result = RValue_MakeReal(-1);
    std::vector<double> v;
    if (!ValuesOf(args, argc, 4, false, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters",
                  "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)", &v))
        return;
    // The separate flag is set to 1 even when the alpha factors equal the colour factors.
    // F_GetBlendmode compares factors only, so it still recognises a numbered mode set this way.
    SetBlend(uint32_t(ToInt(v[0])), uint32_t(ToInt(v[1])), uint32_t(ToInt(v[2])), uint32_t(ToInt(v[3])), 1);
}

void F_SetColourWrite(ARGS) {
    result = RValue_MakeReal(-1);
    std::vector<double> v;
    if (!ValuesOf(args, argc, 4, false, "gpu_set_colourwriteenable() - should be passed four parameters",
                  "gpu_set_colourwriteenable() - invalid array (must be 4 values)", &v))
        return;
    // Element i becomes bit i, so 1, 1, 1, 0 gives 7. Each number is truncated first: 0.5 turns
    // its channel off, while any integer other than 0 turns it on.
    const uint32_t mask = (ToInt(v[3]) != 0 ? 8u : 0u) | (ToInt(v[2]) != 0 ? 4u : 0u) | (ToInt(v[1]) != 0 ? 2u : 0u) |
                          (ToInt(v[0]) != 0 ? 1u : 0u);
    GPUState_SetRenderState(RS_COLORWRITEENABLE, mask);
}

// ---- the whole state as a map ----------------------------------------------------------------------------------------

struct StateKey {
    const char* key;
    int state;
    // True when the state word is a float's bits; it selects the conversion in both StateValue and
    // ValueBits.
    bool real;
};
// Reading and writing the map share these two tables, so a key always means the same state in both
// directions. Renaming a key would make gpu_set_state skip that entry in maps filled under the old
// name.
const StateKey kRenderKeys[] = {
    {"blendenable", RS_BLENDENABLE, false},
    {"ztestenable", RS_ZTESTENABLE, false},
    {"zfunc", RS_ZFUNC, false},
    {"zwriteenable", RS_ZWRITEENABLE, false},
    {"fogenable", RS_FOGENABLE, false},
    {"fogcolor", RS_FOGCOLOR, false},
    {"fogstart", RS_FOGSTART, true},
    {"fogend", RS_FOGEND, true},
    {"cullmode", RS_CULLMODE, false},
    {"srcblend", RS_SRCBLEND, false},
    {"destblend", RS_DESTBLEND, false},
    {"srcblendalpha", RS_SRCBLENDALPHA, false},
    {"destblendalpha", RS_DESTBLENDALPHA, false},
    {"sepalphaenable", RS_SEPALPHAENABLE, false},
    {"colorwriteenable", RS_COLORWRITEENABLE, false},
    {"alphatestenable", RS_ALPHATESTENABLE, false},
    {"alphatestref", RS_ALPHATESTREF, false},
    {"alphatestfunc", RS_ALPHATESTFUNC, false},
};
// The stage number is appended to each key, as in addressu3. F_SetState compares only the start of
// the text and takes the first match, so no key here may be the beginning of another.
const StateKey kSamplerKeys[] = {
    {"magfilter", SS_MAGFILTER, false}, {"minfilter", SS_MINFILTER, false}, {"mipfilter", SS_MIPFILTER, false},
    {"addressu", SS_ADDRESSU, false},   {"addressv", SS_ADDRESSV, false},   {"mipmip", SS_MINMIP, true},
    {"maxmip", SS_MAXMIP, true},        {"mipbias", SS_MIPBIAS, true},      {"maxaniso", SS_MAXANISO, false},
    {"mipenable", SS_MIPENABLE, false},
};

// Widening a float to double is exact, so a value that goes into the map and back through
// ValueBits gives the same bits again.
double StateValue(uint32_t v, bool real) { return real ? double(AsFloat(v)) : double(v); }

void F_GetState(ARGS) {
    (void)args, (void)argc;
    result = RValue_MakeReal(-1);
    // A new map is made on each call and nothing here destroys it, so it is up to the script to do
    // that once finished.
    const int32_t id = DS_MapCreateFromPairs(0);
    // Held from the lookup until the last entry is added, because the map is used through a raw
    // pointer all that time.
    DsMutexScope lock;
    CDS_Map* map = DS_GetMap(id);
    if (!map) return;
    for (const StateKey& k : kRenderKeys)
        CDS_Map_AddKeyValue(map, k.key, StateValue(GPUState_GetRenderState(k.state), k.real), nullptr);
    for (const StateKey& k : kSamplerKeys)
        for (int stage = 0; stage < GPU_STAGES; ++stage) {
            // Every sampler state gets one entry per stage, from magfilter0 to magfilter7 with the
            // eight stages. Together with the 18 render keys that makes 98 entries.
            const std::string key = k.key + std::to_string(stage);
            CDS_Map_AddKeyValue(map, key.c_str(), StateValue(GPUState_GetSamplerState(stage, k.state), k.real),
                                nullptr);
        }
    // Assigned last, so a failed lookup leaves the -1 from the start.
    result = RValue_MakeReal(id);
}

// A map value as a state word: a float's bits, or the number's low 32 bits (colours above 2^31 come back whole).
uint32_t ValueBits(const RValue* value, bool real) {
    const double d = RValue_ToReal(value);
    // Real states are narrowed to float before their bits are taken; the others are truncated, so
    // 2.9 is stored as 2.
    return real ? Bits(float(d)) : uint32_t(ToInt(d));
}

// Works in two passes: the map is first translated into a list of changes under the lock, then the
// list is applied after the lock is released. States whose keys are absent from the map keep their
// values, so a partial map changes just what it names.
void F_SetState(ARGS) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Runtime_Error("gpu_set_state() - wrong number of arguments - should take ds_map");
        return;
    }
    const int32_t id = Arg_GetInt32(args, argc, 0);
    // Holds plain numbers and no pointers into the map, so the list stays valid once the lock is
    // gone.
    struct Change {
        int stage; // -1 a render state
        int state;
        uint32_t value;
    };
    std::vector<Change> changes;
    {
        DsMutexScope lock;
        CDS_Map* map = DS_GetMap(id);
        if (!map) {
            Runtime_Error("gpu_set_state() - ds_map index is invalid");
            return;
        }
        map->ForEach([&](const RValue* key, const RValue* value) {
            // A return inside this callback only ends the current entry. Keys that are not
            // strings, and names found in neither table, are passed over without an error.
            if (RValue_Kind(key) != VALUE_STRING) return;
            const char* text = RValue_StringText(key);
            // Render keys must match in full and are tried first; only then are the sampler keys
            // compared by their beginning.
            for (const StateKey& k : kRenderKeys)
                if (std::strcmp(text, k.key) == 0) {
                    changes.push_back({-1, k.state, ValueBits(value, k.real)});
                    return;
                }
            for (const StateKey& k : kSamplerKeys) {
                const size_t n = std::strlen(k.key);
                if (std::strncmp(text, k.key, n) != 0) continue;
                // The stage is whatever number follows the key: addressu3 has length 8 up to the
                // digit and gives stage 3. A suffix that is missing or not a number makes atoi
                // return 0, so a bare addressu goes to stage 0, while addressu9 is dropped by the
                // range test.
                const int stage = std::atoi(text + n);
                if (stage >= 0 && stage < GPU_STAGES) changes.push_back({stage, k.state, ValueBits(value, k.real)});
                return;
            }
        });
    }
    // Changes are applied in the order the map was walked. The order does not matter for distinct
    // states, but if two keys lead to the same stage and state, the later one wins.
    for (const Change& c : changes) {
        if (c.stage < 0)
            GPUState_SetRenderState(c.state, c.value);
        else
            GPUState_SetSamplerState(c.stage, c.state, c.value);
    }
}

} // namespace

// The argument count is -1 for the setters that accept either separate values or one array, and
// those check argc themselves through ValuesOf. The table-driven names are generated from the row
// counts, so only the individually written routines have to be listed by hand.
void GpuStateBuiltins_Register() {
    AddRenderGetters(std::make_integer_sequence<int, int(sizeof kRenderGetters / sizeof kRenderGetters[0])>());
    Function_Add("gpu_get_fog", F_GetFog, 0, false);
    Function_Add("gpu_get_blendmode", F_GetBlendmode, 0, false);
    Function_Add("gpu_get_blendmode_ext", F_GetBlendmodeExt, 0, false);
    Function_Add("gpu_get_blendmode_ext_sepalpha", F_GetBlendmodeExtSepalpha, 0, false);
    Function_Add("gpu_get_colorwriteenable", F_GetColourWrite, 0, false);
    Function_Add("gpu_get_colourwriteenable", F_GetColourWrite, 0, false);
    AddSamplerGetters(std::make_integer_sequence<int, int(sizeof kSamplerGetters / sizeof kSamplerGetters[0])>());
    AddRenderSetters(std::make_integer_sequence<int, int(sizeof kRenderSetters / sizeof kRenderSetters[0])>());
    Function_Add("gpu_set_fog", F_SetFog, -1, false);
    Function_Add("gpu_set_blendmode", F_SetBlendmode, 1, false);
    Function_Add("gpu_set_blendmode_ext", F_SetBlendmodeExt, -1, false);
    Function_Add("gpu_set_blendmode_ext_sepalpha", F_SetBlendmodeExtSepalpha, -1, false);
    Function_Add("gpu_set_colorwriteenable", F_SetColourWrite, -1, false);
    Function_Add("gpu_set_colourwriteenable", F_SetColourWrite, -1, false);
    AddSamplerSetters(std::make_integer_sequence<int, int(sizeof kSamplerSetters / sizeof kSamplerSetters[0])>());
    Function_Add("gpu_get_state", F_GetState, 0, false);
    Function_Add("gpu_set_state", F_SetState, 1, false);
}
