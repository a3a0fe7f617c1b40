// The voices: in-memory and streamed samples sound their instances through
// the offline mixer; positions follow the platform's counts; a streamed loop
// wraps; the ring never holds more than eight buffers; a stalled voice is
// re-seeked at the same sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "audio/engine.h"
#include "audio/sounds/event_slots.h"
#include "audio/voices/samples.h"
#include "audio/sounds/events.h"
#include "audio/voices/stream_user.h"
#include "audio/voices/update.h"
#include "audio/voices/source_voices.h"
#include "core/memory/arena.h"
#include "data/archive/stream_cache.h"
#include "support/local_fs_fixture.h"

namespace {

constexpr float kDt = 1.0f / 60.0f;

std::vector<uint8_t> record(uint32_t frames, bool streamed, const std::vector<int16_t>& pcm) {
  std::vector<uint8_t> r(32, 0);
  auto p16 = [&](size_t at, uint16_t value) { std::memcpy(&r[at], &value, 2); };
  auto p32 = [&](size_t at, uint32_t value) { std::memcpy(&r[at], &value, 4); };
  r[0] = streamed ? 1 : 0;
  p16(2, streamed ? 16 : 0);
  p32(8, frames * 2);
  p32(12, frames);
  p16(16, 1);
  p16(18, 1);
  p32(20, 48000);
  p32(24, 96000);
  p16(28, 2);
  p16(30, 16);
  if (!streamed) {
    const size_t at = r.size();
    r.resize(at + pcm.size() * 2);
    std::memcpy(&r[at], pcm.data(), pcm.size() * 2);
  }
  return r;
}

std::vector<int16_t> tone(uint32_t frames) {
  std::vector<int16_t> v(frames);
  for (uint32_t i = 0; i < frames; ++i) v[i] = static_cast<int16_t>(8000.0 * std::sin(i * 0.05));
  return v;
}

struct VoiceWorld {
  MountTable saved_mounts = g_mount_table;
  LocalFsFixture fs{false, true};
  ArenaScope arena;
  std::vector<float> out = std::vector<float>(800 * 2);
  float peak = 0.0f;

