// The judged notes' visuals: which notes draw, the hit set once caught, and
// nothing at a zero fade.
#include "../playfield_layout.h"
#include "play/items/lane_item_effects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "fx/lanes/effect_sets.h"
#include "play/notes/judgement.h"
#include "play/draw/layout.h"
#include "play/song/play.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/records.h"

namespace {

// Points the draw globals at arena memory and replaces one effect set for the length of a test.
// The scope member is destroyed after TearDown, so the globals are restored before the arena
// memory goes.
struct LaneItemEffects : ::testing::Test {
  void SetUp() override {
    play_test::set_five_lane_playfield();
    saved_regions = g_gfx_frame_regions;
    saved_layers = g_gfx_layers;
    region = static_cast<uint8_t*>(arena_alloc(kBytes, 16));
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + kBytes};
    g_gfx_layers = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer) * kDrawLayers, 16));
    std::memset(g_gfx_layers, 0, sizeof(DrawLayer) * kDrawLayers);
    saved_set = g_lane_effect_sets[2];
    LaneEffectSet& s = g_lane_effect_sets[2];
    std::memset(&s, 0, sizeof s);
    s.delay = 0.0f;
    s.follow_time = 1.0f;
    s.follow_rate = 1.0f;
    s.streak = LaneStreak{0x24114, 0x41c80e8, 65.0f, 0.5f, 0.0f, 0x40ff0000u, 1.0f, 0};
    s.total_span = 2.0f;
    for (EmitterDesc& d : s.follow) d.max_life = -1.0f;
    items.resize(3);
    // Holds a raw pointer into the vector, so items must not be resized after this.
    notes = JudgedNotes{items.data(), 3, nullptr};
  }
  void TearDown() override {
    g_lane_effect_sets[2] = saved_set;
    g_gfx_layers = saved_layers;
    g_gfx_frame_regions = saved_regions;
  }
  // Counts the function commands on layer 16 only; records elsewhere do not affect the result.
  size_t streaks() const {
    size_t n = 0;
    for (const DrawRecord* r = g_gfx_layers[16].lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next) ++n;
    return n;
  }
  static constexpr uint32_t kBytes = 16384;
  ArenaScope scope;
  FrameRegions saved_regions;
  DrawLayer* saved_layers = nullptr;
  uint8_t* region = nullptr;
  LaneEffectSet saved_set;
  std::vector<JudgedNote> items;
  JudgedNotes notes;
};

// For a caught note, approach is the linger time still left: 0.25 at the catch, 0.15 a tenth of a
// second later. At exactly 0.25 no time has passed, so there is no streak yet.
TEST_F(LaneItemEffects, OnlyCaughtNotesStillLingeringDrawTheirHitSet) {
  struct Case {
    const char* name;
    int32_t state;
    float approach;
    float fade;
    size_t streaks;
  } cases[] = {
      {"caught a tenth of a second ago (linger 0.25)", kNoteCaught, 0.15f, 1.0f, 1},
      {"caught just now", kNoteCaught, 0.25f, 1.0f, 0},
      {"pending", kNotePending, 0.5f, 1.0f, 0},
      {"done", kNoteDone, 0.5f, 1.0f, 0},
      {"far away", kNotePending, -1.0f, 1.0f, 0},
      {"caught but faded out", kNoteCaught, 0.5f, 0.0f, 0},
  };
  for (const Case& c : cases) {
    // Empties the lists between cases. The record region is set only in SetUp, so all the cases
    // share its 16384 bytes.
    std::memset(g_gfx_layers, 0, sizeof(DrawLayer) * kDrawLayers);
    // Done notes draw nothing, so the neighbours stay silent and any streak comes from items[1].
    for (JudgedNote& n : items) n = JudgedNote{}, n.state = kNoteDone;
    JudgedNote& n = items[1];
    n.state = c.state;
    n.lane = 2;
    n.approach = c.approach;
    n.caught_position = -1.0f;
    n.seed = 7;
    play_draw_judged_notes(&notes, 0, c.fade, SongPosition{10.0f, 1.0f});
    EXPECT_EQ(streaks(), c.streaks) << c.name;
  }
}

}  // namespace
