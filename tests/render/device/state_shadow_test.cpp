/*
 * Drives the layer that shadows device state and compares what a recording device logged, or now
 * holds, with exact expectations. A state word is applied on top of the current context and later
 * reverted to it, while a pushed context is edited in memory and reaches the device when it is
 * applied. Samplers, textures, shader pairs and declarations follow the same principle: a setting
 * the device already has produces no call. The log accumulates, so a test clears it after its
 * preparation and then looks at the writes of one step alone. Pass settings, the mirrored view
 * flag and the context array are globals that the tests set directly.
 */
#include <cmath>
#include <cstring>

#include "render/shaders/pack.h"
#include "render/device/state_shadow.h"
#include "../render_fixture.h"

namespace {

using Calls = std::vector<std::pair<uint32_t, uint32_t>>;

// RenderStateWord fields.
constexpr uint32_t src(uint32_t index) { return index << 4; }
// Both blend fields are indices, so src(8) | dst(9) is 0x980. The cases below expect index 0 to
// reach the device as GPU_BLEND_ZERO, 1 as GPU_BLEND_ONE, 8 as GPU_BLEND_SRCALPHA and 9 as
// GPU_BLEND_INVSRCALPHA.
constexpr uint32_t dst(uint32_t index) { return index << 8; }
// The flags start at bit 14 because bits 12 and 13 hold the blend operation: the default 0 gives
// add and 2 gives subtract.
constexpr uint32_t kExempt = 1u << 14, kAlphaTest = 1u << 15, kDepthWrite = 1u << 16, kDepthTest = 1u << 17;
// kCcw picks the side to cull when kCullOn is set. A word without either flag turns culling off.
constexpr uint32_t kStencilTag = 1u << 18, kCcw = 1u << 19, kCullOn = 1u << 20;
// The word that asks for exactly the defaults of context 0: opaque
// blending, no depth, clockwise culling.
constexpr uint32_t kDefaultWord = src(1) | dst(0) | kCullOn;

// Float render states travel as 32-bit patterns, so expected values need the bits and not a
// numeric conversion: 1.0f must compare as 0x3f800000, not as 1. The memcpy reads the bits without
// breaking the aliasing rules.
uint32_t fbits(float factor) {
  uint32_t u;
  std::memcpy(&u, &factor, 4);
  return u;
}

class StateShadow : public RenderFixture {};

// Each case starts from the same defaults, applies one word, compares the writes, then reverts and
// reads the device back.
TEST_F(StateShadow, AWordAppliesOnlyWhatDiffersFromTheContextAndRevertsIt) {
  // In the case of a depth write without a test, GPU_RS_ZFUNC is missing from the list because the
  // defaults already hold GPU_CMP_ALWAYS. The plain depth test needs GPU_CMP_LESSEQUAL, so there
  // the function is written as well.
  const struct {
    const char* name;
    uint32_t word;
    // The sequence counts as well as the content: vectors compare element by element, so the same
    // writes in another order fail. An empty list demands that no state is written at all.
    Calls applied;
  } cases[] = {
      {"the context's own state", kDefaultWord, {}},
      {"alpha blending",
       src(8) | dst(9) | kCullOn,
       {{GPU_RS_SRCBLEND, GPU_BLEND_SRCALPHA},
        {GPU_RS_DESTBLEND, GPU_BLEND_INVSRCALPHA},
        {GPU_RS_BLENDOP, GPU_BLENDOP_ADD},
        {GPU_RS_ALPHABLENDENABLE, 1}}},
      {"subtractive blending of colours",
       src(4) | dst(7) | (2u << 12) | kCullOn,
       {{GPU_RS_SRCBLEND, GPU_BLEND_SRCCOLOR},
        {GPU_RS_DESTBLEND, GPU_BLEND_INVDESTCOLOR},
        {GPU_RS_BLENDOP, GPU_BLENDOP_SUBTRACT},
        {GPU_RS_ALPHABLENDENABLE, 1}}},
      {"alpha test", kDefaultWord | kAlphaTest, {{GPU_RS_ALPHATESTENABLE, 1}}},
      {"depth test and write",
       kDefaultWord | kDepthTest | kDepthWrite,
       {{GPU_RS_ZENABLE, 1}, {GPU_RS_ZWRITEENABLE, 1}, {GPU_RS_ZFUNC, GPU_CMP_LESSEQUAL}}},
      {"depth write without test", kDefaultWord | kDepthWrite, {{GPU_RS_ZENABLE, 1}, {GPU_RS_ZWRITEENABLE, 1}}},
      {"culling off", src(1), {{GPU_RS_CULLMODE, GPU_CULL_NONE}}},
      {"counter-clockwise culling", kDefaultWord | kCcw, {{GPU_RS_CULLMODE, GPU_CULL_CCW}}},
      {"a stencil tag without a tagged pass", kDefaultWord | kStencilTag, {}},
  };
  for (const auto& c : cases) {
    gfx_set_depth_defaults();  // each case from the depth states of the defaults
    // Cleared after the depth defaults, whose own writes would otherwise appear in front of the
    // case's.
    gpu_rec_clear_log(dev());
    gfx_apply_state_word({c.word});
    EXPECT_EQ(state_calls(), c.applied) << c.name;
    // The revert gets the same word as the apply. The checks after it hold for the cases that
    // wrote nothing too, so a revert must not disturb a state its word left alone.
    gfx_revert_state_word({c.word});
    // The revert puts the context's values back.
    EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_ALPHABLENDENABLE), 0u) << c.name;
    EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_ZENABLE), 0u) << c.name;
    EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_ALPHATESTENABLE), 0u) << c.name;
    EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_CULLMODE), uint32_t(GPU_CULL_CW)) << c.name;
  }
}

