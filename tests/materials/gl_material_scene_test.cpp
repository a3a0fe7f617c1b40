// The lit mesh material kind on the gl device, compared with golden images:
// a ball, a ground and a post from the model tool, with checker textures of
// their own rows, bound as the global load binds them, then emitted,
// collected, submitted, sorted and dispatched as the frame does: the
// colour-map slot, and the uniform-colour slots in each of their modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "core/memory/arena.h"
#include "core/anim/model_instances.h"
#include "data/archive_fixture.h"
#include "data/database/components.h"
#include "materials/classes.h"
#include "materials/emit.h"
#include "materials/keys.h"
#include "materials/submit.h"
#include "materials/scroll_layers.h"
#include "platform/gpu/gpu_gl.h"
#include "render/draw/layer_passes.h"
#include "render/draw/model_submit.h"
#include "render/draw/records.h"
#include "render/draw_fixture.h"
#include "render/lighting/light_sets.h"
#include "render/mesh/layer.h"
#include "render/mesh/lit_mesh.h"
#include "render/mesh/material_emit.h"
#include "render/mesh/mesh_records.h"
#include "render/mesh/model_records.h"
#include "render/textures/builtin.h"
#include "render/textures/records.h"
#include "render/textures/table.h"
#include "data/global_rows_fixture.h"
#include "support/gpu_gl_fixture.h"
#include "support/image_builder.h"
#include "support/renderer_state.h"
#include "tools/model_builder/model_builder.h"

namespace {

constexpr uint32_t kTexNs = 0x54455854u;  // the checker textures' link namespace
constexpr AssetKey kBallLink{kTexNs, 1}, kGroundLink{kTexNs, 2}, kNormalLink{kTexNs, 3};
// A pale specular map and a sky of warm and cool squares for the scroll layer.
constexpr AssetKey kSheenLink{kTexNs, 4}, kSkyLink{kTexNs, 5};

// Opaque with depth test and write, no culling; textured lit materials
// without normals, and an untextured one that draws only in a uniform colour.
const char* const kScene = R"(
model mat_scene
  material ball type 47 asset 0x4D415453 1 texture 0x54455854 1 layer 1 state 0x030014 0x10000000
  material ground type 47 asset 0x4D415453 2 texture 0x54455854 2 layer 1 state 0x030014 0x10000000
  material post type 47 asset 0x4D415453 3 layer 1 state 0x030014 0x10000000
  node root
  node ball_at parent root at -0.2 0.7 0
  node post_at parent root at 0.9 0.6 0.3
  box root ground 6 0.1 6
  sphere ball_at ball 0.7 segments 16
  box post_at post 0.3 1.2 0.3
end
)";

