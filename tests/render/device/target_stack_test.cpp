// The render-target stack: what an apply writes, nesting, released handles,
// the scene bracket, the screen primitives and the bloom chain's sizes.
#include "render/device/target_stack.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "render/post/bloom.h"
#include "render/device/render_targets.h"
#include "../render_fixture.h"

namespace {

// The depths are exact binary fractions, so they survive every float copy unchanged and can be
// compared with equality.
constexpr TargetCorner kMin = {-1, -1, 0.125f}, kMax = {1, 1, 0.9375f};

// Each test begins inside an open scene, with two colour targets and a depth target of one size
// that can be bound together in any mix.
struct TargetStackTest : RenderFixture {
  void SetUp() override {
    // The base comes first because it provides the device that the formats, targets and scene
    // below need.
    RenderFixture::SetUp();
    gfx_create_builtin_vertex_formats();
    gfx_register_back_buffer(&g_gfx_back_buffer, GPU_FMT_A8R8G8B8);
    gfx_begin_scene(&g_gfx_back_buffer);
    a = gfx_acquire_color_target(1, 256, 128, GPU_FMT_A8R8G8B8);
    b = gfx_acquire_color_target(2, 256, 128, GPU_FMT_A8R8G8B8);
    depth = gfx_acquire_depth_target(3, 256, 128, 0);
    // Cleared last, so that acquiring targets and opening the scene do not show up in a test's
    // counts.
    gpu_rec_clear_log(dev());
  }
  void TearDown() override {
    // Releases whatever the members hold now. A test that releases a target itself must therefore
    // store a live handle in the member again.
    for (RenderTargetHandle* h : {a, b, depth}) gfx_release_target(h);
    gpu_end_scene(dev());
    // The stack is a global that outlives the fixture. It is cut back to its bottom entry, and
    // that entry is blanked, so the next test does not inherit bindings to released surfaces.
    g_gfx_targets.depth = 1;
    g_gfx_targets.entries[0] = TargetBinding{};
    gfx_unregister_back_buffer(&g_gfx_back_buffer);
    RenderFixture::TearDown();
  }
  // Device calls of the target, depth and viewport kinds since the log was cleared.
  static std::vector<GpuCall> target_calls() {
    std::vector<GpuCall> out;
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++) {
      const GpuCall& c = gpu_rec_calls(dev())[i];
      // Render states are included, so an empty result also rules out a rewritten multisample
      // state.
      if (c.op == GPU_OP_SET_RENDER_TARGET || c.op == GPU_OP_SET_DEPTH_STENCIL || c.op == GPU_OP_SET_VIEWPORT ||
          c.op == GPU_OP_SET_RENDER_STATE)
        out.push_back(c);
    }
    return out;
  }
  static size_t count(const std::vector<GpuCall>& calls, GpuOp op) {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const GpuCall& c : calls) n += c.op == op;
    return n;
  }
  // A null handle pushes an entry without a depth target. The assertion inside ends only this
  // helper, so a failed push is reported but the calling test carries on.
  void push(std::vector<RenderTargetHandle*> colour, RenderTargetHandle* handle, TargetViewport vp = {0, 0, 256, 128},
            TargetCorner lo = kMin, TargetCorner hi = kMax) {
    ASSERT_TRUE(gfx_push_targets(uint32_t(colour.size()), colour.data(), handle, vp, lo, hi));
  }
  void apply_fresh() {
    gpu_rec_clear_log(dev());
    gfx_apply_targets_if_dirty();
  }
  RenderTargetHandle *a, *b, *depth;
};

TEST_F(TargetStackTest, TheFirstApplyOfASceneWritesEverything) {
  // No targets have been applied since the scene began, so nothing on the device may be assumed
  // and each group is written once.
  push({a}, depth);
  apply_fresh();
  const std::vector<GpuCall> calls = target_calls();
  EXPECT_EQ(count(calls, GPU_OP_SET_RENDER_TARGET), 1u);
  EXPECT_EQ(count(calls, GPU_OP_SET_DEPTH_STENCIL), 1u);
  EXPECT_EQ(count(calls, GPU_OP_SET_VIEWPORT), 1u);
  EXPECT_EQ(gpu_rec_render_target(dev(), 0), a->entry->surface);
  EXPECT_EQ(gpu_rec_depth_stencil(dev()), depth->entry->surface);
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_MULTISAMPLEANTIALIAS), 0u);
  EXPECT_EQ(g_gfx_targets.dirty, 0);
  gfx_pop_targets();
}

