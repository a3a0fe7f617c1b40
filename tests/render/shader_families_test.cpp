#include "render/shaders/families.h"

#include <gtest/gtest.h>

#include <set>

#include "data_tables/render/shader_features.h"
#include "render/mesh/layer.h"
#include "render/shaders/pack.h"
#include "render/shaders/particle.h"
#include "render_fixture.h"

namespace {

TEST(ShaderFamilies, ExactLookupsOfTheFeatureWords) {
  EXPECT_EQ(gfx_resample_shader_index(0x12), 63);
  EXPECT_EQ(gfx_resample_shader_index(0x1000000b), 28);
  EXPECT_EQ(gfx_resample_shader_index(0x0), 0);
  EXPECT_EQ(gfx_resample_shader_index(0x7c00000a), 62);
  EXPECT_EQ(gfx_resample_shader_index(0x13), -1);
  EXPECT_EQ(gfx_planet_shader_index(0x2340), 3);
  EXPECT_EQ(gfx_planet_shader_index(0x2341), -1);
}

TEST(ShaderFamilies, FiltersKeepMatchingIdsInOrder) {
  const uint32_t keys[4][2] = {{0x44, 0}, {0x20c0, 0}, {0x030020c0, 1}, {0x040020c0, 0}};
  struct Case {
    const char* what;
    uint32_t args[8];
    int kept;
  } cases[] = {
      {"everything", {0, 0, 0, 0, 0, 0, 1, 0}, 4},
      {"nothing: exclude mask 0 value 0", {0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"bit 13 set", {0x2000, 0, 0x2000, 0, 0, 0, 1, 0}, 3},
      {"bit 13 set, high bit 0 clear", {0x2000, 0, 0x2000, 0, 0, 1, 0, 1}, 2},
  };
  for (const Case& c : cases) {
    uint8_t ids[] = {3, 0, 2, 1, 9};  // 9 is past the table
    EXPECT_EQ(gfx_filter_ids_by_keys(ids, 5, keys, 4, c.args), c.kept) << c.what;
  }
  uint8_t ids[] = {3, 0, 2, 1};
  const uint32_t exclude_bit25[8] = {0x2000, 0, 0x2000, 0, 0x02000000, 0, 0x02000000, 0};
  ASSERT_EQ(gfx_filter_ids_by_keys(ids, 4, keys, 4, exclude_bit25), 2);
  EXPECT_EQ(ids[0], 3);
  EXPECT_EQ(ids[1], 1);

  const uint32_t words[] = {0x4, 0x3c0, 0x4940, 0x2340};
  uint8_t planet[] = {0, 1, 2, 3};
  const uint32_t bit6[8] = {0x40, 0, 0x40, 0, 0, 0, 1, 0};
  ASSERT_EQ(gfx_filter_ids_by_flags(planet, 4, words, 4, bit6), 3);
  EXPECT_EQ(planet[0], 1);
  uint8_t again[] = {0, 1, 2, 3};
  const uint32_t high_value[8] = {0x40, 0, 0x40, 1, 0, 0, 1, 0};  // a high include value matches nothing
  EXPECT_EQ(gfx_filter_ids_by_flags(again, 4, words, 4, high_value), 0);
}

// ---- The built-in families --------------------------------------------------

uint64_t key_of(const ShaderFamilyData& family, uint32_t index) { return uint64_t(family.keys[index][1]) << 32 | family.keys[index][0]; }

TEST(BuiltInFamilies, TablesKeepTheirQuotedRowsAndStayDistinct) {
  // The packs' keys are the renderer's feature tables.
  ASSERT_EQ(kResampleShaderFamily.pair_count, kResampleFeatureCount);
  for (uint32_t i = 0; i < kResampleFeatureCount; ++i)
    EXPECT_EQ(key_of(kResampleShaderFamily, i), kResampleFeatures[i]);
  ASSERT_EQ(kPlanetShaderFamily.pair_count, kPlanetFeatureCount);
  for (uint32_t i = 0; i < kPlanetFeatureCount; ++i) EXPECT_EQ(key_of(kPlanetShaderFamily, i), kPlanetFeatures[i]);

  const ShaderFamilyData& pro = kProShadeShaderFamily;
  ASSERT_EQ(pro.pair_count, kProShadePairCount);
  EXPECT_EQ(pro.field_count, 27);
  const uint64_t pro_rows[][2] = {{0, 0x44}, {1, 0x20c0}, {2, 0x030020c0}, {3, 0x040020c0}};
  for (const auto& r : pro_rows) EXPECT_EQ(key_of(pro, uint32_t(r[0])), r[1]);

  const ShaderFamilyData& par = kVSParShaderFamily;
  ASSERT_EQ(par.pair_count, kParticlePairCount);
  EXPECT_EQ(par.field_count, 48);
  EXPECT_EQ(par.name_hash, 0x0643200cu);
  const uint32_t first_ids[] = {0x6dda5372, 0xb3e180e4, 0xf5837f00, 0xcfef204e};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(par.ids[i], first_ids[i]);
  const uint64_t par_rows[][2] = {{0, 0},
                                  {1, 0x5fdbf285d57572f8ull},
                                  {10, 0x0014000000400380ull},
                                  {141, 0x10140000004003c0ull},
                                  {148, 0x00098200c0644000ull}};
  for (const auto& r : par_rows) EXPECT_EQ(key_of(par, uint32_t(r[0])), r[1]) << r[0];
  for (uint32_t i = 10; i <= 141; ++i) EXPECT_LT(key_of(par, i - 1), key_of(par, i)) << i;

  for (const ShaderFamilyData* f : {&kResampleShaderFamily, &pro, &kPlanetShaderFamily, &par}) {
    std::set<uint64_t> keys;
    std::set<uint32_t> ids;
    for (uint32_t i = 0; i < f->pair_count; ++i) {
      keys.insert(key_of(*f, i));
      ids.insert(f->ids[i]);
    }
    EXPECT_EQ(keys.size(), f->pair_count) << f->name;
    EXPECT_EQ(ids.size(), f->pair_count) << f->name;
    ShaderPackView v;
    EXPECT_TRUE(gfx_parse_shader_pack(f->blob, f->blob_size, &v)) << f->name;
    EXPECT_EQ(v.param_count, f->field_count) << f->name;
  }
}

TEST(BuiltInFamilies, KeyLookupsAreExact) {
  EXPECT_EQ(gfx_permutation_from_features(0x44, 0), 0);
  // The text passes, as the text engine asks for them.
  const struct {
    uint32_t group, bits;
    int32_t pair;
  } text[] = {{0x200080, 268, 58}, {0x200080, 364, 60},  {0x200080, 2316, 62}, {0x200080, 2412, 61},
              {0x200080, 1280, 59}, {0x200A80, 268, 67}, {0x200A80, 364, 63},  {0x200A80, 2316, 64},
              {0x200A80, 2412, 65}};
  for (const auto& t : text) EXPECT_EQ(gfx_permutation_from_features(t.group, t.bits), t.pair) << t.bits;
  EXPECT_EQ(gfx_permutation_from_features(0x44, 1), -1);
  EXPECT_EQ(gfx_proshade_key(kProShadePairCount), nullptr);

  // Every particle key finds its own position; a key one bit away finds
  // nothing unless that key is stored too.
  const ShaderFamilyData& par = kVSParShaderFamily;
  std::set<uint64_t> stored;
  for (uint32_t i = 0; i < par.pair_count; ++i) stored.insert(key_of(par, i));
  for (uint32_t i = 0; i < par.pair_count; ++i) {
    EXPECT_EQ(gfx_particle_shader_index(par.keys[i][0], par.keys[i][1]), int32_t(i));
    for (int bit = 0; bit < 64; ++bit) {
      const uint64_t k = key_of(par, i) ^ (uint64_t(1) << bit);
      if (!stored.count(k)) {
        ASSERT_EQ(gfx_particle_shader_index(uint32_t(k), uint32_t(k >> 32)), -1) << i << " " << bit;
      }
    }
  }
  // Keys put in place for a test, then the pack's own again.
  const uint64_t mine[] = {0x77};
  gfx_set_particle_shader_keys(mine, 1);
  EXPECT_EQ(gfx_particle_shader_index(0x77, 0), 0);
  EXPECT_EQ(gfx_particle_shader_index(0, 0), -1);
  gfx_set_particle_shader_keys(nullptr, 0);
  EXPECT_EQ(gfx_particle_shader_index(0, 0), 0);
}

class FamilySetUp : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    gfx_create_builtin_vertex_formats();
  }
  // The declaration a pair has for a format; null when it has none.
  static GpuVertexDecl decl(uint32_t slot, uint32_t pair, int format) {
    const ShaderPackRecord* pack = gfx_shader_pack(slot);
    GpuVertexDecl* p = pack ? gfx_decl_slot_ptr(&pack->pairs[pair], format) : nullptr;
    return p ? *p : GpuVertexDecl{};
  }
  static GpuVertexDecl builtin(int format) { return g_gfx_vertex_formats[format].decl; }
};

