// The screen effect: its key tracks, parameter seeding, progress, request
// handling, capture and draws, and its constant packers.
#include "render/post/screen_effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <algorithm>

#include "core/math/mat34.h"
#include "render/device/render_targets.h"
#include "render/shaders/families.h"
#include "render/device/target_stack.h"
#include "../render_fixture.h"

namespace {

TEST(ScreenEffectKeys, FindAndLerpAcrossTheTrack) {
  // The first number of a key is its time and the other five are its values.
  const ColourKey keys[4] = {{0.0f, 0, 0, 0, 0, 0}, {1.0f, 1, 2, 3, 4, 5}, {2.0f, 2, 2, 2, 2, 2}, {3.0f, 0, 0, 0, 0, 9}};
  const struct {
    // This is the cached interval the search starts from; index below is the interval it must
    // leave there.
    uint8_t start;
    float t;
    uint8_t index;
    float returned;
  } cases[] = {
      {0, 1.5f, 1, 1.5f},   // forwards
      {2, 0.5f, 0, 0.5f},   // backwards from the cache
      {0, 2.0f, 2, 2.0f},   // on a key: the interval it starts
      {0, 7.0f, 2, 3.0f},   // past the last key: its time, last interval
      {2, -1.0f, 0, -1.0f}, // before the first key
      {9, 2.5f, 2, 2.5f},   // a cache past the end is held to count - 2
  };
  for (const auto& c : cases) {
    uint8_t cached = c.start;
    // The end pointer is one past the last key. The returned time is held at the last key, so 7
    // gives 3, but not at the first, so -1 comes back as it is.
    EXPECT_EQ(gfx_find_colour_key(keys, keys + 4, c.t, &cached), c.returned) << c.t;
    EXPECT_EQ(cached, c.index) << c.t;
  }
  float out[8];
  gfx_lerp_colour_keys(keys[0], keys[1], 0.25f, out);
  // A quarter of the way from 0 to the second value 2 is 0.5.
  EXPECT_FLOAT_EQ(out[1], 0.5f);
  // The fifth value fills the last four outputs: 5 * 0.25 = 1.25 in each.
  for (int i = 4; i < 8; i++) EXPECT_FLOAT_EQ(out[i], 1.25f);
  // The keys are 2^-11 apart, under the limit, so the first key's 0 is returned and not the 9 that
  // factor 1 would give.
  const ColourKey close = {1.0f / 2048.0f, 9, 9, 9, 9, 9};
  gfx_lerp_colour_keys(keys[0], close, 1.0f, out);
  EXPECT_EQ(out[0], 0.0f) << "keys closer than 2^-10 give factor 0";

  // One key: its value, never an index of count - 2.
  uint8_t cached = 7;
  // The stale cache of 7 must not be used as an index. For one key, count - 2 would be -1, which
  // no uint8_t can hold.
  gfx_eval_colour_keys(&keys[1], 1, 0.3f, &cached, out);
  EXPECT_EQ(out[2], 3.0f);
  EXPECT_EQ(out[4], 5.0f);
  EXPECT_EQ(gfx_find_colour_key(&keys[1], &keys[2], 0.3f, &cached), 0.3f);
  EXPECT_EQ(cached, 0);
}

TEST(ScreenEffectParams, SeedZeroIsTheDefaultsAndSeedsKeepTheIdentityMatrix) {
  gfx_seed_post_params(0);
  EXPECT_EQ(std::memcmp(g_screen_effect.params, kScreenEffectDefaults, sizeof kScreenEffectDefaults), 0);
  for (uint32_t seed : {1u, 0x1234u, 0xdeadbeefu}) {
    gfx_seed_post_params(seed);
    // These twelve values are the matrix, which must come through every seed unchanged.
    for (int i = 24; i < 36; i++) EXPECT_EQ(g_screen_effect.params[i], kScreenEffectDefaults[i]) << seed << " " << i;
    EXPECT_NE(g_screen_effect.params[1], kScreenEffectDefaults[1]) << seed;
    EXPECT_GE(g_screen_effect.params[1], 4.0f);
    EXPECT_LE(g_screen_effect.params[1], 13.0f);
    for (float v : g_screen_effect.params) EXPECT_TRUE(std::isfinite(v));
    // The block is copied out first because seeding again writes to the same global.
    float again[kScreenEffectParamCount];
    std::memcpy(again, g_screen_effect.params, sizeof again);
    gfx_seed_post_params(seed);
    EXPECT_EQ(std::memcmp(again, g_screen_effect.params, sizeof again), 0) << "the same seed, the same block";
  }
  // Later tests read this shared block, so the defaults are put back.
  gfx_seed_post_params(0);
}

TEST(ScreenEffectParams, ProgressByKindElapsedAndFade) {
  ScreenEffectControl& c = g_screen_effect.control;
  const struct {
    int8_t kind;
    // The kind 0 cases fit min(elapsed / 0.35, 1) * (1 - fade): elapsed 0.175 with fade 0.5 gives
    // 0.5 * 0.5 = 0.25, and elapsed 1 is held at full before the fade. Kinds other than 0 and 1
    // give 0, whatever the time.
    float elapsed, fade, want;
  } cases[] = {{0, 0.0f, 0.0f, 0.0f},    {0, 0.35f, 0.25f, 0.75f}, {0, 1.0f, 0.25f, 0.75f},
               {0, 0.175f, 0.5f, 0.25f}, {1, 1.0f, 0.0f, 0.5f},    {1, -1.0f, 0.0f, 0.0f},
               {-1, 1.0f, 0.0f, 0.0f},   {5, 1.0f, 0.0f, 0.0f},    {-7, 1.0f, 0.0f, 0.0f}};
  for (const auto& k : cases) {
    c.current_kind = k.kind;
    c.elapsed = k.elapsed;
    c.fade = k.fade;
    EXPECT_NEAR(gfx_screen_effect_progress(), k.want, 1e-6f) << int(k.kind) << " " << k.elapsed;
  }
  // The control block is global, so it is returned to a state with no effect running.
  c = {-1, -1, 0, 0, {0.5f, 0.5f}, 0};
}

TEST(ScreenEffectConstants, PackerRowsAndTheEmptyRamp) {
  alignas(16) float q[76];
  // The packer's input starts at parameter 4, so q[i] is parameter i + 4 and the copy takes 4 to
  // 79.
  std::memcpy(q, kScreenEffectDefaults + 4, sizeof q);
  Vec4 rows[11];
  gfx_pack_screen_effect_constants(q, {1280, 720, 1280, 720}, {1 / 1280.f, 1 / 720.f, 1 / 1280.f, 1 / 720.f}, rows);
  EXPECT_FLOAT_EQ(rows[7].z, 1.0f / (q[33] - q[32]));
  EXPECT_FLOAT_EQ(rows[6].x, q[0]);
  EXPECT_FLOAT_EQ(rows[9].x, q[67] / 1280.0f);
  // With both ends equal the reciprocal from the first call would be 1 / 0, so the packer has to
  // give 0 instead.
  q[33] = q[32];
  gfx_pack_screen_effect_constants(q, {1280, 720, 1280, 720}, {1, 1, 1, 1}, rows);
  EXPECT_EQ(rows[7].z, 0.0f) << "equal ramp ends: no division by zero";
  EXPECT_EQ(rows[7].w, 0.0f);
  // Adding the components lets one check cover a row, because an infinity or NaN in any of them
  // makes the sum non-finite.
  for (const Vec4& r : rows) EXPECT_TRUE(std::isfinite(r.x + r.y + r.z + r.w));
  // Above 2^24 neighbouring floats are at least 1 apart, and at 3e7 they are 2 apart, so the
  // fractional part has to come out as exactly 0.
  q[2] = 3.0e7f;  // whole at this size: no fraction
  gfx_pack_screen_effect_constants(q, {1, 1, 1, 1}, {1, 1, 1, 1}, rows);
  EXPECT_EQ(rows[6].z, 0.0f);

  Vec4 r[9];
  // The first argument carries the ripple's time, here 2 s.
  gfx_set_ripple_effect_constants({2, 2, 2, 2}, {1.5f, 1, -0.75f, -0.5f}, {0.1f, 0.2f, 0, 0}, {2, 2, 2, 2}, r);
  EXPECT_EQ(r[8].x, 0.0f) << "past 1.6 s the ripple is off";
  EXPECT_FLOAT_EQ(r[4].x, 1.0f / 1.5f);
  // At 0.6 s the ripple is at full strength, so r[8].x is 1.
  gfx_set_ripple_effect_constants({0.6f, 0.6f, 0.6f, 0.6f}, {1, 1, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, r);
  EXPECT_FLOAT_EQ(r[8].x, 1.0f);
  EXPECT_FLOAT_EQ(r[6].w, 1.0f) << "P' = 2 P S";
}

// ---- Requests, capture and draws on the recording device -----------------------

class ScreenEffectDraws : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    gfx_create_builtin_vertex_formats();
    gfx_register_resample_pack();
    gfx_register_back_buffer(&g_gfx_back_buffer, GPU_FMT_A8R8G8B8);
    gfx_begin_scene(&g_gfx_back_buffer);
    scene = gfx_acquire_color_target(1, 640, 360, GPU_FMT_A8R8G8B8);
    ASSERT_NE(scene, nullptr);
    // The scene target is pushed on top of the back buffer's binding, so TearDown has to pop it
    // before releasing the target.
    ASSERT_TRUE(gfx_push_targets(1, &scene, nullptr, {0, 0, 640, 360}, {-1, -1, 0}, {1, 1, 1}));
    gfx_apply_targets();
    // The effect's state is global and may still hold what an earlier test left.
    gfx_reset_screen_effect();
    // The log is cleared last so that the set-up's own calls are not counted.
    gpu_rec_clear_log(dev());
  }
  void TearDown() override {
    // The effect's own targets go first, then the binding, then the scene target it refers to.
    gfx_release_screen_effect_targets();
    gfx_pop_targets();
    gfx_release_target(scene);
    gpu_end_scene(dev());
    // The target stack is global too, and is left with one empty entry for whichever test comes
    // next.
    g_gfx_targets.depth = 1;
    g_gfx_targets.entries[0] = TargetBinding{};
    gfx_unregister_back_buffer(&g_gfx_back_buffer);
    RenderFixture::TearDown();
  }
  static size_t draws() { return gpu_rec_count(dev(), GPU_OP_DRAW); }
  RenderTargetHandle* scene = nullptr;
};

