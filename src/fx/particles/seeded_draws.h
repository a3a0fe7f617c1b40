// Seeded random draws: the motion parameters of the sine modifiers, poses
// and range pairs drawn from an object's own seed, so that a rebuilt stage
// or a rewound song shows the same motion; the range compilers that turn
// authoring {minimum, maximum} pairs into the random-draw form; the hue
// colour; and the push of one camera-facing effect sprite. Main thread only.
#pragma once
#include <cmath>
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/scalar.h"
#include "core/anim/transform_modifier.h"
#include "core/math/vec4.h"

struct DrawLayer;
struct FunctionCommandRecord;

// A range in the random-draw form: a 32-bit word w gives base + span * w,
// a value in [minimum, maximum).
struct RandomRange {
  float base;
  float span;  // (maximum - minimum) * 2^-32
};
RandomRange fx_make_random_range(float minimum, float maximum);
inline float fx_range_value(const RandomRange& range, uint32_t width) { return range.base + range.span * static_cast<float>(width); }
// A word as an angle in [-pi, pi).
float fx_word_angle(uint32_t word);

struct ScalarMotionRange {
  float amplitude_min, amplitude_max, rate_min, rate_max;
};
struct VectorMotionRange {
  float direction[3];
  float magnitude_min, magnitude_max, rate_min, rate_max;
};
struct AxisMotionRange {
  float amplitude_min[3], amplitude_max[3], rate_min[3], rate_max[3];
};
struct AxisMotion {
  float rates[3], phases[3], amplitudes[3];
};
// Authoring record of two range pairs; the second pair comes first.
struct RangePairRecord {
  float second_min[2], second_max[2], first_min[2], first_max[2];
};
struct RangePairs {
  float first[2];
  float angles[2];
  float second[2];
};

// Sway about the Z axis: amplitude (radians) * cos(rate * time + phase) * fade.
struct SineRotationModifier {
  TransformModifier base;
  float rate, phase, amplitude;
};
// Sway along a vector: amplitude * cos(rate * time + phase) * fade.
struct SineOffsetModifier {
  TransformModifier base;
  float rate, phase;
  float amplitude[3];
};
void fx_make_sine_rotation(SineRotationModifier* modifier, float rate, float phase, float amplitude);
void fx_make_sine_offset(SineOffsetModifier* modifier, float rate, float phase, float ax, float ay, float az);
// The product of a stack of sine turns followed by sine drifts (null
// entries skipped), worked out entry by entry: the same floats, signed
// zeros included, as play_eval_transform_stack, without its identity
// matrices and whole products. False for a stack of any other shape, or
// when a value comes out non-finite or the turns leave a zero on the
// diagonal; the general product then answers.
bool fx_eval_sine_stack(float time, const TransformModifierStack* stack, Mat34* out);

// Motion parameters from a seed; rates are divided by `divisor` (the
// callers pass rows per second so that rates are per song row). A divisor
// of 0 or a non-finite one counts as 1.
void fx_rand_scalar_motion(uint32_t seed, const ScalarMotionRange& range, SineRotationModifier* out, float divisor);
void fx_rand_vector_motion(uint32_t seed, const VectorMotionRange& range, SineOffsetModifier* out, float divisor);
void fx_rand_pose(uint32_t seed, AxisMotion* out, const Vec4& divisor, const AxisMotionRange& range);
void fx_draw_random_range_pairs(uint32_t seed, const RangePairRecord& record, RangePairs* out, const Vec4& divisor);

// ARGB of a hue angle (radians, [-pi, pi]) turned about the grey axis,
// saturation and alpha clamped to [0, 1]; saturation 0 is mid-grey.
uint32_t fx_colour_from_hue(float hue, float saturation, float alpha);

// v within [0, 1]; NaN and infinities give 0. Comparisons, not fmin and
// fmax: those are library calls, and this runs for every sprite drawn.
inline float fx_unit_or_zero(float value) {
  if (!(value > 0.0f) || value == INFINITY) return 0.0f;
  return value < 1.0f ? value : 1.0f;
}

// As fx_colour_from_hue from the hue's sine and cosine, for callers that
// take several at once. Inline: the hit sets colour two sprites each.
inline uint32_t fx_colour_from_hue_sincos(float sincos, float colour, float saturation, float alpha) {
  // Out-of-range inputs would carry into the next channel: clamp them.
  if (!std::isfinite(sincos) || !std::isfinite(colour)) sincos = 0.0f, colour = 1.0f;
  saturation = fx_unit_or_zero(saturation);
  alpha = fx_unit_or_zero(alpha);
  const uint32_t a = static_cast<uint32_t>(math_round_to_int(alpha * 255.0f));
  const float f = 0.33333334f - colour * 0.33333334f;
  const float e = sincos * 0.57735026f;
  const float k = saturation * 127.5f;
  const auto channel = [](float x_value) {
    const int32_t v = static_cast<int32_t>(x_value);
    return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  };
  const uint32_t R = channel(k * (f + e) + 128.0f), G = channel(k * (f - e) + 128.0f),
                 B = channel(k * (colour + f) + 128.0f);
  return a << 24 | R << 16 | G << 8 | B;
}

// A camera-facing effect sprite (the renderer's FxQuadCmd, drawn by its
// effect-record routine) of half size `size`, turned by (sine, cosine) and
// pulled `pull` towards the camera, order byte 127. Null when there is no
// layer or the region is full.
FunctionCommandRecord* fx_push_sprite_record(uint32_t colour, const Vec4& position, float size, DrawLayer* layer,
                                   uint32_t low_word, uint32_t high_word, float sine, float cosine, float pull);

// The note track's ranges: output pairs 0-2 from the record's ranges 2-4
// (words 4-9), 3-5 from ranges 5-7 (words 10-15). `record` holds 16 words.
void fx_make_track_random_ranges(const float* record, RandomRange out[6]);
// The spin ranges: pairs 0-4 from words 3-12, pair 5 the spin speed between
// the periods in words 13-14 (shortest, longest), pair 6 the size range in
// words 15-16; `last` the larger bound of the first range. `record` holds 17
// words. Periods at or below 2^-16 give a speed of 0.
void fx_make_spin_random_ranges(const float* record, RandomRange out[7], float* last);

// Authoring record of fx_make_random_ranges (a spiral arc's style begins
// with it).
struct RandomRangeRecord {
  float colour_min[4], colour_max[4];
  float corner_a[4], corner_b[4];
  float ranges[4][2];
  float pair[2];
  float u, v, w;
  uint32_t count;
};
struct CompiledRanges {
  float colour_base[4];
  float colour_span[4];
  float corner_delta[4];
  RandomRange ranges[4];
  float pair_delta;
  float kw;            // k * w
  float longest;       // larger bound of the first range
  float k;             // 1 / (count - 1); 0 when count < 2
  float inv_v;         // 1 / v; 0 when |v| <= 2^-16
  float inv_u;         // 1 / u, 1 when |u| <= 2^-16
  float k_again;
};
void fx_make_random_ranges(CompiledRanges* out, const RandomRangeRecord& record);
