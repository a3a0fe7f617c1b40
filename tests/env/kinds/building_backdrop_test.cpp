// The backdrop blend of the building parameters, and the built-in building
// pack agreeing with the level scenes' description of it.
#include "env/kinds/building_backdrop.h"

#include <gtest/gtest.h>

#include "env/scene/draw.h"
#include "render/mesh/building.h"
#include "render/shaders/pack.h"

namespace {

TEST(BuildingBackdrop, LayerAOrBOrBothByTheBlend) {
  BuildingParams p = {};
  const TextureRef* a = reinterpret_cast<const TextureRef*>(&p.ab[0]);
  const TextureRef* b = reinterpret_cast<const TextureRef*>(&p.ab[1]);
  const Vec4 ca{1, 0.5f, 0, 1}, cb{0, 1, 1, 1}, ta{0.5f, 0.5f, 0.5f, 1}, tb{2, 2, 2, 1};
  const struct {
    float t;
    const TextureRef *first, *second;
    float colour1_x, colour2_y, combined_x;
  } cases[] = {
      {0.0f, a, nullptr, 1.0f, 0.0f, 0.5f},  // A alone
      {0.001f, a, nullptr, 1.0f, 0.0f, 0.5f},
      {0.998f, b, nullptr, 0.0f, 0.0f, 0.0f},  // B alone
      {0.25f, a, b, 0.75f, 0.25f, 0.375f},     // both: A x (1 - t), B x t
  };
  for (const auto& c : cases) {
    env_blend_backdrop_layers(&p, ca, b, cb, ta, a, tb, c.t, 1, 3, 5, 9);
    EXPECT_EQ(p.backdrop_a, c.first) << c.t;
    EXPECT_EQ(p.backdrop_b, c.second) << c.t;
    EXPECT_FLOAT_EQ(p.colour1.x, c.colour1_x) << c.t;
    EXPECT_FLOAT_EQ(p.colour2.y, c.colour2_y) << c.t;
    EXPECT_FLOAT_EQ(p.combined.x, c.combined_x) << c.t;
    EXPECT_FLOAT_EQ(p.backdrop_floats.y, 2.0f) << "d - c";
    EXPECT_FLOAT_EQ(p.backdrop_floats.w, 4.0f) << "f - e";
  }
}

TEST(BuildingBackdrop, TheBuiltInPackIsTheOneTheScenesDescribe) {
  const ShaderFamilyData& f = kBuildingShadeShaderFamily;
  const ShaderPackDesc d = env_building_pack_desc(f.blob, f.blob_size);
  ASSERT_EQ(f.pair_count, d.request_count);
  ASSERT_EQ(f.field_count, d.key_field_count);
  EXPECT_EQ(f.name_hash, d.name_hash);
  for (uint32_t i = 0; i < f.pair_count; i++) EXPECT_EQ(f.ids[i], d.requested_ids[i]) << i;
  for (uint32_t i = 0; i < f.field_count; i++) {
    EXPECT_EQ(f.fields[i].name_hash, d.key_fields[i].name_hash) << i;
    EXPECT_EQ(f.fields[i].position, d.key_fields[i].position) << i;
  }
  // The scenes' filter keeps pair i exactly when its flag word is the key's.
  for (uint32_t i = 0; i < f.pair_count; i++) {
    uint8_t ids[4] = {0, 1, 2, 3};
    const uint32_t args[8] = {0xffffffffu, 0, f.keys[i][0], 0, 0, 0, 1, 0};
    ASSERT_EQ(d.filter(ids, 4, args), 1) << i;
    EXPECT_EQ(ids[0], i);
  }
  ShaderPackView v;
  EXPECT_TRUE(gfx_parse_shader_pack(f.blob, f.blob_size, &v));
}

}  // namespace
