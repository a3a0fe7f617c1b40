#include "render/shader_families.h"

#include <gtest/gtest.h>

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

}  // namespace
