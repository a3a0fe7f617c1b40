/*
 * Checks how a timed tone gets its pitch, fade, gain and playing direction, and how its layers and
 * emitter are driven. The pitch, layer and emitter tests call their functions directly with plain
 * values. The tests on ToneTest go through the sound system: a tone is reset to a window of rows,
 * stepped to a row, and then the tone and the sound instance behind it are inspected. Windows are
 * in rows, while emitter times are in seconds.
 */
#include "play/song/timed_tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "audio/voices/samples.h"
#include "audio/sounds/events.h"
#include "audio/sounds/slots.h"
#include "data_tables/play/tone_layers.h"
#include "generated/content_ids.h"
#include "play/song/play.h"

namespace {

// The note plus the key is taken modulo 12, and class 11 plays at speed 1 with each class below it
// a semitone lower. Note 6 with key 5 gives 11 and so speed 1; note 0 gives 2^(-11/12), about
// 0.53.
TEST(TonePitch, FollowsTheMelodyNoteWithinAnOctave) {
  static const uint8_t kNotes[] = {11, 23, 0, 6};
  struct Case {
    const char* what;
    MelodyView melody;
    uint32_t n;
    float semitones;  // below speed 1
  };
  // Index 99 falls back to the last note, 6, five semitones down. In the two cases without notes
  // the key of 7 has no effect.
  const Case cases[] = {
      {"note 11 plays at speed 1", {kNotes, 4, 0}, 0, 0},
      {"an octave higher is the same class", {kNotes, 4, 0}, 1, 0},
      {"note 0 is eleven semitones down", {kNotes, 4, 0}, 2, 11},
      {"the key offset is added", {kNotes, 4, 5}, 3, 0},
      {"past the end takes the last note", {kNotes, 4, 0}, 99, 5},
      {"no melody plays note 0 with key 0", {nullptr, 0, 7}, 3, 11},
      {"a melody of no notes plays note 0", {kNotes, 0, 7}, 0, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FLOAT_EQ(play_tone_pitch(c.melody, c.n), std::exp2(-c.semitones / 12.0f));
  }
}

// Rebuilds the sound state before each test, so nothing carries over from the one before.
class ToneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_play = PlayGlobals{};
    snd_reset_samples();
    snd_events_init(1);
    snd_reset_slots();
    snd_register_sample_info(nullptr, 48000, 48000, true, false);
    static const uint8_t def[] = {0, 1, 0, 0, 0x01, 0, 0, 0};
    const int32_t ev = snd_event_for_definition(def, sizeof def, 8, 0);
    // A fatal failure here makes gtest skip the test body, though TearDown still runs.
    ASSERT_TRUE(snd_bind_slot(kSoundSlotToneLoop, ev, 1.0f, 1.0f));
    play_clear_timed_tone(&tone_, nullptr);
  }
  void TearDown() override { play_clear_timed_tone(&tone_, nullptr); }
  TimedTone tone_ = {};
};

TEST_F(ToneTest, FadesInOverFourRowsAndOutOverTheRowAfterItsEnd) {
  struct Case {
    const char* what;
    float start, end, t;
    float fade, gain;
    bool sounding;
  };
  // The fade-in is (t - start) / 4, so row 11 gives 0.25. Past the end of the long tone, fade and
  // gain are 1 - (t - end). The short tone at 12.5 is still fading in, 2.5 / 4 = 0.625, and keeps
  // that value until it stops at 13.
  const Case cases[] = {
      {"before the window", 10, 30, 9.5f, 0, 0, false},
      {"one row in", 10, 30, 11, 0.25f, 1, true},
      {"inside", 10, 30, 20, 1, 1, true},
      {"half a row after the end", 10, 30, 30.5f, 0.5f, 0.5f, true},
      {"a row after the end it stops", 10, 30, 31, 0, 0, false},
      {"a short tone keeps gain 1 past its end", 10, 12, 12.5f, 0.625f, 1, true},
      {"and stops a row after it", 10, 12, 13, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case takes a single step from a reset, so the fade must follow from t and not from the
    // number of steps.
    play_reset_timed_tone(&tone_, 0, c.start, c.end);
    play_step_timed_tone(&tone_, c.t, false);
    EXPECT_FLOAT_EQ(tone_.fade, c.fade);
    EXPECT_FLOAT_EQ(tone_.gain, c.gain);
    EXPECT_EQ(snd_instance_of(tone_.sound) >= 0, c.sounding);
  }
}

TEST_F(ToneTest, RunningBackwardsFlipsToTheReversedFormAtOnce) {
  play_reset_timed_tone(&tone_, 0, 0, 40);
  play_step_timed_tone(&tone_, 8, false);
  // Kept because the step backwards puts another sound in tone_.sound, and the old one must be
  // shown to have ended.
  const uint32_t forward = tone_.sound;
  ASSERT_GE(snd_instance_of(forward), 0);
  EXPECT_FALSE(g_snd_instances[snd_instance_of(forward)].flags & SND_INST_USE_REFERENCE);
  play_step_timed_tone(&tone_, 7.9f, true);
  const int32_t back = snd_instance_of(tone_.sound);
  ASSERT_GE(back, 0) << "the reversed form sounds in the same frame";
  EXPECT_LT(snd_instance_of(forward), 0) << "the forward form is released";
  EXPECT_TRUE(g_snd_instances[back].flags & SND_INST_USE_REFERENCE);
  // The flag alone carries the direction; the speed stays the tone's pitch.
  EXPECT_FLOAT_EQ(g_snd_instances[back].speed, tone_.pitch);
}

}  // namespace

