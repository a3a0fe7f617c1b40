// The shadow pass into the atlas, the view's shadow data and the depth
// pre-pass, on the recording backend.
#include "render/lighting/shadow_maps.h"

#include "core/math/rotation.h"
#include "../draw_fixture.h"
#include "render/device/lifecycle.h"
#include "render/draw/records.h"
#include "render/frame/params.h"
#include "render/draw/layer_passes.h"
#include "render/lighting/light_sets.h"
#include "render/device/render_targets.h"
#include "render/device/target_stack.h"
#include "../render_fixture.h"

namespace {

// What a slice's routine saw: the pass mode and the atlas rows drawn into.
struct SliceDraw {
  uint8_t mode;
  uint16_t y;
  const ViewRecord* view;
};
std::vector<SliceDraw>& slice_draws() {
  static std::vector<SliceDraw> log;
  return log;
}
int note_slice_draw(DrawClassRecord*, uint32_t, DrawItem*, uint32_t) {
  slice_draws().push_back({g_gfx_pass_state.render_mode, gfx_top_targets()->viewport.y, gfx_current_view()});
  return 0;
}

constexpr uint16_t kReceiverCaster = GFX_RECORD_UNCULLED | GFX_RECORD_CASTER | GFX_RECORD_COLOUR;

struct ShadowPass : RenderFixture {
  void SetUp() override {
    RenderFixture::SetUp();
    gfx_create_target_pools();
    gfx_register_back_buffer(&g_gfx_back_buffer, GPU_FMT_A8R8G8B8);
    gfx_begin_scene(&g_gfx_back_buffer);
    gfx_clear_draw_classes();
    routines[0] = note_slice_draw;
    cls.submit = gfx_keys_in_submit_order;
    cls.slot_count = 1;
    cls.routines = routines;
    ASSERT_TRUE(gfx_register_draw_class(&cls));
    std::memset(layers, 0, sizeof layers);
    slice_draws().clear();
    gfx_set_shadow_defaults();
    g_gfx_shadow.flags |= GFX_SHADOW_ON;
    g_gfx_video_flags = GFX_VIDEO_SHADOWS;
    g_gfx_pass_state.lighting_mode = 0;
    mat34_from_direction_up(Vec4{0, -1, 0, 0}, Vec4{0, 0, 1, 0}, &g_gfx_scene.sets[0].light_matrix);
    camera = test_view(1.0f, 4096.0f);
    gfx_reset_view_stack(&camera);
    split();
    gpu_rec_clear_log(dev());
  }
  void TearDown() override {
    gfx_release_shadow_atlas();
    gfx_release_prepass_targets();
    gfx_clear_draw_classes();
    gpu_end_scene(dev());
    g_gfx_targets.depth = 1;
    g_gfx_targets.entries[0] = TargetBinding{};
    gfx_unregister_back_buffer(&g_gfx_back_buffer);
    g_gfx_video_flags = 0;
    RenderFixture::TearDown();
  }
  void split() {
    gfx_split_shadow_slices(g_gfx_shadow.slice_count, &set, camera, 1.0f, gfx_shadow_maps_on() ? 64.0f : 0.0f,
                            4096.0f, 0.75f, g_gfx_shadow.split_offsets);
  }
  // A record that both receives and casts, in layer 2.
  void put(Vec4 centre) {
    BoundedDrawRecord* r = arena_record(kReceiverCaster, 1, centre, 0.5f);
    core_slist_append(layers[2].lists, cls.index, &r->header);
    layers[2].record_count++;
  }
  std::vector<GpuCall> calls(GpuOp op) {
    std::vector<GpuCall> out;
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++)
      if (gpu_rec_calls(dev())[i].op == op) out.push_back(gpu_rec_calls(dev())[i]);
    return out;
  }
  DrawClassRecord cls = {};
  DrawRoutineFn routines[1];
  DrawLayer layers[kDrawLayers];
  ViewRecord camera;
  ShadowSliceSet set;
  ShadowData data = {};
};