TEST_F(ScreenEffectDraws, CaptureStartsTheRequestedKindAndDrawsIt) {
  for (int8_t kind : {int8_t(0), int8_t(1)}) {
    // The second pass must not find the first one's capture, or it would test a change of kind
    // instead of a start.
    gfx_reset_screen_effect();
    gpu_rec_clear_log(dev());
    g_screen_effect.control.requested_kind = kind;
    // A request alone starts nothing: update returns false until a capture has set the current
    // kind.
    EXPECT_FALSE(gfx_update_screen_effect_state()) << "the capture starts the effect";
    EXPECT_TRUE(gfx_screen_effect_requested());
    gfx_capture_screen_effect(scene);
    EXPECT_EQ(g_screen_effect.control.current_kind, kind);
    ASSERT_NE(g_screen_effect.captured, nullptr);
    EXPECT_EQ(g_screen_effect.captured->width, 640);
    EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_STRETCH_RECT), 1u);
    // Kind 0: the copy into the blur's first level, three levels of two
    // passes and two copies, then the tone's two passes. Kind 1: one draw.
    EXPECT_EQ(draws(), kind == 0 ? 1u + 6u + 2u + 2u : 1u) << int(kind);
    EXPECT_EQ(g_screen_effect.blurred != nullptr, kind == 0);
    // With the log emptied, the count below covers only the second frame. Kind 0 then needs just
    // the tone's 2 draws, against 11 in the frame that also built the blur.
    gpu_rec_clear_log(dev());
    EXPECT_TRUE(gfx_update_screen_effect_state());
    gfx_draw_screen_effect();
    EXPECT_EQ(draws(), kind == 0 ? 2u : 1u) << "the blurred frame is kept";
  }
}

