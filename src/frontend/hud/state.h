// The in-game HUD's state: a small 3D cockpit of two side pods (fuel, rewind
// charges) and a score bar, each part swinging in on a spring, powering its
// LED screen and flashing when its value changes. The song play drives it
// through the level's hooks; it only reads play state. Every HUD step is a
// fixed 1/60 s, whatever the frame time. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/quat.h"
#include "core/math/vec4.h"
#include "data/database/asset_key.h"
#include "frontend/hud/boards.h"
#include "frontend/hud/poses.h"
#include "frontend/hud/screens.h"
#include "ui/panels/panel.h"

struct LoadMaskArrays;
struct ModelView;
struct PlayHudFrame;

constexpr float kHudStep = 1.0f / 60.0f;

// A critically damped spring stepped exactly once per update; decay is
// always exp(-rate).
struct HudSpring {
  float value, target, velocity, rate, decay;
};
static_assert(sizeof(HudSpring) == 20);
void hud_spring_set_rate(HudSpring* spring, float rate);
void hud_spring_step(HudSpring* spring);

// A spring whose rate lives in a descriptor (the gauges' springs).
struct HudSpring3 {
  float value, target, velocity;
};
void hud_spring3_step(HudSpring3* spring, float rate);

// A value pulse: its value, a spare word (the velocity while it decays) and
// the time since it last restarted.
struct HudFlash {
  float value, spare, timer;
};

enum HudPartState : int8_t { kHudHidden = 0, kHudAppearing = 1, kHudShown = 2, kHudHiding = 3, kHudForceReset = -1 };
enum HudScreenState : int8_t { kHudScreenOff = 0, kHudScreenPowering = 1, kHudScreenOpening = 2, kHudScreenOn = 3 };

enum : int32_t { kHudPartFuel = 0, kHudPartRewind = 1, kHudPartScore = 2, kHudPartCount = 3 };

struct HudPart {
  int8_t state;
  int8_t previous_state;
  int8_t screen;
  int8_t previous_screen;
  uint8_t wanted;
  HudSpring swing;  // 0 hidden .. 1 shown
  HudSpring power;  // screen power
  HudSpring width, height;  // the lit screen area's opening
  HudSpring fade;
  HudFlash bad, good;
  // Screen clocks: the step period timer and counter, and two effect clocks
  // with the end times their effects emit up to.
  float period_timer;
  int32_t step_counter;
  double clock_a, clock_a_end, clock_b, clock_b_end;
  uint32_t seeds[3];
  Mat34 frame1;  // scaled screen frame; its translation is the part's anchor
  Mat34 frame2;  // the same axes normalised
  uint32_t board;  // the part's LED board handle; 0 none
  float screen_alpha;
  float sparkle_count, strip_count;
  int16_t strip[4];  // x, y, width, height of the strip being lit
  float scroll[2];
  float delay;
  float hide_time;
  float screen_timer;
};

// The constant description of a part: its config and its HUD models.
struct HudPartDesc {
  uint8_t config;
  uint8_t model_count;
  uint8_t model;
  uint8_t second_model;  // 255 none
};
extern const HudPartDesc kHudPartDescs[kHudPartCount];

constexpr uint8_t kHudNoNode = 255;
constexpr uint32_t kHudMaxNodes = 16;
constexpr int32_t kHudModelCount = 4;

struct HudModelSlot {
  const uint8_t* model;  // the model row; null when the content lacks it
  uint8_t pivot, corner_a, corner_b;  // node indices; kHudNoNode when missing
  uint8_t lamps;  // the rewind pod's lamp part; kHudNoNode when missing
  uint8_t node_count;  // node transforms copied (at most kHudMaxNodes)
  uint8_t parents[kHudMaxNodes];  // kHudNoNode for a root
  Vec4 oscillators[6];  // {a cos phi, a sin phi, cos w, sin w}
  Mat34 pose;  // the placed pose
  Mat34 nodes[kHudMaxNodes];
};

// Oscillator bounds: amplitude lo, hi, step lo, hi for the first three, then
// for the last three.
struct HudOscillatorRanges {
  float first[4];
  float last[4];
};

struct HudModelEntry {
  AssetKey key;
  float sign;  // mirror sign of the x translation
  float anchor[2];
  float offset[2];
  float scale;
  float base_angle;
  const HudOscillatorRanges* ranges;
};
extern const HudModelEntry kHudModelEntries[kHudModelCount];

// A lamp of the rewind pod's power-charge row.
struct HudLamp {
  HudSpring3 on, level, spin;
  float angle;
};

struct HudGauge {
  uint8_t value;
  uint8_t valid;
  // The gauge's panel: its seed is new whenever the part appears, its
  // bounce offset is the gauge's shake (kicked by losses and lamps going
  // off), its clock runs while the part shows.
  UiPanel panel;
  HudSpring3 lit, powered;
  const uint8_t* model;  // the lamp model (rewind gauge)
  HudSpring3 row1, row2;
  HudLamp lamps[5];
};

