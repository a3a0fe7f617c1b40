// The building pack's description and filter, and the row rotation.
#include "env/scene/draw.h"

#include <gtest/gtest.h>

namespace {

TEST(EnvDraw, BuildingPackDescriptionAndFilter) {
  const uint8_t blob[4] = {'F', 'S', 'F', 'G'};
  const ShaderPackDesc d = env_building_pack_desc(blob, sizeof blob);
  EXPECT_EQ(d.name_hash, 0xAEB43DB3u);
  EXPECT_EQ(d.tag, 0xFFFF);
  EXPECT_EQ(d.key_field_count, 5);
  EXPECT_EQ(d.request_count, 4);
  // Fields follow one another: each starts where the one before ends.
  for (uint32_t i = 1; i < d.key_field_count; ++i)
    EXPECT_EQ(d.key_fields[i].position, d.key_fields[i - 1].position + d.key_fields[i - 1].bits) << i;
  EXPECT_EQ(d.requested_ids[0], 0xC82ABE4Au);
  EXPECT_EQ(d.requested_ids[3], 0x0CF40BC9u);
  // Include mask 0x40 value 0x40: the pairs with bit 0x40 (1, 2 and 3). An
  // exclude value outside its mask excludes nothing.
  struct Case {
    uint32_t args[8];
    int count;
    uint8_t first;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 1, 0}, 4, 0},          // nothing asked: all kept
      {{0x40, 0, 0x40, 0, 0, 0, 1, 0}, 3, 1},    // bit 0x40
      {{0x400, 0, 0x400, 0, 0, 0, 1, 0}, 1, 3},  // bit 0x400
      {{0, 0, 0, 0, 0x100, 0, 0x100, 0}, 3, 1},  // all but 0x100
  };
  for (const Case& c : cases) {
    uint8_t ids[4] = {0, 1, 2, 3};
    EXPECT_EQ(d.filter(ids, 4, c.args), c.count);
    EXPECT_EQ(ids[0], c.first);
  }
}

TEST(EnvDraw, BuildingShadersNeedABlob) {
  env_set_building_pack_blob(nullptr, 0);
  EXPECT_EQ(env_register_building_shaders(), 255u);
  EXPECT_EQ(gfx_shader_pack(kBuildingPackSlot), nullptr);
}

TEST(EnvDraw, RotateRowsYzByLane) {
  const Mat34 m{{{1, 2, 3, 4}, {1, 0, 0, 5}, {0, 1, 0, 6}}};
  struct Case {
    Vec4 a;
    Vec4 r1, r2;
  } cases[] = {
      {{1, 1, 1, 1}, {1, -1, 0, -1}, {1, 1, 0, 11}},
      {{0, 0, 0, 0}, {0, -1, 0, -6}, {1, 0, 0, 5}},  // a quarter turn: y -> -z, z -> y
      {{2, 3, 4, 5}, {2, -1, 0, 19}, {1, 3, 0, 35}},
  };
  for (const Case& c : cases) {
    const Mat34 o = mat34_rotate_rows_yz(m, c.a);
    EXPECT_EQ(o.r[0].x, 1);
    EXPECT_EQ(o.r[0].w, 4);
    const float got[8] = {o.r[1].x, o.r[1].y, o.r[1].z, o.r[1].w, o.r[2].x, o.r[2].y, o.r[2].z, o.r[2].w};
    const float want[8] = {c.r1.x, c.r1.y, c.r1.z, c.r1.w, c.r2.x, c.r2.y, c.r2.z, c.r2.w};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], want[i]) << c.a.x << " " << i;
  }
}

}  // namespace
