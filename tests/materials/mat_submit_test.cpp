// Submission of the mesh material kinds' items: keys finished per render
// mode, lighting mode, fog, brightness and instance flags; slots, draw
// words and the depth routes.
#include "materials/submit.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/memory/arena.h"
#include "data/database/components.h"
#include "materials/classes.h"
#include "materials/emit.h"
#include "materials/instances.h"
#include "render/draw/layer_passes.h"
#include "render/lighting/light_sets.h"
#include "render/mesh/lit_mesh.h"
#include "render/mesh_fixture.h"
#include "render/textures/ref.h"

// Builds items for four material kinds over one mesh and one zeroed material instance, hands them
// to the kind's own submit function, and reads the outcome from what that function writes back:
// the return value is the number kept, and each kept item has a slot in its sort key and a
// finished draw word. The outcome depends on globals as much as on the record, namely the pass
// state and lighting set 0, so a test sets those before it submits and the fixture restores the
// lighting afterwards.
struct MaterialSubmit : MeshFixture {
  void SetUp() override {
    gfx_clear_material_types();
    gfx_reset_lit_mesh_class();
    mat_reset_classes();
    MeshFixture::SetUp();
    // Each init fills in a local slot, and the slot's begin then runs for a count of one. This has
    // to follow the resets above, because the tests look the kinds up in g_material_classes.
    for (void (*init)(ComponentSlot*) :
         {mat_lit_component_init, mat_unlit_component_init, mat_rim_component_init, mat_fabric_component_init}) {
      ComponentSlot slot = {};
      init(&slot);
      slot.begin(&slot, 1);
    }
    saved_scene_set = g_gfx_scene.lighting_set;
    saved_view = g_gfx_scene.sets[0];
    // Selecting set 0 makes it the set that view_light edits. The whole set is saved first, since
    // view_light overwrites two of its fields.
    g_gfx_scene.lighting_set = 0;
    view_light(true, 1.0f);
    mesh = make_mesh(6, false, 5);
    instance = static_cast<MatLitInstance*>(arena_alloc(sizeof(MatLitInstance) + 16, 16));
    // The instance stays all zero. The tests depend on its address and on the record's key, not on
    // material values.
    std::memset(static_cast<void*>(instance), 0, sizeof(MatLitInstance) + 16);
  }
  void TearDown() override {
    g_gfx_pass_state.lighting_mode = 0;
    g_gfx_scene.lighting_set = saved_scene_set;
    g_gfx_scene.sets[0] = saved_view;
    mat_reset_classes();
    gfx_reset_lit_mesh_class();
    gfx_clear_material_types();
    MeshFixture::TearDown();
  }
  static void view_light(bool fog, float brightness) {
    g_gfx_scene.sets[0].fog.kind = fog ? GFX_FOG_LINEAR : GFX_FOG_NONE;
    g_gfx_scene.sets[0].scale_b = brightness;
  }
  // One item of a kind's class for a record of this key and instance flags.
  DrawItem item(MaterialKindId kind, uint64_t key, uint8_t instance_flags = 0, uint32_t vertex_kind = 0,
                bool receives_shadow = false) {
    auto* r = static_cast<MeshDrawRecord*>(arena_alloc(sizeof(MeshDrawRecord), 16));
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->base.mesh = mesh;
    r->base.vertex_kind = vertex_kind;
    r->permutation_key = key;
    r->instance_flags_a = instance_flags;
    r->material = instance;
    DrawItem it = {};
    it.set_record(&r->base.header);
    // The key starts with order 127 and the kind's class index. Submission must fill in the slot
    // and leave the order alone, which the colour test checks.
    it.key = DrawSortKey::make(127, g_material_classes[kind].draw.index);
    // The shadow request travels in the item, not in the record, so two items of one record could
    // differ in it.
    it.class_words[0] = receives_shadow;
    return it;
  }
  // Works in place: kept items are moved to the front of the array, and the return value says how
  // many entries are valid.
  uint32_t submit(MaterialKindId kind, DrawItem* items, uint32_t count) {
    DrawClassRecord* cls = &g_material_classes[kind].draw;
    return cls->submit(cls, items, count);
  }

  MeshDrawData* mesh = nullptr;
  MatLitInstance* instance = nullptr;
  int8_t saved_scene_set = 0;
  ViewLighting saved_view;
};

