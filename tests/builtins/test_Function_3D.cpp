// The matrix, matrix-stack, light, gpu_* render-state, vertex-buffer and shader built-ins called by name: results,
// optional arguments, the edge cases of their rules and their error messages. No device is needed: drawing is
// covered by the graphics tests and the end-to-end games.
#include "BuiltinTest.h"

#include "foundation/Buffer.h"
#include "gamedata/Header.h"
#include "gpu/StateBlock.h"
#include "gpu/VertexFormat.h"
#include "graphics/GPUState.h"
#include "graphics/ShaderBuiltins.h"
#include "graphics/VertexBuffer.h"
#include "ds/DSMap.h"
#include "ds/DSPools.h"
#include "ds/DSServices.h"
#include "value/RefArray.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"

#include <cmath>
#include <cstring>

namespace {

// Runs the script-visible 3D built-ins by name and compares what they return, store or report with
// worked values. Arguments go in through Call, array results come back through Reals, and
// CallError yields the message of a refused call. Several tests also look behind the built-ins, at
// GPUState, g_StateBlock, a ds_map or the bytes of a VertexBuffer. All of that is process-wide
// state, so SetUp resets the render state and matrix stack before each test and TearDown drops the
// vertex buffers and formats after it.
class ThreeDBuiltins : public BuiltinTest {
protected:
    // Registration happens once per process: finding matrix_stack_push means an earlier test
    // already installed the whole set. The newerRuntime flag is raised only while the installers
    // and registrars run, then put back, so the tests themselves run under the header's own
    // setting.
    void SetUp() override {
        BuiltinTest::SetUp();
        if (Function_FindBuiltin("matrix_stack_push") < 0) {
            const bool newer = g_GameHeader.newerRuntime;
            g_GameHeader.newerRuntime = true;
            ThreeD_InstallBuiltins();
            VertexBuffer_InstallBuiltins();
            ShaderBuiltins_Install();
            for (RegistrationPhase p :
                 {RegistrationPhase::ThreeD, RegistrationPhase::Buffers, RegistrationPhase::Shaders})
                Runner_RunRegistrars(p);
            g_GameHeader.newerRuntime = newer;
        }
        // Both resets are needed for each test because these objects outlive the fixture.
        // MatrixStackPushesPopsAndFills, for one, begins by expecting an empty stack.
        GPUState.depth = 0;
        GPUState_Init();
        Call("matrix_stack_clear", {});
    }
    // PositionColourFormat registers under one fixed id, so formats have to be cleared between
    // tests for the next one to register its own.
    void TearDown() override {
        VertexBuffer_FreeAll();
        VertexFormat_ClearAll();
    }

