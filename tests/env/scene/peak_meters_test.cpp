/*
 * Steps peak meters by small amounts worked out by hand and compares the value, hold counter and
 * fall speed afterwards. The single step is checked first, then the updates that read their input
 * from the play in scope, then the array form.
 */
#include "env/scene/peak_meters.h"

#include <gtest/gtest.h>

#include <optional>

#include "env/scene/play_view.h"
#include "fx/play_view.h"

namespace {


// `before` is stepped once with input x and must equal `after`; a meter's initialisers run
// hold_counter, value, fall_speed.
struct MeterStepCase {
  const char* name;
  PeakMeter before;
  float x;
  uint8_t hold;
  float accel;
  PeakMeter after;
};

TEST(PeakMeter, OneStepFollowsPeakHoldAndFall) {
  // A fall moves the value by the mean of the old and new speeds: from 0.5 at speed -0.1 with
  // accel 0.1, the speed becomes -0.2 and the value 0.5 - 0.15 = 0.35. The counter stops at hold -
  // 1, so hold 3 keeps a peak for two updates and falls on the third.
  const MeterStepCase cases[] = {
      {"a new peak restarts the hold", {3, 0.5f, -0.2f}, 0.8f, 4, 0.1f, {0, 0.8f, 0.0f}},
      {"an input equal to the value is a peak", {3, 0.5f, -0.2f}, 0.5f, 4, 0.1f, {0, 0.5f, 0.0f}},
      {"below the peak the hold counts up", {0, 0.5f, 0.0f}, 0.1f, 3, 0.1f, {1, 0.5f, 0.0f}},
      {"the last held update falls", {2, 0.5f, 0.0f}, 0.1f, 3, 0.1f, {2, 0.45f, -0.1f}},
      {"hold 0 falls on the first update", {0, 0.5f, 0.0f}, 0.1f, 0, 0.2f, {0, 0.4f, -0.2f}},
      {"hold 1 falls on the first update", {0, 0.5f, 0.0f}, 0.1f, 1, 0.2f, {0, 0.4f, -0.2f}},
      {"the fall speeds up", {0, 0.5f, -0.1f}, 0.0f, 1, 0.1f, {0, 0.35f, -0.2f}},
      {"at 0 the value stays and the speed keeps growing", {0, 0.0f, -0.3f}, -1.0f, 1, 0.1f, {0, 0.0f, -0.4f}},
      {"a fall past 0 stops at 0", {0, 0.05f, -0.3f}, -1.0f, 1, 0.1f, {0, 0.0f, -0.4f}},
  };
  for (const auto& c : cases) {
    PeakMeter m = c.before;
    env_step_peak_meter(&m, c.x, c.hold, c.accel);
    EXPECT_EQ(m.hold_counter, c.after.hold_counter) << c.name;
    EXPECT_FLOAT_EQ(m.value, c.after.value) << c.name;
    EXPECT_FLOAT_EQ(m.fall_speed, c.after.fall_speed) << c.name;
  }
}

TEST(PeakMeter, MusicInputIsTheLargestSelectedValueNeverBelowZero) {
  // The play's values as bits 0..14 give them: bits 0-3 the band levels,
  // bit 4 the beat pulse.
  PlayView play;
  play.music_given = true;
  std::optional<EnvPlayViewScope> scope(play);
  struct Case {
    const char* name;
    uint32_t mask;
    float threshold;
    float peak_value;
    float beat_value;
  };
  // Written after the scope opened: the updates must see the play's present values.
  play.band_levels[0] = 0.3f;
  play.band_levels[2] = 0.7f;
  play.beat_pulse = -0.5f;
  // The beat input is 1 when the largest selected value, floored at 0, reaches the threshold, else
  // 0; an empty mask therefore still beats at threshold 0.
  const Case cases[] = {
      {"largest of two", 0b101, 0.5f, 0.7f, 1.0f},
      {"nothing selected", 0, 0.0f, 0.0f, 1.0f},
      {"all below 0", 0b10000, 0.1f, 0.0f, 0.0f},
      {"below the threshold", 0b1, 0.5f, 0.3f, 0.0f},
      {"at the threshold", 0b1, 0.3f, 0.3f, 1.0f},
  };
  for (const auto& c : cases) {
    const PeakMeterParams p = {c.mask, 4, 0.1f};
    PeakMeter peak = {0, 0.0f, 0.0f};
    PeakMeter beat = {0, 0.0f, 0.0f};
    env_update_peak_meter(p, &peak);
    env_update_beat_meter(p, &beat, c.threshold);
    EXPECT_FLOAT_EQ(peak.value, c.peak_value) << c.name;
    EXPECT_FLOAT_EQ(beat.value, c.beat_value) << c.name;
  }
  scope.reset();
  PeakMeter m = {0, 0.25f, 0.0f};
  // Hold 1 falls at once: 0.25 - 0.1 / 2 = 0.2.
  env_update_peak_meter({1, 1, 0.1f}, &m);
  EXPECT_FLOAT_EQ(m.value, 0.2f) << "without the play every input is 0";
}

TEST(PeakMeter, MetersPastTheInputsAreParked) {
  PeakMeter meters[4] = {{1, 0.5f, -0.1f}, {1, 0.5f, -0.1f}, {1, 0.5f, -0.1f}, {1, 0.5f, -0.1f}};
  const float inputs[2] = {0.9f, 0.1f};
  env_update_peak_meters(meters, 4, inputs, 2, 4, 0.1f);
  EXPECT_FLOAT_EQ(meters[0].value, 0.9f);
  // 0.1 is below the held 0.5, so the counter goes from 1 to 2, still short of hold 4.
  EXPECT_EQ(meters[1].hold_counter, 2);
  for (int i = 2; i < 4; ++i) {
    EXPECT_EQ(meters[i].hold_counter, 255);
    EXPECT_EQ(meters[i].value, 0.0f);
    EXPECT_EQ(meters[i].fall_speed, 0.0f);
  }
  // More inputs than meters: only the n meters are touched.
  PeakMeter one = {0, 0.0f, 0.0f};
  env_update_peak_meters(&one, 1, inputs, 2, 4, 0.1f);
  EXPECT_FLOAT_EQ(one.value, 0.9f);
}

}  // namespace