TEST_F(FamilySetUp, RegistrationSetsUpDeclarationsAndSamplerBytes) {
  gfx_register_resample_pack();
  gfx_register_proshade_pack();
  gfx_register_planet_pack();
  gfx_register_particle_shader_pack();
  ASSERT_EQ(gfx_registered_pack_count(), 4u);
  const ShaderPackRecord* resample = gfx_shader_pack(kResamplePackSlot);
  ASSERT_NE(resample, nullptr);
  EXPECT_EQ(resample->pair_count, 64);
  EXPECT_EQ(resample->pairs[0].tag, 0xffff);
  ASSERT_NE(gfx_shader_pack(kParticlePackSlot), nullptr);
  EXPECT_EQ(gfx_shader_pack(kParticlePackSlot)->pair_count, kParticlePairCount);
  EXPECT_EQ(gfx_shader_pack(kParticlePackSlot)->pairs[0].tag, 0xff00);

  // Resample: copy (mode 0, bit 9 clear) takes format 4; flat colour and
  // mode 2 format 1 without format 21; wide filters also format 21.
  const struct {
    uint32_t pair;
    int format;
    bool wide;
  } resample_cases[] = {{0, 4, false}, {3, 1, false}, {2, 1, false}, {16, 4, false}, {24, 1, true}, {25, 1, true},
                        {63, 4, false}};
  for (const auto& c : resample_cases) {
    EXPECT_EQ(decl(0, c.pair, c.format), builtin(c.format)) << c.pair;
    EXPECT_EQ(decl(0, c.pair, c.format == 4 ? 1 : 4), GpuVertexDecl{}) << c.pair;
    EXPECT_EQ(bool(decl(0, c.pair, 21)), c.wide) << c.pair;
  }

  // ProShade: the roles' declarations and the sampler bytes (A low, B high).
  const struct {
    uint32_t pair;
    int first, second;
    uint16_t tag;
  } pro_cases[] = {
      {0, 8, 10, 0xffff},   // untextured: byte A 255
      {6, 15, 16, 0xff00},  // glints
      {7, 19, 20, 0xff00},  // four-component texture coordinates
      {8, 9, 11, 0xffff},   // planets
      {10, 8, 10, 0xffff},  // environment kinds
      {14, 8, 10, 0xffff},  // background
      {15, 14, 12, 0xff00}, {20, 14, 12, 0xff00},  // panels
      {30, 15, 16, 0xff00}, {41, 1, 21, 0xffff}, {43, 4, 0, 0xff00},
      {13, 0, 0, 0x01ff},   // mode 3: byte A 255, byte B 1
      {21, 0, 0, 0x0100},   // mode 4: byte B 1
      {22, 0, 0, 0xffff},   // mode 11 of shape 0: byte A 255
      {53, 0, 0, 0x0100},   // points: byte B 1
  };
  for (const auto& c : pro_cases) {
    EXPECT_EQ(gfx_shader_pack(1)->pairs[c.pair].tag, c.tag) << c.pair;
    for (int format = 1; format <= kBuiltinFormatCount; ++format)
      EXPECT_EQ(bool(decl(1, c.pair, format)), format == c.first || format == c.second) << c.pair << " " << format;
  }

  // Planet: the shell (bit 7) takes format 24, the others format 10.
  for (uint32_t i = 0; i < 4; ++i) {
    const bool shell = kPlanetFeatures[i] & 0x80;
    EXPECT_EQ(bool(decl(2, i, 24)), shell) << i;
    EXPECT_EQ(bool(decl(2, i, 10)), !shell) << i;
  }

  // A second call registers nothing and leaves the pairs as they are.
  ShaderPair* pairs = gfx_shader_pack(0)->pairs;
  const ShaderPair* particle_pairs = gfx_shader_pack(kParticlePackSlot)->pairs;
  gfx_register_resample_pack();
  gfx_register_proshade_pack();
  gfx_register_planet_pack();
  gfx_register_particle_shader_pack();
  EXPECT_EQ(gfx_registered_pack_count(), 4u);
  EXPECT_EQ(gfx_shader_pack(0)->pairs, pairs);
  EXPECT_EQ(gfx_shader_pack(kParticlePackSlot)->pairs, particle_pairs);
  EXPECT_EQ(gfx_shader_pack(1)->pairs[13].tag, 0x01ff);
}

