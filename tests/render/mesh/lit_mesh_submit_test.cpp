// The lit-mesh module's instances, emitters and model submission, and the
// volume constants of its fogged routines, on the recording device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/anim/model_instances.h"
#include "data/database/components.h"
#include "render/frame/params.h"
#include "render/draw/layer_passes.h"
#include "render/lighting/light_sets.h"
#include "render/lighting/level_lights.h"
#include "render/mesh/lit_mesh.h"
#include "render/mesh/material_components.h"
#include "render/draw/model_submit.h"
#include "render/view/visibility.h"
#include "tools/adb_writer/adb_writer.h"
#include "../mesh_fixture.h"

namespace {

// A global because the resolver is a plain function with no access to the fixture. SetUp fills it
// before it installs lms_resolve, and each key then finds this one mesh.
MeshDrawData* g_lms_mesh = nullptr;
const MeshDrawData* lms_resolve(const uint8_t*) { return g_lms_mesh; }

// Three rows of four, identity with a move in the fourth element of the first row: lms_at(2) comes
// back as world.r[0].w == 2.
std::array<float, 12> lms_at(float x_value) { return {1, 0, 0, x_value, 0, 1, 0, 0, 0, 0, 1, 0}; }

struct LitMeshSubmit : MeshFixture {
  void SetUp() override {
    gfx_clear_material_types();
    gfx_reset_lit_mesh_class();
    MeshFixture::SetUp();
    // A creator only stores a begin hook in the slot; calling the hook with 1 is what registers
    // the material type. This has to follow the clearing above, which would drop the types again.
    for (auto creator : {gfx_component_lit_mesh_light_a, gfx_component_lit_mesh_light_b, gfx_component_lit_mesh_faded}) {
      ComponentSlot slot = {};
      creator(&slot);
      slot.begin(&slot, 1);
    }
    layers = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer) * kDrawLayers, 16));
    // Zeroed lists have a null first pointer, so records() ends at once on a layer that nothing
    // was queued in.
    std::memset(layers, 0, sizeof(DrawLayer) * kDrawLayers);
    saved_layers = g_gfx_layers;
    g_gfx_layers = layers;
    g_lms_mesh = make_mesh(3, false, 5);
    g_lms_mesh->decode_scale = Vec4{1, 1, 1, 0};
    g_lms_mesh->sphere = Vec4{0, 0, 0, 1};
    gfx_set_mesh_geometry_resolver(lms_resolve);
  }
  // The last test leaves the published pointers aimed at its own static arrays and a lighting set
  // chosen, so all of these globals go back to none before another test runs.
  void TearDown() override {
    gfx_set_mesh_geometry_resolver(nullptr);
    g_gfx_layers = saved_layers;
    g_gfx_published_colour_volumes = nullptr;
    g_gfx_published_priority_volumes = nullptr;
    g_gfx_scene.lighting_set = kNoLightingSet;
    gfx_reset_lit_mesh_class();
    gfx_clear_material_types();
    MeshFixture::TearDown();
  }
  // Two parts on two nodes: type 165 (kind 1) and 167 (kind 3, texture 9).
  Bytes model(uint8_t layer_byte) {
    ModelSource m;
    m.nodes = {lms_at(1), lms_at(2)};
    m.parents = {0, 0};
    m.levels = {{0, 2, 0, 1}};
    m.groups = {{0, 0}};
    m.parts = {{0, 0, 0, -1, 0}, {1, 1, 0, -1, 0}};
    m.geometry = {AssetKey{1, 2}};
    ModelSourceMaterial a, b;
    a.asset_type = 165, a.render_layer = layer_byte, a.word = 1, a.word1 = 5u << 11, a.value_a = 9;
    // The word packs the texture id from bit 16 up and 3 below it. The 9 shows up again in the low
    // 11 bits of the record's words.hi; 5 << 11 is the vertex format, the one the mesh was made
    // with.
    b.asset_type = 167, b.render_layer = layer_byte, b.word = 9u << 16 | 3, b.word1 = 5u << 11, b.value_a = 9;
    m.materials = {a, b};
    Bytes row;
    std::string error;
    EXPECT_TRUE(model_row_write(m, &row, &error)) << error;
    return row;
  }
  std::vector<const LitMeshRecord*> records(uint32_t layer) {
    std::vector<const LitMeshRecord*> out;
    // The list is the one of the lit-mesh class, so the cast to its record type holds; header.next
    // links the records in the order they were queued.
    for (const DrawRecord* r = layers[layer].lists[gfx_lit_mesh_class()->index].first; r; r = r->next)
      out.push_back(reinterpret_cast<const LitMeshRecord*>(r));
    return out;
  }
  DrawLayer* layers = nullptr;
  DrawLayer* saved_layers = nullptr;
};

