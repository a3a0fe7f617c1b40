/*
 * Turns seeds and authoring ranges into motion parameters, and evaluates the sine modifiers made
 * from them. Draws scale random words into ranges and angles, and the make routines store them
 * with an evaluator pointer. That pointer both runs the modifier and tells the stack shortcut
 * which kind it has. The range compilers do the subtractions and divisions beforehand, leaving a
 * multiply and an add for each draw. The sprite push and hue colour are separate helpers.
 */
#include "fx/particles/seeded_draws.h"

#include <cmath>

#include "core/math/scalar.h"
#include "core/math/random.h"
#include "render/draw/command_push.h"
#include "render/draw/quads.h"

namespace {

constexpr float kTwoM32 = 2.3283064e-10f;
constexpr float kTwoM31 = 4.6566129e-10f;
constexpr float kOffLength = 1.5258789e-05f;  // 2^-16: a length this small counts as off

// Negative divisors pass through and flip the sign of the rate.
float sd_divisor(float divisor) { return std::isfinite(divisor) && divisor != 0.0f ? divisor : 1.0f; }

// `width` is a random word: 2^31 falls midway, so 2 to 6 gives 4. Reversed bounds also work.
float sd_lerp32(float lo, float hi, uint32_t width) { return lo + (hi - lo) * kTwoM32 * static_cast<float>(width); }

// The cast relies on the modifier's base being its first member. fx_eval_sine_stack repeats this
// arithmetic, so a change here must be made there too, in the same order of operations, or the two
// paths stop giving equal floats.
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

bool sd_eval_offset(const TransformModifier* self, float time, float fade, Mat34* out) {
  const auto* m = reinterpret_cast<const SineOffsetModifier*>(self);
  // Fade is multiplied in before the amplitudes, as in the stack shortcut; regrouping the product
  // could change the rounding.
  const float v = std::cos(math_wrap_angle(m->rate * time + m->phase)) * fade;
  mat34_identity(out);
  out->r[0].w = m->amplitude[0] * v;
  out->r[1].w = m->amplitude[1] * v;
  out->r[2].w = m->amplitude[2] * v;
  return true;
}

}  // namespace

// Each step is out = out x m as mat34_mul sums it, row by row:
// ((x0 m0 + x1 m1) + x2 m2) + x3 (0, 0, 0, 1). While only turns have come,
// out is [[a, b, 0, 0], [e, f, 0, 0], [0, 0, 1, 0]]: the third row and
// column stay exact, and the sum's trailing +0 terms turn a -0 into +0
// (the "+ 0.0f" below). A drift then leaves a, b, e, f and the unit entry
// as they are (a and f are not zero) and adds to the last column; the
// zero entries times its x and y (0 * t) keep the signs of zero they give.
bool fx_eval_sine_stack(float time, const TransformModifierStack* stack, Mat34* out) {
  // Capped to the size of the items array. A count of zero or less skips the loop and gives the
  // identity.
  const int32_t count = stack->count < kTransformModifiers ? stack->count : kTransformModifiers;
  const float fade = play_transform_stack_fade(time, stack);
  float a = 1.0f, b = 0.0f, e = 0.0f, f = 1.0f;
  float u = 0.0f, w = 0.0f, h = 0.0f;
  bool drifted = false;
  for (int32_t i = 0; i < count; ++i) {
    const TransformModifier* item = stack->items[i];
    if (!item) continue;
    if (item->evaluate == sd_eval_rotation) {
      // The shortcut handles turns first and drifts after; a turn following a drift goes back to
      // the caller.
      if (drifted) return false;
      const auto* m = reinterpret_cast<const SineRotationModifier*>(item);
      const float v = std::cos(math_wrap_angle(m->rate * time + m->phase));
      const float angle = m->amplitude * v * fade;
      const float s = std::sin(angle), c = std::cos(angle), ms = -s;
      // The new entries go to temporaries because the second of each row still needs the old first
      // one. Successive turns add up: 0.1 then 0.2 gives a turn of 0.3.
      const float a1 = (a * c + b * s) + 0.0f, b1 = (a * ms + b * c) + 0.0f;
      const float e1 = (e * c + f * s) + 0.0f, f1 = (e * ms + f * c) + 0.0f;
      a = a1;
      b = b1;
      e = e1;
      f = f1;
    } else if (item->evaluate == sd_eval_offset) {
      // Tested at the first drift only, since drifts leave a and f unchanged.
      if (!drifted && (a == 0.0f || f == 0.0f)) return false;
      drifted = true;
      const auto* m = reinterpret_cast<const SineOffsetModifier*>(item);
      const float v = std::cos(math_wrap_angle(m->rate * time + m->phase)) * fade;
      const float tx = m->amplitude[0] * v, ty = m->amplitude[1] * v, tz = m->amplitude[2] * v;
      // The drift follows the turned axes: after a turn of 30 degrees, (2, 0, 0) adds about 1.73
      // to u and 1 to w.
      u = ((a * tx + b * ty) + 0.0f * tz) + u;
      w = ((e * tx + f * ty) + 0.0f * tz) + w;
      h = ((0.0f * tx + 0.0f * ty) + tz) + h;
    } else {
      return false;
    }
  }
  // The result is written only after this test, so `out` is untouched whenever the function
  // returns false.
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(e) || !std::isfinite(f) || !std::isfinite(u) ||
      !std::isfinite(w) || !std::isfinite(h))
    return false;
  out->r[0] = Vec4{a, b, 0.0f, u};
  out->r[1] = Vec4{e, f, 0.0f, w};
  out->r[2] = Vec4{0.0f, 0.0f, 1.0f, h};
  return true;
}

