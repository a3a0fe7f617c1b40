/*
 * Turns one tint amount from 0 to 1 into bloom, tint set and colour layer settings.
 * fx_set_play_tint clamps the amount, stores it for fx_power_tint_amount and passes it on to each
 * of them. The other functions read the play view and bring its values into range.
 */
#include "fx/effects/power_tint.h"

#include <cmath>
#include <cstring>

#include "core/math/colour_matrix.h"
#include "core/math/mat34.h"
#include "fx/play_view.h"
#include "render/lighting/tint_sets.h"
#include "render/post/bloom.h"
#include "render/post/colour_lut.h"
#include "render/post/screen_effect.h"

namespace {

// The tint's colour correction: saturation doubled, a little more contrast
// and gain.
constexpr ColourAdjustParams pt_adjust() {
  ColourAdjustParams p{};
  p.hue = 0.0f;
  p.saturation = 2.0f;
  p.contrast = 1.0f;
  p.post_contrast = 1.1f;
  p.scale[0] = p.scale[1] = p.scale[2] = 1.2f;
  return p;
}

}  // namespace

float g_fx_power_tint_amount = 0.0f;

float fx_power_tint_amount() { return g_fx_power_tint_amount; }

float fx_play_power_tint(const PlayView& view) {
  const float t = view.power_tint;
  // Infinity counts as invalid and gives 0, not 1.
  return std::isfinite(t) ? std::fmin(std::fmax(t, 0.0f), 1.0f) : 0.0f;
}

float fx_play_envelope_band(const PlayView& view, int32_t band) {
  if (band < 0 || band >= kPlayViewMusicValues) return 0.0f;
  const float v = view.music_values[band];
  return std::isfinite(v) ? std::fmin(std::fmax(v, 0.0f), 1.0f) : 0.0f;
}

int32_t fx_play_lane_count(const PlayView& view) {
  const int32_t n = view.lane_count;
  return n < 0 ? 0 : n > 5 ? 5 : n;
}

// Uses the lane itself unless the view supplies colours. A slot out of range reads the last
// column, and the result wraps into 0 to 4: 7 gives 2 and -1 gives 4.
int32_t fx_play_lane_colour_index(const PlayView& view, int32_t lane, int32_t slot) {
  int32_t k = lane;
  if (view.lane_colours_given && lane >= 0 && lane < kPlayViewLanes) {
    const int32_t column = slot >= 0 && slot < kPlayViewColourSlots - 1 ? slot : kPlayViewColourSlots - 1;
    k = view.lane_colours[lane][column];
  }
  // Palette indices past the five copies pick a copy all the same.
  return ((k % 5) + 5) % 5;
}

void fx_set_play_tint(float time) {
  if (!std::isfinite(time)) time = 0.0f;
  time = std::fmin(std::fmax(time, 0.0f), 1.0f);
  g_fx_power_tint_amount = time;
  gfx_set_bloom_factors(1.0f, 0.0f);
  gfx_set_bloom_block_entry(1, 1.0f + 0.2f * time);
  gfx_set_bloom_block_entry(4, 1.0f);
  gfx_set_bloom_block_entry(10, 1.0f + 0.2f * time);
  fx_set_tint_set_darkening(time);
  ColourLayerParams params{};
  params.weight = time;
  params.gain = 1.0f;
  params.gain2 = 0.0f;
  const float extra[2] = {INFINITY, 0.0f};
  std::memcpy(params.extra, extra, sizeof extra);
  // Built once, on the first call.
  static const ColourAdjustParams kAdjust = pt_adjust();
  Mat34 m;
  mat34_colour_adjust(kAdjust, &m);
  ColourMatrixPayload payload{};
  // Copies x, y, z and w of each row in one go, so it relies on the four lying side by side.
  for (int r = 0; r < 3; ++r) std::memcpy(payload.rows[r], &m.r[r].x, 4 * sizeof(float));
  payload.input_exponent = 1.0f;
  payload.output_exponent = 1.0f;
  gfx_set_colour_layer(params, kPowerTintColourLayer, 1, &payload, sizeof payload);
}

void fx_set_tint_set_darkening(float time) {
  // While a screen effect is current, the darkening is dropped and the sets go back to full white.
  // Otherwise an amount of 0.5 gives 0.75 for the colour and 0.5 for the fourth component.
  const float a = g_screen_effect.control.current_kind < 0 ? time : 0.0f;
  const Vec4 colour{1.0f - 0.5f * a, 1.0f - 0.5f * a, 1.0f - 0.5f * a, 1.0f - a};
  gfx_set_tint_set_a_colour(colour);
  gfx_set_tint_set_b_colour(colour);
}

void fx_clear_power_tint() {
  // The order matters: setting the tint to 0 writes the colour layer again, so the release has to
  // come last.
  fx_set_play_tint(0.0f);
  gfx_release_colour_layer(kPowerTintColourLayer);
}
