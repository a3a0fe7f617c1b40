// The planet kinds: shader variants from the descriptions, the atmosphere
// constants and the optical-depth table they integrate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/memory/arena.h"
#include "data/loading/loader.h"
#include "env/sky/planet_kinds.h"

namespace {

// Checks the planet kinds from their descriptions up to the shared registry. Feature words, shader
// variants and atmosphere constants are compared with values worked out by hand. The depth table
// is built into memory the test owns and read back through planet_depth_lookup, against a plain
// bilinear blend. Registration is state that outlasts a test, so the tests that use it call
// env_forget_planet_kinds both first and last.
TEST(PlanetKinds, VariantsFollowTheFeatureWords) {
  for (uint32_t k = 0; k < kPlanetKinds; k++) {
    SCOPED_TRACE(k);
    // Kind 1 takes variant 3, kind 5 takes variant 2, and the other kinds share variant 1. The
    // checks below follow from this one value.
    uint8_t expected = k == 1 ? 3 : k == 5 ? 2 : 1;
    EXPECT_EQ(planet_shader_variant(kPlanetDescs[k]), expected);
    EXPECT_EQ(planet_feature_word(kPlanetDescs[k]), planet_variant_features(expected));
    PlanetAtmosphere a;
    planet_atmosphere_constants(kPlanetDescs[k], &a);
    EXPECT_EQ(a.key_byte, expected == 1 ? 24 : 10);
    // Kinds 1 and 5 have no shell and an unlit body.
    EXPECT_EQ((kPlanetDescs[k].flags & kPlanetHasShell) != 0, expected == 1);
    EXPECT_EQ(planet_variant_is_lit(expected), expected == 1);
  }
}

TEST(PlanetKinds, AtmosphereConstantsOfTheFirstKind) {
  PlanetAtmosphere a;
  planet_atmosphere_constants(kPlanetDescs[0], &a);
  // These numbers follow from a shell 0.025 thick: the outer radius is 1 + 0.025, and the inverse
  // thickness is 1 / 0.025 = 40.
  EXPECT_FLOAT_EQ(a.outer_radius, 1.025f);
  EXPECT_FLOAT_EQ(a.outer_radius2, 1.025f * 1.025f);
  EXPECT_FLOAT_EQ(a.inv_thickness, 40.0f);
  EXPECT_FLOAT_EQ(a.inv_view_samples, 0.25f);
  EXPECT_FLOAT_EQ(a.two_g, -1.7f);
  EXPECT_NEAR(a.wavelength4[0], 0.65f * 0.65f * 0.65f * 0.65f, 1e-6f);
  // 12.566371 is 4 pi, and 0.475 is the wavelength of channel 2. The constant is stored negative,
  // so it goes into the exponent as it is and more depth gives less light.
  EXPECT_NEAR(a.rayleigh_extinction[2], -(0.0025f * 12.566371f) / std::pow(0.475f, 4.0f), 1e-5f);
  // two_g = -1.7 means g = -0.85 and g * g = 0.7225. The phase factor is therefore 1.5 * (1 -
  // 0.7225) / (2 + 0.7225), about 0.153, and the whole product is about 0.00344.
  EXPECT_NEAR(a.mie_sun[1], 0.0015f * 15 * (1 - 0.7225f) * 1.5f / 2.7225f, 1e-6f);
}

class PlanetDepthTableTest : public ::testing::Test {
 protected:
  void SetUp() override { mark_ = arena_mark(); }
  // TearDown also runs after a failed ASSERT has left the test body early, so the arena goes back
  // to its mark either way.
  void TearDown() override { arena_restore(mark_); }
  ArenaMark mark_{};
};

TEST_F(PlanetDepthTableTest, StoredRelativeToEachChannelsLargest) {
  for (uint32_t k : {0u, 5u, 11u}) {
    SCOPED_TRACE(k);
    const PlanetDesc& d = kPlanetDescs[k];
    // The size is given in bytes and the entries are 16-bit words, hence the division by two.
    std::vector<uint16_t> memory(planet_depth_table_bytes(d) / 2);
    uint8_t* scratch = arena_scratch_mark();
    PlanetDepthTable t;
    planet_build_depth_table(d, &t, memory.data());
    EXPECT_EQ(arena_scratch_mark(), scratch) << "scratch released";
    ASSERT_EQ(t.heights, 16u);
    ASSERT_EQ(t.directions, 32u);
    uint16_t top[4] = {};
    // The four channels are interleaved, so i % 4 picks the channel: word 6 belongs to channel 2
    // of the second entry.
    for (uint32_t i = 0; i < 16 * 32 * 4; i++) top[i % 4] = std::max(top[i % 4], memory[i]);
    // Each channel reaches the same top word because it is scaled by its own largest value.
    // Readers must multiply by channel_scale to get the depth back.
    for (uint16_t v : top) EXPECT_EQ(v, 65534);
    // Density is largest at the surface and falls with height.
    float low[4], high[4];
    planet_depth_lookup(t, d, 1.0f, 1.0f, low);
    planet_depth_lookup(t, d, 1.0f + d.thickness, 1.0f, high);
    EXPECT_NEAR(low[0], 1.0f, 1e-3f);
    EXPECT_LT(high[0], low[0]);
    EXPECT_LT(high[1], low[1]);
    // A ray sideways crosses more air than one straight up.
    float side[4];
    // A cosine of 0 is a level ray and 1 points straight up. Channel 1 holds the depth along the
    // ray, so it must grow as the ray tilts.
    planet_depth_lookup(t, d, 1.0f, 0.0f, side);
    EXPECT_GT(side[1], low[1]);
  }
}

// The lookup reads all four channels at once; every depth is still the
// bilinear blend of the nearest four entries worked out channel by channel.
TEST_F(PlanetDepthTableTest, LookupBlendsTheNearestFourEntriesOfEachChannel) {
  const PlanetDesc& d = kPlanetDescs[0];
  std::vector<uint16_t> memory(planet_depth_table_bytes(d) / 2);
  PlanetDepthTable t;
  planet_build_depth_table(d, &t, memory.data());
  auto blended = [&t](float radius, float cosine, uint32_t count) {
    float hy = std::clamp((radius - 1.0f) * t.height_scale, 0.0f, float(t.heights - 1));
    float dx = std::clamp((1.0f - cosine) * t.direction_scale, 0.0f, float(t.directions - 1));
    // std::clamp passes a NaN through, since both of its comparisons are false. It must become 0
    // before the conversion to an integer below, which is undefined for NaN.
    if (!(hy == hy)) hy = 0.0f;
    if (!(dx == dx)) dx = 0.0f;
    // Stopping at the last index but one keeps i0 + 1 and j0 + 1 inside the table. At the top of
    // 16 heights hy is 15, so i0 is 14 and fi is 1, which gives entry 15 its full weight.
    const uint32_t i0 = std::min(uint32_t(hy), t.heights - 2), j0 = std::min(uint32_t(dx), t.directions - 2);
    const float fi = hy - float(i0), fj = dx - float(j0);
    // Heights lie next to each other within a direction. With 16 heights, direction 2, height 3,
    // channel 1 is word (2 * 16 + 3) * 4 + 1 = 141.
    auto at = [&](uint32_t second_index, uint32_t index) { return float(t.entries[(second_index * t.heights + index) * 4 + count]); };
    const float a = at(j0, i0) + (at(j0, i0 + 1) - at(j0, i0)) * fi;
    const float b = at(j0 + 1, i0) + (at(j0 + 1, i0 + 1) - at(j0 + 1, i0)) * fi;
    return (a + (b - a) * fj) * t.channel_scale[count];
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<std::pair<float, float>> points = {
      {1.0f, 1.0f}, {1.0f + d.thickness, -1.0f}, {0.5f, 2.0f}, {3.0f, -3.0f}, {nan, 0.5f}, {1.01f, nan}};
  // The divisors are smaller than the loop bounds needs, so the grid runs past both edges: i = 40
  // lies above the shell, and j = 40 gives a cosine of about -1.05.
  for (int i = 0; i <= 40; i++)
    for (int j = 0; j <= 40; j++) points.push_back({1.0f + d.thickness * float(i) / 37.0f, 1.0f - float(j) / 19.5f});
  // Read from the stored words, then from the float copy the kinds keep.
  std::vector<float> values(memory.size());
  // The stored words come first, because planet_keep_depth_values sets t.values and the loop does
  // not clear it again.
  for (bool from_floats : {false, true}) {
    SCOPED_TRACE(from_floats ? "float copy" : "stored words");
    if (from_floats) planet_keep_depth_values(&t, values.data());
    ASSERT_EQ(t.values, from_floats ? values.data() : nullptr);
    for (const auto& [radius, cosine] : points) {
      float out[4];
      planet_depth_lookup(t, d, radius, cosine, out);
      for (uint32_t c = 0; c < 4; c++) {
        const float want = blended(radius, cosine, c);
        EXPECT_EQ(std::memcmp(&out[c], &want, 4), 0) << radius << " " << cosine << " channel " << c;
      }
    }
  }
}

TEST_F(PlanetDepthTableTest, KindsRegisterOnceAndCountTheirUsers) {
  env_forget_planet_kinds();
  EXPECT_EQ(env_planet_kind(0), nullptr);
  EXPECT_EQ(env_register_planet_kinds(), 1u);
  // Registering returns the number of users. The arena position is noted after the first user so
  // that any memory taken for the second would show.
  ArenaMark after_first = arena_mark();
  EXPECT_EQ(env_register_planet_kinds(), 2u);
  EXPECT_EQ(arena_mark(), after_first) << "the second registration takes no memory";
  ASSERT_NE(env_planet_kind(11), nullptr);
  EXPECT_EQ(env_planet_kind(12), nullptr);
  EXPECT_EQ(env_planet_kind(1)->atmosphere.variant, 3);
  env_forget_planet_kinds();
}

TEST_F(PlanetDepthTableTest, LeavingUsersKeepTheTablesForTheNextKind) {
  env_forget_planet_kinds();
  // Releasing with no users stays at 0 instead of wrapping round to a huge unsigned count.
  EXPECT_EQ(env_release_planet_kinds(), 0u) << "no user to remove";
  env_register_planet_kinds();
  EXPECT_EQ(env_register_planet_kinds(), 2u);
  EXPECT_EQ(env_release_planet_kinds(), 1u);
  EXPECT_EQ(env_release_planet_kinds(), 0u);
  EXPECT_EQ(env_planet_kind(0), nullptr) << "no user, no kinds";
  // Taken while there are no users: the next registration must start again at 1 without moving the
  // arena.
  const ArenaMark before = arena_mark();
  EXPECT_EQ(env_register_planet_kinds(), 1u);
  EXPECT_EQ(arena_mark(), before) << "the tables of the run are used again";
  ASSERT_NE(env_planet_kind(5), nullptr);
  EXPECT_GT(env_planet_kind(5)->depth.heights, 0u);
  env_forget_planet_kinds();
}

TEST(PlanetKinds, TextureMarksNeedMasksAndRows) {
  // Each call below must return 0 for its own reason: no masks at all, a kind one past the last,
  // and a valid kind whose row table is null.
  uint32_t* tables[1] = {nullptr};
  LoadMaskArrays masks{tables, nullptr};
  EXPECT_EQ(env_mark_planet_textures(nullptr, 0, 1), 0u);
  EXPECT_EQ(env_mark_planet_textures(&masks, 12, 1), 0u) << "no such kind";
  EXPECT_EQ(env_mark_planet_textures(&masks, 5, 1), 0u) << "no rows in an empty database";
}

}  // namespace
