/*
 * Checks the colour matrices for hue, saturation and contrast, their combined adjustment, its
 * neutral test and blends, and an array call that turns words into colours. Each matrix is applied
 * to sample colours through apply, and the combined one is compared with adjust_ref, which does
 * the same steps one by one. The reference takes its hue matrix from the library, so it relies on
 * the hue test that comes first. Parameter sets start from neutral(), so a test changes only the
 * fields it is about.
 */
#include "core/math/colour_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "../math_test_util.h"

namespace {

using mtest::entry;
using mtest::identity34;
using mtest::mat_near;
using mtest::splat;
using mtest::vec_near;

// The weights add up to 1, so a grey colour's luminance is its own level.
constexpr double kLum[3] = {0.3086, 0.6094, 0.0820};

// Treats the matrix as affine: the fourth column is a constant added to each channel, and the
// colour's w is not used.
Vec4 apply(const Mat34& matrix, const Vec4& colour) {
  Vec4 out;
  float* o = &out.x;
  for (int i = 0; i < 3; ++i) o[i] = entry(matrix, i, 0) * colour.x + entry(matrix, i, 1) * colour.y + entry(matrix, i, 2) * colour.z + entry(matrix, i, 3);
  out.w = 0;
  return out;
}

// The library takes the sine and cosine of the turn, sine first, rather than the angle.
Mat34 hue(double angle) {
  Mat34 m;
  mat34_colour_hue(&m, Vec4{float(std::sin(angle)), float(std::cos(angle)), 0, 0});
  return m;
}

// The values that change nothing: factors 1, hue and offsets 0, identity matrix.
ColourAdjustParams neutral() {
  ColourAdjustParams p{};
  p.saturation = p.contrast = p.post_contrast = 1;
  for (float& s : p.scale) s = 1;
  p.matrix = identity34();
  return p;
}

TEST(ColourMatrix, HueTurnKeepsGreyAndLuminanceAndComposes) {
  EXPECT_TRUE(mat_near(hue(0), identity34(), 1e-6f));
  // Half a turn: 2L - I.
  Mat34 half;
  mat34_colour_hue(&half, Vec4{0, -1, 0, 0});
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(entry(half, i, j), 2 * kLum[j] - (i == j), 1e-6) << i << j;

  std::mt19937 rng(11);
  std::uniform_real_distribution<float> angle(-3.14159f, 3.14159f), channel(0, 1);
  for (int n = 0; n < 50; ++n) {
    const double a = angle(rng), b = angle(rng);
    const Mat34 ha = hue(a);
    EXPECT_TRUE(vec_near(apply(ha, Vec4{1, 1, 1, 0}), Vec4{1, 1, 1, 0}, 2e-6f, 3));
    const Vec4 c{channel(rng), channel(rng), channel(rng), 0};
    EXPECT_NEAR(colour_luminance(apply(ha, c)), colour_luminance(c), 2e-6);
    // A turn by a then by b is the turn by a + b: the sine table is the
    // quarter turn of the hue plane.
    Mat34 ab;
    mat34_mul(hue(b), ha, &ab);
    // The sum a + b may pass pi, which does no harm because only its sine and cosine are used.
    EXPECT_TRUE(mat_near(ab, hue(a + b), 4e-6f));
    // The first column is the hue-turned red.
    const Vec4 red = vec4_colour_hue_red(float(std::sin(a)), float(std::cos(a)));
    EXPECT_TRUE(vec_near(red, Vec4{entry(ha, 0, 0), entry(ha, 1, 0), entry(ha, 2, 0), 0}, 1e-6f, 3));
  }
}

TEST(ColourMatrix, SaturationAndContrast) {
  Mat34 m;
  // At saturation 0 every output channel is the luminance, so each row holds the three weights and
  // no constant.
  mat34_colour_saturation(&m, splat(0));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(entry(m, i, j), j < 3 ? kLum[j] : 0.0, 1e-7);
  mat34_colour_saturation(&m, splat(1));
  EXPECT_TRUE(mat_near(m, identity34(), 1e-7f));
  // Above 1 the channels move away from the luminance, but the luminance itself must not change.
  mat34_colour_saturation(&m, splat(1.7f));
  const Vec4 c{0.9f, 0.2f, 0.4f, 0};
  EXPECT_NEAR(colour_luminance(apply(m, c)), colour_luminance(c), 1e-6);

  // Each channel becomes k * (c - 0.5) + 0.5 with no clamping: for k = 2, 0.25 gives 0 and 1.0
  // gives 1.5.
  const struct {
    float k;
    Vec4 in, out;
  } cases[] = {
      {0, {0.1f, 0.9f, 0.3f, 0}, {0.5f, 0.5f, 0.5f, 0}},  // no contrast: mid-grey
      {1, {0.1f, 0.9f, 0.3f, 0}, {0.1f, 0.9f, 0.3f, 0}},
      {2, {0.25f, 0.5f, 1.0f, 0}, {0.0f, 0.5f, 1.5f, 0}},
  };
  for (const auto& t : cases) {
    mat34_colour_contrast(&m, splat(t.k));
    EXPECT_TRUE(vec_near(apply(m, t.in), t.out, 1e-6f, 3)) << t.k;
  }
}

// k2 (D S H (M (k1 (c - 0.5) + 0.5)) + offset - 0.5) + 0.5 in double precision.
Vec4 adjust_ref(const ColourAdjustParams& params, const Vec4& colour, bool with_matrix) {
  double v[3] = {colour.x, colour.y, colour.z};
  // Contrast pivots on 0.5, so mid-grey stays put whatever the factor.
  for (double& x : v) x = params.contrast * (x - 0.5) + 0.5;
  if (with_matrix) {
    // Results go to a temporary because every row reads all three old channels. The matrix's
    // fourth column is not read.
    double w[3];
    for (int i = 0; i < 3; ++i) w[i] = entry(params.matrix, i, 0) * v[0] + entry(params.matrix, i, 1) * v[1] + entry(params.matrix, i, 2) * v[2];
    for (int i = 0; i < 3; ++i) v[i] = w[i];
  }
  const Mat34 h = hue(params.hue);
  double w[3];
  for (int i = 0; i < 3; ++i) w[i] = entry(h, i, 0) * v[0] + entry(h, i, 1) * v[1] + entry(h, i, 2) * v[2];
  // Taken after the hue turn, since saturation pulls each turned channel toward this one value.
  const double lum = kLum[0] * w[0] + kLum[1] * w[1] + kLum[2] * w[2];
  for (int i = 0; i < 3; ++i) {
    v[i] = (1 - params.saturation) * lum + params.saturation * w[i];
    // Gain and offset come after saturation but before the second contrast, so post_contrast also
    // multiplies the offset.
    v[i] = params.scale[i] * v[i] + params.offset[i];
    v[i] = params.post_contrast * (v[i] - 0.5) + 0.5;
  }
  return Vec4{float(v[0]), float(v[1]), float(v[2]), 0};
}

TEST(ColourMatrix, AdjustComposesContrastHueSaturationGainAndOffset) {
  Mat34 m;
  mat34_colour_adjust(neutral(), &m);
  EXPECT_TRUE(mat_near(m, identity34(), 1e-6f));
  EXPECT_TRUE(colour_adjust_is_neutral(neutral()));

  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0, 1), angle(-3, 3);
  for (int n = 0; n < 40; ++n) {
    ColourAdjustParams p = neutral();
    p.hue = angle(rng);
    p.saturation = 2 * u(rng);
    p.contrast = 0.5f + u(rng);
    p.post_contrast = 0.5f + u(rng);
    for (int i = 0; i < 3; ++i) p.scale[i] = 0.5f + u(rng), p.offset[i] = u(rng) - 0.5f;
    // Set for both calls: mat34_colour_adjust must ignore it, while the premul form applies it
    // right after the first contrast.
    p.matrix = mtest::random_rigid(rng);
    const Vec4 c{u(rng), u(rng), u(rng), 0};
    mat34_colour_adjust(p, &m);
    EXPECT_TRUE(vec_near(apply(m, c), adjust_ref(p, c, false), 2e-5f, 3));
    mat34_colour_adjust_premul(p, &m);
    EXPECT_TRUE(vec_near(apply(m, c), adjust_ref(p, c, true), 2e-5f, 3));
  }
}

