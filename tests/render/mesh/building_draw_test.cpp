// The building and ProShade draw classes on the recording device: begin
// hooks that register once, the ladder in the colour pass and the mesh
// layer in the others, the registers each routine writes, the near fade's
// uploads, and the ProShade routine's constants and skipped items.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "data/database/components.h"
#include "render/mesh/building.h"
#include "render/mesh/layer.h"
#include "render/draw/model_submit.h"
#include "render/draw/layer_passes.h"
#include "render/lighting/light_sets.h"
#include "render/mesh/material_components.h"
#include "render/mesh/material_emit.h"
#include "render/shaders/proshade_effect.h"
#include "render/shaders/families.h"
#include "render/textures/table.h"
#include "../mesh_fixture.h"

namespace {

// The registers (first, count) and sampler stages a run wrote.
struct Written {
  // Register indexes are stored one by one, so overlapping or repeated writes collapse and the
  // order of calls is lost. Two draws that write the same registers leave the same sets as one.
  std::set<uint32_t> vs, ps, samplers;
};

// Reads the whole call log, so a caller that wants the registers of one routine clears the log
// just before running it.
Written bdt_written(GpuDevice* dev) {
  Written w;
  const GpuCall* calls = gpu_rec_calls(dev);
  for (size_t i = 0; i < gpu_rec_call_count(dev); i++) {
    const GpuCall& c = calls[i];
    // a[0] is the first register and a[1] the count, so a call with 10 and 3 adds 10, 11 and 12.
    if (c.op == GPU_OP_SET_VS_CONSTANTS || c.op == GPU_OP_SET_PS_CONSTANTS)
      for (uint32_t r = c.a[0]; r < c.a[0] + c.a[1]; r++) (c.op == GPU_OP_SET_VS_CONSTANTS ? w.vs : w.ps).insert(r);
    // A call that unbinds a stage (null texture) is left out: the set holds the stages that were
    // given a texture.
    if (c.op == GPU_OP_SET_TEXTURE && c.a[1]) w.samplers.insert(c.a[0]);
  }
  return w;
}

// Both ends of a pair are inclusive: {10, 12}, {14, 14} gives 10, 11, 12 and 14.
std::set<uint32_t> bdt_range(std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
  std::set<uint32_t> out;
  for (const auto& [first, last] : ranges)
    for (uint32_t r = first; r <= last; r++) out.insert(r);
  return out;
}

struct BuildingDraw : MeshFixture {
  void SetUp() override {
    // Material types and module state are global and outlive a test, so they are cleared before
    // anything registers again.
    gfx_clear_material_types();
    gfx_reset_building_module();
    gfx_reset_proshade_module();
    MeshFixture::SetUp();
    gfx_clear_shader_pack_slots();
    // The building pack as the level scenes register it.
    const ShaderPackDesc desc = gfx_family_pack_desc(kBuildingShadeShaderFamily, 0xffff, nullptr);
    gfx_set_building_pack_registration(nullptr);
    ASSERT_GE(gfx_register_shader_pack(kBuildingShadePackSlot, desc), 0);
    gfx_register_proshade_pack();
    // The table has to exist before the default texture can be put in it.
    tex_table_init(kTexFirstDynamicId);
    tex_make_default_texture();  // what a missing texture binds
    ComponentSlot slot = {};
    gfx_component_building(&slot);
    // The creator only fills in the slot; registration happens when begin is called. The assertion
    // stops the setup before a call through a null hook.
    ASSERT_TRUE(slot.begin);
    slot.begin(&slot, 1);
    gfx_component_proshade(&slot);
    ASSERT_TRUE(slot.begin);
    slot.begin(&slot, 1);
    // The distances in the ladder cases are chosen for this linear range of 100 to 200.
    ViewFog fog = {GFX_FOG_LINEAR, {0.25f, 0.5f, 0.75f, 1}, 100, 200};
    gfx_set_view_depth_params(fog, 15);
    g_gfx_scene.lighting_set = 0;
    gpu_begin_scene(dev());
  }
  void TearDown() override {
    // The scene is closed while the device still exists, before the base fixture's teardown.
    gpu_end_scene(dev());
    g_gfx_scene.lighting_set = kNoLightingSet;
    gfx_reset_building_module();
    gfx_reset_proshade_module();
    gfx_clear_material_types();
    MeshFixture::TearDown();
  }
  // The sphere of radius 1 matters to the ladder: an object placed at z is measured from its near
  // side, so z = 120 counts as 119.
  MeshDrawData* bdt_mesh() {
    MeshDrawData* m = make_mesh(9, false, 5);
    m->decode_scale = Vec4{1, 1, 1, 0};
    m->sphere = Vec4{0, 0, 0, 1};
    m->box_scale = Vec4{1, 1, 1, 0};
    return m;
  }
  // A building record at distance z in front of the camera.
  DrawItem bdt_item(MeshDrawData* mesh, float z_value, const BuildingInstanceData* data) {
    // The record comes from the frame's record memory and is cleared before use, so each field not
    // set below is zero.
    auto* r = static_cast<BuildingRecord*>(gfx_alloc_draw_record(sizeof(BuildingRecord), 16));
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    Mat34 world;
    mat34_identity(&world);
    // The matrix has three rows with the translation in their fourth components, so r[2].w is the
    // z position.
    world.r[2].w = z_value;
    Mat34 identity;
    mat34_identity(&identity);
    // The bounds come from the mesh's sphere and box, which must be filled in first. Current and
    // previous transforms are equal, so the object stands still.
    gfx_fill_record_bounds(&r->base, identity, identity, world, world, *mesh);
    // The vertex format sits from bit 11 of the second word; the 5 is the one passed to make_mesh
    // in bdt_mesh.
    r->base.words = DrawStateWords{0x130014u, 5u << 11};
    r->base.mesh = mesh;
    // Only the pointer is stored, so the instance data has to live until the item is drawn. The
    // callers keep theirs static.
    r->data = data;
    DrawItem item = {};
    item.set_record(&r->base.header);
    item.key = DrawSortKey::make(127, gfx_building_class()->index);
    return item;
  }
};

// SetUp has already run both begin hooks once. Running them again through fresh slots must leave
// the class count and both class indexes as they were.
TEST_F(BuildingDraw, BeginHooksRegisterEachClassOnce) {
  const uint8_t count = g_gfx_draw_class_count;
  const uint8_t building = gfx_building_class()->index, proshade = gfx_proshade_class()->index;
  EXPECT_LT(building, kDrawClassCapacity);
  EXPECT_LT(proshade, kDrawClassCapacity);
  EXPECT_EQ(g_gfx_material_types[158], gfx_building_type());
  EXPECT_EQ(g_gfx_material_types[161], gfx_proshade_type());
  EXPECT_TRUE(gfx_mesh_layer_registered());
  for (auto creator : {gfx_component_building, gfx_component_proshade}) {
    ComponentSlot slot = {};
    creator(&slot);
    slot.begin(&slot, 1);
    // The hook is called with 1 and then with 0, and neither call may add a class.
    slot.begin(&slot, 0);
  }
  EXPECT_EQ(g_gfx_draw_class_count, count);
  EXPECT_EQ(gfx_building_class()->index, building);
  EXPECT_EQ(gfx_proshade_class()->index, proshade);
  EXPECT_EQ(gfx_building_key(nullptr), 64u);
  uint32_t word = 0xffffffffu;
  EXPECT_EQ(gfx_proshade_key(&word), 0u);
  // The key function also edits the word it is given: bit 18 is cleared and the rest stays, so
  // 0xffffffff becomes 0xfffbffff.
  EXPECT_EQ(word, ~(1u << 18));
}

// Submit rewrites the item's key. In the colour pass the item stays in its class and gets a slot
// by distance; in render modes 1 to 3 it is handed to the mesh layer's class.
TEST_F(BuildingDraw, LadderInTheColourPassMeshLayerInTheOthers) {
  MeshDrawData* m = bdt_mesh();
  static const BuildingInstanceData textured = {nullptr, {1, 1, 1, 1}};
  // Fog 100-200, bands p0 0.5 and p1 0.1: edge u = 160.
  const struct {
    // The sphere's radius of 1 comes off each z. 201 gives 200, which already counts as fully
    // fogged (slot 0); 170 gives 169, past the band edge of 160 (slot 1); 120 gives 119, where the
    // second backdrop decides between slots 2 and 3.
    float z;
    bool backdrop_b;
    uint32_t slot;
  } cases[] = {{250, true, 0}, {201, false, 0}, {170, true, 1}, {120, false, 2}, {120, true, 3}, {10, true, 3}};
  // An int stands in for a texture, so submit may compare the pointer with null but must not read
  // through it.
  static int backdrop;
  for (const auto& c : cases) {
    g_gfx_building_params.backdrop_b = c.backdrop_b ? reinterpret_cast<const TextureRef*>(&backdrop) : nullptr;
    DrawItem item = bdt_item(m, c.z, &textured);
    ASSERT_EQ(gfx_building_submit(gfx_building_class(), &item, 1), 1u);
    EXPECT_EQ(item.key.slot(), c.slot) << c.z;
  }
  g_gfx_building_params.backdrop_b = nullptr;
  for (uint8_t mode : {1, 2, 3}) {
    g_gfx_pass_state.render_mode = mode;
    DrawItem item = bdt_item(m, 120, &textured);
    ASSERT_EQ(gfx_building_submit(gfx_building_class(), &item, 1), 1u);
    EXPECT_EQ(item.key.class_index(), gfx_mesh_layer_class()->index);
    // The mesh layer's slots go up in steps of four: mode 1 gives 0, mode 2 gives 4 and mode 3
    // gives 8.
    EXPECT_EQ(item.key.slot(), mode == 1 ? 0u : mode == 2 ? 4u : 8u);
  }
}

// The routines are called directly with a slot, without submit, so the items' distance does not
// choose the routine. The vertex registers are the same for the four slots, while each pixel set
// contains the one before it.
TEST_F(BuildingDraw, EachRoutineWritesItsRegistersAndSamplers) {
  MeshDrawData* m = bdt_mesh();
  static const BuildingInstanceData data = {nullptr, {1, 0.5f, 0.25f, 1}};
  const std::set<uint32_t> vs = bdt_range({{0, 6}, {20, 31}});
  const struct {
    uint32_t slot;
    std::set<uint32_t> ps, samplers;
  } cases[] = {
      {0, bdt_range({{10, 12}, {14, 14}}), {}},
      {1, bdt_range({{10, 12}, {14, 14}, {19, 19}}), {0}},
      {2, bdt_range({{10, 12}, {14, 14}, {16, 17}, {19, 19}}), {0, 2}},
      {3, bdt_range({{10, 12}, {14, 14}, {16, 19}}), {0, 2, 3}},
  };
  for (const auto& c : cases) {
    // Two items go through one call, which must return 2 and issue one draw for each.
    DrawItem items[2] = {bdt_item(m, 120, &data), bdt_item(m, 130, &data)};
    gpu_rec_clear_log(dev());
    EXPECT_EQ(gfx_building_draw_routine(gfx_building_class(), c.slot, items, 2), 2) << c.slot;
    const Written w = bdt_written(dev());
    EXPECT_EQ(w.vs, vs) << c.slot;
    EXPECT_EQ(w.ps, c.ps) << c.slot;
    // Runs bind only stages that change; every stage the pair samples holds
    // a texture (the default one stands in for none) and the far pair,
    // drawn first, binds none.
    if (c.slot == 0) {
      EXPECT_TRUE(w.samplers.empty());
    }
    // This asks what is bound now rather than what the log holds, since a stage left over from an
    // earlier slot is not bound again.
    for (uint32_t stage : c.samplers) EXPECT_TRUE(gpu_rec_texture(dev(), stage)) << c.slot << " " << stage;
    EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_DRAW), 2u);
  }
  // The instance colours: c27 = M x colour, c28 = B x colour.
  EXPECT_FLOAT_EQ(gpu_rec_vs_constant(dev(), 27)[2], 0.1f * 0.25f);
  // Green of the instance colour is 0.5, so 0.9 x 0.5 = 0.45. The values are those left by the
  // last slot in the loop.
  EXPECT_FLOAT_EQ(gpu_rec_vs_constant(dev(), 28)[1], 0.9f * 0.5f);
  EXPECT_FLOAT_EQ(gpu_rec_vs_constant(dev(), 23)[3], 0.0f) << "camera (x, y, z, y)";
}