class GlMaterialScene : public GlDeviceTest {
 protected:
  void SetUp() override {
    GlDeviceTest::SetUp();
    if (!dev) return;
    ASSERT_TRUE(render_attach_device(dev));
    reset_global_database();
    gfx_clear_draw_classes();
    gfx_clear_material_types();
    gfx_reset_mesh_layer();
    gfx_reset_lit_mesh_class();
    mat_reset_classes();
    gfx_reset_mesh_records();
    gfx_reset_model_records();
    tex_reset_row_refs();
    gfx_set_mesh_pack_source(gfx_builtin_mesh_pack());
    tex_table_init(kTexFirstDynamicId);
    tex_make_default_texture();
    for (void (*init)(ComponentSlot*) : {mat_lit_component_init, mat_unlit_component_init}) {
      ComponentSlot slot = {};
      init(&slot);
      slot.begin(&slot, 1);
    }
    ASSERT_NE(g_material_classes[MAT_KIND_LIT].draw.index, kDrawClassUnregistered);
    saved_regions = g_gfx_frame_regions;
    uint8_t* region = static_cast<uint8_t*>(arena_alloc(64 * 1024, 16));
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + 64 * 1024};
    layers = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer) * kDrawLayers, 16));
    saved_layers = g_gfx_layers;
    g_gfx_layers = layers;
    // Above and behind the ball, looking down by about 22 degrees.
    view = test_view(0.5f, 30.0f);
    const float s = 0.375f, c = 0.927f;
    view.camera.r[1] = Vec4{0, c, -s, 1.7f};
    view.camera.r[2] = Vec4{0, s, c, -2.4f};
    gfx_build_view(&view);
    gfx_reset_view_stack(&view);
    saved_set = g_gfx_scene.lighting_set;
    saved_lighting = g_gfx_scene.sets[0];
    g_gfx_scene.lighting_set = 0;
    ViewLighting& l = g_gfx_scene.sets[0];
    l.fog.kind = GFX_FOG_NONE;
    l.fog.colour = Vec4{0.9f, 0.5f, 0.2f, 1};
    l.ambient[0] = Vec4{0.4f, 0.7f, 1.0f, 1};
    l.scale_b = 1.0f;
    gfx_set_mesh_geometry_resolver(gfx_find_mesh_geometry);
    load_rows();
  }
  void TearDown() override {
    if (dev) {
      gfx_set_mesh_geometry_resolver(nullptr);
      g_gfx_scene.sets[0] = saved_lighting;
      g_gfx_scene.lighting_set = saved_set;
      gfx_reset_mesh_records();
      gfx_reset_model_records();
      reset_global_database();
      tex_reset_row_refs();
      g_gfx_layers = saved_layers;
      gfx_reset_view_stack(nullptr);
      g_gfx_frame_regions = saved_regions;
      gfx_set_mesh_pack_source(nullptr);
      mat_reset_classes();
      gfx_reset_lit_mesh_class();
      gfx_reset_mesh_layer();
      gfx_clear_draw_classes();
      gfx_clear_material_types();
      render_detach_device();
    }
    GlDeviceTest::TearDown();
  }
  // The checker textures and the tool's rows as one database, bound as the
  // global load binds it.
  // With `normal_map`, also a flat normal map's rows under kNormalLink;
  // with `reflection`, the sheen and sky maps' too.
  void load_rows(const char* text = kScene, const char* name = "mat_scene", bool normal_map = false,
                 bool reflection = false) {
    std::vector<model_builder::Model> models;
    model_builder::Tables tables;
    std::string error;
    ASSERT_TRUE(model_builder::parse_models(text, std::string(name) + ".model", &models, &error)) << error;
    ASSERT_TRUE(model_builder::build_tables(models, &tables, &error)) << error;
    Bytes file;
    AdbSource db;
    db.refs = {"rows.bin"};
    test_add_checker_texture_rows(kBallLink, 0xffe8e8e8u, 0xff3050c0u, &db, &file);
    test_add_checker_texture_rows(kGroundLink, 0xff60a040u, 0xff205020u, &db, &file);
    if (normal_map) test_add_checker_texture_rows(kNormalLink, 0x80ff8000u, 0x80ff8000u, &db, &file);
    if (reflection) {
      test_add_checker_texture_rows(kSheenLink, 0xffd0d0d0u, 0xffa0a0a0u, &db, &file);
      test_add_checker_texture_rows(kSkyLink, 0xfff0a040u, 0xff40a0f0u, &db, &file);
    }
    test_add_model_tables(tables, &db, &file, true);
    adb_set_record_type_owners(kTextureRecordOwners);
    adb_set_record_type_owners(kMeshRecordOwners);
    adb_set_record_type_owners(kModelRecordOwners);
    test_attach_global_rows(db, file, &archive, &block, true);
    if (HasFatalFailure()) return;
    const AdbSpan row = adb_row_column_span(
        adb_find_linked_model(kModelLinkNamespace, model_builder::model_link_key(name).name), 0, &g_global_db);
    model = row.data;
    ASSERT_NE(model, nullptr);
  }

  // How the frame changes the emitted records before collecting them: the
  // instance flags (a ^ b) of the ball and post and of the ground, and the
  // key fields every record gains.
  struct Frame {
    uint8_t ball_flags = 0, ground_flags = 0;
    uint64_t key_fields = 0;
  };

  // Emits, collects (with the kind's submit), sorts and dispatches the
  // scene; `slots` counts the kept items per slot.
  GlImage draw(const Frame& frame, std::map<uint32_t, int>* slots, int parts = 3) {
    std::memset(static_cast<void*>(layers), 0, sizeof(DrawLayer) * kDrawLayers);
    ModelInstanceRecord instance = {};
    mat34_identity(&instance.world);
    instance.previous_world = instance.world;
    gfx_submit_model_instances(0, layers, model, &instance, 1, 0);
    const MaterialClass& lit = g_material_classes[MAT_KIND_LIT];
    int records = 0;
    for (DrawRecord* h = layers[1].lists[lit.draw.index].first; h; h = h->next, records++) {
      auto* r = reinterpret_cast<MeshDrawRecord*>(h);
      const bool ground = r->base.sphere.y < 0.1f;
      r->instance_flags_a = ground ? frame.ground_flags : frame.ball_flags;
      r->permutation_key |= frame.key_fields;
    }
    EXPECT_EQ(records, parts) << "one record a part";
    gfx_count_layer_records(layers, kDrawLayers);
    DrawItem items[8];
    DrawItem* end = gfx_collect_layer(&view, items, nullptr, &layers[1], g_gfx_layer_modes[1], kSize, kSize,
                                      GFX_RECORD_COLOUR, GFX_RECORD_COLOUR);
    gfx_sort_items(items, end, g_gfx_layer_modes[1]);
    slots->clear();
    for (DrawItem* i = items; i != end; ++i) (*slots)[i->key.slot()]++;
    EXPECT_EQ(gpu_begin_scene(dev), GPU_OK);
    EXPECT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff101018, 1.0f, 0), GPU_OK);
    gfx_dispatch_items(items, end);
    EXPECT_EQ(gpu_end_scene(dev), GPU_OK);
    return read_back_buffer();
  }

  std::unique_ptr<MemoryArchive> archive;
  AdbBlock block{};
  const uint8_t* model = nullptr;
  FrameRegions saved_regions;
  DrawLayer* layers = nullptr;
  DrawLayer* saved_layers = nullptr;
  ViewRecord view;
  int8_t saved_set = 0;
  ViewLighting saved_lighting;
};

