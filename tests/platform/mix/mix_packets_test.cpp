// Packet sources rendered offline: the frames played are the packets'
// decoded frames up to each table total, from the play begin on, whoever
// decoded them; a packet whose header is not its stream's (one no decoder
// takes among them) silences only its own frames of its own voice; damaged
// tables are refused at submission.
#include <gtest/gtest.h>
#include <opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/mix/mix.h"

namespace {

constexpr uint32_t kRate = 24000, kFrame = 480, kPacket = 128;

struct Packets {
  std::vector<uint8_t> data;
  std::vector<uint8_t> table;  // little-endian totals
  std::vector<float> decoded;  // what a fresh decoder makes of them, cut to the totals
};

void put_total(std::vector<uint8_t>* table, uint32_t total) {
  for (int i = 0; i < 4; ++i) table->push_back(static_cast<uint8_t>(total >> (8 * i)));
}

// `count` packets of a 440 Hz tone; the last one decodes to `last` frames.
Packets tone(uint32_t count, uint32_t last = kFrame) {
  Packets p;
  int status = 0;
  OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_AUDIO, &status);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(kPacket * 400));
  opus_encoder_ctl(enc, OPUS_SET_VBR(0));
  OpusDecoder* dec = opus_decoder_create(kRate, 1, &status);
  std::vector<int16_t> in(kFrame);
  std::vector<float> out(kFrame * 6);
  uint32_t total = 0;
  for (uint32_t k = 0; k < count; ++k) {
    for (uint32_t n = 0; n < kFrame; ++n)
      in[n] = static_cast<int16_t>(12000 * std::sin(2 * 3.14159265 * 440.0 * (k * kFrame + n) / kRate));
    unsigned char packet[kPacket];
    const int got = opus_encode(enc, in.data(), kFrame, packet, kPacket);
    EXPECT_GT(got, 0);
    if (got > 0 && got < int(kPacket)) opus_packet_pad(packet, got, kPacket);
    p.data.insert(p.data.end(), packet, packet + kPacket);
    const uint32_t frames = k + 1 == count ? last : kFrame;
    total += frames * 2;
    put_total(&p.table, total);
    const int n = opus_decode_float(dec, packet, kPacket, out.data(), kFrame * 6, 0);
    p.decoded.insert(p.decoded.end(), out.begin(), out.begin() + frames);
    EXPECT_EQ(n, int(kFrame));
  }
  opus_encoder_destroy(enc);
  opus_decoder_destroy(dec);
  return p;
}

struct MixPackets : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(mix_open_sink(MIX_SINK_OFFLINE, kRate, 1, nullptr));
    ASSERT_NE(mix_create_mastering(), nullptr);
  }
  void TearDown() override { mix_close(); }
  static MixVoice* voice() {
    MixVoice* v = mix_create_packet_source({kRate, 1, MIX_OPUS}, kPacket, 4.0f);
    EXPECT_NE(v, nullptr);
    mix_start(v, MIX_COMMIT_NOW);
    return v;
  }
  static MixBuffer buffer(const Packets& p, uint32_t first, uint32_t count, uint32_t play_begin = 0) {
    MixBuffer b{};
    b.data = p.data.data() + first * kPacket;
    b.bytes = count * kPacket;
    b.play_begin = play_begin;
    return b;
  }
  static std::vector<float> render(uint32_t frames) {
    std::vector<float> out(frames);
    EXPECT_TRUE(mix_render(out.data(), frames));
    return out;
  }
};

TEST_F(MixPackets, FramesFollowTheTablesFromThePlayBeginWhoeverDecodes) {
  const Packets p = tone(12, 100);
  for (const bool ahead : {false, true}) {
    MixVoice* v = voice();
    // Two buffers: packets 0-4 from frame 700 on, then 5-11 with a rebased
    // table (a short last packet).
    std::vector<uint8_t> rebased;
    for (uint32_t k = 5; k < 12; ++k) {
      auto total = [&](uint32_t i) {
        return uint32_t(p.table[4 * i]) | uint32_t(p.table[4 * i + 1]) << 8 | uint32_t(p.table[4 * i + 2]) << 16 |
               uint32_t(p.table[4 * i + 3]) << 24;
      };
      put_total(&rebased, total(k) - total(4));
    }
    ASSERT_TRUE(mix_submit_packets(v, buffer(p, 0, 5, 700), p.table.data(), 5));
    ASSERT_TRUE(mix_submit_packets(v, buffer(p, 5, 7), rebased.data(), 7));
    if (ahead) {
      EXPECT_GT(mix_decode_ahead(), 0u);
      EXPECT_EQ(mix_decoded_frames_ahead(v), 5 * kFrame - 700 + 6 * kFrame + 100);
    }
    const uint32_t played = 11 * kFrame + 100 - 700;
    const std::vector<float> out = render(played + 50);
    for (uint32_t n = 0; n < played; ++n) ASSERT_NEAR(out[n], p.decoded[700 + n], 1e-6f) << n << " ahead " << ahead;
    for (uint32_t n = played; n < played + 50; ++n) EXPECT_EQ(out[n], 0.0f);
    MixVoiceState st;
    mix_get_state(v, &st);
    EXPECT_EQ(st.samples_played, played);
    EXPECT_EQ(st.buffers_queued, 0u);
    mix_destroy_voice(v);
  }
}

