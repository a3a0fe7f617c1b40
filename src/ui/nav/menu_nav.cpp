/*
 * Turns presses, holds and pending requests into cursor steps and slider values. The ui_repeat and
 * ui_update functions read the current player's input and the frame time, then hand them to the
 * ui_step functions, which work only on their arguments. All timing lives in the caller's repeat
 * or slider struct, so each control needs its own struct, stepped once per frame. Slider sounds go
 * through the SliderSoundOps passed in.
 */
#include "ui/nav/menu_nav.h"

#include <algorithm>
#include <cmath>

#include "audio/sounds/ui_sounds.h"
#include "generated/content_ids.h"
#include "core/system/frame_state.h"
#include "data/save/saved_game.h"
#include "input/actions.h"
#include "input/controller_types.h"
#include "ui/text/fonts.h"

namespace {

constexpr uint16_t kOptionLeftHanded = 1u << 4;
constexpr float kNavFrame = 1.0f / 60.0f;

uint32_t nav_play_sound(uint32_t slot) { return snd_play_ui_sound(slot, UiSoundParams{0, 255, 0.0f, 0}); }
void nav_keep_sound(uint32_t height) { snd_set_instance_gain(height, 1.0f); }
void nav_release_sound(uint32_t height) { snd_release_ui_sound(height); }

// Counts down only while the same direction stays held and the cursor can move. Otherwise it sets
// the full first delay again, so a cursor waiting at an end doesn't store up a step.
int32_t nav_held_step(MenuRepeat* repeat, int32_t dir, bool can_move, float first_delay, float period, float dt) {
  if (repeat->direction == dir && can_move) {
    repeat->timer -= dt;
    if (repeat->timer <= 0.0f) {
      // Adding the period keeps the overshoot: a timer of 0.01 less a dt of 0.03 is -0.02, and the
      // next wait is 0.08 for a period of 0.1.
      repeat->timer += period;
      return dir;
    }
    return 0;
  }
  repeat->timer = first_delay;
  repeat->direction = dir;
  return 0;
}

// One ramp step; true when the shown value reached an end.
bool slider_ramp(SliderInput* slider, float sign, float dt, const SliderSoundOps& sounds) {
  const SliderDesc& d = *slider->desc;
  slider->speed = std::clamp(slider->speed + sign * d.acceleration * dt, -d.max_speed, d.max_speed);
  slider->shown += slider->speed * dt;
  bool at_end = false;
  if (slider->shown >= float(kSliderMax)) slider->shown = float(kSliderMax), at_end = true;
  if (slider->shown <= float(kSliderMin)) slider->shown = float(kSliderMin), at_end = true;
  const int32_t before = slider->value;
  // Rounds against the movement, so the value changes only once a whole unit is covered: 10.7
  // going up shows 10, and 9.3 going down also shows 10.
  slider->value = int32_t(sign > 0 ? std::floor(slider->shown) : std::ceil(slider->shown));
  if (d.ramp_sounds && slider->value != before) {
    if (std::fabs(slider->speed) >= d.loud_speed) {
      // A nonzero handle means the loop already plays; without this test each changed value would
      // start another one.
      if (!slider->ramp_sound) slider->ramp_sound = sounds.play(kSoundSlotRamp);
    } else {
      sounds.play(kSoundSlotMoved);
    }
  }
  if (slider->ramp_sound) sounds.keep(slider->ramp_sound);
  return at_end;
}

}  // namespace

const SliderSoundOps kSliderAudioSounds{nav_play_sound, nav_keep_sound, nav_release_sound};

bool ui_actions_reversed() {
  return inp_current_is_guitar() && g_save.load_mode != kSaveLoadRunning &&
         (g_save.live.option_bits & kOptionLeftHanded) != 0;
}

NavActions ui_read_nav_actions(int forward, int back) {
  if (ui_actions_reversed()) std::swap(forward, back);
  NavActions a;
  a.forward_pressed = inp_menu_press_count(forward, g_current_player) > 0;
  a.back_pressed = inp_menu_press_count(back, g_current_player) > 0;
  a.forward_held = inp_menu_action_down(forward, g_current_player);
  a.back_held = inp_menu_action_down(back, g_current_player);
  return a;
}