// The first view's sun from the upper right behind the camera, warm, over a
// cool ambient.
ViewLighting& sun_from_upper_right() {
  ViewLighting& l = g_gfx_scene.sets[0];
  const float k = 1.0f / std::sqrt(7.25f);
  mat34_identity(&l.light_matrix);
  l.light_matrix.r[0].z = -k;
  l.light_matrix.r[1].z = -2.0f * k;
  l.light_matrix.r[2].z = 1.5f * k;
  l.light_colour[1] = Vec4{1.0f, 0.95f, 0.85f, 1};
  l.ambient[1] = Vec4{0.2f, 0.2f, 0.3f, 1};
  return l;
}

TEST_F(GlMaterialScene, TheColourMapSlotAndTheUniformColourModes) {
  if (!dev) return;
  using matkey::kSunLight;
  struct Case {
    const char* golden;
    Frame frame;
    float brightness;
    std::map<uint32_t, int> slots;
  } cases[] = {
      // The untextured post has no slot outside a uniform colour.
      {"mat_scene_colour_map", {}, 1.0f, {{3, 2}}},
      // Lit parts in the lit uniform colour: the textured ones take the
      // ambient colour, the post (slot 0 has no ambient) the brightness.
      {"mat_scene_lit_uniform", {kInstanceLitUniform, kInstanceLitUniform, kSunLight}, 1.0f, {{0, 1}, {5, 2}}},
      // Flat colour for the ball and post: the fog colour; the ground as it is.
      {"mat_scene_flat", {kInstanceFlat, 0, 0}, 1.0f, {{0, 2}, {3, 1}}},
      // Half brightness: every unlit part takes it.
      {"mat_scene_brightness", {}, 0.5f, {{0, 1}, {5, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    g_gfx_scene.sets[0].scale_b = c.brightness;
    std::map<uint32_t, int> slots;
    const GlImage image = draw(c.frame, &slots);
    EXPECT_EQ(slots, c.slots);
    expect_golden(image, c.golden);
  }
  expect_clean();
}

// A rim-lit ball as the model tool writes it: the rim-light kind's rows
// (colour and normal maps), its slot with the sun ramp, drawn through the
// rim kind with the level's rim block.
const char* const kRimScene = R"(
model rim_scene
  material hull type 164 asset 0x4D415453 4 texture 0x54455854 1 normal 0x54455854 3 layer 1 state 0x030014 0x10000000
  node root
  node ball_at parent root at 0 0.7 0
  sphere ball_at hull 0.7 segments 16
end
)";

TEST_F(GlMaterialScene, ARimLitBallFromTheModelTool) {
  if (!dev) return;
  ComponentSlot slot = {};
  mat_rim_component_init(&slot);
  slot.begin(&slot, 1);
  const MaterialClass& rim = g_material_classes[MAT_KIND_RIM];
  ASSERT_NE(rim.draw.index, kDrawClassUnregistered);
  reset_global_database();
  load_rows(kRimScene, "rim_scene", true);
  if (HasFatalFailure()) return;
  sun_from_upper_right();
  std::memset(static_cast<void*>(layers), 0, sizeof(DrawLayer) * kDrawLayers);
  ModelInstanceRecord instance = {};
  mat34_identity(&instance.world);
  instance.previous_world = instance.world;
  gfx_submit_model_instances(0, layers, model, &instance, 1, 0);
  ASSERT_NE(layers[1].lists[rim.draw.index].first, nullptr) << "the ball's record";
  gfx_count_layer_records(layers, kDrawLayers);
  DrawItem items[4];
  DrawItem* end = gfx_collect_layer(&view, items, nullptr, &layers[1], g_gfx_layer_modes[1], kSize, kSize,
                                    GFX_RECORD_COLOUR, GFX_RECORD_COLOUR);
  gfx_sort_items(items, end, g_gfx_layer_modes[1]);
  ASSERT_EQ(end - items, 1);
  EXPECT_EQ(items[0].key.slot(), 0u) << "rim slot 0: colour, normal map, highlight, sun ramp";
  EXPECT_EQ(gpu_begin_scene(dev), GPU_OK);
  EXPECT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff101018, 1.0f, 0), GPU_OK);
  gfx_dispatch_items(items, end);
  EXPECT_EQ(gpu_end_scene(dev), GPU_OK);
  const GlImage image = read_back_buffer();
  expect_golden(image, "mat_scene_rim_ball");
  // Where the ball's surface turns away from the camera the rim light
  // shows in its own colour's order (blue, red, green), far brighter than
  // the middle, which faces the camera.
  const uint8_t* edge = image.at(28, 40);
  const uint8_t* middle = image.at(34, 33);
  EXPECT_GT(edge[2], edge[0]);
  EXPECT_GT(edge[0], edge[1]);
  for (int i = 0; i < 3; i++) EXPECT_GT(edge[i], middle[i] + 60) << i;
  expect_clean();
}

