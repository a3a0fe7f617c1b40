// The mesh materials' own packs on the gl device, compared with golden
// images: a lit sphere and ground drawn through lit-mesh slots 0, 1, 3 and 6
// under lighting slots, the same meshes' depth through the mesh layer, the
// building ladder at four distances with blended backdrop layers, and
// ProShade pair 24 at a fixed time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "data/database/components.h"
#include "../draw_fixture.h"
#include "platform/gpu/gpu_gl.h"
#include "render/mesh/building.h"
#include "render/device/gpu_buffer.h"
#include "render/shaders/proshade_effect.h"
#include "render/shaders/families.h"
#include "render/draw/layer_passes.h"
#include "render/lighting/light_sets.h"
#include "render/lighting/level_lights.h"
#include "render/mesh/lit_mesh.h"
#include "render/mesh/material_components.h"
#include "render/mesh/layer.h"
#include "render/device/state_shadow.h"
#include "render/textures/table.h"
#include "render/device/vertex_format.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"

namespace {

constexpr uint8_t kMeshFormat = 14;  // position, texture coordinates

// The vertices are copied into the buffer as raw bytes, so the order of the fields must match
// vertex format 14. One vertex is five floats, 20 bytes.
struct MeshVertex {
  float x, y, z, u, v;
};

// A unit sphere of latitude rings, as a triangle list; u runs from the
// bottom (0) to the top (1).
std::vector<MeshVertex> gmm_sphere() {
  // 8 rings x 12 sectors x 2 triangles gives 192 triangles, or 576 vertices without an index
  // buffer.
  const int rings = 8, sectors = 12;
  auto at = [&](int row, int size) {
    // Row 0 gives y = -1 and row 8 gives y = 1. Sector 12 falls on sector 0 again but keeps its
    // own v of 1, so the texture does not run backwards across the seam.
    const float a = 3.14159265f * float(row) / rings, b = 6.2831853f * float(size) / sectors;
    return MeshVertex{std::sin(a) * std::cos(b), -std::cos(a), std::sin(a) * std::sin(b), float(row) / rings,
                      float(size) / sectors};
  };
  std::vector<MeshVertex> out;
  for (int r = 0; r < rings; r++)
    for (int s = 0; s < sectors; s++) {
      // At the bottom ring a and d are the same point, and at the top b and c practically are, so
      // one triangle of each such quad has no area and draws nothing.
      const MeshVertex a = at(r, s), b = at(r + 1, s), c = at(r + 1, s + 1), d = at(r, s + 1);
      out.insert(out.end(), {a, b, c, a, c, d});
    }
  return out;
}

// The sphere with normals (format 17: position, normal, texture
// coordinates).
struct NormalVertex {
  float x, y, z, nx, ny, nz, u, v;
};
// On a unit sphere around the origin the position is also the outward normal, so x, y, z are
// written twice.
std::vector<NormalVertex> gmm_normal_sphere() {
  std::vector<NormalVertex> out;
  for (const MeshVertex& v : gmm_sphere()) out.push_back({v.x, v.y, v.z, v.x, v.y, v.z, v.u, v.v});
  return out;
}

std::vector<MeshVertex> gmm_ground() {
  // The corners lie sqrt(32), about 5.66, from the centre, which is why the fixture gives the
  // ground a bounding radius of 5.7.
  const MeshVertex a{-4, 0, -4, 0, 0}, b{-4, 0, 4, 0, 1}, c{4, 0, 4, 1, 1}, d{4, 0, -4, 1, 0};
  return {a, b, c, a, c, d, a, c, b, a, d, c};  // both windings
}

// Without a device SetUp returns early and nothing is built. Each test therefore checks dev first,
// and TearDown skips its own cleanup.
class GlMeshMaterials : public GlDeviceTest {
 protected:
  void SetUp() override {
    GlDeviceTest::SetUp();
    if (!dev) return;
    ASSERT_TRUE(render_attach_device(dev));
    // The registries are global, so they are emptied before the lit-mesh component registers its
    // class, and emptied again in TearDown.
    gfx_clear_draw_classes();
    gfx_clear_material_types();
    gfx_reset_mesh_layer();
    gfx_reset_lit_mesh_class();
    // The pack source is set before begin runs; the assertion after begin checks that the mesh
    // pack is in its slot.
    gfx_set_mesh_pack_source(gfx_builtin_mesh_pack());
    tex_table_init(kTexFirstDynamicId);
    tex_make_default_texture();
    ComponentSlot slot = {};
    gfx_component_lit_mesh_light_a(&slot);
    slot.begin(&slot, 1);
    ASSERT_NE(gfx_shader_pack(kMeshPackSlot), nullptr);
    // The global frame regions are saved and then pointed at a private 64 KB block, so the records
    // of a test use memory from the arena. TearDown puts the saved ones back.
    saved_regions = g_gfx_frame_regions;
    uint8_t* region = static_cast<uint8_t*>(arena_alloc(64 * 1024, 16));
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + 64 * 1024};
    layer = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer), 16));
    // A zeroed layer is one whose record lists are all empty.
    std::memset(layer, 0, sizeof *layer);
    view = test_view(1.0f, 21.0f);
    // The camera is raised to y = 0.6 and moved back to z = -3.2, in front of the meshes near the
    // origin. The view is built after this change so that its matrices include it.
    view.camera.r[1].w = 0.6f;
    view.camera.r[2].w = -3.2f;
    gfx_build_view(&view);
    gfx_reset_view_stack(&view);
    sphere = make_mesh(gmm_sphere(), 1, Vec4{0, 0, 0, 1});
    ground = make_mesh(gmm_ground(), 2, Vec4{0, 0, 0, 5.7f});
  }
  void TearDown() override {
    if (dev) {
      g_gfx_pass_state.render_mode = 0;
      g_gfx_scene.lighting_set = kNoLightingSet;
      std::memset(&g_gfx_light_slots, 0, sizeof g_gfx_light_slots);
      // The buffers belong to the device, so they are released before it is detached. Mesh
      // structures need no such step, as they live in the arena.
      for (GpuBuffer* b : buffers) gfx_release_buffer(b);
      gfx_reset_view_stack(nullptr);
      g_gfx_frame_regions = saved_regions;
      gfx_set_mesh_pack_source(nullptr);
      gfx_reset_lit_mesh_class();
      gfx_reset_mesh_layer();
      gfx_clear_draw_classes();
      gfx_clear_material_types();
      render_detach_device();
    }
    GlDeviceTest::TearDown();
  }
  template <typename V>
  MeshDrawData* make_mesh(const std::vector<V>& items, uint16_t id, Vec4 sphere_, uint8_t format = kMeshFormat) {
    auto* m = static_cast<MeshDrawData*>(arena_alloc(sizeof(MeshDrawData), 16));
    std::memset(static_cast<void*>(m), 0, sizeof *m);
    // The vertices form a plain triangle list, so three make one primitive. The count is 16 bits
    // wide, which limits a mesh to 65535 triangles.
    m->primitive_count = uint16_t(items.size() / 3);
    m->primitive_type = GPU_PT_TRIANGLELIST;
    // The format has to describe V. The default suits MeshVertex; meshes of NormalVertex pass 17.
    m->vertex_format = format;
    m->mesh_id = id;
    m->decode_scale = Vec4{1, 1, 1, 1};
    m->sphere = sphere_;
    // The box is a cube with the sphere's radius as its half size, so it encloses the sphere.
    m->box_scale = Vec4{sphere_.w, sphere_.w, sphere_.w, 0};
    auto* set = static_cast<VertexBufferSet*>(arena_alloc(sizeof(VertexBufferSet), 16));
    std::memset(set, 0, sizeof *set);
    set->count = 1;
    const uint32_t bytes = uint32_t(items.size() * sizeof(V));
    set->streams[0].buffer = gfx_create_vertex_buffer(bytes, nullptr, nullptr);
    void* p = gfx_lock_buffer(set->streams[0].buffer, 0, bytes);
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and the copy is skipped by the null check.
    EXPECT_TRUE(p);
    if (p) std::memcpy(p, items.data(), bytes);
    gfx_unlock_buffer(set->streams[0].buffer);
    set->streams[0].stride = sizeof(V);
    // Remembered for TearDown, which releases each buffer once.
    buffers.push_back(set->streams[0].buffer);
    m->streams = set;
    return m;
  }
  // One record of the mesh at (x, y, z) in `light_slot`; its item after the
  // class's submit.
  DrawItem lit_item(MeshDrawData* mesh, float x_value, float y_value, float z_value, uint8_t kind, uint8_t light_slot) {
    LitMeshPart part = {};
    part.mesh = mesh;
    mat34_identity(&part.world);
    part.world.r[0].w = x_value, part.world.r[1].w = y_value, part.world.r[2].w = z_value;
    part.previous_world = part.world;
    // Opaque, depth test and write, no culling; vertex format and pair.
    part.words = DrawStateWords{0x030014u, uint32_t(kMeshFormat) << 11 | 4u << 26};
    part.kind = kind;
    // The instance transform is the identity, so the part's own translation alone places the mesh.
    LitMeshInstance inst = {};
    mat34_identity(&inst.world);
    mat34_identity(&inst.previous_world);
    inst.texture_id = 1;
    // This queues the record in the fixture's layer, under the list of the lit-mesh class; the
    // count returned is the number of records added.
    EXPECT_EQ(gfx_submit_lit_mesh(&part, 1, layer, 127, &inst, 1, light_slot), 1u);
    DrawItem item = {};
    // The list grows with each call in a test, so the record just queued is the last one.
    item.set_record(layer->lists[gfx_lit_mesh_class()->index].last);
    item.key = DrawSortKey::make(127, gfx_lit_mesh_class()->index);
    // Submit settles the final key: a lit-mesh slot in the colour pass, or the mesh layer's class
    // when the render mode is 1. The render mode must therefore be set before this helper is
    // called.
    EXPECT_EQ(gfx_lit_mesh_submit(gfx_lit_mesh_class(), &item, 1), 1u);
    return item;
  }

  FrameRegions saved_regions;
  DrawLayer* layer = nullptr;
  ViewRecord view;
  std::vector<GpuBuffer*> buffers;
  MeshDrawData* sphere = nullptr;
  MeshDrawData* ground = nullptr;
};

