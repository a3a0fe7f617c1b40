/*
 * Turns a seed into motion, range and colour parameters, and evaluates the two cosine-driven
 * modifiers built from them. A seed is expanded into random words, and each word is mapped
 * linearly onto a minimum and maximum or onto an angle. The position of a word in that sequence
 * decides which parameter it feeds, so reordering the draws changes what an existing seed looks
 * like. The range builders do the subtraction and scaling beforehand, leaving a minimum and a span
 * per word unit for later use.
 */
#include "fx/seeded_draws.h"

#include <cmath>

#include "core/math_scalar.h"
#include "core/random.h"
#include "render/draw/command_push.h"
#include "render/draw/quads.h"

namespace {

// 2^-32 and, below it, 2^-31: they bring a 32-bit word or a 31-bit generator value to a fraction
// of one.
constexpr float kTwoM32 = 2.3283064e-10f;
constexpr float kTwoM31 = 4.6566129e-10f;
constexpr float kOffLength = 1.5258789e-05f;  // 2^-16: a length this small counts as off

// A zero or non-finite divisor becomes 1 and leaves the rate as drawn; a negative one passes and
// turns its sign.
float sd_divisor(float d) { return std::isfinite(d) && d != 0.0f ? d : 1.0f; }

// With lo 2, hi 6 and w 0x80000000 the fraction is 0.5 and the result 4. A reversed range works
// too, running downwards from lo.
float sd_lerp32(float lo, float hi, uint32_t w) { return lo + (hi - lo) * kTwoM32 * static_cast<float>(w); }

// The cast relies on the modifier's function pointer block being its first member. The fade scales
// the angle, not the matrix, so a fade of 0 gives the identity and the axes keep their length; the
// turn is about the third axis.
bool sd_eval_rotation(const TransformModifier* self, float time, float fade, Mat34* out) {
  const auto* m = reinterpret_cast<const SineRotationModifier*>(self);
  const float v = std::cos(math_wrap_angle(m->rate * time + m->phase));
  const float a = m->amplitude * v * fade;
  const float s = std::sin(a), c = std::cos(a);
  mat34_identity(out);
  out->r[0].x = c;
  out->r[0].y = -s;
  out->r[1].x = s;
  out->r[1].y = c;
  return true;
}

// One cosine drives all three components, so the motion runs back and forth along a straight line.
// It lands in the translation column.
bool sd_eval_offset(const TransformModifier* self, float time, float fade, Mat34* out) {
  const auto* m = reinterpret_cast<const SineOffsetModifier*>(self);
  const float v = std::cos(math_wrap_angle(m->rate * time + m->phase)) * fade;
  mat34_identity(out);
  out->r[0].w = m->amplitude[0] * v;
  out->r[1].w = m->amplitude[1] * v;
  out->r[2].w = m->amplitude[2] * v;
  return true;
}

}  // namespace

RandomRange fx_make_random_range(float minimum, float maximum) { return {minimum, (maximum - minimum) * kTwoM32}; }

// The factor is 2 pi / 2^32: word 0 gives -pi, 0x80000000 gives 0 and the largest word about +pi.
float fx_word_angle(uint32_t w) { return static_cast<float>(w) * 1.4629181e-9f - kMathPi; }

void fx_make_sine_rotation(SineRotationModifier* m, float rate, float phase, float amplitude) {
  *m = {{sd_eval_rotation}, rate, phase, amplitude};
}

void fx_make_sine_offset(SineOffsetModifier* m, float rate, float phase, float ax, float ay, float az) {
  *m = {{sd_eval_offset}, rate, phase, {ax, ay, az}};
}

// Word 0 feeds the amplitude, word 1 the rate and word 2 the phase. The divisor acts on the rate
// alone.
void fx_rand_scalar_motion(uint32_t seed, const ScalarMotionRange& r, SineRotationModifier* out, float divisor) {
  uint32_t w[3];
  rand_fill_seeded(w, seed, 3);
  fx_make_sine_rotation(out, sd_lerp32(r.rate_min, r.rate_max, w[1]) / sd_divisor(divisor), fx_word_angle(w[2]),
                        sd_lerp32(r.amplitude_min, r.amplitude_max, w[0]));
}

// Chains a float generator instead of filling words: its first value sets the magnitude, the
// second the rate, the third the phase. One magnitude scales the whole direction vector, so the
// direction itself is not randomised.
void fx_rand_vector_motion(uint32_t seed, const VectorMotionRange& r, SineOffsetModifier* out, float divisor) {
  const float p1 = rand_pm_next(static_cast<float>(seed));
  const float p2 = rand_pm_next(p1);
  const float p3 = rand_pm_next(p2);
  const float magnitude = r.magnitude_min + (r.magnitude_max - r.magnitude_min) * kTwoM31 * p1;
  const float rate = (r.rate_min + (r.rate_max - r.rate_min) * kTwoM31 * p2) / sd_divisor(divisor);
  fx_make_sine_offset(out, rate, p3 * 2.9258362e-9f - kMathPi, magnitude * r.direction[0],
                      magnitude * r.direction[1], magnitude * r.direction[2]);
}