TEST_F(ShadowPass, TwoSlicesOf1024DrawIntoTheirRowsOfTheAtlas) {
  put(Vec4{0, 0, 6, 0});   // slice 0
  put(Vec4{0, 0, 40, 0});  // slice 1
  gfx_render_shadow_casters(camera, &set, &data, layers);
  // One R32F atlas of 1024 x 4096 and a depth surface of its size.
  bool atlas = false;
  for (const GpuCall& c : calls(GPU_OP_CREATE_TEXTURE))
    atlas = atlas || (c.a[2] == 1024 && c.a[3] == 4096 && c.a[7] == GPU_FMT_R32F);
  EXPECT_TRUE(atlas);
  ASSERT_NE(gfx_shadow_atlas(), nullptr);
  ASSERT_EQ(slice_draws().size(), 2u);
  EXPECT_EQ(slice_draws()[0].y, 0);
  EXPECT_EQ(slice_draws()[1].y, 1024);
  for (const SliceDraw& d : slice_draws()) EXPECT_EQ(d.mode, 2);
  EXPECT_EQ(slice_draws()[1].view, &data.views[1]);
  // Each drawn slice is cleared to white and depth 1 within its viewport.
  const std::vector<GpuCall> clears = calls(GPU_OP_CLEAR);
  ASSERT_EQ(clears.size(), 2u);
  EXPECT_EQ(clears[1].a[2], 0xffffffffu);
  std::vector<uint32_t> rows;
  for (const GpuCall& c : calls(GPU_OP_SET_VIEWPORT)) rows.push_back(c.a[1]);
  EXPECT_NE(std::find(rows.begin(), rows.end(), 1024u), rows.end());
  EXPECT_EQ(std::find(rows.begin(), rows.end(), 2048u), rows.end());  // rows 2048 on untouched
  // The shadow data: three splits and the count, the forward plane, the
  // entries of the drawn slices.
  EXPECT_EQ(data.count, 3);
  EXPECT_FLOAT_EQ(data.splits[1], 14.0f);
  EXPECT_FLOAT_EQ(data.plane.z, 1.0f);
  EXPECT_EQ(data.entries[1].size.y, 4096.0f);
  EXPECT_FLOAT_EQ(data.entries[1].size.w, 1.0f / 4096.0f);
  EXPECT_EQ(data.entries[1].sampler, &gfx_shadow_atlas()->entry->object);
  EXPECT_EQ(SamplerWord{data.entries[1].sampler->sampler.word}.address_v(), uint32_t(GPU_TADDRESS_BORDER));
  // Slice 1's receiver lands in the second quarter of the atlas height.
  const Vec4* m = data.entries[1].matrix;
  const float v = m[1].y * 0 + m[1].z * 40 + m[1].w;
  EXPECT_GT(v, 0.25f);
  EXPECT_LT(v, 0.5f);
  // The shadow map is ready; the dispatcher's slice leads to its entry.
  EXPECT_EQ(g_gfx_pass_state.lighting_mode, 1);
  g_gfx_current_shadow_slice = &set.slices[1];
  EXPECT_EQ(gfx_current_shadow_entry(), &data.entries[1]);
  g_gfx_current_shadow_slice = &set.slices[2];
  EXPECT_EQ(gfx_current_shadow_entry(), nullptr);
  g_gfx_current_shadow_slice = nullptr;
  EXPECT_EQ(g_gfx_targets.depth, 1);
  EXPECT_EQ(g_gfx_view_stack.depth, 1);

  gfx_release_shadow_atlas(&data);
  EXPECT_EQ(data.count, 0);
  EXPECT_EQ(g_gfx_pass_state.lighting_mode, 0);
  EXPECT_EQ(gfx_shadow_atlas(), nullptr);
}

TEST_F(ShadowPass, ASliceWithoutReceiversIsNeitherClearedNorDrawn) {
  put(Vec4{0, 0, 40, 0});
  gfx_render_shadow_casters(camera, &set, &data, layers);
  ASSERT_EQ(slice_draws().size(), 1u);
  EXPECT_EQ(slice_draws()[0].y, 1024);
  EXPECT_EQ(calls(GPU_OP_CLEAR).size(), 1u);
  EXPECT_EQ(set.slices[0].state, 0u);
}

// Without an atlas the pass once drew into whatever was bound.
TEST_F(ShadowPass, NoAtlasNothingDrawnAndNoSlices) {
  put(Vec4{0, 0, 6, 0});
  std::vector<RenderTargetHandle*> held;
  while (RenderTargetHandle* h = gfx_acquire_color_target(9, 8, 8, GPU_FMT_A8R8G8B8)) held.push_back(h);
  gfx_render_shadow_casters(camera, &set, &data, layers);
  for (RenderTargetHandle* h : held) gfx_release_target(h);
  EXPECT_TRUE(slice_draws().empty());
  EXPECT_EQ(calls(GPU_OP_CLEAR).size(), 0u);
  EXPECT_EQ(data.count, 0);
  EXPECT_EQ(set.slices[0].state & GFX_SLICE_DRAWN, 0u);
  EXPECT_EQ(g_gfx_pass_state.lighting_mode, 0);
}

TEST_F(ShadowPass, ShadowsOffStillGiveThePlaneAndSplits) {
  g_gfx_shadow.flags = 0;
  split();
  put(Vec4{0, 0, 6, 0});
  gfx_render_shadow_casters(camera, &set, &data, layers);
  EXPECT_TRUE(slice_draws().empty());
  EXPECT_EQ(gfx_shadow_atlas(), nullptr);
  EXPECT_EQ(data.count, 0);
  EXPECT_FLOAT_EQ(data.splits[0], 1.0f);
  EXPECT_FLOAT_EQ(data.splits[1], 4096.0f);
  EXPECT_FLOAT_EQ(data.plane.z, 1.0f);
}

