// Pass states and their blending variants, the view stack's depth ranges
// and mirroring, and the layer drawers' bookkeeping.
#include "render/draw/layer_passes.h"

#include <gtest/gtest.h>

#include <vector>

#include "../draw_fixture.h"
#include "render/post/bloom.h"
#include "render/frame/params.h"
#include "render/lighting/light_sets.h"
#include "render/device/render_targets.h"
#include "render/device/state_shadow.h"
#include "../render_fixture.h"

namespace {

// Opens a scene on the recording device with three views that split the depth buffer without a
// gap: views[1] takes 0 to 0.125, main_view 0.125 to 0.9375 by test_view's default, and views[0]
// 0.9375 to 1. main_view is the base of the view stack, so a balanced test ends at depth 1.
struct LayerPasses : RenderFixture {
  void SetUp() override {
    RenderFixture::SetUp();
    gfx_clear_draw_classes();
    draw_log().clear();
    gfx_register_draw_class(&cls.record);
    gfx_register_back_buffer(&g_gfx_back_buffer, GPU_FMT_A8R8G8B8);
    FrameViewBlock* block = gfx_get_frame_block();
    gfx_init_frame_layers(block);
    block->views[0] = test_view(32, 2048);
    block->views[0].depth_min = 0.9375f;
    block->views[0].depth_max = 1.0f;
    block->views[1] = test_view(0.125f, 64);
    block->views[1].depth_min = 0.0f;
    block->views[1].depth_max = 0.125f;
    main_view = test_view(0.125f, 64);
    gfx_reset_view_stack(&main_view);
    g_gfx_frame.antialias = 0;
    saved_bloom = g_gfx_bloom.mode;
    gfx_begin_scene(&g_gfx_back_buffer);
    RenderTargetHandle* bb = &g_gfx_back_buffer.handle;
    gfx_push_targets(1, &bb, nullptr, TargetViewport{0, 0, 800, 600}, kMainBoxMin, kMainBoxMax);
    gfx_apply_targets();
    // Drops the calls made by the setup, so the tests count only their own.
    gpu_rec_clear_log(dev());
  }
  void TearDown() override {
    // Undoes the setup from the inside out: the targets come off before the scene ends, and the
    // layer lists are emptied before the base fixture is torn down, since they point to arena
    // records.
    gfx_pop_targets();
    gpu_end_scene(dev());
    g_gfx_bloom.mode = saved_bloom;
    gfx_clear_layer_lists(gfx_get_frame_block()->layers, kDrawLayers);
    gfx_unregister_back_buffer(&g_gfx_back_buffer);
    gfx_clear_draw_classes();
    draw_log().clear();
    RenderFixture::TearDown();
  }
  // A fixed-depth colour record in a layer of the frame block.
  DrawRecord* put(uint32_t layer, uint8_t order, uint16_t extra_flags = 0) {
    // List 0 belongs to cls, the only registered class. record_count is raised by hand because the
    // append is given only the lists, and the drawers' empty-layer case depends on that count.
    BoundedDrawRecord* r = arena_record(GFX_RECORD_NO_CULL | GFX_RECORD_COLOUR | extra_flags, order, {0, 0, 0, 1}, 1);
    DrawLayer& l = gfx_get_frame_block()->layers[layer];
    core_slist_append(l.lists, 0, &r->header);
    l.record_count++;
    return &r->header;
  }
  // Returns the last viewport in the log, or zeros if none was set. The depth range is logged as
  // float bits in words 4 and 5.
  static GpuViewport last_viewport() {
    GpuViewport vp = {};
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++) {
      const GpuCall& c = gpu_rec_calls(dev())[i];
      if (c.op == GPU_OP_SET_VIEWPORT)
        vp = {c.a[0], c.a[1], c.a[2], c.a[3], std::bit_cast<float>(c.a[4]), std::bit_cast<float>(c.a[5])};
    }
    return vp;
  }
  LoggingClass cls;
  ViewRecord main_view;
  uint32_t saved_bloom = 0;
};