// A glowing part of a placed instance: one record on its material's layer
// at the instance's world times the part's own, carrying its (random value,
// intensity) to vertex register 24; a part whose geometry is unknown queues
// nothing, and the emitters' records carry no glow.
MeshDrawData* g_bdt_glow_mesh = nullptr;
// The geometry pointer is ignored, so the global alone decides whether the part's mesh is known;
// null means unknown.
const MeshDrawData* bdt_glow_resolve(const uint8_t*) { return g_bdt_glow_mesh; }

TEST_F(BuildingDraw, GlowRecordsCarryTheirGlowAtTheInstancesPlace) {
  g_bdt_glow_mesh = bdt_mesh();
  gfx_set_mesh_geometry_resolver(bdt_glow_resolve);
  static const uint8_t geometry[8] = {};
  MeshPart part = {};
  part.geometry = geometry;
  part.render_layer = 3;
  part.material_word0 = 0x130014u;
  part.material_word1 = 5u << 11;
  mat34_identity(&part.world);
  // The part sits 1 along x and the instance 120 along z, so a correct product has both offsets.
  // The previous instance transform uses 119, which tells the two products apart.
  part.world.r[0].w = 1.0f;
  part.previous_world = part.world;
  Mat34 world, previous;
  mat34_identity(&world);
  world.r[2].w = 120.0f;
  previous = world;
  previous.r[2].w = 119.0f;
  DrawLayer layers[4] = {};
  DrawLayer* const saved_layers = g_gfx_layers;
  // The emitter queues into the global layers, so a local array takes their place until the end of
  // the test.
  g_gfx_layers = layers;
  // A reference, taken before the emit, so it shows the record once it is queued. Index 3 matches
  // the part's render layer.
  const DrawRecordList& list = layers[3].lists[gfx_building_class()->index];
  ASSERT_EQ(gfx_building_emit_glow(part, world, previous, 0.25f, 0.75f), 1);
  ASSERT_NE(list.first, nullptr);
  // The list links record headers. The cast back to the full record relies on the header being its
  // first member.
  auto* r = reinterpret_cast<BuildingRecord*>(list.first);
  EXPECT_FLOAT_EQ(r->base.world.r[0].w, 1.0f);
  EXPECT_FLOAT_EQ(r->base.world.r[2].w, 120.0f);
  EXPECT_FLOAT_EQ(r->base.previous_world.r[2].w, 119.0f);
  DrawItem item = {};
  item.set_record(&r->base.header);
  gpu_rec_clear_log(dev());
  EXPECT_EQ(gfx_building_draw_routine(gfx_building_class(), 0, &item, 1), 1);
  const float* c24 = gpu_rec_vs_constant(dev(), 24);
  // Comparing whole vectors checks the two unused components for zero as well.
  EXPECT_EQ((std::vector<float>{c24[0], c24[1], c24[2], c24[3]}), (std::vector<float>{0.25f, 0.75f, 0.0f, 0.0f}));
  g_bdt_glow_mesh = nullptr;
  EXPECT_EQ(gfx_building_emit_glow(part, world, previous, 0.25f, 0.75f), 0);
  gfx_set_mesh_geometry_resolver(nullptr);
  g_gfx_layers = saved_layers;
}