TEST_F(GlMeshMaterials, LitSphereAndGroundThroughFourSlots) {
  if (!dev) return;
  // Slot 0: a flat light colour; slot 1: fogged; slot 3: the kind-2 ramp;
  // slot 6: the faded texture (the default texture).
  g_gfx_light_slots.colour[2] = Vec4{0.9f, 0.3f, 0.1f, 1};
  // The light slot is the bit number in these masks. Slot 4 has its flag bit set and draws fogged,
  // slot 5 is enabled and uses its four rows, and slot 2 has neither bit and draws its flat
  // colour.
  g_gfx_light_slots.flag_mask = 1u << 4;
  g_gfx_light_slots.colour[4] = Vec4{0.2f, 0.8f, 0.3f, 1};
  g_gfx_light_slots.enable_mask = 1u << 5;
  g_gfx_light_slots.rows[5][0] = Vec4{2, -0.5f, 2, -1.5f};  // ramps over the sphere's height
  g_gfx_light_slots.rows[5][1] = Vec4{0.1f, 0.1f, 0.6f, 1};
  g_gfx_light_slots.rows[5][2] = Vec4{0.2f, 0.7f, 0.9f, 1};
  g_gfx_light_slots.rows[5][3] = Vec4{1, 1, 1, 1};
  g_gfx_light_slots.fade[0][0] = Vec4{1, 0, 1, 0};
  g_gfx_light_slots.fade[0][1] = Vec4{0.1f, 0.05f, 0, 0};
  const ViewFog fog = {GFX_FOG_LINEAR, {0.5f, 0.5f, 0.6f, 1}, 4, 12};
  gfx_set_view_depth_params(fog, 15);
  g_gfx_scene.lighting_set = 0;
  ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
  // The clear colour is opaque black because the coverage count below takes each pixel of another
  // colour as drawn.
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff000000, 1.0f, 0), GPU_OK);
  const struct {
    DrawItem item;
    uint32_t slot;
  } draws[] = {{lit_item(ground, 0, -1, 0, 3, 0), 6},
               {lit_item(sphere, -1.3f, 0, 0, 1, 2), 0},
               {lit_item(sphere, 1.3f, 0, 0, 1, 4), 1},
               {lit_item(sphere, 0, 1.1f, 1.5f, 2, 5), 3}};
  // The table is const, while the draw routine takes a pointer to a mutable item, so each entry is
  // copied.
  for (auto d : draws) {
    // The slot chosen by submit is checked before the same slot is drawn; otherwise a wrong choice
    // could draw with a routine meant for another material.
    ASSERT_EQ(d.item.key.slot(), d.slot);
    EXPECT_EQ(gfx_lit_mesh_draw_routine(gfx_lit_mesh_class(), d.slot, &d.item, 1), 1) << d.slot;
  }
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  const GlImage image = read_back_buffer();
  // A blank frame would match a blank golden image, so the test also demands that more than a
  // third of the pixels were drawn.
  uint32_t covered = 0;
  for (uint32_t y = 0; y < image.height; y++)
    for (uint32_t x = 0; x < image.width; x++) covered += image.argb(x, y) != 0xff000000u;
  EXPECT_GT(covered, image.width * image.height / 3) << "the ground and spheres fill the view";
  expect_golden(image, "lit_mesh_slots");
  expect_clean();
}

