// The stepped frame clock of unattended runs: the counter stands still inside
// a frame and moves by exactly the step at each round, and the null sink on it
// renders the step's sound then, so that the song's clock and its music agree.
#include <gtest/gtest.h>

#include <vector>

#include "platform/mix/mix.h"
#include "platform/os/os.h"
#include "platform/os/os_frame_clock.h"

namespace {

struct FrameClockFixture : ::testing::Test {
  void TearDown() override {
    os_harness_set_frame_seconds(0.0);
    os_harness_set_frame_step_listener(nullptr);
  }
};

int g_heard = 0;
double g_heard_seconds = 0.0;

TEST_F(FrameClockFixture, TheCounterMovesByTheStepAtEachRoundOnly) {
  struct Case {
    const char* name;
    double step;
    int rounds;
  };
  const Case cases[] = {
      {"a tenth of a second", 0.1, 3},
      {"a fiftieth", 0.02, 5},
      {"a whole second", 1.0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    os_harness_set_frame_seconds(c.step);
    EXPECT_DOUBLE_EQ(os_harness_frame_seconds(), c.step);
    const int64_t first = os_perf_counter();
    EXPECT_EQ(os_perf_counter(), first) << "the counter stands still within a frame";
    for (int i = 0; i < c.rounds; ++i) os_harness_step_frame_clock();
    const double seconds = double(os_perf_counter() - first) / double(os_perf_frequency());
    EXPECT_NEAR(seconds, c.step * c.rounds, 1e-9);
  }
}

// The step's text: decimal seconds from 1/240 to 1 inclusive.
TEST_F(FrameClockFixture, TheStepsTextIsReadWithinItsRange) {
  const struct {
    const char* text;
    double seconds;
  } cases[] = {
      {"1", 1.0},           {"0.05", 0.05},    {"0.0041666667", 0.0041666667},
      {"1.0001", -1.0},     {"0.004", -1.0},   {"0", -1.0},
      {"-0.05", -1.0},      {"0.05s", -1.0},   {"", -1.0},
      {"nan", -1.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(os_harness_parse_frame_seconds(c.text), c.seconds) << '"' << c.text << '"';
  EXPECT_EQ(os_harness_parse_frame_seconds(nullptr), -1.0);
}

TEST_F(FrameClockFixture, WithoutAStepTheRealClockRunsAndRoundsTellNoOne) {
  os_harness_set_frame_seconds(0.0);
  g_heard = 0;
  os_harness_set_frame_step_listener([](double) { ++g_heard; });
  const int64_t first = os_perf_counter();
  os_harness_step_frame_clock();
  EXPECT_EQ(g_heard, 0);
  int64_t later = os_perf_counter();
  for (int i = 0; i < 1000 && later == first; ++i) later = os_perf_counter();
  EXPECT_GT(later, first);
}

TEST_F(FrameClockFixture, TheListenerHearsEachStep) {
  os_harness_set_frame_seconds(0.05);
  g_heard = 0;
  g_heard_seconds = 0.0;
  os_harness_set_frame_step_listener([](double scale) {
    ++g_heard;
    g_heard_seconds += scale;
  });
  for (int i = 0; i < 4; ++i) os_harness_step_frame_clock();
  EXPECT_EQ(g_heard, 4);
  EXPECT_NEAR(g_heard_seconds, 0.2, 1e-12);
}

// A source voice on the stepped null sink plays exactly the steps' frames,
// however long the rounds take on the wall clock.
TEST_F(FrameClockFixture, TheNullSinkPlaysTheStepsSoundAndNoMore) {
  os_harness_set_frame_seconds(0.1);
  ASSERT_TRUE(mix_open_sink(MIX_SINK_NULL, 48000, 2, nullptr));
  ASSERT_NE(mix_create_mastering(), nullptr);
  const std::vector<float> data(48000 * 2, 0.25f);
  MixVoice* v = mix_create_source({48000, 1, MIX_FLOAT32}, 4.0f);
  ASSERT_NE(v, nullptr);
  MixBuffer b{};
  b.data = data.data();
  b.bytes = static_cast<uint32_t>(data.size() * sizeof(float));
  b.flags = MIX_END_OF_STREAM;
  ASSERT_TRUE(mix_submit_buffer(v, b));
  mix_start(v, MIX_COMMIT_NOW);
  MixVoiceState st{};
  mix_get_state(v, &st);
  EXPECT_EQ(st.samples_played, 0u) << "nothing plays between rounds";
  // Steps of 4800 frames: 18 whole quanta and a part each.
  const struct {
    int rounds;
    uint64_t played;
  } rows[] = {{1, 4800}, {2, 14400}, {7, 48000}};
  for (const auto& r : rows) {
    for (int i = 0; i < r.rounds; ++i) os_harness_step_frame_clock();
    mix_get_state(v, &st);
    EXPECT_EQ(st.samples_played, r.played);
  }
  mix_close();
}

}  // namespace
