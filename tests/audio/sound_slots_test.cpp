// The sound-slot table: bound slots play their event in the table's group;
// slots never bound, the table's 82 and above among them, play nothing.
#include <gtest/gtest.h>

#include <vector>

#include "audio/samples.h"
#include "audio/sound_slots.h"

namespace {

TEST(SoundSlots, OnlyBoundSlotsPlay) {
  snd_reset_samples();
  snd_events_init(1);
  snd_reset_slots();
  snd_register_sample_info(nullptr, 48000, 48000, false, true);
  static const uint8_t def[] = {0, 1, 0, 0, 0x01, 0, 0, 0};
  const int32_t ev = snd_event_for_definition(def, sizeof def, 0, 0);
  EXPECT_TRUE(snd_bind_slot(46, ev, 0.5f, 1.0f));
  EXPECT_FALSE(snd_bind_slot(82, ev, 1.0f, 1.0f));
  struct Case {
    uint32_t slot;
    bool plays;
  };
  for (const Case c : {Case{46, true}, Case{45, false}, Case{82, false}, Case{287, false}, Case{5000, false}})
    EXPECT_EQ(snd_play_slot(c.slot, SoundPlayRequest{}) != 0, c.plays) << c.slot;
  EXPECT_EQ(g_snd_instances[0].group, 1);  // the level music's group
  EXPECT_EQ(g_snd_instances[0].gain, 0.5f);
}

}  // namespace