TEST_F(GlMeshMaterials, MeshLayerDepthReadsBack) {
  if (!dev) return;
  ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
  // White stands for the far plane, so pixels that no mesh covers keep the farthest value.
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xffffffff, 1.0f, 0), GPU_OK);
  // Set before the items are made, since lit_item submits them and submit reads the mode.
  g_gfx_pass_state.render_mode = 1;
  std::vector<DrawItem> items = {lit_item(ground, 0, -1, 0, 3, 0), lit_item(sphere, -1.3f, 0, 0, 1, 2),
                                 lit_item(sphere, 0, 1.1f, 1.5f, 1, 2)};
  for (DrawItem& item : items) ASSERT_EQ(item.key.class_index(), gfx_mesh_layer_class()->index);
  // One call draws the three meshes through slot 0, the mesh layer's slot for render mode 1.
  EXPECT_EQ(gfx_mesh_layer_draw_routine(gfx_mesh_layer_class(), 0, items.data(), uint32_t(items.size())), 3);
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  const GlImage image = read_back_buffer();
  // The nearer sphere is darker (nearer) than the farther one, the
  // background stays white (the far plane).
  EXPECT_EQ(image.argb(0, 0), 0xffffffffu);
  expect_golden(image, "mesh_layer_depth");
  expect_clean();
}