int32_t ui_step_menu_nav(MenuRepeat* repeat, NavActions in, int32_t index, int32_t count, float first_delay, float period,
                         float dt) {
  // A pending step in a new direction counts as a press and moves at once. In the direction
  // already repeating it counts as a hold, so a request renewed every frame repeats at the timer's
  // pace.
  const int32_t p = repeat->pending;
  repeat->pending = 0;
  bool f = in.forward_pressed, b = in.back_pressed;
  if (p != repeat->direction) {
    if (p > 0) f = true;
    else if (p < 0) b = true;
  }
  if (f || b) {
    // The extra sixtieth covers the frame of the press, as the countdown starts with the next
    // call.
    repeat->timer = first_delay + kNavFrame;
    repeat->direction = f ? 1 : -1;
    return repeat->direction;
  }
  const bool held_f = in.forward_held || p > 0;
  const bool held_b = in.back_held || p < 0;
  if (held_f) return nav_held_step(repeat, 1, index + 1 != count, first_delay, period, dt);
  if (held_b) return nav_held_step(repeat, -1, index != 0, first_delay, period, dt);
  // Forgetting the direction makes the next hold wait the first delay again.
  repeat->direction = 0;
  return 0;
}

int32_t ui_repeat_menu_nav(int forward, MenuRepeat* repeat, int32_t index, int32_t count, int back, float first_delay,
                           float period) {
  return ui_step_menu_nav(repeat, ui_read_nav_actions(forward, back), index, count, first_delay, period,
                          g_frame_state.dt);
}

// A press returns without touching the timer; the first held frame after idling then sets the
// first delay. State 0 means back here, so idle has to be -1.
int32_t ui_step_menu_nav_pair(PairRepeat* repeat, NavActions in, float dt) {
  if (in.forward_pressed) return 1;
  if (in.back_pressed) return -1;
  const struct {
    bool held;
    int32_t state, step;
  } sides[] = {{in.forward_held, 1, 1}, {in.back_held, 0, -1}};
  for (const auto& side : sides) {
    if (!side.held) continue;
    if (repeat->state == side.state) {
      repeat->timer -= dt;
      if (repeat->timer <= 0.0f) {
        repeat->timer += kMenuRepeatPeriod;
        return side.step;
      }
      return 0;
    }
    repeat->timer = kMenuFirstDelay;
    repeat->state = side.state;
    return 0;
  }
  repeat->state = -1;
  return 0;
}

int32_t ui_repeat_menu_nav_pair(int forward, PairRepeat* repeat, int back) {
  return ui_step_menu_nav_pair(repeat, ui_read_nav_actions(forward, back), g_frame_state.dt);
}

// Clearing the handle makes a second call do nothing, so the closing step sound plays once per
// loop.
void ui_stop_item_sound(SliderInput* slider, const SliderSoundOps& sounds) {
  if (!slider->ramp_sound) return;
  sounds.release(slider->ramp_sound);
  slider->ramp_sound = 0;
  sounds.play(kSoundSlotMoved);
}

void ui_step_slider(SliderInput* slider, bool down_held, bool up_held, float dt, const SliderSoundOps& sounds) {
  // A pending step acts as a hold for this one call. It is cleared even when there is no desc, so
  // it can't fire later.
  if (slider->pending > 0) up_held = true;
  else if (slider->pending < 0) down_held = true;
  slider->pending = 0;
  if (!slider->desc) return;
  switch (slider->state) {
    case 0:
      if (down_held) {
        sounds.play(kSoundSlotMoved);
        if (slider->value - 1 < kSliderMin) sounds.play(kSoundSlotLimit);
        else slider->value -= 1;
        // The state changes at the limit too, so holding on there doesn't repeat the limit sound
        // each frame.
        slider->state = -1;
      } else if (up_held) {
        if (slider->value + 1 > kSliderMax) {
          sounds.play(kSoundSlotLimit);
        } else {
          sounds.play(kSoundSlotMoved);
          slider->value += 1;
        }
        slider->state = 1;
      }
      // The ramp starts from the stepped value at rest, dropping any fraction left by the last
      // ramp.
      slider->shown = float(slider->value);
      slider->speed = 0.0f;
      return;
    case 1:
    case -1: {
      const bool held = slider->state == 1 ? up_held : down_held;
      if (!held) {
        ui_stop_item_sound(slider, sounds);
        slider->state = 0;
        return;
      }
      // At an end the value no longer changes, so the next held frame doesn't start the loop
      // again.
      if (slider_ramp(slider, float(slider->state), dt, sounds)) ui_stop_item_sound(slider, sounds);
      return;
    }
    default:
      slider->state = 0;
      return;
  }
}

void ui_update_slider_input(SliderInput* slider) {
  if (!slider->desc) return;
  int a = slider->desc->action_down, c = slider->desc->action_up;
  if (ui_actions_reversed()) std::swap(a, c);
  ui_step_slider(slider, inp_menu_action_down(a, g_current_player), inp_menu_action_down(c, g_current_player),
                 g_frame_state.dt, kSliderAudioSounds);
}

uint32_t ui_label_size_row(AnchoredSpan* out) {
  constexpr uint32_t kLabelFont = 2;
  const AnchoredSpan span{36.0f, 0, 0};
  return text_select_size_row_for_span(kLabelFont, span, out,
                                       (g_font_slots[kLabelFont].selection_flags & kSlotScaledRows) != 0);
}