    // Turning the array into a vector lets one EXPECT_EQ check both the element count and every
    // value, exactly and in order.
    static std::vector<double> Reals(const Val& array) {
        std::vector<double> out;
        for (int i = 0; i < ArrayLength(array); ++i) out.push_back(ElementOf(array, i).Real());
        return out;
    }
    // Builds a script array of whatever length it is given, with no check for 16, which is what
    // lets the tests hand over matrices of 0, 2, 3 or 15 elements to provoke errors.
    static Val Matrix(std::initializer_list<double> values) {
        std::vector<Val> v;
        for (double d : values) v.push_back(Val(d));
        Val a;
        RefDynamicArrayOfRValue* arr = RValue_CreateArray(&a.v, int32_t(v.size()));
        for (size_t i = 0; i < v.size(); ++i) RValue_Copy(&arr->m_elements[i], &v[i].v);
        return a;
    }
    // matrix_build takes position, then rotation in degrees, then scale; scale must be 1 here, as
    // 0 would flatten every vertex onto the translation.
    static Val Translation(double x, double y, double z) { return Call("matrix_build", {x, y, z, 0, 0, 0, 1, 1, 1}); }
};

// ---- matrices ----------------------------------------------------------------------------------------------------------

TEST_F(ThreeDBuiltins, MatrixBuildersMultiplyAndTransform) {
    EXPECT_EQ(Reals(Call("matrix_build_identity", {})),
              (std::vector<double>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    // Vertices are row vectors, so the translation sits in the last row, elements 12 to 14.
    EXPECT_EQ(Reals(Translation(10, 20, 30)), (std::vector<double>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1}));
    const Val scale = Call("matrix_build", {0, 0, 0, 0, 0, 0, 2, 2, 2});
    // The left operand applies first. For the origin, ts moves to 10 and then doubles to 20, while
    // st doubles 0 and then moves to 10.
    const Val ts = Call("matrix_multiply", {Translation(10, 0, 0), scale});
    const Val st = Call("matrix_multiply", {scale, Translation(10, 0, 0)});
    EXPECT_EQ(Reals(Call("matrix_transform_vertex", {ts, 0, 0, 0})), (std::vector<double>{20, 0, 0}));
    EXPECT_EQ(Reals(Call("matrix_transform_vertex", {st, 0, 0, 0})), (std::vector<double>{10, 0, 0}));
    EXPECT_EQ(Reals(Call("matrix_transform_vertex", {Call("matrix_build_identity", {}), 3, -4, 5})),
              (std::vector<double>{3, -4, 5}));
    // A rotation of 90 degrees about z turns x into -y (angles are negated, left-handed).
    const std::vector<double> r =
        Reals(Call("matrix_transform_vertex", {Call("matrix_build", {0, 0, 0, 0, 0, 90, 1, 1, 1}), 1, 0, 0}));
    // The results need a tolerance because the cosine of 90 degrees does not come out as exactly
    // 0. Only the size of y is checked, so a change in the direction of rotation would not fail
    // here.
    EXPECT_NEAR(r[0], 0, 1e-6);
    EXPECT_NEAR(std::fabs(r[1]), 1, 1e-6);
    // Width 200 gives 2/200 = 0.01 and height 100 gives 2/100 = 0.02. With near 1 and far 11,
    // depth scales by 1/(11-1) = 0.1 and shifts by -1 x 0.1 = -0.1, so depth runs from 0 to 1.
    const std::vector<double> ortho = Reals(Call("matrix_build_projection_ortho", {200, 100, 1, 11}));
    EXPECT_FLOAT_EQ(float(ortho[0]), 0.01f);
    EXPECT_FLOAT_EQ(float(ortho[5]), 0.02f);
    EXPECT_NEAR(ortho[10], 0.1, 1e-7);
    EXPECT_NEAR(ortho[14], -0.1, 1e-7);
    // Half of 90 degrees has tangent 1, so the y scale is 1 and the x scale is 1 divided by the
    // aspect of 2. Elements 11 and 15 being 1 and 0 make w equal to the vertex's z, which gives
    // the perspective divide.
    const std::vector<double> fov = Reals(Call("matrix_build_projection_perspective_fov", {90, 2, 1, 3}));
    EXPECT_NEAR(fov[5], 1.0, 1e-6);
    EXPECT_NEAR(fov[0], 0.5, 1e-6);
    EXPECT_DOUBLE_EQ(fov[11], 1.0);
    EXPECT_DOUBLE_EQ(fov[15], 0.0);
    // Errors.
    EXPECT_EQ(CallError("matrix_get", {3}), "Illegal matrix type");
    EXPECT_EQ(CallError("matrix_get", {4}), "Illegal matrix type");
    EXPECT_EQ(CallError("matrix_set", {2, Matrix({1, 2, 3})}), "Illegal matrix");
    EXPECT_EQ(CallError("matrix_build", {1, 2, 3}), "Illegal argument count or type");
    EXPECT_EQ(CallError("matrix_build_projection_perspective", {0, 10, 1, 2}),
              "matrix_build_projection_perspective() - can't have width or height of zero");
    EXPECT_EQ(CallError("matrix_build_projection_perspective_fov", {60, 0, 1, 2}),
              "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
    // The three refusals differ by stage: too few arguments, then an argument that is no array,
    // then an array of the wrong length.
    EXPECT_EQ(CallError("matrix_multiply", {scale}), "Illegal argument count expected 2 got 1");
    EXPECT_EQ(CallError("matrix_multiply", {scale, 5}), "Illegal argument type expected array");
    EXPECT_EQ(CallError("matrix_multiply", {scale, Matrix({1, 2})}), "Illegal matrix expected array with 16 elements");
    EXPECT_EQ(CallError("matrix_transform_vertex", {7, 1, 2, 3}), "Illegal argument type");
    EXPECT_EQ(CallError("matrix_transform_vertex", {Matrix({1, 2, 3}), 1, 2, 3}), "Illegal argument type");
    // The renderer's matrices read back as arrays of 16.
    EXPECT_EQ(ArrayLength(Call("matrix_get", {2})), 16);
}

TEST_F(ThreeDBuiltins, MatrixStackPushesPopsAndFills) {
    EXPECT_EQ(Call("matrix_stack_is_empty", {}).Real(), 1);
    // A pushed transform applies before the one below it: argument x top.
    Call("matrix_stack_push", {Translation(5, 0, 0)});
    Call("matrix_stack_push", {Call("matrix_build", {0, 0, 0, 0, 0, 0, 3, 3, 3})});
    EXPECT_EQ(Call("matrix_stack_is_empty", {}).Real(), 0);
    // The vertex is scaled first and moved second: 1 x 3 + 5 = 8. The opposite order would give (1
    // + 5) x 3 = 18.
    EXPECT_EQ(Reals(Call("matrix_transform_vertex", {Call("matrix_stack_top", {}), 1, 0, 0})),
              (std::vector<double>{8, 0, 0}));
    EXPECT_EQ(CallError("matrix_stack_push", {Matrix({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})}),
              "matrix_stack_push() - matrix not valid");
    EXPECT_EQ(CallError("matrix_stack_push", {"text"}), "matrix_stack_push() - argument must be matrix");
    // Neither refused push left an entry behind, so a single pop removes the scale and uncovers
    // the translation by 5.
    Call("matrix_stack_pop", {});
    EXPECT_EQ(Reals(Call("matrix_stack_top", {}))[12], 5);
    Call("matrix_stack_clear", {});
    // Fifty pushes fill the 51 slots; the next one is refused.
    for (int i = 0; i < 50; ++i) Call("matrix_stack_push", {});
    // The base matrix takes one of the 51 slots, which is why 50 pushes fit and not 51.
    EXPECT_EQ(CallError("matrix_stack_push", {}), "matrix_stack_push() - stack is full");
    // Exactly 50 pops get back to the base, so the refused push did not change the depth.
    for (int i = 0; i < 50; ++i) Call("matrix_stack_pop", {});
    EXPECT_EQ(Call("matrix_stack_is_empty", {}).Real(), 1);
    // Popping the base resets it, even after matrix_stack_set changed it.
    Call("matrix_stack_set", {Translation(1, 2, 3)});
    // matrix_stack_set replaces the top entry in place; element 13 is the y of the translation.
    EXPECT_EQ(Reals(Call("matrix_stack_top", {}))[13], 2);
    Call("matrix_stack_pop", {});
    EXPECT_EQ(Call("matrix_stack_is_empty", {}).Real(), 1);
    EXPECT_EQ(Reals(Call("matrix_stack_top", {})), Reals(Call("matrix_build_identity", {})));
    EXPECT_EQ(CallError("matrix_stack_set", {4}), "matrix_stack_set() - expects matrix");
    // An empty array passes the test for being an array and fails on its length, hence a different
    // message from the plain number above.
    EXPECT_EQ(CallError("matrix_stack_set", {Matrix({})}), "matrix_stack_set() - Illegal matrix");
}

// ---- lights -------------------------------------------------------------------------------------------------------------

TEST_F(ThreeDBuiltins, LightsAreDefinedEnabledAndReadBack) {
    // The direction (0, 0, 2) is normalised to (0, 0, 1), and draw_light_get reports it negated as
    // z = -1. The result holds the enable flag, the type (0 directional, 1 point), three
    // coordinates, the range and the colour, whose alpha comes back as 255.
    Call("draw_light_define_direction", {0, 0, 0, 2, 0x00FF00});
    Call("draw_light_enable", {0, 1});
    EXPECT_EQ(Reals(Call("draw_light_get", {0})), (std::vector<double>{1, 0, 0, 0, -1, 1, 0xFF00FF00u}));
    // The back end is told the normalised direction, not negated.
    EXPECT_FLOAT_EQ(g_StateBlock.lights[0].posdir[2], 1.0f);
    EXPECT_TRUE(g_StateBlock.lights[0].on);
    // A point light's alpha byte is forced to 255.
    Call("draw_light_define_point", {3, 10, 20, 30, 100, 0x00332211});
    // The leading 0 shows that defining a light does not enable it; position and range come back
    // as they were given.
    EXPECT_EQ(Reals(Call("draw_light_get", {3})), (std::vector<double>{0, 1, 10, 20, 30, 100, 0xFF332211u}));
    EXPECT_EQ(CallError("draw_light_define_point", {8, 0, 0, 0, 1, 0}),
              "Light index out of range - must be between 0 and 7 (inclusive)");
    EXPECT_EQ(CallError("draw_light_enable", {-1, 1}),
              "Light index out of range - must be between 0 and 7 (inclusive)");
    EXPECT_EQ(CallError("draw_light_get", {9}), "draw_light_get() - light index out of range");
    EXPECT_EQ(CallError("draw_light_get", {}),
              "draw_light_get() - wrong number of arguments - should take light index");
    EXPECT_EQ(Call("draw_light_get_ambient", {}).Real(), double(0xFFFFFFFFu));
    // Unlike a light's colour, the ambient colour keeps its own alpha byte, 0x80 here. It is
    // passed as a double because the value does not fit a signed 32-bit integer.
    Call("draw_light_define_ambient", {double(0x80402010u)});
    EXPECT_EQ(Call("draw_light_get_ambient", {}).Real(), double(0x80402010u));
    Call("draw_set_lighting", {1});
    EXPECT_EQ(Call("draw_get_lighting", {}).Real(), 1);
    EXPECT_EQ(GPUState_GetRenderState(RS_LIGHTINGENABLE), 1u);
    Call("draw_set_lighting", {0});
    EXPECT_EQ(Call("draw_get_lighting", {}).Real(), 0);
    Call("draw_light_enable", {0, 0});
}

// ---- render states --------------------------------------------------------------------------------------------------

TEST_F(ThreeDBuiltins, BlendModesFogAndStageStates) {
    EXPECT_EQ(Call("gpu_set_blendmode", {2}).Real(), -1);
    EXPECT_EQ(Call("gpu_get_blendmode", {}).Real(), 2);
    Call("gpu_set_blendmode", {7}); // any other mode is normal
    EXPECT_EQ(Call("gpu_get_blendmode", {}).Real(), 0);
    Call("gpu_set_blendmode_ext_sepalpha", {5, 6, 2, 2});
    // Blend factors set directly belong to no named mode, and the getter says so with -1.
    EXPECT_EQ(Call("gpu_get_blendmode", {}).Real(), -1);
    EXPECT_EQ(GPUState_GetRenderState(RS_SEPALPHAENABLE), 1u);
    EXPECT_EQ(Reals(Call("gpu_get_blendmode_ext_sepalpha", {})), (std::vector<double>{5, 6, 2, 2}));
    Call("gpu_set_blendmode_ext", {MakeArray({3, 4, 9})}); // an array of 3 uses the first two
    EXPECT_EQ(Reals(Call("gpu_get_blendmode_ext", {})), (std::vector<double>{3, 4}));
    // The two-factor form also sets the alpha factors to the same pair and turns separate alpha
    // off again, undoing the sepalpha call above.
    EXPECT_EQ(Call("gpu_get_blendmode_srcalpha", {}).Real(), 3);
    EXPECT_EQ(GPUState_GetRenderState(RS_SEPALPHAENABLE), 0u);
    EXPECT_EQ(CallError("gpu_set_blendmode_ext", {MakeArray({3})}),
              "gpu_set_blendmode_ext() - invalid array (must be 2 values)");
    EXPECT_EQ(CallError("gpu_set_blendmode_ext", {1, 2, 3}),
              "gpu_set_blendmode_ext() - should be passed two parameters");
    // This array is refused for being too long, whereas the two-factor form accepts extra elements
    // and ignores them.
    EXPECT_EQ(CallError("gpu_set_blendmode_ext_sepalpha", {MakeArray({1, 2, 3, 4, 5})}),
              "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)");
    // An enable keeps the integer as given; the getter answers 1.
    Call("gpu_set_blendenable", {2});
    EXPECT_EQ(GPUState_GetRenderState(RS_BLENDENABLE), 2u);
    EXPECT_EQ(Call("gpu_get_blendenable", {}).Real(), 1);
    // The expected text holds a form feed character, 0x0C. The literal is split after it because a
    // hex escape takes in every hex digit that follows, so an "a" directly behind would become
    // part of the escape.
    EXPECT_EQ(CallError("gpu_set_blendenable", {}),
              "gpu_set_blendenable() - wrong number of parameters (takes a single true\x0C"
              "alse parameter)");
    EXPECT_EQ(CallError("gpu_get_zfunc", {1}), "gpu_get_zfunc() - shouldn't take any arguments");
    // Fog: turning it off keeps colour and range; the colour gets alpha 255.
    Call("gpu_set_fog", {1, 0x0000FF, 10, 100});
    Call("gpu_set_fog", {0, 0x00FF00, 0, 5});
    // The red of the first call survives with its range 10 to 100; green and 0 to 5 from the
    // disabling call were dropped.
    EXPECT_EQ(Reals(Call("gpu_get_fog", {})), (std::vector<double>{0, 0xFF0000FFu, 10, 100}));
    Call("gpu_set_fog", {MakeArray({1, 0xFF0000, 1.5, 2.5})});
    EXPECT_EQ(Reals(Call("gpu_get_fog", {})), (std::vector<double>{1, 0xFFFF0000u, 1.5, 2.5}));
    EXPECT_EQ(CallError("gpu_set_fog", {1, 2}),
              "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))");
    EXPECT_EQ(CallError("gpu_set_fog", {MakeArray({1, 2})}), "gpu_set_fog() - invalid array (must be 4 values)");
    // Colour write mask.
    Call("gpu_set_colorwriteenable", {1, 0, 1, 0});
    // Both spellings, color and colour, reach the same state, so the value set through one is read
    // through the other.
    EXPECT_EQ(Reals(Call("gpu_get_colourwriteenable", {})), (std::vector<double>{1, 0, 1, 0}));
    Call("gpu_set_colourwriteenable", {MakeArray({0, 1, 0, 1})});
    // The flags pack into bits in the order red 1, green 2, blue 4, alpha 8, so {0, 1, 0, 1}
    // becomes 2 + 8 = 10.
    EXPECT_EQ(GPUState_GetRenderState(RS_COLORWRITEENABLE), 10u);
    // Stage states: all stages, one stage, stages outside 0..7 silently.
    Call("gpu_set_texfilter", {1});
    Call("gpu_set_texfilter_ext", {3, 0});
    // Only stage 3 was changed by the _ext call, so the getter without a stage still answers 1.
    EXPECT_EQ(Call("gpu_get_texfilter", {}).Real(), 1);
    EXPECT_EQ(Call("gpu_get_tex_filter_ext", {3}).Real(), 0);
    EXPECT_EQ(Call("gpu_get_texfilter_ext", {8}).Real(), 0);
    // The answer for a stage out of range depends on the getter: 0 for the filter, -1 for the max
    // mip.
    EXPECT_EQ(Call("gpu_get_tex_max_mip_ext", {8}).Real(), -1);
    Call("gpu_set_tex_repeat_ext", {2, 1});
    EXPECT_EQ(Call("gpu_get_texrepeat_ext", {2}).Real(), 1);
    // Repeat switched on is stored as address mode 0, so the sampler state reads as the reverse of
    // the script's flag.
    EXPECT_EQ(GPUState_GetSamplerState(2, SS_ADDRESSV), 0u);
    Call("gpu_set_tex_mip_bias", {-0.5});
    // Reading the last stage, 7, shows that the setter without a stage reached beyond stage 0.
    EXPECT_EQ(Call("gpu_get_tex_mip_bias_ext", {7}).Real(), -0.5);
    Call("gpu_set_tex_max_aniso", {8});
    Call("gpu_set_tex_max_aniso", {17}); // outside 1..16: a console line, nothing changes
    // The limits of 1 to 16 hold for the single-stage setter too, so 0 leaves stage 1 at the 8 set
    // above.
    Call("gpu_set_tex_max_aniso_ext", {1, 0});
    EXPECT_EQ(Call("gpu_get_tex_max_aniso", {}).Real(), 8);
    EXPECT_EQ(Call("gpu_get_tex_max_aniso_ext", {1}).Real(), 8);
    EXPECT_EQ(CallError("gpu_get_texfilter_ext", {}),
              "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index");
    // The message spells the name gpu_set_texmipenable_ext whichever alias the script called.
    EXPECT_EQ(CallError("gpu_set_tex_mip_enable_ext", {1}),
              "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)");
}

TEST_F(ThreeDBuiltins, WholeStateGoesThroughAMapAndBack) {
    Call("gpu_set_blendmode", {1});
    Call("gpu_set_fog", {1, 0x123456, 3, 9});
    Call("gpu_set_tex_min_mip_ext", {5, 2.5});
    const int id = int(Call("gpu_get_state", {}).Real());
    {
        // The lock covers direct access to the map, and the inner block releases it before the
        // built-ins are called again.
        DsMutexScope lock;
        CDS_Map* map = DS_GetMap(id);
        ASSERT_NE(map, nullptr);
        // This is the total number of entries, so adding a state to gpu_get_state or removing one
        // changes it.
        EXPECT_EQ(map->Size(), 98);
        RValue key = RValue_MakeUndefined();
        // Per-stage keys end in the stage digit, so this one holds the 2.5 set for stage 5.
        RValue_CreateString(&key, "mipmip5");
        ASSERT_NE(map->Find(&key), nullptr);
        EXPECT_EQ(map->Find(&key)[1].val, 2.5); // the pair: key, then value
        // The key owns a string created by hand, so it has to be freed by hand as well.
        RValue_Free(&key);
    }
    // Change everything, then restore from the map.
    Call("gpu_set_blendmode", {3});
    // With the enable at 0 the colour and range are kept, so the flag is the only part of the fog
    // that this changes.
    Call("gpu_set_fog", {0, 0, 0, 0});
    Call("gpu_set_tex_min_mip", {0});
    EXPECT_EQ(Call("gpu_set_state", {id}).Real(), -1);
    EXPECT_EQ(Call("gpu_get_blendmode", {}).Real(), 1);
    EXPECT_EQ(Reals(Call("gpu_get_fog", {})), (std::vector<double>{1, 0xFF123456u, 3, 9}));
    EXPECT_EQ(Call("gpu_get_tex_min_mip_ext", {5}).Real(), 2.5);
    // Stage 4 was never set on its own, so its 0 shows that the restored 2.5 went to stage 5
    // alone.
    EXPECT_EQ(Call("gpu_get_tex_min_mip_ext", {4}).Real(), 0);
    // A key without stage digits names stage 0; a stage past 7 is passed over.
    const char* none = nullptr;
    // Each entry is a key, a number and a string pointer, the null pointer marking a numeric
    // value. The unknown key "nonsense" must not raise an error or stop the others.
    const int small = DS_MapCreateFromPairs(3, "magfilter", 0.0, none, "magfilter9", 1.0, none, "nonsense", 1.0, none);
    // With every stage at 1 beforehand, a 0 in stage 0 beside a 1 in stage 1 proves that the key
    // without digits touched one stage only.
    Call("gpu_set_texfilter", {1});
    Call("gpu_set_state", {small});
    EXPECT_EQ(GPUState_GetSamplerState(0, SS_MAGFILTER), 0u);
    EXPECT_EQ(GPUState_GetSamplerState(1, SS_MAGFILTER), 1u);
    EXPECT_EQ(CallError("gpu_set_state", {}), "gpu_set_state() - wrong number of arguments - should take ds_map");
    EXPECT_EQ(CallError("gpu_set_state", {9999}), "gpu_set_state() - ds_map index is invalid");
}

// ---- vertex buffers -------------------------------------------------------------------------------------------------

int PositionColourFormat() {
    // Describes a 12-byte vertex: two position floats at offset 0, then a 4-byte colour at offset
    // 8. The byte offsets and capacities in the tests below rest on this size and order. The id
    // must be set before registering, as it is the key that vertex_begin looks up.
    VertexFormat* f = new VertexFormat;
    VertexFormat_AddElement(f, 2, 1, 1);
    VertexFormat_AddElement(f, 5, 2, 2);
    f->id = 0x1000500;
    VertexFormat_Register(f->id, f);
    GR_D3D_BuildInputElements(f);
    return f->id;
}

// Follows one buffer through creation, begin, writing, growth and end, then reads its bytes. The
// refused calls in between must leave the half-written vertex intact, since later writes go on
// from it.
TEST_F(ThreeDBuiltins, VertexBuffersAreBuiltElementByElement) {
    const int format = PositionColourFormat();
    const int vb = int(Call("vertex_create_buffer_ext", {10}).Real());
    // The 10 bytes asked for are raised to a minimum of 256.
    EXPECT_EQ(Call("vertex_get_buffer_size", {vb}).Real(), 256);
    EXPECT_EQ(Call("vertex_get_number", {vb}).Real(), 0);
    EXPECT_EQ(CallError("vertex_position", {vb, 1, 2}),
              "VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
    Call("vertex_begin", {vb, format});
    // Colour before position: one out-of-order warning, and the vertex still completes.
    Call("vertex_colour", {vb, 0x0000FF, 1.2});
    Call("vertex_position", {vb, 3, 4});
    // A vertex counts once each element of the format has been written, in whatever order.
    EXPECT_EQ(Call("vertex_get_number", {vb}).Real(), 1);
    Call("vertex_position", {vb, 5, 6});
    // The second vertex has its position but no colour yet, so another position would overwrite
    // it; writing the colour below completes it.
    EXPECT_EQ(CallError("vertex_position", {vb, 7, 8}),
              "VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
    EXPECT_EQ(CallError("vertex_normal", {vb, 0, 0, 1}),
              "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    EXPECT_EQ(CallError("vertex_end", {vb}), "Must finish writing vertex before end.");
    Call("vertex_colour", {vb, 0x00FF00, -0.1});
    EXPECT_EQ(CallError("vertex_position", {vb, 1}), "VERTEX BUILDER: Illegal argument count");
    // Grows past 256 bytes by half the capacity plus one vertex.
    for (int i = 0; i < 30; ++i) {
        Call("vertex_position", {vb, i, i});
        Call("vertex_argb", {vb, double(0x80FFFFFFu)});
    }
    Call("vertex_end", {vb});
    // The 2 vertices from before the loop and the 30 from it.
    EXPECT_EQ(Call("vertex_get_number", {vb}).Real(), 32);
    // 21 vertices take 252 bytes and still fit. The 22nd needs 264, so capacity grows once to 396,
    // which is enough for the final 32 x 12 = 384.
    EXPECT_EQ(Call("vertex_get_buffer_size", {vb}).Real(), 256 + 128 + 12);
    const VertexBuffer* b = VertexBuffer_Get(vb);
    float xy[2];
    uint32_t colour = 0;
    std::memcpy(xy, b->data.data(), 8);
    std::memcpy(&colour, b->data.data() + 8, 4);
    EXPECT_EQ(xy[0], 3.0f);
    EXPECT_EQ(xy[1], 4.0f);
    EXPECT_EQ(colour, 0xFF0000FFu); // alpha 1.2 stores 255
    // Vertex 1 starts at byte 12, so its colour is at 12 + 8 = 20; vertex 2 starts at 24, with its
    // colour at 32.
    std::memcpy(&colour, b->data.data() + 20, 4);
    EXPECT_EQ(colour, 0x0000FF00u); // alpha -0.1 stores 0
    std::memcpy(&colour, b->data.data() + 32, 4);
    EXPECT_EQ(colour, 0x80FFFFFFu); // argb as it is
    // Beginning again starts from no vertices.
    Call("vertex_begin", {vb, format});
    EXPECT_EQ(Call("vertex_get_number", {vb}).Real(), 0);
    // The buffer has to be ended here for the vertex_submit with primitive type 7 further down to
    // fail on the type and not on an open builder.
    Call("vertex_end", {vb});
    // Errors of the buffer built-ins.
    EXPECT_EQ(CallError("vertex_begin", {vb, 12345}), "Illegal vertex format specified");
    EXPECT_EQ(CallError("vertex_begin", {77, format}), "Illegal vertex buffer specified");
    EXPECT_EQ(CallError("vertex_create_buffer", {1}), "vertex_create_buffer: Illegal argument count");
    EXPECT_EQ(CallError("vertex_delete_buffer", {77}), "vertex_delete_buffer: Invalid vertex buffer specified");
    EXPECT_EQ(CallError("vertex_get_number", {77}), "vertex_get_number: specified vertex buffer doesn't exists");
    EXPECT_EQ(CallError("vertex_get_buffer_size", {77}), "Vertex Buffer index is out of range");
    const int fresh = int(Call("vertex_create_buffer", {}).Real());
    EXPECT_EQ(Call("vertex_get_buffer_size", {fresh}).Real(), 32768);
    // A buffer that was never begun counts as unfinished, just like one left open.
    EXPECT_EQ(CallError("vertex_submit", {fresh, 4, -1}),
              "vertex_submit: Must finish with vertex_end() before submitting.");
    EXPECT_EQ(CallError("vertex_submit", {vb, 7, -1}), "vertex_submit: Primitive type error.");
    EXPECT_EQ(CallError("vertex_submit", {vb, 4}), "vertex_submit: Illegal argument count");
    EXPECT_EQ(CallError("vertex_freeze", {}), "vertex_freeze: Illegal argument count");
    Call("vertex_begin", {fresh, format});
    EXPECT_EQ(CallError("vertex_freeze", {fresh}), "vertex_freeze: must end the vertex builder first");
    // Deleting works even though the builder is still open from the vertex_begin above.
    EXPECT_EQ(Call("vertex_delete_buffer", {fresh}).Real(), -1);
    EXPECT_EQ(VertexBuffer_Get(fresh), nullptr);
}

// Release mode selects writers that skip the validation, so this test checks that they still grow
// the buffer and count vertices correctly.
TEST_F(ThreeDBuiltins, FastWritersInReleaseMode) {
    const int format = PositionColourFormat();
    Runner_SetReleaseMode(true);
    // 40 vertices need 480 bytes against the 256 reserved, so the fast writers have to grow the
    // buffer too.
    const int vb = int(Call("vertex_create_buffer_ext", {256}).Real());
    Call("vertex_begin", {vb, format});
    for (int i = 0; i < 40; ++i) {
        Call("vertex_position", {vb, i, 0});
        Call("vertex_colour", {vb, 0xFFFFFF, 1});
    }
    // Misuse writes nothing outside the buffer: an unknown buffer, elements past the format.
    Call("vertex_position", {99, 1, 2});
    Call("vertex_end", {vb});
    // The mode is global. It must be off again before the checks, because the last one expects a
    // validation error, and so that later tests do not inherit it.
    Runner_SetReleaseMode(false);
    EXPECT_EQ(Call("vertex_get_number", {vb}).Real(), 40);
    float x = 0;
    // Vertex 39 is the last one and starts at byte 468; its x equals its index.
    std::memcpy(&x, VertexBuffer_Get(vb)->data.data() + 39 * 12, 4);
    EXPECT_EQ(x, 39.0f);
    EXPECT_GE(VertexBuffer_Get(vb)->data.size(), 40u * 12u);
    // Back in the validating form: writing without vertex_begin is an error again.
    EXPECT_EQ(CallError("vertex_position", {vb, 1, 2}),
              "VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
}

TEST_F(ThreeDBuiltins, VertexBuffersFromBuffers) {
    const int format = PositionColourFormat();
    const int buffer = Buffer_Create(64, buffer_fixed, 1);
    IBuffer* source = Buffer_Get(buffer);
    // Each byte holds its own offset, so a copied byte tells where in the source it came from.
    for (int i = 0; i < 64; ++i) source->Data()[i] = uint8_t(i);
    source->SetUsedSize(30);
    const int vb = int(Call("vertex_create_buffer_from_buffer", {buffer, format}).Real());
    // The used size of 30 counts, not the 64 allocated: 30 / 12 gives 2 whole vertices.
    EXPECT_EQ(Call("vertex_get_number", {vb}).Real(), 2); // 30 bytes of 12-byte vertices
    EXPECT_EQ(Call("vertex_get_buffer_size", {vb}).Real(), 256);
    // All 30 used bytes are copied, including the 6 left over after the second vertex.
    EXPECT_EQ(VertexBuffer_Get(vb)->data[29], 29);
    // Three vertices from offset 12 reach byte 48, past the used size but inside the 64 allocated,
    // and are accepted. The capacity is exactly 3 x 12 = 36, without the minimum of 256.
    const int ext = int(Call("vertex_create_buffer_from_buffer_ext", {buffer, format, 12, 3}).Real());
    EXPECT_EQ(Call("vertex_get_number", {ext}).Real(), 3);
    EXPECT_EQ(Call("vertex_get_buffer_size", {ext}).Real(), 36);
    EXPECT_EQ(VertexBuffer_Get(ext)->data[0], 12);
    // stride x count past what a size can hold makes no buffer.
    EXPECT_EQ(CallError("vertex_create_buffer_from_buffer_ext", {buffer, format, 0, 400000000}),
              "vertex_create_buffer_from_buffer_ext: could not create vertex buffer");
    // A negative count ends in the same message as 400000000 x 12 = 4800000000 bytes, which is
    // more than 32 bits can hold.
    EXPECT_EQ(CallError("vertex_create_buffer_from_buffer_ext", {buffer, format, 0, -1}),
              "vertex_create_buffer_from_buffer_ext: could not create vertex buffer");
    EXPECT_EQ(CallError("vertex_create_buffer_from_buffer", {999, format}),
              "vertex_create_buffer_from_buffer: specified buffer doesn't exists");
    EXPECT_EQ(CallError("vertex_create_buffer_from_buffer", {buffer, 5}),
              "vertex_create_buffer_from_buffer: specified vertex format doesn't exist");
    // TearDown frees vertex buffers and formats only, so the source buffer has to be destroyed
    // here.
    Buffer_Destroy(buffer);
}

// ---- shaders without a table -----------------------------------------------------------------------------------------

TEST_F(ThreeDBuiltins, ShaderBuiltinsWithoutShaders) {
    // Support is reported as 1 even though no shader is loaded.
    EXPECT_EQ(Call("shaders_are_supported", {}).Real(), 1);
    EXPECT_EQ(Call("shader_current", {}).Real(), -1);
    EXPECT_EQ(CallError("shader_get_name", {3}), "Illegal shader index 3");
    EXPECT_EQ(CallError("shader_set", {0}), "Illegal shader handle");
    EXPECT_EQ(CallError("shader_is_compiled", {0}), "Illegal shader handle");
    EXPECT_EQ(CallError("shader_get_uniform", {0, "u"}), "Illegal shader handle");
    // Array arguments are checked even with no shader bound: first the type, then the count, where
    // two values are too few for a matrix.
    EXPECT_EQ(CallError("shader_set_uniform_f_array", {0, 5}), "Illegal argument type");
    EXPECT_EQ(CallError("shader_set_uniform_f_array", {0, MakeArray({})}), "Illegal array count");
    EXPECT_EQ(CallError("shader_set_uniform_matrix_array", {0, MakeArray({1, 2})}), "Illegal array count");
    // Setters with no shader bound do nothing.
    EXPECT_EQ(CallError("shader_set_uniform_f", {0, 1, 2}), "");
    // An empty string from CallError means the call raised no error, even with no values after the
    // uniform handle.
    EXPECT_EQ(CallError("shader_set_uniform_i", {0}), "");
    // A texture that does not exist gives a texel size of 1 and no error.
    EXPECT_EQ(Call("texture_get_texel_width", {-1}).Real(), 1);
    EXPECT_EQ(Call("texture_get_texel_height", {123456}).Real(), 1);
}

} // namespace
