// A composite's items with their meshes on the gl device, compared with a
// golden image: a carrier of four items whose model key links a model of
// the model tool, its rows bound as the global load binds them, the items
// flown out from the carrier by the batch update and drawn through the
// lit-mesh class. Fixed seed and camera.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/memory/arena.h"
#include "data/archive_fixture.h"
#include "data/database/components.h"
#include "data/global_rows_fixture.h"
#include "fx/effects/composite.h"
#include "fx/particles/batch.h"
#include "fx/particles/system.h"
#include "render/draw/model_submit.h"
#include "render/lighting/level_lights.h"
#include "render/lighting/light_sets.h"
#include "render/mesh/layer.h"
#include "render/mesh/lit_mesh.h"
#include "render/mesh/material_components.h"
#include "render/mesh/mesh_records.h"
#include "render/mesh/model_records.h"
#include "render/textures/table.h"
#include "render/view/cameras.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"
#include "tools/model_builder/model_builder.h"

namespace {

// A small crate: opaque, depth tested and written, no culling.
const char* const kCrate = R"(
model crate
  material wood type 165 asset 1 1 layer 1 word 0x0201 state 0x030014 0x10000000
  node body
  box body wood 0.5 0.5 0.5
end
)";

class BatchItemsGl : public GlDeviceTest {
 protected:
  void SetUp() override {
    GlDeviceTest::SetUp();
    if (!dev) return;
    ASSERT_TRUE(test_prepare_model_rows_rendering(dev));
    ComponentSlot slot = {};
    gfx_component_lit_mesh_light_a(&slot);
    slot.begin(&slot, 1);
    ASSERT_NE(gfx_shader_pack(kMeshPackSlot), nullptr);
    layers = test_begin_model_rows_frame(256 * 1024, &saved_regions, &saved_layers);
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(1.0f, 1.0f, 1.0f, 40.0f));
    view.depth_min = 0.125f;
    view.depth_max = 0.9375f;
    gfx_build_view(&view);
    gfx_reset_view_stack(&view);
    saved_camera = g_game_camera;
    g_game_camera.cur.transform = view.camera;
    g_game_camera.prev.transform = view.camera;
    gfx_set_mesh_geometry_resolver(gfx_find_mesh_geometry);
    load_rows();
  }
  void TearDown() override {
    if (dev) {
      g_game_camera = saved_camera;
      fx_set_batch_item_sinks(nullptr);
      test_release_model_rows_rendering(saved_layers, saved_regions);
    }
    GlDeviceTest::TearDown();
  }
  void load_rows() {
    std::vector<model_builder::Model> models;
    model_builder::Tables tables;
    std::string error;
    ASSERT_TRUE(model_builder::parse_models(kCrate, "crate.model", &models, &error)) << error;
    ASSERT_TRUE(model_builder::build_tables(models, &tables, &error)) << error;
    Bytes file;
    AdbSource db;
    db.refs = {"rows.bin"};
    test_add_model_tables(tables, &db, &file);
    adb_set_record_type_owners(kMeshRecordOwners);
    adb_set_record_type_owners(kModelRecordOwners);
    test_attach_global_rows(db, file, &archive, &block);
  }

  std::unique_ptr<MemoryArchive> archive;
  AdbBlock block{};
  FrameRegions saved_regions;
  DrawLayer* layers = nullptr;
  DrawLayer* saved_layers = nullptr;
  ViewRecord view = {};
  GameCamera saved_camera;
};

TEST_F(BatchItemsGl, ACompositesItemsWithTheirMeshes) {
  if (!dev) return;
  const uint32_t crate = model_builder::model_link_key("crate").name;
  ASSERT_NE(fx_batch_item_sinks().model_for_key(crate), nullptr) << "the item key finds the model row";
  // Four items about the carrier, flying straight out at 1 unit a second,
  // 0.6 s old: no spin, no gravity, no fade yet.
  auto* c = static_cast<CompositeEffect*>(arena_alloc(sizeof(CompositeEffect), 16));
  std::memset(static_cast<void*>(c), 0, sizeof *c);
  c->max_time = 10;
  c->life_min = c->life_max = 2;
  c->fade_out_start = 1;
  c->item_emitter_scale = 1;
  for (TimedEmitter& t : c->item_emitters) t.start = 100;  // never
  c->item_emitter_last.start = 100;
  fx_compile_composite(c);
  c->life_scale = 0, c->speed_scale = 0, c->spin_scale = 0, c->spin_min = 0;
  c->speed_min = 1.0f;
  const Vec4 offsets[4] = {{0.8f, 0, 0, 0}, {-0.8f, 0, 0, 0}, {0, 0.8f, 0, 0}, {0, -0.8f, 0, 0}};
  const uint32_t keys[4] = {crate, crate, crate, crate};
  const BatchItemSet items{4, {0, 0, 0, 1}, offsets, keys};
  ParticleBatch b;
  fx_init_batch(&items, 1, &b, c, 7);
  Mat34 at;
  mat34_identity(&at);
  at.r[2].w = 8.0f;
  // Turned a little about x and y so the crates show two faces.
  const float cx = 0.94f, sx = 0.34f;
  at.r[1] = Vec4{0, cx, -sx, 0};
  at.r[2] = Vec4{0, sx, cx, 8.0f};
  fx_emit_batch_burst(&b, at, 0.6f, 0.58f, 7);
  fx_update_batch(&b, layers);

  g_gfx_light_slots.colour[2] = Vec4{0.8f, 0.6f, 0.3f, 1};
  g_gfx_scene.lighting_set = 0;
  std::vector<DrawItem> items_drawn;
  DrawClassRecord* lit = gfx_lit_mesh_class();
  for (uint32_t l = 0; l < kDrawLayers; ++l)
    for (const DrawRecord* r = layers[l].lists[lit->index].first; r; r = r->next) {
      DrawItem item = {};
      item.set_record(const_cast<DrawRecord*>(r));
      item.key = DrawSortKey::make(127, lit->index);
      items_drawn.push_back(item);
    }
  ASSERT_EQ(items_drawn.size(), 4u) << "one mesh an item";
  EXPECT_EQ(gfx_lit_mesh_submit(lit, items_drawn.data(), uint32_t(items_drawn.size())), items_drawn.size());
  ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff101018, 1.0f, 0), GPU_OK);
  for (DrawItem& item : items_drawn) EXPECT_EQ(gfx_lit_mesh_draw_routine(lit, item.key.slot(), &item, 1), 1);
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  expect_golden(read_back_buffer(), "fx_batch_item_meshes");
  expect_clean();
}

}  // namespace
