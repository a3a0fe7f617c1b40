// Registration of the four mesh material kinds: begin hooks, registry
// indices, the slot tables against the mesh pack's family file, and a
// kind's permutation cache with the fallbacks.
#include "materials/classes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "data/database/components.h"
#include "data_tables/render/mesh_material_slots.h"
#include "generated/content_ids.h"
#include "support/tool_paths.h"
#include "materials/keys.h"
#include "materials/scroll_layers.h"
#include "render/draw/layer_passes.h"
#include "render/lighting/light_sets.h"
#include "render/mesh/lit_mesh.h"
#include "render/mesh_fixture.h"
#include "render/shaders/pack.h"

// Tests that begin the four material kinds and look at what lands in the global registries, then
// put keys to the kinds' permutation caches and check which slot or pair answers. The registries
// outlive a test, and a kind that has begun registers nothing when begun again, so both SetUp and
// TearDown clear the material types, the lit mesh class and the kinds. Each test then begins just
// the kinds it needs; one left out counts as absent.
struct MaterialKinds : MeshFixture {
  void SetUp() override {
    gfx_clear_material_types();
    gfx_reset_lit_mesh_class();
    mat_reset_classes();
    MeshFixture::SetUp();
    g_rim_light_params = RimLightParams{{1, 2, 3}, 4, 5, 6, nullptr};
  }
  void TearDown() override {
    mat_reset_classes();
    gfx_reset_lit_mesh_class();
    gfx_clear_material_types();
    MeshFixture::TearDown();
  }
  // A component slot as the registry makes it, begun with the enable byte.
  static void begin(void (*init)(ComponentSlot*), uint32_t argument) {
    // The slot lives only for this call, so whatever a begin hook leaves behind has to sit in the
    // globals the tests read.
    ComponentSlot slot = {};
    init(&slot);
    // ASSERT returns from this helper alone. The calling test runs on and fails again where it
    // looks for the registration.
    ASSERT_TRUE(slot.begin);
    slot.begin(&slot, argument);
  }
};