TEST_F(LayerPasses, EmptyLayersLeaveTheDeviceAlone) {
  put(9, 0);  // a layer outside the masks below
  gfx_get_frame_block()->layers[2].record_count = 0;
  const uint32_t context = g_gfx_state.current;
  // Mask 0xff covers layers 0 to 7, which are all empty here.
  gfx_draw_layers(&main_view, 0xff, 0, gfx_push_opaque_state, 4, 4);
  gfx_draw_view_layer(1, 1, 2, 0, false, 4, 4);
  // Mask 2 admits only layer 1. Layer 9 does hold a record, so the mask alone stops this draw,
  // while the call above is stopped by an empty layer.
  gfx_draw_view_layer(0, 9, 2, 0, false, 4, 4);  // layer 9 is not in the mask
  gfx_draw_near_layers(1u << 18, 0, true);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_SET_RENDER_STATE), 0u) << "no push, no pop";
  EXPECT_TRUE(draw_log().empty());
  EXPECT_EQ(g_gfx_state.current, context);
  gpu_rec_clear_log(dev());
}

TEST_F(LayerPasses, PushingAViewSelectsItsShareOfTheDepthBuffer) {
  gfx_push_view(1);
  // A push leaves the targets dirty; the viewport with the new depth range goes to the device when
  // they are applied.
  gfx_apply_targets_if_dirty();
  EXPECT_EQ(last_viewport().min_z, 0.0f);
  EXPECT_EQ(last_viewport().max_z, 0.125f);
  EXPECT_EQ(gfx_current_view(), &gfx_get_frame_block()->views[1]);
  gfx_pop_view();
  gfx_apply_targets_if_dirty();
  EXPECT_EQ(last_viewport().min_z, 0.125f);
  EXPECT_EQ(last_viewport().max_z, 0.9375f);
  EXPECT_EQ(gfx_current_view(), &main_view);
}

TEST_F(LayerPasses, TheMirroredFlagFollowsTheCurrentView) {
  gfx_mirror_view(&main_view);
  // Set by hand to match main_view, which is already current: it is the push and the pop below
  // that bring the flag up to date.
  g_gfx_mirrored_view = 1;
  gfx_push_view(1);
  EXPECT_EQ(g_gfx_mirrored_view, 0) << "the near view is not mirrored";
  gfx_pop_view();
  EXPECT_EQ(g_gfx_mirrored_view, 1);
  g_gfx_mirrored_view = 0;
}

TEST_F(LayerPasses, BlendingKeepsAlphaForTheBloomOnlyInItsVariant) {
  const struct {
    uint32_t bloom_mode;
    uint8_t force;
    bool variant;
  } cases[] = {{1, 0, true}, {0, 0, false}, {2, 0, false}, {0, 1, true}};
  // The variant is chosen by bloom mode 1 or by the force flag: mode 0 has it with force 1, while
  // modes 0 and 2 without force do not.
  for (const auto& c : cases) {
    g_gfx_bloom.mode = c.bloom_mode;
    g_gfx_pass_state.force_separate_alpha = c.force;
    gfx_push_opaque_state();
    EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_SEPARATEALPHABLENDENABLE), uint32_t(c.variant)) << c.bloom_mode;
    // In the variant blending is on even for opaque drawing, since separate alpha factors have an
    // effect only while alpha blending is enabled.
    EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_ALPHABLENDENABLE), uint32_t(c.variant)) << "opaque";
    if (c.variant) {
      EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_SRCBLENDALPHA), uint32_t(GPU_BLEND_ZERO)) << "alpha 0";
    }
    EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_ZWRITEENABLE), 1u);
    EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_CULLMODE), uint32_t(GPU_CULL_CW));
    gfx_pop_state();
    gfx_push_translucent_state();
    EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_SRCBLEND), uint32_t(GPU_BLEND_SRCALPHA));
    EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_DESTBLEND), uint32_t(GPU_BLEND_INVSRCALPHA));
    EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_SEPARATEALPHABLENDENABLE), uint32_t(c.variant));
    // The alpha written is 0 * source + (1 - source) * below: a source alpha of 0.25 over 0.8
    // leaves 0.6.
    if (c.variant) {
      EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_SRCBLENDALPHA), uint32_t(GPU_BLEND_ZERO));
      EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_DESTBLENDALPHA), uint32_t(GPU_BLEND_INVSRCALPHA))
          << "the alpha below is scaled by one minus the source alpha";
    }
    EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_ZWRITEENABLE), 0u);
    gfx_pop_state();
    EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_SEPARATEALPHABLENDENABLE), 0u) << "the pop restores context 0";
    EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_CULLMODE), g_gfx_state.contexts[0].cull_mode());
  }
  // The last case leaves the flag at 1, and TearDown restores only the bloom mode.
  g_gfx_pass_state.force_separate_alpha = 0;
  // The overlay setter changes the current context and pushes none itself, so the test opens one
  // for the pop to close.
  gfx_push_state_context();
  gfx_set_top_overlay_state();
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_SEPARATEALPHABLENDENABLE), 0u) << "never the variant";
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_ZENABLE), 0u);
  gfx_pop_state();
}

