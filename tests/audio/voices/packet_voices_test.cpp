// Streamed packet samples through the voices and the offline mixer: the
// sample heard is the one the position names, across seeks, a reversed copy
// and the passes of a loop; a looping packet stream makes its voice anew; a
// stall re-seeks at the same sample; the end positions submit nothing;
// buffers after packet 0 carry rebased tables from the pool of twelve, and a
// stream that finds the pool empty waits; damaged rows are refused.
#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "audio/sounds/events.h"
#include "audio/voices/packet_tables.h"
#include "audio/voices/samples.h"
#include "audio/voices/source_voices.h"
#include "audio/voices/stream_user.h"
#include "core/memory/arena.h"
#include "platform/os/os_harness_notes.h"
#include "support/local_fs_fixture.h"

namespace {

constexpr uint32_t kPkRate = 24000, kPkFrame = 480, kPkBytes = 128;

// A chord of three tones, so that a shift of one sample shows.
std::vector<int16_t> chord_pcm(uint32_t frames, bool reversed) {
  std::vector<int16_t> v(frames);
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = double(reversed ? frames - 1 - i : i) / kPkRate;
    v[i] = static_cast<int16_t>(6000.0 * (std::sin(2 * M_PI * 440 * t) + std::sin(2 * M_PI * 1234 * t) +
                                          0.5 * std::sin(2 * M_PI * 3100 * t)));
  }
  return v;
}

struct PacketSample {
  std::vector<uint8_t> row;          // record and table
  std::vector<uint8_t> data;         // the packets
  std::vector<float> reference;      // one decoder from packet 0
};

PacketSample encode_sample(const std::vector<int16_t>& pcm) {
  PacketSample s;
  int status = 0;
  OpusEncoder* enc = opus_encoder_create(kPkRate, 1, OPUS_APPLICATION_AUDIO, &status);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(kPkBytes * 400));
  opus_encoder_ctl(enc, OPUS_SET_VBR(0));
  OpusDecoder* dec = opus_decoder_create(kPkRate, 1, &status);
  const uint32_t count = static_cast<uint32_t>(pcm.size());
  const uint32_t packets = (count + kPkFrame - 1) / kPkFrame;
  s.row.assign(32, 0);
  auto p16 = [&](size_t at, uint16_t value) { std::memcpy(&s.row[at], &value, 2); };
  auto p32 = [&](size_t at, uint32_t value) { std::memcpy(&s.row[at], &value, 4); };
  s.row[0] = 1;
  p16(2, 4);
  p16(6, static_cast<uint16_t>(packets));
  p32(8, packets * kPkBytes);
  p32(12, count);
  p16(16, SND_FORMAT_OPUS);
  p16(18, 1);
  p32(20, kPkRate);
  p32(24, kPkBytes * 50);
  p16(28, kPkBytes);
  p16(30, 16);
  std::vector<int16_t> in(kPkFrame);
  std::vector<float> out(kPkFrame);
  for (uint32_t k = 0; k < packets; ++k) {
    for (uint32_t n = 0; n < kPkFrame; ++n) in[n] = k * kPkFrame + n < count ? pcm[k * kPkFrame + n] : 0;
    unsigned char packet[kPkBytes];
    const int got = opus_encode(enc, in.data(), kPkFrame, packet, kPkBytes);
    if (got > 0 && got < int(kPkBytes)) opus_packet_pad(packet, got, kPkBytes);
    s.data.insert(s.data.end(), packet, packet + kPkBytes);
    const uint32_t total = std::min((k + 1) * kPkFrame, count) * 2;
    const size_t at = s.row.size();
    s.row.resize(at + 4);
    std::memcpy(&s.row[at], &total, 4);
    EXPECT_EQ(opus_decode_float(dec, packet, kPkBytes, out.data(), kPkFrame, 0), int(kPkFrame));
    s.reference.insert(s.reference.end(), out.begin(), out.begin() + (total / 2 - k * kPkFrame));
  }
  opus_encoder_destroy(enc);
  opus_decoder_destroy(dec);
  return s;
}

struct PacketWorld {
  MountTable saved_mounts = g_mount_table;
  LocalFsFixture fs{false, true};
  ArenaScope arena;
  std::vector<float> out = std::vector<float>(800 * 2);
  std::deque<std::string> paths;  // the samples keep pointers to them