TEST_F(ScreenEffectDraws, KindChangesAndTheEnd) {
  g_screen_effect.control.requested_kind = 0;
  gfx_capture_screen_effect(scene);
  ASSERT_NE(g_screen_effect.blurred, nullptr);
  // The handle is remembered so that the check after the change can tell a kept capture from a new
  // one.
  RenderTargetHandle* captured = g_screen_effect.captured;
  g_screen_effect.control.requested_kind = 1;
  EXPECT_EQ(gfx_update_screen_effect(), 1);
  EXPECT_EQ(g_screen_effect.blurred, nullptr) << "kind 1 needs no blurred frame";
  EXPECT_EQ(g_screen_effect.captured, captured) << "and draws from the same capture";
  // Asking for no effect also gives back the capture, which the change between kinds had kept.
  g_screen_effect.control.requested_kind = -1;
  EXPECT_EQ(gfx_update_screen_effect(), -1);
  EXPECT_EQ(g_screen_effect.captured, nullptr);
}

TEST_F(ScreenEffectDraws, KindsOutsideTheTableMeanNone) {
  // Only 0 and 1 are valid kinds; 2 is the first value past them, and the other two lie further
  // off on either side.
  for (int8_t kind : {int8_t(2), int8_t(-2), int8_t(127)}) {
    g_screen_effect.control.requested_kind = kind;
    EXPECT_FALSE(gfx_screen_effect_requested()) << int(kind);
    gfx_capture_screen_effect(scene);
    EXPECT_EQ(g_screen_effect.captured, nullptr) << int(kind);
    // The current kind is forced as well, because update has to range check it separately from the
    // request.
    g_screen_effect.control.current_kind = kind;
    EXPECT_EQ(gfx_update_screen_effect(), -1) << int(kind);
    // The log is not cleared between passes, so this holds for all the kinds tried so far.
    EXPECT_EQ(draws(), 0u);
  }
}

