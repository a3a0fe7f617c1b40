/*
 * Turns an emitter's authored description into the constants, instance layout and shader choice
 * that drawing it needs. Ranges become a base and a span, plus the change the oscillator brings to
 * both, with the time scale folded into lifetimes, rates and accelerations. A permutation key then
 * records which features have an effect; it may swap in a prepared texture variant, and it picks a
 * particle shader, exact or broader. The full compile runs its steps in a fixed order, as later
 * ones read earlier results, while a smaller recompile refreshes lifetime, colour and bounds
 * alone.
 */
#include "fx/emitter_compile.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "core/colour_matrix.h"
#include "core/mat34.h"
#include "core/math_scalar.h"
#include "core/math_trig.h"
#include "render/shaders/particle.h"
#include "render/textures/groups.h"

namespace {

constexpr float kOscOff = 1.0f / 65536.0f;  // periods up to this switch the oscillator off

float max3(float a, float b, float c) { return std::fmax(a, std::fmax(b, c)); }
uint32_t align4(uint32_t x) { return (x + 3u) & ~3u; }
bool nonzero3(const float v[3]) { return v[0] != 0 || v[1] != 0 || v[2] != 0; }

// The static and absolute oscillator masks.
uint8_t static_mask(const EmitterDesc& d) {
  // A set bit means the range does not oscillate. With the mode at 0 or a period too short, every
  // bit is set, so the callers need no separate test for a switched-off oscillator.
  return d.osc_mode != 0 && std::fabs(d.osc_period) > kOscOff ? d.osc_static_mask : 255;
}
bool bit_of(uint8_t mask, int n) { return (mask >> n) & 1u; }

// Oscillator values of a range: absolute, or added to min and max.
void osc_values(float min, float max, float osc_min, float osc_max, bool absolute, float* o_min, float* o_max) {
  *o_min = absolute ? osc_min : min + osc_min;
  *o_max = absolute ? osc_max : max + osc_max;
}

float gravity_threshold(const EmitterDesc& d) {
  // Drag at or below this value is treated as none. The drag formulas divide gravity by drag, and
  // this keeps the quotient under 128 per axis: gravity of 10 gives 0.078, so a drag of 0.05 is
  // ignored and 0.1 is used.
  return std::fmax(max3(std::fabs(d.gravity[0]), std::fabs(d.gravity[1]), std::fabs(d.gravity[2])) / 128.0f, kOscOff);
}

// Lane n's base and span, and their oscillator changes when oscillated.
void lane(EmitterDesc* d, int n, float min, float max, float scale, bool oscillated, float o_min, float o_max) {
  // The oscillator values are stored as differences, so adding them in full turns the resting
  // range into the oscillated one. Resting 2 to 4 with 3 to 7 oscillated gives base 2, span 2, and
  // changes of 1 and 2, that is base 3 and span 4.
  d->attr_offset[n] = min * scale;
  d->attr_scale[n] = (max - min) * scale;
  // From index 7 on the oscillator arrays hold the colour changes, written by
  // fx_compile_colour_consts. The lanes above 6 have no oscillator values, and writing them here
  // would overwrite the colours.
  if (n <= 6) {
    d->attr_osc_offset[n] = oscillated ? (o_min - min) * scale : 0.0f;
    d->attr_osc_scale[n] = oscillated ? ((o_max - o_min) - (max - min)) * scale : 0.0f;
  }
}

template <typename Range>
void range_lane(EmitterDesc* d, int n, const Range& r, int osc_bit, float scale) {
  // The scale applies to the resting and the oscillated ends alike; callers pass the inverse time
  // scale for quantities per second and 1 for lengths.
  const uint8_t m = static_mask(*d);
  const bool oscillated = !bit_of(m, osc_bit);
  float lo, hi;
  osc_values(r.min, r.max, r.osc_min, r.osc_max, bit_of(d->osc_absolute_mask, osc_bit), &lo, &hi);
  lane(d, n, r.min, r.max, scale, oscillated, lo, hi);
}

void identity_matrix(float m[3][4]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0f : 0.0f;
}

void build_colour_matrix(const EmitterDesc& d, float out[3][4]) {
  // The channel scales take part only when hue or saturation differs from its neutral value.
  if (d.hue == 0 && d.saturation == 1) {
    identity_matrix(out);
    return;
  }
  Vec4 s, c;
  vec4_sincos(&s, &c, Vec4{d.hue, d.hue, d.hue, d.hue});
  const float scale[3] = {d.channel_scale[0], d.channel_scale[1], d.channel_scale[2]};
  Mat34 m;
  mat34_colour_hue_sat_scale(s.x, c.x, d.saturation, &m, scale);
  for (int r = 0; r < 3; ++r) {
    out[r][0] = m.r[r].x;
    out[r][1] = m.r[r].y;
    out[r][2] = m.r[r].z;
    out[r][3] = 0.0f;
  }
}

// M x c: r, g, b through the matrix rows, alpha unchanged.
Colour transform(const float m[3][4], const Colour& c) {
  return Colour{m[0][0] * c.r + m[0][1] * c.g + m[0][2] * c.b, m[1][0] * c.r + m[1][1] * c.g + m[1][2] * c.b,
                m[2][0] * c.r + m[2][1] * c.g + m[2][2] * c.b, c.a};
}
Colour add(const Colour& a, const Colour& b) { return Colour{a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a}; }
Colour sub(const Colour& a, const Colour& b) { return Colour{a.r - b.r, a.g - b.g, a.b - b.b, a.a - b.a}; }
bool same(const Colour& a, const Colour& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }
bool is_zero(const Colour& a) { return same(a, Colour{0, 0, 0, 0}); }
bool is_white(const Colour& a) { return same(a, Colour{1, 1, 1, 1}); }

void put_colour(float* out, const Colour& c) {
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
  out[3] = c.a;
}

void max_life_and_life(EmitterDesc* d) {
  const uint8_t m = static_mask(*d);
  // The lifetime is multiplied by the time scale while the constants take its inverse, as they
  // hold reciprocals of life. fx_compile_bounds reads max_life, so this has to run before it.
  d->max_life = fx_range_max(d->life, bit_of(m, kOscLife), bit_of(d->osc_absolute_mask, kOscLife)) * d->time_scale;
  fx_compile_life_consts(d, 1.0f / d->time_scale);
}

// The key's contribution of one range (see fx_build_particle_key).
struct RangeBits {
  bool contributes, random, oscillated;
};
template <typename Range>
RangeBits range_bits(const Range& r, uint8_t m, uint8_t a, int osc_bit) {
  // An oscillator that changes nothing is dropped: absolute values equal to the resting ones, or
  // added values of zero.
  bool request = !bit_of(m, osc_bit);
  if (request) {
    if (bit_of(a, osc_bit) ? (r.osc_min == r.min && r.osc_max == r.max) : (r.osc_min == 0 && r.osc_max == 0))
      request = false;
  }
  RangeBits b;
  b.oscillated = request;
  // A range fixed at zero counts for nothing unless it oscillates. A range of 1 to 1 with 0 to 0.5
  // added is still random, because its oscillated ends differ.
  b.contributes = r.min != 0 || r.max != 0 || request;
  b.random = r.min != r.max || (request && r.osc_min != r.osc_max);
  return b;
}

}  // namespace