  PacketWorld() {
    snd_reset_samples();
    snd_events_init(1);
    snd_voices_init();
    snd_packet_tables_reset();
    snd_stream_cache_open();
    EXPECT_TRUE(snd_engine_open_sink(MIX_SINK_OFFLINE, 48000, 2));
  }
  ~PacketWorld() {
    snd_voices_shutdown();
    snd_engine_close();
    fs.run_until_idle();
    snd_stream_cache_close();
    g_mount_table = saved_mounts;
  }
  // Registers a streamed packet sample whose data lies at 4096 in its file.
  int32_t add(const PacketSample& s, const std::string& name) {
    std::vector<uint8_t> file(4096, 0);
    file.insert(file.end(), s.data.begin(), s.data.end());
    fs.dir.write(name, file);
    const int32_t index = snd_register_sample(s.row.data(), s.row.size());
    EXPECT_GE(index, 0);
    paths.push_back("/host/" + name);
    snd_set_sample_stream(index, paths.back().c_str(), 4096, static_cast<uint32_t>(s.data.size()));
    return index;
  }
  // One frame of streaming, then `frames` frames of sound (48 kHz: half as
  // many of the samples), the left channel kept.
  std::vector<float> frame(uint32_t frames = 800) {
    snd_begin_operation_set();
    fs.run_until_idle();
    snd_stream_cache_step();
    snd_stream_step(1.0f / 60.0f);
    snd_commit_operation_set();
    std::vector<float> left;
    if (frames) {
      out.resize(frames * 2);
      mix_render(out.data(), frames);
      for (uint32_t i = 0; i < frames; ++i) left.push_back(out[2 * i]);
    }
    return left;
  }
};

// The shift (in samples) at which the sound heard from `at` on matches the
// reference best; the sound at 48 kHz holds the samples at its even frames.
int best_shift(const std::vector<float>& heard, const std::vector<float>& reference, uint64_t at) {
  int best = 99;
  double best_error = 1e30;
  for (int d = -3; d <= 3; ++d) {
    double error = 0.0, energy = 0.0;
    for (size_t n = 0; 2 * n < heard.size(); ++n) {
      const int64_t i = int64_t(at) + int64_t(n) + d;
      const double want = i >= 0 && i < int64_t(reference.size()) ? reference[size_t(i)] : 0.0;
      error += (heard[2 * n] - want) * (heard[2 * n] - want);
      energy += want * want;
    }
    if (energy > 0 && error < best_error) {
      best_error = error;
      best = d;
    }
  }
  return best;
}

TEST(PacketVoices, TheSampleHeardIsTheOneThePositionNamesAcrossSeeksReversedAndLoops) {
  PacketWorld w;
  const uint32_t count = 40 * kPkFrame + 123;  // about 0.8 s
  const PacketSample forward = encode_sample(chord_pcm(count, false));
  const PacketSample reversed = encode_sample(chord_pcm(count, true));
  const int32_t fwd = w.add(forward, "forward.bin"), rev = w.add(reversed, "reversed.bin");
  struct Step {
    int32_t sample;
    double seek;  // seconds, < 0: play on
  };
  // Forward, a seek back (a rewind starts the reversed copy where the
  // forward one stood), forward again past a packet edge.
  const uint32_t v = static_cast<uint32_t>(snd_voice_start(0, fwd, 0.1f));
  const uint32_t r = static_cast<uint32_t>(snd_voice_start(0, rev, 0.0f));
  snd_voice_play(v, true);
  w.frame(0);
  for (int i = 0; i < 12; ++i) {
    const uint64_t at = snd_play_position(v);
    const std::vector<float> heard = w.frame();
    ASSERT_EQ(best_shift(heard, forward.reference, at), 0) << "forward frame " << i << " at " << at;
    if (i == 4) {
      // Rewind: the forward voice pauses, the reversed one plays from the
      // mirrored sample.
      snd_voice_play(v, false);
      const uint64_t mirror = count - snd_play_position(v);
      snd_voice_seek(r, mirror);
      snd_voice_play(r, true);
      w.frame(0);
      for (int k = 0; k < 5; ++k) {
        const uint64_t back = snd_play_position(r);
        const std::vector<float> heard_back = w.frame();
        ASSERT_EQ(best_shift(heard_back, reversed.reference, back), 0) << "reversed frame " << k << " at " << back;
      }
      snd_voice_play(r, false);
      snd_voice_seek(v, count - snd_play_position(r));
      snd_voice_play(v, true);
      w.frame(0);
    }
  }
  // A looping packet stream: every pass a new voice, the position exact.
  snd_voice_destroy(v);
  snd_voice_destroy(r);
  w.frame(0);
  const uint32_t loop = static_cast<uint32_t>(snd_voice_start(SND_INST_LOOP, fwd, 0.5f));
  snd_voice_play(loop, true);
  w.frame(0);
  const MixVoice* first_source = g_snd_voices[loop].source;
  for (int i = 0; i < 120; ++i) {
    const uint64_t at = snd_play_position(loop);
    const std::vector<float> heard = w.frame();
    // Judged away from the wrap (the pass's start comes after a new voice).
    if (at > 2000 && at + 500 < count) {
      ASSERT_EQ(best_shift(heard, forward.reference, at), 0) << "loop " << i;
    }
    ASSERT_TRUE(g_snd_voices[loop].flags & SND_VOICE_MORE);
  }
  EXPECT_GE(g_snd_voices[loop].passes, 2u);
  EXPECT_NE(g_snd_voices[loop].source, first_source);
  EXPECT_EQ(g_snd_voices[loop].restarts, 0u);
}

