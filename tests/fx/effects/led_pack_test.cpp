// The LED boards' shader family: registration into slot 7 once, the pair
// marks, the flag-word filter, and a refused pack that sets up nothing.
#include "fx/effects/led_pack.h"

#include <gtest/gtest.h>

#include <vector>

#include "render/render_fixture.h"
#include "render/shaders/pack.h"

namespace {

using LedPack = RenderFixture;

TEST_F(LedPack, RegistersOnceIntoSlotSeven) {
  ASSERT_TRUE(fx_register_fsfg_shader_pack());
  const ShaderPackRecord* pack = gfx_shader_pack(kLedPackSlot);
  ASSERT_NE(pack, nullptr);
  EXPECT_EQ(pack->pair_count, kLedPairCount);
  EXPECT_EQ(pack->filter, fx_filter_led_permutations);
  // Every flag word carries the board bit: no pair is marked unused.
  for (uint32_t i = 0; i < kLedPairCount; ++i) EXPECT_EQ(pack->pairs[i].tag, 0xffff) << i;
  const uint32_t registered = gfx_registered_pack_count();
  const ShaderPair* pairs = pack->pairs;
  EXPECT_TRUE(fx_register_fsfg_shader_pack());
  EXPECT_EQ(gfx_registered_pack_count(), registered);
  EXPECT_EQ(gfx_shader_pack(kLedPackSlot)->pairs, pairs);
  bool named = false;
  for (uint32_t i = 0; i < registered; ++i) named |= gfx_registered_pack(i)->name_hash == kLedShadeFamilyHash;
  EXPECT_TRUE(named);
}

TEST_F(LedPack, FilterKeepsIdsByFlagWords) {
  struct Case {
    uint32_t args[8];
    std::vector<uint8_t> kept;
  } cases[] = {
      // Bit 12 set, bit 10 clear.
      {{0x1000, 0, 0x1000, 0, 0x400, 0, 0x400, 0}, {2}},
      // Every board pair (no pair lacks the board bit to be excluded).
      {{0x40, 0, 0x40, 0, 0x40, 0, 0, 0}, {0, 1, 2, 3, 4, 5}},
      // Bit 7 set.
      {{0x80, 0, 0x80, 0, 0x40, 0, 0, 0}, {4}},
      // A high include value never matches 32-bit words.
      {{0x40, 0, 0x40, 1, 0x40, 0, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    uint8_t ids[8] = {0, 1, 2, 3, 4, 5, 6, 200};  // ids past the table dropped
    const int n = fx_filter_led_permutations(ids, 8, c.args);
    EXPECT_EQ(std::vector<uint8_t>(ids, ids + n), c.kept);
  }
}

TEST_F(LedPack, ARefusedPackSetsUpNothing) {
  // A damaged blob is refused: the slot stays empty and the set-up is skipped.
  ShaderFamilyData damaged = kLedShadeShaderFamily;
  damaged.blob_size = 10;
  EXPECT_FALSE(fx_register_led_family(damaged));
  EXPECT_EQ(gfx_shader_pack(kLedPackSlot), nullptr);
  EXPECT_TRUE(fx_register_fsfg_shader_pack());
}

}  // namespace
