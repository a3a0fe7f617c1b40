// The song's stems on the sound instances: held starts released together,
// the drift tolerances by speed, the release at the end, stale handles as
// missing stems, the run log stepped back in reversed play, and the lead,
// boost and floor gains.
#include "audio/music/song_music.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/music/gain.h"
#include "audio/voices/samples.h"
#include "audio/sounds/slots.h"
#include "data_tables/play/song_tables.h"

namespace {

constexpr float kStemSeconds = 60.0f;
// The first song's base and lead A slots.
constexpr uint32_t kBaseSlot = 19;
constexpr uint32_t kLeadSlot = 18;

// Two stems of one 60 s in-memory sample: stem 0 the base, stem 1 the lead
// (slots 19 and 18 as the first song has them).
struct SongStems : ::testing::Test {
  SongInfo song{{kBaseSlot, kLeadSlot, 0, 0}, 8, 6.6666665f, 4.0f, 0};
  // The two masks name stems by bit: 0x01 is stem 0 at full gain, 0x02 is stem 1 with the lead's
  // changing gain. Stems 2 and 3 are in neither mask and are not started.
  LevelDescriptor level{&song, nullptr, nullptr, 0x01, 0x02, 0.0f, 0, {-1, -1, -1}};
  SongMusic music{};
  // The sound tables are global, so they are reset before each test. The order matters: the sample
  // comes before the event that uses it, the event before the slots bound to it, and the slots
  // before the stems that play them.
  void SetUp() override {
    snd_reset_samples();
    snd_events_init(1);
    snd_reset_slots();
    // 60 x 48000 = 2880000 frames at 48 kHz, from which the stems get their length of 60 s.
    snd_register_sample_info(nullptr, uint32_t(kStemSeconds * 48000), 48000, false, true);
    static const uint8_t def[] = {0, 1, 0, 0, 0x01, 0, 0, 0};
    const int32_t ev = snd_event_for_definition(def, sizeof def, 8, 0);
    ASSERT_TRUE(snd_bind_slot(kBaseSlot, ev, 1.0f, 1.0f));
    ASSERT_TRUE(snd_bind_slot(kLeadSlot, ev, 1.0f, 1.0f));
    music_start_song_stems(&music, &level);
  }
  // Looks the instance up from the handle on each call, so it stays right after a seek. Use it
  // only while the handle is live, since the result indexes the table directly.
  SoundInstance& stem(int index) { return g_snd_instances[snd_instance_of(music.stems.handles[index])]; }
};

TEST_F(SongStems, EveryStemStartsHeldAndAllResumeTogether) {
  ASSERT_NE(music.stems.handles[0], 0u);
  ASSERT_NE(music.stems.handles[1], 0u);
  EXPECT_EQ(music.stems.handles[2], 0u) << "not in the masks";
  EXPECT_FLOAT_EQ(music.stems.length, kStemSeconds);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(stem(i).flags & SND_INST_HELD) << i;
  // Started and held are separate states: both stems are ready here but stay held until the resume
  // releases them together.
  EXPECT_TRUE(music_stems_all_started(&music.stems));
  music_stems_resume(&music.stems);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(stem(i).flags & SND_INST_HELD) << i;
  // The log opens with one entry, a success, before any flip.
  EXPECT_EQ(music.run_log.count, 1);
  EXPECT_TRUE(music.run_log.in_success);
  music_stems_stop(&music.stems);
  EXPECT_EQ(music.stems.handles[0], 0u);
  EXPECT_EQ(g_snd_instance_count, 0u);
}

TEST_F(SongStems, DriftBeyondTheToleranceOfTheSpeedSeeksAllStems) {
  // Spread is the distance between the two stems, offset their common distance from the song time.
  // Spreads of 0.06 and 0.11 stay below the offsets allowed at the same speed, so it is the spread
  // that causes the seek. An offset of 0.25 passes at speed 2, though 0.2 already seeks at speed
  // 1.
  const struct {
    const char* name;
    float speed, spread, offset;
    bool seeks;
  } cases[] = {
      {"speed 1, spread 0.04", 1, 0.04f, 0, false}, {"speed 1, spread 0.06", 1, 0.06f, 0, true},
      {"speed 1, offset 0.1", 1, 0, 0.1f, false},   {"speed 1, offset 0.2", 1, 0, 0.2f, true},
      {"speed 2, spread 0.09", 2, 0.09f, 0, false}, {"speed 2, spread 0.11", 2, 0.11f, 0, true},
      {"speed 2, offset 0.25", 2, 0, 0.25f, false}, {"speed 2, offset 0.35", 2, 0, 0.35f, true},
  };
  for (auto c : cases) {
    // Each case starts over, because a case that seeks leaves the stems held.
    music_stems_start(&music.stems, 20.0f);
    music_stems_resume(&music.stems);
    stem(0).position = 20.0f + c.offset;
    stem(1).position = 20.0f + c.offset + c.spread;
    EXPECT_EQ(music_update_stems_sync(&music, 20.0f, c.speed, 0.0f, 0), c.seeks) << c.name;
    if (c.seeks) {
      for (int i = 0; i < 2; ++i) {
        EXPECT_FLOAT_EQ(stem(i).position, 20.0f) << c.name;
        EXPECT_TRUE(stem(i).flags & SND_INST_HELD) << c.name << ": held until all started";
      }
    }
  }
}

TEST_F(SongStems, SeekingForwardToTheLastHundredthReleasesTheStems) {
  // 59.98 s is still 0.02 s before the end and keeps the stems. 59.995 s is within the last
  // hundredth and releases them.
  music_stems_seek_all(&music.stems, kStemSeconds - 0.02f);
  EXPECT_NE(music.stems.handles[0], 0u);
  music_stems_seek_all(&music.stems, kStemSeconds - 0.005f);
  EXPECT_EQ(music.stems.handles[0], 0u);
  EXPECT_EQ(music.stems.handles[1], 0u);
  EXPECT_EQ(music_stems_position(&music.stems), -1.0f);
  EXPECT_TRUE(music_stems_any_finished(&music.stems)) << "released at the end: the song is over";
  // A new start has to clear the finished state, or a retry would end at once.
  music_stems_start(&music.stems, 10.0f);
  EXPECT_FALSE(music_stems_any_finished(&music.stems));
}

TEST_F(SongStems, AStaleHandleCountsAsMissingAndStaysSo) {
  // The lead's instance ends; its handle slot is taken by another sound.
  snd_release_instance(uint32_t(snd_instance_of(music.stems.handles[1])));
  const SoundHandle other = snd_play_slot(kLeadSlot, SoundPlayRequest{1, 255, 5.0f, 7});
  ASSERT_NE(other, 0u);
  float mn, mx;
  // The base alone is enough for a span. The same call finds the lead's handle stale and sets it
  // to 0, so later calls cannot reach the sound that took its place.
  EXPECT_TRUE(music_stems_span(&music.stems, &mn, &mx));
  EXPECT_EQ(music.stems.handles[1], 0u);
  EXPECT_FALSE(music_update_stems_sync(&music, 30.0f, 1.0f, 0.0f, 0)) << "no seek while a stem is missing";
  EXPECT_FLOAT_EQ(g_snd_instances[snd_instance_of(other)].position, 5.0f) << "the other sound is not moved";
  EXPECT_FALSE(music_stems_all_started(&music.stems));
  EXPECT_FALSE(music_stems_any_finished(&music.stems)) << "a lost stem does not end the song";
}

TEST_F(SongStems, HighMaskBitsNameNoStem) {
  // The masks change after the stems have started, and the stems read them from the level at each
  // call. Together they are 0xF1, and only the low four bits name stems, which leaves 0x01.
  level.full_gain_stems = 0xF1;
  level.difficulty_gain_stems = 0x20;
  EXPECT_EQ(music_stems_active_mask(&music.stems), 0x01);
  level.full_gain_stems = level.difficulty_gain_stems = 0;
  EXPECT_EQ(music_stems_position(&music.stems), -1.0f) << "no active stem";
}

// A failure at 12 s and a success at 25 s: reversed play to a target at
// or before a flip takes that flip back, and the lead's gain follows.
TEST_F(SongStems, ReversedPlayDropsTheRunLogEntriesItPassesBack) {
  // -8 dB as a factor: 10^(-8 / 20).
  constexpr float kLeadOff = 0.39810717f;
  const struct {
    const char* name;
    float target;
    int32_t count;
    bool in_success;
    float lead;
  } cases[] = {
      {"after both flips", 30.0f, 3, true, 1.0f},
      {"just after the last flip", 25.01f, 3, true, 1.0f},
      {"exactly on the last flip", 25.0f, 2, false, kLeadOff},
      {"between the flips", 20.0f, 2, false, kLeadOff},
      {"exactly on the first flip", 12.0f, 1, true, 1.0f},
      {"before both flips", 10.0f, 1, true, 1.0f},
      {"before the song: entry 0 stays", -5.0f, 1, true, 1.0f},
  };
  for (const auto& c : cases) {
    music_reset_run_log(&music);
    music_log_flip(&music, 12.0f);  // a failure
    music_log_flip(&music, 25.0f);  // a success
    // Marks the stems as playing the reversed copy; in forward play the log is not stepped back.
    music.stems.forward = 0;
    // Song time t lies at 60 - t in the reversed copy, so a target of 25 puts the stems at 35.
    // This keeps them in step with the song, so no seek interferes. The target of -5 is held at 0,
    // the end of the copy.
    for (int i = 0; i < 2; ++i) stem(i).position = kStemSeconds - std::fmax(0.0f, c.target);
    EXPECT_FALSE(music_update_stems_sync(&music, c.target, 1.0f, 0.0f, 0)) << c.name << ": no seek";
    EXPECT_EQ(music.run_log.count, c.count) << c.name;
    EXPECT_EQ(music.run_log.in_success, c.in_success) << c.name;
    EXPECT_NEAR(stem(1).gain, c.lead, 1e-5f) << c.name;
    EXPECT_FLOAT_EQ(stem(0).gain, 1.0f) << c.name;
  }
}

TEST_F(SongStems, TheLeadDropsAfterAFailureAndRisesInAPowerWindow) {
  const struct {
    const char* name;
    bool in_success;
    float power;
    int32_t slot;
    float lead;
  } cases[] = {
      {"in a run", true, 0.0f, 0, 1.0f},
      {"after a failure", false, 0.0f, 0, 0.39810717f},
      {"full power window, 3 dB", true, 1.0f, 0, 1.4125375f},
      {"full power window, song 5", true, 1.0f, 5, 1.0f},
      {"power past 1 counts as 1", true, 4.0f, 0, 1.4125375f},
  };
  for (auto c : cases) {
    music.run_log.in_success = c.in_success;
    // The success flag is set directly, with no log entry, as the gain depends on the flag alone.
    // A failure gives -8 dB and a full window +3 dB, or 10^(3 / 20) = 1.4125. Only stem 1 follows,
    // since stem 0 is in the full-gain mask.
    music_stems_apply_gain(&music, c.power, c.slot);
    EXPECT_NEAR(stem(1).gain, c.lead, 1e-5f) << c.name;
    EXPECT_FLOAT_EQ(stem(0).gain, 1.0f) << c.name;
  }
}

TEST(SongMusicGroups, RateAndPauseReachOnlyTheMusicGroups) {
  const SoundGroupState saved = g_snd_groups;
  // Nothing muted and all eight pitches at 1, so that a group changed by mistake stands out.
  g_snd_groups = SoundGroupState{0, {}, {1, 1, 1, 1, 1, 1, 1, 1}};
  music_set_song_rate(0.5f);
  music_set_song_paused(true);
  const float want[SND_GROUPS] = {0.5f, 1, 0.5f, 1, 1, 1, 1, 1};
  for (uint32_t g = 0; g < SND_GROUPS; ++g) EXPECT_EQ(g_snd_groups.pitch[g], want[g]) << g;
  // Bits 0 and 2, the same two groups whose pitch changed. Pausing mutes them and leaves the pitch
  // at 0.5.
  EXPECT_EQ(g_snd_groups.muted, 0x05);
  music_set_song_paused(false);
  music_set_song_rate(-2.0f);
  EXPECT_EQ(g_snd_groups.muted, 0);
  EXPECT_EQ(g_snd_groups.pitch[0], 0.0f) << "a negative rate stops, the direction is the stems' own";
  g_snd_groups = saved;
}

TEST(RunLog, AFullLogTakesNoEntryAndKeepsAlternating) {
  SongMusic m{};
  music_reset_run_log(&m);
  // The reset has already written one entry, so kRunLogEntries - 1 flips fit and the last 6 are
  // ignored. An ignored flip must not change in_success either, or the state would no longer match
  // the last entry.
  for (int i = 0; i < kRunLogEntries + 5; ++i) music_log_flip(&m, float(i));
  EXPECT_EQ(m.run_log.count, kRunLogEntries);
  EXPECT_EQ(m.run_log.in_success, (kRunLogEntries - 1) % 2 == 0);
}

TEST(MusicVolume, TheGainFollowsTheEnvelopeBetweenFloorAndBoost) {
  const uint8_t file[] = {'V', 'O', 'L', 'M', 0, 2, 0, 0, 0x3F, 0x80, 0, 0,  // 2 frames, 1 s each
                          0xC2, 0xC8, 0, 0,                                   // -100 dB
                          0, 0, 0, 0,                                         // 0 dB
                          0x3F, 0x80, 0, 0,                                   // reference 1
                          0, 0, 255};  // a byte not read, then frames 0 and 1
  VolumeView v;
  ASSERT_TRUE(music_read_volume_file(file, sizeof file, &v));
  // The reference has to be set before the updates, as the gain is worked out against it.
  music_set_volume_reference(&v);
  music_volume_update(&v, 1.0f);
  // 0.5011872 is -6 dB, the gain for a passage at 0 dB. The floor of 0.2818383 is -11 dB, so the
  // -100 dB frame is lowered by just 5 dB more.
  EXPECT_NEAR(g_music_current, 0.5011872f, 1e-6f) << "0 dB at reference 1";
  music_volume_update(&v, 0.0f);
  // The drop is complete after a single call, so the gain does not glide between updates.
  EXPECT_NEAR(g_music_current, 0.2818383f, 1e-6f) << "quiet passages stop at the floor";
  music_set_volume_reference(nullptr);
  music_volume_update(nullptr, 3.0f);
  EXPECT_NEAR(g_music_current, 0.5011872f, 1e-6f) << "no loudness file: 0 dB, reference 1";
  // These gains are globals, so they go back to 1 for the tests that follow.
  g_music_current = g_music_base = 1.0f;
}

}  // namespace
