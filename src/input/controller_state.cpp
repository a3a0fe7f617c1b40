/*
 * Turns raw stick pairs into direction and magnitude, and folds strong stick deflection into the
 * button word.
 */
#include "input/controller_state.h"

#include <cmath>
#include <cstring>

StickState inp_make_stick(float x_value, float y_value) {
  StickState s{};
  s.raw_x = x_value;
  s.raw_y = y_value;
  const float l = x_value * x_value + y_value * y_value;  // squared length
  // A centred stick has no direction, so it returns here and the divisions by length below never
  // see 0.
  if (l == 0.0f) return StickState{};
  const float length = std::sqrt(l);
  if (l < 1.0f) {
    s.clamped_x = x_value;
    s.clamped_y = y_value;
    s.dir_x = x_value / length;
    s.dir_y = y_value / length;
    s.magnitude = length;
  } else {
    s.clamped_x = s.dir_x = x_value / length;
    s.clamped_y = s.dir_y = y_value / length;
    s.magnitude = 1.0f;
  }
  return s;
}

void inp_clear_device_state_pair(ControllerState pair[2]) { std::memset(pair, 0, 2 * sizeof(ControllerState)); }

uint32_t inp_axis_direction_bits(const ControllerState& state) {
  uint32_t bits = state.buttons & 0x00ffffffu;
  for (int k = 0; k < 2; ++k) {
    // Raw values, not clamped: (0.9, 0.9) sets two bits, while its clamped pair of about 0.71 each
    // would set none.
    const float axes[2] = {state.sticks[k].raw_x, state.sticks[k].raw_y};
    for (int a = 0; a < 2; ++a) {
      const int base = 24 + 4 * k + 2 * a;
      if (axes[a] <= -kStickActiveMagnitude) bits |= 1u << base;
      if (axes[a] >= kStickActiveMagnitude) bits |= 1u << (base + 1);
    }
  }
  return bits;
}