TEST(PacketVoices, EdgesOfThePacketStreams) {
  PacketWorld w;
  const uint32_t count = 200 * kPkFrame;  // 4 s
  const PacketSample s = encode_sample(chord_pcm(count, false));
  const int32_t sample = w.add(s, "edges.bin");

  // Positioned at the last sample: nothing is submitted, the voice is done.
  const int32_t end = snd_voice_start(0, sample, float(count) / kPkRate);
  ASSERT_GE(end, 0);
  for (int i = 0; i < 3; ++i) w.frame(0);
  EXPECT_EQ(g_snd_voices[end].submitted, 0u);
  EXPECT_TRUE(snd_voice_finished(static_cast<uint32_t>(end)));
  EXPECT_EQ(snd_play_position(static_cast<uint32_t>(end)), count);
  snd_voice_destroy(static_cast<uint32_t>(end));

  // From the start: the first buffer carries the sample's own table, the
  // next ones a pool table rebased to their first packet; four at most.
  const int32_t v = snd_voice_start(0, sample, 0.0f);
  ASSERT_GE(v, 0);
  for (int i = 0; i < 3; ++i) w.frame(0);
  const StreamVoice& sv = g_snd_voices[v];
  ASSERT_EQ(sv.submitted, uint32_t(SND_PACKET_OUTSTANDING));
  EXPECT_EQ(sv.ring_table[0], -1);
  const uint32_t* rebased = snd_packet_table(sv.ring_table[1]);
  ASSERT_NE(rebased, nullptr);
  EXPECT_EQ(rebased[0], kPkFrame * 2u);
  EXPECT_EQ(rebased[SND_BUFFER_PACKETS - 1], SND_BUFFER_PACKETS * kPkFrame * 2u);
  EXPECT_TRUE(sv.flags & SND_VOICE_READY);
  EXPECT_EQ(snd_packet_tables_in_use(), 3u);

  // Three more voices started mid-stream want four pool tables each: the
  // pool of twelve runs out and the last one waits, not ready, until a
  // voice gives its tables back.
  int32_t mids[3];
  for (int k = 0; k < 3; ++k) mids[k] = snd_voice_start(0, sample, 1.0f + k);
  for (int i = 0; i < 3; ++i) w.frame(0);
  EXPECT_EQ(snd_packet_tables_in_use(), 12u);
  const StreamVoice& starved = g_snd_voices[mids[2]];
  EXPECT_LT(starved.submitted, uint32_t(SND_PACKET_OUTSTANDING));
  EXPECT_FALSE(starved.flags & SND_VOICE_READY);
  snd_voice_destroy(static_cast<uint32_t>(v));
  snd_voice_destroy(static_cast<uint32_t>(mids[0]));
  for (int i = 0; i < 3; ++i) w.frame(0);
  EXPECT_TRUE(starved.flags & SND_VOICE_READY);
  EXPECT_GE(starved.submitted - starved.played, 2u);
  EXPECT_LE(snd_packet_tables_in_use(), 12u);

  // A stall: the platform stops advancing; the voice is sought again at the
  // sample it stood at, through the settling packets.
  const uint32_t m = static_cast<uint32_t>(mids[1]);
  snd_voice_play(m, true);
  for (int i = 0; i < 3; ++i) w.frame();
  const uint64_t at = snd_play_position(m);
  EXPECT_GT(at, 2 * kPkRate + 1000u);
  for (int i = 0; i < 8; ++i) w.frame(0);
  EXPECT_GE(g_snd_voices[m].restarts, 1u);
  EXPECT_EQ(g_snd_voices[m].base_sample, at);
  const std::vector<float> heard = w.frame();
  EXPECT_EQ(best_shift(heard, s.reference, at), 0);
}