TEST(ColourMatrix, NeutralTestComparesEveryFieldButSpareAndTranslation) {
  ColourAdjustParams p = neutral();
  // The spare and translation values stay in place through the loop below, so each later check
  // also shows that they are ignored.
  p.spare[0] = 7;
  p.matrix.r[1].w = 3;  // the matrix's translation is not compared
  EXPECT_TRUE(colour_adjust_is_neutral(p));
  // A sample of the compared fields, with matrix elements both on the diagonal, where neutral is
  // 1, and off it, where neutral is 0.
  float* fields[] = {&p.hue, &p.saturation, &p.contrast, &p.post_contrast, &p.scale[2], &p.offset[0],
                     &p.matrix.r[0].x, &p.matrix.r[2].y, &p.matrix.r[1].z};
  for (float* f : fields) {
    const float keep = *f;
    *f = keep + 0.0004f;  // within 2^-10
    EXPECT_TRUE(colour_adjust_is_neutral(p));
    *f = keep - 0.002f;
    EXPECT_FALSE(colour_adjust_is_neutral(p)) << (f - &p.hue);
    *f = keep;
  }
}

TEST(ColourMatrix, LerpAndLerpToNeutral) {
  ColourAdjustParams a = neutral(), b = neutral(), out;
  // Fields set in only one of the two show the blend against the other's neutral value.
  a.hue = 1, a.saturation = 3, a.scale[1] = 5, a.offset[2] = 2, a.matrix.r[0].w = 4;
  b.hue = -1, b.contrast = 2, b.offset[2] = -2, b.matrix.r[2].x = 6;
  out.spare[0] = out.spare[1] = 42;
  // The weight belongs to the first argument, so 0 gives b.
  colour_adjust_lerp(a, b, 0, &out);
  EXPECT_EQ(out.hue, -1);
  EXPECT_EQ(out.contrast, 2);
  EXPECT_EQ(out.matrix.r[2].x, 6);
  // b + 0.25 * (a - b): hue is -1 + 0.25 * 2 = -0.5, contrast 2 - 0.25 = 1.75. Unlike the neutral
  // test, the blend includes the matrix's translation, 0.25 * 4 = 1.
  colour_adjust_lerp(a, b, 0.25f, &out);
  EXPECT_FLOAT_EQ(out.hue, -0.5f);
  EXPECT_FLOAT_EQ(out.saturation, 1.5f);
  EXPECT_FLOAT_EQ(out.contrast, 1.75f);
  EXPECT_FLOAT_EQ(out.scale[1], 2);
  EXPECT_FLOAT_EQ(out.offset[2], -1);
  EXPECT_FLOAT_EQ(out.matrix.r[0].w, 1);
  EXPECT_FLOAT_EQ(out.matrix.r[2].x, 4.5f);
  // The spare words belong to the caller and are left as they were.
  EXPECT_EQ(out.spare[0], 42);

  // The weight comes last here, after the output, and 0 gives neutral.
  colour_adjust_lerp_neutral(a, &out, 0);
  EXPECT_TRUE(colour_adjust_is_neutral(out));
  // Checked on its own because the neutral test does not look at the translation.
  EXPECT_EQ(out.matrix.r[0].w, 0);
  EXPECT_EQ(out.spare[1], 42);
  colour_adjust_lerp_neutral(a, &out, 0.5f);
  EXPECT_FLOAT_EQ(out.hue, 0.5f);
  EXPECT_FLOAT_EQ(out.saturation, 2);
  EXPECT_FLOAT_EQ(out.scale[1], 3);
  EXPECT_FLOAT_EQ(out.matrix.r[0].w, 2);
}

