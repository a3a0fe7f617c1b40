// The audio engine's graph on the offline mixer: device rates and channels,
// routes, the route filter and the frame's operation set.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/engine.h"
#include "audio/voices/reverb_route.h"

namespace {

// TearDown closes the engine even when an ASSERT leaves a test early, so the next test can open
// its own. Tests that loop over several engines close each one themselves, and TearDown then runs
// once more on an engine that is already closed.
struct EngineFixture : ::testing::Test {
  void TearDown() override { snd_engine_close(); }
  // A constant source into the mix submix; returns the second half's mean
  // of the left channel after `frames`.
  float render_dc(uint32_t frames) {
    // The output is interleaved, so frame n's left sample sits at n * channels. The channel count
    // comes from the open engine, so call this only after snd_engine_open_sink. Skipping the first
    // half leaves a filter time to settle.
    std::vector<float> out(static_cast<size_t>(frames) * g_snd_engine.device.channels);
    mix_render(out.data(), frames);
    double sum = 0.0;
    for (uint32_t n = frames / 2; n < frames; ++n) sum += out[n * g_snd_engine.device.channels];
    // The loop adds frames - frames / 2 samples, which is the right divisor for odd counts too.
    // With 0 frames this would be 0 / 0.
    return static_cast<float>(sum / (frames - frames / 2));
  }
  // One second of stereo at 48 kHz, twice the longest render here (24000 frames), so the constant
  // does not run out. It is a member because the submitted buffer points at its data after play_dc
  // returns. Braces in place of the explicit constructor would make a vector of two floats, 96000
  // and 0.25.
  std::vector<float> dc = std::vector<float>(2 * 48000, 0.25f);
  MixVoice* play_dc() {
    MixVoice* v = mix_create_source({48000, 2, MIX_FLOAT32}, 4.0f);
    // The size is in bytes: 96000 floats of 4 bytes are 384000.
    mix_submit_buffer(v, MixBuffer{dc.data(), static_cast<uint32_t>(dc.size() * 4), 0, 0, 0, 0, 0, 0, nullptr});
    // Sending to the mix submix puts the source ahead of the route, so the filter, reverb and dry
    // level act on it.
    const MixSend to_mix{g_snd_engine.mix, false};
    mix_set_sends(v, &to_mix, 1);
    mix_start(v, 0);
    return v;
  }
};

TEST_F(EngineFixture, DeviceRateAndChannelsShapeTheGraph) {
  struct Case {
    const char* name;
    uint32_t device_rate;
    uint16_t channels;
    uint32_t master_rate;
    uint16_t reverb_out;
  };
  // The master takes the device's rate at 44.1 and 48 kHz but stays at 48000 on a 96 kHz device.
  // The mix follows the master, while the output and the reverb stay at 48000 in all three cases.
  const Case cases[] = {
      {"96 kHz stereo", 96000, 2, 48000, 2},
      {"44.1 kHz stereo", 44100, 2, 44100, 2},
      {"48 kHz 5.1", 48000, 6, 48000, 6},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(snd_engine_open_sink(MIX_SINK_OFFLINE, c.device_rate, c.channels)) << c.name;
    MixVoiceDetails d;
    mix_get_details(g_snd_engine.master, &d);
    EXPECT_EQ(d.rate, c.master_rate) << c.name;
    mix_get_details(g_snd_engine.mix, &d);
    EXPECT_EQ(d.rate, c.master_rate) << c.name;
    mix_get_details(g_snd_engine.output, &d);
    EXPECT_EQ(d.rate, 48000u) << c.name;
    mix_get_details(g_snd_engine.reverb, &d);
    EXPECT_EQ(d.rate, 48000u) << c.name;
    std::vector<float> out(256 * c.channels);
    mix_render(out.data(), 256);  // the reverb's channels follow its first quantum
    mix_get_details(g_snd_engine.reverb, &d);
    EXPECT_EQ(d.out_channels, c.reverb_out) << c.name;
    EXPECT_EQ(g_snd_engine.route, 0) << c.name;
    snd_engine_close();
  }
}

TEST_F(EngineFixture, OutputMatrixFeedsTheSpeakersOfA51Device) {
  ASSERT_TRUE(snd_engine_open_sink(MIX_SINK_OFFLINE, 48000, 6));
  play_dc();
  std::vector<float> out(6 * 512);
  mix_render(out.data(), 512);
  // Frame 400 of the 512, so f[0] to f[5] are the six channels of one frame. The stereo 0.25
  // reaches each speaker at 0.25; a plain sum of left and right in the centre would give 0.5.
  const float* f = &out[6 * 400];
  // front left, front right, centre, low frequency, back left, back right
  EXPECT_FLOAT_EQ(f[0], 0.25f);
  EXPECT_FLOAT_EQ(f[1], 0.25f);
  EXPECT_FLOAT_EQ(f[2], 0.25f);
  EXPECT_FLOAT_EQ(f[3], 0.25f);
  EXPECT_FLOAT_EQ(f[4], 0.25f);
  EXPECT_FLOAT_EQ(f[5], 0.25f);
}

TEST(EngineCutoff, RadiansFormAndItsCeiling) {
  struct Case {
    uint32_t rate;
    float cutoff, want;
  };
  // The radians form is 2 sin(pi x cutoff / rate). At cutoff = rate / 6 the angle is 30 degrees
  // and the result is exactly 1, where it stays for higher cutoffs. 7999 Hz lies just under that
  // at about 0.99989, which the 1e-6 tolerance still tells from 1.
  const Case cases[] = {
      {48000, 1000.0f, static_cast<float>(2.0 * std::sin(3.14159265358979 * 1000.0 / 48000.0))},
      {48000, 7999.0f, static_cast<float>(2.0 * std::sin(3.14159265358979 * 7999.0 / 48000.0))},
      {48000, 8000.0f, 1.0f},  // 6 x cutoff = rate
      {44100, 24000.0f, 1.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(snd_cutoff_to_radians(c.rate, c.cutoff), c.want, 1e-6f) << c.cutoff;
}

TEST_F(EngineFixture, FilterAndReverbInOneFrameRerouteOnce) {
  ASSERT_TRUE(snd_engine_open_sink(MIX_SINK_OFFLINE, 48000, 2));
  // Read after the open, so the checks below count changes from here and not from zero.
  const uint32_t before = g_snd_engine.route_changes;
  snd_begin_operation_set();
  g_snd_engine.reverb_settings.enabled = 1;
  // The reverb settings are written straight into the engine, so the dirty bit has to be set by
  // hand for snd_route_update to see them.
  g_snd_engine.dirty |= SND_DIRTY_REVERB;
  snd_set_route_filter(RouteFilterRequest{1, SND_FILTER_HIGH_PASS, 400.0f, 1.0f});
  snd_route_update();
  snd_commit_operation_set();
  EXPECT_EQ(g_snd_engine.route, SND_ROUTE_REVERB | SND_ROUTE_FILTER);
  EXPECT_EQ(g_snd_engine.route_changes, before + 1);
  EXPECT_EQ(g_snd_engine.dirty, 0);
  // The same settings again refresh the filter without re-routing.
  snd_begin_operation_set();
  // Only the cutoff differs, 300 in place of 400. The filter stays on with the same type, so the
  // route is the same and the change count must not move.
  snd_set_route_filter(RouteFilterRequest{1, SND_FILTER_HIGH_PASS, 300.0f, 1.0f});
  snd_route_update();
  snd_commit_operation_set();
  EXPECT_EQ(g_snd_engine.route_changes, before + 1);
}

TEST_F(EngineFixture, RoutesCarryTheMixThroughTheFilterAndReverb) {
  struct Case {
    const char* name;
    uint8_t reverb, filter;
    float wet, dry;
    float dc_out;  // settled level of a 0.25 constant
    float tolerance;
  };
  // A tolerance of 0 asks for the exact level: the dry path may scale the constant (0.25 x 0.5 =
  // 0.125) but add no error. The high-pass cases get 1e-3 for what is left of the filter's
  // settling.
  const Case cases[] = {
      {"direct", 0, 0, 1.0f, 1.0f, 0.25f, 0.0f},
      {"high-pass stops a constant", 0, 1, 1.0f, 1.0f, 0.0f, 1e-3f},
      {"reverb with no wet leaves the dry exact", 1, 0, 0.0f, 1.0f, 0.25f, 0.0f},
      {"dry level scales the output", 1, 0, 0.0f, 0.5f, 0.125f, 0.0f},
      {"filter and reverb", 1, 1, 0.0f, 1.0f, 0.0f, 1e-3f},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(snd_engine_open_sink(MIX_SINK_OFFLINE, 48000, 2));
    play_dc();
    snd_begin_operation_set();
    g_snd_engine.reverb_settings.enabled = c.reverb;
    g_snd_engine.reverb_settings.wet_level = c.wet;
    g_snd_engine.reverb_settings.dry_level = c.dry;
    g_snd_engine.dirty |= SND_DIRTY_REVERB;
    snd_set_route_filter(RouteFilterRequest{c.filter, SND_FILTER_HIGH_PASS, 200.0f, 1.0f});
    snd_route_update();
    snd_commit_operation_set();
    // Half a second is rendered and the mean is taken over its last 12000 frames.
    EXPECT_NEAR(render_dc(24000), c.dc_out, c.tolerance) << c.name;
    snd_engine_close();
  }
}

// The power tint's reverb route is the route filter: on (preset 2, the
// high-pass) it stops a constant; off it leaves it whole.
TEST_F(EngineFixture, ThePowerReverbRouteFiltersTheMix) {
  for (const bool on : {true, false}) {
    ASSERT_TRUE(snd_engine_open_sink(MIX_SINK_OFFLINE, 48000, 2));
    play_dc();
    snd_begin_operation_set();
    if (on)
      snd_set_reverb(true, 2, 800.0f, 4.0f);
    else
      snd_set_reverb(false, 1, 24000.0f, 1.0f);
    snd_route_update();
    snd_commit_operation_set();
    EXPECT_NEAR(render_dc(24000), on ? 0.0f : 0.25f, 1e-3f) << on;
    snd_engine_close();
  }
}

TEST_F(EngineFixture, OperationSetsCountFromOneAndWrap) {
  ASSERT_TRUE(snd_engine_open_sink(MIX_SINK_OFFLINE, 48000, 2));
  EXPECT_EQ(snd_begin_operation_set(), 1u);
  snd_commit_operation_set();
  // 0 stands for no open set, which is why the numbering starts at 1.
  EXPECT_EQ(g_snd_engine.operation_set, 0u);
  // One more than 0xffffffff wraps to 0, the value for no open set, so the next number has to skip
  // to 1.
  g_snd_engine.last_operation_set = 0xffffffffu;
  EXPECT_EQ(snd_begin_operation_set(), 1u);
  snd_commit_operation_set();
}

TEST_F(EngineFixture, AFrameChangeSoundsOnlyAfterItsCommit) {
  ASSERT_TRUE(snd_engine_open_sink(MIX_SINK_OFFLINE, 48000, 2));
  play_dc();
  std::vector<float> out(2 * 256);
  mix_render(out.data(), 256);
  const uint32_t set = snd_begin_operation_set();
  // The change carries the number of the open set, which holds it back: the render before the
  // commit still gives 0.25.
  mix_set_volume(g_snd_engine.output, 0.5f, set);
  mix_render(out.data(), 256);
  EXPECT_FLOAT_EQ(out[0], 0.25f);
  snd_commit_operation_set();
  mix_render(out.data(), 256);
  // The first sample after the commit is already 0.25 x 0.5, so the new volume applies from the
  // start of the next render with no ramp.
  EXPECT_FLOAT_EQ(out[0], 0.125f);
}

}  // namespace