// The game's order: the start-up families, then the mesh materials' pack
// when the first mesh kind begins; its shaders still find room.
TEST_F(FamilySetUp, TheMeshPackFitsBesideTheStartUpFamilies) {
  gfx_register_resample_pack();
  gfx_register_proshade_pack();
  gfx_register_planet_pack();
  gfx_register_particle_shader_pack();
  gfx_set_mesh_pack_source(gfx_builtin_mesh_pack());
  EXPECT_EQ(gfx_register_mesh_shader_pack(), 4u);
  ASSERT_NE(gfx_shader_pack(kMeshPackSlot), nullptr);
  EXPECT_EQ(gfx_shader_pack(kMeshPackSlot)->pair_count, kMeshPackIds);
  gfx_set_mesh_pack_source(nullptr);
}

TEST_F(FamilySetUp, ARefusedRegistrationSetsUpNothing) {
  // The registered list full: every family is refused and its slot stays
  // empty; the set-ups skip the empty slots.
  std::vector<uint8_t> blob = test_pack();
  for (uint32_t i = 0; i < kShaderPackSlots; ++i) ASSERT_GE(register_test_pack(31, blob, {10}), 0);
  gfx_register_resample_pack();
  gfx_register_proshade_pack();
  gfx_register_planet_pack();
  gfx_register_particle_shader_pack();
  for (uint32_t slot : {0u, 1u, 2u, 5u}) EXPECT_EQ(gfx_shader_pack(slot), nullptr) << slot;
  EXPECT_EQ(gfx_registered_pack_count(), kShaderPackSlots);
}

