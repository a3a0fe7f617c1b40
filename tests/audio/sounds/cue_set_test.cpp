// Cue sets on the offline mixer: cues start part-way in, reversed from the
// end when time runs back, live sounds replay backwards, the limits refuse
// and count, and forward-rewind-forward sounds the same starts.
#include "audio/sounds/cue_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/engine.h"
#include "audio/sounds/event_slots.h"
#include "audio/voices/samples.h"
#include "audio/sounds/slots.h"
#include "audio/voices/update.h"
#include "audio/voices/source_voices.h"
#include "core/memory/arena.h"
#include "support/sample_record.h"

namespace {

constexpr uint32_t kCueRate = 24000;
constexpr uint32_t kCueToneFrames = kCueRate / 4;  // 0.25 s of sound
// Must stay equal to kCueToneFrames / kCueRate, 6000 / 24000: the tests work out cue ends and
// mirrored positions from it.
constexpr float kCueTone = 0.25f;
constexpr uint32_t kCueMixFrames = 800;  // one 60 Hz frame at 48 kHz: the mixer quantum here
constexpr float kCueDt = 1.0f / 60.0f;
constexpr uint32_t kCueSlot = 53;

// A tone as a sample record; the reversed copy mirrors it.
std::vector<uint8_t> cue_tone_record(bool reversed) {
  return pcm16_sample_record(pcm16_tone(kCueToneFrames, 12000.0, 0.11, 0.0, reversed), kCueRate);
}

// One variation: sample 0 forwards, sample 1 its reversed copy.
const uint8_t kCueDef[] = {0x01, 1, 0, 0, 0x01, 0, 0, 0, 1, 0, 0, 0};

struct CueSetMix : ::testing::Test {
  ArenaScope arena;
  // Members are built in declaration order, so the mark is taken inside the arena scope. TearDown
  // returns to it, and LimitsRefuseAndCount compares against it.
  uint8_t* scratch = arena_scratch_mark();
  std::vector<uint8_t> forward = cue_tone_record(false), reversed = cue_tone_record(true);
  std::vector<float> out = std::vector<float>(kCueMixFrames * 2);
  CueSet set{};

