// The material types' key builder, warm-up and instance creator as the
// binding pass calls them, through their argument forms: each form gives
// what the module's own call gives for the same material.
#include <gtest/gtest.h>

#include <cstring>

#include "data/database/components.h"
#include "data_tables/render/mesh_rows.h"
#include "render/mesh/building.h"
#include "render/mesh/lit_mesh.h"
#include "render/mesh/material_components.h"
#include "render/mesh/material_emit.h"
#include "render/shaders/families.h"
#include "render/shaders/proshade_effect.h"
#include "render/textures/builtin.h"
#include "render/textures/table.h"
#include "tools/adb_writer/adb_writer.h"
#include "mesh_fixture.h"

namespace {

struct MaterialForms : MeshFixture {
  void SetUp() override {
    gfx_clear_material_types();
    gfx_reset_building_module();
    gfx_reset_proshade_module();
    gfx_reset_lit_mesh_class();
    MeshFixture::SetUp();
    gfx_clear_shader_pack_slots();
    const ShaderPackDesc desc = gfx_family_pack_desc(kBuildingShadeShaderFamily, 0xffff, nullptr);
    gfx_set_building_pack_registration(nullptr);
    ASSERT_GE(gfx_register_shader_pack(kBuildingShadePackSlot, desc), 0);
    gfx_register_proshade_pack();
    tex_table_init(kTexFirstDynamicId);
    for (auto creator : {gfx_component_building, gfx_component_proshade, gfx_component_lit_mesh_light_a,
                         gfx_component_lit_mesh_light_b, gfx_component_lit_mesh_faded}) {
      ComponentSlot slot = {};
      creator(&slot);
      slot.begin(&slot, 1);
    }
  }
  void TearDown() override {
    gfx_reset_building_module();
    gfx_reset_proshade_module();
    gfx_reset_lit_mesh_class();
    gfx_clear_material_types();
    MeshFixture::TearDown();
  }
  const MaterialTypeRecord* type(uint16_t asset_type) { return g_gfx_material_types[asset_type]; }
};

// A material asset row: word, word 0, word 1, pass kind, no texture.
Bytes asset_row(uint32_t word, uint32_t word0, uint32_t word1, uint32_t pass_kind) {
  Bytes b;
  for (uint32_t v : {word, word0, word1, pass_kind}) put_u32(&b, v);
  put_key(&b, AssetKey{});
  return b;
}

TEST_F(MaterialForms, EveryLandedKindHasItsThreeOperations) {
  for (uint16_t t : {158, 161, 165, 166, 167}) {
    ASSERT_NE(type(t), nullptr) << t;
    EXPECT_TRUE(type(t)->key_builder && type(t)->warm_up && type(t)->create_instance) << t;
  }
}

TEST_F(MaterialForms, TheKeyFormGivesTheModulesKeyAndClearsTheSameBit) {
  struct Case {
    uint16_t type;
    uint32_t word;
  };
  for (const Case& c : {Case{158, 0}, Case{161, 0}, Case{165, 0x0301}, Case{166, 0x0102}, Case{167, 3}}) {
    uint32_t form_word0 = 0xFFFFFFFFu, direct_word0 = 0xFFFFFFFFu;
    MaterialKeyArguments args{&form_word0, c.word, nullptr, nullptr, 0, false};
    const int key = type(c.type)->key_builder(type(c.type), nullptr, &args);
    const uint32_t direct = c.type == 158   ? gfx_building_key(&direct_word0)
                            : c.type == 161 ? gfx_proshade_key(&direct_word0)
                                            : gfx_lit_mesh_key(&direct_word0, c.word);
    EXPECT_EQ(uint32_t(key), direct) << c.type;
    EXPECT_EQ(form_word0, direct_word0) << c.type;
    EXPECT_EQ(type(c.type)->key_builder(type(c.type), nullptr, nullptr), c.type == 158 ? 64 : 0)
        << c.type << ": without arguments";
  }
}

TEST_F(MaterialForms, TheInstanceFormReadsTheMaterialAssetRow) {
  struct Case {
    uint16_t type;
    Bytes asset;
  };
  const Case cases[] = {
      {165, asset_row(0x0101, 0x10, 0x50, 1)},
      {166, asset_row(0x0002, 0x10, 0x50, 2)},
      {167, asset_row(0x0003, 0x10, 0x50, 0)},
      {165, Bytes{1, 1}},  // a short row reads zeros
  };
  for (const Case& c : cases) {
    const MaterialAssetFields f = material_asset_fields(c.asset.data(), uint32_t(c.asset.size()));
    MaterialInstance direct{}, form{};
    gfx_lit_mesh_create_instance(&direct, c.type, f.word0, f.word1, f.pass_kind, 0, nullptr);
    MaterialInstanceArguments args{&form, {}, {}, c.type, c.asset.data(), uint32_t(c.asset.size()), nullptr};
    EXPECT_NE(type(c.type)->create_instance(type(c.type), nullptr, &args), 0) << c.type;
    EXPECT_EQ(form.layer, direct.layer) << c.type;
    EXPECT_EQ(form.value, direct.value) << c.type;
    EXPECT_EQ(form.word, direct.word) << c.type;
    EXPECT_EQ(form.number, direct.number + 1) << c.type << ": the next of its type";
  }

  MaterialInstance building{};
  const Bytes colour = asset_row(0xFF8040C0u, 0, 0, 0);
  MaterialInstanceArguments b{&building, {}, {}, 158, colour.data(), uint32_t(colour.size()), nullptr};
  const int number = type(158)->create_instance(type(158), nullptr, &b);
  ASSERT_GT(number, 0);
  EXPECT_EQ(building.layer, 3);
  const BuildingInstanceData* data = gfx_building_instance(uint32_t(number));
  ASSERT_NE(data, nullptr);
  EXPECT_FLOAT_EQ(data->colour.x, 0xC0 / 255.0f);
  EXPECT_FLOAT_EQ(data->colour.w, 1.0f);

  MaterialInstance proshade{};
  MaterialInstanceArguments p{&proshade, {}, {}, 161, nullptr, 0, nullptr};
  EXPECT_GT(type(161)->create_instance(type(161), nullptr, &p), 0);
  EXPECT_EQ(proshade.layer, 22);

  for (uint16_t t : {158, 161, 165}) EXPECT_EQ(type(t)->create_instance(type(t), nullptr, nullptr), 0) << t;
}

TEST_F(MaterialForms, TheWarmUpFormMakesTheDeclarationsOfThePartsFormats) {
  const ShaderPackRecord* mesh = gfx_shader_pack(kMeshPackSlot);
  ASSERT_NE(mesh, nullptr);
  const uint8_t format = 5, depth_format = 6;
  ASSERT_EQ(gfx_decl_slot_ptr(&mesh->pairs[9], format) ? *gfx_decl_slot_ptr(&mesh->pairs[9], format) : GpuVertexDecl{},
            GpuVertexDecl{});
  MaterialWarmUpArguments args{0x0001, format, depth_format, 0};
  type(165)->warm_up(type(165), nullptr, &args);
  GpuVertexDecl* drawn = gfx_decl_slot_ptr(&mesh->pairs[9], format);
  GpuVertexDecl* depth = gfx_decl_slot_ptr(&mesh->pairs[0], depth_format);
  ASSERT_TRUE(drawn && depth);
  EXPECT_TRUE(*drawn) << "the kind's colour pairs take the drawn format";
  EXPECT_TRUE(*depth) << "the depth pairs take the depth-pass format";

  const ShaderPackRecord* proshade = gfx_shader_pack(kProShadePackSlot);
  ASSERT_NE(proshade, nullptr);
  type(161)->warm_up(type(161), nullptr, &args);
  GpuVertexDecl* ps = gfx_decl_slot_ptr(&proshade->pairs[kProShadePair], format);
  ASSERT_TRUE(ps);
  EXPECT_TRUE(*ps);
  for (uint16_t t : {158, 161, 165}) EXPECT_EQ(type(t)->warm_up(type(t), nullptr, nullptr), 0) << t;
}

}  // namespace

namespace {

// The draw-record region is reused every frame, so a batch's last record
// may hold a next pointer left from an earlier frame: the list ends at it.
TEST(MaterialBatchLink, TheListEndsAtTheBatchsLastRecordWhateverItsMemoryHeld) {
  DrawLayer layer{};
  DrawClassRecord cls{};
  cls.index = 3;
  DrawRecord stale{}, a{}, b{}, c{};
  a.next = &b;
  b.next = &stale;  // last frame's bytes
  gfx_link_record_batch(&layer, &cls, &a, &b, 2);
  c.next = &stale;
  gfx_link_record_batch(&layer, &cls, &c, &c, 1);
  const DrawRecordList& list = layer.lists[3];
  EXPECT_EQ(list.count, 3u);
  const DrawRecord* walk[] = {&a, &b, &c};
  const DrawRecord* r = list.first;
  for (const DrawRecord* expected : walk) {
    ASSERT_EQ(r, expected);
    r = r->next;
  }
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(list.last, &c);
}

}  // namespace
