// The renderer's start-up order and the defaults it and the frame
// renderer's start-up leave behind; the default lighting.
#include "render/renderer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "render/post/bloom.h"
#include "render/view/cameras.h"
#include "render/draw/items.h"
#include "render/frame/params.h"
#include "render/lighting/light_sets.h"
#include "render/device/render_targets.h"
#include "render/view/ui_viewport.h"
#include "started_renderer.h"

namespace {

using RendererStartUp = StartedRenderer;

// The fixture has already run the whole start-up, so the test only reads the globals it left. The
// assertion on g_gfx_defaults is fatal because the next lines dereference it.
TEST_F(RendererStartUp, TablesAndTheBackBufferAfterStartUp) {
  ASSERT_NE(g_gfx_defaults, nullptr);
  EXPECT_EQ(g_gfx_defaults->back_buffer_format, GPU_FMT_A8R8G8B8);
  EXPECT_EQ(g_gfx_defaults->depth_format, GPU_FMT_D24S8);
  EXPECT_EQ(g_gfx_draw_class_count, 7) << "the renderer's own classes come first; the material classes load later";
  EXPECT_EQ(g_gfx_material_types[47], nullptr);
  EXPECT_EQ(g_gfx_device.settings.length, kDeviceSettingsLength);
  // The expected size comes from the client area at run time, so the check holds whatever size the
  // window was given.
  const auto [w, h] = client_size();
  EXPECT_EQ(g_gfx_back_buffer.width, w);
  EXPECT_EQ(g_gfx_back_buffer.height, h);
  EXPECT_TRUE(gfx_resource_linked(&g_gfx_back_buffer.resource));
  // The surface is reachable both directly and through the entry, and the two must agree, or code
  // that binds through the entry would draw somewhere else.
  EXPECT_EQ(g_gfx_back_buffer.entry.surface, g_gfx_back_buffer.surface);
  EXPECT_EQ(g_gfx_back_buffer.handle.multisample, 1) << "it multisamples as the device does";
  EXPECT_NE(g_gfx_frame_regions.draw_records.current, nullptr);
}

TEST_F(RendererStartUp, FrameDefaults) {
  const FrameViewBlock* block = gfx_get_frame_block();
  EXPECT_EQ(block->layer_count, 24u);
  // Shifting binds tighter than masking, so this reads bits 8 to 15 of the header, which hold the
  // layer's own index: layer 5 carries 0x05 there.
  for (uint32_t k = 0; k < 24; k++) EXPECT_EQ(block->layers[k].header >> 8 & 0xff, k);
  const uint8_t modes[24] = {0, 2, 2, 10, 10, 0, 0, 4, 5, 4, 4, 0, 0, 4, 0, 4, 4, 0, 4, 4, 4, 5, 4, 0};
  for (uint32_t k = 0; k < 24; k++) EXPECT_EQ(g_gfx_layer_modes[k], modes[k]) << k;
  // The main range ends at 64 while the far range starts at 32, so the two overlap between 32 and
  // 64.
  EXPECT_EQ(g_gfx_frame_params.main_far, 64.0f);
  EXPECT_EQ(g_gfx_frame_params.far_near, 32.0f);
  EXPECT_EQ(g_gfx_frame_params.far_far, 2048.0f);
  EXPECT_EQ(g_gfx_frame_params.clear_flag, 0);
  EXPECT_EQ(g_gfx_bloom.mode, uint32_t(GFX_BLOOM_KEEP_ALPHA));
  EXPECT_EQ(g_gfx_bloom.threshold, 0.75f);
  EXPECT_EQ(g_gfx_bloom.block[7], 3.0f);
  EXPECT_EQ(g_gfx_post_control, GFX_POST_NO_TINT);
  EXPECT_EQ(g_gfx_mirror_flag, 0);
  EXPECT_EQ(g_gfx_safe_area.fill, 1);
  EXPECT_EQ(g_gfx_safe_area.margins[0], 0);
  EXPECT_EQ(g_cam_main_view.params.k, kDefaultMainFov);
  EXPECT_EQ(g_cam_main_view.params.znear, 0.125f);
  // Both sizes are cast before dividing, since integer division would turn 800 / 600 into 1.
  EXPECT_FLOAT_EQ(g_cam_main_view.params.aspect, float(g_gfx_back_buffer.width) / float(g_gfx_back_buffer.height));
  EXPECT_EQ(g_gfx_visibility.node_capacity, 512);
  EXPECT_EQ(g_gfx_colour_volumes->capacity, 16);
  EXPECT_EQ(g_gfx_priority_volumes->capacity, 8);
}

// A sky that reaches past the level's range pushes the main far plane out
// and asks for the threshold bloom; both setters give the old value back and
// refuse what they cannot use.
TEST_F(RendererStartUp, MainFarAndBloomModeSettersKeepTheirValuesSane) {
  // The cases run in order and share state: the first stores 2048, so a refused value shows as
  // 2048 still being there. 0.1 is refused because the near plane lies at 0.125.
  struct FarCase {
    const char* name;
    float far, expected;
  } far_cases[] = {{"pushed out", 2048.0f, 2048.0f},
                   {"not beyond the near plane", 0.1f, 2048.0f},
                   {"infinite", 1e30f * 10.0f, 2048.0f},
                   {"not a number", std::nanf(""), 2048.0f},
                   {"back to the default", 64.0f, 64.0f}};
  float previous = g_gfx_frame_params.main_far;
  for (const FarCase& c : far_cases) {
    // The setter returns the value in force before the call, even when it refuses the new one. The
    // camera's zfar must follow the stored value, or projection and setting would drift apart.
    EXPECT_EQ(gfx_set_main_far(c.far), previous) << c.name;
    EXPECT_EQ(g_gfx_frame_params.main_far, c.expected) << c.name;
    EXPECT_FLOAT_EQ(g_cam_main_view.params.zfar, c.expected) << c.name;
    previous = c.expected;
  }
  // Each return value proves what the call before it stored: the third call still gets the
  // threshold mode back, so 7 never took effect.
  EXPECT_EQ(gfx_set_bloom_mode(GFX_BLOOM_THRESHOLD), uint32_t(GFX_BLOOM_KEEP_ALPHA));
  EXPECT_EQ(gfx_set_bloom_mode(7), uint32_t(GFX_BLOOM_THRESHOLD));  // unknown: kept
  EXPECT_EQ(gfx_set_bloom_mode(GFX_BLOOM_KEEP_ALPHA), uint32_t(GFX_BLOOM_THRESHOLD));
}

TEST_F(RendererStartUp, DefaultLighting) {
  gfx_set_default_lighting();
  EXPECT_EQ(g_gfx_scene.lighting_set, kNoLightingSet);
  for (const ViewLighting& s : g_gfx_scene.sets) {
    EXPECT_EQ(s.scale_a, 1.0f);
    EXPECT_EQ(s.ambient[2].x, 0.2f);
    EXPECT_EQ(s.light_colour[1].y, 0.9f);
    EXPECT_EQ(s.fog.kind, GFX_FOG_NONE);
    // The terms are the factors of linear fog, term 0 * depth + term 1. With -1 and 1e30 the
    // result stays huge at any ordinary depth, so nothing is fogged.
    EXPECT_EQ(s.fog_terms[0], -1.0f);
    EXPECT_EQ(s.fog_terms[1], 1e30f);
    // The axes are the columns of the matrix, so the light's direction is read from the z of each
    // row. 0.57735 is 1 / sqrt(3).
    EXPECT_NEAR(s.light_matrix.r[0].z, -0.57735f, 1e-6f) << "the third axis is the light's direction";
    EXPECT_NEAR(s.light_matrix.r[2].z, 0.57735f, 1e-6f);
    // The dot product of the first and third columns; zero means the two axes are perpendicular.
    EXPECT_NEAR(s.light_matrix.r[0].x * s.light_matrix.r[0].z + s.light_matrix.r[1].x * s.light_matrix.r[1].z +
                    s.light_matrix.r[2].x * s.light_matrix.r[2].z,
                0.0f, 1e-6f);
  }
  int free_nodes = 0;
  for (const LightNode* n = g_gfx_scene.free_nodes; n; n = n->next) free_nodes++;
  EXPECT_EQ(free_nodes, 255);
  // The active list is circular with its head as sentinel, so a head that points to itself means
  // empty. The free list above ends in null instead.
  EXPECT_EQ(g_gfx_scene.active.next, &g_gfx_scene.active);
  const ViewFog linear = {GFX_FOG_LINEAR, {1, 1, 1, 1}, 10.0f, 50.0f};
  // Bit 2 of the mask selects set 2. The fog runs from 10 to 50, so the terms are -1 / 40 and 50 /
  // 40: depth 10 gives 1 and depth 50 gives 0.
  gfx_set_view_depth_params(linear, 0b0100);
  EXPECT_EQ(g_gfx_scene.sets[2].fog_terms[0], -1.0f / 40.0f);
  EXPECT_EQ(g_gfx_scene.sets[2].fog_terms[1], 50.0f / 40.0f);
  EXPECT_EQ(g_gfx_scene.sets[1].fog_terms[1], 1e30f) << "only the sets of the mask";
  // Terms worked out from this range of 0 to 1 would be -1 and 1, so finding 1.25 afterwards shows
  // that only the kind was replaced.
  const ViewFog other = {1, {0, 0, 0, 0}, 0.0f, 1.0f};
  gfx_set_view_depth_params(other, 0b0100);
  EXPECT_EQ(g_gfx_scene.sets[2].fog.kind, 1);
  EXPECT_EQ(g_gfx_scene.sets[2].fog_terms[1], 50.0f / 40.0f) << "kinds 1 and 2 keep the terms";
}

}  // namespace
