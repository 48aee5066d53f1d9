// Function_GraphicsCore.cpp: the built-ins over the graphics core's frame services: clearing the current target and
// saving and restoring the whole GPU state.
#include "graphics/DrawState.h"
#include "graphics/GraphicsWiring.h"

#include "gpu/Batcher.h"
#include "gpu/Targets.h"
#include "graphics/GPUState.h"
#include "value/ArgGetters.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"

#include <algorithm>

namespace {

// ORing in 0xFF000000 makes the clear fully opaque whatever the top byte of the argument held:
// 0x0000FF becomes 0xFF0000FF.
void F_DrawClear(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Draw_Clear(Arg_GetUint32(args, argc, 0) | 0xFF000000u);
}

void F_DrawClearAlpha(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const uint32_t alpha = Draw_AlphaByte(Arg_GetReal(args, argc, 1));
    // The colour's own top byte is masked off before the alpha is shifted in, so stray high bits
    // can't mix with it: 0x12345678 with an alpha byte of 0x80 clears to 0x80345678.
    Draw_Clear((Arg_GetUint32(args, argc, 0) & 0xFFFFFFu) | alpha << 24);
}

void F_GpuPushState(RValue&, CInstance*, CInstance*, int, RValue*) { GPUState_Push(); }
void F_GpuPopState(RValue&, CInstance*, CInstance*, int, RValue*) { GPUState_Pop(); }

void RegisterGraphicsCore() {
    Function_Add("draw_clear", F_DrawClear, 1, false);
    Function_Add("draw_clear_alpha", F_DrawClearAlpha, 2, false);
    Function_Add("gpu_push_state", F_GpuPushState, 0, false);
    Function_Add("gpu_pop_state", F_GpuPopState, 0, false);
}

} // namespace

void Draw_Clear(uint32_t colour) {
    // Geometry still waiting in the batch was drawn before the clear, so it has to go out first;
    // otherwise it would land on top of the cleared target.
    GR_D3D_Flush();
    GR_D3D_Clear(colour, 1.0f, 0, 7);
}

void GraphicsCore_InstallBuiltins() { Runner_AddRegistrar(RegistrationPhase::Graphic, RegisterGraphicsCore); }
