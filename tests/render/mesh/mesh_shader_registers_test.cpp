// Each built-in pair of the mesh materials reads exactly the constant
// registers its routine sets: every routine is run on the recording device
// and the bound shaders' sources, with their defines applied, are searched
// for the registers and samplers they read.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/database/components.h"
#include "render/mesh/building.h"
#include "render/frame/params.h"
#include "render/draw/layer_passes.h"
#include "render/lighting/light_sets.h"
#include "render/mesh/lit_mesh.h"
#include "render/mesh/material_components.h"
#include "render/shaders/proshade_effect.h"
#include "render/shaders/families.h"
#include "render/textures/table.h"
#include "render/view/visibility.h"
#include "../mesh_fixture.h"
#include "support/glsl_reads.h"

namespace {

// ---- The routines' runs ---------------------------------------------------------

struct MeshShaderRegisters : MeshFixture {
  // The base set-up installs its own test pack and resets the mesh layer, so the built-in packs go
  // in only after it has run.
  void SetUp() override {
    gfx_clear_material_types();
    gfx_reset_lit_mesh_class();
    gfx_reset_building_module();
    gfx_reset_proshade_module();
    MeshFixture::SetUp();
    gfx_clear_shader_pack_slots();
    gfx_reset_mesh_layer();
    // Replaces the fixture's test pack, whose ids just cycle through 10, 20, 30 and 40, so that
    // the routines bind the built-in pairs.
    gfx_set_mesh_pack_source(gfx_builtin_mesh_pack());
    const ShaderPackDesc desc = gfx_family_pack_desc(kBuildingShadeShaderFamily, 0xffff, nullptr);
    ASSERT_GE(gfx_register_shader_pack(kBuildingShadePackSlot, desc), 0);
    gfx_register_proshade_pack();
    tex_table_init(kTexFirstDynamicId);
    tex_make_default_texture();
    gfx_set_building_pack_registration(nullptr);
    // Each creator fills a zeroed slot with its callbacks, and begin then runs on that single
    // slot.
    for (auto creator : {gfx_component_building, gfx_component_proshade, gfx_component_lit_mesh_light_a}) {
      ComponentSlot slot = {};
      creator(&slot);
      slot.begin(&slot, 1);
    }
    ASSERT_NE(gfx_shader_pack(kMeshPackSlot), nullptr);
    // The items stand at distance 12, between this fog's 10 and 20.
    ViewFog fog = {GFX_FOG_LINEAR, {0.5f, 0.5f, 0.5f, 1}, 10, 20};
    gfx_set_view_depth_params(fog, 15);
    g_gfx_scene.lighting_set = 0;
    // Static because the global keeps the address after SetUp returns; TearDown sets it back to
    // null.
    static ColourVolumeArray colours = {};
    colours.count = 1;
    colours.volumes[0].id = 2;
    g_gfx_published_colour_volumes = &colours;
    // make_mesh zeroes the whole record, so the decode scale and the sphere must be given real
    // values here.
    mesh = make_mesh(3, false, 5);
    mesh->decode_scale = Vec4{1, 1, 1, 1};
    mesh->sphere = Vec4{0, 0, 0, 1};
    gpu_begin_scene(dev());
  }
  // The scene is closed and the globals are cleared before the base releases the buffers and takes
  // the renderer down.
  void TearDown() override {
    gpu_end_scene(dev());
    g_gfx_published_colour_volumes = nullptr;
    g_gfx_scene.lighting_set = kNoLightingSet;
    gfx_reset_lit_mesh_class();
    gfx_reset_building_module();
    gfx_reset_proshade_module();
    gfx_clear_material_types();
    MeshFixture::TearDown();
  }
  // A record big enough for every class, at distance 12 in front.
  DrawItem item(uint32_t volumes) {
    // The three records share their bytes, so a field written through one is also seen by the
    // others at that offset.
    struct alignas(16) Any {
      union {
        LitMeshRecord lit;
        BuildingRecord building;
        ProShadeRecord proshade;
      };
    };
    // The memory comes from the fixture's 64 KiB draw-record region. Clearing it makes each field
    // not set below read as zero or null.
    auto* r = static_cast<Any*>(gfx_alloc_draw_record(sizeof(Any), 16));
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    MeshLayerRecord& b = r->lit.base;
    mat34_identity(&b.world);
    b.world.r[2].w = 12;
    b.previous_world = b.world;
    b.box = b.world;
    b.sphere = Vec4{0, 0, 12, 1};
    b.words = DrawStateWords{0x130014u, 5u << 11};
    b.mesh = mesh;
    // The record keeps only pointers, so the palette and the effect below are static to outlive
    // this call. Six rows for a count of 2 make three rows per bone.
    static Vec4 bones[6] = {};
    static const BonePalette palette = {bones, 2};
    b.palette = &palette;
    r->lit.kind = 1;
    static ProShadeDefinition def = {};
    def.size[0] = 1;
    static ProShadeEffect effect{&def, 1.0, 3, {0, 0, 0.5f, 0.5f}};
    r->proshade.effect = &effect;
    DrawItem it = {};
    it.set_record(&b.header);
    it.class_words[0] = int32_t(volumes);
    return it;
  }
  // Runs a routine and compares what the bound pair reads with what it set.
  void check(const char* what, int (*routine)(DrawClassRecord*, uint32_t, DrawItem*, uint32_t), DrawClassRecord* cls,
             uint32_t slot, uint32_t volumes = 0) {
    // The items are built before the log is cleared, so the log holds only what the routine itself
    // sends. The routine must return 2, the number of items given.
    DrawItem items[2] = {item(volumes), item(volumes)};
    gpu_rec_clear_log(dev());
    ASSERT_EQ(routine(cls, slot, items, 2), 2) << what << " " << slot;
    // Sets merge the repeated writes of the two items. A call with first register 32 and count 3
    // adds 32, 33 and 34.
    std::set<uint32_t> vs, ps;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++) {
      const GpuCall& c = calls[i];
      if (c.op == GPU_OP_SET_VS_CONSTANTS || c.op == GPU_OP_SET_PS_CONSTANTS)
        for (uint32_t r = c.a[0]; r < c.a[0] + c.a[1]; r++) (c.op == GPU_OP_SET_VS_CONSTANTS ? vs : ps).insert(r);
    }
    // Taken after the run, so these are the sources of the pair the routine left bound; 0 selects
    // the vertex stage and 1 the pixel stage.
    const char* vs_source = gpu_rec_shader_source(dev(), 0, gpu_rec_vertex_shader(dev()).id);
    const char* ps_source = gpu_rec_shader_source(dev(), 1, gpu_rec_pixel_shader(dev()).id);
    ASSERT_TRUE(vs_source && ps_source) << what << " " << slot;
    const GlslReads reads = glsl_reads(vs_source, ps_source);
    // Must be noted before the erase below, which removes row 32 from the set.
    const bool wrote_bones = vs.count(32) > 0;
    // The bone rows are read through a computed register.
    if (reads.bones) std::erase_if(vs, [](uint32_t row) { return row >= 32 && row < 224; });
    // Equality works both ways: a register read but not set fails, and so does one set but not
    // read.
    EXPECT_EQ(reads.vs, vs) << what << " " << slot << ": vertex registers";
    EXPECT_EQ(reads.ps, ps) << what << " " << slot << ": pixel registers";
    // Stands in for the erased rows: bone rows must be written exactly when the shader reads
    // bones.
    EXPECT_EQ(reads.bones, wrote_bones) << what << " " << slot << ": bones";
    // Checked one way only: each sampler read needs a texture, while extra bound textures are
    // accepted.
    for (uint32_t s : reads.samplers) EXPECT_TRUE(gpu_rec_texture(dev(), s)) << what << " " << slot << " s" << s;
  }
  MeshDrawData* mesh = nullptr;
};

