// Tests of the render-state shadow: the change rule and its dirty bits, what an apply sends to the back end, the
// 32-level stack (an empty stack's pop leaves the state alone), fog, the texture filter and repeat setters, the
// z-test request and the reset over a device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "foundation/Console.h"
#include "GraphicsTestSupport.h"
#include "gpu/StateBlock.h"
#include "graphics/GPUState.h"
#include "graphics/GraphicsCore.h"
#include "platform/GpuDevice.h"

namespace {

// What an apply sent to the back end, in the order of the states: each state an apply sends is marked applied, so
// the applied copies are filled with a mark no state has before the step and read after it (the marks left are put
// back).
constexpr uint32_t kNotSent = 0xA5A5A5A5u;
// Entries are added in ascending index order and only for what was sent, so a position in the list
// equals the state number only when all states were sent. A partial apply must be read through the
// first member of the pair.
struct Sent {
    std::vector<std::pair<int, uint32_t>> render;
    std::vector<std::pair<int, uint32_t>> sampler; // (flat index, value)
};
// Runs the step against the global GPUState and works out what it sent from the applied copies. A
// state sent with the very value of kNotSent would be counted as not sent, so tests must not use
// that value.
template <class Step>
Sent SentBy(Step step) {
    GPUStateRecord& s = GPUState;
    uint32_t render[GPU_RENDER_STATES], sampler[GPU_STAGES * GPU_SAMPLER_STATES];
    // Saved before the fill, because these are the only copies of the real applied values while
    // the marks stand in their place.
    std::memcpy(render, s.appliedRender, sizeof render);
    std::memcpy(sampler, s.appliedSampler, sizeof sampler);
    std::fill(std::begin(s.appliedRender), std::end(s.appliedRender), kNotSent);
    std::fill(std::begin(s.appliedSampler), std::end(s.appliedSampler), kNotSent);
    step();
    Sent sent;
    for (int i = 0; i < GPU_RENDER_STATES; ++i) {
        // A mark still in place means the step did not send this state. Its old applied value has
        // to go back, since later setters are expected to clear a dirty bit when a state returns
        // to its applied value.
        if (s.appliedRender[i] == kNotSent)
            s.appliedRender[i] = render[i];
        else
            sent.render.emplace_back(i, s.appliedRender[i]);
    }
    // Samplers are one flat array, indexed by stage * 10 + sampler state: stage 3's SS_ADDRESSV is
    // 33, and the last entry of stage 7 is 79.
    for (int k = 0; k < GPU_STAGES * GPU_SAMPLER_STATES; ++k) {
        if (s.appliedSampler[k] == kNotSent)
            s.appliedSampler[k] = sampler[k];
        else
            sent.sampler.emplace_back(k, s.appliedSampler[k]);
    }
    return sent;
}
Sent Apply() { return SentBy(GPUState_Apply); }

// Float states are held as the bits of the float in a 32-bit word, so expected values are built by
// copying the bytes. A cast would turn 1.0f into 1 instead of 0x3F800000.
uint32_t FloatWord(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

class GPUStateTest : public ::testing::Test {
protected:
    // Init makes every state dirty and the apply then sends them all, so a test starts with the
    // initial values applied and no dirty bits. Tests that compare exact dirty masks depend on
    // both calls, in this order.
    void SetUp() override {
        savedThreeD = g_Graphics.threeD;
        g_Graphics.threeD = false;
        // Set directly because some tests leave levels on the stack, and popping them would load
        // saved states instead of just emptying it.
        GPUState.depth = 0;
        GPUState_Init();
        GPUState_Apply();
    }
    // Ends on Init without an apply, so every state is left dirty and the next apply sends the
    // whole set.
    void TearDown() override {
        g_Graphics.threeD = savedThreeD;
        GPUState.depth = 0;
        GPUState_Init();
    }
    bool savedThreeD = false;
};

TEST_F(GPUStateTest, InitMakesEveryStateDirtyAndTheFirstApplySendsAll) {
    GPUState_Init();
    EXPECT_NE(GPUState.anyDirty, 0u);
    const Sent sent = Apply();
    // The full set is 36 render states and 8 stages * 10 sampler states = 80. With nothing left
    // out, the lists below can be indexed by state number, which is why the sizes are asserted
    // first.
    ASSERT_EQ(sent.render.size(), 36u);
    ASSERT_EQ(sent.sampler.size(), 80u);
    EXPECT_EQ(sent.render[RS_SRCBLEND].second, 5u);
    EXPECT_EQ(sent.render[RS_DESTBLEND].second, 6u);
    EXPECT_EQ(sent.render[RS_FOGEND].second, FloatWord(1.0f));
    EXPECT_EQ(sent.render[RS_STENCILREADMASK].second, 0xFFFFFFFFu);
    EXPECT_EQ(sent.sampler[79].second, 2u);               // mipenable of stage 7
    EXPECT_EQ(sent.sampler[76].second, FloatWord(16.0f)); // maxmip of stage 7
    EXPECT_EQ(GPUState.anyDirty, 0u);
    // The back end's state block holds them.
    EXPECT_EQ(g_StateBlock.v.srcColour, 5);
    EXPECT_EQ(g_StateBlock.v.destColour, 6);
    EXPECT_EQ(g_StateBlock.v.stencilReadMask, 0xFFFFFFFFu);
    EXPECT_EQ(g_StateBlock.v.samplers[7].mipEnable, 2);
    // The state block holds this one as a float, while the shadow holds its bit pattern, so the
    // apply has to convert the word back.
    EXPECT_EQ(g_StateBlock.v.samplers[7].maxMip, 16.0f);
}

TEST_F(GPUStateTest, ChangedAndChangedBackSendsNothing) {
    GPUState_SetRenderState(RS_SRCBLEND, 2);
    EXPECT_EQ(GPUState.renderDirty, uint64_t(1) << RS_SRCBLEND);
    EXPECT_NE(GPUState.anyDirty, 0u);
    // 5 is the value SetUp applied. The dirty bit tells whether the current value differs from the
    // applied one, not whether a setter was called, so going 5, 2, 5 leaves nothing to send.
    GPUState_SetRenderState(RS_SRCBLEND, 5);
    EXPECT_EQ(GPUState.renderDirty, 0u);
    EXPECT_EQ(GPUState.anyDirty, 0u);
    EXPECT_TRUE(Apply().render.empty());
    // Setting the current value again is no change at all.
    GPUState_SetRenderState(RS_SRCBLEND, 5);
    EXPECT_EQ(GPUState.anyDirty, 0u);
}

TEST_F(GPUStateTest, SamplerBitsUseTheFlatIndex) {
    GPUState_SetSamplerState(7, SS_MIPENABLE, 0); // flat index 79: bit 15 of the second word
    EXPECT_EQ(GPUState.samplerDirty[0], 0u);
    // Each word covers 64 flat indices, so index 79 lands in word 1 at bit 79 - 64 = 15.
    EXPECT_EQ(GPUState.samplerDirty[1], uint64_t(1) << 15);
    EXPECT_EQ(GPUState.anyDirty, 1u);
    GPUState_SetSamplerState(7, SS_MIPENABLE, 2);
    EXPECT_EQ(GPUState.samplerDirty[1], 0u);
    // Stage 3 back to its applied value clears exactly its own bit.
    GPUState_SetSamplerState(3, SS_ADDRESSU, 0);
    GPUState_SetSamplerState(3, SS_ADDRESSV, 0);
    GPUState_SetSamplerState(3, SS_ADDRESSU, 1);
    // Both address states of stage 3 were changed and only SS_ADDRESSU went back to 1, so bit 33
    // must survive alone. Clearing the whole stage or word would lose the change to SS_ADDRESSV.
    EXPECT_EQ(GPUState.samplerDirty[0], uint64_t(1) << (3 * 10 + SS_ADDRESSV));
    const Sent sent = Apply();
    EXPECT_TRUE(sent.render.empty());
    ASSERT_EQ(sent.sampler.size(), 1u);
    EXPECT_EQ(sent.sampler[0], (std::pair<int, uint32_t>(33, 0u)));
    EXPECT_EQ(g_StateBlock.v.samplers[3].addressV, 0);
    EXPECT_EQ(GPUState_GetAppliedSamplerState(3, SS_ADDRESSV), 0u);
}

TEST_F(GPUStateTest, GettersAnswerZeroOutsideTheirRanges) {
    EXPECT_EQ(GPUState_GetRenderState(-1), 0u);
    EXPECT_EQ(GPUState_GetRenderState(36), 0u);
    // In-range reads with non-zero answers show that the zeros around them come from the range
    // check. 36, stage 8 and sampler state 10 are the first values past each range.
    EXPECT_EQ(GPUState_GetRenderState(RS_COLORWRITEENABLE), 15u);
    EXPECT_EQ(GPUState_GetSamplerState(8, 0), 0u);
    EXPECT_EQ(GPUState_GetSamplerState(0, 10), 0u);
    EXPECT_EQ(GPUState_GetSamplerState(0, SS_MAXANISO), 16u);
    // The filter getter differs from the others here: outside the stages it answers true, not
    // false.
    EXPECT_TRUE(GPUState_GetTexFilterExt(9));
    EXPECT_FALSE(GPUState_GetTexRepeatExt(-1));
}

TEST_F(GPUStateTest, ThirtyTwoPushesFitTheThirtyThirdChangesNothingAndPopsRestoreTheFirst) {
    for (int i = 0; i < 32; ++i) {
        // The value is set before the push, so slot i holds i. That makes it possible to tell
        // which slot a later pop loaded.
        GPUState_SetRenderState(RS_ALPHATESTREF, uint32_t(i));
        GPUState_Push();
    }
    EXPECT_EQ(GPUState.depth, 32);
    GPUState_SetRenderState(RS_ALPHATESTREF, 99);
    GPUState_Push();
    EXPECT_EQ(GPUState.depth, 32);
    // The refused push must not overwrite the top slot: it still holds 31, not the 99 set just
    // before.
    EXPECT_EQ(GPUState.stack[31].render[RS_ALPHATESTREF], 31u);
    for (int i = 0; i < 32; ++i) GPUState_Pop();
    EXPECT_EQ(GPUState.depth, 0);
    EXPECT_EQ(GPUState_GetRenderState(RS_ALPHATESTREF), 0u);
}

TEST_F(GPUStateTest, PopRestoresThroughTheChangeRule) {
    GPUState_Push();
    GPUState_SetBlendMode(1); // add: 5, 2
    GPUState_SetSamplerState(2, SS_MAGFILTER, 0);
    // Makes the changed values the applied ones. Without this apply, the pop would only return the
    // states to what was already applied and nothing would be dirty.
    GPUState_Apply();
    GPUState_Pop();
    EXPECT_EQ(GPUState_GetRenderState(RS_DESTBLEND), 6u);
    EXPECT_EQ(GPUState_GetRenderState(RS_DESTBLENDALPHA), 6u);
    // The add mode moved the two destination factors from 6 to 2 and left the source at 5, so
    // exactly two bits are expected. A pop that marked every restored state dirty would fail here.
    EXPECT_EQ(GPUState.renderDirty, (uint64_t(1) << RS_DESTBLEND) | (uint64_t(1) << RS_DESTBLENDALPHA));
    const Sent sent = Apply();
    EXPECT_EQ(sent.render.size(), 2u);
    ASSERT_EQ(sent.sampler.size(), 1u);
    EXPECT_EQ(sent.sampler[0], (std::pair<int, uint32_t>(20, 1u)));
    EXPECT_EQ(g_StateBlock.v.destColour, 6);
    EXPECT_EQ(g_StateBlock.v.samplers[2].magFilter, 1);
}

// A pop with nothing pushed reports it and leaves every state as it is (it does not load the zeros of an unused slot).
TEST_F(GPUStateTest, PopOnAnEmptyStackLeavesTheStateAlone) {
    // A value away from the initial one, not yet applied, so that a pop which reloaded the initial
    // states or cleared the dirty bits would show in the comparison below.
    GPUState_SetRenderState(RS_ALPHATESTREF, 40);
    const GPUStateRecord before = GPUState;
    testing::internal::CaptureStdout();
    GPUState_Pop();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Attempting to drop below bottom of GPU state stack\n"), std::string::npos);
    EXPECT_EQ(GPUState.depth, 0);
    EXPECT_EQ(std::memcmp(GPUState.render, before.render, sizeof before.render), 0);
    EXPECT_EQ(std::memcmp(GPUState.sampler, before.sampler, sizeof before.sampler), 0);
    EXPECT_EQ(GPUState.renderDirty, before.renderDirty);
    EXPECT_EQ(GPUState_GetRenderState(RS_SRCBLEND), 5u);
    EXPECT_EQ(GPUState_GetRenderState(RS_COLORWRITEENABLE), 15u);
}

TEST_F(GPUStateTest, FullStackPushReports) {
    for (int i = 0; i < 32; ++i) GPUState_Push();
    // Capture starts after the 32 pushes that fit, so the message found can only come from the
    // 33rd.
    testing::internal::CaptureStdout();
    GPUState_Push();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("GPU state stack has run out of space\n"), std::string::npos);
}

TEST_F(GPUStateTest, FogOnWritesCurveColourAndRangeFogOffOnlyTheSwitch) {
    GPUState_SetFog(true, 0x00123456, 10, 200);
    EXPECT_EQ(GPUState_GetRenderState(RS_FOGENABLE), 1u);
    EXPECT_EQ(GPUState_GetRenderState(RS_FOGTABLEMODE), 3u);
    // The colour is passed with a zero top byte and stored with it set to FF: 0x00123456 becomes
    // 0xFF123456.
    EXPECT_EQ(GPUState_GetRenderState(RS_FOGCOLOR), 0xFF123456u);
    EXPECT_EQ(GPUState_GetRenderState(RS_FOGSTART), FloatWord(10.0f));
    EXPECT_EQ(GPUState_GetRenderState(RS_FOGEND), FloatWord(200.0f));
    GPUState_Apply();
    // Colour and range differ from the first call on purpose: the render states must keep the old
    // ones, while g_GPUStateSide takes the new ones even though fog is off.
    GPUState_SetFog(false, 0x00FF0000, 1, 2);
    EXPECT_EQ(GPUState_GetRenderState(RS_FOGENABLE), 0u);
    EXPECT_EQ(GPUState_GetRenderState(RS_FOGCOLOR), 0xFF123456u);
    EXPECT_EQ(GPUState.renderDirty, uint64_t(1) << RS_FOGENABLE);
    EXPECT_EQ(g_GPUStateSide.fogColour, 0xFFFF0000u);
    EXPECT_EQ(g_GPUStateSide.fogEnd, 2.0f);
}

TEST_F(GPUStateTest, ConvenienceSetters) {
    struct Case {
        void (*set)();
        int state;
        uint32_t value;
    };
    // The cases run in turn on the same state, with no reset between them. The write mask has one
    // bit per channel in argument order, so the first and third give 1 + 4 = 5.
    const Case cases[] = {
        {[] { GPUState_SetBlendMode(2); }, RS_DESTBLEND, 4},
        {[] { GPUState_SetBlendMode(3); }, RS_SRCBLENDALPHA, 1},
        {[] { GPUState_SetBlendMode(77); }, RS_DESTBLEND, 6},
        {[] { GPUState_SetColourWriteEnable(true, false, true, false); }, RS_COLORWRITEENABLE, 5},
        {[] { GPUState_SetCullEnable(true); }, RS_CULLMODE, 2},
        {[] { GPUState_SetShading(false); }, RS_SHADEMODE, 1},
        {[] { GPUState_SetZWriteEnable(false); }, RS_ZWRITEENABLE, 0},
        {[] { GPUState_SetLighting(true); }, RS_LIGHTINGENABLE, 1},
    };
    for (const Case& c : cases) {
        c.set();
        EXPECT_EQ(GPUState_GetRenderState(c.state), c.value) << "state " << c.state;
    }
    // Alpha test is only switched while a device exists (GPUStateOnDeviceTest below).
    GPUState_SetAlphaTestEnable(true);
    EXPECT_FALSE(GPUState_GetAlphaTestEnable());
}

TEST_F(GPUStateTest, ZTestFollowsTheRequestOnlyIn3DMode) {
    GPUState_UpdateZTest(true);
    EXPECT_EQ(GPUState_GetRenderState(RS_ZTESTENABLE), 0u);
    g_Graphics.threeD = true;
    // Changing the mode flag alone is not relied on to move the state; the request is made again
    // after it.
    GPUState_UpdateZTest(true);
    EXPECT_EQ(GPUState_GetRenderState(RS_ZTESTENABLE), 1u);
    GPUState_UpdateZTest(false);
    EXPECT_EQ(GPUState_GetRenderState(RS_ZTESTENABLE), 0u);
    EXPECT_FALSE(g_GPUStateSide.zTestRequest);
}

TEST_F(GPUStateTest, FilterAndRepeatForAllStagesAndOne) {
    GPUState_SetTexFilterAll(false);
    // Address value 0 stands for repeat and 1, the initial value, for no repeat, so turning repeat
    // on is expected to write zeros.
    GPUState_SetTexRepeatAll(true);
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(GPUState_GetSamplerState(t, SS_MAGFILTER), 0u);
        EXPECT_EQ(GPUState_GetSamplerState(t, SS_MINFILTER), 0u);
        EXPECT_EQ(GPUState_GetSamplerState(t, SS_ADDRESSU), 0u);
        EXPECT_EQ(GPUState_GetSamplerState(t, SS_ADDRESSV), 0u);
    }
    EXPECT_FALSE(GPUState_GetTexFilter());
    EXPECT_TRUE(GPUState_GetTexRepeat());
    GPUState_SetTexFilter(5, true);
    GPUState_SetTexFilter(8, true); // ignored
    EXPECT_TRUE(GPUState_GetTexFilterExt(5));
    EXPECT_FALSE(GPUState_GetTexFilterExt(4));
    EXPECT_EQ(GPUState_GetSamplerState(5, SS_MINFILTER), 1u);
}