TEST_F(LitMeshSubmit, InstancesTakeKindLayerAndNumber) {
  MaterialInstance inst = {};
  const struct {
    uint16_t type;
    uint32_t material_kind, word;
    uint8_t layer;
    uint16_t number;
  } cases[] = {{165, 1, 1, 24, 1}, {165, 3, 1, 24, 2}, {166, 4, 2, 1, 1}, {167, 0, 3, 4, 1}, {166, 7, 2, 255, 2}};
  // The rows depend on their order, since numbers count up per type: 165 gets 1 then 2, and 166
  // gets 1 and, two rows later, 2. Word 0x10 is blend 1, which gives layer 24 for kinds 1 and 3, 1
  // for kind 4 and 4 for kind 0; kind 7 has no layer and gets 255.
  for (const auto& c : cases) {
    EXPECT_EQ(gfx_lit_mesh_create_instance(&inst, c.type, 0x10, 0x50, c.material_kind, 0, nullptr), c.word);
    EXPECT_EQ(inst.layer, c.layer) << c.type << " kind " << c.material_kind;
    EXPECT_EQ(inst.value, 127);
    EXPECT_EQ(inst.number, c.number);
  }
}

TEST_F(LitMeshSubmit, ModelIdentityGivesLayerOrderAndSlots) {
  const Bytes row = model(3);
  // Three light slots, then the layer. A part of kind k takes slot k - 1 of the three, so kind 1
  // gets 4 and kind 3 gets 6, while layer 2 overrides the 3 in the materials.
  const LitSubmitArguments args = {{4, 5, 6}, 2, nullptr, 0, 0};
  gfx_submit_model_identity(row.data(), &args);
  const auto got = records(2);
  ASSERT_EQ(got.size(), 2u) << "every part in the arguments' layer";
  EXPECT_TRUE(records(3).empty());
  EXPECT_EQ(got[0]->base.header.order, 248) << "the first material value";
  EXPECT_EQ(got[0]->kind, 1);
  EXPECT_EQ(got[0]->light_slot, 4) << "kind 1 takes the first slot";
  EXPECT_EQ(got[1]->kind, 3);
  EXPECT_EQ(got[1]->light_slot, 6);
  EXPECT_EQ(got[1]->base.words.hi & 0x7ff, 9u) << "the instance texture";
  EXPECT_FLOAT_EQ(got[1]->base.world.r[0].w, 2.0f);
  // gfx_submit_mesh keeps the material's layer and order.
  gfx_submit_mesh(row.data(), 0, &args);
  ASSERT_EQ(records(3).size(), 2u);
  EXPECT_EQ(records(3)[0]->base.header.order, 9);
}

TEST_F(LitMeshSubmit, LayerBytesThatNameNoLayerAreNotDrawn) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&g_gfx_pass_state);
  // The byte is looked up at each submission, so the same row draws nothing while it holds 99 and
  // lands in layer 5 once it holds 5.
  bytes[10] = 99;  // layer byte 30 -> pass-state byte 10
  const Bytes row = model(30);
  const LitSubmitArguments args = {{1, 1, 1}, 0, nullptr, 0, 0};
  gfx_submit_mesh(row.data(), 0, &args);
  for (uint32_t l = 0; l < kDrawLayers; l++) EXPECT_TRUE(records(l).empty()) << l;
  bytes[10] = 5;
  gfx_submit_mesh(row.data(), 0, &args);
  EXPECT_EQ(records(5).size(), 2u);
  bytes[10] = 0;
  // Unknown geometry: nothing.
  gfx_set_mesh_geometry_resolver(nullptr);
  gfx_submit_mesh(row.data(), 0, &args);
  EXPECT_EQ(records(5).size(), 2u);
}

