// A model of the model tool on the gl device, compared with golden images:
// three nodes and two lit-mesh materials (kinds 1 and 2), its rows bound by
// the mesh and model owners, posed at two frames and drawn through the
// lit-mesh class.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/memory/arena.h"
#include "core/anim/model_instances.h"
#include "data/archive_fixture.h"
#include "data/database/components.h"
#include "draw_fixture.h"
#include "platform/gpu/gpu_gl.h"
#include "render/draw/model_submit.h"
#include "render/lighting/light_sets.h"
#include "render/lighting/level_lights.h"
#include "render/mesh/layer.h"
#include "render/mesh/lit_mesh.h"
#include "render/mesh/material_components.h"
#include "render/mesh/mesh_records.h"
#include "render/mesh/model_records.h"
#include "render/textures/table.h"
#include "support/disk_archive.h"
#include "data/global_rows_fixture.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"
#include "tools/model_builder/model_builder.h"

namespace {

// Opaque with depth test and write, no culling; the mesh pack's pair 4.
const char* const kTotem = R"(
model totem
  material stone type 165 asset 1 1 layer 1 word 0x0201 state 0x030014 0x10000000
  material band type 166 asset 1 1 layer 1 word 0x0502 state 0x030014 0x10000000
  node base
  node middle parent base at 0 0.9 0
  node top parent middle at 0 0.8 0
  cylinder base stone 0.6 0.8 segments 16
  box middle band 1.4 0.3 0.5
  sphere top stone 0.4 segments 12
  extrude middle band 0.2 -0.2 -0.3 0.2 -0.3 0 0.5
end
)";

class GlModelRows : public GlDeviceTest {
 protected:
  void SetUp() override {
    GlDeviceTest::SetUp();
    if (!dev) return;
    ASSERT_TRUE(test_prepare_model_rows_rendering(dev));
    test_begin_lit_mesh_kinds();
    ASSERT_NE(gfx_shader_pack(kMeshPackSlot), nullptr);
    layers = test_begin_model_rows_frame(64 * 1024, &saved_regions, &saved_layers);
    view = test_view(1.0f, 21.0f);
    view.camera.r[1].w = 1.0f;
    view.camera.r[2].w = -1.6f;
    gfx_build_view(&view);
    gfx_reset_view_stack(&view);
    gfx_set_mesh_geometry_resolver(gfx_find_mesh_geometry);
    load_rows();
  }
  void TearDown() override {
    if (dev) test_release_model_rows_rendering(saved_layers, saved_regions);
    GlDeviceTest::TearDown();
  }
  // The tool's rows as one database, bound as the global load binds it.
  void load_rows() {
    test_attach_model_text(kTotem, "totem.model", &archive, &block);
    if (HasFatalFailure()) return;
    const AdbSpan row = adb_row_column_span(
        adb_find_linked_model(kModelLinkNamespace, model_builder::model_link_key("totem").name), 0, &g_global_db);
    model = row.data;
    ASSERT_NE(model, nullptr);
  }
  // The model posed with the middle turned by `angle` about y and the top
  // raised by `lift`, drawn through the lit-mesh class.
  GlImage draw(float angle, float lift) {
    Mat34 pose[3];
    for (Mat34& m : pose) mat34_identity(&m);
    pose[1].r[0].x = std::cos(angle), pose[1].r[0].z = std::sin(angle);
    pose[1].r[2].x = -std::sin(angle), pose[1].r[2].z = std::cos(angle);
    pose[1].r[1].w = 0.9f;
    pose[2].r[1].w = 0.8f + lift;
    ModelInstanceRecord instance = {};
    mat34_identity(&instance.world);
    instance.previous_world = instance.world;
    instance.pose = pose;
    std::memset(layers, 0, sizeof(DrawLayer) * kDrawLayers);
    gfx_submit_model_instances(0, layers, model, &instance, 1, 0);
    EXPECT_EQ(test_draw_lit_mesh_layers(dev, layers, 0xff000000u), 4u) << "one record a part";
    return read_back_buffer();
  }

  std::unique_ptr<MemoryArchive> archive;
  AdbBlock block{};
  const uint8_t* model = nullptr;
  FrameRegions saved_regions;
  DrawLayer* layers = nullptr;
  DrawLayer* saved_layers = nullptr;
  ViewRecord view;
};

TEST_F(GlModelRows, AToolModelPosedAtTwoFrames) {
  if (!dev) return;
  // Slot 2: a flat colour for the stone; slot 5: the kind-2 ramp for the bands.
  g_gfx_light_slots.colour[2] = Vec4{0.8f, 0.6f, 0.3f, 1};
  g_gfx_light_slots.enable_mask = 1u << 5;
  g_gfx_light_slots.rows[5][0] = Vec4{2, -0.5f, 2, -1.5f};
  g_gfx_light_slots.rows[5][1] = Vec4{0.1f, 0.1f, 0.6f, 1};
  g_gfx_light_slots.rows[5][2] = Vec4{0.2f, 0.7f, 0.9f, 1};
  g_gfx_light_slots.rows[5][3] = Vec4{1, 1, 1, 1};
  const ViewFog fog = {GFX_FOG_LINEAR, {0.5f, 0.5f, 0.6f, 1}, 20, 21};
  gfx_set_view_depth_params(fog, 15);
  g_gfx_scene.lighting_set = 0;
  const GlImage rest = draw(0, 0);
  const GlImage turned = draw(0.7f, 0.3f);
  uint32_t covered = 0, differ = 0;
  for (uint32_t y = 0; y < rest.height; y++)
    for (uint32_t x = 0; x < rest.width; x++) {
      covered += rest.argb(x, y) != 0xff000000u;
      differ += rest.argb(x, y) != turned.argb(x, y);
    }
  EXPECT_GT(covered, rest.width * rest.height / 20) << "the model covers part of the view";
  EXPECT_GT(differ, 0u) << "the pose moves its parts";
  expect_golden(rest, "model_rows_rest");
  expect_golden(turned, "model_rows_turned");
  expect_clean();
}

}  // namespace
