// The flyby field's frame step: its clocks from the play's view, the
// envelope read ahead and held to the song's end, and the choice between
// running forward (the bins follow the envelope) and rewinding.
#include <gtest/gtest.h>

#include <memory>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "audio/music/files.h"
#include "core/math/random.h"
#include "env/flyby/clock.h"
#include "env/flyby/field.h"
#include "env/scene/play_view.h"
#include "fx/play_view.h"

namespace {

// The play's view: a song position, its end, a display offset, the
// rewinding flag, and an envelope loud in band 0 (its one band) whose
// sampling times the steps answer.
const uint8_t kLoudBand[2] = {255, 255};
const SpectrumView kLoudEnvelope = {0.0f, 2, 1, 1, kLoudBand};
struct FlybyClockFake {
  PlayView play;
  float last_sample = -1.0f;
  FlybyClockFake() {
    play.song_end_seconds = 100.0f;
    play.envelope = &kLoudEnvelope;
  }
};
FlybyClockFake g_fcl_fake;

class FlybyClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_ = arena_mark();
    saved_ = g_rand_state;
    rand_seed_taus88(77, &g_rand_state);
    g_fcl_fake = FlybyClockFake{};
    scope_ = std::make_unique<EnvPlayViewScope>(g_fcl_fake.play);
    const Mat34 cam{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    ASSERT_TRUE(env_flyby_start(&field_, &kFlybyParams, nullptr, 0.0f,
                                env_flyby_view_from_camera(cam, 0.75f, Vec4{0, 0, -1, 0})));
  }
  void TearDown() override {
    scope_.reset();
    arena_restore(mark_);
    g_rand_state = saved_;
  }
  FlybyField field_{};
  ArenaMark mark_{};
  RandState saved_{};
  std::unique_ptr<EnvPlayViewScope> scope_;
};

TEST_F(FlybyClockTest, ClocksAddTheOffsetAndTheEnvelopeWaitsForTheSong) {
  const struct {
    const char* what;
    float position, offset;
    float envelope, field;
  } cases[] = {
      {"in the song", 12.0f, 0.0f, 12.0f, 12.0f},
      {"with an offset", 12.0f, 0.25f, 12.25f, 12.25f},
      {"in the lead-in", -2.0f, 0.25f, 0.25f, -1.75f},
  };
  for (const auto& c : cases) {
    g_fcl_fake.play.song_seconds = c.position;
    g_fcl_fake.play.display_offset_seconds = c.offset;
    const FlybyClock k = env_flyby_read_clock();
    EXPECT_FLOAT_EQ(k.envelope_time, c.envelope) << c.what;
    EXPECT_FLOAT_EQ(k.field_time, c.field) << c.what;
    EXPECT_FLOAT_EQ(k.song_end, 100.0f) << c.what;
  }
  EXPECT_EQ(env_flyby_read_clock().rewinding, false);
  g_fcl_fake.play.rewinding = true;
  EXPECT_EQ(env_flyby_read_clock().rewinding, true);
}

TEST_F(FlybyClockTest, EnvelopeIsReadAheadByTheFlightToTheView) {
  const float ahead = kFlybyStartOutside / kFlybyParams.speed;
  const struct {
    const char* what;
    float envelope, end, sample;
  } cases[] = {
      {"ahead of the clock", 10.0f, 100.0f, 10.0f + ahead},
      {"held to the song's end", 99.9f, 100.0f, 100.0f},
  };
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(env_flyby_sample_time(field_, FlybyClock{c.envelope, c.envelope, c.end, false}), c.sample)
        << c.what;
  FlybyParams still = kFlybyParams;
  still.speed = 0.0f;
  FlybyField f = field_;
  f.params = &still;
  EXPECT_FLOAT_EQ(env_flyby_sample_time(f, FlybyClock{10.0f, 10.0f, 100.0f, false}), 10.0f)
      << "no speed: the envelope now";
}

TEST_F(FlybyClockTest, ForwardFollowsTheEnvelopeAndRewindingOnlyDrops) {
  // Forward for a second: the first bin rises towards the loud band and
  // objects spawn up to the field time, the envelope sampled ahead.
  for (int i = 1; i <= 60; i++) g_fcl_fake.last_sample = env_flyby_step(&field_, FlybyClock{i / 60.0f, i / 60.0f, 100.0f, false});
  EXPECT_NEAR(g_fcl_fake.last_sample, 1.0f + kFlybyStartOutside / kFlybyParams.speed, 1e-4f);
  EXPECT_GT(field_.bins[0].position, 0.9f);
  EXPECT_GE(field_.next_spawn, 1.0f);
  const uint32_t forward = field_.count;
  const float level = field_.bins[0].position;
  // Back to half a second: the newer objects go, the bins stand still and
  // the envelope is not read.
  g_fcl_fake.last_sample = -1.0f;
  g_fcl_fake.last_sample = env_flyby_step(&field_, FlybyClock{0.5f, 0.5f, 100.0f, true});
  EXPECT_LT(field_.count, forward);
  for (uint32_t i = 0; i < field_.count; i++) ASSERT_LE(field_.objects[i].spawn_time, 0.5f);
  EXPECT_EQ(field_.bins[0].position, level);
  EXPECT_EQ(g_fcl_fake.last_sample, -1.0f);
}

}  // namespace
