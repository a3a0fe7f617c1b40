// The mixer rendered offline: resampling against a double-precision
// reference, volumes and matrices, buffer regions, operation sets, the send
// filter, the reverb and the rate conversion of submixes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/mix/mix.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The mixer is global state, opened per test with the rate and channels it needs. A test that
// opens it more than once calls mix_close between rounds, and TearDown then closes whatever is
// left.
struct MixFixture : ::testing::Test {
  MixVoice* master = nullptr;
  // A failed ASSERT here returns from open alone; the calling test records the failure but runs
  // on.
  void open(uint32_t rate, uint16_t channels) {
    ASSERT_TRUE(mix_open_sink(MIX_SINK_OFFLINE, rate, channels, nullptr));
    master = mix_create_mastering();
    ASSERT_NE(master, nullptr);
  }
  void TearDown() override { mix_close(); }
  // Samples are interleaved, and channels has to equal the count given to open, because mix_render
  // is told just the number of frames and the buffer is sized from this argument.
  std::vector<float> render(uint32_t frames, uint16_t channels = 1) {
    std::vector<float> out(static_cast<size_t>(frames) * channels);
    EXPECT_TRUE(mix_render(out.data(), frames));
    return out;
  }
  // The voice comes back with its buffer queued but not started, so a test can still set sends,
  // ratio or volume before the first frame sounds. By default the buffer ends the stream.
  MixVoice* source(const std::vector<float>& data, uint16_t channels, uint32_t rate = 48000,
                   uint32_t flags = MIX_END_OF_STREAM) {
    MixVoice* v = mix_create_source({rate, channels, MIX_FLOAT32}, 4.0f);
    MixBuffer b{};
    b.data = data.data();
    b.bytes = static_cast<uint32_t>(data.size() * sizeof(float));
    b.flags = flags;
    EXPECT_TRUE(mix_submit_buffer(v, b));
    return v;
  }
};

// Catmull-Rom interpolation between items[i] and items[i + 1], with one more neighbour on each
// side. At pos 2.5 it gives (-items[1] + 9 items[2] + 9 items[3] - items[4]) / 16. At a whole
// position t is 0 and the item itself comes back, which is why the ratio 1 can be held to exact
// equality.
double catmull_rom(const std::vector<float>& items, double pos) {
  const long i = static_cast<long>(std::floor(pos));
  const double t = pos - i;
  // Items outside the data count as silence, so the first output frames already blend with zeros
  // before the start.
  auto at = [&](long third_index) { return third_index < 0 || third_index >= static_cast<long>(items.size()) ? 0.0 : double(items[third_index]); };
  const double x0 = at(i - 1), x1 = at(i), x2 = at(i + 1), x3 = at(i + 2);
  return x1 + 0.5 * t * (x2 - x0 + t * (2 * x0 - 5 * x1 + 4 * x2 - x3 + t * (3 * (x1 - x2) + x3 - x0)));
}

// A named test signal; at gives the sample for a frame number.
struct Signal {
  const char* name;
  float (*at)(int);
};
// Later tests take the sine as kSignals[2], so the order matters. Its period is 48 frames at 48
// kHz.
const Signal kSignals[] = {
    {"dc", [](int) { return 0.75f; }},
    {"ramp", [](int count) { return -0.5f + count * 0.0001f; }},
    {"sine", [](int count) { return static_cast<float>(0.9 * std::sin(2 * kPi * 1000.0 * count / 48000.0)); }},
};