// A failed ASSERT inside check returns from check alone, so the loop still goes on to the
// remaining slots.
TEST_F(MeshShaderRegisters, TheMeshLayerPairs) {
  for (uint32_t slot = 0; slot < kMeshLayerSlots; slot++)
    check("mesh layer", gfx_mesh_layer_draw_routine, gfx_mesh_layer_class(), slot);
}

// The volumes word is 2 << 8 = 0x200, which carries the same 2 that SetUp gives as the colour
// volume's id.
TEST_F(MeshShaderRegisters, TheLitMeshPairs) {
  for (uint32_t slot = 0; slot < kLitMeshSlots; slot++)
    check("lit mesh", gfx_lit_mesh_draw_routine, gfx_lit_mesh_class(), slot, 2u << 8);
}

TEST_F(MeshShaderRegisters, TheBuildingPairsAndProShadePair24) {
  for (uint32_t slot = 0; slot < kBuildingSlots; slot++)
    check("building", gfx_building_draw_routine, gfx_building_class(), slot);
  check("ProShade", gfx_proshade_draw, gfx_proshade_class(), 0);
}

}  // namespace

namespace {

TEST(MeshPackKeys, TheSlotTablesNameTheirPairsKeys) {
  // The counts are asserted first because the loops below index both tables by these constants.
  const ShaderFamilyData& f = kQuenUberShaderFamily;
  ASSERT_EQ(f.pair_count, kMeshPackIds);
  ASSERT_EQ(f.field_count, kMeshPackKeyFields);
  for (uint32_t i = 0; i < kMeshPackKeyFields; i++) {
    EXPECT_EQ(f.fields[i].name_hash, kMeshPackKeyFieldTable[i].name_hash) << i;
    EXPECT_EQ(f.fields[i].position, kMeshPackKeyFieldTable[i].position) << i;
    EXPECT_EQ(f.fields[i].bits, kMeshPackKeyFieldTable[i].bits) << i;
  }
  // The second argument is the key's high word, zero for every slot in these two tables.
  for (const MeshLayerSlot& s : kMeshLayerSlotTable) EXPECT_EQ(gfx_mesh_pack_pair(s.key, 0), int32_t(s.pair));
  for (const LitMeshSlot& s : kLitMeshSlotTable) EXPECT_EQ(gfx_mesh_pack_pair(s.key, 0), int32_t(s.pair));
  // Seven point lights reach the key's high word (bit 32): lit slot 34.
  EXPECT_EQ(gfx_mesh_pack_pair(0xc1405080u, 1), 47);
  // The filter keeps the ids whose keys match: the depth pairs (field 1 = 1).
  uint8_t ids[kMeshPackIds];
  for (uint32_t i = 0; i < kMeshPackIds; i++) ids[i] = uint8_t(i);
  // 0x3c covers bits 2 to 5, and 0x4 within them is the field value 1.
  const uint32_t depth[8] = {0x3c, 0, 0x4, 0, 0, 0, 1, 0};
  // The filter works on the id array in place and returns how many ids it kept.
  ASSERT_EQ(gfx_mesh_pack_filter(ids, int(kMeshPackIds), depth), 4);
  EXPECT_EQ(ids[3], 3);
}

}  // namespace
