/*
 * Turns the actions, axes and planner answers of the installed PlayActionSource into fire, lane,
 * rewind, tilt and power decisions. PlayInputState carries latches and counters from one call to
 * the next, so the polls measure time in calls and expect one round a frame.
 * play_update_tilt_gesture also refreshes rewind_held and releases rewind_latch, which the two
 * rewind polls then read. Lane polling prefers a held fret and falls back on timed steps for
 * controllers without frets.
 */
#include "play/level/input.h"

#include <algorithm>
#include <cmath>

#include "data/save/saved_game.h"
#include "input/actions.h"
#include "input/controller_types.h"
#include "input/devices.h"
#include "play/level/stand_ins.h"
#include "play/planner/planner.h"
#include "play/song/chart.h"
#include "play/song/play.h"

namespace {

uint32_t game_presses(int32_t action, int32_t player) { return inp_play_press_count(action, player); }
bool game_down(int32_t action, int32_t player) { return inp_play_action_down(action, player); }
float game_axis(int32_t action, int32_t player) { return inp_play_action_axis(action, player); }
// The slot of a player's first controller: its list's first entry, for the
// first player the controller in use while no list is assigned; -1 none.
int32_t game_player_slot(int32_t player) {
  // Only the first entry of the list counts. If it is no valid slot the answer is -1, even for
  // player 0; the current controller stands in for an empty list only.
  if (player < 0 || player > 1) return -1;
  const ControllerList& list = g_controller_lists[player];
  if (list.count > 0) return list.slots[0] < kNoSlot ? list.slots[0] : -1;
  if (player != 0) return -1;
  const int slot = inp_current_controller();
  return slot >= 0 && slot < 8 ? slot : -1;
}
// Guitars choose lanes by their frets and have the tilt and rewind axes.
bool game_is_guitar(int32_t player) {
  const int32_t slot = game_player_slot(player);
  return slot >= 0 && g_slot_type_bytes[slot][1] == kClassGuitar;
}
// A player takes part with a controller list of its own; the first player
// always does (with whatever controller is in use while it has no list).
bool game_slot_active(int32_t player) {
  if (player < 0 || player > 1) return false;
  return player == 0 || g_controller_lists[player].count > 0;
}
bool game_tilt_for_power() { return (g_save.live.option_bits & kSaveOptionTiltPower) != 0; }
// The controller's own step buttons in its button word.
constexpr uint32_t kPadButtonDown = 1u << 0;
constexpr uint32_t kPadButtonUp = 1u << 1;

const PlayActionSource& src() { return *g_play_actions; }
bool input_autoplay() { return g_play.play_mode == kPlayModeAutoplay; }
bool input_frozen() { return g_play.input_freeze > 0; }
int32_t input_lane_count() { return g_chart.lane_count > 0 ? g_chart.lane_count : 1; }

constexpr float kRewindAxisOn = 0.15f;
constexpr int kRewindAxisOnFrames = 2;
constexpr int kRewindAxisOffFrames = 10;
// The gap between the limits keeps the gesture steady: at 0.75 an idle controller stays idle and a
// tilted one stays tilted.
constexpr float kTiltOn = 0.8f, kTiltOff = 0.7f;
constexpr int kTiltFrames = 5;
constexpr float kRepeatFirst = 0.5f, kRepeatNext = 0.2f;

}  // namespace

// Filled by position. game_is_guitar answers both has_frets and has_axes, so in the game the two
// agree.
const PlayActionSource kPlayGameActions = {
    game_presses,        game_down,          game_axis,           game_is_guitar, game_is_guitar,
    game_tilt_for_power, play_planner_fire, play_planner_lane, play_planner_rewind, game_slot_active,
};
const PlayActionSource* g_play_actions = &kPlayGameActions;

void play_reset_input(PlayInputState* input, int32_t player) {
  *input = PlayInputState{};
  input->player = input->rewind_player = uint8_t(player);
}

// In autoplay a press is the planner's wish rising against fire_latch. Apart from a reset, only
// play_poll_fire_held lowers that latch again, so it has to run after this poll in the same frame;
// otherwise the planner's next shot would not count as a press.
bool play_poll_fire_press(PlayInputState* in) {
  if (input_autoplay()) {
    const bool f = src().planner_fire(in->player);
    const bool press = !in->fire_latch && f;
    if (press) in->fire_latch = 1;
    return press;
  }
  const bool press = src().presses(kActionFire, in->player) > 0;
  if (press) in->fire_latch = 1;
  return press;
}