// Follows one stack through repeats, a viewport change, more targets, fewer targets and a missing
// depth target, applying after each step and checking just the difference.
TEST_F(TargetStackTest, NestingAppliesOnlyWhatChanged) {
  push({a}, depth);
  apply_fresh();
  push({a}, depth);
  apply_fresh();
  EXPECT_TRUE(target_calls().empty()) << "an entry equal to the applied one makes no device call";

  push({a}, depth, {10, 20, 100, 50}, {-1, -1, 0}, {1, 1, 0.125f});
  apply_fresh();
  std::vector<GpuCall> calls = target_calls();
  ASSERT_EQ(calls.size(), 1u) << "a new viewport alone";
  EXPECT_EQ(calls[0].op, GPU_OP_SET_VIEWPORT);
  // The viewport call carries its floats as bits, and argument 5 is the far depth. It comes from
  // the z of the upper corner, 0.125f here.
  EXPECT_EQ(std::bit_cast<float>(calls[0].a[5]), 0.125f) << "the box's depths are the depth range";

  push({a, b}, depth);
  apply_fresh();
  EXPECT_EQ(gpu_rec_render_target(dev(), 1), b->entry->surface);

  gfx_pop_targets();  // back to one colour target
  apply_fresh();
  calls = target_calls();
  // Argument 0 is the target index and argument 1 the surface, with 0 for none. This collects the
  // slots that were explicitly emptied.
  std::vector<uint32_t> unbound;
  for (const GpuCall& c : calls)
    if (c.op == GPU_OP_SET_RENDER_TARGET && c.a[1] == 0) unbound.push_back(c.a[0]);
  EXPECT_EQ(unbound, std::vector<uint32_t>{1}) << "going from two colour targets to one unbinds target 1 only";
  // The depth surface is the same in both entries, yet it is set again once the colour set
  // changes.
  EXPECT_EQ(count(calls, GPU_OP_SET_DEPTH_STENCIL), 1u);
  EXPECT_EQ(count(calls, GPU_OP_SET_VIEWPORT), 1u);

  push({a}, nullptr, {10, 20, 100, 50}, {-1, -1, 0}, {1, 1, 0.125f});
  apply_fresh();
  calls = target_calls();
  ASSERT_EQ(count(calls, GPU_OP_SET_DEPTH_STENCIL), 1u);
  EXPECT_FALSE(gpu_rec_depth_stencil(dev())) << "a depth target removed from the top is unbound";

  // Five pushes and one pop leave four entries above the bottom one, so four pops bring the depth
  // to 1. The pop after them must change nothing.
  for (int i = 0; i < 4; i++) gfx_pop_targets();
  EXPECT_EQ(g_gfx_targets.depth, 1);
  gfx_pop_targets();
  EXPECT_EQ(g_gfx_targets.depth, 1) << "the applied entry is never popped";
}

TEST_F(TargetStackTest, AReleasedHandleIsBoundAgainWhenItsPlaceIsTaken) {
  push({a}, depth);
  apply_fresh();
  gfx_pop_targets();
  // The old pointer is kept for comparison. Since the pool reuses it, comparing handle pointers
  // alone would find nothing changed, although the surface behind the handle is new.
  RenderTargetHandle* old = a;
  gfx_release_target(a);
  // Stored in a, so that TearDown releases the new target and not the one already given back.
  a = gfx_acquire_color_target(4, 64, 64, GPU_FMT_A8R8G8B8);
  EXPECT_EQ(a, old) << "the pool hands the same handle out again";
  push({a}, depth);
  apply_fresh();
  EXPECT_EQ(count(target_calls(), GPU_OP_SET_RENDER_TARGET), 1u);
  EXPECT_EQ(gpu_rec_render_target(dev(), 0), a->entry->surface);
  gfx_pop_targets();
}