TEST_F(ShadowPass, ALightingSetWithoutADirectionCastsNoShadows) {
  g_gfx_scene.sets[0].light_matrix = Mat34{};
  put(Vec4{0, 0, 6, 0});
  gfx_render_shadow_casters(camera, &set, &data, layers);
  EXPECT_TRUE(slice_draws().empty());
  EXPECT_EQ(gfx_shadow_atlas(), nullptr);
  EXPECT_EQ(data.count, 0);
}

// The sliced collection gives a receiver the shadow only where its slice's
// light casts: the frame's light set follows the slices the pass drew.
TEST_F(ShadowPass, TheLightSetCastsInTheSlicesThePassDrew) {
  struct Case {
    const char* name;
    bool slice0, slice1;  // a receiver in the slice
    bool atlas;
    uint8_t casts0, casts1;
  } cases[] = {{"both slices drawn", true, true, true, 1, 1},
               {"only the far slice has a receiver", false, true, true, 0, 1},
               {"no atlas: no slice casts", true, true, false, 0, 0}};
  for (const Case& c : cases) {
    std::memset(layers, 0, sizeof layers);
    split();
    if (c.slice0) put(Vec4{0, 0, 6, 0});
    if (c.slice1) put(Vec4{0, 0, 40, 0});
    std::vector<RenderTargetHandle*> held;
    if (!c.atlas)
      while (RenderTargetHandle* h = gfx_acquire_color_target(9, 8, 8, GPU_FMT_A8R8G8B8)) held.push_back(h);
    gfx_render_shadow_casters(camera, &set, &data, layers);
    for (RenderTargetHandle* h : held) gfx_release_target(h);
    SliceLightSet lights;
    std::memset(&lights, 0xAB, sizeof lights);
    gfx_fill_slice_lights(set, &lights);
    EXPECT_EQ(lights.count, set.count) << c.name;
    EXPECT_EQ(lights.casts[0], c.casts0) << c.name;
    EXPECT_EQ(lights.casts[1], c.casts1) << c.name;
    for (uint32_t k = 2; k < kMaxShadowSlices; k++) EXPECT_EQ(lights.casts[k], 0) << c.name << ", slice " << k;
    gfx_release_shadow_atlas();
  }
}

TEST_F(ShadowPass, TheAtlasSizeIsClamped) {
  for (const auto& [in, out] : {std::pair{0u, 1u}, {1024u, 1024u}, {4096u, 2048u}}) {
    g_gfx_shadow.atlas_size = uint16_t(in);
    EXPECT_EQ(gfx_shadow_atlas_size(), out) << in;
  }
}

TEST_F(ShadowPass, TheMaskClearIsTheFarPlanesDepth) {
  EXPECT_EQ(gfx_far_depth_alpha(camera), 0xff000000u);  // z / w = 1 at the far plane
  ViewRecord ortho = camera;
  ortho.kind = GFX_VIEW_ORTHO;
  ortho.params = ViewParams{1, 1, 0, 100, -1, -1, 1, 1, 0.25f, 0, 0};
  gfx_build_view(&ortho);
  EXPECT_EQ(gfx_far_depth_alpha(ortho), uint32_t(127) << 24);  // 0.25 x 510, truncated
}

TEST_F(ShadowPass, ThePrepassWritesDepthAndMaskAndKeepsOneTextureBack) {
  gfx_init_frame_layers(gfx_get_frame_block());
  g_gfx_frame.main_depth = gfx_acquire_depth_target(0, 800, 600, 0);
  g_gfx_frame_params.main_far = 4096.0f;
  gfx_depth_prepass(&camera, true, false);
  RenderTargetHandle* first = gfx_prepass_depth_texture();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->format, GPU_FMT_R32F);
  ASSERT_NE(gfx_prepass_mask_target(), nullptr);
  // Depth texture cleared white with depth and stencil, then the mask with
  // the far depth in alpha; both then bound together.
  const std::vector<GpuCall> clears = calls(GPU_OP_CLEAR);
  ASSERT_EQ(clears.size(), 2u);
  EXPECT_EQ(clears[0].a[1], uint32_t(GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER | GPU_CLEAR_STENCIL));
  EXPECT_EQ(clears[1].a[1], uint32_t(GPU_CLEAR_TARGET));
  EXPECT_EQ(clears[1].a[2], 0xff000000u);
  EXPECT_EQ(g_gfx_pass_state.render_mode, 0);
  EXPECT_EQ(g_gfx_targets.depth, 1);
  gfx_release_prepass_mask_target();
  gfx_depth_prepass(&camera, false, false);
  RenderTargetHandle* second = gfx_prepass_depth_texture();
  EXPECT_NE(second, first);
  gfx_depth_prepass(&camera, false, false);
  EXPECT_NE(gfx_prepass_depth_texture(), second);
  gfx_release_target_slot(&g_gfx_frame.main_depth);
}

}  // namespace
