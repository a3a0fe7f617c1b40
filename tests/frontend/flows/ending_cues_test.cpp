// The ending's sounds: one cue set, in time order, the swell at the audio
// offset, the pulses closing in on the launch and every set piece's burst
// at its entry's time on the ending's clock.
#include <gtest/gtest.h>

#include "core/memory/arena.h"
#include "data/save/saved_game.h"
#include "frontend/flows/ending/sequence.h"
#include "frontend/pages/message.h"
#include "generated/content_ids.h"
#include "play/ship/shot_list.h"

namespace ending_cues_test {

TEST(EndingCues, TheSetHoldsEverySetPieceInTimeOrder) {
  const ArenaMark mark = arena_mark();
  uint8_t* const scratch = arena_scratch_mark();
  fe_ending_build_cues(0.05f);
  const CueList& list = g_fe_ending_scene.cues.staged;
  ASSERT_GE(list.count, 17u);  // swell, launch, two rises, thirteen pulses, and the lists' own
  EXPECT_NEAR(list.entries[0].cue.start, 0.051f, 1e-6f);
  for (uint32_t i = 1; i < list.count; ++i) EXPECT_LE(list.entries[i - 1].cue.start, list.entries[i].cue.start) << i;
  float gap = 1e30f;
  for (uint32_t k = 1; k < 13; ++k) {
    const float d = fe_ending_pulse_time(k) - fe_ending_pulse_time(k - 1);
    EXPECT_LT(d, gap) << k;
    gap = d;
  }
  EXPECT_NEAR(fe_ending_pulse_time(0), 7.0f + 0.8f * (1.8708287f - 1.0f), 1e-5f);
  EXPECT_LE(fe_ending_pulse_time(12), 11.0f);
  fe_ending_stop_cues();
  arena_scratch_restore(scratch);
  arena_restore(mark);
}

// A started ending's set: each list's entries sound at the list's origin
// plus their time (the roll's fans count from 11 s, the others from 12 s),
// the rocks burst 12 s after their time on the lists' clock.
TEST(EndingCues, TheSetPiecesSoundAtTheirEntriesOnTheEndingsClock) {
  const uint16_t saved_bits = g_save.live.option_bits;
  fe_reset_message_boxes();
  fe_ending_set_guided(false);
  fe_ending_reset(true);
  const EndingScene& sc = g_fe_ending_scene;
  const CueList& list = sc.cues.staged;
  struct Case {
    uint32_t slot, count;
    float first;  // elapsed seconds of the first
  } cases[] = {
      {kSoundSlotEndingFirework, sc.effects[0].count + sc.effects[1].count, 12.0f + sc.effects[0].desc->entries[0].time},
      {kSoundSlotEndingFan, sc.effects[2].count + sc.effects[3].count, 11.0f + sc.effects[2].desc->entries[0].time},
      {kSoundSlotEndingRockBurst, sc.models[0].count + sc.models[1].count, 12.0f + sc.models[0].desc->entries[0].time},
  };
  for (const Case& c : cases) {
    EXPECT_GT(c.count, 0u) << c.slot;
    uint32_t n = 0;
    float first = 1e30f;
    for (uint32_t i = 0; i < list.count; ++i) {
      if (list.entries[i].cue.slot != c.slot) continue;
      ++n;
      first = std::min(first, list.entries[i].cue.start);
    }
    EXPECT_EQ(n, c.count) << c.slot;
    EXPECT_NEAR(first, c.first, 1e-5f) << c.slot;
  }
  fe_ending_reset(false);
  g_ship_shots = ShipShotList{};
  fe_reset_message_boxes();
  g_save.live.option_bits = saved_bits;
}

}  // namespace ending_cues_test