bool play_poll_fire_held(PlayInputState* in) {
  const bool held = input_autoplay() ? src().planner_fire(in->player) : src().down(kActionFire, in->player);
  in->fire_latch = held;
  return held;
}

void play_poll_fret_lane(PlayInputState* in, uint8_t* out, LaneState* state) {
  // The highest held fret wins. With 3 lanes, frets 3 and 4 are both cut to lane 2.
  for (int32_t lane = 4; lane >= 0; --lane) {
    if (!src().down(kActionFret0 + lane, in->player)) continue;
    const int32_t l = std::min(lane, input_lane_count() - 1);
    *out = uint8_t(l);
    state->lane = l;
    state->changed = 1;
    return;
  }
  *out = 255;
}

void play_count_step_button(PlayInputState* in, bool up) {
  if (input_autoplay()) return;
  const int32_t slot = game_player_slot(in->player);
  if (slot < 0) return;
  // A step made with the controller's own up or down button, or otherwise
  // (a key, a stick, another binding).
  const ControllerSlot& c = g_controller_slots[slot];
  const uint32_t bit = up ? kPadButtonUp : kPadButtonDown;
  const bool own = (c.current.buttons & bit) && !(c.previous.buttons & bit);
  if (own)
    in->own_button_presses = uint16_t(in->own_button_presses + 1);
  else
    in->other_presses = uint16_t(in->other_presses + 1);
}

// Holding up from lane 0 of 5: the press steps to lane 1 and sets the timer to 0.5 and the marker
// to 4; after 0.5 seconds the ship goes to lane 2, then one lane further about every 0.2 seconds.
void play_poll_lane_steps(PlayInputState* in, LaneRepeat* rep, LaneState* state) {
  const int32_t last = input_lane_count() - 1;
  rep->timer -= g_play.clock.frame_dt;
  const bool up = src().down(kActionLaneUp, in->player);
  const bool down = src().down(kActionLaneDown, in->player);
  const bool up_new = src().presses(kActionLaneUp, in->player) > 0;
  const bool down_new = src().presses(kActionLaneDown, in->player) > 0;
  if (up_new) play_count_step_button(in, true);
  if (down_new) play_count_step_button(in, false);
  // Letting go, or turning against the marker's direction, ends the repeat, so the next step is
  // followed by the long delay again.
  if ((up && rep->marker == 0) || (down && rep->marker == last) || (!up && !down)) rep->marker = 255;
  if (rep->timer > 0.0f && !up_new && !down_new) return;
  // With both directions held the newly pressed one wins; up wins if both or neither are new.
  const bool step_up = up && !(down_new && !up_new);
  const bool step_down = !step_up && down && !(up_new && !down_new);
  const int32_t old = state->lane;
  if (step_up) {
    if (state->lane < last) {
      // A hold in the step's own direction absorbs the step: it is cleared and the lane stays
      // until the next one.
      if (state->hold_direction >= 1 && state->hold_lane == state->lane) state->hold_direction = 0;
      else state->lane += 1;
    }
    // Read before the marker is set below, so a first step gets 0.5 and a repeat 0.2.
    rep->timer = rep->marker == 255 ? kRepeatFirst : kRepeatNext;
    if (rep->marker == 255) rep->marker = uint8_t(last);
  } else if (step_down) {
    if (state->lane > 0) {
      if (state->hold_direction < 0 && state->hold_lane == state->lane) state->hold_direction = 0;
      else state->lane -= 1;
    }
    rep->timer = rep->marker == 255 ? kRepeatFirst : kRepeatNext;
    if (rep->marker == 255) rep->marker = 0;
  }
  if (state->lane != old) {
    state->changed = 1;
    if (up_new || down_new) in->press_steps = uint16_t(in->press_steps + 1);
    else in->repeat_steps = uint16_t(in->repeat_steps + 1);
  }
}

