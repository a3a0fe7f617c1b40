// Piecewise linear colour curves baked into packed colour words: the panels
// and LED boards sample their glows and fades from such tables once instead of
// interpolating every frame.
#pragma once
#include <cstdint>

// One key: where it sits on the curve and its four channel bytes (channel 0
// is the lowest byte of a baked word).
struct ColourRampKey {
  float position;
  uint8_t colour[4];
};

// Keys in ascending position.
struct ColourRamp {
  const ColourRampKey* keys;
  uint16_t key_count;
};

// Samples the ramp at start, start + step, ... into count words: key 0's
// colour before the first key, the last key's after the last; keys closer
// than 2^-10 make a step. Channels round to nearest (ties to even). Never
// writes more than count words, whatever the step's sign; a ramp without keys
// bakes transparent black. Any thread.
void ui_bake_colour_ramp(uint32_t* out, const ColourRamp& ramp, float start, float step, int32_t count);
