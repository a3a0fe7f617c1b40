// Peak meters: scenery that pulses with the music reads the music values
// through these. A meter jumps to a new peak at once, holds it for a number
// of updates, then falls with constant acceleration. Each is stepped once per
// environment update. Main thread only.
#pragma once
#include <cstdint>

// Part of a kind's data.
struct PeakMeterParams {
  uint32_t music_mask;  // which music-reactive values feed the meter
  uint8_t hold_count;   // updates a peak is held (0 and 1 both fall at once)
  float fall_acceleration;
};

// Part of a kind's state.
struct PeakMeter {
  uint8_t hold_counter;
  float value;
  float fall_speed;
};

// One step with input x: a peak (x >= value) restarts the hold, else the hold
// runs out, then the value falls (never below 0) while the speed grows.
void env_step_peak_meter(PeakMeter* meter, float x_value, uint8_t hold_count, float fall_acceleration);
// Input: the largest selected music value (0 when none is selected or all
// are below 0).
void env_update_peak_meter(const PeakMeterParams& params, PeakMeter* meter);
// Input: 1 when that largest value reaches the threshold, else 0.
void env_update_beat_meter(const PeakMeterParams& params, PeakMeter* meter, float threshold);
// Meter i of the first m (at most n) takes inputs[i]; meters m to n - 1 are
// parked at {hold 255, value 0, speed 0}.
void env_update_peak_meters(PeakMeter* meters, uint32_t count, const float* inputs, uint32_t mask, uint8_t hold_count,
                            float fall_acceleration);
// The largest of the music values the mask selects, never below 0.
float env_largest_music_value(uint32_t music_mask);