TEST_F(MixFixture, ResamplingMatchesTheCubicReference) {
  for (const float ratio : {1.0f, 0.5f, 2.0f, 1.37f}) {
    for (const Signal& sig : kSignals) {
      open(48000, 1);
      // Long enough for the highest ratio: 2000 output frames at 2.0 reach position 3998.
      std::vector<float> data(9000);
      for (int n = 0; n < 9000; ++n) data[n] = sig.at(n);
      MixVoice* v = source(data, 1);
      mix_set_frequency_ratio(v, ratio, 0);
      mix_start(v, 0);
      const std::vector<float> out = render(2000);
      double worst = 0.0;
      for (int n = 0; n < 2000; ++n) {
        // The float ratio is widened, not written anew as a double, so that the reference uses the
        // same rounded 1.37f as the mixer. Otherwise the positions would drift apart as n grows.
        const double ref = catmull_rom(data, n * static_cast<double>(ratio));
        worst = std::max(worst, std::fabs(out[n] - ref));
      }
      if (ratio == 1.0f) EXPECT_EQ(worst, 0.0) << sig.name;
      else EXPECT_LT(worst, 1e-5) << sig.name << " at ratio " << ratio;
      mix_close();
    }
  }
}

TEST_F(MixFixture, VolumeAndMatrixScaleTheSend) {
  open(48000, 2);
  const std::vector<float> data = {0.5f, -0.25f, 0.5f, -0.25f, 0.5f, -0.25f};
  MixVoice* v = source(data, 2);
  // One row per output channel, one column per source channel.
  const float m[4] = {0.5f, 1.0f,   // left  = 0.5 L + 1.0 R
                      0.0f, 2.0f};  // right = 2.0 R
  mix_set_output_matrix(v, master, 2, 2, m, 0);
  mix_set_volume(v, 0.5f, 0);
  mix_set_volume(master, 2.0f, 0);
  mix_start(v, 0);
  const std::vector<float> out = render(2, 2);
  // The source volume 0.5 and the master volume 2 cancel. The left channel is then 0.5 * 0.5 -
  // 0.25 = 0 and the right one 2 * -0.25 = -0.5.
  EXPECT_FLOAT_EQ(out[0], 2.0f * 0.5f * (0.5f * 0.5f - 0.25f));
  EXPECT_FLOAT_EQ(out[1], 2.0f * 0.5f * (2.0f * -0.25f));
}

TEST_F(MixFixture, AMonoVoiceSpreadsToAStereoBusByItsMatrix) {
  open(48000, 2);
  const std::vector<float> data = {0.5f, -0.25f, 1.0f};
  MixVoice* v = source(data, 1);
  // With one source channel each row of the matrix is a single gain.
  const float m[2] = {0.25f, 0.75f};  // left, right
  mix_set_output_matrix(v, master, 1, 2, m, 0);
  mix_start(v, 0);
  const std::vector<float> out = render(3, 2);
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(out[2 * f], 0.25f * data[f]) << f;
    EXPECT_EQ(out[2 * f + 1], 0.75f * data[f]) << f;
  }
}