// The reverse of the blending cases above: here the context blends, and the word that equals the
// defaults of context 0 is the one that differs.
TEST_F(StateShadow, AnOpaqueWordTurnsBlendingOffOverABlendingContext) {
  StateContext* k = gfx_push_state_context();
  // Only the struct in memory changes here. The device sees the blend once the pushed context is
  // applied.
  k->blend = gfx_blend_word(GPU_BLEND_SRCALPHA, GPU_BLENDOP_ADD, GPU_BLEND_INVSRCALPHA, GPU_BLEND_SRCALPHA,
                            GPU_BLENDOP_ADD, GPU_BLEND_INVSRCALPHA);
  gfx_apply_pushed_context();
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_ALPHABLENDENABLE), 1u);
  gpu_rec_clear_log(dev());
  gfx_apply_state_word({kDefaultWord});
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_ALPHABLENDENABLE), 0u);
  // The factors follow the word as well as the switch: the context had left SRCALPHA and
  // INVSRCALPHA on the device.
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_SRCBLEND), uint32_t(GPU_BLEND_ONE));
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_DESTBLEND), uint32_t(GPU_BLEND_ZERO));
  // The revert goes back to the current context, so it comes before the pop. It restores the
  // pushed blending, and the pop then takes the device to context 0, where blending is off.
  gfx_revert_state_word({kDefaultWord});
  gfx_pop_state_context();
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_ALPHABLENDENABLE), 0u);
  // The pop must return to the very first array element, not to a context with equal contents.
  EXPECT_EQ(gfx_current_state_context(), &g_gfx_state.contexts[0]);
}

TEST_F(StateShadow, AnAlphaKeepingPassBlendsAlphaSeparatelyUnlessTheWordIsExempt) {
  g_gfx_pass_state.alpha_mode = 1;
  gfx_apply_state_word({kDefaultWord});
  // The colour factors stay ONE and ZERO, which is still opaque, yet blending is switched on,
  // because separate alpha factors have no effect while alpha blending is disabled. Without the
  // pass mode this same word writes nothing.
  Calls expected = {{GPU_RS_SEPARATEALPHABLENDENABLE, 1},
                    {GPU_RS_SRCBLENDALPHA, GPU_BLEND_ZERO},
                    {GPU_RS_DESTBLENDALPHA, GPU_BLEND_ZERO},
                    {GPU_RS_BLENDOPALPHA, GPU_BLENDOP_ADD},
                    {GPU_RS_SRCBLEND, GPU_BLEND_ONE},
                    {GPU_RS_DESTBLEND, GPU_BLEND_ZERO},
                    {GPU_RS_BLENDOP, GPU_BLENDOP_ADD},
                    {GPU_RS_ALPHABLENDENABLE, 1}};
  EXPECT_EQ(state_calls(), expected);
  gfx_revert_state_word({kDefaultWord});
  // Both switches have to go off again, since the separate alpha factors were the pass's doing and
  // not the context's.
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_SEPARATEALPHABLENDENABLE), 0u);
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_ALPHABLENDENABLE), 0u);

  // Drops the writes of the revert, so that the empty list below speaks for the exempt word alone.
  gpu_rec_clear_log(dev());
  gfx_apply_state_word({kDefaultWord | kExempt});
  EXPECT_TRUE(state_calls().empty());

  // The force flag keeps alpha even for an exempt word.
  g_gfx_pass_state.force_separate_alpha = 1;
  // alpha_mode is still 1 here, so this is the same word in the same mode as the call that wrote
  // nothing. The force flag is the one difference.
  gfx_apply_state_word({kDefaultWord | kExempt});
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_SEPARATEALPHABLENDENABLE), 1u);
  gfx_revert_state_word({kDefaultWord | kExempt});
}