bool fx_emitter_desc_valid(const EmitterDesc& d) {
  // The negated comparisons also reject NaN. Time scale, lifetimes and sheet dimensions are
  // divisors later on, and so is the emission rate, which matters for emission kind 0 alone.
  if (!(d.time_scale > 0.0f) || !std::isfinite(d.time_scale)) return false;
  if (!(d.life.min > 0.0f) || !(d.life.max > 0.0f)) return false;
  if (d.atlas_columns == 0 || d.atlas_rows == 0) return false;
  if (d.emission_kind == 0 && !(d.emit_rate > 0.0f)) return false;
  return d.max_particles >= 1 && d.max_particles <= kMaxEmitterParticles;
}

float fx_range_max(const ScalarRange& r, bool static_bit, bool absolute_bit) {
  // The result is the larger of the resting and oscillated ends. A factor counts only above 1,
  // since a smaller one must not lower the maximum. Range 1 to 2 with 0 to 1 added and factor 1.5
  // gives 3 x 1.5 = 4.5.
  float d = std::fmax(r.min, r.max);
  if (!static_bit) {
    float lo, hi;
    osc_values(r.min, r.max, r.osc_min, r.osc_max, absolute_bit, &lo, &hi);
    d = max3(d, lo, hi);
  }
  return r.factor > 1.0f ? d * r.factor : d;
}

float fx_scaled_range_max(const ScaledRange& r, bool static_bit, bool absolute_bit) {
  float d = std::fmax(r.min, r.max);
  if (!static_bit) {
    float lo, hi;
    osc_values(r.min, r.max, r.osc_min, r.osc_max, absolute_bit, &lo, &hi);
    d = max3(d, lo, hi);
  }
  // The animation scale runs between its two ends, so the larger of them gives the peak.
  d *= std::fmax(r.scale_start, r.scale_end);
  return r.factor > 1.0f ? d * r.factor : d;
}

void fx_compile_life_consts(EmitterDesc* d, float inv) {
  const uint8_t m = static_mask(*d);
  // The lane runs between reciprocals of life, not between lives: 2 to 4 s at time scale 1 gives
  // base 0.5 and span -0.25, so halfway is 0.375, about 2.67 s. Both lives must be above zero.
  const float offset = inv / d->life.min;
  const float scale = inv / d->life.max - offset;
  d->attr_offset[0] = offset;
  d->attr_scale[0] = scale;
  if (!bit_of(m, kOscLife)) {
    float o_min, o_max;
    osc_values(d->life.min, d->life.max, d->life.osc_min, d->life.osc_max, bit_of(d->osc_absolute_mask, kOscLife),
               &o_min, &o_max);
    // Added oscillation can bring a life to zero or below, so the ends are floored before the
    // division.
    const float lo = inv / std::fmax(o_min, kOscOff);
    const float hi = inv / std::fmax(o_max, kOscOff);
    d->attr_osc_offset[0] = lo - offset;
    d->attr_osc_scale[0] = (hi - lo) - scale;
  } else {
    d->attr_osc_offset[0] = 0.0f;
    d->attr_osc_scale[0] = 0.0f;
  }
  // The factor is inverted because the lane holds one over life: a factor of 2 gives -0.5, halving
  // the rate of ageing. The other factors are stored as factor minus 1.
  d->factor_args[0] = 1.0f / d->life.factor - 1.0f;
}

void fx_compile_colour_consts(EmitterDesc* d, const float m[3][4]) {
  const ColourBlock& c = d->colours;
  // The ends are transformed first and then subtracted. Colour takes indices 12 to 15 of the
  // attribute arrays, but 7 to 10 of the oscillator arrays.
  const Colour lo = transform(m, c.colour_min);
  const Colour span = sub(transform(m, c.colour_max), lo);
  put_colour(d->attr_offset + 12, lo);
  put_colour(d->attr_scale + 12, span);
  if (!bit_of(static_mask(*d), kOscColour)) {
    const bool absolute = bit_of(d->osc_absolute_mask, kOscColour);
    // Added oscillation is applied to the authored colours before the matrix, so it is hue-shifted
    // along with them.
    const Colour a = absolute ? d->osc_colour_min : add(c.colour_min, d->osc_colour_min);
    const Colour b = absolute ? d->osc_colour_max : add(c.colour_max, d->osc_colour_max);
    const Colour ma = transform(m, a);
    put_colour(d->attr_osc_offset + 7, sub(ma, lo));
    put_colour(d->attr_osc_scale + 7, sub(sub(transform(m, b), ma), span));
  } else {
    put_colour(d->attr_osc_offset + 7, Colour{0, 0, 0, 0});
    put_colour(d->attr_osc_scale + 7, Colour{0, 0, 0, 0});
  }
  const Colour start = transform(m, c.colour_scale_start);
  // The first four floats are the change over the animation, the next four its start.
  put_colour(d->colour_anim, sub(transform(m, c.colour_scale_end), start));
  put_colour(d->colour_anim + 4, start);
  for (int i = 0; i < 4; ++i) d->colour_factor_args[i] = c.colour_factor[i] - 1.0f;
}

