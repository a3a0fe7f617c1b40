#include "render/post/section_colours.h"

#include <cmath>
#include <cstring>

#include "audio/reverb_route.h"
#include "core/colour_matrix.h"
#include "core/math_scalar.h"
#include "core/random.h"
#include "data_tables/visual_options.h"
#include "render/post/colour_lut.h"
#include "render/frame/params.h"

SectionColourState g_gfx_section_colours = {nullptr, 0, 0, {}, {1, 1, 1, 0}, -1.0f};

const Vec4 kSectionPalette[8] = {{1, 0, 0, 0},     {1, 0, 0.75f, 0}, {0.5f, 0, 1, 0}, {0, 0.25f, 1, 0},
                                 {0, 1, 1, 0},     {1, 0.75f, 0, 0}, {0.5f, 1, 0, 0}, {0, 1, 0.25f, 0}};
const float kSceneHueAngles[12] = {-2.6179938f, -2.0943951f, -1.5707964f, -1.0471976f, -0.5235988f, 0.0f,
                                   0.5235988f,  1.0471976f,  1.5707964f,  2.0943951f,  2.6179938f,  3.1415927f};
const float kSectionHueAngles[6] = {-2.6179938f, -1.5707964f, -0.5235988f, 0.5235988f, 1.5707964f, 2.6179938f};

