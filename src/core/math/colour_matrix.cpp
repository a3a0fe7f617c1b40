/*
 * Builds the matrices of a colour grade, blends grading records and computes batches of hue-turned
 * reds. colour_adjust chains the parts in a fixed order: first contrast, optional extra matrix,
 * hue, saturation, gain, offset, second contrast. The hue and saturation parts rest on the same
 * luminance weights, which is what lets them be combined without shifting greys. The batch routine
 * repeats the first column of the hue matrix in SSE form, so a change to the hue formula has to be
 * made in each place that spells it out.
 */
#include "core/math/colour_matrix.h"

#include "core/math/scalar.h"
#include "core/math/trig.h"
#include "core/math/vec4_simd.h"

using namespace simd;

namespace {

// The weights add up to 1, so the luminance of a grey is the grey value itself.
constexpr float kLumR = 0.3086f;
constexpr float kLumG = 0.6094f;
constexpr float kLumB = 0.0820f;

// The sine part of the hue turn; rows sum to 0 and lum of each column is 0.
constexpr float kHueSine[3][3] = {
    {0.3044945f, 0.4465227f, -0.7510172f},
    {-0.2728557f, -0.1308276f, 0.4036833f},
    {0.8818448f, -0.7081778f, -0.1736670f},
};
constexpr float kLum[3] = {kLumR, kLumG, kLumB};

constexpr float kNeutralTolerance = 0.0009765625f;

// amount is the weight of first, so 1 returns first and 0 returns second: lerp(2, 4, 0.25) is 4 *
// 0.75 + 2 * 0.25 = 3.5.
float lerp(float first, float second, float amount) { return second * (1.0f - amount) + first * amount; }

}  // namespace

float colour_luminance(const Vec4& colour) { return kLumR * colour.x + kLumG * colour.y + kLumB * colour.z; }

void mat34_colour_hue(Mat34* out, const Vec4& sc) {
  const float s = sc.x, c = sc.y;
  for (int i = 0; i < 3; ++i) {
    float* row = &out->r[i].x;
    for (int j = 0; j < 3; ++j) {
      const float identity = i == j ? 1.0f : 0.0f;
      // With sine 0 and cosine 1 the luminance terms cancel and the identity remains.
      row[j] = kLum[j] + c * (identity - kLum[j]) + s * kHueSine[i][j];
    }
    row[3] = 0.0f;
  }
}

// Must agree with column 0 of mat34_colour_hue, which is why the sine terms walk down the rows of
// kHueSine. A zero angle gives (1, 0, 0).
Vec4 vec4_colour_hue_red(float sine, float cosine) {
  return Vec4{kLumR + cosine * (1.0f - kLumR) + sine * kHueSine[0][0], kLumR - cosine * kLumR + sine * kHueSine[1][0],
              kLumR - cosine * kLumR + sine * kHueSine[2][0], 0.0f};
}

void mat34_colour_saturation(Mat34* out, const Vec4& saturation) {
  const float k = saturation.x;
  for (int i = 0; i < 3; ++i) {
    float* row = &out->r[i].x;
    // k = 0 gives grey, 1 the identity and more than 1 stronger colour. For k = 0.5 the first
    // diagonal entry is 0.1543 + 0.5 = 0.6543.
    for (int j = 0; j < 3; ++j) row[j] = (1.0f - k) * kLum[j] + (i == j ? k : 0.0f);
    row[3] = 0.0f;
  }
}

void mat34_colour_contrast(Mat34* out, const Vec4& factor) {
  const float f = factor.x;
  // This translation keeps 0.5 fixed: f = 2 gives t = -0.5, so 0.75 goes to 1 and 0.25 to 0.
  const float t = 0.5f - 0.5f * f;
  out->r[0] = Vec4{f, 0.0f, 0.0f, t};
  out->r[1] = Vec4{0.0f, f, 0.0f, t};
  out->r[2] = Vec4{0.0f, 0.0f, f, t};
}

void mat34_colour_hue_sat_scale(float sine, float cosine, float saturation, Mat34* out, const float scale[3]) {
  Mat34 hue, sat;
  mat34_colour_hue(&hue, Vec4{sine, cosine, 0.0f, 0.0f});
  mat34_colour_saturation(&sat, Vec4{saturation, saturation, saturation, saturation});
  mat34_premul_rot(sat, hue, out);
  for (int i = 0; i < 3; ++i) {
    // Scaling whole rows applies the gain to the output channels, after hue and saturation.
    store(&out->r[i], mul(load(out->r[i]), splat(scale[i])));
    out->r[i].w = 0.0f;
  }
}

namespace {

void colour_adjust(const ColourAdjustParams& params, const Mat34* extra, Mat34* out) {
  Vec4 s, c;
  vec4_sincos(&s, &c, Vec4{params.hue, params.hue, params.hue, params.hue});
  Mat34 m1, c1, t;
  mat34_colour_hue_sat_scale(s.x, c.x, params.saturation, &m1, params.scale);
  mat34_colour_contrast(&c1, Vec4{params.contrast, params.contrast, params.contrast, params.contrast});
  if (extra) {
    Mat34 e;
    mat34_premul_rot(*extra, c1, &e);
    mat34_premul_rot(m1, e, &t);
  } else {
    mat34_premul_rot(m1, c1, &t);
  }
  // The offset goes in before the second contrast and is scaled by it: an offset of 0.1 with
  // post_contrast 2 shifts the result by 0.2.
  t.r[0].w += params.offset[0];
  t.r[1].w += params.offset[1];
  t.r[2].w += params.offset[2];
  Mat34 c2;
  mat34_colour_contrast(&c2, Vec4{params.post_contrast, params.post_contrast, params.post_contrast, params.post_contrast});
  mat34_mul(c2, t, out);
}

}  // namespace

