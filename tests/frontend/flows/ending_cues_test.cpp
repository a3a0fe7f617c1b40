// The ending's sounds: one cue set, in time order, the swell at the audio
// offset and the pulses closing in on the launch.
#include <gtest/gtest.h>

#include "core/memory/arena.h"
#include "frontend/flows/ending/sequence.h"

namespace ending_cues_test {

TEST(EndingCues, TheSetHoldsEverySetPieceInTimeOrder) {
  const ArenaMark mark = arena_mark();
  uint8_t* const scratch = arena_scratch_mark();
  fe_ending_build_cues(0.05f);
  const CueList& list = g_fe_ending_scene.cues.staged;
  ASSERT_EQ(list.count, 17u);  // swell, launch, two rises, thirteen pulses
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

}  // namespace ending_cues_test
