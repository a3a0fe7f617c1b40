// The credits' sounds on the credits' own clock: the music runs at the
// run's rate (backwards with the rewind of the finished song, easing off
// near its start, spinning up from rest as the credits start), and every
// shot sounds again, reversed, each time the closing reverse passes it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/engine.h"
#include "audio/sounds/cue_set.h"
#include "audio/sounds/event_slots.h"
#include "audio/sounds/slots.h"
#include "audio/voices/samples.h"
#include "audio/voices/source_voices.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "frontend/flows/credits/sequence.h"
#include "frontend/pages/message.h"
#include "generated/content_ids.h"
#include "play/playfield_layout.h"
#include "data_tables/ui/visual_options.h"
#include "play/song/play.h"
#include "play/song/section_schedule.h"
#include "support/sample_record.h"

namespace credits_sound_test {

constexpr uint32_t kRate = 8000;
// The credits' music over the music group: +10.3447 dB.
constexpr float kCreditsMusicUp = 3.2902962f;
constexpr float kStep = 0.1f;  // seconds a frame
constexpr float kAudioOffset = 0.05f;

// `seconds` of tone as a sample record; the reversed copy mirrors it.
std::vector<uint8_t> tone_record(float seconds, bool reversed) {
  return pcm16_sample_record(pcm16_tone(uint32_t(seconds * kRate), 9000.0, 0.2, 0.0, reversed), kRate);
}

// One variation: sample `first` forwards, the next its reversed copy.
std::vector<uint8_t> one_variation(uint8_t first) { return {0x01, 1, 0, 0, 0x01, 0, first, 0, uint8_t(first + 1), 0, 0, 0}; }

struct CreditsSound : ::testing::Test {
  ArenaScope arena;
  uint8_t* scratch = arena_scratch_mark();
  std::vector<uint8_t> records[4] = {tone_record(0.25f, false), tone_record(0.25f, true), tone_record(8.0f, false),
                                     tone_record(8.0f, true)};
  std::vector<uint8_t> shot_def = one_variation(0), music_def = one_variation(2);
  float saved_dt = g_frame_state.dt;

  void SetUp() override {
    play_test::set_five_lane_playfield();
    g_play.clock.speed = 1.0f;
    g_play.options.calibration = kAudioOffset;
    g_frame_state.dt = kStep;
    snd_reset_samples();
    snd_events_init(3);
    snd_voices_init();
    snd_reset_slots();
    ASSERT_TRUE(snd_engine_open_sink(MIX_SINK_OFFLINE, 48000, 2));
    for (auto& r : records) snd_set_sample_memory(snd_register_sample(r.data(), r.size()));
    const int32_t shot = snd_event_for_definition(shot_def.data(), shot_def.size(), 100, 0);
    const int32_t music = snd_event_for_definition(music_def.data(), music_def.size(), 101, 0);
    snd_alloc_event_slots();
    ASSERT_TRUE(snd_bind_slot(kSoundSlotShot, shot, 1.0f, 1.0f));
    ASSERT_TRUE(snd_bind_slot(kSoundSlotHit, shot, 1.0f, 1.0f));
    ASSERT_TRUE(snd_bind_slot(kSoundSlotCreditsMusic, music, 1.0f, 1.0f));
  }
  void TearDown() override {
    kCreditsDriver.end();
    g_fe_message_boxes[0].lines[0] = FeMessageLine{};
    snd_voices_shutdown();
    snd_engine_close();
    snd_reset_slots();
    g_frame_state.dt = saved_dt;
    g_play = PlayGlobals{};
    arena_scratch_restore(scratch);
  }

