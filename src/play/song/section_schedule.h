// The section colour schedule: while a song plays the look changes every
// four beats: a screen hue turn, new ambient and light tint colours for
// both view slots, four scene hue angles and a lane order. The schedule is
// drawn once per song start from the play generator into arena memory of
// the song, and consecutive steps always differ. The play decides the step,
// the visual options and the modifier word decide what shows, and the
// renderer is told the look (render/post/section_colours.h). Also the power
// tint with its reverb and the mirror switch. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"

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

// What keeps a section effect off whatever the options say.
enum SectionBlock : uint8_t {
  kSectionBlockPowerReverb = 0x08,   // the power tint shows without its reverb
  kSectionBlockColourEffects = 0x80,  // no section colours
};

struct SectionSchedule {
  SectionColourStep* steps;  // arena memory of the song; null before the first song
  uint32_t count;
  uint32_t current;
  float position_override;  // -1: none
  uint8_t blocks;           // SectionBlock bits; nothing sets them yet
};
extern SectionSchedule g_play_sections;

// What the schedule reads of the front end. Filled by app with the front
// end's visual option word and its special overlay test; every entry may be
// null (a missing word reads 0, a missing test false).
struct PlaySectionHooks {
  uint32_t (*visual_options)();
  bool (*special_overlay_running)();
  bool (*timeline_option)();  // the saved game's timeline display option
};
// The saved game's timeline display option; false without the hook.
bool play_saved_timeline_option();
void play_set_section_hooks(const PlaySectionHooks* hooks);
// The visual option word as the play reads it (the overlay mask applied).
uint32_t play_visual_options();

extern const Vec4 kSectionPalette[8];
extern const float kSceneHueAngles[12];

// Takes room for one step per four beats of a song of `length` seconds,
// `rows_per_second` and `beat_length` rows a beat from the arena (at least
// one step, at most kSectionStepMax); returns the count.
uint32_t play_alloc_section_steps(float length, float rows_per_second, float beat_length);
// Draws the steps from a generator seeded with `seed`.
void play_generate_section_steps(uint32_t seed);
// The schedule's position of a song position in rows: quarter beats, so
// sixteen a step of four beats; 0 without a usable beat length.
float play_section_position(float rows, float rows_per_beat);
// Picks the step at `position` (sixteen a step) and tells the renderer its
// look, the power tint at `power_amount` (0..1) and the mirror switch.
void play_apply_section_colours(float position, float power_amount);
// Mirror off, the section look cleared, the power tint and its reverb off.
void play_reset_section_colours();
// The current step's lane order (3 bits per lane), or -1 when the colour
// effects are off or there is no schedule.
int32_t play_get_visual_style();

bool play_colour_effects_enabled();
bool play_lane_colours_forced();
// The lanes' colour options (play_lane_colour_index) from this frame's visual
// style, visual option bit 5 and forced lane colours; every frame with the
// section colours.
void play_refresh_colour_options();
bool play_visual_option_enabled(uint32_t bit);
bool play_power_reverb_active();
void play_apply_power_reverb(float power_amount, float* out_gain_a, float* out_gain_b);
void play_apply_power_tint(float power_amount);
