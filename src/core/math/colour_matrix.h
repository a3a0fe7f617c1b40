// Colour matrices: a Mat34 acting on an (r, g, b) column, its translation an
// added offset (out = R c + t). Hue rotation, saturation and contrast are
// built about the luminance weights (0.3086, 0.6094, 0.0820), so that hue
// and saturation changes keep a colour's luminance and keep greys grey.
#pragma once
#include "core/math/mat34.h"
#include "core/math/vec4.h"

// One colour grading record: hue, saturation, two contrasts, gain, offset and
// an extra matrix. The neutral record is (0, 1, 1, 1), gain 1, offset 0, the
// identity.
struct alignas(16) ColourAdjustParams {
  float hue;            // radians
  float saturation;     // factor
  float contrast;       // applied first
  float post_contrast;  // applied last
  float scale[3];       // per-channel gain
  float offset[3];      // added colour
  float spare[2];       // neither blended, compared nor read
  Mat34 matrix;         // applied after the first contrast by the premul variant
};
static_assert(sizeof(ColourAdjustParams) == 96);

// lum(c) = 0.3086 r + 0.6094 g + 0.0820 b.
float colour_luminance(const Vec4& colour);

// Linear part L + cos (I - L) + sin K: a hue turn that keeps luminance and
// greys; lane 0 of sc is the sine, lane 1 the cosine. Translation 0.
void mat34_colour_hue(Mat34* out, const Vec4& sc);
// The hue matrix times (1, 0, 0): its first column in lanes 0-2.
Vec4 vec4_colour_hue_red(float sine, float cosine);
// (1 - s) L + s I; translation 0. s is read from lane 0.
void mat34_colour_saturation(Mat34* out, const Vec4& saturation);
// k (c - 0.5) + 0.5 about mid-grey. k is read from lane 0.
void mat34_colour_contrast(Mat34* out, const Vec4& factor);
// Linear part diag(scale) S(s) H(angle); translation 0. scale is (r, g, b).
void mat34_colour_hue_sat_scale(float sine, float cosine, float saturation, Mat34* out, const float scale[3]);
// k2 (diag(scale) S H (k1 (c - 0.5) + 0.5) + offset - 0.5) + 0.5.
void mat34_colour_adjust(const ColourAdjustParams& params, Mat34* out);
// As mat34_colour_adjust with the record's matrix (linear part) applied
// between the first contrast and the hue.
void mat34_colour_adjust_premul(const ColourAdjustParams& params, Mat34* out);
// Every compared field within 2^-10 of neutral: the four factors, gain,
// offset and the linear part of the matrix.
bool colour_adjust_is_neutral(const ColourAdjustParams& params);
// out = b (1 - t) + a t for the factors, gain, offset and all of the matrix;
// spare is not written.
void colour_adjust_lerp(const ColourAdjustParams& first, const ColourAdjustParams& second, float amount, ColourAdjustParams* out);
// out = neutral (1 - t) + p t field by field (the matrix toward the identity
// with zero translation); spare is not written.
void colour_adjust_lerp_neutral(const ColourAdjustParams& params, ColourAdjustParams* out, float amount);
// For each word w: the hue-turned red of angle w scale + offset, divided by
// its luminance, so every output has luminance 1. Scale and offset are read
// from lane 0. Lane 3 of the outputs is undefined.
void vec4_colour_hue_rotate_array(int count, Vec4* out, const uint32_t* words, const Vec4& scale,
                                  const Vec4& offset);