TEST_F(GPUStateTest, ResetWithoutDeviceDoesNothing) {
    // Reset would set this state back to 1, so a 0 afterwards shows that it returned without
    // touching the shadow. The change also stays unsent.
    GPUState_SetRenderState(RS_BLENDENABLE, 0);
    const Sent sent = SentBy(GPUState_Reset);
    EXPECT_EQ(GPUState_GetRenderState(RS_BLENDENABLE), 0u);
    EXPECT_TRUE(sent.render.empty());
    EXPECT_TRUE(sent.sampler.empty());
}

// The same shadow over the back end started off screen.
class GPUStateOnDeviceTest : public gfxtest::OffscreenGraphics {
protected:
    void SetUp() override {
        gfxtest::OffscreenGraphics::SetUp();
        // Read after the base SetUp, so that the value saved is the one in force once the back end
        // has started.
        savedInterpolation = g_GpuDevice.textureInterpolation;
    }
    void TearDown() override {
        g_GpuDevice.textureInterpolation = savedInterpolation;
        gfxtest::OffscreenGraphics::TearDown();
        GPUState_Init();
    }
    bool savedInterpolation = false;
};

TEST_F(GPUStateOnDeviceTest, AlphaTestIsSwitchedWhileADeviceExists) {
    GPUState_SetAlphaTestEnable(true);
    EXPECT_TRUE(GPUState_GetAlphaTestEnable());
    GPUState_Apply();
    EXPECT_TRUE(g_StateBlock.v.alphaTestEnable);
    GPUState_SetAlphaTestEnable(false);
    EXPECT_FALSE(GPUState_GetAlphaTestEnable());
}