TEST_F(GlMeshMaterials, BuildingLadderAtFourDistancesWithABackdropBlend) {
  if (!dev) return;
  const ShaderPackDesc desc = gfx_family_pack_desc(kBuildingShadeShaderFamily, 0xffff, nullptr);
  ASSERT_GE(gfx_register_shader_pack(kBuildingShadePackSlot, desc), 0);
  gfx_reset_building_module();
  gfx_set_building_pack_registration(nullptr);
  ComponentSlot slot = {};
  gfx_component_building(&slot);
  slot.begin(&slot, 1);
  // Format 17 carries normals, and the same 17 appears in the draw state words of the records
  // below.
  MeshDrawData* ball = make_mesh(gmm_normal_sphere(), 3, Vec4{0, 0, 0, 1}, 17);
  // Fog from 5 to 30: the band edge u = 20, the near fade from 17.5.
  const ViewFog fog = {GFX_FOG_LINEAR, {0.55f, 0.6f, 0.7f, 1}, 5, 30};
  gfx_set_view_depth_params(fog, 15);
  g_gfx_scene.lighting_set = 0;
  // Both backdrop layers half blended (as the scenes' blend leaves them).
  BuildingParams& p = g_gfx_building_params;
  // Both layers use texture 1, the default texture. The reference p is the live global, so changes
  // to it in the loop reach submit and the draw routine.
  p.backdrop_a = p.backdrop_b = tex_get(1);
  p.colour1 = Vec4{0.4f, 0.2f, 0.1f, 1};
  p.colour2 = Vec4{0.1f, 0.2f, 0.5f, 1};
  p.combined = Vec4{0.8f, 0.8f, 0.9f, 1};
  p.backdrop_floats = Vec4{0.2f, 0.6f, 0, 0.1f};
  static const BuildingInstanceData data = {nullptr, {0.9f, 0.8f, 0.7f, 1}};
  view.camera.r[1].w = 0;
  view.camera.r[2].w = 0;
  // The farthest ball is centred at 35 with a radius of 5.25, so it reaches a depth of 40.25 and
  // needs a far plane beyond that. Changed parameters go through init before the view is built
  // again.
  view.params.zfar = 60;
  gfx_init_view(&view, view.params);
  gfx_build_view(&view);
  gfx_reset_view_stack(&view);
  ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff303040, 1.0f, 0), GPU_OK);
  // Far (35), textured middle (24), near with both layers (12), near with
  // layer A alone (9); each sphere scaled with its distance.
  const struct {
    float x, z;
    bool second_layer;
    uint32_t slot;
  } cases[] = {{-0.45f, 35, true, 0}, {-0.15f, 24, true, 1}, {0.15f, 12, true, 3}, {0.45f, 9, false, 2}};
  for (const auto& c : cases) {
    // Set before submit, which reads it to choose between the two near slots; the ball at 9 has
    // only layer A and gets slot 2.
    p.backdrop_b = c.second_layer ? tex_get(1) : nullptr;
    auto* r = static_cast<BuildingRecord*>(gfx_alloc_draw_record(sizeof(BuildingRecord), 16));
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    Mat34 world = {};
    // Radius and x both grow with z, so the balls appear at a similar size, side by side. The
    // sideways shift counts in the distance: the first centre is sqrt(15.75^2 + 35^2) = 38.4 away,
    // less the radius of 5.25 gives 33.1, beyond the fog end of 30. The second gives 24.3 - 3.6 =
    // 20.7, just past the band edge of 20.
    const float s = c.z * 0.15f;
    world.r[0] = Vec4{s, 0, 0, c.x * c.z};
    world.r[1] = Vec4{0, s, 0, 0};
    world.r[2] = Vec4{0, 0, s, c.z};
    Mat34 identity;
    mat34_identity(&identity);
    // The bounds are derived from the scaled world matrix, and submit measures its distance from
    // them, so this comes before submit.
    gfx_fill_record_bounds(&r->base, identity, identity, world, world, *ball);
    r->base.words = DrawStateWords{0x030014u, 17u << 11};
    r->base.mesh = ball;
    r->data = &data;
    DrawItem item = {};
    item.set_record(&r->base.header);
    item.key = DrawSortKey::make(127, gfx_building_class()->index);
    ASSERT_EQ(gfx_building_submit(gfx_building_class(), &item, 1), 1u);
    ASSERT_EQ(item.key.slot(), c.slot) << c.z;
    EXPECT_EQ(gfx_building_draw_routine(gfx_building_class(), c.slot, &item, 1), 1) << c.slot;
  }
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  expect_golden(read_back_buffer(), "building_ladder");
  gfx_reset_building_module();
  expect_clean();
}

