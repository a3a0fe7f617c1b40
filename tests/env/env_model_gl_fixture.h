// Models of the model tool drawn by the environment parts on the gl device,
// for golden-image tests: the rows bound as the global load binds them, the
// lit-mesh classes registered, a fixed sun and ramp in the light slots, and
// every lit-mesh record the parts submitted drawn from one camera.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/memory/arena.h"
#include "data/global_rows_fixture.h"
#include "platform/gpu/gpu_gl.h"
#include "render/device/dynamic_buffers.h"
#include "render/lighting/light_sets.h"
#include "render/mesh/lit_mesh.h"
#include "render/view/records.h"
#include "support/gpu_gl_fixture.h"

// Opaque with depth test and write, no culling: the mesh pack's pair 4.
constexpr const char* kEnvGlHullMaterial =
    "  material hull type 165 asset 1 1 layer 1 word 0x0001 state 0x030014 0x10000000\n";

class EnvModelGlFixture : public GlDeviceTest {
 protected:
  void SetUp() override {
    GlDeviceTest::SetUp();
    if (!dev) return;
    ASSERT_TRUE(test_prepare_model_rows_rendering(dev));
    test_begin_lit_mesh_kinds();
    ASSERT_NE(gfx_shader_pack(kMeshPackSlot), nullptr);
    // The game's region: a whole sky's records fit, as in a frame.
    layers = test_begin_model_rows_frame(kGfxFrameLimits.draw_record_bytes, &saved_regions, &saved_layers);
    gfx_set_mesh_geometry_resolver(gfx_find_mesh_geometry);
    // Slot 0 (the content's lit meshes): a warm flat colour; slot 5: a ramp.
    g_gfx_light_slots.colour[0] = Vec4{0.8f, 0.7f, 0.55f, 1};
    g_gfx_light_slots.enable_mask = 1u << 5;
    g_gfx_light_slots.rows[5][0] = Vec4{2, -0.5f, 2, -1.5f};
    g_gfx_light_slots.rows[5][1] = Vec4{0.1f, 0.1f, 0.3f, 1};
    g_gfx_light_slots.rows[5][2] = Vec4{0.3f, 0.6f, 0.9f, 1};
    g_gfx_light_slots.rows[5][3] = Vec4{1, 1, 1, 1};
    g_gfx_scene.lighting_set = 0;
  }
  void TearDown() override {
    if (dev) test_release_model_rows_rendering(saved_layers, saved_regions);
    GlDeviceTest::TearDown();
  }

  // Parses the descriptions, binds their rows; the models by name after.
  void load_models(const std::string& text) { test_attach_model_text(text, "env_test.model", &archive, &block); }
  static const uint8_t* model(const char* name) {
    return adb_row_column_span(
               adb_find_linked_model(kModelLinkNamespace, model_builder::model_link_key(name).name), 0, &g_global_db)
        .data;
  }

  // A camera at `camera` with a square view (90 degrees unless `fov` says
  // otherwise); it becomes the current view.
  void place_camera(const Mat34& camera, float znear, float zfar, float fov = 1.5707964f) {
    view = ViewRecord{};
    view.camera = camera;
    gfx_init_view(&view, gfx_persp_params(fov, 1.0f, znear, zfar));
    view.depth_min = 0.125f;
    view.depth_max = 0.9375f;
    gfx_build_view(&view);
    gfx_reset_view_stack(&view);
  }

  size_t record_count() const {
    size_t n = 0;
    for (uint32_t l = 0; l < kDrawLayers; ++l)
      for (const DrawRecord* r = layers[l].lists[gfx_lit_mesh_class()->index].first; r; r = r->next) ++n;
    return n;
  }

  // Every lit-mesh record of the layers drawn over a clear (dark unless
  // `clear` says otherwise), then the layers and the draw-record region
  // emptied for the next draw.
  GlImage draw_records(uint32_t clear = 0xff080810u) {
    test_draw_lit_mesh_layers(dev, layers, clear);
    std::memset(static_cast<void*>(layers), 0, sizeof(DrawLayer) * kDrawLayers);
    g_gfx_frame_regions.draw_records.current = g_gfx_frame_regions.draw_records_base;
    return read_back_buffer();
  }

  // Pixels that differ from the clear colour.
  static uint32_t covered(const GlImage& image) {
    uint32_t n = 0;
    for (uint32_t y = 0; y < image.height; y++)
      for (uint32_t x = 0; x < image.width; x++) n += image.argb(x, y) != 0xff080810u;
    return n;
  }

  std::unique_ptr<MemoryArchive> archive;
  AdbBlock block{};
  FrameRegions saved_regions;
  DrawLayer* layers = nullptr;
  DrawLayer* saved_layers = nullptr;
  ViewRecord view;
};