TEST_F(LitMeshSubmit, PosedInstancesSkipMaskedOnes) {
  const Bytes row = model(3);
  ModelInstanceRecord inst[3] = {};
  for (uint32_t i = 0; i < 3; i++) {
    mat34_identity(&inst[i].world);
    inst[i].world.r[2].w = float(i);
    inst[i].previous_world = inst[i].world;
  }
  // The last argument below is a mask tested against this word: 4 & 4 is not zero, so instance 1
  // drops out and instances 0 and 2 remain.
  inst[1].word = 4;
  gfx_submit_model_instances(0, nullptr, row.data(), inst, 3, 4);
  const auto got = records(3);
  ASSERT_EQ(got.size(), 4u) << "two parts of two instances";
  // Records run part by part with the instances inside: got[0] is part 0 of instance 0 and got[1]
  // is part 0 of instance 2, hence z = 2.
  EXPECT_FLOAT_EQ(got[1]->base.world.r[2].w, 2.0f) << "the masked instance is skipped";
}

TEST_F(LitMeshSubmit, FogAndVolumeConstantsFollowTheVolumes) {
  ViewFog fog = {GFX_FOG_LINEAR, {0.5f, 0.25f, 0.125f, 1}, 10, 20};
  gfx_set_view_depth_params(fog, 15);
  g_gfx_scene.lighting_set = 0;
  static PriorityVolumeArray fogs = {};
  fogs.count = 1;
  fogs.volumes[0].id = 3;
  fogs.volumes[0].zero = 0.5f;
  fogs.volumes[0].fade = 0.75f;
  static ColourVolumeArray colours = {};
  colours.count = 1;
  colours.volumes[0].id = 2;
  // With w = 0.5 and the fog colour above, red becomes 1 - 0.5 x 0.5 = 0.75 and blue 1 - 0.5 x
  // 0.125 = 0.9375, the values read from pixel c11.
  colours.volumes[0].colour = Vec4{1, 1, 1, 0.5f};
  colours.volumes[0].gradient_plane = Vec4{0, 1, 0, -2};
  g_gfx_published_priority_volumes = &fogs;
  g_gfx_published_colour_volumes = &colours;
  LitMeshPart part = {};
  part.mesh = g_lms_mesh;
  mat34_identity(&part.world);
  part.world.r[1].w = 3;
  part.previous_world = part.world;
  part.words = DrawStateWords{0x130014u, 5u << 11};
  part.kind = 1;
  LitMeshInstance inst = {};
  mat34_identity(&inst.world);
  mat34_identity(&inst.previous_world);
  ASSERT_EQ(gfx_submit_lit_mesh(&part, 1, layer, 1, &inst, 1, 0), 1u);
  DrawItem items[2] = {};
  items[0].set_record(layer->lists[gfx_lit_mesh_class()->index].last);
  items[1] = items[0];
  // The low byte carries the priority volume's id, 3, and the next byte the colour volume's id, 2.
  // Both items share one record, so this word is all that tells them apart.
  items[0].class_words[0] = 2 << 8 | 3;  // inside both volumes
  items[1].class_words[0] = 0;           // outside
  gpu_begin_scene(dev());
  gpu_rec_clear_log(dev());
  EXPECT_EQ(gfx_lit_mesh_draw_routine(gfx_lit_mesh_class(), 2, items, 1), 1);
  EXPECT_FLOAT_EQ(gpu_rec_vs_constant(dev(), 20)[0], 0.5f) << "volume B's fog";
  EXPECT_FLOAT_EQ(gpu_rec_vs_constant(dev(), 20)[1], 0.75f);
  EXPECT_FLOAT_EQ(gpu_rec_ps_constant(dev(), 11)[0], 0.75f) << "colour - colour.w x fog colour";
  EXPECT_FLOAT_EQ(gpu_rec_ps_constant(dev(), 11)[2], 1 - 0.0625f);
  EXPECT_FLOAT_EQ(gpu_rec_vs_constant(dev(), 24)[3], 1.0f) << "the plane in the object's space (y - 2 at y + 3)";
  EXPECT_EQ(gfx_lit_mesh_draw_routine(gfx_lit_mesh_class(), 1, items + 1, 1), 1);
  // Linear fog from 10 to 20 gives 1 / (10 - 20) = -0.1 as its slope.
  EXPECT_FLOAT_EQ(gpu_rec_vs_constant(dev(), 20)[0], -0.1f) << "the lighting set's fog outside";
  gpu_end_scene(dev());
}

}  // namespace