TEST_F(GlMeshMaterials, ProShadePair24AtAFixedTime) {
  if (!dev) return;
  gfx_register_proshade_pack();
  gfx_reset_proshade_module();
  ComponentSlot slot = {};
  gfx_component_proshade(&slot);
  slot.begin(&slot, 1);
  // A panel over the rectangle (0, 0)-(0.5, 0.5) of the object.
  const NormalVertex a{0, 0, 0, 0, 0, 1, 0, 0}, b{0, 0.5f, 0, 0, 0, 1, 0, 1}, c{0.5f, 0.5f, 0, 0, 0, 1, 1, 1},
      d{0.5f, 0, 0, 0, 0, 1, 1, 0};
  // Each triangle is listed in both windings, so the panel shows from either side. The bounding
  // radius of 0.4 covers the half diagonal of about 0.354.
  MeshDrawData* panel = make_mesh(std::vector<NormalVertex>{a, b, c, a, c, d, a, c, b, a, d, c}, 4,
                                  Vec4{0.25f, 0.25f, 0, 0.4f}, 17);
  ProShadeDefinition def = {};
  const float size[9] = {0.05f, 2, 1, 0.5f, 0, 0.5f, 4, 1, 0.2f};
  for (int i = 0; i < 9; i++) def.size[i] = size[i];
  const float colour[26] = {3,    0.25f, 0.1f, 0.2f, 0.5f, 1, 0.3f, 0.6f, 0.9f, 1, 0.9f, 0.5f, 0.1f,
                            1,    1,     0.8f, 0.2f, 1,    0, 0.1f, 0.2f, 0,    0.4f, 0.6f, 0.9f, 0};
  for (int i = 0; i < 26; i++) def.colour[i] = colour[i];
  def.motion[0] = 1;  // the default texture
  const float motion[11] = {0, 4, 4, 2, 3, 0.5f, 0.25f, 2, 2, 0.1f, 0.2f};
  // The elements of motion are integers, the first being a texture id, so the floats are copied as
  // bits; an assignment would turn 0.5 into 0. The loop starts at 1 to leave the id alone.
  for (int i = 1; i < 11; i++) std::memcpy(&def.motion[i], &motion[i], 4);
  // The effect takes fixed values instead of a running clock, so the image is the same on each
  // run. The rectangle matches the panel's extent.
  const ProShadeEffect effect{&def, 1.25, 42, {0, 0, 0.5f, 0.5f}};
  static const Vec4 tint{1, 1, 1, 1};
  auto* r = static_cast<ProShadeRecord*>(gfx_alloc_draw_record(sizeof(ProShadeRecord), 16));
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  mat34_identity(&r->base.world);
  // In front of the camera, past its near plane.
  r->base.world.r[0].w = -0.25f;
  // The panel spans 0 to 0.5 in its own space, so the offsets centre it on the camera: x runs from
  // -0.25 to 0.25, and y is centred at 0.35 + 0.25 = 0.6, the camera's height. In z it is 1.3 in
  // front of the camera at -3.2.
  r->base.world.r[1].w = 0.35f;
  r->base.world.r[2].w = -1.9f;
  // Equal transforms mean the panel has not moved since the previous frame.
  r->base.previous_world = r->base.world;
  r->base.words = DrawStateWords{0x030014u, 17u << 11};
  r->base.mesh = panel;
  r->effect = &effect;
  r->colour = &tint;
  DrawItem item = {};
  item.set_record(&r->base.header);
  item.key = DrawSortKey::make(127, gfx_proshade_class()->index);
  // The render mode is 0 here, so the item stays in the ProShade class and is drawn by its own
  // routine below.
  ASSERT_EQ(gfx_proshade_submit(gfx_proshade_class(), &item, 1), 1u);
  ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff000000, 1.0f, 0), GPU_OK);
  EXPECT_EQ(gfx_proshade_draw(gfx_proshade_class(), 0, &item, 1), 1);
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  expect_golden(read_back_buffer(), "proshade_pair24");
  gfx_reset_proshade_module();
  expect_clean();
}

}  // namespace