// A reflecting ball on a reflecting ground as the model tool writes them
// (colour, normal and specular maps, a scroll-layer reflection), drawn
// through the lit kind's own slot lookup: the pack's normal- and
// specular-mapped layered slot serves them, and the sky of the layer an
// override row sets shows at grazing angles and scrolls with the layer.
const char* const kReflectScene = R"(
model reflect_scene
  material ground type 47 asset 0x4D415453 5 texture 0x54455854 2 shine 0xFF404040 8 normal 0x54455854 3 specmap 0x54455854 4 reflect 2 0.8 layer 1 state 0x030014 0x10000000
  material ball type 47 asset 0x4D415453 6 texture 0x54455854 1 shine 0xFF404040 8 normal 0x54455854 3 specmap 0x54455854 4 reflect 1.5 1 layer 1 state 0x030014 0x10000000
  node root
  node ball_at parent root at -0.2 0.7 0
  box root ground 6 0.1 6
  sphere ball_at ball 0.7 segments 16
end
)";

TEST_F(GlMaterialScene, AModelReflectsTheLevelsScrollLayer) {
  if (!dev) return;
  reset_global_database();
  load_rows(kReflectScene, "reflect_scene", true, true);
  if (HasFatalFailure()) return;
  ViewLighting& l = sun_from_upper_right();
  l.scale_a = 1.0f;
  // No fog: the fogged pairs that serve the key leave the colour as it is.
  const ViewFog none = {GFX_FOG_NONE, {0.9f, 0.5f, 0.2f, 1}, 1e30f, 1e30f};
  gfx_set_view_depth_params(none, 1);
  // The sky in the texture table, as the built-in textures are; the
  // level's override: layer 1 (the colour-mapped materials') takes it at
  // twice its size per unit, drifting along u.
  const uint64_t sky_key = tex_key64(kSkyLink);
  TextureRef* sky_ref = tex_row_texture(&g_global_db, tex_find_by_key(&g_global_db, sky_key));
  ASSERT_NE(sky_ref, nullptr);
  ASSERT_NE(tex_register_slot_key(sky_ref, sky_key), nullptr);
  const ScrollLayer saved[kScrollLayerCount] = {g_scroll_layers[0], g_scroll_layers[1]};
  ScrollOverrideSource sky;
  sky.texture = kSkyLink;
  sky.values = {0.5f, 0.5f, 0.25f, 0.0f, -1000.0f, -1000.0f, -1000.0f};
  const Bytes over = scroll_override_bytes(ScrollOverrideSource{}, sky);
  ScrollLayerBlock blocks[kScrollLayerCount] = {};
  mat_fill_state_blocks(over.data(), uint32_t(over.size()), &g_global_db, blocks);
  ASSERT_TRUE(blocks[1].flags & kScrollBlockTextureSet) << "the sky resolves through its link";
  auto scroll_to = [&](float seconds) {
    for (int i = 0; i < kScrollLayerCount; i++) {
      mat_merge_state_blocks(&g_scroll_layers[i].block, blocks[i], g_scroll_default_blocks[i]);
      g_scroll_layers[i].time = seconds;
      mat_refresh_scroll_layer(&g_scroll_layers[i]);
    }
  };
  struct Shot {
    float seconds;
    GlImage image;
  } shots[] = {{0.0f, {}}, {1.0f, {}}};
  for (Shot& shot : shots) {
    scroll_to(shot.seconds);
    std::map<uint32_t, int> slots;
    shot.image = draw(Frame{}, &slots, 2);
    EXPECT_EQ(slots, (std::map<uint32_t, int>{{84, 2}})) << "lit slot 84: normal and specular maps, layered reflection";
  }
  expect_golden(shots[0].image, "mat_scene_reflecting_model");
  // A quarter turn of the layer later the far ground, seen at a grazing
  // angle, shows another part of the sky; the near ground, seen from
  // above, barely reflects.
  auto differs = [&](uint32_t x_value, uint32_t y_value) {
    const uint8_t* a = shots[0].image.at(x_value, y_value);
    const uint8_t* b = shots[1].image.at(x_value, y_value);
    int d = 0;
    for (int i = 0; i < 3; i++) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
    return d;
  };
  int far = 0, near = 0;
  for (uint32_t x = 4; x < kSize - 4; x++) far = std::max(far, differs(x, 34)), near = std::max(near, differs(x, kSize - 2));
  EXPECT_GT(far, 40) << "the far ground's reflection moves with the layer";
  EXPECT_LT(near, far / 2) << "the near ground faces the eye: little reflection";
  for (int i = 0; i < kScrollLayerCount; i++) g_scroll_layers[i] = saved[i];
  expect_clean();
}

}  // namespace
