// Models in the UI on the OpenGL device, compared with golden images: the
// same two-part model on UI layer 0 and as the pointer on UI layer 3, seen
// through a UI view, the pointer drawn last and over the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "render/device/gpu_buffer.h"
#include "render/draw/layer_passes.h"
#include "render/mesh/layer.h"
#include "render/mesh/material_emit.h"
#include "render/shaders/proshade_effect.h"
#include "support/cube_mesh.h"
#include "../text_gl_fixture.h"
#include "tools/adb_writer/adb_writer.h"
#include "ui/nav/pointer.h"
#include "ui/draw/model.h"

namespace {

MeshDrawData* g_uimg_mesh = nullptr;
const MeshDrawData* uimg_geometry(const uint8_t*) { return g_uimg_mesh; }

// A body cube and a smaller cube one unit up its y axis: an arrow's head and shaft.
Bytes uimg_row() {
  ModelSource m;
  m.nodes = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, {0.5f, 0, 0, 0, 0, 1.6f, 0, 1.0f, 0, 0, 0.5f, 0}};
  m.parents = {0, 1};
  m.levels = {{0, 2, 0, 1}};
  m.groups = {{0, 0}};
  m.parts = {{0, 0, 0, -1, 0}, {1, 0, 0, -1, 0}};
  m.geometry = {AssetKey{1, 2}};
  ModelSourceMaterial mat;
  mat.asset_type = 161;
  mat.word1 = uint32_t(kTestCubeFormat) << 11;
  m.materials = {mat};
  Bytes row;
  std::string error;
  EXPECT_TRUE(model_row_write(m, &row, &error)) << error;
  return row;
}

// A turn about x then y, the translation t.
Mat34 uimg_pose(float ax, float ay, float scale, Vec4 translation) {
  const float cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay);
  Mat34 m;
  m.r[0] = Vec4{cy * scale, sy * sx * scale, sy * cx * scale, translation.x};
  m.r[1] = Vec4{0, cx * scale, -sx * scale, translation.y};
  m.r[2] = Vec4{-sy * scale, cy * sx * scale, cy * cx * scale, translation.z};
  return m;
}

class UiModelGl : public TextGlFixture {
 protected:
  MeshDrawData* make_cube() {
    MeshDrawData* m = test_make_cube_mesh(&buffer_);
    EXPECT_TRUE(m);
    return m;
  }

  // Both models through the UI view, the overlay's items in sort order.
  void draw_scene(uint32_t width, uint32_t height, const char* golden) {
    start(width, height, 1 << 18);
    if (!dev_) return;
    gfx_reset_proshade_module();
    gfx_proshade_register();
    gfx_reset_mesh_layer();
    gfx_register_mesh_layer();
    tex_make_default_texture();
    g_uimg_mesh = make_cube();
    gfx_set_mesh_geometry_resolver(uimg_geometry);
    std::vector<DrawLayer> layers(kDrawLayers, DrawLayer{});
    DrawLayer* saved_layers = g_gfx_layers;
    g_gfx_layers = layers.data();
    ViewRecord view{};
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(0.8f, float(width) / float(height), 0.125f, 64.0f));
    gfx_reset_view_stack(&view);

    const Bytes row = uimg_row();
    // UI layer 0: depth tested, not written; the pointer writes depth.
    EXPECT_NE(ui_draw_posed_model(0, row.data(), 0x020010u, 0, uimg_pose(0.5f, 0.6f, 2.0f, Vec4{-1.5f, -0.8f, 10, 1}),
                                  Vec4{1.0f, 0.45f, 0.2f, 1}, nullptr),
              nullptr);
    EXPECT_NE(ui_draw_posed_model(kUiPointerLayer, row.data(), kPointerStateWord, 0,
                                  uimg_pose(-0.4f, 2.2f, 1.6f, Vec4{0.2f, -0.2f, 10, 1}), Vec4{0.7f, 1, 1, 5},
                                  nullptr),
              nullptr);
    std::vector<DrawItem> items;
    const uint8_t cls = gfx_proshade_class()->index;
    for (const DrawRecord* r = layers[kUiPointerItemLayer].lists[cls].first; r; r = r->next) {
      DrawItem item = {};
      item.set_record(r);
      item.key = DrawSortKey::make(r->order, cls);
      items.push_back(item);
    }
    ASSERT_EQ(items.size(), 4u);
    std::stable_sort(items.begin(), items.end(),
                     [](const DrawItem& first, const DrawItem& second) { return first.key.order() < second.key.order(); });
    ASSERT_EQ(gfx_proshade_submit(gfx_proshade_class(), items.data(), uint32_t(items.size())), 4u);
    ASSERT_EQ(gpu_begin_scene(dev_), GPU_OK);
    ASSERT_EQ(gpu_clear(dev_, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff101820, 1.0f, 0), GPU_OK);
    for (DrawItem& item : items) EXPECT_EQ(gfx_proshade_draw(gfx_proshade_class(), 0, &item, 1), 1);
    ASSERT_EQ(gpu_end_scene(dev_), GPU_OK);
    gl_expect_golden(read_back(), golden);

    gfx_reset_view_stack(nullptr);
    gfx_set_mesh_geometry_resolver(nullptr);
    g_gfx_layers = saved_layers;
    gfx_release_buffer(buffer_);
    gfx_reset_mesh_layer();
    gfx_reset_proshade_module();
    stop();
  }
  GpuBuffer* buffer_ = nullptr;
};

TEST_F(UiModelGl, ModelOnLayerZeroAndPointerAt1280x720) { draw_scene(1280, 720, "ui_model_layers_1280x720"); }
TEST_F(UiModelGl, ModelOnLayerZeroAndPointerAt1024x768) { draw_scene(1024, 768, "ui_model_layers_1024x768"); }

}  // namespace
