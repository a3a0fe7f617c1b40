// The sound-slot table: bound slots play their event in the table's group;
// slots never bound, the table's 82 and above among them, play nothing. The
// front end's UI sounds are the same slots.
#include <gtest/gtest.h>

#include <vector>

#include "audio/voices/samples.h"
#include "audio/sounds/slots.h"
#include "audio/sounds/ui_sounds.h"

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

// The menu music is UI sound row 0, played looping (flags 10) in its row's
// group; it lives while the front end sets its gain each frame and goes
// within two frames of it stopping, or at once when released.
TEST(UiSounds, RowsPlayTheirSlotsAndTheMenuMusicLivesWhileItsGainIsSet) {
  snd_reset_samples();
  snd_events_init(1);
  snd_reset_slots();
  snd_register_sample_info(nullptr, 48000, 48000, false, true);
  static const uint8_t def[] = {0, 1, 0, 0, 0x01, 0, 0, 0};
  const int32_t ev = snd_event_for_definition(def, sizeof def, 0, 0);
  ASSERT_TRUE(snd_bind_slot(0, ev, 1.0f, 1.0f));
  ASSERT_TRUE(snd_bind_slot(26, ev, 1.0f, 1.0f));
  EXPECT_EQ(snd_play_ui_sound(27, UiSoundParams{0, 255, 0.0f, 0}), 0u);  // never bound
  EXPECT_EQ(snd_play_ui_sound(300, UiSoundParams{0, 255, 0.0f, 0}), 0u);
  const uint32_t tick = snd_play_ui_sound(26, UiSoundParams{0, 5, 0.25f, 9});
  ASSERT_NE(tick, 0u);
  const SoundInstance& t = g_snd_instances[snd_instance_of(tick)];
  EXPECT_EQ(t.group, 5);  // the caller's group over the row's
  EXPECT_EQ(t.position, 0.25f);
  EXPECT_EQ(t.seed, 9u);
  snd_release_ui_sound(tick);
  EXPECT_EQ(snd_instance_of(tick), -1);
  snd_release_ui_sound(tick);  // stale: nothing
  EXPECT_EQ(g_snd_instance_count, 0u);

  const uint32_t music = snd_play_ui_sound(0, UiSoundParams{10, 255, 0.0f, 0});
  ASSERT_NE(music, 0u);
  EXPECT_EQ(g_snd_instances[snd_instance_of(music)].group, 4);  // the menu music's group
  EXPECT_TRUE(g_snd_instances[snd_instance_of(music)].flags & SND_INST_LOOP);
  for (int frame = 0; frame < 120; ++frame) {  // past its 1 s: it loops
    snd_set_instance_gain(music, 0.5f);
    snd_update_instances(1.0f / 60.0f);
    ASSERT_NE(snd_instance_of(music), -1) << frame;
  }
  EXPECT_EQ(g_snd_instances[snd_instance_of(music)].gain, 0.5f);
  snd_update_instances(1.0f / 60.0f);
  snd_update_instances(1.0f / 60.0f);
  EXPECT_EQ(snd_instance_of(music), -1);
  snd_set_instance_gain(music, 1.0f);  // stale: nothing
  EXPECT_EQ(g_snd_instance_count, 0u);
}

}  // namespace