void play_poll_lane(PlayInputState* in, uint8_t* out, LaneState* state, LaneRepeat* rep) {
  if (input_autoplay()) {
    const int32_t lane = src().planner_lane(in->player);
    *out = uint8_t(lane);
    state->lane = lane;
    state->changed = 1;
    return;
  }
  if (src().has_frets(in->player)) {
    play_poll_fret_lane(in, out, state);
    return;
  }
  // A controller without frets may still have keys bound to them (the
  // keyboard's 1 to 5): a held one picks its lane as a fret would, else
  // the lane steps.
  play_poll_fret_lane(in, out, state);
  if (*out != 255) return;
  play_poll_lane_steps(in, rep, state);
  *out = uint8_t(state->lane);
}

// On an axis, 2 calls in a row at 0.15 or more start the rewind and 10 in a row below it end it.
// One call on the other side restarts the count, so a short dip does not break a rewind.
bool play_poll_rewind_input(PlayInputState* in) {
  if (!src().has_axes(in->rewind_player)) {
    in->rewind_held = src().down(kActionRewind, in->rewind_player);
    return in->rewind_held;
  }
  const float v = std::clamp(src().axis(kAxisRewind, in->rewind_player), -1.0f, 1.0f);
  if (!in->rewind_held) {
    in->rewind_axis_counter = v >= kRewindAxisOn ? int8_t(in->rewind_axis_counter + 1) : 0;
    if (in->rewind_axis_counter >= kRewindAxisOnFrames) {
      in->rewind_held = 1;
      in->rewind_axis_counter = 0;
    }
  } else {
    in->rewind_axis_counter = v < kRewindAxisOn ? int8_t(in->rewind_axis_counter + 1) : 0;
    if (in->rewind_axis_counter >= kRewindAxisOffFrames) {
      in->rewind_held = 0;
      in->rewind_axis_counter = 0;
    }
  }
  return in->rewind_held;
}

bool play_poll_rewind_held(PlayInputState* in) {
  if (input_autoplay()) return src().planner_rewind(in->rewind_player);
  if (input_frozen()) return false;
  return in->rewind_held;
}

// The latch yields one press for each hold. Autoplay comes before the freeze test, so the
// planner's wish is returned on every call, frozen or not.
bool play_poll_rewind_pressed(PlayInputState* in) {
  if (input_autoplay()) return src().planner_rewind(in->rewind_player);
  if (input_frozen()) return false;
  if (in->rewind_held && !in->rewind_latch) {
    in->rewind_latch = 1;
    return true;
  }
  return false;
}

void play_update_tilt_gesture(PlayInputState* in) {
  if (input_autoplay()) return;
  if (input_frozen()) {
    // A rewind still held when the freeze ends thus counts as a new press.
    in->rewind_latch = 0;
    return;
  }
  const float v = std::fabs(std::clamp(src().axis(kAxisTilt, in->rewind_player), -1.0f, 1.0f));
  play_poll_rewind_input(in);
  if (src().has_axes(in->rewind_player)) {
    if (in->tilt_state == 0) {
      in->tilt_counter = v > kTiltOn ? uint8_t(in->tilt_counter + 1) : 0;
      if (in->tilt_counter >= kTiltFrames) {
        in->tilt_state = 1;
        in->tilt_counter = 0;
      }
    } else if (in->tilt_state == 1) {
      // State 1 lasts for a single update, whatever the axis reads by then.
      in->tilt_state = 2;
    } else {
      in->tilt_counter = v <= kTiltOff ? uint8_t(in->tilt_counter + 1) : 0;
      if (in->tilt_counter >= kTiltFrames) {
        in->tilt_state = 0;
        in->tilt_counter = 0;
      }
    }
  }
  if (!in->rewind_held) in->rewind_latch = 0;
}

// Here the freeze stops autoplay too, unlike in the rewind polls. With the tilt option on, the
// answer stays true for as long as the tilt state is 1 or 2, not just on its first frame.
bool play_power_input_pressed(PlayInputState* in) {
  if (input_frozen() || g_play.input_blocked()) return false;
  if (input_autoplay()) return play_planner_power(in->rewind_player);
  if (src().has_axes(in->rewind_player) && src().tilt_for_power())
    return src().presses(kActionPowerTilt, in->rewind_player) > 0 || in->tilt_state == 1 || in->tilt_state == 2;
  return src().presses(kActionPower, in->rewind_player) > 0;
}