TEST_F(MaterialSubmit, ColourPassKeysOfEachKind) {
  const uint64_t kLitSpecular = 0x00409080;  // fog, sun, colour map, specular
  struct Case {
    const char* name;
    MaterialKindId kind;
    uint64_t key;
    uint8_t flags;
    bool fog, shadow;
    uint8_t lighting_mode;
    float brightness;
    // Expected slot, then the expected mode bits of the draw word. The two vary separately: unlit
    // goes from slot 2, mode 0 at brightness 1 to slot 4, mode 4 at 0.5, while the flat flag gives
    // slot 0, mode 3 even with a shadow map ready.
    int slot;
    uint32_t mode;
    // Decides whether the map reference holds a texture. In lighting mode 2 the lit key goes to
    // slot 178 with one, and falls back to the sun's slot 15 without.
    bool light_colour_map = false;
  } cases[] = {
      {"lit in a fogged view", MAT_KIND_LIT, kLitSpecular, 0, true, false, 0, 1, 15, 0},
      {"lit without fog: served by the fog slot", MAT_KIND_LIT, kLitSpecular, 0, false, false, 0, 1, 15, 0},
      {"lit receiving the ready shadow map", MAT_KIND_LIT, kLitSpecular, 0, true, true, 1, 1, 22, 0},
      {"shadow flag without a ready map", MAT_KIND_LIT, kLitSpecular, 0, true, true, 0, 1, 15, 0},
      {"flat colour whatever the material", MAT_KIND_LIT, kLitSpecular, kInstanceFlat, true, true, 1, 1, 0, 3},
      {"lit uniform colour", MAT_KIND_LIT, kLitSpecular, kInstanceLitUniform, true, false, 0, 1, 6, 2},
      {"unlit at brightness 1", MAT_KIND_UNLIT, 0x8080, 0, true, false, 0, 1.0f, 2, 0},
      {"unlit at brightness 0.5", MAT_KIND_UNLIT, 0x8080, 0, true, false, 0, 0.5f, 4, 4},
      {"rim light in the sun, with the ramp", MAT_KIND_RIM, 0x03405080, 0, true, false, 0, 1, 1, 0},
      {"rim light with the light-colour map, no ramp", MAT_KIND_RIM, 0x03405080, 0, true, false, 2, 1, 25, 0, true},
      {"light-colour lighting without a map keeps the sun", MAT_KIND_RIM, 0x03405080, 0, true, false, 2, 1, 1, 0},
      {"lit with the light-colour map", MAT_KIND_LIT, kLitSpecular, 0, true, false, 2, 1, 178, 0, true},
      {"lit: a map without its texture keeps the sun", MAT_KIND_LIT, kLitSpecular, 0, true, false, 2, 1, 15, 0}, 
      {"fabric as it is", MAT_KIND_FABRIC, 0x1880, 0, true, false, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    view_light(c.fog, c.brightness);
    g_gfx_pass_state.lighting_mode = c.lighting_mode;
    // Static, so the pass state never points at a dead local. Mode 2 gets a non-null reference in
    // every case, and a missing texture is shown by its null object instead.
    static TextureObject object = {};
    static TextureRef map = {};
    map.object = c.light_colour_map ? &object : nullptr;
    g_gfx_pass_state.light_colour_map = c.lighting_mode == 2 ? &map : nullptr;
    DrawItem it = item(c.kind, c.key, c.flags, 0, c.shadow);
    const uint32_t kept = submit(c.kind, &it, 1);
    // Cleared before the assertion, because a failed ASSERT returns from the test at once and
    // TearDown does not clear this pointer.
    g_gfx_pass_state.light_colour_map = nullptr;
    ASSERT_EQ(kept, 1u) << c.name;
    EXPECT_EQ(int(it.key.slot()), c.slot) << c.name;
    EXPECT_EQ(drawword::of_item(it) & drawword::kModeMask, c.mode) << c.name;
    EXPECT_EQ(it.key.order(), 127u) << c.name;
  }
}

TEST_F(MaterialSubmit, KeysNoSlotServesAreDroppedAndTheRestKeepTheirOrder) {
  // The middle key differs from its neighbours' by bit 16 alone, and that is enough for no slot to
  // match. The flat item then moves from index 2 to index 1, where slot 0 identifies it.
  DrawItem items[3] = {item(MAT_KIND_LIT, 0x00409080), item(MAT_KIND_LIT, 0x00419080),  // vertex colour
                       item(MAT_KIND_LIT, 0x00409080, kInstanceFlat)};
  ASSERT_EQ(submit(MAT_KIND_LIT, items, 3), 2u);
  EXPECT_EQ(items[0].key.slot(), 15u);
  EXPECT_EQ(items[1].key.slot(), 0u);
}

TEST_F(MaterialSubmit, TheDrawWordCarriesTheMaterialOnlyForKeysThatNeedIt) {
  // The draw word holds the instance as a count of 4-byte units from the arena base, so byte
  // offset 64 would be stored as 16. The instance must therefore come from the arena and be at
  // least 4-byte aligned.
  const uint64_t instance_word = uint64_t(reinterpret_cast<uint8_t*>(instance) - g_arena.base) >> 2;
  DrawItem specular = item(MAT_KIND_LIT, 0x00409080);
  DrawItem fabric = item(MAT_KIND_FABRIC, 0x1880);
  submit(MAT_KIND_LIT, &specular, 1);
  submit(MAT_KIND_FABRIC, &fabric, 1);
  EXPECT_EQ(drawword::of_item(specular) >> drawword::kMaterialShift, instance_word);
  // The whole word is zero: no material and mode 0.
  EXPECT_EQ(drawword::of_item(fabric), 0u);
  struct Case {
    uint64_t key;
    // Near pairs show which bits decide. 0x00400080 needs no material, adding bit 13 gives
    // 0x00402080, which does, and adding bit 24 to that gives 0x01402080, which does not.
    bool needs;
  } cases[] = {{0x00409080, true},  {0x00809080, true},  {0x00c08000, true},  {0x40008080, true},
               {0x00002080, false}, {0x00402080, true},  {0x01402080, false}, {0x00400080, false},
               {0x00400000, false}, {0x00400024, true},  {0x1880, false}};
  for (const Case& c : cases) EXPECT_EQ(mat_key_needs_material(c.key), c.needs) << std::hex << c.key;
}

TEST_F(MaterialSubmit, DepthPassRoutesTexturedLitPartsToTheLitDepthSlots) {
  // Render mode 3 selects the depth routes, where a lit item may leave its own class for the mesh
  // layer's.
  g_gfx_pass_state.render_mode = 3;
  const uint32_t lit_index = g_material_classes[MAT_KIND_LIT].draw.index;
  const uint32_t layer_index = gfx_mesh_layer_class()->index;
  struct Case {
    const char* name;
    uint64_t key;
    uint8_t flags;
    uint32_t vertex_kind;
    // With the variant on, untextured parts of vertex kinds 0 and 2 land in mesh layer slots 0 and
    // 2. With it off, kind 0 goes to slot 8 and kind 1 is dropped. Textured lit parts ignore it.
    uint8_t depth_variant;
    bool kept;
    // Filled with zeros for dropped cases, where they are not compared.
    uint32_t cls, slot;
  } cases[] = {
      {"textured and lit", 0x00409080, 0, 0, 0, true, lit_index, kLitDepthSlot},
      {"with a normal map", 0x00409080 | 0x4000, 0, 0, 0, true, lit_index, kLitDepthNormalSlot},
      {"normal map switched off by the instance", 0x00409080 | 0x4000, kInstanceNoNormalMap, 0, 0, true, lit_index,
       kLitDepthSlot},
      {"textured under the depth variant: still the lit kind", 0x00409080, 0, 0, 1, true, lit_index, kLitDepthSlot},
      {"untextured: the mesh layer's mask slot", 0x00c08000, 0, 0, 0, true, layer_index, 8},
      {"untextured under the depth variant: its depth slot", 0x00c08000, 0, 0, 1, true, layer_index, 0},
      {"skinned on the lit route: dropped", 0x00409081, 0, 1, 0, false, 0, 0},
      {"skinned untextured: past the mesh layer's slots", 0x00c08001, 0, 1, 0, false, 0, 0},
      {"skinned untextured under the depth variant: skinned depth", 0x00c08002, 0, 2, 1, true, layer_index, 2},
  };
  for (const Case& c : cases) {
    g_gfx_pass_state.depth_variant = c.depth_variant;
    DrawItem it = item(MAT_KIND_LIT, c.key, c.flags, c.vertex_kind);
    ASSERT_EQ(submit(MAT_KIND_LIT, &it, 1), c.kept ? 1u : 0u) << c.name;
    if (!c.kept) continue;
    // The item was made with the lit class index, so a layer_index result shows that submission
    // rewrote the class part of the key as well as the slot.
    EXPECT_EQ(it.key.class_index(), c.cls) << c.name;
    EXPECT_EQ(it.key.slot(), c.slot) << c.name;
    // Depth words carry no material, not even for 0x00409080, whose colour pass word does.
    EXPECT_EQ(drawword::of_item(it), 0u) << c.name;
  }
  // The fixture's own TearDown code does not name these two fields, so the test puts them back
  // itself.
  g_gfx_pass_state.depth_variant = 0;
  g_gfx_pass_state.render_mode = 0;
}

// The key packs blend state into the low bits, the mesh id from bit 13 and the format from bit 25.
// Mesh 4 with format 5 gives 0x8000 | 0x0a000000. In the last case ten state bits fold into seven:
// 0x21 ^ 0x78 = 0x59. Meshes 0 and 3 both give 0, so equal keys do not prove equal meshes.
TEST(MaterialSecondaryKey, BlendStateBitsMeshAndFormat) {
  struct Case {
    uint32_t state;
    uint16_t mesh;
    uint8_t format;
    uint32_t key;
  } cases[] = {
      {0, 0, 0, 0},
      {1u << 14, 0, 0, 1u << 7},
      {0, 1, 0, 2u << 13},  // bit 0 of the id moves to bit 1
      {0, 3, 0, 0},         // bits 0 and 1 set: bit 1 becomes their XOR
      {0, 4, 5, (4u | 5u << 12) << 13},
      {0x3ffu << 4, 0, 0, ((((0x3ffu >> 2) & 6) ^ 0x3ffu) & 0x27) ^ ((0x3ffu >> 3) & 0x78)},
  };
  for (const Case& c : cases) EXPECT_EQ(mat_secondary_key(c.state, c.mesh, c.format), c.key) << c.state << " " << c.mesh;
}