TEST_F(StateShadow, AMirroredViewSwapsTheCullSide) {
  // Mirroring reverses the winding of every triangle on screen, so the side to cull must flip as
  // well. The default word asks for clockwise and now yields GPU_CULL_CCW.
  g_gfx_mirrored_view = 1;
  gfx_apply_state_word({kDefaultWord});
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_CULLMODE), uint32_t(GPU_CULL_CCW));
  gfx_revert_state_word({kDefaultWord});
  // The revert above wrote the cull mode back, and that write must not count against the next
  // word.
  gpu_rec_clear_log(dev());
  gfx_apply_state_word({kDefaultWord | kCcw});  // clockwise once mirrored: the context's own
  EXPECT_TRUE(state_calls().empty());
}

// The tag needs both halves: the word's flag and a pass with a stencil tag. The first test covers
// the flag without a tagged pass, where nothing is written.
TEST_F(StateShadow, ATaggedPassWritesItsStencilReferenceForTaggedWords) {
  g_gfx_pass_state.stencil_tag = 5;
  gfx_apply_state_word({kDefaultWord | kStencilTag});
  // The stencil states go out as a group. GPU_RS_STENCILFUNC is written although the defaults
  // already have GPU_CMP_ALWAYS.
  Calls expected = {{GPU_RS_STENCILFUNC, GPU_CMP_ALWAYS}, {GPU_RS_STENCILREF, 5}, {GPU_RS_STENCILMASK, 255}};
  EXPECT_EQ(state_calls(), expected);
  gpu_rec_clear_log(dev());
  gfx_revert_state_word({kDefaultWord | kStencilTag});
  // The revert writes the same three states, with reference and mask back at 0, so nothing of tag
  // 5 stays behind for the next draw.
  expected = {{GPU_RS_STENCILFUNC, GPU_CMP_ALWAYS}, {GPU_RS_STENCILREF, 0}, {GPU_RS_STENCILMASK, 0}};
  EXPECT_EQ(state_calls(), expected);
}

TEST_F(StateShadow, MaskedChangesWriteOnlyTheSelectedFields) {
  // The mask 0xff0 covers bits 4 to 11, the two blend factors. The operation in bits 12 and 13
  // lies outside it, which is why no GPU_RS_BLENDOP appears. The switch is derived from the
  // factors and follows them.
  gfx_apply_state_mask({src(8) | dst(9) | kCullOn}, 0xff0);
  Calls expected = {{GPU_RS_SRCBLEND, GPU_BLEND_SRCALPHA},
                    {GPU_RS_DESTBLEND, GPU_BLEND_INVSRCALPHA},
                    {GPU_RS_ALPHABLENDENABLE, 1}};
  EXPECT_EQ(state_calls(), expected);
  gpu_rec_clear_log(dev());
  // Only the destination changes; blending stays on, so its switch is not written.
  gfx_apply_state_mask({src(8) | dst(1) | kCullOn}, 0xf00);
  expected = {{GPU_RS_DESTBLEND, GPU_BLEND_ONE}};
  EXPECT_EQ(state_calls(), expected);
  gpu_rec_clear_log(dev());
  // Depth writing is not asked for and does not show up in the list. The cull mode does, although
  // GPU_CULL_CW is already the context's value, so a selected cull field is written without
  // comparing.
  gfx_apply_state_mask({kDefaultWord | kDepthTest}, GFX_RSW_DEPTH | GFX_RSW_CULL);
  expected = {{GPU_RS_ZENABLE, 1}, {GPU_RS_ZFUNC, GPU_CMP_LESSEQUAL}, {GPU_RS_CULLMODE, GPU_CULL_CW}};
  EXPECT_EQ(state_calls(), expected);
  // These masked changes are not paired with a revert, so the default word is applied over the
  // blend and depth bits to undo them.
  gfx_apply_state_mask({kDefaultWord}, 0x3f0 | GFX_RSW_DEPTH);
}