  VoiceWorld() {
    snd_reset_samples();
    snd_events_init(1);
    snd_voices_init();
    snd_stream_cache_open();
    EXPECT_TRUE(snd_engine_open_sink(MIX_SINK_OFFLINE, 48000, 2));
  }
  ~VoiceWorld() {
    snd_voices_shutdown();
    snd_engine_close();
    fs.run_until_idle();
    snd_stream_cache_close();
    g_mount_table = saved_mounts;
  }
  // One frame of the audio layer, then one frame of sound.
  void frame(bool render = true) {
    snd_begin_operation_set();
    fs.run_until_idle();
    snd_stream_cache_step();
    snd_stream_step(kDt);
    snd_update_instances(kDt);
    snd_update_voices();
    snd_commit_operation_set();
    if (!render) return;
    mix_render(out.data(), 800);
    for (float x : out) peak = std::fmax(peak, std::fabs(x));
  }
};

const uint8_t kSingle[] = {0, 1, 0, 0, 0x01, 0, 0, 0};
const uint8_t kSingleLoop[] = {2, 1, 0, 0, 0x01, 0, 0, 0};

TEST(Voices, AnInMemorySoundPlaysOutAndFreesItsVoice) {
  VoiceWorld w;
  const std::vector<uint8_t> row = record(4800, false, tone(4800));  // 0.1 s
  const int32_t s = snd_register_sample(row.data(), row.size());
  snd_set_sample_memory(s);
  const int32_t ev = snd_event_for_definition(kSingle, sizeof kSingle, 0, 0);
  snd_alloc_event_slots();
  ASSERT_NE(snd_play_event(ev, SoundPlayParams{0, 1.0f, 1.0f}, SoundPlayRequest{}), 0u);
  w.frame();
  EXPECT_EQ(snd_voices_in_use(), 1u);
  w.frame();
  w.frame();
  // The instance's position is the voice's: 1600 frames played at least.
  EXPECT_GT(g_snd_instances[0].position, 1500.0f / 48000.0f);
  EXPECT_LE(g_snd_instances[0].position, 0.1f);
  for (int i = 0; i < 12; ++i) w.frame();
  EXPECT_GT(w.peak, 0.1f);
  EXPECT_EQ(g_snd_instance_count, 0u);  // ended and released
  EXPECT_EQ(snd_voices_in_use(), 0u);
  EXPECT_EQ(g_snd_events[ev].entries_in_use, 0u);
}

TEST(Voices, PositioningAtTheLastSampleSubmitsNothing) {
  VoiceWorld w;
  const std::vector<uint8_t> row = record(4800, false, tone(4800));
  const int32_t s = snd_register_sample(row.data(), row.size());
  snd_set_sample_memory(s);
  const int32_t v = snd_voice_start(0, s, 0.1f);
  ASSERT_GE(v, 0);
  EXPECT_EQ(g_snd_voices[v].submitted, 0u);
  EXPECT_TRUE(snd_voice_finished(static_cast<uint32_t>(v)));
  EXPECT_EQ(snd_play_position(static_cast<uint32_t>(v)), 4800u);
  // A looping voice started past its start plays the rest, then loops.
  const int32_t loop = snd_voice_start(SND_INST_LOOP, s, 0.05f);
  ASSERT_GE(loop, 0);
  EXPECT_EQ(g_snd_voices[loop].submitted, 2u);
  EXPECT_FALSE(snd_voice_finished(static_cast<uint32_t>(loop)));
}

TEST(Voices, WindowsAreHalfASecondInWholeBlocksAndAtMostSevenCacheBlocks) {
  struct Case {
    uint32_t bytes_per_second, block, window;
  };
  for (const Case c : {Case{96000, 16384, 49152}, Case{192000, 16384, 98304}, Case{8000, 4096, 36864},
                       Case{4000000, 16384, 7 * kStreamBlockSize}, Case{96000, 2, 48000}})
    EXPECT_EQ(snd_stream_window(c.bytes_per_second, c.block), c.window) << c.bytes_per_second << " " << c.block;
}

struct StreamedSound {
  std::vector<int16_t> pcm;
  std::vector<uint8_t> row;
  std::vector<uint8_t> file = std::vector<uint8_t>(4096, 0);  // the data starts at 4096
  int32_t sample = -1;
  StreamedSound(VoiceWorld& world, uint32_t frames) : pcm(tone(frames)), row(record(frames, true, pcm)) {
    const size_t at = file.size();
    file.resize(at + pcm.size() * 2);
    std::memcpy(&file[at], pcm.data(), pcm.size() * 2);
    world.fs.dir.write("stream.bin", file);
    sample = snd_register_sample(row.data(), row.size());
    snd_set_sample_stream(sample, "/host/stream.bin", 4096, frames * 2);
  }
};

TEST(Voices, AStreamedLoopWrapsAndKeepsItsRingAtEightOrFewer) {
  VoiceWorld w;
  StreamedSound sound(w, 48000);  // 1 s, 96000 bytes
  const int32_t ev = snd_event_for_definition(kSingleLoop, sizeof kSingleLoop, 0, 0);
  snd_alloc_event_slots();
  const SoundHandle h = snd_play_event(ev, SoundPlayParams{0, 1.0f, 1.0f}, SoundPlayRequest{});
  ASSERT_NE(h, 0u);
  bool wrapped = false;
  uint32_t last_position = 0, most = 0;
  for (int i = 0; i < 150; ++i) {
    g_snd_instances[0].keep_alive = (g_snd_instances[0].keep_alive & 3) | 4;  // its owner keeps it
    w.frame();
    const StreamVoice& v = g_snd_voices[0];
    ASSERT_EQ(v.state, SND_VOICE_ACTIVE) << i;
    EXPECT_TRUE(v.flags & SND_VOICE_MORE);
    most = std::max(most, v.submitted - v.played);
    if (v.stream_position < last_position) wrapped = true;
    last_position = v.stream_position;
  }
  EXPECT_TRUE(wrapped);
  EXPECT_LE(most, 8u);
  EXPECT_GT(w.peak, 0.1f);
  EXPECT_EQ(g_snd_voices[0].restarts, 0u);
}

// A loop far shorter than the window wraps on every refill; while the
// platform plays nothing, the buffers pile up to the ring's size and no
// further.
TEST(Voices, AShortStreamedLoopStopsAtTheRingsSize) {
  VoiceWorld w;
  StreamedSound sound(w, 300);  // 600 bytes against a window of 48 KiB
  const int32_t ev = snd_event_for_definition(kSingleLoop, sizeof kSingleLoop, 0, 0);
  snd_alloc_event_slots();
  ASSERT_NE(snd_play_event(ev, SoundPlayParams{0, 1.0f, 1.0f}, SoundPlayRequest{}), 0u);
  uint32_t most = 0;
  for (int i = 0; i < 40; ++i) {
    g_snd_instances[0].keep_alive = (g_snd_instances[0].keep_alive & 3) | 4;
    w.frame(false);
    const StreamVoice& v = g_snd_voices[0];
    ASSERT_EQ(v.state, SND_VOICE_ACTIVE) << i;
    most = std::max(most, v.submitted - v.played);
  }
  EXPECT_EQ(most, uint32_t(SND_RING));
}

TEST(Voices, AStalledStreamIsReseekedAtTheSameSample) {
  VoiceWorld w;
  StreamedSound sound(w, 96000);
  const int32_t v = snd_voice_start(0, sound.sample, 0.25f);
  ASSERT_GE(v, 0);
  snd_voice_play(static_cast<uint32_t>(v), true);
  for (int i = 0; i < 3; ++i) w.frame();
  const uint64_t at = snd_play_position(static_cast<uint32_t>(v));
  EXPECT_GT(at, 12000u);
  // The platform stops advancing: within its buffered audio (at most 1/12 s)
  // and a frame, the voice is positioned again where it stood.
  for (int i = 0; i < 8; ++i) w.frame(false);
  EXPECT_GE(g_snd_voices[v].restarts, 1u);
  EXPECT_EQ(g_snd_voices[v].base_sample, at);
  w.frame();
  EXPECT_GE(snd_play_position(static_cast<uint32_t>(v)), at);
}

// Played slowly, a stalled voice seems to have its buffered audio for many
// frames still: the count of unchanged checks restarts it, at the 30th.
TEST(Voices, ASlowStalledStreamRestartsAtTheThirtiethUnchangedCheck) {
  VoiceWorld w;
  StreamedSound sound(w, 96000);
  const int32_t v = snd_voice_start(0, sound.sample, 0.25f);
  ASSERT_GE(v, 0);
  snd_voice_play(static_cast<uint32_t>(v), true);
  for (int i = 0; i < 3; ++i) w.frame();
  mix_set_frequency_ratio(g_snd_voices[v].source, 0.01f, MIX_COMMIT_NOW);
  w.frame();
  // The first frame without sound sees the counts move since the last check.
  w.frame(false);
  for (int check = 1; check < 30; ++check) {
    w.frame(false);
    ASSERT_EQ(g_snd_voices[v].restarts, 0u) << "unchanged check " << check;
  }
  w.frame(false);
  EXPECT_EQ(g_snd_voices[v].restarts, 1u) << "unchanged check 30";
}

TEST(Voices, AStreamWhoseFileClosesOpensItAgainAndPlaysOn) {
  VoiceWorld w;
  StreamedSound sound(w, 96000);  // 2 s, 192000 bytes
  const int32_t v = snd_voice_start(0, sound.sample, 0.0f);
  ASSERT_GE(v, 0);
  const uint32_t voice = static_cast<uint32_t>(v);
  snd_voice_play(voice, true);
  for (int i = 0; i < 3; ++i) w.frame();
  // The file shrinks under the stream: a read comes up short and the cache
  // closes the file; the voice opens it again (and again, while it fails).
  ASSERT_EQ(truncate(w.fs.dir.file("stream.bin").c_str(), 8192), 0);
  for (int i = 0; i < 60 && g_snd_voices[v].reopens == 0; ++i) w.frame();
  EXPECT_GE(g_snd_voices[v].reopens, 1u);
  // Whole again: the voice reads on from where it stood and plays out.
  w.fs.dir.write("stream.bin", sound.file);
  for (int i = 0; i < 300 && !snd_voice_finished(voice); ++i) w.frame();
  EXPECT_TRUE(snd_voice_finished(voice));
  EXPECT_EQ(g_snd_voices[v].stream_position, 192000u);
  EXPECT_EQ(snd_play_position(voice), 96000u);
  EXPECT_NE(g_snd_voices[v].reader->file->state, kStreamFileFailed);
}

}  // namespace

