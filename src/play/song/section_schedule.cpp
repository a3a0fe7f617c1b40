/*
 * Draws a song's colour steps once and, as the song plays, turns its position into one step and
 * hands that step's look to the renderer. All of it works on g_play_sections: allocation sets the
 * array and count, generation fills the array from a seed, and applying moves the current index.
 * The option word, modifier nibbles and block bits decide which effects show. Allocate first, then
 * generate, then apply, because freshly allocated steps are zeroed.
 */
#include "play/song/section_schedule.h"

#include "play/draw/layout.h"

#include <cmath>
#include <cstring>

#include "audio/voices/reverb_route.h"
#include "core/memory/arena.h"
#include "core/math/colour_matrix.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "data_tables/ui/visual_options.h"
#include "play/song/play.h"
#include "render/post/section_colours.h"

SectionSchedule g_play_sections = {nullptr, 0, 0, -1.0f, 0};

const Vec4 kSectionPalette[8] = {{1, 0, 0, 0},     {1, 0, 0.75f, 0}, {0.5f, 0, 1, 0}, {0, 0.25f, 1, 0},
                                 {0, 1, 1, 0},     {1, 0.75f, 0, 0}, {0.5f, 1, 0, 0}, {0, 1, 0.25f, 0}};
const float kSceneHueAngles[12] = {-2.6179938f, -2.0943951f, -kMathHalfPi, -1.0471976f, -0.5235988f, 0.0f,
                                   0.5235988f,  1.0471976f,  kMathHalfPi,  2.0943951f,  2.6179938f,  kMathPi};
const float kSectionHueAngles[6] = {-2.6179938f, -kMathHalfPi, -0.5235988f, 0.5235988f, kMathHalfPi, 2.6179938f};

namespace {

// The modifier word's nibbles that switch section effects on.
constexpr int kNibbleLaneColours = 5;
constexpr int kNibbleColourEffects = 7;
constexpr int kNibbleMirror = 10;

PlaySectionHooks g_section_hooks = {};

// Without the hook the word is 0, so no option is on. While the special overlay runs, only the
// bits in kVisualOptionOverlayMask stay, which is why the other functions read the options through
// here.
uint32_t masked_options() {
  uint32_t w = g_section_hooks.visual_options ? g_section_hooks.visual_options() : 0;
  if (g_section_hooks.special_overlay_running && g_section_hooks.special_overlay_running())
    w &= kVisualOptionOverlayMask;
  return w;
}
bool option(uint32_t bit) { return bit < 32 && ((masked_options() >> bit) & 1u); }
bool modifier_on(int nibble) { return play_modifier_nibble(g_play.play_modifiers, nibble) != 0; }
bool blocked(SectionBlock block) { return (g_play_sections.blocks & block) != 0; }

// Shuffles 0..4 by swapping each place with itself or a later one, then packs lane k into bits 3k
// to 3k+2. The unshuffled order 0,1,2,3,4 packs to 8 + 128 + 1536 + 16384 = 18056.
uint16_t random_lane_order(RandState* rand, uint8_t out[5]) {
  for (uint8_t i = 0; i < 5; i++) out[i] = i;
  for (uint32_t i = 0; i < 4; i++) {
    const uint32_t off = rand_next(rand) % (5 - i);
    if (off) {
      const uint8_t t = out[i];
      out[i] = out[i + off];
      out[i + off] = t;
    }
  }
  uint16_t w = 0;
  for (uint32_t k = 0; k < 5; k++) w |= uint16_t(out[k] << (3 * k));
  return w;
}
uint32_t lane_at(uint16_t order, uint32_t third_index) { return (order >> (3 * third_index)) & 7u; }
uint32_t hue_at(uint16_t word, uint32_t third_index) { return (word >> (4 * third_index)) & 15u; }

float clamp_amount(float x_value) {
  if (!(x_value >= 0.0f)) x_value = 0.0f;
  return x_value > 1.0f ? 1.0f : x_value;
}

// The reverb of the power tint: deeper as the power runs low; the plain
// route without it.
void set_power_reverb(bool on, float amount) {
  if (on)
    snd_set_reverb(true, 2, 800.0f - 800.0f * amount, 4.0f - 3.0f * amount);
  else
    snd_set_reverb(false, 1, 24000.0f, 1.0f);
}

void release_power_tint() {
  gfx_release_power_tint();
  set_power_reverb(false, 0.0f);
}

// The step's look: palette colours for view slot 1, their complements (same
// luminance, hue turned half way) for slot 2, the section colour at
// luminance one half.
SectionLook look_of(const SectionColourStep& step) {
  SectionLook look = {};
  const Vec4 a = kSectionPalette[step.colour_a & 7];
  const Vec4 b = kSectionPalette[step.colour_b & 7];
  look.tint_a[0] = a;
  look.tint_b[0] = b;
  Mat34 turn;
  mat34_colour_hue(&turn, Vec4{std::sin(kMathPi), std::cos(kMathPi), 0, 0});
  look.tint_a[1] = mat34_transform_point(turn, a);
  look.tint_b[1] = mat34_transform_point(turn, b);
  const float k = 0.5f / colour_luminance(b);
  look.section_colour = {b.x * k, b.y * k, b.z * k, 0.0f};
  // A 4-bit field can hold up to 15, so the remainder keeps the index inside the twelve angles.
  for (uint32_t i = 0; i < 4; i++) look.scene_hue_angles[i] = kSceneHueAngles[hue_at(step.scene_hues, i) % 12];
  look.screen_hue = kSectionHueAngles[step.section_hue % 6];
  return look;
}

}  // namespace