void fx_compile_spawn_boxes(EmitterDesc* d) {
  d->box_count = 0;
  d->box_mask = 0;
  std::memset(d->box_args, 0, sizeof d->box_args);
  for (int i = 0; i < 3; ++i) {
    const SpawnBox& b = d->spawn_boxes[i];
    // Boxes with all six values zero are dropped and the rest packed, while the mask keeps the
    // original positions: with boxes 0 and 2 in use the count is 2, the mask is 5 and box 2 sits
    // in slot 1. A slot is eight floats, the span from 0 and the start from 4, matching the 32
    // bytes reserved per box in the instance.
    if (!nonzero3(b.start) && !nonzero3(b.end)) continue;
    float* e = d->box_args[d->box_count];
    for (int k = 0; k < 3; ++k) {
      e[k] = b.end[k] - b.start[k];
      e[4 + k] = b.start[k];
    }
    d->box_mask |= static_cast<uint8_t>(1u << i);
    ++d->box_count;
  }
}

void fx_compile_bounds(EmitterDesc* d) {
  // An authored sphere with a positive radius wins over the estimate. Otherwise the longest life
  // and the drag and acceleration constants must be compiled already.
  if (d->bounds[3] > 0.0f) {
    std::memcpy(d->bounds_sphere, d->bounds, sizeof d->bounds);
    return;
  }
  const uint8_t m = static_mask(*d);
  const uint8_t a = d->osc_absolute_mask;
  const float inv = 1.0f / d->time_scale;
  const float t = d->max_life;
  const float h = gravity_threshold(*d);
  // The estimate sends the fastest particle along gravity, where both add up. Gravity shorter than
  // 1/1024 has no usable direction, so the y axis stands in and the normalising division is
  // avoided.
  float u[3] = {0, 1, 0};
  const float len2 = d->gravity[0] * d->gravity[0] + d->gravity[1] * d->gravity[1] + d->gravity[2] * d->gravity[2];
  if (len2 >= 1.0f / 1048576.0f) {
    const float r = 1.0f / std::sqrt(len2);
    for (int k = 0; k < 3; ++k) u[k] = d->gravity[k] * r;
  }
  const float speed = fx_range_max(d->speed, bit_of(m, kOscSpeed), bit_of(a, kOscSpeed)) * inv;
  float p2 = 0, q2 = 0;
  // This is the share of the starting speed left after the longest life. It is computed only where
  // drag passes the same threshold the compile uses, as drag_args stays zero otherwise.
  const float e = d->drag > h ? math_exp2_poly(d->drag_args[0] * t) : 0.0f;
  for (int k = 0; k < 3; ++k) {
    const float v = u[k] * speed;
    float p, q;
    if (d->drag <= h) {
      // p is the distance covered at the end of life and q the velocity there. Without gravity or
      // drag, speed 2 over 3 s gives 6 and 2; with size 1, stretch 0.5 and no spawn radius or
      // boxes, the final radius is 1 + 6 + 1 = 8.
      p = d->accel_half[k] * t * t + v * t;
      q = 2.0f * d->accel_half[k] * t + v;
    } else {
      p = d->drag_args[1] * (v - d->accel_drag[k]) * (1.0f - e) + t * d->accel_drag[k];
      q = e * v + (1.0f - e) * d->accel_drag[k];
    }
    p2 += p * p;
    q2 += q * q;
  }
  float reach = 0.0f;
  for (const SpawnBox& b : d->spawn_boxes) {
    const float s2 = b.start[0] * b.start[0] + b.start[1] * b.start[1] + b.start[2] * b.start[2];
    const float e2 = b.end[0] * b.end[0] + b.end[1] * b.end[1] + b.end[2] * b.end[2];
    reach += std::sqrt(std::fmax(s2, e2));
  }
  const float radius = fx_range_max(d->radius, bit_of(m, kOscRadius), bit_of(a, kOscRadius)) +
                       (fx_scaled_range_max(d->size, bit_of(m, kOscSize), bit_of(a, kOscSize)) + std::sqrt(p2) +
                        std::sqrt(q2) * fx_scaled_range_max(d->stretch, bit_of(m, kOscStretch), bit_of(a, kOscStretch))) +
                       reach;
  d->bounds_sphere[0] = d->bounds_sphere[1] = d->bounds_sphere[2] = 0.0f;
  d->bounds_sphere[3] = radius;
}

int32_t fx_find_texture_variant(uint32_t texture_id, uint32_t* out_hue, uint32_t* out_flag, uint32_t hue,
                                uint32_t flag) {
  const TextureGroup group = tex_texture_group(texture_id);
  if (group.count == 0 || !group.members) return -1;
  // Hue is in whole degrees below 360, so a flag worth 512 cannot collide with it: hue 120 with
  // the flag is 632.
  const uint32_t want = hue + flag * 512u;
  int32_t candidate = -1;
  bool by_hue = false;
  for (uint32_t i = 0; i < group.count; ++i) {
    const TextureGroupMember& e = group.members[i];
    // An exact match ends the search. Failing that, a member with the right hue beats one with
    // just the flag, whatever their order, and the outputs tell which half the texture covers. The
    // outputs are left untouched when -1 is returned.
    if (e.value == want) {
      *out_hue = hue;
      *out_flag = flag;
      return e.texture_id;
    }
    if (e.value == hue) {
      candidate = e.texture_id;
      by_hue = true;
    } else if (e.value == flag * 512u && candidate < 0) {
      candidate = e.texture_id;
    }
  }
  if (candidate < 0) return -1;
  *out_hue = by_hue ? hue : 0;
  *out_flag = by_hue ? 0 : flag;
  return candidate;
}

