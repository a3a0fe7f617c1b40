// The play's input polls: fire, the lane by frets or by steps with repeat,
// rewind by button or axis, the tilt gesture and power. Each works on the
// level's PlayInputState and the player's index, respects the play's input
// freeze and in autoplay asks the lane planner. Main thread only.
#pragma once
#include <cstdint>

// Game actions and axes the play reads.
enum : int32_t {
  kActionLaneDown = 17,  // towards lane 0 (the up controls)
  kActionLaneUp = 18,    // towards the last lane
  kActionFire = 19,
  kActionRewind = 20,
  kActionPower = 21,
  kActionPowerTilt = 22,
  kActionFret0 = 23,  // frets of lanes 0-4: 23-27
  kAxisTilt = 31,
  kAxisRewind = 32,
};

// Where the polls read game actions; tests install their own.
struct PlayActionSource {
  uint32_t (*presses)(int32_t action, int32_t player);
  bool (*down)(int32_t action, int32_t player);
  float (*axis)(int32_t action, int32_t player);
  bool (*has_frets)(int32_t player);
  bool (*has_axes)(int32_t player);
  bool (*tilt_for_power)();
  // Autoplay: the lane planner's wishes.
  bool (*planner_fire)(int32_t player);
  int32_t (*planner_lane)(int32_t player);
  bool (*planner_rewind)(int32_t player);
  // The player has a controller of its own (null: every player has).
  bool (*slot_active)(int32_t player);
};
extern const PlayActionSource* g_play_actions;
extern const PlayActionSource kPlayGameActions;

struct PlayInputState {
  int32_t tilt_state;  // 0 idle, 1 tilted (first frame), 2 tilted
  uint8_t tilt_counter;
  int8_t rewind_axis_counter;
  uint8_t rewind_player;
  uint8_t rewind_latch;
  uint8_t rewind_held;
  uint16_t repeat_steps;
  uint16_t press_steps;
  uint16_t own_button_presses;
  uint16_t other_presses;
  uint8_t player;
  uint8_t fire_latch;
};

// The ship's lane state as the lane polls change it.
struct LaneState {
  int32_t lane;
  uint8_t changed;
  int8_t hold_direction;  // a hold on `hold_lane`: >= 1 up, < 0 down, 0 none
  int32_t hold_lane;
};

struct LaneRepeat {
  uint8_t marker;  // 255 none, else the lane bound of the repeat's direction
  float timer;     // seconds
};

void play_reset_input(PlayInputState* input, int32_t player);
bool play_poll_fire_press(PlayInputState* input);
bool play_poll_fire_held(PlayInputState* input);
void play_poll_lane(PlayInputState* input, uint8_t* out_lane, LaneState* lane_state, LaneRepeat* repeat);
void play_poll_fret_lane(PlayInputState* input, uint8_t* out_lane, LaneState* lane_state);
void play_poll_lane_steps(PlayInputState* input, LaneRepeat* repeat, LaneState* lane_state);
void play_count_step_button(PlayInputState* input, bool up);
bool play_poll_rewind_input(PlayInputState* input);
bool play_poll_rewind_pressed(PlayInputState* input);
bool play_poll_rewind_held(PlayInputState* input);
void play_update_tilt_gesture(PlayInputState* input);
bool play_power_input_pressed(PlayInputState* input);
