#include "input/controller_state.h"

#include <cmath>
#include <cstring>

StickState inp_make_stick(float x, float y) {
  StickState s{};
  s.raw_x = x;
  s.raw_y = y;
  const float l = x * x + y * y;  // squared length
  if (l == 0.0f) return StickState{};
  const float length = std::sqrt(l);
  if (l < 1.0f) {
    s.clamped_x = x;
    s.clamped_y = y;
    s.dir_x = x / length;
    s.dir_y = y / length;
    s.magnitude = length;
  } else {
    s.clamped_x = s.dir_x = x / length;
    s.clamped_y = s.dir_y = y / length;
    s.magnitude = 1.0f;
  }
  return s;
}

void inp_clear_device_state_pair(ControllerState pair[2]) { std::memset(pair, 0, 2 * sizeof(ControllerState)); }