TEST_F(FamilySetUp, FamilyFiltersReadTheirOwnTables) {
  gfx_register_resample_pack();
  gfx_register_proshade_pack();
  const uint32_t everything[8] = {0, 0, 0, 0, 0, 0, 1, 0};
  const uint32_t nothing[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (ShaderPairFilter filter : {gfx_resample_pack_filter, gfx_proshade_pack_filter, gfx_planet_pack_filter,
                                  gfx_particle_pack_filter}) {
    uint8_t ids[] = {0, 1, 2, 3};
    EXPECT_EQ(filter(ids, 4, everything), 4);
    EXPECT_EQ(filter(ids, 4, nothing), 0);
  }
  // Resample modes 10 and 11 (bits 0-4): the wide filters.
  uint8_t ids[64];
  for (int i = 0; i < 64; ++i) ids[i] = uint8_t(i);
  const uint32_t mode10[8] = {0x1f, 0, 0xa, 0, 0, 0, 1, 0};
  const int kept = gfx_resample_pack_filter(ids, 64, mode10);
  EXPECT_EQ(kept, 1 + 31);  // 0xa, then (k << 26) | 0xa for k = 1..31
  EXPECT_EQ(ids[0], 24);
  // The planet pack's own filter, as the set-up uses it.
  EXPECT_EQ(gfx_shader_pack(0)->filter, gfx_resample_pack_filter);
  EXPECT_EQ(gfx_shader_pack(1)->filter, gfx_proshade_pack_filter);
}

}  // namespace