TEST_F(ScreenEffectDraws, AFailedCaptureDrawsNothing) {
  g_screen_effect.control.requested_kind = 1;
  gfx_set_viewport_terms({0, 0, 0, 0}, {-1, -1, 0}, {1, 1, 1});  // nothing to copy
  gfx_capture_screen_effect(scene);
  EXPECT_EQ(g_screen_effect.control.current_kind, -1);
  EXPECT_EQ(g_screen_effect.captured, nullptr);
  EXPECT_EQ(draws(), 0u) << "no draw from a target that holds no capture";
  // Calling draw directly must also do nothing, since no kind became current.
  gfx_draw_screen_effect();
  EXPECT_EQ(draws(), 0u);
  EXPECT_TRUE(gfx_screen_effect_requested()) << "the request stays for the next frame";
  // The normal viewport is restored before TearDown pops the binding.
  gfx_set_viewport_terms({0, 0, 640, 360}, {-1, -1, 0}, {1, 1, 1});
}

TEST(ScreenEffectAnim, ThePhaseAdvancesByTheFirstParameter) {
  // Seed 0 fixes the first parameter at its default, on which the expected phase depends.
  gfx_seed_post_params(0);
  g_screen_effect_anim.phase = 0.999f;
  gfx_advance_screen_effect_anim();
  // The phase wraps at 1: the expected value means a step of 0.005, as 0.999 + 0.005 = 1.004
  // becomes 0.004.
  EXPECT_NEAR(g_screen_effect_anim.phase, 0.004f, 1e-5f);
}

}  // namespace