namespace {

TEST(Voices, AMutedGroupPausesStreamsAndFreesTheOthersVoices) {
  VoiceWorld w;
  StreamedSound sound(w, 96000);
  const std::vector<uint8_t> row = record(48000, false, tone(48000));
  const int32_t memory = snd_register_sample(row.data(), row.size());
  snd_set_sample_memory(memory);
  // Definition 0 names the streamed sample (index 0), definition 1 the
  // in-memory one (index 1).
  static const uint8_t streamed_def[] = {0, 1, 0, 0, 0x01, 0, 0, 0};
  static const uint8_t memory_def[] = {0, 1, 0, 0, 0x01, 0, 1, 0};
  const int32_t a = snd_event_for_definition(streamed_def, sizeof streamed_def, 0, 0);
  const int32_t b = snd_event_for_definition(memory_def, sizeof memory_def, 0, 0);
  snd_alloc_event_slots();
  const SoundHandle ha = snd_play_event(a, SoundPlayParams{2, 1.0f, 1.0f}, SoundPlayRequest{});
  const SoundHandle hb = snd_play_event(b, SoundPlayParams{2, 1.0f, 1.0f}, SoundPlayRequest{});
  for (int i = 0; i < 3; ++i) w.frame();
  ASSERT_EQ(snd_voices_in_use(), 2u);
  g_snd_groups.muted = 1u << 2;
  const float held = g_snd_instances[snd_instance_of(hb)].position;
  for (int i = 0; i < 3; ++i) w.frame();
  EXPECT_EQ(snd_voices_in_use(), 1u);  // the in-memory sound gave its voice up
  const int32_t ia = snd_instance_of(ha);
  ASSERT_GE(ia, 0);
  const EventVoiceEntry& entry = g_snd_events[a].entries[g_snd_instances[ia].entry];
  EXPECT_TRUE(g_snd_voices[entry.voice].flags & SND_VOICE_PAUSED);
  EXPECT_EQ(g_snd_instances[snd_instance_of(hb)].position, held);  // muted: it does not advance
  g_snd_groups.muted = 0;
}

TEST(Voices, ASeekRequestRepositionsTheVoice) {
  VoiceWorld w;
  const std::vector<uint8_t> row = record(48000, false, tone(48000));
  snd_set_sample_memory(snd_register_sample(row.data(), row.size()));
  const int32_t ev = snd_event_for_definition(kSingle, sizeof kSingle, 0, 0);
  snd_alloc_event_slots();
  const SoundHandle h = snd_play_event(ev, SoundPlayParams{0, 1.0f, 1.0f}, SoundPlayRequest{});
  w.frame();
  w.frame();
  SoundInstance& inst = g_snd_instances[snd_instance_of(h)];
  inst.position = 0.5f;
  inst.flags |= SND_INST_SEEK;
  w.frame();
  const uint32_t voice = g_snd_events[ev].entries[inst.entry].voice;
  EXPECT_EQ(g_snd_voices[voice].base_sample, 24000u);
  EXPECT_FALSE(inst.flags & SND_INST_SEEK);
  w.frame();
  EXPECT_GT(inst.position, 0.5f);
}

}  // namespace