TEST_F(LayerPasses, DrawersPushOnceAndReturnWithEverythingAsTheyFoundIt) {
  put(3, 0);
  put(3, 1);
  put(5, 0);
  put(1, 0);
  gfx_count_layer_records(gfx_get_frame_block()->layers, kDrawLayers);
  const ArenaMark mark = arena_mark();
  const uint32_t context = g_gfx_state.current;
  gfx_draw_layers(&main_view, (1u << 3) | (1u << 5), 0, gfx_push_opaque_state, 4, 4);
  // Each record is drawn by its own call: two from layer 3 and one from layer 5. Layer 1 is
  // outside the mask and waits for the next drawer.
  EXPECT_EQ(draw_log().size(), 3u);
  // A push writes ALPHAFUNC once, so the number of writes gives the number of pushes over both
  // layers.
  EXPECT_EQ(gpu_rec_count_render_state(dev(), GPU_RS_ALPHAFUNC), 1u) << "one push for the whole call";
  gfx_draw_view_layer(1, 1, 2, 0, false, 4, 4);
  EXPECT_EQ(draw_log().size(), 4u);
  EXPECT_EQ(arena_mark(), mark);
  EXPECT_EQ(g_gfx_state.current, context);
  EXPECT_EQ(g_gfx_view_stack.depth, 1);
  EXPECT_EQ(g_gfx_targets.depth, 2);
  EXPECT_EQ(g_gfx_scene.lighting_set, 0);
}

TEST_F(LayerPasses, BackdropItemsFollowEveryOtherItemOfTheirLayer) {
  // The flag outranks the order: in layer 20 the plain records of order 1 and 7 come first, then
  // the flagged ones of order 0 and 3. It does not reach across layers, so layer 22 follows only
  // when layer 20 is done.
  DrawRecord* flagged_early = put(20, 0, GFX_RECORD_BACKDROP);
  DrawRecord* plain_late = put(20, 7);
  DrawRecord* flagged = put(20, 3, GFX_RECORD_BACKDROP);
  DrawRecord* plain = put(20, 1);
  DrawRecord* next_layer_flagged = put(22, 0, GFX_RECORD_BACKDROP);
  gfx_count_layer_records(gfx_get_frame_block()->layers, kDrawLayers);
  const uint32_t in_use = gpu_rec_live(dev(), GPU_REC_TEXTURE);
  gfx_draw_near_layers((1u << 20) | (1u << 21) | (1u << 22), 0, true);
  std::vector<const DrawRecord*> order;
  for (const DrawCall& c : draw_log()) order.insert(order.end(), c.records.begin(), c.records.end());
  EXPECT_EQ(order, (std::vector<const DrawRecord*>{plain, plain_late, flagged_early, flagged, next_layer_flagged}));
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_STRETCH_RECT), 1u) << "one backdrop for the call";
  uint32_t format = 0;
  for (size_t i = 0; i < gpu_rec_call_count(dev()); i++)
    if (gpu_rec_calls(dev())[i].op == GPU_OP_CREATE_TEXTURE) format = gpu_rec_calls(dev())[i].a[7];
  EXPECT_EQ(format, uint32_t(GPU_FMT_R5G6B5));
  EXPECT_EQ(g_gfx_color_targets.idle_count, 1u) << "the backdrop's target is given back";
  // The one additional texture is the backdrop's target, which stays alive in the idle pool after
  // it is given back.
  EXPECT_EQ(gpu_rec_live(dev(), GPU_REC_TEXTURE), in_use + 1);
  EXPECT_EQ(g_gfx_view_stack.depth, 1);
}

}  // namespace