namespace {

TEST(ScreenEffectUtilities, CircleConstantsStayFiniteWhenTheRadiiMeet) {
  // The last two components are the radii: equal, the outer inside the inner, and both zero.
  for (const Vec4& c : {Vec4{0.5f, 0.5f, 0.3f, 0.3f}, Vec4{0.5f, 0.5f, 0.4f, 0.1f}, Vec4{0, 0, 0, 0}}) {
    Vec4 out[2];
    gfx_set_screen_effect_constants({nullptr, c}, out);
    // In all three cases the inner radius is held to at least 1/1024 and the outer to 1/1024
    // beyond it. For zero radii that gives r0 = 1/1024 and r1 = 2/1024, so the ratio below is 4 /
    // (4 - 1) = 4/3.
    const float r0 = std::fmax(c.z, 1.0f / 1024.0f), r1 = r0 + 1.0f / 1024.0f;
    for (float v : {out[0].x, out[0].y, out[0].z, out[0].w, out[1].x}) EXPECT_TRUE(std::isfinite(v));
    EXPECT_FLOAT_EQ(out[1].x, r1 * r1 / (r1 * r1 - r0 * r0));
  }
  Vec4 out[2];
  gfx_set_screen_effect_constants({nullptr, {0.25f, 0.5f, 0.6f, 1.0f}}, out);
  EXPECT_FLOAT_EQ(out[0].y, 1.25f) << "k = 1 / sqrt(1 - 0.36)";
  // The centre's y of 0.5 is scaled by -k, giving -0.625.
  EXPECT_FLOAT_EQ(out[0].w, -1.25f * 0.5f);
}

TEST(ScreenEffectUtilities, ColourRowsBlendTowardsTheirTargets) {
  Vec4 rows[6];
  for (int i = 0; i < 6; i++) rows[i] = {float(i), 0.5f, 0.25f, 2.0f};
  Vec4 same[6];
  // The blend works in place, so it runs on a copy and the original rows remain for comparison.
  std::copy(rows, rows + 6, same);
  gfx_blend_colour_rows(same, 1.0f, {9, 9, 9, 9}, {7, 7, 7, 7});
  for (int i = 0; i < 6; i++) EXPECT_EQ(same[i].x, rows[i].x);
  // At factor 0 the rows reach their targets in full: row 1 shows the first colour, row 3 the
  // second, and rows 4 and 5 go to 1.
  gfx_blend_colour_rows(rows, 0.0f, {9, 9, 9, 9}, {7, 7, 7, 7});
  EXPECT_EQ(rows[1].y, 9.0f);
  EXPECT_EQ(rows[3].w, 7.0f);
  EXPECT_EQ(rows[4].x, 1.0f);
  EXPECT_EQ(rows[5].w, 1.0f);
}

TEST(ScreenEffectUtilities, PixelOffsetIsATenthOfAPixelAlongTheUpAxis) {
  Mat34 view;
  mat34_identity(&view);
  const Vec4 up = gfx_pixel_offset_at_distance(0, view, {0, 0, 1000, 1}, 720.0f);
  // A tenth of a pixel at distance 1000 with 720 rows is 0.1 * 1000 / 720 = 0.1389. Index 1 gives
  // the same offset downwards.
  EXPECT_NEAR(up.y, 0.1389f, 1e-4f);
  EXPECT_NEAR(up.x, 0.0f, 1e-6f);
  const Vec4 down = gfx_pixel_offset_at_distance(1, view, {0, 0, 1000, 1}, 720.0f);
  EXPECT_NEAR(down.y, -0.1389f, 1e-4f);
}

}  // namespace