// The constant parts of a gauge's description the state and update read.
struct HudGaugeDesc {
  uint8_t part;
  float flash_floor;
  // Fuel section (both gauges read its lit and powered springs and shake kick).
  float shake_kick;
  float lit_rate, lit_kick, lit_gain_kick;
  float powered_rate, powered_kick, powered_gain_kick;
  // Rewind section.
  float lamp_on_rate, lamp_on_kick, lamp_level_rate, lamp_lift;
  float spin_floor, spin_peak, spin_rate;
  float row1_rate, row2_rate, row1_kick;
  AssetKey model_key;
  // Where the gauge's own drawing (the fuel ship, the lamp row) sits in its
  // pod's model.
  HudPlacement placement;
  float lamp_scale;
  Vec4 lamp_base, lamp_step, effect_offset;
};
extern const HudGaugeDesc kHudGaugeDescs[2];

// The per-config constants of the parts (0 pods, 1 score bar).
struct HudElementConfig {
  float shown_rate, appear_rate, tolerance, appear_delay, hide_delay;
  float shown_angle, hidden_angle;
  float power_rate, power_off_rate;
  float flash_limit[2];  // bad, good
  // Screen.
  float power_tolerance, fade_rate, fade_tolerance, glow_weight, open_delay;
  float width_rate, width_start;
  uint16_t column_strip;
  float column_fill_rate;
  float height_rate, height_start;
  uint16_t row_strip;
  float row_fill_rate;
  uint8_t board_count;
  float board_scale;
  uint16_t margin_x, margin_y, inner_width, inner_height;
  Vec4 frame_scale;
  float dot_size;
  float period;
  float sparkle_low[2], sparkle_high[2];
  float flash_decay[2];
  float flash_brightness[2][2];  // [bad, good][first, second draw factor]
  uint8_t relayout_on;  // 1 bad flash, 2 good flash
  // Poses.
  Vec4 screen_scale;
  float pivot_shown, pivot_flash;  // pods: pivot node x from power and good flash
  float centre_near, centre_far, centre_flash;  // score halves: offset factor d
  // The colours of the board's two effect points: dim, bad, normal, good
  // and glow sets.
  Vec4 point_dim, point_bad, point_normal, point_good, point_glow;
  // Effects.
  Vec4 bad_colour, good_colour;
  float bad_alpha, good_alpha;
};
extern const HudElementConfig kHudConfigs[2];

struct HudValueState {
  int32_t value;
  uint8_t valid;
  uint8_t ticker_on;
};

constexpr int32_t kHudTickerCapacity = 128;

struct HudWobble {
  Quat current, target;
  float velocity;
  float remaining;
  float rate, decay;
};

struct HudState {
  HudPart parts[kHudPartCount];
  HudModelSlot slots[kHudModelCount];
  HudGauge gauges[2];
  HudValueState score;
  char ticker[kHudTickerCapacity];
  int32_t ticker_length;
  uint8_t power_lamps;
  uint8_t frame_counter;
  HudWobble wobble;
  // What the song play hands over each update: its audio levels (the bars
  // follow 0-9, the glow 9), the power charges and their slots' levels.
  float audio_levels[11];
  int32_t power_charges;
  float power_levels[5];
  float previous_power_levels[5];
};
extern HudState g_hud;

// ---- Entry points of the song play --------------------------------------------------
// Releases the boards, loads the models, clears the score and ticker, resets
// the parts; the power lamps show when nibble 9 of the modifier word is 0.
void hud_reset(uint64_t play_modifiers);
// Finds the four HUD models and their nodes; a missing model leaves its part
// undrawn and a note names its key.
void hud_load_models();
// The slot's pivot, screen-corner and lamp nodes, by name when the row names
// its nodes, else by declaration order (node_count already set).
void hud_find_slot_nodes(HudModelSlot* slot, const ModelView& view);
void hud_load_gauge_models();
void hud_reset_widgets();
void hud_release_led_boards();
// One fixed step of every part, spring, screen and gauge.
void hud_update();
void hud_set_counter_value(int32_t gauge, int32_t value);
void hud_set_ticker_text(const char* text);
void hud_pulse_on_change(HudValueState* state, int32_t new_value, int32_t old_value);

// The HUD's parts of the level hooks (filled by app).
void hud_play_reset(uint64_t play_modifiers);
void hud_play_start();
void hud_play_update(const PlayHudFrame* frame);
void hud_play_stop();
void hud_play_draw();

// ---- Anchors for the tutorial coach ---------------------------------------------------
// The part's anchor as (x, y, z, y) while it is not hidden and its screen is on.
bool hud_fuel_anchor(Vec4* out);
bool hud_rewind_anchor(Vec4* out);
// The lamp-row base through the rewind gauge model's pose.
bool hud_rewind_point(Vec4* out);

// Marks the HUD and gauge model rows for every level's package.
void hud_mark_models(LoadMaskArrays* masks);

// ---- Steps of the update, one topic each ----------------------------------------------
void hud_update_parts();
void hud_update_gauges();
void hud_hide_now(int32_t part);