TEST_F(TargetStackTest, ViewportTermsMapTheLogicalBoxToPixels) {
  push({a}, nullptr, {100, 50, 800, 600});
  // The terms are read with no apply in between, so they come from the top of the stack. For x the
  // scale is 400 and the offset 500, giving 100 and 900 at -1 and 1. For y they are -300 and 350,
  // as pixel rows grow downwards.
  const Vec4 t = gfx_view_viewport_terms();
  EXPECT_EQ(t.x * -1 + t.z, 100.0f);
  EXPECT_EQ(t.y * 1 + t.w, 50.0f);
  EXPECT_EQ(t.x * 1 + t.z, 900.0f);
  EXPECT_EQ(t.y * -1 + t.w, 650.0f);
  // The inverse mapping: x takes 1/400 and -1.25, so 900 gives 2.25 - 1.25 = 1. Factors such as
  // 1/300 are not exact, hence the tolerant comparison.
  const Vec4 u = gfx_view_unproject_terms();
  EXPECT_FLOAT_EQ(900.0f * u.x + u.z, 1.0f);
  EXPECT_FLOAT_EQ(650.0f * u.y + u.w, -1.0f);
  gfx_pop_targets();
}

TEST_F(TargetStackTest, BackBufferCopiesAndTheSceneEnd) {
  RenderTargetHandle* copy = gfx_copy_back_buffer(&g_gfx_back_buffer);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->width, g_gfx_back_buffer.width);
  EXPECT_EQ(g_gfx_back_buffer.copy_count, 1u);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_STRETCH_RECT), 1u);
  gfx_release_target(copy);
  RenderTargetHandle* bb = &g_gfx_back_buffer.handle;
  push({bb, b}, depth);
  gfx_apply_targets();
  // The pop is not applied, so the device still has target 1 and the depth surface bound. The
  // scene end has to unbind them itself.
  gfx_pop_targets();
  gpu_rec_clear_log(dev());
  gfx_end_scene();
  EXPECT_FALSE(gpu_rec_render_target(dev(), 1)) << "targets beyond the first are unbound";
  EXPECT_FALSE(gpu_rec_depth_stencil(dev()));
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_PRESENT), 1u);
  // Opens a scene again because TearDown ends one.
  gfx_begin_scene(&g_gfx_back_buffer);
}

struct Primitives : TargetStackTest {
  void SetUp() override {
    TargetStackTest::SetUp();
    pack = test_pack();
    std::vector<uint32_t> ids;
    // Seventeen pairs that cycle through the ids 10, 20, 30 and 40.
    for (int i = 0; i < 17; i++) ids.push_back(10 + 10 * (i % 4));
    ASSERT_GE(register_test_pack(0, pack, ids), 0);
    // Has to follow the registration, because the lookup needs the pack. Without it, binding a
    // flat colour fails, as a later test shows.
    gfx_cache_resample_decls();
  }
  // The floats of the last draw's vertices.
  static std::vector<float> drawn(uint32_t floats) {
    GpuVertexBuffer vb;
    uint32_t offset = 0, stride = 0;
    // Asks the device which buffer and offset the last draw left bound, so the vertices are found
    // wherever in the buffer they were written.
    gpu_rec_stream_source(dev(), 0, &vb, &offset, &stride);
    uint32_t size = 0;
    const uint8_t* bytes = gpu_rec_buffer_bytes(dev(), GPU_RTYPE_VERTEXBUFFER, vb.id, &size);
    std::vector<float> out(floats);
    std::memcpy(out.data(), bytes + offset, floats * 4);
    return out;
  }
  std::vector<uint8_t> pack;
};