// Bounds 2 and 6 give base 2 and span 4 * 2^-32, so the word 2^31 draws 4. Equal bounds give a
// constant.
RandomRange fx_make_random_range(float minimum, float maximum) { return {minimum, (maximum - minimum) * kTwoM32}; }

// The factor is 2 pi / 2^32: word 0 gives -pi and 2^31 gives about 0.
float fx_word_angle(uint32_t word) { return static_cast<float>(word) * 1.4629181e-9f - kMathPi; }

void fx_make_sine_rotation(SineRotationModifier* modifier, float rate, float phase, float amplitude) {
  *modifier = {{sd_eval_rotation}, rate, phase, amplitude};
}

void fx_make_sine_offset(SineOffsetModifier* modifier, float rate, float phase, float ax, float ay, float az) {
  *modifier = {{sd_eval_offset}, rate, phase, {ax, ay, az}};
}

void fx_rand_scalar_motion(uint32_t seed, const ScalarMotionRange& range, SineRotationModifier* out, float divisor) {
  uint32_t w[3];
  rand_fill_seeded(w, seed, 3);
  // Word 0 is the amplitude, word 1 the rate and word 2 the phase. Swapping them would change the
  // motion that existing seeds give.
  fx_make_sine_rotation(out, sd_lerp32(range.rate_min, range.rate_max, w[1]) / sd_divisor(divisor), fx_word_angle(w[2]),
                        sd_lerp32(range.amplitude_min, range.amplitude_max, w[0]));
}

void fx_rand_vector_motion(uint32_t seed, const VectorMotionRange& range, SineOffsetModifier* out, float divisor) {
  // Each draw feeds the next, so their order matters. The seed passes through a float, which is
  // exact only up to 2^24: seeds 16777216 and 16777217 give the same motion.
  const float p1 = rand_pm_next(static_cast<float>(seed));
  const float p2 = rand_pm_next(p1);
  const float p3 = rand_pm_next(p2);
  const float magnitude = range.magnitude_min + (range.magnitude_max - range.magnitude_min) * kTwoM31 * p1;
  const float rate = (range.rate_min + (range.rate_max - range.rate_min) * kTwoM31 * p2) / sd_divisor(divisor);
  // One magnitude and phase serve all three axes, so the sway stays on a line. The direction is
  // not normalised: (0, 2, 0) with magnitude 3 sways by 6.
  fx_make_sine_offset(out, rate, p3 * 2.9258362e-9f - kMathPi, magnitude * range.direction[0],
                      magnitude * range.direction[1], magnitude * range.direction[2]);
}

void fx_rand_pose(uint32_t seed, AxisMotion* out, const Vec4& divisor, const AxisMotionRange& range) {
  uint32_t w[9];
  // Words 0 to 2 are rates, 3 to 5 amplitudes and 6 to 8 phases, one for each axis.
  rand_fill_seeded(w, seed, 9);
  const float d[3] = {sd_divisor(divisor.x), sd_divisor(divisor.y), sd_divisor(divisor.z)};
  for (int i = 0; i < 3; ++i) {
    out->rates[i] = sd_lerp32(range.rate_min[i], range.rate_max[i], w[i]) / d[i];
    out->amplitudes[i] = sd_lerp32(range.amplitude_min[i], range.amplitude_max[i], w[3 + i]);
    out->phases[i] = fx_word_angle(w[6 + i]);
  }
}