namespace {

TEST(ToneLayers, EachLayerDrawsItsScrollsFromTheSeedWithinItsRanges) {
  for (uint32_t i = 0; i < kToneLayers; ++i) {
    SCOPED_TRACE(i);
    const ToneLayerRow& row = kToneLayerRows[i];
    uint32_t seed = 1234u + i;
    const uint32_t first = seed;
    const ToneLayerDraw d = play_tone_layer_draw(row, &seed, 0.5f);
    EXPECT_NE(seed, first) << "the seed advances";
    uint32_t again = first;
    const ToneLayerDraw same = play_tone_layer_draw(row, &again, 0.5f);
    EXPECT_EQ(again, seed);
    EXPECT_EQ(same.rate_u, d.rate_u) << "the same seed draws the same";
    // A rate range may be stored with either end first, hence min and max, while an offset range
    // must be stored low to high.
    EXPECT_GE(d.rate_u, std::min(row.rate_u[0], row.rate_u[1]));
    EXPECT_LE(d.rate_u, std::max(row.rate_u[0], row.rate_u[1]));
    EXPECT_GE(d.offset_u, row.offset_u[0]);
    EXPECT_LE(d.offset_u, row.offset_u[1]);
    EXPECT_FLOAT_EQ(d.colour[0], row.colour[0] * 0.5f);
    // Alpha is scaled twice, by the row's alpha and by the 0.5 passed in; the red channel only by
    // the latter.
    EXPECT_FLOAT_EQ(d.colour[3], row.colour[3] * row.alpha * 0.5f);
  }
}

}  // namespace

namespace {

TEST(ToneEmitter, RunsOnTheToneTimeAndSlowsAfterTheEnd) {
  TimedTone tone = {};
  tone.start = 8.0f;
  tone.end = 24.0f;
  struct Case {
    const char* what;
    float d;
    bool runs;
    double time, end_time;
  };
  // Far beyond the times used here, so an end time of 2.0 can only come from the call.
  const double kOpen = 1e9;
  // The window starts at row 8, so row 16 is (16 - 8) / 8 = 1 second and the end at row 24 is 2.
  // Past the end, the half row is multiplied by 0.25 without dividing by 8, giving 2.125.
  const Case cases[] = {
      {"at the start it waits a moment", 8.0f, false, 0, kOpen},
      {"a second in (8 rows a second)", 16.0f, true, 1.0, kOpen},
      {"half a row after the end, at a quarter of the pace", 24.5f, true, 2.0 + 0.5 * 0.25, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double time = 0.0, end_time = kOpen;
    ASSERT_EQ(play_tone_emitter_time(&tone, c.d, 8.0f, 0.25f, &time, &end_time), c.runs);
    // When the emitter does not run, its two outputs are left unchecked.
    if (!c.runs) continue;
    EXPECT_DOUBLE_EQ(time, c.time);
    EXPECT_DOUBLE_EQ(end_time, c.end_time);
  }
}

}  // namespace