TEST_F(Primitives, RectanglesAndTrianglesInThePixelSpaceOfTheTop) {
  push({a}, nullptr, {0, 0, 200, 100});
  ASSERT_TRUE(gfx_bind_flat_color(Vec4{1, 0.5f, 0, 1}));
  EXPECT_EQ(gpu_rec_ps_constant(dev(), 0)[1], 0.5f);
  ASSERT_TRUE(gfx_draw_pixel_rect(50, 25, 100, 50));
  const std::vector<float> v = drawn(12);
  // One pixel of a 200 wide viewport is 2/200 in clip space, so the half pixel shift is 1/200: x0
  // = 0.5 - 0.005 - 1 = -0.505. With y pointing up, y0 = 0.01 + 1 - 0.5 = 0.51. The rectangle is
  // half the viewport each way, hence a side of 1.
  const float x0 = 2 * 50 / 200.0f - 1 / 200.0f - 1, y0 = 1 / 100.0f + 1 - 2 * 25 / 100.0f;
  const std::vector<float> want = {x0, y0,         x0,     y0 - 1, x0 + 1, y0 - 1,
                                   x0 + 1, y0 - 1, x0 + 1, y0,     x0,     y0};
  for (int i = 0; i < 12; i++) EXPECT_FLOAT_EQ(v[i], want[i]) << i;
  ASSERT_TRUE(gfx_draw_fullscreen());
  // One triangle with its corners at -3 and 3 covers the whole square from -1 to 1.
  EXPECT_EQ(drawn(6), (std::vector<float>{-1, 1, -1, -3, 3, 1}));
  ASSERT_TRUE(gfx_draw_fullscreen_uv(0.25f, 0.5f, 0.75f, 1.0f));
  // Each vertex is x, y, u, v. The triangle reaches twice the screen's size, so its texture
  // coordinates overshoot twice as far: v runs from 0.5 to 1.5 and u from 0.25 to 1.25, which puts
  // 1.0 and 0.75 at the screen's edge.
  const std::vector<float> t = drawn(12);
  EXPECT_FLOAT_EQ(t[0], -1 - 1 / 200.0f);
  EXPECT_FLOAT_EQ(t[7], 1.5f) << "va + 2 (vb - va)";
  EXPECT_FLOAT_EQ(t[10], 1.25f) << "ua + 2 (ub - ua)";
  // Source values are texels of the 128 by 64 texture. The start is 64/128 = 0.5 and 32/64 = 0.5,
  // and the far corner is (64 - 32)/128 = 0.25 and (32 + 16)/64 = 0.75.
  const float dest[4] = {0, 0, 200, 100}, source[4] = {64, 32, -32, 16};
  ASSERT_TRUE(gfx_draw_textured_rect(dest, source, 128, 64));
  const std::vector<float> r = drawn(24);
  EXPECT_FLOAT_EQ(r[2], 0.5f);
  EXPECT_FLOAT_EQ(r[3], 0.5f);
  EXPECT_FLOAT_EQ(r[10], 0.25f) << "a negative width reads the source backwards";
  EXPECT_FLOAT_EQ(r[11], 0.75f);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_DRAW), 4u);
  gfx_pop_targets();
}

TEST_F(TargetStackTest, NoFlatColourWithoutTheResamplePack) {
  // No pack is registered in this fixture, so the cached lookup finds nothing and the bind must
  // report failure.
  gfx_cache_resample_decls();
  EXPECT_FALSE(gfx_bind_flat_color(Vec4{1, 1, 1, 1}));
}

TEST(Bloom, TargetSizesHalveFromAtMost270Rows) {
  uint16_t sizes[kBloomLevels][2];
  gfx_bloom_target_sizes(1920, 1080, sizes);
  // 1080 rows are reduced by 4 to reach 270, and the width follows to 480. Each later level halves
  // and rounds up, as 135 becoming 68 shows.
  const uint16_t want[kBloomLevels][2] = {{480, 270}, {240, 135}, {120, 68}, {60, 34}, {30, 17}};
  for (uint32_t k = 0; k < kBloomLevels; k++) {
    EXPECT_EQ(sizes[k][0], want[k][0]) << k;
    EXPECT_EQ(sizes[k][1], want[k][1]) << k;
  }
  gfx_bloom_target_sizes(640, 200, sizes);
  EXPECT_EQ(sizes[0][0], 640);
  EXPECT_EQ(sizes[0][1], 200) << "a scene lower than 270 rows keeps its size";
}

}  // namespace