TEST_F(MixPackets, APacketNoDecoderTakesSilencesOnlyItsVoiceForItsFrames) {
  Packets p = tone(6);
  Packets bad = p;
  // A frame count of zero in a code-3 packet: no decoder takes it.
  bad.data[3 * kPacket] = 0x03;
  bad.data[3 * kPacket + 1] = 0x00;
  MixVoice* broken = voice();
  MixVoice* fine = voice();
  ASSERT_TRUE(mix_submit_packets(broken, buffer(bad, 0, 6), bad.table.data(), 6));
  ASSERT_TRUE(mix_submit_packets(fine, buffer(p, 0, 6), p.table.data(), 6));
  const std::vector<float> out = render(6 * kFrame);
  // Before the bad packet both sound; over it only the good voice does;
  // after it both again.
  for (uint32_t n = 0; n < 3 * kFrame; ++n) ASSERT_NEAR(out[n], 2 * p.decoded[n], 1e-5f) << n;
  for (uint32_t n = 3 * kFrame; n < 4 * kFrame; ++n) ASSERT_NEAR(out[n], p.decoded[n], 1e-5f) << n;
  double apart = 0.0;
  for (uint32_t n = 4 * kFrame; n < 6 * kFrame; ++n) apart = std::fmax(apart, std::fabs(out[n] - p.decoded[n]));
  EXPECT_GT(apart, 0.05) << "the broken voice sounds again";
  EXPECT_EQ(mix_damaged_packets(broken), 1u);
  EXPECT_EQ(mix_damaged_packets(fine), 0u);
  MixVoiceState st;
  mix_get_state(broken, &st);
  EXPECT_EQ(st.samples_played, 6u * kFrame);  // its position still runs
}

// A packet whose first byte is not its stream's (stereo bit, frame count
// code, the configuration's frame size) is counted and plays as silence for
// its own frames;
// the packets around it sound. A damaged first packet does not become the
// stream's header.
TEST_F(MixPackets, APacketWhoseHeaderIsNotItsStreamsIsSilencedForItsFramesAndCounted) {
  const Packets p = tone(8);
  const struct {
    const char* name;
    std::vector<uint32_t> packets;
    uint8_t flip;
  } cases[] = {
      {"the stereo bit", {2, 5}, 0x04},
      {"the frame count code", {3}, 0x01},
      {"a configuration bit of the frame size", {4}, 0x08},
      {"the stereo bit of the first packet", {0, 6}, 0x04},
      {"the frame count code of the first packet", {0}, 0x01},
  };
  for (const auto& c : cases) {
    Packets bad = p;
    for (uint32_t k : c.packets) bad.data[k * kPacket] ^= c.flip;
    MixVoice* v = voice();
    ASSERT_TRUE(mix_submit_packets(v, buffer(bad, 0, 8), bad.table.data(), 8)) << c.name;
    const std::vector<float> out = render(8 * kFrame);
    for (uint32_t k = 0; k < 8; ++k) {
      float peak = 0.0f;
      for (uint32_t n = k * kFrame; n < (k + 1) * kFrame; ++n) peak = std::fmax(peak, std::fabs(out[n]));
      const bool damaged = std::find(c.packets.begin(), c.packets.end(), k) != c.packets.end();
      if (damaged) {
        EXPECT_EQ(peak, 0.0f) << c.name << " packet " << k;
      } else if (k > 0) {
        EXPECT_GT(peak, 0.05f) << c.name << " packet " << k;
      }
    }
    EXPECT_EQ(mix_damaged_packets(v), c.packets.size()) << c.name;
    EXPECT_FALSE(mix_decode_failed(v)) << c.name;
    MixVoiceState st;
    mix_get_state(v, &st);
    EXPECT_EQ(st.samples_played, 8u * kFrame) << c.name;
    mix_destroy_voice(v);
  }
  // Clean packets count none.
  MixVoice* v = voice();
  ASSERT_TRUE(mix_submit_packets(v, buffer(p, 0, 8), p.table.data(), 8));
  render(8 * kFrame);
  EXPECT_EQ(mix_damaged_packets(v), 0u);
}