void fx_draw_random_range_pairs(uint32_t seed, const RangePairRecord& record, RangePairs* out, const Vec4& divisor) {
  uint32_t w[6];
  rand_fill_seeded(w, seed, 6);
  // Only the first pair is divided; the second is drawn as authored.
  out->first[0] = sd_lerp32(record.first_min[0], record.first_max[0], w[0]) / sd_divisor(divisor.x);
  out->first[1] = sd_lerp32(record.first_min[1], record.first_max[1], w[1]) / sd_divisor(divisor.y);
  out->second[0] = sd_lerp32(record.second_min[0], record.second_max[0], w[2]);
  out->second[1] = sd_lerp32(record.second_min[1], record.second_max[1], w[3]);
  out->angles[0] = fx_word_angle(w[4]);
  out->angles[1] = fx_word_angle(w[5]);
}

uint32_t fx_colour_from_hue(float hue, float saturation, float alpha) {
  if (!std::isfinite(hue)) hue = 0.0f;
  // The sine is rebuilt from the cosine and takes the sign of the hue, which is right only within
  // [-pi, pi]; callers must wrap the hue first. For -pi/2 the cosine is about 0 and the sine -1.
  const float c = std::cos(hue);
  // c * c never exceeds 1, so the root's argument is never negative.
  return fx_colour_from_hue_sincos(std::copysign(std::sqrt(1.0f - c * c), hue), c, saturation, alpha);
}

FunctionCommandRecord* fx_push_sprite_record(uint32_t colour, const Vec4& position, float size, DrawLayer* layer,
                                   uint32_t low_word, uint32_t high_word, float sine, float cosine, float pull) {
  if (!layer) return nullptr;
  // A square of half size `size` has its corners at size * sqrt(2), so this radius holds it at any
  // turn.
  const Vec4 sphere{position.x, position.y, position.z, size * 1.4142135f};
  FunctionCommandRecord* c = gfx_push_draw_command_with_record(layer, 127, sphere, low_word, high_word,
                                                               gfx_draw_cmd_fx_record, sizeof(FxQuadCmd));
  // A null command means nothing was pushed, and is passed on to the caller.
  if (c)
    *static_cast<FxQuadCmd*>(c->user_data) =
        FxQuadCmd{position.x, position.y, position.z, sine, cosine, size, colour, pull};
  return c;
}

void fx_make_track_random_ranges(const float* rec, RandomRange out[6]) {
  for (int i = 0; i < 6; ++i) out[i] = fx_make_random_range(rec[4 + 2 * i], rec[5 + 2 * i]);
}

void fx_make_spin_random_ranges(const float* rec, RandomRange out[7], float* last) {
  for (int i = 0; i < 5; ++i) out[i] = fx_make_random_range(rec[3 + 2 * i], rec[4 + 2 * i]);
  const auto speed = [](float period) { return std::fabs(period) > kOffLength ? kMathTwoPi / period : 0.0f; };
  // The longer period comes first because it gives the lower speed: periods 2 and 4 give a range
  // from about 1.57 to 3.14.
  out[5] = fx_make_random_range(speed(rec[14]), speed(rec[13]));
  out[6] = fx_make_random_range(rec[15], rec[16]);
  *last = std::fmax(rec[3], rec[4]);
}

void fx_make_random_ranges(CompiledRanges* out, const RandomRangeRecord& record) {
  for (int i = 0; i < 4; ++i) {
    out->colour_base[i] = record.colour_min[i] * 255.0f;
    // Subtracted after scaling to 0 to 255: bounds 0.2 and 0.6 give base 51 and span 102 * 2^-32.
    out->colour_span[i] = (record.colour_max[i] * 255.0f - out->colour_base[i]) * kTwoM32;
    out->corner_delta[i] = record.corner_b[i] - record.corner_a[i];
    out->ranges[i] = fx_make_random_range(record.ranges[i][0], record.ranges[i][1]);
  }
  out->pair_delta = record.pair[1] - record.pair[0];
  // Fewer than two points have no step between them.
  const float k = record.count >= 2 ? 1.0f / static_cast<float>(record.count - 1) : 0.0f;
  // The share of w for each step between points: a count of 5 makes k 0.25, so w = 2 gives 0.5.
  out->kw = k * record.w;
  // Takes the larger bound, so the pair may be authored in either order.
  out->longest = std::fmax(record.ranges[0][0], record.ranges[0][1]);
  out->k = k;
  out->inv_v = std::fabs(record.v) > kOffLength ? 1.0f / record.v : 0.0f;
  // A tiny u falls back to 1, which leaves a product unchanged, whereas a tiny v gives 0 and
  // cancels it.
  out->inv_u = std::fabs(record.u) > kOffLength ? 1.0f / record.u : 1.0f;
  out->k_again = k;
}