  void SetUp() override {
    snd_reset_samples();
    snd_events_init(1);
    snd_voices_init();
    snd_reset_slots();
    ASSERT_TRUE(snd_engine_open_sink(MIX_SINK_OFFLINE, 48000, 2));
    // kCueDef names samples by index, so after the reset the forward record has to be registered
    // first, as 0, and the reversed one second, as 1.
    snd_set_sample_memory(snd_register_sample(forward.data(), forward.size()));
    snd_set_sample_memory(snd_register_sample(reversed.data(), reversed.size()));
    // The limit of 100 lets more than 64 instances of this event sound at once, as
    // LimitsRefuseAndCount needs; a limit of 0 would mean 16.
    const int32_t ev = snd_event_for_definition(kCueDef, sizeof kCueDef, 100, 0);
    snd_alloc_event_slots();
    ASSERT_TRUE(snd_bind_slot(kCueSlot, ev, 1.0f, 1.0f));
    snd_init_cue_set(&set, 0, 1.0f, 16);
  }
  void TearDown() override {
    snd_cue_set_stop(&set);
    snd_voices_shutdown();
    snd_engine_close();
    arena_scratch_restore(scratch);
  }
  // One frame of the audio layer; the loudest output of each half-quantum.
  float frame() {
    snd_begin_operation_set();
    snd_update_instances(kCueDt);
    snd_update_voices();
    snd_commit_operation_set();
    mix_render(out.data(), kCueMixFrames);
    float peak = 0.0f;
    for (float x : out) peak = std::fmax(peak, std::fabs(x));
    return peak;
  }
  // The one sound this set plays now.
  const SoundInstance* playing() {
    // A stale handle gives null as well. The pointer goes into the shared instance table, so the
    // tests fetch it anew after each update instead of keeping it.
    if (set.playing_count != 1) return nullptr;
    const int32_t i = snd_instance_of(set.playing[0].handle);
    return i < 0 ? nullptr : &g_snd_instances[i];
  }
  void build(std::initializer_list<float> starts) {
    // A fatal assertion in a helper leaves only the helper, not the test that called it. Pushes
    // have to come before the rebuild, which closes staging.
    for (float s : starts) ASSERT_TRUE(snd_cue_push_flags(&set, kCueSlot, CuePoint{}, s, 1.0f, 255));
    snd_cue_list_rebuild(&set);
  }
};

TEST_F(CueSetMix, ForwardStartsPartWayInAndSkipsCuesNearlyOver) {
  const struct {
    const char* name;
    float time;
    bool starts;
    float position;
  } cases[] = {
      {"at its start", 1.0f, true, 0.0f},
      {"jumped into its middle", 1.1f, true, 0.1f},
      {"less than 0.03 s left", 1.0f + kCueTone - 0.02f, false, 0.0f},
      {"before it", 0.9f, false, 0.0f},
      {"after it", 1.3f, false, 0.0f},
  };
  build({1.0f});
  for (auto c : cases) {
    // Without the stop, a sound left from the case before would still count as playing and hide
    // whether this time starts one.
    snd_cue_set_stop(&set);
    snd_cue_set_update(&set, false, c.time);
    ASSERT_EQ(set.playing_count, c.starts ? 1u : 0u) << c.name;
    if (!c.starts) continue;
    EXPECT_NEAR(playing()->position, c.position, 1e-4f) << c.name;
    EXPECT_FALSE(playing()->flags & SND_INST_USE_REFERENCE) << c.name;
  }
}

TEST_F(CueSetMix, ReversingInsideACueRestartsItsReversedSampleFromTheMirror) {
  build({1.0f});
  snd_cue_set_update(&set, false, 1.05f);
  ASSERT_EQ(set.playing_count, 1u);
  // 0.1 s of the 0.25 s cue have passed, so the reversed copy takes over at 0.25 - 0.1 = 0.15 s,
  // with 0.1 s left to play.
  snd_cue_set_update(&set, true, 1.1f);
  ASSERT_NE(playing(), nullptr);
  EXPECT_TRUE(playing()->flags & SND_INST_USE_REFERENCE);
  EXPECT_NEAR(playing()->position, kCueTone - 0.1f, 1e-4f) << "duration - elapsed";
  // Running on back past its start it ends with it; nothing more starts.
  for (float t = 1.1f; t > 0.5f; t -= kCueDt) {
    snd_cue_set_update(&set, true, t);
    // The frames advance the instance: the 0.1 s left is used up after about six steps of 1/60 s,
    // near song time 1.0, and the remaining steps check that nothing follows.
    frame();
  }
  EXPECT_EQ(set.playing_count, 0u);
}

TEST_F(CueSetMix, ReachedBackwardsFromLaterACueSoundsReversedFromItsEnd) {
  build({1.0f, 2.0f});
  snd_cue_set_update(&set, false, 3.0f);
  snd_cue_set_update(&set, true, 3.0f);
  EXPECT_EQ(set.playing_count, 0u) << "both cues lie before now";
  // 2.249 lies 0.001 s before the second cue's end at 2.25, so its reversed copy begins 0.001 s
  // in. The first cue ended at 1.25 and is not reached.
  snd_cue_set_update(&set, true, 2.0f + kCueTone - 0.001f);
  ASSERT_NE(playing(), nullptr);
  EXPECT_TRUE(playing()->flags & SND_INST_USE_REFERENCE);
  EXPECT_NEAR(playing()->position, 0.001f, 1e-4f);
  EXPECT_EQ(set.playing[0].start, 2.0f);
}

TEST_F(CueSetMix, ALiveSoundReplaysBackwardsFromTheLiveList) {
  build({});
  snd_cue_set_update(&set, false, 5.0f);
  EXPECT_NE(snd_cue_play_at(&set, CuePoint{1, 2, 3}, kCueSlot, 0.5f, 255), 0u);
  EXPECT_EQ(set.live.count, 1u);
  snd_cue_set_update(&set, false, 5.1f);
  EXPECT_EQ(set.playing_count, 1u) << "forwards it is not started a second time";
  // The live sound runs from 5.0 to 5.25. 5.5 is past its end, so the step to 5.2 enters it from
  // behind, 0.2 s after its start: 0.25 - 0.2 = 0.05 s into the reversed copy.
  snd_cue_set_update(&set, true, 5.5f);
  snd_cue_set_update(&set, true, 5.2f);
  ASSERT_NE(playing(), nullptr);
  EXPECT_TRUE(playing()->flags & SND_INST_USE_REFERENCE);
  EXPECT_NEAR(playing()->position, kCueTone - 0.2f, 1e-4f);
  EXPECT_FLOAT_EQ(playing()->gain, 0.5f);
  // Forwards again from before it: the live cue later than now is dropped
  // (gameplay plays it again).
  snd_cue_set_update(&set, false, 4.0f);
  EXPECT_EQ(set.live.count, 0u);
}

TEST_F(CueSetMix, LimitsRefuseAndCount) {
  for (uint32_t i = 0; i < kCueStagingCapacity; ++i) ASSERT_TRUE(snd_cue_push_2d(&set, kCueSlot, float(i), 0, 255));
  EXPECT_FALSE(snd_cue_push_2d(&set, kCueSlot, 0.0f, 0, 255)) << "past the staging block";
  EXPECT_EQ(set.refused_pushes, 1u);
  snd_cue_list_rebuild(&set);
  EXPECT_EQ(set.staged.count, kCueStagingCapacity);
  EXPECT_EQ(arena_scratch_mark(), scratch) << "the staging block went back";
  EXPECT_FALSE(snd_cue_push_2d(&set, kCueSlot, 0.0f, 0, 255)) << "after the build";

  // The time is set directly, not through an update, which would start the staged cue at 0 and add
  // to playing_count.
  set.time = 0.0f;
  for (uint32_t i = 0; i < set.live.capacity; ++i) snd_cue_play_at(&set, CuePoint{}, kCueSlot, 1.0f, 255);
  EXPECT_EQ(set.unrecorded_plays, 0u);
  EXPECT_NE(snd_cue_play_at(&set, CuePoint{}, kCueSlot, 1.0f, 255), 0u) << "a full live list: still sounds";
  EXPECT_EQ(set.unrecorded_plays, 1u);
  EXPECT_EQ(set.live.count, set.live.capacity);
  while (set.playing_count < kCuePlayingMax) snd_cue_play_at(&set, CuePoint{}, kCueSlot, 1.0f, 255);
  const uint32_t unrecorded = set.unrecorded_plays;
  EXPECT_NE(snd_cue_play_at(&set, CuePoint{}, kCueSlot, 1.0f, 255), 0u) << "64 playing: still sounds";
  // One play counts once, though both the live list and the playing table are full.
  EXPECT_EQ(set.unrecorded_plays, unrecorded + 1);
  EXPECT_EQ(set.playing_count, kCuePlayingMax);
}

TEST_F(CueSetMix, TheLiveListIsLinkedByEndWithNewEntriesBeforeEqualEnds) {
  build({3.0f, 1.0f, 2.0f, 1.0f});
  std::vector<float> ends;
  for (int32_t i = set.staged.head_next; i != kCueHead; i = set.staged.entries[i].next)
    ends.push_back(set.staged.entries[i].cue.end);
  EXPECT_EQ(ends, (std::vector<float>{1.25f, 1.25f, 2.25f, 3.25f}));
  // Index 0 holds a cue starting at 1.0 although 3.0 was pushed first, so entry indexes don't
  // follow push order.
  EXPECT_EQ(set.staged.entries[set.staged.head_next].next, 0) << "the later entry of two equal ends comes first";
}

// Song time of every onset heard.
struct CueOnsets {
  std::vector<float> at;
};

TEST_F(CueSetMix, ForwardRewindForwardSoundsTheSameStarts) {
  build({0.5f, 1.0f, 1.6f});
  auto run = [&](float from, float to, bool reversed, CueOnsets* onsets) {
    bool silent = true;
    const float step = reversed ? -kCueDt : kCueDt;
    for (float t = from; reversed ? t > to : t < to; t += step) {
      snd_cue_set_update(&set, reversed, t);
      const float peak = frame();
      // An onset needs a loud block after a nearly silent one, so a tone lasting 15 frames is
      // noted once. The gaps between the cues, 0.25 and 0.35 s, give the silence that arms it
      // again.
      if (onsets && silent && peak > 0.05f) onsets->at.push_back(t);
      silent = peak < 1e-4f;
    }
  };
  CueOnsets first, second;
  run(0.0f, 2.2f, false, &first);
  run(2.2f, 0.0f, true, nullptr);
  run(0.0f, 2.2f, false, &second);
  ASSERT_EQ(first.at.size(), 3u);
  ASSERT_EQ(second.at.size(), first.at.size());
  for (size_t i = 0; i < first.at.size(); ++i) EXPECT_NEAR(second.at[i], first.at[i], kCueDt * 1.001f) << i;
}

}  // namespace