bool play_saved_timeline_option() { return g_section_hooks.timeline_option && g_section_hooks.timeline_option(); }

void play_set_section_hooks(const PlaySectionHooks* hooks) { g_section_hooks = hooks ? *hooks : PlaySectionHooks{}; }

bool play_visual_option_enabled(uint32_t bit) { return option(bit); }

uint32_t play_visual_options() { return masked_options(); }

// Either the option or the modifier nibble asks for the effects, but the power tint option and the
// block bit each override both.
bool play_colour_effects_enabled() {
  const bool wanted = option(VISUAL_OPTION_COLOUR_EFFECTS) || modifier_on(kNibbleColourEffects);
  return wanted && !option(VISUAL_OPTION_POWER_TINT) && !blocked(kSectionBlockColourEffects);
}

bool play_lane_colours_forced() {
  return option(VISUAL_OPTION_LANE_COLOURS) || modifier_on(kNibbleLaneColours);
}

bool play_power_reverb_active() {
  return option(VISUAL_OPTION_POWER_TINT) && !blocked(kSectionBlockPowerReverb);
}

// The current index is held to the last step in case it lies past the count.
int32_t play_get_visual_style() {
  const SectionSchedule& s = g_play_sections;
  if (!play_colour_effects_enabled() || !s.steps || s.count == 0) return -1;
  return s.steps[s.current < s.count ? s.current : s.count - 1].lane_order;
}

// Seconds times rows per second gives rows, divided by rows per beat gives beats, and a quarter of
// that is the steps: 120 s at 8 rows a second and 4 rows a beat is 240 beats, so 60 steps. A part
// step is rounded up.
uint32_t play_alloc_section_steps(float length, float rows_per_second, float beat_length) {
  SectionSchedule& s = g_play_sections;
  // One step per four beats, at least one, never more than the most.
  const float steps = std::ceil(length * rows_per_second / beat_length * 0.25f);
  uint32_t count = 1;
  // Compared as floats before the cast, since converting a float too large for uint32_t is
  // undefined; infinity also ends here.
  if (steps >= float(kSectionStepMax))
    count = kSectionStepMax;
  else if (steps > 1.0f)  // NaN and below-one counts stay 1
    count = uint32_t(steps);
  s.steps = static_cast<SectionColourStep*>(arena_alloc(count * sizeof(SectionColourStep), 8));
  std::memset(s.steps, 0, count * sizeof(SectionColourStep));
  s.count = count;
  s.current = 0;
  return count;
}

