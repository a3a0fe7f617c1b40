// The lanes' hit effect sets and item pairs: turned copies of the bases, a
// rebuild that gives the same records, and the item emitters' growth with
// the power tint and the music.
#include "fx/lanes/effect_sets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "data_tables/render/builtin_textures.h"
#include "data_tables/ui/hue_colours.h"
#include "fx/play_view.h"
#include "fx/effects/power_tint.h"
#include "fx/preset_names.h"
#include "fx/particles/presets.h"
#include "render/shaders/particle.h"
#include "render/textures/groups.h"
#include "render/textures/table.h"

namespace {

float g_les_tint = 0.0f, g_les_band = 0.0f;
int32_t g_les_lanes = 5;
// The play's view: the tint, the third envelope band and the lanes above.
PlayView les_view() {
  // Reads the globals at the time of the call, so a test must set them before it asks for the
  // view.
  PlayView view;
  view.power_tint = g_les_tint;
  view.music_values[2] = g_les_band;
  view.lane_count = g_les_lanes;
  return view;
}
// With a lane colour option that sends every lane to copy 2.
PlayView les_all_copy_two() {
  PlayView view = les_view();
  view.lane_colours_given = true;
  for (auto& lane : view.lane_colours)
    for (int8_t& copy : lane) copy = 2;
  return view;
}

struct LaneEffectSets : ::testing::Test {
  ArenaScope arena;
  // Runs once for the suite, before the first SetUp. The presets are linked before the list is
  // run.
  static void SetUpTestSuite() {
    fx_link_catalogue_presets();
    fx_link_composite_nodes();
    fx_run_preset_list();
  }
  void SetUp() override {
    // The bases come first because the sets are turned copies of them. Building again for each
    // test also drops the growth an earlier test left in the item pairs.
    fx_fill_lane_effect_bases();
    fx_build_lane_effect_sets();
  }
  void TearDown() override {
    // TearDown runs before the arena member is destroyed, so these global tables are emptied while
    // the arena's memory still stands.
    gfx_set_particle_shader_keys(nullptr, 0);
    tex_build_texture_groups_from(nullptr, 0);
    tex_table_init(kTexFirstDynamicId);
  }
};

TEST_F(LaneEffectSets, CopiesAreTurnedToTheirLanesAndARebuildIsIdentical) {
  // The whole table is kept as raw bytes. The comparison therefore covers padding too, and a
  // rebuild has to leave that the same as well.
  std::vector<uint8_t> first(reinterpret_cast<const uint8_t*>(g_lane_effect_sets),
                             reinterpret_cast<const uint8_t*>(g_lane_effect_sets) + sizeof g_lane_effect_sets);
  fx_build_lane_effect_sets();
  EXPECT_EQ(std::memcmp(first.data(), g_lane_effect_sets, first.size()), 0);
  for (int i = 0; i < kLaneCopies; ++i) {
    const LaneEffectSet& s = g_lane_effect_sets[i];
    // The hue table is in degrees. The sprite's start hue is pi plus this turn and may pass pi,
    // while follow 0 must come back within -pi to pi.
    const float d = float(kLaneEffectSetHues[i]) * 0.017453292f;
    EXPECT_FLOAT_EQ(s.burst_a.sprite.hue_start, 3.1415927f + d) << "kept unwrapped: " << i;
    EXPECT_EQ(s.follow[2].hue, g_lane_effect_set_base.follow[2].hue) << "follow 2 keeps its hue: " << i;
    EXPECT_EQ(g_lane_effect_emitters[i].hue, s.follow[3].hue) << i;
    EXPECT_LE(std::fabs(s.follow[0].hue), 3.1415927f) << i;
    EXPECT_EQ(s.streak.colour >> 24, 0x40u) << "alpha kept: " << i;
    // Adding 360 before the remainder keeps the index in range for negative hues: a turn of -30
    // would read entry 330. The top byte is masked off because the streak keeps its own alpha.
    EXPECT_EQ(s.streak.colour & 0xFFFFFFu, kHueColours[(kLaneEffectSetHues[i] + 360) % 360] & 0xFFFFFFu) << i;
    EXPECT_GT(s.total_span, s.delay + s.follow_time + s.follow_extra_time) << i;
    EXPECT_FLOAT_EQ(s.follow_rate, 10.0f) << i;
    // The ratio is the second emitter's life over half a second, so a life of 1 would give 2.
    EXPECT_FLOAT_EQ(g_lane_item_pairs[i].step_life_ratio, g_lane_item_pairs[i].second.max_life / 0.5f) << i;
  }
  // Lane 3 turns by 0: its light keeps the base colour.
  EXPECT_NEAR(g_lane_effect_sets[3].burst_b.light.light_colour[2], 5.0f, 1e-5f);
  const float* turned = g_lane_effect_sets[0].burst_b.light.light_colour;
  // The light of a lane with a real turn has to move away from 5, or a build that never turned the
  // lights would pass the lane 3 check.
  EXPECT_GT(std::fabs(turned[2] - 5.0f), 0.1f);
}

TEST_F(LaneEffectSets, ItemEmittersGrowWithThePowerTintAndTheMusic) {
  const EmitterDesc& base = g_lane_item_pair_base.first;
  // Tint and music multiply. Full tint gives size 1.1 and radius 1.4, full music 2.5 and 1.25, and
  // both together 1.1 x 2.5 = 2.75 and 1.4 x 1.25 = 1.75.
  struct Case {
    const char* name;
    float t, v;
    int32_t lanes;
    float size, radius;
  } cases[] = {
      {"no tint and silence: the base", 0.0f, 0.0f, 5, 1.0f, 1.0f},
      {"full tint and music", 1.0f, 1.0f, 5, 2.75f, 1.75f},
      {"tint alone", 1.0f, 0.0f, 5, 1.1f, 1.4f},
      {"three lanes update three", 0.0f, 1.0f, 3, 2.5f, 1.25f},
  };
  // There is no rebuild between cases, so growth must be taken from the base each time. If it
  // built up, the third case would start from 2.75 and miss 1.1.
  for (const Case& c : cases) {
    g_les_tint = c.t, g_les_band = c.v, g_les_lanes = c.lanes;
    fx_update_lane_presets_for_power(les_view());
    for (int32_t i = 0; i < c.lanes; ++i) {
      const EmitterDesc& e = g_lane_item_pairs[i].first;
      EXPECT_FLOAT_EQ(e.size.max, base.size.max * c.size) << c.name << " lane " << i;
      EXPECT_FLOAT_EQ(e.size.min, base.size.min * c.size) << c.name << " lane " << i;
      EXPECT_FLOAT_EQ(e.radius.max, base.radius.max * c.radius) << c.name << " lane " << i;
    }
  }
  // The last case plays three lanes, so lane 4 still has the 1.1 of the tint-alone case before it.
  EXPECT_FLOAT_EQ(g_lane_item_pairs[4].first.size.max, base.size.max * 1.1f) << "lanes past the song keep their last";
  // The last case has no tint, yet the bit is still there: the update sets it and does not clear
  // it.
  EXPECT_TRUE(g_lane_item_pairs[0].first.state_word & 0x4000u) << "set by a tint, kept after it";
  fx_build_lane_effect_sets();
  EXPECT_EQ(g_lane_item_pairs[0].first.state_word & 0x4000u, base.state_word & 0x4000u) << "until the next build";
}

TEST_F(LaneEffectSets, ThePowerGrowthReachesTheCopiesTheLanesDraw) {
  // Two lanes drawn with copy 2: copy 2 grows, copies 0 and 1 stay as built.
  g_les_tint = 1.0f, g_les_band = 1.0f, g_les_lanes = 2;
  const EmitterDesc& base = g_lane_item_pair_base.first;
  fx_update_lane_presets_for_power(les_all_copy_two());
  // Both lanes lead to copy 2, and the growth must still be applied once: 2.75 times the base, not
  // 2.75 squared.
  EXPECT_FLOAT_EQ(g_lane_item_pairs[2].first.size.max, base.size.max * 2.75f);
  EXPECT_FLOAT_EQ(g_lane_item_pairs[0].first.size.max, base.size.max);
  EXPECT_FLOAT_EQ(g_lane_item_pairs[1].first.size.max, base.size.max);
}

}  // namespace