namespace {

// What the key's steps share: the descriptor, its oscillator masks, the key
// so far and what earlier steps chose.
struct KeyBuild {
  const EmitterDesc& d;
  // In m a set bit means the range is static; in a it means the oscillator values replace the
  // range instead of being added to it.
  uint8_t m, a;  // static and absolute oscillator masks
  // Read and written: key_hue replaces the id when it finds a prepared variant.
  uint32_t* texture_id;
  PermutationKey k;
  uint32_t motion = kMotionNone;
  uint32_t direction = kDirectionNone;
  uint32_t radius = kRadiusNone;
};

bool cone_is_axis(const EmitterDesc& d) { return d.cone_cos_min == 1 && d.cone_cos_max == 1; }

// The motion model and the emission direction. Drag keys the drag model
// only where the compile writes drag constants.
void key_motion(KeyBuild& kb) {
  // The first matching case decides, so drag outranks gravity and gravity outranks a plain added
  // velocity. The threshold must be the compile's own, or a drag shader would run on constants
  // never written. A zero speed skips the direction but may still key velocity_madd; speed without
  // any direction source keys no motion.
  const EmitterDesc& d = kb.d;
  bool direction_steps = true, madd_step = true;
  if (d.drag > gravity_threshold(d)) {
    kb.motion = kMotionDrag;
  } else if (nonzero3(d.gravity)) {
    kb.motion = kMotionGravity;
  } else if (nonzero3(d.velocity_add)) {
    kb.motion = kMotionLinear;
  } else if (d.speed.min == 0 && d.speed.max == 0) {
    direction_steps = false;
  } else if (nonzero3(d.velocity_madd) || nonzero3(d.direction_scale)) {
    kb.motion = kMotionLinear;
  } else {
    direction_steps = madd_step = false;
  }
  kb.k.set_field(kKeyMotion, 2, kb.motion);
  if (direction_steps && kb.motion != kMotionNone) {
    if (cone_is_axis(d))
      kb.direction = kDirectionAxis;
    else if (nonzero3(d.direction_scale))
      kb.direction = d.direction_scale[0] == 1 && d.direction_scale[1] == 1 && d.direction_scale[2] == 1
                         ? kDirectionCone
                         : kDirectionScaled;
    kb.k.set_field(kKeyDirection, 2, kb.direction);
    if (nonzero3(d.velocity_add)) kb.k.set(kKeyVelocityAdd);
  }
  if (madd_step && nonzero3(d.velocity_madd)) kb.k.set(kKeyVelocityMadd);
}

// Either sprite-sheet index negative means a random frame.
void key_sprite_sheet(KeyBuild& kb) {
  const EmitterDesc& d = kb.d;
  if (d.atlas_columns <= 1 && d.atlas_rows <= 1) return;
  // A single-tile sheet needs no code, so the bits start at two columns or two rows.
  kb.k.set(d.atlas_column < 0 || d.atlas_row < 0 ? kKeyAtlasRandomFrame : kKeyAtlasFixedFrame);
  if (d.atlas_frame_rate != 0) kb.k.set(kKeyAtlasAnimated);
}

void key_emission(KeyBuild& kb) {
  const EmitterDesc& d = kb.d;
  // Jitter and a falling rate belong to emission kind 0; an end rate of 1 or more means the rate
  // does not fall.
  if (d.emission_kind == 0) {
    if (d.emit_jitter > 0) kb.k.set(kKeyEmitJitter);
    if (d.emit_rate_end < 1) kb.k.set(kKeyEmitRateFalls);
  }
  if (d.camera_bias != 0) kb.k.set(kKeyCameraBias);
}

void key_life(KeyBuild& kb) {
  const RangeBits life = range_bits(kb.d.life, kb.m, kb.a, kOscLife);
  if (!life.contributes) return;
  if (life.random) kb.k.set(kKeyLifeRandom);
  if (kb.d.life.factor != 1) kb.k.set(kKeyLifeFactor);
  if (life.oscillated) kb.k.set(kKeyLifeOsc);
}

void key_size(KeyBuild& kb) {
  const ScaledRange& r = kb.d.size;
  const RangeBits size = range_bits(r, kb.m, kb.a, kOscSize);
  if (!size.contributes) return;
  if (size.random) kb.k.set(kKeySizeRandom);
  if (r.scale_start != r.scale_end) kb.k.set(kKeySizeAnim);
  if (r.factor != 1) kb.k.set(kKeySizeFactor);
  if (size.oscillated) kb.k.set(kKeySizeOsc);
}

void key_speed(KeyBuild& kb) {
  const RangeBits speed = range_bits(kb.d.speed, kb.m, kb.a, kOscSpeed);
  if (!speed.contributes) return;
  // Constant and random are neighbouring bits that fx_choose_particle_shader reads as one two-bit
  // field, so exactly one of them may be set.
  kb.k.set(speed.random ? kKeySpeedRandom : kKeySpeedConstant);
  if (kb.d.speed.factor != 1) kb.k.set(kKeySpeedFactor);
  if (speed.oscillated) kb.k.set(kKeySpeedOsc);
}

void key_stretch(KeyBuild& kb) {
  const ScaledRange& r = kb.d.stretch;
  const RangeBits stretch = range_bits(r, kb.m, kb.a, kOscStretch);
  if (!stretch.contributes) return;
  kb.k.set(stretch.random ? kKeyStretchRandom : kKeyStretchConstant);
  if (r.scale_start != r.scale_end) kb.k.set(kKeyStretchAnim);
  if (r.factor != 1) kb.k.set(kKeyStretchFactor);
  if (stretch.oscillated) kb.k.set(kKeyStretchOsc);
}

// Whether the colour oscillator changes anything.
bool colour_oscillated(const EmitterDesc& d, uint8_t m, uint8_t a) {
  // The test follows range_bits: absolute colours equal to the resting ones, or added colours of
  // zero, change nothing.
  if (bit_of(m, kOscColour)) return false;
  const ColourBlock& c = d.colours;
  return !(bit_of(a, kOscColour) ? (same(d.osc_colour_min, c.colour_min) && same(d.osc_colour_max, c.colour_max))
                                 : (is_zero(d.osc_colour_min) && is_zero(d.osc_colour_max)));
}

// Plain white throughout needs no colour code.
void key_colour(KeyBuild& kb) {
  const EmitterDesc& d = kb.d;
  const ColourBlock& c = d.colours;
  const bool oscillated = colour_oscillated(d, kb.m, kb.a);
  const bool factors_one =
      c.colour_factor[0] == 1 && c.colour_factor[1] == 1 && c.colour_factor[2] == 1 && c.colour_factor[3] == 1;
  if (is_white(c.colour_min) && is_white(c.colour_max) && is_white(c.colour_scale_start) &&
      is_white(c.colour_scale_end) && factors_one && !oscillated)
    return;
  // With a fixed resting colour, the result is constant only if the two oscillator colours match
  // as well.
  const bool constant = same(c.colour_max, c.colour_min) && (!oscillated || same(d.osc_colour_max, d.osc_colour_min));
  kb.k.set(constant ? kKeyColourConstant : kKeyColourRandom);
  if (oscillated) kb.k.set(kKeyColourOsc);
  if (!same(c.colour_scale_end, c.colour_scale_start)) kb.k.set(kKeyColourAnim);
  if (!factors_one) kb.k.set(kKeyColourFactor);
}

// The initial rotation, then spin: a particle that never turns has no spin.
void key_rotation(KeyBuild& kb) {
  const EmitterDesc& d = kb.d;
  // A start rotation of 0 to 0 returns before spin is looked at, so spin bits occur only together
  // with a rotation bit.
  if (d.rotation_min == 0 && d.rotation_max == 0) return;
  kb.k.set(d.rotation_min == d.rotation_max ? kKeyRotationConstant : kKeyRotationRandom);
  const RangeBits spin = range_bits(d.spin, kb.m, kb.a, kOscSpin);
  if (!spin.contributes) return;
  if (spin.random) kb.k.set(kKeySpinRandom);
  if (d.spin.scale_start != d.spin.scale_end) kb.k.set(kKeySpinAnim);
  if (d.spin.factor != 1) kb.k.set(kKeySpinFactor);
  if (spin.oscillated) kb.k.set(kKeySpinOsc);
}

void key_radius(KeyBuild& kb) {
  const EmitterDesc& d = kb.d;
  const RangeBits radius = range_bits(d.radius, kb.m, kb.a, kOscRadius);
  if (radius.contributes) {
    kb.radius = radius.random ? kRadiusRandom : kRadiusConstant;
    if (d.radius.factor != 1) kb.k.set(kKeyRadiusFactor);
    if (radius.oscillated) kb.k.set(kKeyRadiusOsc);
    // The area and volume forms apply to random radii; the cubed flag has no effect without the
    // squared one. The compile raises the radius to the same power.
    if (kb.radius == kRadiusRandom && (d.flags & kEmitRadiusSquared))
      kb.radius = (d.flags & kEmitRadiusCubed) ? kRadiusVolume : kRadiusArea;
  }
  kb.k.set_field(kKeyRadius, 3, kb.radius);
}

void key_boxes(KeyBuild& kb) {
  // The emptiness test is that of fx_compile_spawn_boxes, so this count equals box_count. Three
  // boxes at most fit the two-bit field.
  uint32_t boxes = 0;
  for (const SpawnBox& b : kb.d.spawn_boxes)
    if (nonzero3(b.start) || nonzero3(b.end)) ++boxes;
  kb.k.set_field(kKeyBoxes, 2, boxes);
}

// The cone matters for a spread-out direction or a spawn radius.
void key_cone(KeyBuild& kb) {
  const EmitterDesc& d = kb.d;
  const bool wide_direction =
      kb.motion != kMotionNone && (kb.direction == kDirectionCone || kb.direction == kDirectionScaled);
  if (!(wide_direction || kb.radius != kRadiusNone) || cone_is_axis(d)) return;
  uint32_t cone = kConeRange;
  // Zero cosines mean directions at right angles to the axis. This case also has equal cosines, so
  // it must be tested before the one-angle case.
  if (d.cone_cos_min == 0 && d.cone_cos_max == 0)
    cone = kConeFlat;
  else if (d.cone_cos_min == d.cone_cos_max)
    cone = kConeOneAngle;
  kb.k.set_field(kKeyCone, 2, cone);
}

// The oscillator's shape, once any range oscillates.
void key_osc_shape(KeyBuild& kb) {
  static constexpr uint32_t kOscillatedBits[] = {kKeyLifeOsc,    kKeySizeOsc,   kKeySpeedOsc, kKeySpinOsc,
                                                 kKeyStretchOsc, kKeyRadiusOsc, kKeyColourOsc};
  // One oscillating range is enough, and the shape is shared by all. Mode 0 does not get here,
  // because static_mask then marks every range as static and no oscillator bit is set.
  for (uint32_t bit : kOscillatedBits) {
    if (!kb.k.bit(bit)) continue;
    kb.k.set_field(kKeyOscShape, 2, kb.d.osc_mode == 1 ? 1 : kb.d.osc_mode == 2 ? 2 : 3);
    return;
  }
}

// Fog, colour exponent, quads (a stretched particle is always a quad).
void key_output(KeyBuild& kb) {
  const EmitterDesc& d = kb.d;
  if (d.flags & kEmitDistanceFog) kb.k.set(kKeyDistanceFog);
  if ((d.flags & kEmitPostMaskGamma) || d.gamma != 1) kb.k.set(kKeyGamma);
  if (kb.k.bit(kKeyStretchConstant) || kb.k.bit(kKeyStretchRandom) || (d.flags & (kEmitQuads | kEmitQuadsToo)))
    kb.k.set(kKeyQuads);
}

// Hue, saturation and alpha from luminance, baked into a prepared texture
// variant where one exists; what no variant has is left to the shader.
void key_hue(KeyBuild& kb) {
  const EmitterDesc& d = kb.d;
  // The hue is brought into one turn and rounded to degrees: minus a quarter turn becomes 270. The
  // remainder by 360 catches angles that round up to a full turn.
  const float turns = math_round(d.hue / kMathTwoPi);
  float w = d.hue - turns * kMathTwoPi;
  if (w < 0) w += kMathTwoPi;
  uint32_t deg = static_cast<uint32_t>(math_round_to_int(w * 57.29578f)) % 360u;
  const bool sat = d.saturation != 1;
  uint32_t lum = (d.flags & kEmitAlphaFromLuminance) ? 1 : 0;
  if (lum == 0 && deg == 0 && !sat) return;
  // A changed saturation needs the matrix in the shader anyway, so no hue variant is looked up
  // then.
  const bool want_hue = deg != 0 && !sat;
  if (lum || want_hue) {
    uint32_t out_hue = 0, out_flag = 0;
    const int32_t variant = fx_find_texture_variant(*kb.texture_id, &out_hue, &out_flag, want_hue ? deg : 0, lum);
    if (variant >= 0) {
      *kb.texture_id = static_cast<uint32_t>(variant);
      // Whatever the variant covers is cleared, and what is left turns into shader bits. If hue
      // 120 and luminance alpha are wanted and the group has just hue 120, the texture is swapped
      // and the luminance bit stays.
      if (out_flag == lum) lum = 0;
      if (out_hue == deg) deg = 0;
    }
  }
  if (lum) kb.k.set(kKeyLuminanceAlpha);
  if (deg != 0 || sat) kb.k.set(kKeyColourMatrix);
}

using KeyStepFn = void (*)(KeyBuild& kb);

// In this order: the cone reads the motion and radius steps' choices, the
// oscillator shape and quads read bits set before them.
constexpr KeyStepFn kKeySteps[] = {
    key_motion, key_sprite_sheet, key_emission, key_life,  key_size,      key_speed,  key_stretch, key_colour,
    key_rotation, key_radius,     key_boxes,    key_cone,  key_osc_shape, key_output, key_hue,
};

}  // namespace