TEST_F(BuildingDraw, NearFadeIsOneInANarrowBand) {
  MeshDrawData* m = bdt_mesh();
  static const BuildingInstanceData data = {nullptr, {1, 1, 1, 1}};
  // A band narrower than 2^-10 gives a near fade of 1 at any distance, so the item's own distance
  // has no effect on the expected values.
  g_gfx_building_params.band[1] = 0.0f;  // band width 0: V = 1, Z = 0
  g_gfx_building_params.colour1 = Vec4{0.5f, 0.5f, 0.5f, 1};
  DrawItem item = bdt_item(m, 120, &data);
  gpu_rec_clear_log(dev());
  EXPECT_EQ(gfx_building_draw_routine(gfx_building_class(), 2, &item, 1), 1);
  EXPECT_FLOAT_EQ(gpu_rec_ps_constant(dev(), 17)[0], 0.5f) << "colour 1 x V, V = 1";
  EXPECT_FLOAT_EQ(gpu_rec_ps_constant(dev(), 19)[0], 0.0f) << "combined x Z, Z = 0";
  EXPECT_FLOAT_EQ(gpu_rec_ps_constant(dev(), 16)[2], std::log2(1.0f)) << "e + log2(p2 Z + V)";
}

TEST_F(BuildingDraw, LayerBytesAbove23ComeFromThePassState) {
  // The pass state is read as plain bytes so that the test can set the one a layer byte refers to.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&g_gfx_pass_state);
  const uint8_t saved = bytes[8];
  bytes[8] = 5;
  // 99 is neither expected result, so a call that returns true without writing the layer is
  // caught.
  uint32_t layer = 99;
  EXPECT_TRUE(gfx_material_layer_index(3, &layer));
  EXPECT_EQ(layer, 3u);
  // The offset between a layer byte and its pass-state byte is 20 here: 28 - 20 = 8. The 5 stored
  // there is the layer returned.
  EXPECT_TRUE(gfx_material_layer_index(28, &layer)) << "byte 28 -> pass-state byte 8";
  EXPECT_EQ(layer, 5u);
  bytes[8] = 40;
  EXPECT_FALSE(gfx_material_layer_index(28, &layer)) << "a pass-state byte naming no layer";
  EXPECT_FALSE(gfx_material_layer_index(255, &layer)) << "past the pass state";
  bytes[8] = saved;
}