// A pushed context starts as a copy of the one below it. Applying it writes the groups that
// differ, and popping writes those groups back.
TEST_F(StateShadow, PushedContextsSetTheirDifferencesAndPopsPutThemBack) {
  gfx_push_state_context();
  gfx_apply_pushed_context();
  EXPECT_TRUE(state_calls().empty());  // an unchanged copy sets nothing
  StateContext* k = gfx_current_state_context();
  // The four edits touch the struct alone. The expected list holds their writes in the layer's own
  // order, which is not the order of the edits: culling is set first here and written last.
  k->set_cull_mode(GPU_CULL_NONE);
  k->blend_factor = 0x80808080;
  k->fog_end = 5.0f;
  k->set_depth(GPU_CMP_LESSEQUAL, true);
  gfx_apply_pushed_context();
  // Fog is written as a pair, so GPU_RS_FOGSTART appears with its unchanged 0.0f because fog_end
  // moved to 5.0f.
  Calls expected = {{GPU_RS_BLENDFACTOR, 0x80808080},
                    {GPU_RS_FOGSTART, fbits(0.0f)},
                    {GPU_RS_FOGEND, fbits(5.0f)},
                    {GPU_RS_ZENABLE, 1},
                    {GPU_RS_ZWRITEENABLE, 1},
                    {GPU_RS_ZFUNC, GPU_CMP_LESSEQUAL},
                    {GPU_RS_CULLMODE, GPU_CULL_NONE}};
  EXPECT_EQ(state_calls(), expected);
  gpu_rec_clear_log(dev());
  // The pop writes to the device by itself, with no apply after it. The count of 5 is one write
  // for the blend factor, two for fog, one for depth and one for culling, against seven on the way
  // in.
  gfx_pop_state_context();
  EXPECT_EQ(state_calls().size(), 5u);  // the same groups; depth is switched off in one write
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_CULLMODE), uint32_t(GPU_CULL_CW));
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_ZENABLE), 0u);
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_BLENDFACTOR), 0xffffffffu);
}

// Values are read back from the device and not from the log, so this test fixes the resulting
// state and leaves the order of the writes free.
TEST_F(StateShadow, TheDefaultsOfContextZeroReachTheDevice) {
  const StateContext& k = g_gfx_state.contexts[0];
  EXPECT_EQ(k.blend, 0x4420442u);
  const struct {
    GpuRenderState state;
    uint32_t value;
  } expected[] = {
      {GPU_RS_FILLMODE, GPU_FILL_SOLID},        {GPU_RS_CULLMODE, GPU_CULL_CW},
      {GPU_RS_SHADEMODE, GPU_SHADE_GOURAUD},    {GPU_RS_ALPHAFUNC, GPU_CMP_GREATER},
      {GPU_RS_STENCILFUNC, GPU_CMP_ALWAYS},     {GPU_RS_CCW_STENCILFUNC, GPU_CMP_ALWAYS},
      {GPU_RS_STENCILFAIL, GPU_STENCILOP_ZERO}, {GPU_RS_STENCILPASS, GPU_STENCILOP_REPLACE},
      {GPU_RS_FOGTABLEMODE, GPU_FOG_LINEAR},    {GPU_RS_COLORWRITEENABLE, 15},
      {GPU_RS_COLORWRITEENABLE1, 0},            {GPU_RS_BLENDFACTOR, 0xffffffff},
      {GPU_RS_FOGEND, fbits(1.0f)},             {GPU_RS_ZENABLE, 0},
      {GPU_RS_ZFUNC, GPU_CMP_ALWAYS},           {GPU_RS_SEPARATEALPHABLENDENABLE, 0},
      {GPU_RS_POINTSIZE_MAX, fbits(256.0f)},    {GPU_RS_ALPHABLENDENABLE, 0},
  };
  // The state's number is streamed into the message, as a failure in the loop would otherwise not
  // say which row it came from.
  for (const auto& e : expected) EXPECT_EQ(gpu_rec_render_state(dev(), e.state), e.value) << e.state;
  for (uint32_t s = 0; s < kSamplerStages; s++) {
    EXPECT_EQ(gpu_rec_sampler_state(dev(), s, GPU_SAMP_MAGFILTER), uint32_t(GPU_TEXF_POINT));
    EXPECT_EQ(gpu_rec_sampler_state(dev(), s, GPU_SAMP_ADDRESSW), uint32_t(GPU_TADDRESS_WRAP));
  }
}

