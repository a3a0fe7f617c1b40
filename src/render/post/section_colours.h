// Section colours and visual options. While a song plays the look changes
// every four beats: a screen hue turn (colour layer 4), new ambient and light
// tint colours for both view slots, four scene hue angles and a lane order.
// The schedule is drawn once per song reset from the play generator, and
// consecutive steps always differ. Also the tests of the player's visual
// options, the power tint (colour layer 5) with its reverb, and the mirror
// switch. Main thread only.
#pragma once
#include <cstdint>

#include "core/vec4.h"

// One step per four beats.
struct SectionColourStep {
  uint16_t lane_order;  // five 3-bit fields, a permutation of 0..4
  uint16_t scene_hues;  // four 4-bit fields, each 0..11
  uint8_t colour_a, colour_b;  // palette 0..7
  uint8_t section_hue;         // 0..5
  uint8_t pad;
};
static_assert(sizeof(SectionColourStep) == 8);

// Step counts are kept within 1..kSectionStepMax.
constexpr uint32_t kSectionStepMax = 65535;
// The colour layers these passes own.
constexpr uint32_t kSectionColourLayer = 4;
constexpr uint32_t kPowerTintLayer = 5;

// What the section colours read from song play, the front end and the
// effects. Every entry may be null: a missing word reads 0, a missing
// position 0, a missing generator 0, and missing setters do nothing.
struct GfxSectionHooks {
  uint32_t (*visual_options)();        // the front end's visual option word
  bool (*special_overlay_running)();   // the special overlay sequence driver is active
  uint64_t (*play_modifiers)();        // song play's modifier word
  uint8_t (*play_flags)();             // song play's flag byte
  // Song length, rows per second and beat length of the playing song.
  bool (*song_timing)(float* length, float* rows_per_second, float* beat_length);
  float (*song_position)();            // base time + beat count x speed factor
  uint32_t (*play_rand)();             // one word of the play generator
  float (*power_tint_amount)();        // 0..1
  void (*set_tint_colours)(uint32_t slot_mask, const Vec4& colour_a, const Vec4& colour_b);  // view slots 1 or 2
  void (*clear_tint_sets)();
};
void gfx_set_section_hooks(const GfxSectionHooks* hooks);

struct SectionColourState {
  SectionColourStep* steps;
  uint32_t count;
  uint32_t current;
  float scene_hue_angles[4];
  Vec4 section_colour;
  float position_override;  // -1: none
};
extern SectionColourState g_gfx_section_colours;

extern const Vec4 kSectionPalette[8];
extern const float kSceneHueAngles[12];
extern const float kSectionHueAngles[6];

uint32_t gfx_alloc_section_colour_steps();
void gfx_generate_section_colour_steps();
void gfx_apply_section_colours();
void gfx_reset_section_colours();
// The current step's lane order (3 bits per lane), or -1 when the colour
// effects are off or there is no schedule.
int32_t gfx_get_visual_style();

bool gfx_colour_effects_enabled();
bool gfx_lane_colours_forced();
bool gfx_visual_option_enabled(uint32_t bit);
bool gfx_power_reverb_active();
void gfx_apply_power_reverb(float* out_gain_a, float* out_gain_b);
void gfx_apply_power_tint();