TEST_F(MixFixture, BufferRegionsLoopsAndEndOfStream) {
  // Region fields count frames. A play length of 0 runs to the end of the data, and a loop length
  // of 0 to the end of the play region.
  struct Case {
    const char* name;
    uint32_t play_begin, play_length, loop_begin, loop_length, loop_count;
    std::vector<int> expect;  // frame values heard, then silence
  };
  // Looping twice means two repeats after the first pass: frames 0 to 5, then 2 to 5 twice, then 6
  // to 9, 18 in all. In the last case the play region is frames 1 to 5, so a loop from 4 repeats 4
  // and 5 once.
  const Case cases[] = {
      {"whole buffer", 0, 0, 0, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"play region", 3, 4, 0, 0, 0, {3, 4, 5, 6}},
      {"loop twice", 0, 0, 2, 4, 2, {0, 1, 2, 3, 4, 5, 2, 3, 4, 5, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"loop to play end", 1, 5, 4, 0, 1, {1, 2, 3, 4, 5, 4, 5}},
  };
  for (const Case& c : cases) {
    open(48000, 1);
    std::vector<float> data(10);
    // Starting at 1/16 keeps frame 0 distinct from silence, and sixteenths are exact in a float,
    // so the comparisons can be exact.
    for (int i = 0; i < 10; ++i) data[i] = static_cast<float>(i + 1) / 16.0f;
    MixVoice* v = mix_create_source({48000, 1, MIX_FLOAT32}, 1.0f);
    // The last field is a context pointer that mix_get_state hands back while the buffer is
    // current; here the address of data serves as a recognisable value.
    MixBuffer b{data.data(), 40, MIX_END_OF_STREAM, c.play_begin, c.play_length,
                c.loop_begin, c.loop_length, c.loop_count, &data};
    ASSERT_TRUE(mix_submit_buffer(v, b)) << c.name;
    MixVoiceState st;
    mix_get_state(v, &st);
    EXPECT_EQ(st.buffers_queued, 1u);
    EXPECT_EQ(st.current_context, &data);
    mix_start(v, 0);
    // More than the longest case, 18 frames, so the silence after the end is checked too.
    const std::vector<float> out = render(32);
    for (size_t n = 0; n < 32; ++n) {
      const float want = n < c.expect.size() ? data[c.expect[n]] : 0.0f;
      EXPECT_EQ(out[n], want) << c.name << " frame " << n;
    }
    mix_get_state(v, &st);
    // Repeated frames count each time they are played: 18 for the double loop over 10 frames of
    // data.
    EXPECT_EQ(st.samples_played, c.expect.size()) << c.name;
    EXPECT_EQ(st.buffers_queued, 0u) << c.name;
    EXPECT_TRUE(st.ended) << c.name;
    mix_close();
  }
}

TEST_F(MixFixture, BuffersPlayBackToBackAndCountAsTheyFinish) {
  open(48000, 1);
  std::vector<float> a(300, 0.25f), b(300, 0.5f);
  MixVoice* v = mix_create_source({48000, 1, MIX_FLOAT32}, 1.0f);
  // 1200 bytes are 300 mono floats.
  ASSERT_TRUE(mix_submit_buffer(v, MixBuffer{a.data(), 1200, 0, 0, 0, 0, 0, 0, &a}));
  ASSERT_TRUE(mix_submit_buffer(v, MixBuffer{b.data(), 1200, 0, 0, 0, 0, 0, 0, &b}));
  mix_start(v, 0);
  std::vector<float> out = render(256);
  MixVoiceState st;
  mix_get_state(v, &st);
  // After 256 of its 300 frames the first buffer still counts as queued.
  EXPECT_EQ(st.buffers_queued, 2u);
  EXPECT_EQ(st.samples_played, 256u);
  out = render(256);
  // This render covers frames 256 to 511, so the change from a to b at frame 300 falls at index
  // 300 - 256 = 44, with no gap between them.
  EXPECT_EQ(out[43], 0.25f);
  EXPECT_EQ(out[44], 0.5f);
  mix_get_state(v, &st);
  EXPECT_EQ(st.buffers_queued, 1u);
  EXPECT_EQ(st.current_context, &b);
  out = render(256);
  mix_get_state(v, &st);
  // 768 frames were rendered, but the two buffers held 600.
  EXPECT_EQ(st.samples_played, 600u);  // a starved voice does not advance
  EXPECT_EQ(st.buffers_queued, 0u);
  EXPECT_FALSE(st.ended);  // no end-of-stream buffer was queued
}

TEST_F(MixFixture, SubmitRefusesRegionsOutsideTheDataAndAFullQueue) {
  open(48000, 1);
  std::vector<float> d(8, 0.1f);
  MixVoice* v = mix_create_source({48000, 1, MIX_FLOAT32}, 1.0f);
  // The data holds 32 / 4 = 8 frames. The second region needs 2 + 7 = 9, and the third loop ends
  // at 3 + 2 = 5 in a play region of 4.
  const MixBuffer bad[] = {
      {d.data(), 32, 0, 8, 0, 0, 0, 0, nullptr},  // begins at the end
      {d.data(), 32, 0, 2, 7, 0, 0, 0, nullptr},  // runs past the end
      {d.data(), 32, 0, 0, 4, 3, 2, 1, nullptr},  // loop past the play region
      {d.data(), 2, 0, 0, 0, 0, 0, 0, nullptr},   // less than a frame
  };
  for (const MixBuffer& b : bad) EXPECT_FALSE(mix_submit_buffer(v, b)) << (&b - bad);
  // The voice is not started, so nothing drains. That all of these fit also shows that the refused
  // buffers took no place in the queue.
  for (uint32_t i = 0; i < MIX_MAX_QUEUED_BUFFERS; ++i)
    ASSERT_TRUE(mix_submit_buffer(v, MixBuffer{d.data(), 32, 0, 0, 0, 0, 0, 0, nullptr}));
  EXPECT_FALSE(mix_submit_buffer(v, MixBuffer{d.data(), 32, 0, 0, 0, 0, 0, 0, nullptr}));
}

TEST_F(MixFixture, ASetActsInTheQuantumAfterItsCommitNeverBefore) {
  open(48000, 1);
  std::vector<float> data(48000, 0.5f);
  MixVoice* v = source(data, 1);
  // The last argument names an operation set. Set 0, used by the other tests, needs no commit; any
  // other number waits until mix_commit is called with it.
  mix_start(v, 7);
  std::vector<float> out = render(256);
  EXPECT_EQ(out[0], 0.0f);  // made, not committed
  mix_commit(7);
  out = render(256);
  EXPECT_EQ(out[0], 0.5f);  // a committed start sounds in the first frame of the next quantum
  mix_set_volume(v, 0.5f, 8);
  out = render(256);
  // Set 8 has not been committed, so even the last frame keeps the old volume.
  EXPECT_EQ(out[255], 0.5f);
  mix_commit(9);  // another set leaves it waiting
  out = render(256);
  EXPECT_EQ(out[0], 0.5f);
  mix_commit(8);
  out = render(256);
  EXPECT_EQ(out[0], 0.25f);
  // Five renders of 256 frames make five quanta, so each render here is exactly one quantum and a
  // commit between two renders acts at index 0 of the next.
  EXPECT_EQ(mix_quanta_rendered(), 5u);
}

// Amplitude of a sine after the filter, from the second half of the render.
double filtered_gain(uint8_t kind, double hz) {
  // EXPECT, not ASSERT: a fatal assertion needs a function returning void, and this one returns
  // the gain.
  EXPECT_TRUE(mix_open_sink(MIX_SINK_OFFLINE, 48000, 1, nullptr));
  MixVoice* master = mix_create_mastering();
  std::vector<float> data(24000);
  // 24000 frames outlast the 20000 rendered, so the end of the sine does not disturb the peak.
  for (int n = 0; n < 24000; ++n) data[n] = static_cast<float>(0.5 * std::sin(2 * kPi * hz * n / 48000.0));
  MixVoice* v = mix_create_source({48000, 1, MIX_FLOAT32}, 1.0f);
  mix_submit_buffer(v, MixBuffer{data.data(), 96000, 0, 0, 0, 0, 0, 0, nullptr});
  // The true asks for a filter on this send; the filter itself is set below, addressed by voice
  // and destination.
  const MixSend send{master, true};
  mix_set_sends(v, &send, 1);
  // The cutoff is passed as 2 sin(pi f / rate), not in hertz: 1000 Hz at 48 kHz gives about 0.131.
  const float freq = static_cast<float>(2.0 * std::sin(kPi * 1000.0 / 48000.0));
  mix_set_send_filter(v, master, MixFilter{kind, freq, 1.0f}, 0);
  mix_start(v, 0);
  std::vector<float> out(20000);
  mix_render(out.data(), 20000);
  double peak = 0.0;
  // The first half is skipped so that the filter's start-up has died away before the peak is
  // taken.
  for (int n = 10000; n < 20000; ++n) peak = std::max(peak, std::fabs(double(out[n])));
  mix_close();
  // The input's amplitude is 0.5, so this is the gain.
  return peak / 0.5;
}

TEST(MixFilter, EachKindHasItsGainAtAndAnOctaveFromTheCutoff) {
  // The second-order responses with Q = 1 at a 1 kHz cutoff.
  struct Case {
    const char* name;
    uint8_t kind;
    double hz, gain;
  };
  // With w the frequency over the cutoff, the denominator is sqrt((1 - w^2)^2 + w^2), which is
  // sqrt(9 + 4) = sqrt(13) an octave up. The numerators are 1 for low-pass, w^2 for high-pass, w
  // for band-pass and |1 - w^2| for notch, so the notch passes 3 / sqrt(13), about 0.83, there.
  const Case cases[] = {
      {"low-pass at cutoff", MIX_LOW_PASS, 1000, 1.0},
      {"low-pass an octave up", MIX_LOW_PASS, 2000, 1.0 / std::sqrt(13.0)},
      {"high-pass at cutoff", MIX_HIGH_PASS, 1000, 1.0},
      {"high-pass an octave down", MIX_HIGH_PASS, 500, 0.25 / std::sqrt(0.5625 + 0.25)},
      {"band-pass at cutoff", MIX_BAND_PASS, 1000, 1.0},
      {"band-pass an octave up", MIX_BAND_PASS, 2000, 2.0 / std::sqrt(13.0)},
      {"notch at cutoff", MIX_NOTCH, 1000, 0.0},
      {"notch an octave up", MIX_NOTCH, 2000, 3.0 / std::sqrt(13.0)},
  };
  // Within a decibel of the analogue response (the digital form bends it a
  // little an octave away); the notch's null at least 30 dB down.
  for (const Case& c : cases) {
    const double g = filtered_gain(c.kind, c.hz);
    // A gain of zero has no ratio in decibels, so the null is held to an absolute limit:
    // 10^(-30/20) is about 0.0316.
    if (c.gain == 0.0) EXPECT_LT(g, 0.0316) << c.name;
    else EXPECT_NEAR(20.0 * std::log10(g / c.gain), 0.0, 1.0) << c.name;
  }
}

// Seconds for the reverb's tail to fall 60 dB, from the slope of its
// backward-integrated energy between -5 and -35 dB.
double reverb_decay_seconds(float decay) {
  EXPECT_TRUE(mix_open_sink(MIX_SINK_OFFLINE, 48000, 2, nullptr));
  MixVoice* master = mix_create_mastering();
  MixVoice* rev = mix_create_submix(2, 48000, 3);
  MixReverb p = mix_reverb_defaults();
  p.decay_time = decay;
  mix_set_reverb(rev, p, 2, 0);
  // 64 stereo frames with a single non-zero one, which makes the output the reverb's impulse
  // response.
  std::vector<float> impulse(2 * 64, 0.0f);
  impulse[0] = impulse[1] = 1.0f;
  MixVoice* v = mix_create_source({48000, 2, MIX_FLOAT32}, 1.0f);
  mix_submit_buffer(v, MixBuffer{impulse.data(), 512, MIX_END_OF_STREAM, 0, 0, 0, 0, 0, nullptr});
  const MixSend send{rev, false};
  mix_set_sends(v, &send, 1);
  (void)master;
  mix_start(v, 0);
  // A decay of 0.5 s gives about 38400 frames. By then the tail should be some 96 dB down, far
  // below the -35 dB the slope needs.
  const uint32_t frames = static_cast<uint32_t>(48000 * decay * 1.6f);
  std::vector<float> out(frames * 2);
  mix_render(out.data(), frames);
  mix_close();
  // The extra element stays 0, so the sum can start from energy[n + 1] at the last frame. Each
  // entry holds the energy from its frame to the end, a curve that cannot rise and so is smoother
  // to measure than the tail itself.
  std::vector<double> energy(frames + 1, 0.0);
  for (int n = static_cast<int>(frames) - 1; n >= 0; --n)
    energy[n] = energy[n + 1] + double(out[2 * n]) * out[2 * n] + double(out[2 * n + 1]) * out[2 * n + 1];
  // First time at which the remaining energy is down by dbs from the total; the length of the
  // render if that point is not reached.
  auto time_at = [&](double dbs) {
    for (uint32_t n = 0; n < frames; ++n)
      if (10.0 * std::log10(energy[n] / energy[0]) <= dbs) return n / 48000.0;
    return frames / 48000.0;
  };
  // From -5 to -35 dB the curve falls 30 dB, half of 60, hence the factor 2: 0.5 s between the
  // points means a decay time of 1 s.
  return (time_at(-35.0) - time_at(-5.0)) * 2.0;
}

TEST(MixReverb, TheTailFallsSixtyDecibelsInTheDecayTime) {
  for (const float decay : {0.5f, 1.0f, 2.0f})
    EXPECT_NEAR(reverb_decay_seconds(decay), decay, 0.2 * decay) << decay;
}

TEST_F(MixFixture, ReverbWithNoWetLeavesTheDrySignalExact) {
  open(48000, 2);
  MixVoice* rev = mix_create_submix(2, 48000, 3);
  MixReverb p = mix_reverb_defaults();
  // With no wet part the reverb may add nothing, not even rounding, so the output is compared for
  // equality.
  p.wet_dry_mix = 0.0f;
  mix_set_reverb(rev, p, 2, 0);
  std::vector<float> data(2 * 1000);
  for (int n = 0; n < 1000; ++n) {
    data[2 * n] = static_cast<float>(0.3 * std::sin(n * 0.05));
    data[2 * n + 1] = static_cast<float>(0.2 * std::cos(n * 0.11));
  }
  MixVoice* v = source(data, 2);
  const MixSend send{rev, false};
  mix_set_sends(v, &send, 1);
  mix_start(v, 0);
  const std::vector<float> out = render(1000, 2);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(out[i], data[i]) << i;
}

TEST_F(MixFixture, SixChannelReverbFeedsTheRearChannels) {
  open(48000, 6);
  MixVoice* rev = mix_create_submix(2, 48000, 3);
  // The submix takes two channels, but its reverb gives six, matching the device.
  mix_set_reverb(rev, mix_reverb_defaults(), 6, 0);
  std::vector<float> impulse(2 * 8, 0.0f);
  impulse[0] = impulse[1] = 1.0f;
  MixVoice* v = source(impulse, 2);
  const MixSend send{rev, false};
  mix_set_sends(v, &send, 1);
  mix_start(v, 0);
  const std::vector<float> out = render(4800, 6);
  double rear = 0.0;
  // In each frame of six samples, indexes 4 and 5 are the rear pair. The source is stereo, so what
  // sounds there comes from the reverb.
  for (int n = 0; n < 4800; ++n) rear += std::fabs(out[n * 6 + 4]) + std::fabs(out[n * 6 + 5]);
  EXPECT_GT(rear, 0.01);
}

TEST_F(MixFixture, SubmixAtItsOwnRateReachesTheDeviceRate) {
  open(44100, 1);
  MixVoice* sub = mix_create_submix(1, 48000, 2);
  std::vector<float> data(48000, 0.5f);
  MixVoice* v = mix_create_source({48000, 1, MIX_FLOAT32}, 1.0f);
  mix_submit_buffer(v, MixBuffer{data.data(), 192000, 0, 0, 0, 0, 0, 0, nullptr});
  const MixSend send{sub, false};
  ASSERT_TRUE(mix_set_sends(v, &send, 1));
  mix_start(v, 0);
  // 4410 frames at 44100 Hz are 0.1 s, for which the 48 kHz source has to give 4800 frames.
  const std::vector<float> out = render(4410);
  // The first 100 frames are left out, since the rate conversion starts from silence and needs
  // some input to settle on the constant.
  for (int n = 100; n < 4410; ++n) ASSERT_NEAR(out[n], 0.5f, 1e-6) << n;
  MixVoiceState st;
  mix_get_state(v, &st);
  EXPECT_NEAR(static_cast<double>(st.samples_played), 4800.0, 2.0);  // its rate, not the device's
}

TEST_F(MixFixture, SendsToDifferentRatesAreRefused) {
  open(44100, 2);
  MixVoice* a = mix_create_submix(2, 48000, 0);
  MixVoice* b = mix_create_submix(2, 44100, 1);
  MixVoice* v = mix_create_source({48000, 2, MIX_PCM16}, 1.0f);
  const MixSend sends[2] = {{a, false}, {b, false}};
  // One voice cannot feed a 48000 Hz and a 44100 Hz submix together.
  EXPECT_FALSE(mix_set_sends(v, sends, 2));
  // A count of 1 takes just the first entry of the same array, so the refusal above came from
  // mixing the rates and did not leave the voice unusable.
  EXPECT_TRUE(mix_set_sends(v, sends, 1));
}

TEST_F(MixFixture, Pcm16ReadsAsScaledFloats) {
  open(48000, 1);
  const int16_t data[4] = {16384, -32768, 32767, 0};
  MixVoice* v = mix_create_source({48000, 1, MIX_PCM16}, 1.0f);
  ASSERT_TRUE(mix_submit_buffer(v, MixBuffer{data, 8, MIX_END_OF_STREAM, 0, 0, 0, 0, 0, nullptr}));
  mix_start(v, 0);
  const std::vector<float> out = render(4);
  // Samples are divided by 32768, so -32768 gives exactly -1 while 32767 stays just below 1.
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[1], -1.0f);
  EXPECT_EQ(out[2], 32767.0f / 32768.0f);
}