namespace {

GfxSectionHooks g_section_hooks = {};
SectionColourStep g_section_step_store[kSectionStepMax];

uint32_t raw_options() { return g_section_hooks.visual_options ? g_section_hooks.visual_options() : 0; }
uint32_t masked_options() {
  uint32_t w = raw_options();
  if (g_section_hooks.special_overlay_running && g_section_hooks.special_overlay_running())
    w &= kVisualOptionOverlayMask;
  return w;
}
uint64_t play_modifiers() { return g_section_hooks.play_modifiers ? g_section_hooks.play_modifiers() : 0; }
uint8_t play_flags() { return g_section_hooks.play_flags ? g_section_hooks.play_flags() : 0; }
bool option(uint32_t bit) { return bit < 32 && ((masked_options() >> bit) & 1u); }

// A three-word generator seeded from one word of the play generator.
struct SectionRand {
  RandState state;
  uint32_t next() { return rand_next(&state); }
};

uint16_t random_lane_order(SectionRand& r, uint8_t out[5]) {
  for (uint8_t i = 0; i < 5; i++) out[i] = i;
  for (uint32_t i = 0; i < 4; i++) {
    const uint32_t off = r.next() % (5 - i);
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
uint32_t lane_at(uint16_t order, uint32_t k) { return (order >> (3 * k)) & 7u; }
uint32_t hue_at(uint16_t word, uint32_t k) { return (word >> (4 * k)) & 15u; }

void release_power_tint() {
  gfx_release_colour_layer(kPowerTintLayer);
  snd_set_reverb(1, 24000.0f, 1.0f);
}

void set_matrix_layer(uint32_t id, float weight, const ColourAdjustParams& adjust) {
  Mat34 m;
  mat34_colour_adjust(adjust, &m);
  ColourMatrixPayload payload = {};
  for (int r = 0; r < 3; r++) {
    payload.rows[r][0] = m.r[r].x;
    payload.rows[r][1] = m.r[r].y;
    payload.rows[r][2] = m.r[r].z;
    payload.rows[r][3] = m.r[r].w;
  }
  payload.input_exponent = payload.output_exponent = 1.0f;
  const ColourLayerParams params = {weight, 1.0f, 0.0f, {}};
  gfx_set_colour_layer(params, id, GFX_COLOUR_LAYER_MATRIX, &payload, sizeof payload);
}

ColourAdjustParams neutral_adjust() {
  ColourAdjustParams p = {};
  p.saturation = p.contrast = p.post_contrast = 1.0f;
  for (float& s : p.scale) s = 1.0f;
  p.matrix.r[0] = {1, 0, 0, 0};
  p.matrix.r[1] = {0, 1, 0, 0};
  p.matrix.r[2] = {0, 0, 1, 0};
  return p;
}

void clear_section_look() {
  SectionColourState& s = g_gfx_section_colours;
  if (g_section_hooks.clear_tint_sets) g_section_hooks.clear_tint_sets();
  s.section_colour = {1, 1, 1, 0};
  for (float& a : s.scene_hue_angles) a = 0.0f;
  gfx_release_colour_layer(kSectionColourLayer);
}

}  // namespace

void gfx_set_section_hooks(const GfxSectionHooks* hooks) { g_section_hooks = hooks ? *hooks : GfxSectionHooks{}; }

bool gfx_visual_option_enabled(uint32_t bit) { return option(bit); }

bool gfx_colour_effects_enabled() {
  const bool wanted = option(VISUAL_OPTION_COLOUR_EFFECTS) || ((play_modifiers() >> 28) & 0xF) != 0;
  return wanted && !option(VISUAL_OPTION_POWER_TINT) && !(play_flags() & 0x80);
}

bool gfx_lane_colours_forced() {
  return option(VISUAL_OPTION_LANE_COLOURS) || ((play_modifiers() >> 20) & 0xF) != 0;
}

bool gfx_power_reverb_active() { return option(VISUAL_OPTION_POWER_TINT) && !(play_flags() & 0x08); }

int32_t gfx_get_visual_style() {
  const SectionColourState& s = g_gfx_section_colours;
  if (!gfx_colour_effects_enabled() || !s.steps || s.count == 0) return -1;
  return s.steps[s.current < s.count ? s.current : s.count - 1].lane_order;
}

uint32_t gfx_alloc_section_colour_steps() {
  SectionColourState& s = g_gfx_section_colours;
  float length = 0.0f, rows = 0.0f, beat = 0.0f;
  if (g_section_hooks.song_timing) g_section_hooks.song_timing(&length, &rows, &beat);
  // One step per four beats, at least one, never past the store.
  const float steps = std::ceil(length * rows / beat * 0.25f);
  uint32_t count = 1;
  if (steps >= float(kSectionStepMax))
    count = kSectionStepMax;
  else if (steps > 1.0f)  // NaN and below-one counts stay 1
    count = uint32_t(steps);
  std::memset(g_section_step_store, 0, count * sizeof(SectionColourStep));
  s.steps = g_section_step_store;
  s.count = count;
  s.current = 0;
  return count;
}

void gfx_generate_section_colour_steps() {
  SectionColourState& s = g_gfx_section_colours;
  SectionRand r;
  rand_seed_taus88(g_section_hooks.play_rand ? g_section_hooks.play_rand() : 0, &r.state);
  if (s.steps && s.count) {
    uint8_t lanes[5];
    SectionColourStep& first = s.steps[0];
    first.lane_order = random_lane_order(r, lanes);
    first.scene_hues = 0;
    for (uint32_t k = 0; k < 4; k++) first.scene_hues |= uint16_t((r.next() % 12) << (4 * k));
    first.colour_a = uint8_t(r.next() & 7);
    first.colour_b = uint8_t(r.next() & 7);
    first.section_hue = uint8_t(r.next() % 6);
    for (uint32_t i = 1; i < s.count; i++) {
      const SectionColourStep& prev = s.steps[i - 1];
      SectionColourStep& cur = s.steps[i];
      bool found = false;
      for (int tries = 0; tries < 3 && !found; tries++) {
        const uint16_t order = random_lane_order(r, lanes);
        found = true;
        for (uint32_t k = 0; k < 5; k++) found = found && lane_at(order, k) != lane_at(prev.lane_order, k);
        if (found) cur.lane_order = order;
      }
      if (!found) {
        // A rotation by 1..4 moves every lane of a permutation.
        const uint32_t rot = r.next() & 3;
        uint16_t order = 0;
        for (uint32_t k = 0; k < 5; k++) order |= uint16_t(lane_at(prev.lane_order, (k + rot + 1) % 5) << (3 * k));
        cur.lane_order = order;
      }
      cur.scene_hues = 0;
      for (uint32_t k = 0; k < 4; k++) {
        uint32_t v;
        do v = r.next() % 12;
        while (v == hue_at(prev.scene_hues, k));
        cur.scene_hues |= uint16_t(v << (4 * k));
      }
      do cur.colour_a = uint8_t(r.next() & 7);
      while (cur.colour_a == prev.colour_a);
      do cur.colour_b = uint8_t(r.next() & 7);
      while (cur.colour_b == prev.colour_b);
      do cur.section_hue = uint8_t(r.next() % 6);
      while (cur.section_hue == prev.section_hue);
    }
  }
  s.position_override = -1.0f;
  s.current = 0;
  for (float& a : s.scene_hue_angles) a = 0.0f;
}

void gfx_reset_section_colours() {
  g_gfx_mirror_flag = 0;
  clear_section_look();
  release_power_tint();
}

void gfx_apply_section_colours() {
  SectionColourState& s = g_gfx_section_colours;
  if (!s.steps || s.count == 0) return;  // no schedule: nothing applied

  float t;
  if (s.position_override >= 0.0f) {
    t = s.position_override;
    s.position_override = -1.0f;
  } else {
    t = g_section_hooks.song_position ? g_section_hooks.song_position() : 0.0f;
  }
  // floor(t / 16) as round-to-nearest of 2 t / 16 - 0.5, halved.
  float half = 2.0f * t * 0.0625f - 0.5f;
  if (!(half > -1.0e9f)) half = -1.0e9f;
  if (half > 1.0e9f) half = 1.0e9f;
  int64_t index = std::lrintf(half) >> 1;
  if (index > int64_t(s.count) - 1) index = int64_t(s.count) - 1;
  if (index < 0) index = 0;
  s.current = uint32_t(index);

  if (gfx_colour_effects_enabled()) {
    const SectionColourStep& step = s.steps[s.current];
    const Vec4 a = kSectionPalette[step.colour_a & 7];
    const Vec4 b = kSectionPalette[step.colour_b & 7];
    if (g_section_hooks.set_tint_colours) g_section_hooks.set_tint_colours(1, a, b);
    Mat34 turn;
    mat34_colour_hue(&turn, Vec4{std::sin(3.1415927f), std::cos(3.1415927f), 0, 0});
    const Vec4 ra = mat34_transform_point(turn, a);
    const Vec4 rb = mat34_transform_point(turn, b);
    if (g_section_hooks.set_tint_colours) g_section_hooks.set_tint_colours(2, ra, rb);
    const float k = 0.5f / colour_luminance(b);
    s.section_colour = {b.x * k, b.y * k, b.z * k, 0.0f};
    for (uint32_t i = 0; i < 4; i++) s.scene_hue_angles[i] = kSceneHueAngles[hue_at(step.scene_hues, i) % 12];
    ColourAdjustParams adjust = neutral_adjust();
    adjust.hue = math_wrap_angle(kSectionHueAngles[step.section_hue % 6]);
    adjust.saturation = 1.5f;
    set_matrix_layer(kSectionColourLayer, 1.0f, adjust);
  } else {
    clear_section_look();
  }

  if (option(VISUAL_OPTION_POWER_TINT))
    gfx_apply_power_tint();
  else
    release_power_tint();

  g_gfx_mirror_flag = (option(VISUAL_OPTION_MIRROR) || ((play_modifiers() >> 40) & 0xF) != 0) ? 1 : 0;
}

void gfx_apply_power_tint() {
  float x = g_section_hooks.power_tint_amount ? g_section_hooks.power_tint_amount() : 0.0f;
  if (!(x >= 0.0f)) x = 0.0f;
  if (x > 1.0f) x = 1.0f;
  g_gfx_colour_lut.countdown = 1;  // the table runs this frame without the video flag
  ColourAdjustParams adjust = neutral_adjust();
  adjust.saturation = 0.0f;
  adjust.post_contrast = 2.0f;
  for (float& c : adjust.scale) c = 1.75f;
  set_matrix_layer(kPowerTintLayer, 1.0f - 0.5f * x, adjust);
  if (gfx_power_reverb_active())
    snd_set_reverb(2, 800.0f - 800.0f * x, 4.0f - 3.0f * x);
  else
    snd_set_reverb(1, 24000.0f, 1.0f);
}

void gfx_apply_power_reverb(float* out_gain_a, float* out_gain_b) {
  float a = 1.0f, b = 1.0f;
  if (gfx_power_reverb_active()) {
    a = 0.8f;
    float x = g_section_hooks.power_tint_amount ? g_section_hooks.power_tint_amount() : 0.0f;
    if (!(x >= 0.0f)) x = 0.0f;
    if (x > 1.0f) x = 1.0f;
    snd_set_reverb(2, 800.0f - 800.0f * x, 4.0f - 3.0f * x);
  } else {
    snd_set_reverb(1, 24000.0f, 1.0f);
  }
  if (out_gain_a) *out_gain_a = a;
  if (out_gain_b) *out_gain_b = b;
}
