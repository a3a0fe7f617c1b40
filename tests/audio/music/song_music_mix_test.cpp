// The song's stems heard through the offline mixer: held stems are silent
// until resumed, a seek moves what is heard, and reversed play sounds the
// reversed copy from the mirrored position.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/engine.h"
#include "audio/sounds/event_slots.h"
#include "audio/voices/samples.h"
#include "audio/music/song_music.h"
#include "audio/sounds/slots.h"
#include "audio/voices/update.h"
#include "audio/voices/source_voices.h"
#include "core/memory/arena.h"
#include "data_tables/play/song_tables.h"
#include "support/sample_record.h"

namespace {

constexpr float kStemMixDt = 1.0f / 60.0f;
constexpr uint32_t kStemRate = 24000;
constexpr uint32_t kStemFrames = kStemRate;  // 1 s
constexpr uint32_t kStemMixFrames = 800;

// A 16-bit mono in-memory sample record at 24 kHz.
std::vector<uint8_t> stem_record(const std::vector<int16_t>& pcm) { return pcm16_sample_record(pcm, kStemRate); }

// Silent first half, a loud tone in the second; the reversed copy mirrors it.
std::vector<int16_t> stem_pcm(bool reversed) {
  std::vector<int16_t> v(kStemFrames);
  for (uint32_t i = 0; i < kStemFrames; ++i) {
    const uint32_t t = reversed ? kStemFrames - 1 - i : i;
    v[i] = t < kStemFrames / 2 ? 0 : int16_t(12000.0 * std::sin(t * 0.07));
  }
  return v;
}

// One definition: sample 0 forward, sample 1 its reversed copy.
const uint8_t kStemDef[] = {0x01, 1, 0, 0, 0x01, 0, 0, 0, 1, 0, 0, 0};

struct StemMix : ::testing::Test {
  ArenaScope arena;
  std::vector<uint8_t> forward = stem_record(stem_pcm(false)), reversed = stem_record(stem_pcm(true));
  std::vector<float> out = std::vector<float>(kStemMixFrames * 2);
  SongInfo song{{19, 0, 0, 0}, 8, 6.6666665f, 4.0f, 0};
  LevelDescriptor level{&song, nullptr, nullptr, 0x01, 0x00, 0.0f, 0, {-1, -1, -1}};
  SongMusic music{};

  void SetUp() override {
    snd_reset_samples();
    snd_events_init(1);
    snd_voices_init();
    snd_reset_slots();
    ASSERT_TRUE(snd_engine_open_sink(MIX_SINK_OFFLINE, 48000, 2));
    snd_set_sample_memory(snd_register_sample(forward.data(), forward.size()));
    snd_set_sample_memory(snd_register_sample(reversed.data(), reversed.size()));
    const int32_t ev = snd_event_for_definition(kStemDef, sizeof kStemDef, 4, 0);
    snd_alloc_event_slots();
    ASSERT_TRUE(snd_bind_slot(19, ev, 1.0f, 1.0f));
    music_start_song_stems(&music, &level);
  }
  void TearDown() override {
    music_stems_stop(&music.stems);
    snd_voices_shutdown();
    snd_engine_close();
  }
  // Frames of the audio layer as the song runs them; the loudest output.
  float frames(int count) {
    float peak = 0.0f;
    for (int f = 0; f < count; ++f) {
      snd_begin_operation_set();
      music_stems_mark_dirty(&music.stems);
      snd_stream_step(kStemMixDt);
      snd_update_instances(kStemMixDt);
      snd_update_voices();
      snd_commit_operation_set();
      mix_render(out.data(), kStemMixFrames);
      for (float x : out) peak = std::fmax(peak, std::fabs(x));
    }
    return peak;
  }
  // Starts (or seeks) as the song clock does, waits for all to start, resumes.
  void start_at(float seconds, bool reverse) {
    if (reverse) music_stems_start_reversed(&music.stems, seconds);
    else music_stems_start(&music.stems, seconds);
    for (int f = 0; f < 10 && !music_stems_all_started(&music.stems); ++f) frames(1);
    ASSERT_TRUE(music_stems_all_started(&music.stems));
    music_stems_resume(&music.stems);
  }
};

TEST_F(StemMix, HeldStemsAreSilentAndASeekMovesWhatIsHeard) {
  music_stems_start(&music.stems, 0.7f);
  EXPECT_EQ(frames(6), 0.0f) << "held until resumed";
  music_stems_resume(&music.stems);
  EXPECT_GT(frames(6), 0.05f) << "the loud half";
  start_at(0.1f, false);
  EXPECT_EQ(frames(6), 0.0f) << "sought back into the silent half";
  EXPECT_NEAR(music_stems_position(&music.stems), 0.2f, 0.03f);
}

TEST_F(StemMix, ReversedPlaySoundsTheMirroredCopy) {
  const struct {
    const char* name;
    float song_seconds;
    bool loud;
  } cases[] = {{"backwards from 0.9 s", 0.9f, true}, {"backwards from 0.3 s", 0.3f, false}};
  for (auto c : cases) {
    start_at(c.song_seconds, true);
    EXPECT_EQ(frames(4) > 0.05f, c.loud) << c.name;
    EXPECT_LT(music_stems_position(&music.stems), c.song_seconds) << c.name << ": song time runs back";
  }
}

}  // namespace