PermutationKey fx_build_particle_key(uint32_t* texture_id, const EmitterDesc& d) {
  // The key starts with the instance kind alone and the steps add to it. The caller's texture id
  // may differ afterwards, so it has to be read back.
  KeyBuild kb{d, static_mask(d), d.osc_absolute_mask, texture_id, PermutationKey{}};
  kb.k.low = static_cast<uint32_t>(d.instance_kind) << kKeyInstanceKind;
  for (const KeyStepFn step : kKeySteps) step(kb);
  return kb.k;
}

uint8_t fx_choose_particle_shader(uint32_t low, uint32_t high) {
  const int32_t exact = gfx_particle_shader_index(low, high);
  // An index that does not fit below the no-shader value is turned into that value, since the
  // slots are bytes.
  if (exact >= 0) return exact < kNoParticleShader ? static_cast<uint8_t>(exact) : kNoParticleShader;
  const PermutationKey key{low, high};
  // With no exact shader, a second key is built from fixed sets of features that covers more than
  // was asked for, in the hope that this broader shader exists. It is tried once.
  uint32_t l = (low & 4u) | 0x4030c8u;
  uint32_t h = 0x5f900001u;
  const bool stretch = key.field(kKeyStretchConstant, 2) != 0;
  const uint32_t kind = key.field(kKeyInstanceKind, 3);
  const uint32_t model = key.field(kKeyMotion, 2);
  // Instance kinds other than 3 and 4 share one broad set; the extra bits join it when the wanted
  // key has one of the tested features.
  if (kind != 3 && kind != 4) {
    l |= 0xc4244230u;
    h |= 0x9e200u | (stretch ? 0x30u : 0u);
    if ((low & 0x08888000u) || (high & 0x00200842u)) {
      l |= 0x8888000u;
      h |= 0x200802u | (stretch ? 0x40u : 0u);
    }
    l |= 0x11110000u;
    h |= 0x421084u;
  } else {
    l |= 0x300u;
    const uint32_t direction = key.field(kKeyDirection, 2);
    const uint32_t radius = key.field(kKeyRadius, 3);
    // A field of 2 in a constant-or-random pair: random.
    const bool spread_direction = model != kMotionNone && (direction == kDirectionCone || direction == kDirectionScaled);
    // True as soon as some value differs between particles, by a random range, a spread direction,
    // boxes or emission timing. The narrower set below serves emitters without such variation.
    const bool wide =
        (key.field(kKeyCone, 2) != 0 && (radius != kRadiusNone || spread_direction)) || key.bit(kKeyEmitJitter) ||
        key.bit(kKeyEmitRateFalls) || key.bit(kKeyLifeRandom) || key.bit(kKeySizeRandom) ||
        key.field(kKeySpeedConstant, 2) == 2 || key.field(kKeyRotationConstant, 2) == 2 || key.bit(kKeySpinRandom) ||
        key.field(kKeyStretchConstant, 2) == 2 || (radius >= kRadiusRandom && radius <= kRadiusVolume) ||
        key.field(kKeyBoxes, 2) != 0 || key.field(kKeyColourConstant, 2) == 2 || key.bit(kKeyInstanceKind + 2);
    if (wide) {
      l |= 0x400u | 0xc4240000u | (model == kMotionDrag ? 0x30u : 0x20u);
      h |= 0x9e200u | (stretch ? 0x30u | 0x10u : 0u);
    } else {
      l |= 0x20000000u | (model == kMotionDrag ? 0x30u : 0u);
      h |= 0x40000u | (stretch ? 0x28u | 0x8u : 0u);
    }
  }
  const int32_t fallback = gfx_particle_shader_index(l, h);
  return fallback >= 0 && fallback < kNoParticleShader ? static_cast<uint8_t>(fallback) : kNoParticleShader;
}