// The same seed and step count give the same schedule, as long as the order of the draws below is
// kept: each draw moves the one generator on.
void play_generate_section_steps(uint32_t seed) {
  SectionSchedule& s = g_play_sections;
  RandState r;
  rand_seed_taus88(seed, &r);
  if (s.steps && s.count) {
    uint8_t lanes[5];
    SectionColourStep& first = s.steps[0];
    first.lane_order = random_lane_order(&r, lanes);
    first.scene_hues = 0;
    for (uint32_t k = 0; k < 4; k++) first.scene_hues |= uint16_t((rand_next(&r) % 12) << (4 * k));
    first.colour_a = uint8_t(rand_next(&r) & 7);
    first.colour_b = uint8_t(rand_next(&r) & 7);
    first.section_hue = uint8_t(rand_next(&r) % 6);
    for (uint32_t i = 1; i < s.count; i++) {
      const SectionColourStep& prev = s.steps[i - 1];
      SectionColourStep& cur = s.steps[i];
      bool found = false;
      for (int tries = 0; tries < 3 && !found; tries++) {
        const uint16_t order = random_lane_order(&r, lanes);
        found = true;
        for (uint32_t k = 0; k < 5; k++) found = found && lane_at(order, k) != lane_at(prev.lane_order, k);
        if (found) cur.lane_order = order;
      }
      if (!found) {
        // A rotation by 1..4 moves every lane of a permutation.
        const uint32_t rot = rand_next(&r) & 3;
        // With rot 0 the previous order 0,1,2,3,4 becomes 1,2,3,4,0.
        uint16_t order = 0;
        for (uint32_t k = 0; k < 5; k++) order |= uint16_t(lane_at(prev.lane_order, (k + rot + 1) % 5) << (3 * k));
        cur.lane_order = order;
      }
      cur.scene_hues = 0;
      for (uint32_t k = 0; k < 4; k++) {
        // Eleven other values remain, so the redraw loop ends, though the number of draws it uses
        // varies.
        uint32_t v;
        do v = rand_next(&r) % 12;
        while (v == hue_at(prev.scene_hues, k));
        cur.scene_hues |= uint16_t(v << (4 * k));
      }
      do cur.colour_a = uint8_t(rand_next(&r) & 7);
      while (cur.colour_a == prev.colour_a);
      do cur.colour_b = uint8_t(rand_next(&r) & 7);
      while (cur.colour_b == prev.colour_b);
      do cur.section_hue = uint8_t(rand_next(&r) % 6);
      while (cur.section_hue == prev.section_hue);
    }
  }
  s.position_override = -1.0f;
  s.current = 0;
}

void play_reset_section_colours() {
  gfx_set_mirror(false);
  gfx_clear_section_look();
  release_power_tint();
}

// Row 32 at 4 rows a beat is position 32, eight beats in, which play_apply_section_colours turns
// into step 2. The negated test also sends a NaN beat length to 0.
float play_section_position(float rows, float rows_per_beat) {
  if (!(rows_per_beat > 0.0f)) return 0.0f;
  return 4.0f * rows / rows_per_beat;
}

void play_refresh_colour_options() {
  const int32_t style = play_get_visual_style();
  g_play_colour_options = PlayColourOptions{style >= 0, style >= 0 ? uint32_t(style) : 0u,
                                            option(VISUAL_OPTION_POWER_TINT), play_lane_colours_forced()};
}

void play_apply_section_colours(float position, float power_amount) {
  SectionSchedule& s = g_play_sections;
  if (!s.steps || s.count == 0) {  // no schedule: nothing applied but the lanes' colour options
    play_refresh_colour_options();
    return;
  }

  float t = position;
  // The override is used up by one call: it replaces the position here and is set back to -1, so
  // the next call follows the song again.
  if (s.position_override >= 0.0f) {
    t = s.position_override;
    s.position_override = -1.0f;
  }
  // floor(t / 16) as round-to-nearest of 2 t / 16 - 0.5, halved.
  float half = 2.0f * t * 0.0625f - 0.5f;
  // NaN and huge values are brought into range first, because lrintf gives no specified result for
  // them. Position 40 gives 4.5, rounded to even 4, halved to step 2; position 15 gives 1.375,
  // rounded to 1, halved to step 0.
  if (!(half > -1.0e9f)) half = -1.0e9f;
  if (half > 1.0e9f) half = 1.0e9f;
  int64_t index = std::lrintf(half) >> 1;
  if (index > int64_t(s.count) - 1) index = int64_t(s.count) - 1;
  if (index < 0) index = 0;
  // Stored before the colour options are refreshed at the end, since those read the lane order
  // through this index.
  s.current = uint32_t(index);

  if (play_colour_effects_enabled())
    gfx_set_section_look(look_of(s.steps[s.current]));
  else
    gfx_clear_section_look();

  if (option(VISUAL_OPTION_POWER_TINT))
    play_apply_power_tint(power_amount);
  else
    release_power_tint();

  gfx_set_mirror(option(VISUAL_OPTION_MIRROR) || modifier_on(kNibbleMirror));
  play_refresh_colour_options();
}

// Full power gives a tint of 0.5 and no power 1.0. The tint is set even when its reverb is
// blocked; the reverb call then selects the plain route.
void play_apply_power_tint(float power_amount) {
  const float x = clamp_amount(power_amount);
  gfx_set_power_tint(1.0f - 0.5f * x);
  set_power_reverb(play_power_reverb_active(), x);
}

void play_apply_power_reverb(float power_amount, float* out_gain_a, float* out_gain_b) {
  const bool on = play_power_reverb_active();
  set_power_reverb(on, clamp_amount(power_amount));
  if (out_gain_a) *out_gain_a = on ? 0.8f : 1.0f;
  if (out_gain_b) *out_gain_b = 1.0f;
}