TEST_F(GPUStateOnDeviceTest, ResetSendsEverythingWithTheStartsInterpolation) {
    GPUState_SetRenderState(RS_BLENDENABLE, 0);
    // Both settings are tried so that the filter has to follow the device. The second pass also
    // shows that a reset sends all 36 and 80 states even though the first has just applied nearly
    // the same values.
    for (const bool interpolation : {false, true}) {
        g_GpuDevice.textureInterpolation = interpolation;
        const Sent sent = SentBy(GPUState_Reset);
        EXPECT_EQ(GPUState_GetRenderState(RS_BLENDENABLE), 1u);
        EXPECT_EQ(GPUState_GetSamplerState(0, SS_MAGFILTER), interpolation ? 1u : 0u);
        EXPECT_EQ(sent.render.size(), 36u);
        EXPECT_EQ(sent.sampler.size(), 80u);
        EXPECT_EQ(GPUState.anyDirty, 0u);
        EXPECT_TRUE(g_StateBlock.v.blendEnable);
        EXPECT_EQ(g_StateBlock.v.samplers[0].magFilter, interpolation ? 1 : 0);
    }
}

TEST_F(GPUStateTest, RenderStatesForTheDebugger) {
    GPUState_SetRenderState(RS_ZFUNC, 7);
    // State 0 is left out of the copy, so the 36 states give 35 words and state n is found at n -
    // 1.
    uint32_t words[35];
    GPUState_CopyRenderStates(words);
    EXPECT_EQ(words[RS_ZFUNC - 1], 7u);
    EXPECT_EQ(words[RS_DESTBLENDALPHA - 1], 6u);
    // With a null destination the call still answers the number of words.
    EXPECT_EQ(GPUState_WriteRenderStates(nullptr), 35);
}

} // namespace