TEST_F(MixPackets, DamagedSubmissionsAreRefused) {
  const Packets p = tone(4);
  MixVoice* v = voice();
  std::vector<uint8_t> flat = p.table;
  flat[4 * 2] = flat[4 * 1];  // packet 2's total equals packet 1's
  flat[4 * 2 + 1] = flat[4 * 1 + 1];
  std::vector<uint8_t> odd = p.table;
  odd[0] = static_cast<uint8_t>(odd[0] + 1);  // half a frame
  std::vector<uint8_t> huge = p.table;
  huge[3 * 4 + 3] = 0x40;  // far more frames than a packet holds
  MixBuffer looped = buffer(p, 0, 4);
  looped.loop_count = 1;
  MixBuffer past = buffer(p, 0, 4, 4 * kFrame + 1);
  struct Case {
    const char* name;
    MixBuffer b;
    const uint8_t* table;
    uint32_t count;
  };
  const Case cases[] = {
      {"totals that do not rise", buffer(p, 0, 4), flat.data(), 4},
      {"half a frame", buffer(p, 0, 4), odd.data(), 4},
      {"a packet longer than 120 ms", buffer(p, 0, 4), huge.data(), 4},
      {"a count other than the data's", buffer(p, 0, 4), p.table.data(), 3},
      {"no table", buffer(p, 0, 4), nullptr, 4},
      {"a loop", looped, p.table.data(), 4},
      {"a play begin past the frames", past, p.table.data(), 4},
  };
  for (const Case& c : cases) EXPECT_FALSE(mix_submit_packets(v, c.b, c.table, c.count)) << c.name;
  // A PCM buffer on a packet voice, packets on a PCM voice.
  EXPECT_FALSE(mix_submit_buffer(v, buffer(p, 0, 4)));
  MixVoice* pcm = mix_create_source({kRate, 1, MIX_PCM16}, 4.0f);
  EXPECT_FALSE(mix_submit_packets(pcm, buffer(p, 0, 4), p.table.data(), 4));
  // Rates and channels Opus does not decode.
  EXPECT_EQ(mix_create_packet_source({44100, 1, MIX_OPUS}, kPacket, 4.0f), nullptr);
  EXPECT_EQ(mix_create_packet_source({kRate, 3, MIX_OPUS}, kPacket, 4.0f), nullptr);
  // A buffer of settling packets only: all decoded, none played.
  ASSERT_TRUE(mix_submit_packets(v, buffer(p, 0, 2, 2 * kFrame), p.table.data(), 2));
  ASSERT_TRUE(mix_submit_packets(v, buffer(p, 0, 1), p.table.data(), 1));
  render(2 * kFrame);
  MixVoiceState st;
  mix_get_state(v, &st);
  EXPECT_EQ(st.samples_played, kFrame);
}

// On a real-time sink the mixer's own thread decodes a packet voice's
// queue ahead of its play point: a voice not yet started has its frames
// ready without a render asking for them.
TEST(MixPacketThread, TheRealTimeSinkDecodesAheadOnItsOwnThread) {
  ASSERT_TRUE(mix_open_sink(MIX_SINK_NULL, kRate, 1, nullptr));
  ASSERT_NE(mix_create_mastering(), nullptr);
  const Packets p = tone(6);
  MixVoice* v = mix_create_packet_source({kRate, 1, MIX_OPUS}, kPacket, 4.0f);
  ASSERT_NE(v, nullptr);
  MixBuffer b{};
  b.data = p.data.data();
  b.bytes = 6 * kPacket;
  ASSERT_TRUE(mix_submit_packets(v, b, p.table.data(), 6));
  for (int i = 0; i < 400 && mix_decoded_frames_ahead(v) < 6 * kFrame; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(mix_decoded_frames_ahead(v), 6 * kFrame);
  MixVoiceState st;
  mix_get_state(v, &st);
  EXPECT_EQ(st.samples_played, 0u);
  mix_close();
}

}  // namespace
