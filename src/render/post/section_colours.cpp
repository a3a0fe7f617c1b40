/*
 * Turns a section's look and the power tint into renderer state. Both effects take the same path:
 * a neutral adjustment is altered in a few fields, converted to a 3x4 matrix and installed as a
 * colour layer under its own id, so one can be set or released without touching the other. The
 * section look also drives the tint sets and is kept in a global for later readers.
 */
#include "render/post/section_colours.h"

#include "core/math/colour_matrix.h"
#include "core/math/scalar.h"
#include "render/frame/params.h"
#include "render/lighting/tint_sets.h"
#include "render/post/colour_lut.h"

SectionLook g_gfx_section_look = {{}, {}, {}, {1, 1, 1, 0}, 0.0f};

namespace {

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
  // An exponent of 1 leaves a value as it is, so the layer's work is the matrix alone.
  payload.input_exponent = payload.output_exponent = 1.0f;
  const ColourLayerParams params = {weight, 1.0f, 0.0f, {}};
  gfx_set_colour_layer(params, id, GFX_COLOUR_LAYER_MATRIX, &payload, sizeof payload);
}

// The empty initialiser zeroes each field, so the factors have to be raised to 1 by hand and the
// matrix set to identity; hue stays 0.
ColourAdjustParams neutral_adjust() {
  ColourAdjustParams p = {};
  p.saturation = p.contrast = p.post_contrast = 1.0f;
  for (float& s : p.scale) s = 1.0f;
  p.matrix.r[0] = {1, 0, 0, 0};
  p.matrix.r[1] = {0, 1, 0, 0};
  p.matrix.r[2] = {0, 0, 1, 0};
  return p;
}

}  // namespace

void gfx_set_section_look(const SectionLook& look) {
  g_gfx_section_look = look;
  gfx_set_tint_colours_by_luminance(look.tint_a[0], look.tint_b[0], 1);
  gfx_set_tint_colours_by_luminance(look.tint_a[1], look.tint_b[1], 2);
  ColourAdjustParams adjust = neutral_adjust();
  adjust.hue = math_wrap_angle(look.screen_hue);
  adjust.saturation = 1.5f;
  set_matrix_layer(kSectionColourLayer, 1.0f, adjust);
}

void gfx_clear_section_look() {
  gfx_clear_tint_sets();
  // Has to stay equal to the global's initialiser, so that a cleared look and one never set read
  // the same.
  g_gfx_section_look = SectionLook{{}, {}, {}, {1, 1, 1, 0}, 0.0f};
  gfx_release_colour_layer(kSectionColourLayer);
}

void gfx_set_power_tint(float weight) {
  g_gfx_colour_lut.countdown = 1;  // the table runs this frame without the video flag
  ColourAdjustParams adjust = neutral_adjust();
  adjust.saturation = 0.0f;
  adjust.post_contrast = 2.0f;
  for (float& c : adjust.scale) c = 1.75f;
  set_matrix_layer(kPowerTintLayer, weight, adjust);
}

void gfx_release_power_tint() { gfx_release_colour_layer(kPowerTintLayer); }

void gfx_set_mirror(bool on) { g_gfx_mirror_flag = on ? 1 : 0; }
