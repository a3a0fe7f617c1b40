// Menu navigation: a press moves the cursor one step, a held action repeats
// after a first delay and then every period, never past either end; sliders
// step on a press and ramp while held. A guitar in left-handed mode swaps
// each pair of actions. Main thread only.
#pragma once
#include <cstdint>

#include "ui/panels/anchored_rect.h"

struct MenuRepeat {
  float timer;        // seconds to the next repeat
  int32_t direction;  // 1 forward, -1 back, 0 none
  int32_t pending;    // a step asked for by other input (the pointer); used once
};

struct PairRepeat {
  float timer;
  int32_t state;  // 1 forward held, 0 back held, -1 idle
};

struct SliderDesc {
  float max_speed;  // units per second
  float acceleration;
  uint16_t action_down, action_up;
  float loud_speed;  // from this speed on, the ramp plays its loop
  uint8_t ramp_sounds;
};
struct SliderInput {
  float speed;
  float shown;
  int32_t value;
  int8_t state;    // 1 ramping up, -1 ramping down, 0 idle
  int8_t pending;  // as MenuRepeat's
  uint32_t ramp_sound;  // instance of the looping ramp sound, 0 none
  const SliderDesc* desc;
};
constexpr int32_t kSliderMin = -50;
constexpr int32_t kSliderMax = 200;

// One frame of a pair of actions.
struct NavActions {
  bool forward_pressed, back_pressed;
  bool forward_held, back_held;
};

// What a slider asks of the audio layer; tests record it.
struct SliderSoundOps {
  uint32_t (*play)(uint32_t slot);  // instance handle, 0 none
  void (*keep)(uint32_t handle);    // a looping sound wanted this frame
  void (*release)(uint32_t handle);
};

// The sliders' sounds through the UI sound table.
extern const SliderSoundOps kSliderAudioSounds;

constexpr float kMenuFirstDelay = 0.25f;
constexpr float kMenuRepeatPeriod = 0.1f;

// True when the current player's guitar is in left-handed mode.
bool ui_actions_reversed();
// The frame's presses and holds of an action pair, reversal applied.
NavActions ui_read_nav_actions(int action_forward, int action_back);

// The step (+1, -1, 0) for a cursor at `index` of `count` entries.
int32_t ui_repeat_menu_nav(int action_forward, MenuRepeat* repeat, int32_t index, int32_t count, int action_back,
                           float first_delay, float period);
int32_t ui_step_menu_nav(MenuRepeat* repeat, NavActions in, int32_t index, int32_t count, float first_delay, float period,
                         float dt);
// An unbounded pair (the map cursor), fixed delay and period.
int32_t ui_repeat_menu_nav_pair(int action_forward, PairRepeat* repeat, int action_back);
int32_t ui_step_menu_nav_pair(PairRepeat* repeat, NavActions in, float dt);

// Per frame: steps and ramps the slider with its sounds.
void ui_update_slider_input(SliderInput* slider);
void ui_step_slider(SliderInput* slider, bool down_held, bool up_held, float dt, const SliderSoundOps& sounds);
// Releases a playing ramp loop and plays the step sound instead.
void ui_stop_item_sound(SliderInput* slider, const SliderSoundOps& sounds);

// Font 2's size row for a 36-unit label; the span chosen goes to `out`.
uint32_t ui_label_size_row(AnchoredSpan* out);