TEST(MixDevice, TheNullSinkAdvancesInRealTimeAndReportsItsLatency) {
  MixDeviceDetails d{};
  ASSERT_TRUE(mix_open_sink(MIX_SINK_NULL, 48000, 2, &d));
  EXPECT_EQ(d.rate, 48000u);
  EXPECT_LE(mix_latency_ms(), 25.0);
  ASSERT_NE(mix_create_mastering(), nullptr);
  const uint64_t before = mix_quanta_rendered();
  // Quanta have to advance with nobody calling mix_render. The wait ends as soon as two have
  // passed and gives up after about a second (200 times 5 ms).
  for (int i = 0; i < 200 && mix_quanta_rendered() < before + 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(mix_quanta_rendered(), before + 2);
  float buf[4];
  EXPECT_FALSE(mix_render(buf, 2));  // only offline
  mix_close();
}


// Silence into a reverb costs nothing once its tail has died, but the tail
// itself is never cut: an impulse's reflections 300 ms late still sound
// after many silent quanta, the output then falls to exact zeros, and new
// input reverberates again.
TEST_F(MixFixture, ReverbTailOutlivesSilentInputThenSleepsAndWakes) {
  open(48000, 2);
  MixVoice* rev = mix_create_submix(2, 48000, 3);
  MixReverb p = mix_reverb_defaults();
  // In milliseconds: nothing may sound before 0.3 s, long after the 64 input frames have ended.
  p.reflections_delay = 300;
  p.decay_time = 0.3f;
  mix_set_reverb(rev, p, 2, 0);
  std::vector<float> impulse(2 * 64, 0.0f);
  impulse[0] = impulse[1] = 1.0f;
  const MixSend send{rev, false};
  // from and to are sample indexes, so callers double the frame numbers for the two channels.
  auto peak = [](const std::vector<float>& out, size_t from, size_t to) {
    float m = 0.0f;
    for (size_t i = from; i < to; ++i) m = std::max(m, std::fabs(out[i]));
    return m;
  };
  // The second round feeds a new impulse to the same reverb after its tail has died, which shows
  // that it wakes up.
  for (int round = 0; round < 2; ++round) {
    MixVoice* v = source(impulse, 2);
    mix_set_sends(v, &send, 1);
    mix_start(v, 0);
    const std::vector<float> out = render(48000 * 3, 2);
    // The windows are 0 to 0.25 s, 0.3 to 0.5 s and 2.5 to 3 s. The first includes the impulse's
    // own frame, so the dry signal must not come through either.
    EXPECT_LT(peak(out, 0, 2 * 48000 / 4), 1e-6f) << "nothing before the reflections, round " << round;
    EXPECT_GT(peak(out, 2 * 48000 * 3 / 10, 2 * 48000 / 2), 1e-3f) << "the reflections, round " << round;
    // Exactly zero, not merely small: a decaying tail left running would still give tiny values.
    EXPECT_EQ(peak(out, 2 * 48000 * 5 / 2, out.size()), 0.0f) << "the tail gone, round " << round;
  }
}

}  // namespace

