// The common state of a controller slot, whatever device fills it: 24
// buttons with analog values, two sticks and six extra values. Any thread; no
// state of its own.
#pragma once
#include <cstdint>

// A stick made from an input pair (x, y). l is the squared length of the
// pair: inside the unit circle the pair is kept and its direction normalised;
// outside, both are the normalised pair and the magnitude is 1.
struct StickState {
  float clamped_x, clamped_y;
  float raw_x, raw_y;  // the input pair
  float dir_x, dir_y;
  float magnitude;
};

constexpr int kControllerButtons = 24;
constexpr int kControllerExtras = 6;
constexpr float kStickActiveMagnitude = 0.8f;

struct ControllerState {
  uint32_t buttons;                   // bits 0-23
  float values[kControllerButtons];   // each button's analog value
  StickState sticks[2];               // 0 left, 1 right
  float extra[kControllerExtras];     // extra[0] is the tilt where a device has one
  uint8_t rumble_capable;
};

StickState inp_make_stick(float x_value, float y_value);
// Zeroes a previous/current pair of states.
void inp_clear_device_state_pair(ControllerState pair[2]);

// The state's button word plus bits 24-31 for each raw stick axis at or
// beyond 0.8 (24 stick 0 x <= -0.8, 25 x >= 0.8, 26 y <= -0.8, 27 y >= 0.8,
// 28-31 the same for stick 1).
uint32_t inp_axis_direction_bits(const ControllerState& state);