void fx_emit_args(const EmitterDesc& d, float rate, float out[5]) {
  // The longest life must be compiled first. A rate of zero or below, or one that is not finite,
  // takes the switched-off branch, so the divisions by r below are sound.
  const float r = rate / d.time_scale;
  if (!(r > 0.0f) || !std::isfinite(r) || !(d.time_scale > 0.0f)) {
    // Switched off: a zero rate and period, which the draw skips.
    for (int k = 0; k < 4; ++k) out[k] = 0.0f;
    out[4] = std::numeric_limits<float>::infinity();
    return;
  }
  // Doubling, rounding and shifting right rounds rate times life up to a whole number of
  // emissions. At 10 per second and 0.23 s of life, the rounded value is -5, the shift gives -3,
  // so n is 3 and the period 0.3 s, long enough for the longest life.
  const int32_t j = math_round_to_int(-0.5f - 2.0f * r * d.max_life);
  const float n = static_cast<float>(-(j >> 1));
  out[0] = r;
  out[1] = n / r;
  out[2] = 1.0f / r;
  out[3] = -d.emit_jitter / r;
  // The stored value is one over the fall in rate: an end rate of 0.5 gives 2. No fall is stored
  // as infinity.
  out[4] = d.emit_rate_end < 1.0f ? 1.0f / (1.0f - d.emit_rate_end) : std::numeric_limits<float>::infinity();
}