TEST_F(StateShadow, SamplerRecordsSetOnlyChangedFieldsAndAZeroWLeavesW) {
  // This record matches what the stage already has. The log is not cleared before the count, so
  // the check also relies on the fixture handing over an empty one.
  SamplerRecord same = {kDefaultSamplerWord, 0, {0, 0}};
  gfx_apply_sampler_word(2, same);
  EXPECT_EQ(gpu_rec_call_count(dev()), 0u);

  // Compared with the defaults, U, the min filter, the LOD bias and sRGB change. The third
  // argument is W: its 0 means leave it alone. The bias of 1024 reaches the device as 0.5f.
  SamplerRecord clamp = {SamplerWord::make(GPU_TADDRESS_CLAMP, GPU_TADDRESS_WRAP, 0, GPU_TEXF_LINEAR, GPU_TEXF_POINT,
                                           GPU_TEXF_NONE, 0, 1, true),
                         1024,
                         {0, 0}};
  gfx_apply_sampler_word(2, clamp);
  EXPECT_EQ(gpu_rec_call_count(dev()), 4u);  // U, min filter, LOD bias, sRGB
  EXPECT_EQ(gpu_rec_sampler_state(dev(), 2, GPU_SAMP_ADDRESSU), uint32_t(GPU_TADDRESS_CLAMP));
  EXPECT_EQ(gpu_rec_sampler_state(dev(), 2, GPU_SAMP_ADDRESSW), uint32_t(GPU_TADDRESS_WRAP));
  EXPECT_EQ(gpu_rec_sampler_state(dev(), 2, GPU_SAMP_MIPMAPLODBIAS), fbits(0.5f));
  EXPECT_EQ(gpu_rec_sampler_state(dev(), 2, GPU_SAMP_SRGBTEXTURE), 1u);
  // Reading the value back cannot tell an untouched W from one rewritten with the same WRAP, so
  // the writes to it are counted as well.
  EXPECT_EQ(gpu_rec_count_sampler_state(dev(), 2, GPU_SAMP_ADDRESSW), 0u);
  gpu_rec_clear_log(dev());
  // The stage remembers the last record, so applying it again compares equal in every field and
  // makes no call.
  gfx_apply_sampler_word(2, clamp);
  EXPECT_EQ(gpu_rec_call_count(dev()), 0u);
}

TEST_F(StateShadow, BoundTexturesRecordTheirStageAndFrameEndUnbindsThemAll) {
  GpuTexture t1, t2;
  ASSERT_EQ(gpu_create_texture(dev(), 4, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &t1), GPU_OK);
  ASSERT_EQ(gpu_create_texture(dev(), 4, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &t2), GPU_OK);
  // Both objects start at kNoStage. The bind fills in the stage, and the later binds depend on
  // this record to skip work and to detach the previous owner.
  TextureObject a = {{}, t1, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
  TextureObject b = {{}, t2, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
  gfx_bind_texture(&a, 3);
  gfx_bind_texture(&b, 5);
  EXPECT_EQ(a.bound_stage, 3);
  EXPECT_EQ(gpu_rec_texture(dev(), 3), t1);
  gpu_rec_clear_log(dev());
  gfx_bind_texture(&a, 3);  // already there: nothing reaches the device
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_SET_TEXTURE), 0u);
  // Stage 3 has one owner, so binding b there sends a back to kNoStage. An object records a single
  // stage: b's entry changes from 5 to 3.
  gfx_bind_texture(&b, 3);
  EXPECT_EQ(a.bound_stage, kNoStage);
  EXPECT_EQ(b.bound_stage, 3);

  gfx_device_end_frame();
  for (uint32_t s = 0; s < kSamplerStages; s++) {
    EXPECT_FALSE(gpu_rec_texture(dev(), s)) << s;
    EXPECT_EQ(g_gfx_state.owners[s], nullptr) << s;
  }
  EXPECT_EQ(b.bound_stage, kNoStage);
  // With the stages already empty, a second frame end must not send a row of redundant unbinds.
  gpu_rec_clear_log(dev());
  gfx_device_end_frame();
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_SET_TEXTURE), 0u);
  // The textures are released after the frame end, when no stage refers to them any more.
  gpu_release_texture(dev(), t1);
  gpu_release_texture(dev(), t2);
}