TEST_F(MaterialKinds, EachKindRegistersOnceAndTheDisabledOnesStayAbsent) {
  // Rim light and fabric register only when the low byte of their argument is set: 0x100 is
  // nonzero, but its low byte is 0, so the rim-light kind stays absent. Lit and unlit are begun
  // with 0 below and still register.
  struct Case {
    const char* name;
    uint32_t rim_argument, fabric_argument;
    bool rim, fabric;
  } cases[] = {
      {"every kind", 1, 1, true, true},
      {"rim light and fabric switched off", 0x100, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases run inside one SetUp, so all registries are emptied again here. Without this the
    // second case would find the rim-light and fabric kinds of the first.
    mat_reset_classes();
    gfx_clear_material_types();
    gfx_clear_draw_classes();
    gfx_reset_lit_mesh_class();
    gfx_reset_mesh_layer();
    // Put back to 4 for each case, because registering the rim-light kind leaves 8 here and the
    // second case must see an untouched value.
    g_rim_light_params.rim_exponent = 4;
    begin(mat_lit_component_init, 0);
    begin(mat_unlit_component_init, 0);
    begin(mat_rim_component_init, c.rim_argument);
    begin(mat_fabric_component_init, c.fabric_argument);
    const MaterialClass& lit = g_material_classes[MAT_KIND_LIT];
    EXPECT_NE(lit.draw.index, kDrawClassUnregistered);
    EXPECT_EQ(g_lit_class_index, lit.draw.index);
    // The registry holds the address of the kind's own draw record rather than a copy, so the
    // record must outlive its registration.
    EXPECT_EQ(g_gfx_draw_classes[lit.draw.index], &lit.draw);
    EXPECT_TRUE(gfx_mesh_layer_registered());
    EXPECT_TRUE(gfx_lit_mesh_registered());
    EXPECT_EQ(g_gfx_material_types[kRecordLitMaterial], &lit.type);
    EXPECT_EQ(g_gfx_material_types[kRecordUnlitFogMaterial], &g_material_classes[MAT_KIND_UNLIT].type);
    EXPECT_EQ(g_gfx_material_types[kRecordRimLightMaterial] != nullptr, c.rim);
    EXPECT_EQ(g_gfx_material_types[kRecordFabricMaterial] != nullptr, c.fabric);
    EXPECT_EQ(g_material_classes[MAT_KIND_RIM].draw.index != kDrawClassUnregistered, c.rim);
    EXPECT_FLOAT_EQ(g_rim_light_params.rim_exponent, c.rim ? 8.0f : 4.0f)
        << "an absent rim-light kind leaves the parameters alone";
    // Registration leaves the counter at 1, so the first instance a creator makes gets number 2.
    EXPECT_EQ(lit.instance_counter, 1);
    EXPECT_EQ(lit.type.asset_type, kRecordLitMaterial);

    // A second begin registers nothing.
    const uint8_t count = g_gfx_draw_class_count;
    begin(mat_lit_component_init, 1);
    begin(mat_unlit_component_init, 1);
    begin(mat_rim_component_init, 1);
    // In the first case all three kinds are already there and the count stays. In the second the
    // rim-light kind was refused earlier, so its begin with 1 is the first that counts and adds
    // one class.
    EXPECT_EQ(g_gfx_draw_class_count, count + (c.rim ? 0 : 1)) << "only a kind not yet begun registers";
    EXPECT_EQ(g_lit_class_index, lit.draw.index);
  }
}

TEST_F(MaterialKinds, WithoutTheMeshPackAKindIsAbsent) {
  // With no source for the mesh pack the begin hook has no shader pairs to work from, and it must
  // leave neither a draw class nor a material type behind.
  gfx_set_mesh_pack_source(nullptr);
  begin(mat_unlit_component_init, 1);
  EXPECT_EQ(g_material_classes[MAT_KIND_UNLIT].draw.index, kDrawClassUnregistered);
  EXPECT_EQ(g_gfx_material_types[kRecordUnlitFogMaterial], nullptr);
  EXPECT_EQ(g_gfx_draw_class_count, 0);
}

TEST_F(MaterialKinds, AFullRegistryLeavesTheKindAbsent) {
  // Static because the registry keeps pointers to the records, which therefore must not die with
  // the test's stack frame.
  static DrawClassRecord fillers[kDrawClassCapacity];
  begin(mat_lit_component_init, 1);
  // Fills what the lit kind left free. The index is the current class count, so each pass offers a
  // record not used before, and the loop ends when the registry refuses one.
  while (gfx_register_draw_class(&fillers[g_gfx_draw_class_count])) {
  }
  begin(mat_fabric_component_init, 1);
  EXPECT_EQ(g_material_classes[MAT_KIND_FABRIC].draw.index, kDrawClassUnregistered);
  // The material type must be missing too: a type without a draw class would accept materials that
  // nothing can draw.
  EXPECT_EQ(g_gfx_material_types[kRecordFabricMaterial], nullptr);
}

TEST_F(MaterialKinds, SlotsFindTheirPairsAndKeysFallBackToRicherSlots) {
  begin(mat_lit_component_init, 1);
  begin(mat_unlit_component_init, 1);
  MaterialClass& lit = g_material_classes[MAT_KIND_LIT];
  MaterialClass& unlit = g_material_classes[MAT_KIND_UNLIT];
  // A family key is stored as two 32-bit words, low word first. The point-light count straddles
  // them, so the 64-bit key has to be joined before any lookup.
  auto key_of = [](uint8_t pair) {
    return uint64_t(kQuenUberShaderFamily.keys[pair][1]) << 32 | kQuenUberShaderFamily.keys[pair][0];
  };
  for (uint32_t s = 0; s < kLitSlotCount; s++)
    EXPECT_EQ(gfx_find_permutation(&lit.cache, key_of(kLitSlotPairs[s])), kLitSlotPairs[s]) << "lit slot " << s;
  // The light count is the three bits from bit 30. In 0xc1401080 bits 30 and 31 are set, which is
  // 3 lights; adding bit 32 makes 7. This lookup takes the count as given and returns a pair index
  // or -1, while mat_find_slot lowers the count and returns a slot index.
  struct Case {
    const char* name;
    MaterialClass* kind;
    uint64_t key;
    int pair;
  } cases[] = {
      {"colour map with fog", &unlit, 0x8080, 15},
      {"fog colour only", &unlit, 0x8400, 8},
      {"vertex colour: no slot", &unlit, 0x10080, -1},
      {"lit, sun, colour map, 3 lights", &lit, 0xc1401080, 22},
      {"lit with 7 lights: no slot has that many", &lit, 0xc1401080ull | 1ull << 32, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(gfx_find_permutation(&c.kind->cache, c.key), c.pair) << c.name;
}

TEST_F(MaterialKinds, UnlitKeysWithoutASlotOfTheirOwnTakeTheFogFallback) {
  begin(mat_lit_component_init, 1);
  begin(mat_unlit_component_init, 1);
  MaterialClass* unlit = &g_material_classes[MAT_KIND_UNLIT];
  // 0x400 lacks the fog bit 0x8000 and has no slot of its own, so slot 0, which does have fog,
  // answers for it.
  EXPECT_EQ(mat_find_slot(unlit, 0x400), 0) << "fog colour only, without fog";
  EXPECT_EQ(mat_find_slot(unlit, 0x182), 14) << "skinned kind 2, colour map, uniform colour";
}

TEST_F(MaterialKinds, TheFallbackLoopLowersPointLightsAndStopsAtNone) {
  begin(mat_lit_component_init, 1);
  begin(mat_unlit_component_init, 1);
  MaterialClass* lit = &g_material_classes[MAT_KIND_LIT];
  MaterialClass* unlit = &g_material_classes[MAT_KIND_UNLIT];
  // Three bits from bit 30 reach into bit 32, so the constant needs 64 bits; in 32 bits the 7
  // would be cut to 3.
  constexpr uint64_t kSevenLights = 7ull << 30;
  // Take 0x11401080 with 7 lights: the first lookup misses, the ground-light bit 0x10000000 is
  // dropped, and the light count falls until the 3-light slot 10 matches. A key whose other bits
  // no slot serves misses at each count and ends at -1, as the vertex-colour row does.
  struct Case {
    const char* name;
    MaterialClass* kind;
    uint64_t key;
    int slot;
  } cases[] = {
      {"7 lights served by the 3-light slot", lit, 0x01401080ull | kSevenLights, 10},
      {"and with ground light, cleared after the first miss", lit, 0x11401080ull | kSevenLights, 10},
      {"a slot's own key", lit, 0x81401080ull, 9},
      {"vertex colour: nothing at any count", unlit, 0x10080ull | kSevenLights, -1},
      {"ground fog with no lights and no slot", unlit, 0x20010080ull, -1},
      {"unlit fog served at once", unlit, 0x8080ull, 2},
      // A colour-mapped scroll-layer reflection is drawn only with normal
      // and specular maps; without them no count of lights finds a slot.
      {"layered reflection on a bare colour map: nothing", lit, 0x00c09080ull | kSevenLights, -1},
      {"layered reflection with normal and specular maps", lit, 0x01c0d080ull, 84},
      {"the same, shadowed, with 7 lights: three of them", lit, 0x01c4d080ull | kSevenLights, 145},
  };
  for (const Case& c : cases) EXPECT_EQ(mat_find_slot(c.kind, c.key), c.slot) << c.name;
  // This test never begins the fabric kind, so the lookup must answer -1 rather than search a
  // cache that was not set up.
  EXPECT_EQ(mat_find_slot(&g_material_classes[MAT_KIND_FABRIC], 0x1880), -1) << "an absent kind";
}

// The lookup takes the smallest pair that serves a key, so a slot's own key
// never lands on a larger pair than the slot's: richer slots (fog, more
// lights, ground fog) serve poorer keys only where no poorer slot exists.
TEST_F(MaterialKinds, ASlotsKeyIsServedByAPairNoLargerThanItsOwn) {
  for (void (*init)(ComponentSlot*) :
       {mat_lit_component_init, mat_unlit_component_init, mat_rim_component_init, mat_fabric_component_init})
    begin(init, 1);
  struct Table {
    MaterialKindId kind;
    uint32_t count;
  } tables[] = {{MAT_KIND_LIT, kLitSlotCount},
                {MAT_KIND_UNLIT, kUnlitSlotCount},
                {MAT_KIND_RIM, kRimSlotCount},
                {MAT_KIND_FABRIC, kFabricSlotCount}};
  for (const Table& t : tables) {
    MaterialClass* kind = &g_material_classes[t.kind];
    // The pack pointer is read for each slot below, so a kind that failed to register has to end
    // the test here.
    ASSERT_TRUE(kind->pack) << int(t.kind);
    for (uint32_t a = 0; a < t.count; a++) {
      const uint8_t pair_a = kind->slot_pairs[a];
      const uint64_t key = uint64_t(kQuenUberShaderFamily.keys[pair_a][1]) << 32 | kQuenUberShaderFamily.keys[pair_a][0];
      const int b = mat_find_slot(kind, key);
      ASSERT_GE(b, 0) << "kind " << int(t.kind) << " slot " << a << ": its own key has no slot";
      // The lookup returns a slot, not a pair, so the result goes through slot_pairs once more
      // before the costs are compared. Slot b may differ from a; only a dearer pair is a failure.
      const ShaderPair& served = kind->pack->pairs[kind->slot_pairs[b]];
      const ShaderPair& own = kind->pack->pairs[pair_a];
      EXPECT_LE(served.cost, own.cost) << "kind " << int(t.kind) << " slot " << a << " served by slot " << b;
    }
  }
}

TEST(MaterialSlotTables, EverySlotDrawsThePairTheFamilyFileNamesForIt) {
  std::ifstream in(std::string(KELVO_SOURCE_DIR) + "/content/shaders/quenuber/family.txt");
  ASSERT_TRUE(in);
  std::map<std::string, std::map<int, int>> named;
  // Only pair lines with a comment count, and the text after the last # is captured, since the
  // part before it matches greedily.
  const std::regex pair_line(R"(^pair (\d+)\s.*#(.*)$)");
  // The word boundaries keep "lit" from matching at the end of a longer word. A comment with
  // "unlit slot 3" yields the kind "unlit" and the number 3, and one comment may name several
  // slots.
  const std::regex slot_ref(R"((\bunlit|\blit|rim-light|fabric) slot (\d+))");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, pair_line)) continue;
    const int pair = std::stoi(m[1]);
    // Copied into a named string because the regex iterators point into it for the whole loop.
    const std::string roles = m[2];
    for (auto it = std::sregex_iterator(roles.begin(), roles.end(), slot_ref); it != std::sregex_iterator(); ++it)
      named[(*it)[1]][std::stoi((*it)[2])] = pair;
  }
  struct Table {
    const char* kind;
    const uint8_t* pairs;
    uint32_t count;
  } tables[] = {{"lit", kLitSlotPairs, kLitSlotCount},
                {"unlit", kUnlitSlotPairs, kUnlitSlotCount},
                {"rim-light", kRimSlotPairs, kRimSlotCount},
                {"fabric", kFabricSlotPairs, kFabricSlotCount}};
  for (const Table& t : tables) {
    // The sizes are compared first because indexing the map below creates a missing slot as pair
    // 0.
    ASSERT_EQ(named[t.kind].size(), t.count) << t.kind;
    for (uint32_t s = 0; s < t.count; s++) EXPECT_EQ(t.pairs[s], named[t.kind][int(s)]) << t.kind << " slot " << s;
  }
}