void fx_compile_emitter_desc(EmitterDesc* d) {
  // Everything from bounds_sphere to the end of the struct is output and is wiped here, so a
  // compile can be repeated. An authored field placed after bounds_sphere would be lost.
  std::memset(d->bounds_sphere, 0,
              sizeof(EmitterDesc) - (reinterpret_cast<uint8_t*>(d->bounds_sphere) - reinterpret_cast<uint8_t*>(d)));
  d->draw_state = d->state_word;
  d->draw_texture = d->texture_word;
  if (!fx_emitter_desc_valid(*d)) {
    // An invalid description ends with no shader in either slot and otherwise zeroed constants,
    // before any division by its values.
    d->draw_slot = d->draw_slot_reduced = kNoParticleShader;
    identity_matrix(d->colour_matrix);
    return;
  }
  // 1-2.
  uint32_t s = kEmitterInstanceBaseSize[d->instance_kind < 5 ? d->instance_kind : 0];
  const float inv = 1.0f / d->time_scale;
  const uint8_t m = static_mask(*d);
  // 3. Longest lifetime.
  d->max_life = fx_range_max(d->life, bit_of(m, kOscLife), bit_of(d->osc_absolute_mask, kOscLife)) * d->time_scale;
  // 4. Capacity: the largest power of two not above 1.5 x max_particles.
  const uint32_t e = d->max_particles + d->max_particles / 2;
  // For 100 particles the limit is 150 and the loop stops at 128; for one particle it stays at 1.
  uint32_t capacity = 1;
  while (capacity <= e / 2) capacity <<= 1;
  d->capacity = static_cast<float>(capacity);
  d->capacity_recip = 1.0f / d->capacity;
  // 5. Gravity and drag.
  const float h = gravity_threshold(*d);
  float gi[3];
  // Acceleration is per second squared, so the inverse time scale enters twice, where speeds take
  // it once.
  for (int k = 0; k < 3; ++k) gi[k] = d->gravity[k] * inv * inv;
  if (d->drag > h) {
    const float kd = d->drag * inv, b = 1.0f / kd;
    for (int k = 0; k < 3; ++k) d->accel_drag[k] = gi[k] * b;
    // 1.442695 is one over ln 2: it turns the exponential decay into a power of two, which
    // fx_compile_bounds evaluates with math_exp2_poly.
    d->drag_args[0] = -kd * 1.442695f;
    d->drag_args[1] = b;
  } else {
    for (int k = 0; k < 3; ++k) d->accel_drag[k] = gi[k] * 0.5f;
  }
  for (int k = 0; k < 3; ++k) d->accel_half[k] = gi[k] * 0.5f;
  // 6. Oscillator.
  const bool osc_on = std::fabs(d->osc_period) > kOscOff;
  if (osc_on) {
    if (d->osc_mode <= 1) {
      // Up to mode 1 the values are the angular frequency, half the swing and the midpoint: 0.2 to
      // 1.0 gives 0.4 and 0.6. Mode 2 stores the plain frequency, the full swing and the low end.
      d->osc_args[0] = kMathTwoPi / d->osc_period;
      d->osc_args[1] = (d->osc_high - d->osc_low) * 0.5f;
      d->osc_args[2] = (d->osc_low + d->osc_high) * 0.5f;
    } else if (d->osc_mode == 2) {
      d->osc_args[0] = 1.0f / d->osc_period;
      d->osc_args[1] = d->osc_high - d->osc_low;
      d->osc_args[2] = d->osc_low;
    } else {
      d->osc_args[0] = 1.0f / d->osc_period;
    }
    if (d->osc_mode != 0 && (d->instance_blocks & 4)) {
      // The optional instance blocks follow the base size in this order: oscillator, timing,
      // boxes. Each starts on a multiple of four and moves s past itself; a block left out keeps
      // offset 0 from the clearing above.
      d->osc_offset = static_cast<uint16_t>(align4(s));
      s = d->osc_offset + 4u;
    }
  }
  // 7. Emission timing.
  if (d->emission_kind == 0) {
    fx_emit_args(*d, d->emit_rate, d->emit_args);
    if (d->instance_blocks & 1) {
      d->timing_offset = static_cast<uint16_t>(align4(s));
      s = d->timing_offset + 20u;
    }
  }
  // 8. The plain random lane.
  d->attr_offset[11] = 0.0f;
  d->attr_scale[11] = 1.0f;
  // 9-16.
  fx_compile_life_consts(d, inv);
  range_lane(d, 1, d->speed, kOscSpeed, inv);
  d->factor_args[1] = d->speed.factor - 1.0f;
  range_lane(d, 2, d->size, kOscSize, 1.0f);
  d->anim_scale_offsets[0][0] = d->size.scale_end - d->size.scale_start;
  d->anim_scale_offsets[0][1] = d->size.scale_start;
  d->factor_args[2] = d->size.factor - 1.0f;
  for (int k = 0; k < 3; ++k) d->vel_add[k] = d->velocity_add[k] * inv;
  d->attr_offset[7] = d->rotation_min;
  d->attr_scale[7] = d->rotation_max - d->rotation_min;
  range_lane(d, 4, d->spin, kOscSpin, inv);
  d->anim_scale_offsets[1][0] = d->spin.scale_end - d->spin.scale_start;
  d->anim_scale_offsets[1][1] = d->spin.scale_start;
  d->factor_args[4] = d->spin.factor - 1.0f;
  const bool random_sign = d->flags & kEmitRandomSpinSign;
  // With a random sign the lane runs from -0.5 to 0.5, so it is negative about half the time;
  // otherwise it is a constant 1.
  d->attr_offset[8] = random_sign ? -0.5f : 1.0f;
  d->attr_scale[8] = random_sign ? 1.0f : 0.0f;
  range_lane(d, 6, d->stretch, kOscStretch, 1.0f);
  d->anim_scale_offsets[2][0] = d->stretch.scale_end - d->stretch.scale_start;
  d->anim_scale_offsets[2][1] = d->stretch.scale_start;
  d->factor_args[5] = d->stretch.factor - 1.0f;
  // 17. Spawn radius, squared or cubed for area- or volume-uniform spawning.
  {
    const int power = (d->flags & kEmitRadiusSquared) ? ((d->flags & kEmitRadiusCubed) ? 3 : 2) : 1;
    const auto raise = [power](float v) { return power == 1 ? v : power == 2 ? v * v : v * v * v; };
    float o_min, o_max;
    osc_values(d->radius.min, d->radius.max, d->radius.osc_min, d->radius.osc_max,
               bit_of(d->osc_absolute_mask, kOscRadius), &o_min, &o_max);
    // Base, span and oscillator changes are differences between raised values, so the power has to
    // come first: a radius of 1 to 3 squared gives base 1 and span 8.
    lane(d, 3, raise(d->radius.min), raise(d->radius.max), 1.0f, !bit_of(m, kOscRadius), raise(o_min), raise(o_max));
    d->factor_args[3] = d->radius.factor - 1.0f;
  }
  // 18. Spawn boxes.
  fx_compile_spawn_boxes(d);
  if (d->box_count > 0 && (d->instance_blocks & 2)) {
    d->boxes_offset = static_cast<uint16_t>(align4(s));
    s = d->boxes_offset + 32u * d->box_count;
  }
  // 19. Cone and azimuth.
  d->cone_args[0] = d->cone_cos_min;
  // The sine that belongs to the cosine; the floor at zero keeps a cosine slightly beyond 1 from
  // giving NaN.
  d->cone_args[1] = std::sqrt(std::fmax(0.0f, 1.0f - d->cone_cos_min * d->cone_cos_min));
  d->cone_args[2] = d->camera_bias;
  {
    float o_min, o_max;
    osc_values(d->cone_cos_min, d->cone_cos_max, d->cone_osc_min, d->cone_osc_max,
               bit_of(d->osc_absolute_mask, kOscCone), &o_min, &o_max);
    lane(d, 5, d->cone_cos_min, d->cone_cos_max, 1.0f, !bit_of(m, kOscCone), o_min, o_max);
  }
  d->attr_offset[9] = d->azimuth_min;
  d->attr_scale[9] = d->azimuth_max - d->azimuth_min;
  // 20. Bounds.
  fx_compile_bounds(d);
  // 21. Sprite sheet; either index negative picks a random frame.
  {
    const float c = d->atlas_columns, w = d->atlas_rows;
    // One negative index makes the whole choice random and zeroes both. Otherwise frames count
    // along the rows: column 1 of row 1 on a sheet of 4 x 2 is frame 5.
    const bool random = d->atlas_column < 0 || d->atlas_row < 0;
    const float column = random ? 0.0f : d->atlas_column, row = random ? 0.0f : d->atlas_row;
    const float frame = row * c + column;
    const float t[13] = {1 / c, 1 / w, c, d->atlas_frame_rate * inv, c * w, 1 / (c * w), random ? 0.0f : frame,
                         column / c, row / w, 1 / c, 1 / w, 0.5f / c, 0.5f / w};
    std::memcpy(d->tile_args, t, sizeof t);
    d->attr_offset[10] = random ? 0.0f : frame;
    // The factor just under 1 keeps the largest random value below the frame count, so it cannot
    // name a frame past the last.
    d->attr_scale[10] = random ? c * w * 0.9999999f : 0.0f;
  }
  // 22-23. Colour matrix and colour constants.
  build_colour_matrix(*d, d->colour_matrix);
  // The colour constants must use the full matrix, so they come before the step that may set the
  // stored one back to identity.
  fx_compile_colour_consts(d, d->colour_matrix);
  // 24-25. Key, texture variant, and what the variant makes unnecessary.
  d->alpha_mix_row = (d->flags & kEmitAlphaFromLuminance) ? 1 : 0;
  // The low 11 bits are the texture id. A variant replaces those alone, and the remaining bits of
  // the word are carried over.
  uint32_t texture = d->texture_word & 0x7FFu;
  const PermutationKey key = fx_build_particle_key(&texture, *d);
  d->draw_texture = (texture & 0x7FFu) | (d->texture_word & ~0x7FFu);
  // The shader has no matrix work left when the key lacks the bit, either because a variant has
  // the hue baked in or because the hue rounds to zero degrees.
  if (!key.bit(kKeyColourMatrix)) identity_matrix(d->colour_matrix);
  if (!key.bit(kKeyLuminanceAlpha)) d->alpha_mix_row = 0;
  // 26. Shader pairs.
  const PermutationKey reduced = fx_reduced_key(key);
  d->draw_slot_reduced = fx_choose_particle_shader(reduced.low, reduced.high);
  // A separate full shader is looked up only for emission kind 0, and only when the reduced key
  // lost something; otherwise both slots hold the same one.
  d->draw_slot = reduced != key && d->emission_kind == 0 ? fx_choose_particle_shader(key.low, key.high)
                                                         : d->draw_slot_reduced;
  // 27.
  d->instance_size = static_cast<uint16_t>(s);
}

void fx_recompile_life_and_colour(EmitterDesc* d) {
  // An invalid description is left untouched. The key, shader slots and emission timing are not
  // rebuilt, so an edit that changes which features are in use, for instance from a fixed to a
  // random life, needs the full compile.
  if (!fx_emitter_desc_valid(*d)) return;
  max_life_and_life(d);
  // The matrix is built anew because the stored one may have been set to identity after a variant
  // was chosen. The bounds come last, reading the new longest life and the motion constants of the
  // earlier compile.
  float matrix[3][4];
  build_colour_matrix(*d, matrix);
  fx_compile_colour_consts(d, matrix);
  fx_compile_bounds(d);
}