std::vector<std::string> g_packet_notes;
void hear_packet_note(const char* text, double) { g_packet_notes.emplace_back(text); }

TEST(PacketVoices, DamagedRowsAreRefusedWithANoteAndABadPacketSilencesOnlyItsPass) {
  PacketWorld w;
  const PacketSample good = encode_sample(chord_pcm(10 * kPkFrame, false));
  auto set32 = [](std::vector<uint8_t>* row, size_t at, uint32_t value) { std::memcpy(&(*row)[at], &value, 4); };
  auto set16 = [](std::vector<uint8_t>* row, size_t at, uint16_t value) { std::memcpy(&(*row)[at], &value, 2); };
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>*);
  };
  static decltype(set32) s32 = set32;
  static decltype(set16) s16 = set16;
  const Case cases[] = {
      {"a table that does not rise", [](std::vector<uint8_t>* r) { s32(r, 32 + 4 * 3, 2 * 2 * kPkFrame); }},
      {"a packet past the data", [](std::vector<uint8_t>* r) { s32(r, 8, 9 * kPkBytes); }},
      {"a count of 0 with the packet format", [](std::vector<uint8_t>* r) { s16(r, 6, 0); }},
      {"a table past the row", [](std::vector<uint8_t>* r) { s16(r, 4, 8); }},
      {"a last total off the sample count", [](std::vector<uint8_t>* r) { s32(r, 12, 10 * kPkFrame - 1); }},
      {"half a frame", [](std::vector<uint8_t>* r) { s32(r, 32, 2 * kPkFrame + 1); }},
      {"a rate Opus cannot decode", [](std::vector<uint8_t>* r) { s32(r, 20, 44100); }},
      // Values the decoder takes that disagree with the byte rate.
      {"a rate of 48000", [](std::vector<uint8_t>* r) { s32(r, 20, 48000); }},
      {"a rate of 8000", [](std::vector<uint8_t>* r) { s32(r, 20, 8000); }},
      {"a byte rate one off", [](std::vector<uint8_t>* r) { s32(r, 24, kPkBytes * 50 + 1); }},
      {"a packet size of 64", [](std::vector<uint8_t>* r) { s16(r, 28, 64); }},
      {"a packet size of 255", [](std::vector<uint8_t>* r) { s16(r, 28, 255); }},
      {"data longer than its packets", [](std::vector<uint8_t>* r) { s32(r, 8, 11 * kPkBytes); }},
  };
  os_harness_set_note_listener(hear_packet_note);
  for (const Case& c : cases) {
    std::vector<uint8_t> row = good.row;
    c.damage(&row);
    g_packet_notes.clear();
    EXPECT_EQ(snd_register_sample(row.data(), row.size()), -1) << c.name;
    ASSERT_EQ(g_packet_notes.size(), 1u) << c.name;
    EXPECT_EQ(g_packet_notes[0].rfind("sound row refused: ", 0), 0u) << g_packet_notes[0];
  }
  os_harness_set_note_listener(nullptr);

  // A packet the decoder refuses: its voice plays silence for that packet's
  // frames, names its stem once and finishes; the other voice sounds on.
  PacketSample bad = good;
  bad.data[4 * kPkBytes] = 0x03;
  bad.data[4 * kPkBytes + 1] = 0x00;
  const int32_t broken = w.add(bad, "bad.bin");
  const int32_t fine = w.add(good, "good.bin");
  const uint32_t a = static_cast<uint32_t>(snd_voice_start(0, broken, 0.0f));
  const uint32_t b = static_cast<uint32_t>(snd_voice_start(0, fine, 0.0f));
  snd_voice_play(a, true);
  snd_voice_play(b, true);
  float late_peak = 0.0f;
  for (int i = 0; i < 30 && !(snd_voice_finished(a) && snd_voice_finished(b)); ++i) {
    const std::vector<float> heard = w.frame();
    if (snd_play_position(a) > 6 * kPkFrame)
      for (float x : heard) late_peak = std::fmax(late_peak, std::fabs(x));
  }
  EXPECT_EQ(mix_damaged_packets(g_snd_voices[a].source), 1u);
  EXPECT_TRUE(snd_sample(broken)->damage_named);
  EXPECT_FALSE(snd_sample(fine)->damage_named);
  EXPECT_TRUE(snd_voice_finished(a));
  EXPECT_EQ(snd_play_position(a), 10u * kPkFrame);
  EXPECT_GT(late_peak, 0.05f);  // the good voice, heard on its own
}

}  // namespace
