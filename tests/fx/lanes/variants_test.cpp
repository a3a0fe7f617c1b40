// Lane variants: the five lane copies turned from the static presets, the
// lane colour records, the reach of the lane items' effects, and a rebuild
// that gives the same records.
#include "fx/lanes/variants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "fx/particles/presets.h"
#include "fx/preset_names.h"
#include "render/shaders/particle.h"
#include "render/textures/groups.h"
#include "render/textures/table.h"
#include "data_tables/render/builtin_textures.h"
#include "data_tables/ui/hue_colours.h"

namespace {

// Checks what the lane builders write: turned colour records, item and emitter copies, colour
// presets with their composites, and note track emitters. Presets are linked once for the suite; a
// test then fills local storage or runs build_all, and compares the results with expected numbers
// and the static presets. built flattens the global tables into bytes so that two builds can be
// compared whole. Shader keys, texture groups and the texture table are global too, so they are
// reset after each test.
struct LaneVariants : ::testing::Test {
  ArenaScope arena;
  // GoogleTest runs this once, before it constructs a fixture, so the arena member does not exist
  // yet at this point.
  static void SetUpTestSuite() {
    fx_link_catalogue_presets();
    fx_link_composite_nodes();
    fx_run_preset_list();
  }
  void TearDown() override {
    gfx_set_particle_shader_keys(nullptr, 0);
    tex_build_texture_groups_from(nullptr, 0);
    tex_table_init(kTexFirstDynamicId);
  }
  // Whole objects are copied, any padding included, so comparing two results is stricter than
  // comparing fields.
  static std::vector<uint8_t> built() {
    std::vector<uint8_t> bytes;
    const auto add = [&](const void* pointer, size_t count) {
      const auto* b = static_cast<const uint8_t*>(pointer);
      bytes.insert(bytes.end(), b, b + count);
    };
    add(g_lane_colour_records, sizeof g_lane_colour_records);
    add(g_lane_item_variants, sizeof g_lane_item_variants);
    add(&g_lane_item_reach, sizeof g_lane_item_reach);
    add(g_lane_emitter_sets, sizeof g_lane_emitter_sets);
    add(g_lane_colour_sets, sizeof g_lane_colour_sets);
    return bytes;
  }
  static void build_all() {
    fx_build_lane_colour_emitters();
    fx_build_lane_presets();
    fx_build_lane_emitters();
  }
};

TEST_F(LaneVariants, ColourRecordsTurnTheTemplateHues) {
  struct Case {
    const char* name;
    int32_t offset;
    int entry;
    int16_t hue;
  } cases[] = {
      {"-170 turns 0 to 190", -170, 0, 190},
      {"-170 turns 30 to 220", -170, 3, 220},
      {"+90 turns 45 to 135", 90, 4, 135},
      {"no offset keeps 15", 0, 5, 15},
      {"a turn and more wraps", 700, 0, 340},
  };
  for (const Case& c : cases) {
    LaneColourRecord r{};
    fx_build_lane_colour_record(&r, c.offset);
    EXPECT_EQ(r.entries[c.entry].hue, c.hue) << c.name;
    // The colour must be looked up again from the turned hue with the entry's own saturation;
    // turning the hue field alone would leave the old colour behind.
    EXPECT_EQ(r.entries[c.entry].colour,
              play_hue_table_colour(c.hue, 255, r.entries[c.entry].saturation))
        << c.name;
  }
}

TEST_F(LaneVariants, LaneCopiesAreTurnedAndARebuildIsIdentical) {
  build_all();
  const std::vector<uint8_t> first = built();
  // This build runs over the results of the first. A builder that turned its own output would
  // apply -170 again to lane 0's 190 and leave 20.
  build_all();
  EXPECT_EQ(first, built()) << "each build starts again from the presets";

  EXPECT_EQ(g_lane_colour_records[0].entries[0].hue, 190);
  EXPECT_EQ(g_lane_colour_records[3].entries[4].hue, 135);
  for (int i = 0; i < kLaneCopies; ++i) {
    const EmitterDesc* v = g_lane_item_variants[i];
    EXPECT_EQ(v[1].emit_rate, 30.0f) << i;
    EXPECT_EQ(v[1].colours.colour_factor[0], 0.0f) << i;
    // Offsets are in degrees and emitter hues in radians, hence the factor pi/180. std::remainder
    // by a full turn brings the sum into -pi to pi, so 200 degrees would become -160.
    EXPECT_NEAR(v[0].hue, std::remainder(lane_item_emitter_1.hue + kLaneHueOffsets[i] * 0.017453292f, 6.2831855f),
                1e-5f)
        << i;
    const LaneEmitterSet& s = g_lane_emitter_sets[i];
    for (const EmitterDesc* d : {&s.lane_emitter, &s.first_triple[0], &s.second_triple[2]}) {
      EXPECT_LE(std::fabs(d->hue), 3.1415927f) << "wrapped: lane " << i;
    }
    EXPECT_EQ(s.sphere.rings, 3);
    EXPECT_EQ(s.sphere.rim_colour[3], 0.5f);
    EXPECT_LE(s.first_triple[0].max_life, g_lane_emitter_life_a);
    EXPECT_LE(s.second_triple[1].max_life, g_lane_emitter_life_b);
  }
  // The low 11 bits of texture_word are compared apart from the rest: lane 1 must have 270 there,
  // while lane 0 must keep the preset's higher bits.
  EXPECT_EQ(g_lane_emitter_sets[1].lane_emitter.texture_word & 0x7FFu, 270u);
  EXPECT_EQ(g_lane_emitter_sets[0].lane_emitter.texture_word & ~0x7FFu, lane_emitter_1.texture_word & ~0x7FFu);
  EXPECT_EQ(g_lane_emitter_sets[0].sphere.rim_colour[0], 0.6f);
  // Equality with the larger of itself and another value is a less-or-equal test: it holds when
  // lane 4's max_life does not exceed the shared life.
  EXPECT_EQ(g_lane_emitter_life_a,
            std::fmax(g_lane_emitter_life_a, g_lane_emitter_sets[4].first_triple[1].max_life));

  // The reach: the largest item size sum unless lane 0's first variant reaches further.
  EXPECT_EQ(g_lane_item_reach, std::fmax(0.43f + 13.333333f, g_lane_item_variants[0][0].bounds_sphere[3]));
  // 0.43 + 13.333333 is 13.763333, so this floor holds whichever side of the maximum wins.
  EXPECT_GE(g_lane_item_reach, 13.763333f);
}

TEST_F(LaneVariants, ColourPresetsSetTheirHueAndScaleTheirColours) {
  build_all();
  // The hues are radians: 1.7453293 is 100 degrees and -2.6179938 is -150.
  EXPECT_FLOAT_EQ(g_lane_colour_sets[1].emitters[1].hue, 1.7453293f) << "set, not added";
  EXPECT_FLOAT_EQ(g_lane_colour_sets[3].emitters[3].hue, -2.6179938f);
  EXPECT_FLOAT_EQ(g_lane_colour_sets[4].emitters[0].colours.colour_max.b,
                  lane_colour_emitter_1.colours.colour_max.b * 0.0f);
  EXPECT_FLOAT_EQ(g_lane_colour_sets[1].emitters[0].colours.colour_min.g,
                  lane_colour_emitter_1.colours.colour_min.g * 0.3f);
  EXPECT_EQ(kLaneColourPlacements[2].order, 128u);

  // The composite copies: hues set unwrapped, carrier 1's colours scaled,
  // the light turned (lane 4 turns by 0 and keeps it), compiled.
  struct Row {
    int lane;
    // The rows' hues are -60, 40, -150 and 0 degrees in radians; g_factor multiplies the green of
    // carrier 1, and 1.0 leaves it unchanged.
    float hue, g_factor;
  } rows[] = {{0, -1.0471976f, 1.0f}, {1, 0.6981317f, 0.3f}, {3, -2.6179938f, 0.5f}, {4, 0.0f, 0.5f}};
  for (const Row& r : rows) {
    const CompositeEffect& c = g_lane_colour_sets[r.lane].composite;
    for (int k : {0, 2, 3, 4}) EXPECT_EQ(c.carrier_emitters[k].desc.hue, r.hue) << r.lane << " carrier " << k;
    EXPECT_EQ(c.point_trails[0].desc.hue, r.hue) << r.lane;
    EXPECT_FLOAT_EQ(c.carrier_emitters[1].desc.colours.colour_max.g,
                    lane_composite.carrier_emitters[1].desc.colours.colour_max.g * r.g_factor)
        << r.lane;
    EXPECT_GT(c.carrier_emitters[0].desc.max_life, 0.0f) << "compiled: " << r.lane;
  }
  for (int ch = 0; ch < 3; ++ch)
    EXPECT_NEAR(g_lane_colour_sets[4].composite.light.light_colour[ch], lane_composite.light.light_colour[ch], 1e-5f);
  // Without this check, a builder that never turned the light would also pass the lane 4
  // comparison.
  EXPECT_GT(std::fabs(g_lane_colour_sets[0].composite.light.light_colour[0] - lane_composite.light.light_colour[0]),
            0.05f);

  std::vector<NoteTrackEmitterSet> track(kLaneCopies);
  fx_build_note_track_emitters(track.data());
  EXPECT_FLOAT_EQ(track[1].emitters[3].colours.colour_max.g, 0.0f);
  // Set index and preset number differ here: emitters[3] is compared with note_track_emitter_5.
  // Lane 0 keeps its green, while lane 1 drops it to 0.
  EXPECT_FLOAT_EQ(track[0].emitters[3].colours.colour_max.g, note_track_emitter_5.colours.colour_max.g);
  EXPECT_FLOAT_EQ(track[1].emitters[0].hue, note_track_emitter_1.hue) << "lane 1 turns by 0";
}

}  // namespace