TEST(ColourMatrix, HueRotateArrayGivesColoursOfUnitLuminance) {
  const uint32_t words[9] = {0, 1, 2, 3, 4, 100, 0xFFFFFFFFu, 77, 12345};
  const Vec4 scale = splat(0.37f), offset = splat(-1.2f);
  // Every length from 0 to 9 is tried, so a loop that takes words in groups is tested with whole
  // and partial groups. The array has ten places so that the marker at out[count] still fits when
  // count is 9.
  for (int count = 0; count <= 9; ++count) {
    Vec4 out[10];
    out[count] = Vec4{9, 9, 9, 9};
    vec4_colour_hue_rotate_array(count, out, words, scale, offset);
    EXPECT_TRUE(vec_near(out[count], Vec4{9, 9, 9, 9}, 0));  // nothing past count
    for (int i = 0; i < count; ++i) {
      EXPECT_NEAR(colour_luminance(out[i]), 1.0f, 2e-5f) << count << " " << i;
      // Every path gives the same colour as the one-at-a-time path.
      Vec4 one;
      vec4_colour_hue_rotate_array(1, &one, &words[i], scale, offset);
      EXPECT_TRUE(vec_near(out[i], one, 2e-5f, 3)) << i;
    }
  }
  // Word 0 with offset 0 is red itself divided by its luminance.
  Vec4 red;
  const uint32_t zero = 0;
  // Pure red has luminance 0.3086, so bringing it to 1 multiplies red by about 3.24.
  vec4_colour_hue_rotate_array(1, &red, &zero, splat(1), splat(0));
  EXPECT_TRUE(vec_near(red, Vec4{1 / 0.3086f, 0, 0, 0}, 1e-4f, 3));
}

}  // namespace