TEST_F(StateShadow, ConstantsClearAndRampHelpers) {
  // The value goes into the first component of vertex constant 224, and the second must read 0.
  gfx_set_inv_far_dist(0.25f);
  const float* c = gpu_rec_vs_constant(dev(), 224);
  EXPECT_EQ(c[0], 0.25f);
  EXPECT_EQ(c[1], 0.0f);
  gfx_set_ps_scalar8(3.0f);
  EXPECT_EQ(gpu_rec_ps_constant(dev(), 8)[0], 3.0f);
  gfx_clear_ps_constants(220, 10);  // ends at the register file's end
  // The misuse count is how a clear running past the last register would show up, as the call
  // itself returns nothing to check.
  EXPECT_EQ(gpu_rec_misuse_count(dev()), 0u);

  // Bytes 0x44 and 0x22 trade places while 0x11 and 0x33 stay, which turns 0x11223344 into
  // 0x11443322. The depth argument is 1.0f even though only the colour target is cleared.
  gfx_clear(0x11223344, GPU_CLEAR_TARGET);
  const GpuCall& clear = gpu_rec_calls(dev())[gpu_rec_call_count(dev()) - 1];
  EXPECT_EQ(clear.op, GPU_OP_CLEAR);
  EXPECT_EQ(clear.a[2], 0x11443322u);  // red moves from the low byte to the third
  EXPECT_EQ(clear.a[3], fbits(1.0f));

  // The coefficients reproduce d((1 - a) smoothstep(c + bx) + a(c + bx)).
  const float a = 0.25f, b = 2.0f, cc = 0.1f, d = 3.0f;
  // The coefficients come highest power first. With the values above, k[0] is d(1 - a)(-2b³) =
  // -36, and k[3], the result at x = 0, is 0.138.
  float k[4];
  gfx_smoothstep_coeffs(k, a, b, cc, d);
  // The samples keep t = 0.1 + 2x between 0.1 and 1. A plain cubic has no clamping, so it matches
  // a smoothstep curve inside that range only.
  for (float x : {0.0f, 0.1f, 0.3f, 0.45f}) {
    float t = cc + b * x;
    float want = d * ((1 - a) * (3 * t * t - 2 * t * t * t) + a * t);
    float got = ((k[0] * x + k[1]) * x + k[2]) * x + k[3];
    EXPECT_NEAR(got, want, 1e-5f) << x;
  }
}

TEST_F(StateShadow, ShaderPairsAndDeclarationsAreSetOnlyWhenTheyChange) {
  std::vector<uint8_t> vp = test_payload(0, 1), pp = test_payload(1, 1);
  GpuVertexShader vs;
  GpuPixelShader ps;
  ASSERT_EQ(gpu_create_vertex_shader(dev(), vp.data(), vp.size(), &vs), GPU_OK);
  ASSERT_EQ(gpu_create_pixel_shader(dev(), pp.data(), pp.size(), &ps), GPU_OK);
  ShaderPair pair = {};
  pair.vertex_shader = vs;
  pair.pixel_shader = ps;
  // The creation calls are dropped here, so the counts below belong to the two binds.
  gpu_rec_clear_log(dev());
  gfx_bind_shader_pair(&pair);
  // The second bind of the same pair must be recognised as already current: both counts stay at 1.
  gfx_bind_shader_pair(&pair);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_SET_VERTEX_SHADER), 1u);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_SET_PIXEL_SHADER), 1u);
  gfx_set_vertex_decl(g_gfx_vertex_formats[0].decl);  // none: already none
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_SET_VERTEX_DECL), 0u);
  gpu_release_vertex_shader(dev(), vs);
  gpu_release_pixel_shader(dev(), ps);
}

}  // namespace