namespace {

// A voice at volume 0 is not mixed, yet it plays on: its position, and what
// it sounds once turned up again, are those of a voice mixed all along
// (through a submix that then takes nothing either).
TEST_F(MixFixture, ASilentVoicePlaysOnAndComesBackWhereAMixedOneIs) {
  std::vector<float> data(9000);
  for (int n = 0; n < 9000; ++n) data[n] = kSignals[2].at(n);
  // Output at the first volume, output after the return to full volume, and the frames played at
  // the change.
  struct Run {
    std::vector<float> quiet, loud;
    uint64_t played = 0;
  };
  // Both runs differ in nothing but the volume of the first 1000 frames, so any other difference
  // comes from how a silent voice is advanced. The fractional ratio makes a lost fraction of the
  // position show up in the resampled output.
  const auto run = [&](float first_volume) {
    Run r;
    open(48000, 1);
    MixVoice* sub = mix_create_submix(1, 48000, 1);
    MixVoice* v = source(data, 1);
    const MixSend send{sub, false};
    EXPECT_TRUE(mix_set_sends(v, &send, 1));
    mix_set_frequency_ratio(v, 1.37f, 0);
    mix_set_volume(v, first_volume, 0);
    mix_start(v, 0);
    r.quiet = render(1000);
    MixVoiceState st;
    mix_get_state(v, &st);
    r.played = st.samples_played;
    mix_set_volume(v, 1.0f, 0);
    r.loud = render(2000);
    mix_close();
    return r;
  };
  const Run mixed = run(1.0f), silent = run(0.0f);
  for (float s : silent.quiet) ASSERT_EQ(s, 0.0f);
  EXPECT_EQ(silent.played, mixed.played);
  // 1000 output frames at 1.37 use about 1370 source frames, so the position follows the voice's
  // ratio.
  EXPECT_GT(mixed.played, 1000u);
  EXPECT_GT(*std::max_element(mixed.loud.begin(), mixed.loud.end()), 0.8f);  // the sine came through
  // Every sample has to be equal, not just close, so the silent voice must keep its exact
  // resampling position.
  EXPECT_EQ(silent.loud, mixed.loud);
}

// A send filter's memory rings on after its voice falls silent: that voice
// is still mixed.
TEST_F(MixFixture, AFilteredSendRingsOnAfterItsVoiceFallsSilent) {
  open(48000, 1);
  std::vector<float> data(9000);
  for (int n = 0; n < 9000; ++n) data[n] = kSignals[2].at(n);
  MixVoice* v = source(data, 1);
  const MixSend send{master, true};
  ASSERT_TRUE(mix_set_sends(v, &send, 1));
  mix_set_send_filter(v, master, MixFilter{MIX_LOW_PASS, static_cast<float>(2.0 * std::sin(kPi * 1000.0 / 48000.0)), 1.0f}, 0);
  mix_start(v, 0);
  // Fills the filter's memory with the sine before the voice is silenced.
  render(1000);
  mix_set_volume(v, 0.0f, 0);
  const std::vector<float> tail = render(200);
  // In the test above, a voice at volume 0 with an unfiltered send gives exact zeros. Here the
  // first frame has to sound, so a silent voice may be skipped only when no send filter still
  // holds energy.
  EXPECT_GT(std::fabs(tail[0]), 0.01f);
  EXPECT_LT(std::fabs(tail[199]), std::fabs(tail[0]));
}

}  // namespace