// The nine words go in runs of three, one per axis: 0-2 rates, 3-5 amplitudes, 6-8 phases.
void fx_rand_pose(uint32_t seed, AxisMotion* out, const Vec4& divisor, const AxisMotionRange& r) {
  uint32_t w[9];
  rand_fill_seeded(w, seed, 9);
  const float d[3] = {sd_divisor(divisor.x), sd_divisor(divisor.y), sd_divisor(divisor.z)};
  for (int i = 0; i < 3; ++i) {
    out->rates[i] = sd_lerp32(r.rate_min[i], r.rate_max[i], w[i]) / d[i];
    out->amplitudes[i] = sd_lerp32(r.amplitude_min[i], r.amplitude_max[i], w[3 + i]);
    out->phases[i] = fx_word_angle(w[6 + i]);
  }
}

// The divisor's x and y apply to the first pair only; the second pair and the angles are used as
// drawn.
void fx_draw_random_range_pairs(uint32_t seed, const RangePairRecord& r, RangePairs* out, const Vec4& divisor) {
  uint32_t w[6];
  rand_fill_seeded(w, seed, 6);
  out->first[0] = sd_lerp32(r.first_min[0], r.first_max[0], w[0]) / sd_divisor(divisor.x);
  out->first[1] = sd_lerp32(r.first_min[1], r.first_max[1], w[1]) / sd_divisor(divisor.y);
  out->second[0] = sd_lerp32(r.second_min[0], r.second_max[0], w[2]);
  out->second[1] = sd_lerp32(r.second_min[1], r.second_max[1], w[3]);
  out->angles[0] = fx_word_angle(w[4]);
  out->angles[1] = fx_word_angle(w[5]);
}

// The sine is rebuilt from the cosine and takes the sign of the hue, which holds for radians
// within -pi to pi. For -pi/2 the cosine is 0, the root 1 and the sine -1.
uint32_t fx_colour_from_hue(float hue, float saturation, float alpha) {
  if (!std::isfinite(hue)) hue = 0.0f;
  const float c = std::cos(hue);
  // c * c never exceeds 1, so the root's argument is never negative.
  return fx_colour_from_hue_sincos(std::copysign(std::sqrt(1.0f - c * c), hue), c, saturation, alpha);
}

FunctionCommandRecord* fx_push_sprite_record(uint32_t colour, const Vec4& position, float size, DrawLayer* layer,
                                   uint32_t low_word, uint32_t high_word, float sine, float cosine, float pull) {
  if (!layer) return nullptr;
  // The radius is size times the square root of 2, the distance to the corner of a square with
  // half edge size, so the sphere holds the quad at any rotation.
  const Vec4 sphere{position.x, position.y, position.z, size * 1.4142135f};
  FunctionCommandRecord* c = gfx_push_draw_command_with_record(layer, 127, sphere, low_word, high_word,
                                                               gfx_draw_cmd_fx_record, sizeof(FxQuadCmd));
  if (c)
    *static_cast<FxQuadCmd*>(c->user_data) =
        FxQuadCmd{position.x, position.y, position.z, sine, cosine, size, colour, pull};
  return c;
}

// Range i reads floats 4 + 2i and 5 + 2i of the record: the first pair is 4 and 5, the last 14 and
// 15.
void fx_make_track_random_ranges(const float* rec, RandomRange out[6]) {
  for (int i = 0; i < 6; ++i) out[i] = fx_make_random_range(rec[4 + 2 * i], rec[5 + 2 * i]);
}

void fx_make_spin_random_ranges(const float* rec, RandomRange out[7], float* last) {
  for (int i = 0; i < 5; ++i) out[i] = fx_make_random_range(rec[3 + 2 * i], rec[4 + 2 * i]);
  // A period becomes an angular speed, so 2 gives pi; one too close to zero to divide by gives no
  // turning. The longer period is the slower one, which is why the fields 14 and 13 are passed in
  // swapped order.
  const auto speed = [](float period) { return std::fabs(period) > kOffLength ? kMathTwoPi / period : 0.0f; };
  out[5] = fx_make_random_range(speed(rec[14]), speed(rec[13]));
  out[6] = fx_make_random_range(rec[15], rec[16]);
  *last = std::fmax(rec[3], rec[4]);
}

// Colours are scaled to 0-255 here, before the span is divided by 2^32, so a builder needs one
// multiply and one add per channel. The first range has to be the lifetime for callers that use
// longest to find their oldest live element.
void fx_make_random_ranges(CompiledRanges* out, const RandomRangeRecord& r) {
  for (int i = 0; i < 4; ++i) {
    out->colour_base[i] = r.colour_min[i] * 255.0f;
    out->colour_span[i] = (r.colour_max[i] * 255.0f - out->colour_base[i]) * kTwoM32;
    out->corner_delta[i] = r.corner_b[i] - r.corner_a[i];
    out->ranges[i] = fx_make_random_range(r.ranges[i][0], r.ranges[i][1]);
  }
  // The step k spreads count points over 0 to 1 with both ends included: 5 points give 0.25.
  out->pair_delta = r.pair[1] - r.pair[0];
  // Fewer than two points have no step between them.
  const float k = r.count >= 2 ? 1.0f / static_cast<float>(r.count - 1) : 0.0f;
  out->kw = k * r.w;
  out->longest = std::fmax(r.ranges[0][0], r.ranges[0][1]);
  out->k = k;
  out->inv_v = std::fabs(r.v) > kOffLength ? 1.0f / r.v : 0.0f;
  out->inv_u = std::fabs(r.u) > kOffLength ? 1.0f / r.u : 1.0f;
  out->k_again = k;
}