TEST_F(BuildingDraw, ProShadeKeepsItsSlotOutsideTheDepthPass) {
  MeshDrawData* m = bdt_mesh();
  ProShadeDefinition def = {};
  def.size[0] = 1;
  ProShadeEffect effect{&def, 1.0, 5, {0, 0, 0.5f, 0.5f}};
  // The rectangle is given as left, top, right, bottom order of two corners: x runs from 0.25 to
  // 0.25, so nothing is left to draw.
  ProShadeEffect empty{&def, 1.0, 5, {0.25f, 0, 0.25f, 0.5f}};  // zero width
  static const Vec4 colour{1, 0.5f, 0.25f, 1};
  // The record keeps pointers to the effect and the colour, so both are declared outside the
  // lambda and outlive the draws.
  auto record = [&](const ProShadeEffect* pro_shade_effect) {
    auto* r = static_cast<ProShadeRecord*>(gfx_alloc_draw_record(sizeof(ProShadeRecord), 16));
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    mat34_identity(&r->base.world);
    r->base.world.r[2].w = 5;
    r->base.previous_world = r->base.world;
    r->base.words = DrawStateWords{0x130014u, 0};
    r->base.mesh = m;
    r->effect = pro_shade_effect;
    r->colour = &colour;
    DrawItem item = {};
    item.set_record(&r->base.header);
    item.key = DrawSortKey::make(127, gfx_proshade_class()->index);
    return item;
  };
  g_gfx_pass_state.render_mode = 2;
  DrawItem item = record(&effect);
  ASSERT_EQ(gfx_proshade_submit(gfx_proshade_class(), &item, 1), 1u);
  EXPECT_EQ(item.key.class_index(), gfx_proshade_class()->index);
  g_gfx_pass_state.render_mode = 1;
  // The same item can be submitted again because mode 2 left its class unchanged. Mode 1 then
  // moves it to the mesh layer, which is why new items are made for the draw below.
  ASSERT_EQ(gfx_proshade_submit(gfx_proshade_class(), &item, 1), 1u);
  EXPECT_EQ(item.key.class_index(), gfx_mesh_layer_class()->index);
  EXPECT_EQ(item.key.slot(), 0u);
  g_gfx_pass_state.render_mode = 0;
  DrawItem items[2] = {record(&empty), record(&effect)};
  gpu_rec_clear_log(dev());
  // The return value counts items drawn, not items passed in: two go in and one comes out.
  EXPECT_EQ(gfx_proshade_draw(gfx_proshade_class(), 0, items, 2), 1) << "the empty rectangle is not drawn";
  const Written w = bdt_written(dev());
  EXPECT_EQ(w.vs, bdt_range({{0, 3}, {30, 30}, {33, 33}}));
  EXPECT_EQ(w.ps, bdt_range({{2, 2}, {19, 31}})) << "31: the part's light, zero here";
  EXPECT_FLOAT_EQ(gpu_rec_ps_constant(dev(), 31)[3], 0.0f);
  EXPECT_EQ(w.samplers, std::set<uint32_t>{1});
  EXPECT_FLOAT_EQ(gpu_rec_ps_constant(dev(), 2)[1], 0.5f);
  // The object stands at z = 5 without rotation, so a camera at z = 0 lies at 0 - 5 = -5 in its
  // space.
  EXPECT_FLOAT_EQ(gpu_rec_vs_constant(dev(), 30)[2], -5.0f) << "the camera in object space";
}

}  // namespace