// Leaves params.matrix out, although colour_adjust_is_neutral still compares it.
void mat34_colour_adjust(const ColourAdjustParams& params, Mat34* out) { colour_adjust(params, nullptr, out); }

void mat34_colour_adjust_premul(const ColourAdjustParams& params, Mat34* out) { colour_adjust(params, &params.matrix, out); }

bool colour_adjust_is_neutral(const ColourAdjustParams& params) {
  // A NaN fails this comparison and so makes the record not neutral. A hue of a full turn is not
  // neutral either, as angles are not wrapped.
  auto near = [](float value, float amount) { return math_abs(value - amount) <= kNeutralTolerance; };
  bool ok = near(params.hue, 0.0f) && near(params.saturation, 1.0f) && near(params.contrast, 1.0f) && near(params.post_contrast, 1.0f);
  for (int i = 0; i < 3; ++i) ok = ok && near(params.scale[i], 1.0f) && near(params.offset[i], 0.0f);
  // The matrix's translation lanes are left out of the test.
  for (int i = 0; i < 3; ++i) {
    const float* row = &params.matrix.r[i].x;
    for (int j = 0; j < 3; ++j) ok = ok && near(row[j], i == j ? 1.0f : 0.0f);
  }
  return ok;
}

void colour_adjust_lerp(const ColourAdjustParams& first, const ColourAdjustParams& second, float amount, ColourAdjustParams* out) {
  // Angles blend as plain numbers with no wrap: halfway between 0.1 and 6.2 is 3.15, not a point
  // near 0.
  out->hue = lerp(first.hue, second.hue, amount);
  out->saturation = lerp(first.saturation, second.saturation, amount);
  out->contrast = lerp(first.contrast, second.contrast, amount);
  out->post_contrast = lerp(first.post_contrast, second.post_contrast, amount);
  for (int i = 0; i < 3; ++i) {
    out->scale[i] = lerp(first.scale[i], second.scale[i], amount);
    out->offset[i] = lerp(first.offset[i], second.offset[i], amount);
  }
  for (int i = 0; i < 3; ++i) vec4_lerp(first.matrix.r[i], second.matrix.r[i], &out->matrix.r[i], amount);
}

void colour_adjust_lerp_neutral(const ColourAdjustParams& params, ColourAdjustParams* out, float amount) {
  // amount 1 keeps the record and 0 gives the neutral one.
  out->hue = lerp(params.hue, 0.0f, amount);
  out->saturation = lerp(params.saturation, 1.0f, amount);
  out->contrast = lerp(params.contrast, 1.0f, amount);
  out->post_contrast = lerp(params.post_contrast, 1.0f, amount);
  for (int i = 0; i < 3; ++i) {
    out->scale[i] = lerp(params.scale[i], 1.0f, amount);
    out->offset[i] = lerp(params.offset[i], 0.0f, amount);
  }
  const Vec4 identity[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  for (int i = 0; i < 3; ++i) vec4_lerp(params.matrix.r[i], identity[i], &out->matrix.r[i], amount);
}

void vec4_colour_hue_rotate_array(int count, Vec4* out, const uint32_t* words, const Vec4& scale,
                                  const Vec4& offset) {
  const __m128 k = splat(scale.x), o = splat(offset.x);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    // Converted one by one as unsigned values; the SSE2 integer conversion is signed and would
    // turn words from 2^31 up negative.
    const __m128 w = set(static_cast<float>(words[i]), static_cast<float>(words[i + 1]),
                         static_cast<float>(words[i + 2]), static_cast<float>(words[i + 3]));
    Vec4 s, c;
    vec4_sincos(&s, &c, vec(add(mul(w, k), o)));
    // Red, green and blue of the four hue-turned reds, one colour per lane.
    const __m128 sv = load(s), cv = load(c);
    const __m128 r = add(add(splat(kLumR), mul(cv, splat(1.0f - kLumR))), mul(sv, splat(kHueSine[0][0])));
    const __m128 g = add(sub(splat(kLumR), mul(cv, splat(kLumR))), mul(sv, splat(kHueSine[1][0])));
    const __m128 b = add(sub(splat(kLumR), mul(cv, splat(kLumR))), mul(sv, splat(kHueSine[2][0])));
    // The hue turn keeps luminance, so this stays near the 0.3086 of pure red at any angle and the
    // division does not meet zero. At angle 0 the red lane comes out near 3.24.
    const __m128 lum = add(add(mul(r, splat(kLumR)), mul(g, splat(kLumG))), mul(b, splat(kLumB)));
    const __m128 inv = rcp(lum);
    __m128 c0 = mul(r, inv), c1 = mul(g, inv), c2 = mul(b, inv), c3 = _mm_setzero_ps();
    // Turns one vector per channel into one vector per colour, with 0 in lane 3.
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    store(&out[i], c0);
    store(&out[i + 1], c1);
    store(&out[i + 2], c2);
    store(&out[i + 3], c3);
  }
  // Handles the last count % 4 words one at a time; a count of 6 leaves words 4 and 5 to this
  // loop.
  for (; i < count; ++i) {
    const float a = static_cast<float>(words[i]) * scale.x + offset.x;
    Vec4 s, c;
    vec4_sincos(&s, &c, Vec4{a, a, a, a});
    const Vec4 red = vec4_colour_hue_red(s.x, c.x);
    const float lum = colour_luminance(red);
    out[i] = Vec4{red.x / lum, red.y / lum, red.z / lum, 0.0f};
  }
}