  const SoundInstance* music() const {
    const int32_t k = g_fe_credits.music ? snd_instance_of(g_fe_credits.music) : -1;
    return k >= 0 ? &g_snd_instances[k] : nullptr;
  }
  // The cue list's one sound playing now, reversed or not; null for none.
  const SoundInstance* cue_playing() const {
    const CueSet* set = fe_credits_cues();
    if (!set || set->playing_count != 1) return nullptr;
    const int32_t k = snd_instance_of(set->playing[0].handle);
    return k >= 0 ? &g_snd_instances[k] : nullptr;
  }
};

TEST_F(CreditsSound, TheMusicRunsAtTheCreditsRateThroughRewindNoticeAndSpinUp) {
  // After a song: the fade ends at once (the song is over), the rewind
  // starts the music backwards.
  g_play.clock.song_end = 0.0f;
  fe_setup_credits_letters(true, 1);
  fe_credits_update();
  ASSERT_EQ(g_fe_credits.state, kCreditsRewinding);
  bool eased = false;
  for (int frame = 0; frame < 200 && g_fe_credits.state == kCreditsRewinding; ++frame) {
    fe_credits_update();
    if (g_fe_credits.state != kCreditsRewinding) break;
    ASSERT_NE(music(), nullptr) << frame;
    EXPECT_TRUE(music()->flags & SND_INST_USE_REFERENCE) << "the reversed sample";
    EXPECT_FLOAT_EQ(music()->speed, -g_fe_credits.speed) << frame;
    EXPECT_NEAR(music()->gain, kCreditsMusicUp, 1e-4f) << frame;
    eased |= music()->speed < 1.0f;
  }
  EXPECT_TRUE(eased) << "the rewind eases off near the start";
  ASSERT_EQ(g_fe_credits.state, kCreditsNotice);

  // The notice answered: the credits music starts at rest and spins up to
  // its full rate, times the play's speed.
  EXPECT_EQ(g_fe_message_boxes[0].lines[0].pending.second, kFeButtonAcceptAnswers) << "no visual style";
  g_fe_message_boxes[0].lines[0].answered = 1;
  fe_credits_update();
  ASSERT_EQ(g_fe_credits.state, kCreditsRunning);
  ASSERT_NE(music(), nullptr);
  EXPECT_NEAR(music()->gain, kCreditsMusicUp, 1e-4f);
  g_play.clock.speed = 0.5f;
  const float expected[] = {0.05f * 0.5f, 0.1f * 0.5f, 0.15f * 0.5f};
  for (float rate : expected) {
    fe_credits_update();
    ASSERT_NE(music(), nullptr);
    EXPECT_FALSE(music()->flags & SND_INST_USE_REFERENCE);
    EXPECT_NEAR(music()->speed, rate, 1e-6f);
  }
  g_play.clock.speed = 1.0f;
  for (int frame = 0; frame < 20; ++frame) fe_credits_update();
  EXPECT_FLOAT_EQ(music()->speed, 1.0f);
}

// Under a visual style the notice's button label draws on the topmost layer.
uint32_t colour_effects_on() { return 1u << VISUAL_OPTION_COLOUR_EFFECTS; }

TEST_F(CreditsSound, TheNoticeLabelGoesOnTopUnderAVisualStyle) {
  const PlaySectionHooks hooks{colour_effects_on, nullptr, nullptr};
  play_set_section_hooks(&hooks);
  SectionColourStep step{};
  step.lane_order = 0x0688;  // lanes 0..4 in order
  const SectionSchedule saved = g_play_sections;
  g_play_sections = SectionSchedule{&step, 1, 0, -1.0f, 0};
  ASSERT_GE(play_get_visual_style(), 0);
  g_play.clock.song_end = 0.0f;
  fe_setup_credits_letters(true, 1);
  for (int frame = 0; frame < 200 && g_fe_credits.state != kCreditsNotice; ++frame) fe_credits_update();
  ASSERT_EQ(g_fe_credits.state, kCreditsNotice);
  EXPECT_EQ(g_fe_message_boxes[0].lines[0].pending.second, kFeButtonAcceptAnswers | kFeButtonLabelsOnTop);
  g_play_sections = saved;
  play_set_section_hooks(nullptr);
}

TEST_F(CreditsSound, AShotSoundsAgainBackwardsEachTimeTheReversePassesIt) {
  fe_setup_credits_letters(false, 0);
  ASSERT_EQ(g_fe_credits.state, kCreditsRunning);
  while (g_fe_credits.time < 1.0f) fe_credits_update();
  const float shot_at = g_fe_credits.time + kAudioOffset;
  fe_credits_fire(0, 2);
  const CueSet* set = fe_credits_cues();
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->live.count, 1u) << "the shot is kept";
  EXPECT_EQ(set->live.entries[0].cue.slot, kSoundSlotShot);
  EXPECT_FLOAT_EQ(set->live.entries[0].cue.start, shot_at) << "at the credits' time and the audio offset";
  ASSERT_NE(cue_playing(), nullptr) << "it sounds at once";
  while (g_fe_credits.time < 2.0f) fe_credits_update();

  // The reverse from 2 s wraps at 0 to 2 s again: the shot plays backwards
  // on each pass over its time, and never forwards.
  fe_credits_begin_reverse();
  int passes = 0;
  bool was_playing = false;
  for (int frame = 0; frame < 45; ++frame) {
    fe_credits_update();
    const SoundInstance* s = cue_playing();
    if (s) {
      EXPECT_TRUE(s->flags & SND_INST_USE_REFERENCE) << frame;
    }
    if (s && !was_playing) ++passes;
    was_playing = s != nullptr;
  }
  EXPECT_EQ(g_fe_credits.reversed, 1) << "the reverse wrapped";
  EXPECT_EQ(passes, 2);
}

}  // namespace credits_sound_test
