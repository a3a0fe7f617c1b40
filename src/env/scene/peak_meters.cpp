/*
 * Turns the current play's music values into meters that jump, hold and fall. The update functions
 * reduce their input to one number per meter, and env_step_peak_meter alone applies the motion.
 */
#include "env/scene/peak_meters.h"

#include "env/scene/play_view.h"

void env_step_peak_meter(PeakMeter* meter, float x_value, uint8_t hold_count, float fall_acceleration) {
  if (x_value >= meter->value) {
    *meter = {0, x_value, 0.0f};
    return;
  }
  // With hold_count 3, two updates after the peak keep the value and the third falls. The sum is
  // an int, so a counter of 255 does not wrap.
  if (meter->hold_counter + 1 < hold_count) {
    meter->hold_counter += 1;
    return;
  }
  // Half the acceleration makes each step exact for constant acceleration: from 1 with 0.2, the
  // value goes 0.9, 0.6, 0.1.
  const float v = meter->value + meter->fall_speed - fall_acceleration * 0.5f;
  meter->value = v > 0.0f ? v : 0.0f;
  meter->fall_speed -= fall_acceleration;
}

float env_largest_music_value(uint32_t music_mask) {
  float values[32] = {};
  const int32_t n = env_gather_music_params(music_mask, values, 32);
  float best = 0.0f;
  for (int32_t i = 0; i < n; ++i)
    if (values[i] > best) best = values[i];
  return best;
}

void env_update_peak_meter(const PeakMeterParams& params, PeakMeter* meter) {
  env_step_peak_meter(meter, env_largest_music_value(params.music_mask), params.hold_count,
                      params.fall_acceleration);
}

void env_update_beat_meter(const PeakMeterParams& params, PeakMeter* meter, float threshold) {
  const float x = env_largest_music_value(params.music_mask) >= threshold ? 1.0f : 0.0f;
  env_step_peak_meter(meter, x, params.hold_count, params.fall_acceleration);
}

void env_update_peak_meters(PeakMeter* meters, uint32_t count, const float* inputs, uint32_t mask, uint8_t hold_count,
                            float fall_acceleration) {
  for (uint32_t i = 0; i < count; ++i) {
    // Here mask is a plain count of live meters, not a set of bits.
    if (i < mask)
      env_step_peak_meter(&meters[i], inputs[i], hold_count, fall_acceleration);
    else
      meters[i] = {255, 0.0f, 0.0f};
  }
}
