/*
 * Turns an authored emitter descriptor into what the GPU draw needs: packed attribute lanes,
 * motion and colour constants, instance block offsets, a bounding sphere and the particle shaders.
 * fx_compile_emitter_desc runs the whole sequence in place, and its order matters: the longest
 * lifetime and the drag constants feed the bounds, and the colour constants are built before the
 * matrix may be reset. The permutation key is built last; it can swap the texture for a prepared
 * variant and then drops the shader work that the variant replaces. fx_recompile_life_and_colour
 * repeats only the life, colour and bounds parts.
 */
#include "fx/particles/emitter_compile.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "core/math/colour_matrix.h"
#include "core/math/mat34.h"
#include "core/math/scalar.h"
#include "core/math/trig.h"
#include "render/shaders/particle.h"
#include "render/textures/groups.h"

namespace {

// Also the floor of the drag threshold and the shortest lifetime an oscillator may reach.
constexpr float kOscOff = 1.0f / 65536.0f;  // periods up to this switch the oscillator off

float max3(float first, float second, float coefficient) { return std::fmax(first, std::fmax(second, coefficient)); }
// Rounds up to a multiple of four: 18 gives 20, and 20 stays 20.
uint32_t align4(uint32_t x_value) { return (x_value + 3u) & ~3u; }
bool nonzero3(const float values[3]) { return values[0] != 0 || values[1] != 0 || values[2] != 0; }

// The static and absolute oscillator masks.
uint8_t static_mask(const EmitterDesc& desc) {
  // A set bit means that the range stands still. With the oscillator off all bits are set, so
  // callers need no separate test for mode or period.
  return desc.osc_mode != 0 && std::fabs(desc.osc_period) > kOscOff ? desc.osc_static_mask : 255;
}
bool bit_of(uint8_t mask, int count) { return (mask >> count) & 1u; }

// Oscillator values of a range: absolute, or added to min and max.
void osc_values(float min, float max, float osc_min, float osc_max, bool absolute, float* o_min, float* o_max) {
  *o_min = absolute ? osc_min : min + osc_min;
  *o_max = absolute ? osc_max : max + osc_max;
}

// Drag at or below this counts as no drag. It is the largest gravity component over 128, so
// gravity (0, -12.8, 0) needs a drag above 0.1. The key, the motion constants and the bounds must
// share this test, or the shader's motion model would not match the constants written for it.
float gravity_threshold(const EmitterDesc& desc) {
  return std::fmax(max3(std::fabs(desc.gravity[0]), std::fabs(desc.gravity[1]), std::fabs(desc.gravity[2])) / 128.0f, kOscOff);
}

// Lane n's base and span, and their oscillator changes when oscillated.
void lane(EmitterDesc* desc, int count, float min, float max, float scale, bool oscillated, float o_min, float o_max) {
  // A lane is a base plus a span, and the oscillator entries are the changes of both. A range of 2
  // to 4 that oscillates to an absolute 3 to 7 stores base 2 and span 2 with changes 1 and 2; base
  // and span with the changes added are 3 and 4, the oscillated range.
  desc->attr_offset[count] = min * scale;
  desc->attr_scale[count] = (max - min) * scale;
  // Lanes 0 to 6 alone have oscillator entries. In the oscillator arrays the four entries from 7
  // on belong to the colour, so a higher lane written here would overwrite it.
  if (count <= 6) {
    desc->attr_osc_offset[count] = oscillated ? (o_min - min) * scale : 0.0f;
    desc->attr_osc_scale[count] = oscillated ? ((o_max - o_min) - (max - min)) * scale : 0.0f;
  }
}

// Compiles one range into its lane. The scale converts units, such as per second into per unit of
// scaled time, and applies to the oscillator changes as well.
template <typename Range>
void range_lane(EmitterDesc* desc, int count, const Range& range, int osc_bit, float scale) {
  const uint8_t m = static_mask(*desc);
  const bool oscillated = !bit_of(m, osc_bit);
  float lo, hi;
  osc_values(range.min, range.max, range.osc_min, range.osc_max, bit_of(desc->osc_absolute_mask, osc_bit), &lo, &hi);
  lane(desc, count, range.min, range.max, scale, oscillated, lo, hi);
}

void identity_matrix(float matrix[3][4]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) matrix[r][c] = r == c ? 1.0f : 0.0f;
}

void build_colour_matrix(const EmitterDesc& desc, float out[3][4]) {
  // Neutral hue and saturation skip the trigonometry and give an exact identity; channel_scale
  // enters only through the path below.
  if (desc.hue == 0 && desc.saturation == 1) {
    identity_matrix(out);
    return;
  }
  Vec4 s, c;
  vec4_sincos(&s, &c, Vec4{desc.hue, desc.hue, desc.hue, desc.hue});
  const float scale[3] = {desc.channel_scale[0], desc.channel_scale[1], desc.channel_scale[2]};
  Mat34 m;
  mat34_colour_hue_sat_scale(s.x, c.x, desc.saturation, &m, scale);
  for (int r = 0; r < 3; ++r) {
    out[r][0] = m.r[r].x;
    out[r][1] = m.r[r].y;
    out[r][2] = m.r[r].z;
    out[r][3] = 0.0f;
  }
}

// M x c: r, g, b through the matrix rows, alpha unchanged.
Colour transform(const float values[3][4], const Colour& colour) {
  return Colour{values[0][0] * colour.r + values[0][1] * colour.g + values[0][2] * colour.b, values[1][0] * colour.r + values[1][1] * colour.g + values[1][2] * colour.b,
                values[2][0] * colour.r + values[2][1] * colour.g + values[2][2] * colour.b, colour.a};
}
// These work on all four channels, so alpha gets bases, spans and oscillator changes just as the
// colours do.
Colour add(const Colour& first, const Colour& second) { return Colour{first.r + second.r, first.g + second.g, first.b + second.b, first.a + second.a}; }
Colour sub(const Colour& first, const Colour& second) { return Colour{first.r - second.r, first.g - second.g, first.b - second.b, first.a - second.a}; }
bool same(const Colour& first, const Colour& second) { return first.r == second.r && first.g == second.g && first.b == second.b && first.a == second.a; }
bool is_zero(const Colour& colour) { return same(colour, Colour{0, 0, 0, 0}); }
bool is_white(const Colour& colour) { return same(colour, Colour{1, 1, 1, 1}); }

void put_colour(float* out, const Colour& colour) {
  out[0] = colour.r;
  out[1] = colour.g;
  out[2] = colour.b;
  out[3] = colour.a;
}

void max_life_and_life(EmitterDesc* desc) {
  const uint8_t m = static_mask(*desc);
  // Has to be set before the bounds are compiled, since they measure the travel over max_life.
  desc->max_life = fx_range_max(desc->life, bit_of(m, kOscLife), bit_of(desc->osc_absolute_mask, kOscLife)) * desc->time_scale;
  fx_compile_life_consts(desc, 1.0f / desc->time_scale);
}

// The key's contribution of one range (see fx_build_particle_key).
struct RangeBits {
  bool contributes, random, oscillated;
};
template <typename Range>
RangeBits range_bits(const Range& range, uint8_t mask, uint8_t first, int osc_bit) {
  // An oscillator counts only when it moves the range. Absolute values equal to the plain ends, or
  // relative values of zero, change nothing and would only select a costlier shader.
  bool request = !bit_of(mask, osc_bit);
  if (request) {
    if (bit_of(first, osc_bit) ? (range.osc_min == range.min && range.osc_max == range.max) : (range.osc_min == 0 && range.osc_max == 0))
      request = false;
  }
  RangeBits b;
  b.oscillated = request;
  // A range of zero still contributes if the oscillator moves it away from zero.
  b.contributes = range.min != 0 || range.max != 0 || request;
  // Random means that particles can differ from one another, in the plain range or in the
  // oscillated one. A range of 2 to 2 with a relative oscillation of 1 to 1 contributes but is not
  // random.
  b.random = range.min != range.max || (request && range.osc_min != range.osc_max);
  return b;
}

}  // namespace

// The gate before every division by time scale, lifetime or atlas size. The positive tests are
// written as negated comparisons so that NaN fails them too. A positive rate is required only of
// emission kind 0, the kind whose timing is compiled.
bool fx_emitter_desc_valid(const EmitterDesc& desc) {
  if (!(desc.time_scale > 0.0f) || !std::isfinite(desc.time_scale)) return false;
  if (!(desc.life.min > 0.0f) || !(desc.life.max > 0.0f)) return false;
  if (desc.atlas_columns == 0 || desc.atlas_rows == 0) return false;
  if (desc.emission_kind == 0 && !(desc.emit_rate > 0.0f)) return false;
  return desc.max_particles >= 1 && desc.max_particles <= kMaxEmitterParticles;
}

// Upper bound of a range over its plain ends, its oscillated ends and its factor. For 1 to 3 with
// a relative oscillation of 0 to 2 and factor 1.5, the oscillated ends are 1 and 5, so the result
// is 7.5. A factor of 1 or less leaves the bound as it is.
float fx_range_max(const ScalarRange& range, bool static_bit, bool absolute_bit) {
  float d = std::fmax(range.min, range.max);
  if (!static_bit) {
    float lo, hi;
    osc_values(range.min, range.max, range.osc_min, range.osc_max, absolute_bit, &lo, &hi);
    d = max3(d, lo, hi);
  }
  return range.factor > 1.0f ? d * range.factor : d;
}

float fx_scaled_range_max(const ScaledRange& range, bool static_bit, bool absolute_bit) {
  float d = std::fmax(range.min, range.max);
  if (!static_bit) {
    float lo, hi;
    osc_values(range.min, range.max, range.osc_min, range.osc_max, absolute_bit, &lo, &hi);
    d = max3(d, lo, hi);
  }
  // The scale runs between two ends over the animation, so the larger one bounds it.
  d *= std::fmax(range.scale_start, range.scale_end);
  return range.factor > 1.0f ? d * range.factor : d;
}

// Compiles lane 0, which holds reciprocal lifetimes rather than lifetimes. A life of 2 to 4 with
// inv 1 gives base 0.5 and span -0.25, which ends at 0.25. inv is the reciprocal of the time
// scale.
void fx_compile_life_consts(EmitterDesc* desc, float inv) {
  const uint8_t m = static_mask(*desc);
  const float offset = inv / desc->life.min;
  const float scale = inv / desc->life.max - offset;
  desc->attr_offset[0] = offset;
  desc->attr_scale[0] = scale;
  if (!bit_of(m, kOscLife)) {
    float o_min, o_max;
    osc_values(desc->life.min, desc->life.max, desc->life.osc_min, desc->life.osc_max, bit_of(desc->osc_absolute_mask, kOscLife),
               &o_min, &o_max);
    // The validity check covers only the plain ends, and a relative oscillator can take a lifetime
    // to zero or below. The floor keeps the division finite and positive.
    const float lo = inv / std::fmax(o_min, kOscOff);
    const float hi = inv / std::fmax(o_max, kOscOff);
    desc->attr_osc_offset[0] = lo - offset;
    desc->attr_osc_scale[0] = (hi - lo) - scale;
  } else {
    desc->attr_osc_offset[0] = 0.0f;
    desc->attr_osc_scale[0] = 0.0f;
  }
  // Inverted because the lane is a reciprocal: factor 2 gives -0.5, and one plus that halves the
  // rate of ageing. A factor of 1 gives 0.
  desc->factor_args[0] = 1.0f / desc->life.factor - 1.0f;
}

// Carries every authored colour through the matrix before taking differences. Lanes 12 to 15 hold
// the minimum colour and the span, one lane per channel.
void fx_compile_colour_consts(EmitterDesc* desc, const float matrix[3][4]) {
  const ColourBlock& c = desc->colours;
  const Colour lo = transform(matrix, c.colour_min);
  const Colour span = sub(transform(matrix, c.colour_max), lo);
  put_colour(desc->attr_offset + 12, lo);
  put_colour(desc->attr_scale + 12, span);
  if (!bit_of(static_mask(*desc), kOscColour)) {
    const bool absolute = bit_of(desc->osc_absolute_mask, kOscColour);
    // Relative oscillator colours are added to the authored ones before the matrix, so hue and
    // saturation act on the sum.
    const Colour a = absolute ? desc->osc_colour_min : add(c.colour_min, desc->osc_colour_min);
    const Colour b = absolute ? desc->osc_colour_max : add(c.colour_max, desc->osc_colour_max);
    const Colour ma = transform(matrix, a);
    put_colour(desc->attr_osc_offset + 7, sub(ma, lo));
    // As in lane(), this is the oscillated span less the plain span, not the oscillated span
    // itself.
    put_colour(desc->attr_osc_scale + 7, sub(sub(transform(matrix, b), ma), span));
  } else {
    put_colour(desc->attr_osc_offset + 7, Colour{0, 0, 0, 0});
    put_colour(desc->attr_osc_scale + 7, Colour{0, 0, 0, 0});
  }
  const Colour start = transform(matrix, c.colour_scale_start);
  // The first four entries are the change over the animation and the next four its start, so equal
  // ends leave zeros and a constant colour scale.
  put_colour(desc->colour_anim, sub(transform(matrix, c.colour_scale_end), start));
  put_colour(desc->colour_anim + 4, start);
  // Stored less one, so that a neutral factor of 1 becomes 0.
  for (int i = 0; i < 4; ++i) desc->colour_factor_args[i] = c.colour_factor[i] - 1.0f;
}

// Packs the boxes in use to the front of box_args, with the extent in entries 0 to 2 and the start
// in 4 to 6. box_mask keeps the authored positions: with boxes 0 and 2 in use the count is 2 and
// the mask is 5.
void fx_compile_spawn_boxes(EmitterDesc* desc) {
  desc->box_count = 0;
  desc->box_mask = 0;
  std::memset(desc->box_args, 0, sizeof desc->box_args);
  for (int i = 0; i < 3; ++i) {
    const SpawnBox& b = desc->spawn_boxes[i];
    // A box whose start equals its end is skipped only at zero; elsewhere it is a fixed offset and
    // is kept.
    if (!nonzero3(b.start) && !nonzero3(b.end)) continue;
    float* e = desc->box_args[desc->box_count];
    for (int k = 0; k < 3; ++k) {
      e[k] = b.end[k] - b.start[k];
      e[4 + k] = b.start[k];
    }
    desc->box_mask |= static_cast<uint8_t>(1u << i);
    ++desc->box_count;
  }
}

// Sets a sphere about the emitter's origin. It needs max_life, drag_args, accel_half and
// accel_drag compiled beforehand.
void fx_compile_bounds(EmitterDesc* desc) {
  // An authored sphere with a positive radius wins over the estimate.
  if (desc->bounds[3] > 0.0f) {
    std::memcpy(desc->bounds_sphere, desc->bounds, sizeof desc->bounds);
    return;
  }
  const uint8_t m = static_mask(*desc);
  const uint8_t a = desc->osc_absolute_mask;
  const float inv = 1.0f / desc->time_scale;
  const float t = desc->max_life;
  const float h = gravity_threshold(*desc);
  // The estimate launches the particle along gravity, where speed and acceleration add up to the
  // longest path. Below a gravity length of 1/1024 the direction would be unreliable, so the y
  // axis stands in.
  float u[3] = {0, 1, 0};
  const float len2 = desc->gravity[0] * desc->gravity[0] + desc->gravity[1] * desc->gravity[1] + desc->gravity[2] * desc->gravity[2];
  if (len2 >= 1.0f / 1048576.0f) {
    const float r = 1.0f / std::sqrt(len2);
    for (int k = 0; k < 3; ++k) u[k] = desc->gravity[k] * r;
  }
  const float speed = fx_range_max(desc->speed, bit_of(m, kOscSpeed), bit_of(a, kOscSpeed)) * inv;
  float p2 = 0, q2 = 0;
  // The share of the launch velocity left at the end of the longest life; zero without drag, where
  // it goes unused.
  const float e = desc->drag > h ? math_exp2_poly(desc->drag_args[0] * t) : 0.0f;
  for (int k = 0; k < 3; ++k) {
    const float v = u[k] * speed;
    float p, q;
    // p is the distance covered and q the final velocity. With gravity 10, speed 3, a life of 2
    // and time scale 1, their lengths are 5 x 4 + 3 x 2 = 26 and 10 x 2 + 3 = 23.
    if (desc->drag <= h) {
      p = desc->accel_half[k] * t * t + v * t;
      q = 2.0f * desc->accel_half[k] * t + v;
    } else {
      // The closed form of motion under linear drag: accel_drag is the terminal velocity, and the
      // difference from it decays by e.
      p = desc->drag_args[1] * (v - desc->accel_drag[k]) * (1.0f - e) + t * desc->accel_drag[k];
      q = e * v + (1.0f - e) * desc->accel_drag[k];
    }
    p2 += p * p;
    q2 += q * q;
  }
  float reach = 0.0f;
  for (const SpawnBox& b : desc->spawn_boxes) {
    const float s2 = b.start[0] * b.start[0] + b.start[1] * b.start[1] + b.start[2] * b.start[2];
    const float e2 = b.end[0] * b.end[0] + b.end[1] * b.end[1] + b.end[2] * b.end[2];
    // Each box adds the longer of its start and end vectors. The boxes are summed rather than
    // compared, so the bound holds when their offsets add up.
    reach += std::sqrt(std::fmax(s2, e2));
  }
  // Stretch is multiplied by the final speed and size is not, since stretch lengthens a particle
  // with its velocity.
  const float radius = fx_range_max(desc->radius, bit_of(m, kOscRadius), bit_of(a, kOscRadius)) +
                       (fx_scaled_range_max(desc->size, bit_of(m, kOscSize), bit_of(a, kOscSize)) + std::sqrt(p2) +
                        std::sqrt(q2) * fx_scaled_range_max(desc->stretch, bit_of(m, kOscStretch), bit_of(a, kOscStretch))) +
                       reach;
  desc->bounds_sphere[0] = desc->bounds_sphere[1] = desc->bounds_sphere[2] = 0.0f;
  desc->bounds_sphere[3] = radius;
}

// Looks in the texture's group for a member with hue and flag baked in, and otherwise settles for
// one of the two. The outputs report what the result contains, so the caller knows what is left to
// do. On -1 they are not written.
int32_t fx_find_texture_variant(uint32_t texture_id, uint32_t* out_hue, uint32_t* out_flag, uint32_t hue,
                                uint32_t flag) {
  const TextureGroup group = tex_texture_group(texture_id);
  if (group.count == 0 || !group.members) return -1;
  // Hue degrees stay below 512, so the sum is unambiguous: hue 90 with the flag set is 602.
  const uint32_t want = hue + flag * 512u;
  int32_t candidate = -1;
  bool by_hue = false;
  for (uint32_t i = 0; i < group.count; ++i) {
    const TextureGroupMember& e = group.members[i];
    if (e.value == want) {
      *out_hue = hue;
      *out_flag = flag;
      return e.texture_id;
    }
    // A member with the right hue replaces a candidate that has only the flag, whatever their
    // order in the group; the flag alone is taken only while there is no candidate.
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
  uint8_t m, a;  // static and absolute oscillator masks
  // The caller's texture id; the hue step overwrites it when it finds a variant.
  uint32_t* texture_id;
  PermutationKey k;
  uint32_t motion = kMotionNone;
  uint32_t direction = kDirectionNone;
  uint32_t radius = kRadiusNone;
};

// Cosines of 1 at both ends mean a cone of zero width, so each direction is the axis itself.
bool cone_is_axis(const EmitterDesc& desc) { return desc.cone_cos_min == 1 && desc.cone_cos_max == 1; }

// The motion model and the emission direction. Drag keys the drag model
// only where the compile writes drag constants.
void key_motion(KeyBuild& kb) {
  const EmitterDesc& d = kb.d;
  bool direction_steps = true, madd_step = true;
  // The first match decides, from the most general model down: drag constants include gravity, so
  // an emitter with both is keyed as drag.
  if (d.drag > gravity_threshold(d)) {
    kb.motion = kMotionDrag;
  } else if (nonzero3(d.gravity)) {
    kb.motion = kMotionGravity;
  } else if (nonzero3(d.velocity_add)) {
    kb.motion = kMotionLinear;
  } else if (d.speed.min == 0 && d.speed.max == 0) {
    // The direction is dropped here, but velocity_madd may still set its bit below.
    direction_steps = false;
  } else if (nonzero3(d.velocity_madd) || nonzero3(d.direction_scale)) {
    kb.motion = kMotionLinear;
  } else {
    direction_steps = madd_step = false;
  }
  kb.k.set_field(kKeyMotion, 2, kb.motion);
  if (direction_steps && kb.motion != kMotionNone) {
    // A closed cone needs no sampling whatever the direction scale. Otherwise a scale of (1, 1, 1)
    // selects the plain cone, another nonzero scale the scaled one, and a zero scale leaves no
    // direction.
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
  // A sheet of one frame needs no atlas code, even with a frame rate set.
  if (d.atlas_columns <= 1 && d.atlas_rows <= 1) return;
  kb.k.set(d.atlas_column < 0 || d.atlas_row < 0 ? kKeyAtlasRandomFrame : kKeyAtlasFixedFrame);
  if (d.atlas_frame_rate != 0) kb.k.set(kKeyAtlasAnimated);
}

void key_emission(KeyBuild& kb) {
  const EmitterDesc& d = kb.d;
  if (d.emission_kind == 0) {
    if (d.emit_jitter > 0) kb.k.set(kKeyEmitJitter);
    // The same test as in fx_emit_args, which writes a finite fall-off value only below 1.
    if (d.emit_rate_end < 1) kb.k.set(kKeyEmitRateFalls);
  }
  if (d.camera_bias != 0) kb.k.set(kKeyCameraBias);
}

void key_life(KeyBuild& kb) {
  const RangeBits life = range_bits(kb.d.life, kb.m, kb.a, kOscLife);
  // A range that contributes nothing returns before its factor is looked at; the other range steps
  // do the same, since a factor on zero has no effect.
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
  // Constant and random are a pair of bits, so that neither set can mean no speed at all. Stretch,
  // colour and rotation are keyed the same way.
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
bool colour_oscillated(const EmitterDesc& desc, uint8_t mask, uint8_t first) {
  // Follows the rule of range_bits: an oscillator that leads back to the plain colours, or adds
  // zero to them, does not count.
  if (bit_of(mask, kOscColour)) return false;
  const ColourBlock& c = desc.colours;
  return !(bit_of(first, kOscColour) ? (same(desc.osc_colour_min, c.colour_min) && same(desc.osc_colour_max, c.colour_max))
                                 : (is_zero(desc.osc_colour_min) && is_zero(desc.osc_colour_max)));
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
  // Both pairs must be equal: a plain colour that oscillates between two different colours still
  // varies per particle.
  const bool constant = same(c.colour_max, c.colour_min) && (!oscillated || same(d.osc_colour_max, d.osc_colour_min));
  kb.k.set(constant ? kKeyColourConstant : kKeyColourRandom);
  if (oscillated) kb.k.set(kKeyColourOsc);
  if (!same(c.colour_scale_end, c.colour_scale_start)) kb.k.set(kKeyColourAnim);
  if (!factors_one) kb.k.set(kKeyColourFactor);
}

// The initial rotation, then spin: a particle that never turns has no spin.
void key_rotation(KeyBuild& kb) {
  const EmitterDesc& d = kb.d;
  // The return also leaves out the spin bits, whatever the spin range holds.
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
    // Only a random radius has a distribution to shape. The cubed flag counts only together with
    // the squared one, as in the compile of the radius lane.
    if (kb.radius == kRadiusRandom && (d.flags & kEmitRadiusSquared))
      kb.radius = (d.flags & kEmitRadiusCubed) ? kRadiusVolume : kRadiusArea;
  }
  kb.k.set_field(kKeyRadius, 3, kb.radius);
}

void key_boxes(KeyBuild& kb) {
  uint32_t boxes = 0;
  // Must use the same test as fx_compile_spawn_boxes, so that the shader reads as many boxes as
  // were packed.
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
  // Cosines of 0 at both ends put every direction at a right angle to the axis, and equal cosines
  // leave only the azimuth to vary.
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
  // One oscillating range is enough, since they share a single shape. Modes other than 1 and 2 use
  // shape 3, and with nothing oscillating the field stays clear.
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
  // The gamma bit is needed for the post-mask flag even when the exponent is 1.
  if ((d.flags & kEmitPostMaskGamma) || d.gamma != 1) kb.k.set(kKeyGamma);
  if (kb.k.bit(kKeyStretchConstant) || kb.k.bit(kKeyStretchRandom) || (d.flags & (kEmitQuads | kEmitQuadsToo)))
    kb.k.set(kKeyQuads);
}

// Hue, saturation and alpha from luminance, baked into a prepared texture
// variant where one exists; what no variant has is left to the shader.
void key_hue(KeyBuild& kb) {
  const EmitterDesc& d = kb.d;
  // Brings the hue into one turn: minus a quarter turn becomes 270 degrees. The final remainder is
  // needed because 359.7 degrees rounds to 360, which is no rotation.
  const float turns = math_round(d.hue / kMathTwoPi);
  float w = d.hue - turns * kMathTwoPi;
  if (w < 0) w += kMathTwoPi;
  uint32_t deg = static_cast<uint32_t>(math_round_to_int(w * 57.29578f)) % 360u;
  const bool sat = d.saturation != 1;
  uint32_t lum = (d.flags & kEmitAlphaFromLuminance) ? 1 : 0;
  if (lum == 0 && deg == 0 && !sat) return;
  // A hue variant is sought only at neutral saturation. With a saturation change the shader needs
  // the colour matrix anyway, and the matrix already holds the hue.
  const bool want_hue = deg != 0 && !sat;
  if (lum || want_hue) {
    uint32_t out_hue = 0, out_flag = 0;
    const int32_t variant = fx_find_texture_variant(*kb.texture_id, &out_hue, &out_flag, want_hue ? deg : 0, lum);
    if (variant >= 0) {
      *kb.texture_id = static_cast<uint32_t>(variant);
      // Only what the variant contains is cleared. Asking for hue 90 with luminance alpha and
      // finding a member with hue 90 alone clears the hue and leaves the luminance bit for the
      // shader.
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

// Builds the permutation key from the authored fields, starting from the instance kind and letting
// each step add its bits. texture_id goes in as the authored texture and may come out as a
// prepared variant, so the caller has to store it.
PermutationKey fx_build_particle_key(uint32_t* texture_id, const EmitterDesc& desc) {
  KeyBuild kb{desc, static_mask(desc), desc.osc_absolute_mask, texture_id, PermutationKey{}};
  kb.k.low = static_cast<uint32_t>(desc.instance_kind) << kKeyInstanceKind;
  for (const KeyStepFn step : kKeySteps) step(kb);
  return kb.k;
}

uint8_t fx_choose_particle_shader(uint32_t low, uint32_t high) {
  const int32_t exact = gfx_particle_shader_index(low, high);
  if (exact >= 0) return exact < kNoParticleShader ? static_cast<uint8_t>(exact) : kNoParticleShader;
  const PermutationKey key{low, high};
  uint32_t l = (low & 4u) | 0x4030c8u;
  uint32_t h = 0x5f900001u;
  const bool stretch = key.field(kKeyStretchConstant, 2) != 0;
  const uint32_t kind = key.field(kKeyInstanceKind, 3);
  const uint32_t model = key.field(kKeyMotion, 2);
  if (kind != 3 && kind != 4) {
    l |= 0xc4244230u;
    h |= 0x9e200u | (stretch ? 0x30u : 0u);
    // This group is added whole as soon as the request has any one of its bits.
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
    // True when something differs from particle to particle. Kind 4 is always wide, since binary
    // 100 has the third kind bit set, while kind 3, binary 011, depends on the other tests.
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

// Derives the emission timing from a rate: the rate in scaled time, the loop period, the interval,
// the negated jitter time and the fall-off. It reads max_life, which has to be compiled first.
void fx_emit_args(const EmitterDesc& desc, float rate, float out[5]) {
  const float r = rate / desc.time_scale;
  // Written so that a NaN rate also counts as off.
  if (!(r > 0.0f) || !std::isfinite(r) || !(desc.time_scale > 0.0f)) {
    // Switched off: a zero rate and period, which the draw skips.
    for (int k = 0; k < 4; ++k) out[k] = 0.0f;
    out[4] = std::numeric_limits<float>::infinity();
    return;
  }
  // Doubling, rounding and the halving shift together round the particles per lifetime up. Rate 11
  // and life 0.2 give 2.2, then -4.9, rounded to -5 and shifted to -3, so n is 3. The period of
  // 3/11 is a whole number of intervals and outlasts the longest life.
  const int32_t j = math_round_to_int(-0.5f - 2.0f * r * desc.max_life);
  const float n = static_cast<float>(-(j >> 1));
  out[0] = r;
  out[1] = n / r;
  out[2] = 1.0f / r;
  out[3] = -desc.emit_jitter / r;
  // A final rate of 0.75 gives 4. Infinity marks emission that does not fall off.
  out[4] = desc.emit_rate_end < 1.0f ? 1.0f / (1.0f - desc.emit_rate_end) : std::numeric_limits<float>::infinity();
}

// Compiles the descriptor in place and can be run again after an edit, because the derived fields
// are rebuilt from the authored ones.
void fx_compile_emitter_desc(EmitterDesc* desc) {
  // Clears from bounds_sphere to the end of the struct, so authored fields must be declared before
  // it. Later steps rely on the zeros: a skipped block keeps offset 0.
  std::memset(desc->bounds_sphere, 0,
              sizeof(EmitterDesc) - (reinterpret_cast<uint8_t*>(desc->bounds_sphere) - reinterpret_cast<uint8_t*>(desc)));
  desc->draw_state = desc->state_word;
  desc->draw_texture = desc->texture_word;
  if (!fx_emitter_desc_valid(*desc)) {
    // An invalid descriptor keeps its state and texture words but has no shader in either slot,
    // and none of the divisions below is reached.
    desc->draw_slot = desc->draw_slot_reduced = kNoParticleShader;
    identity_matrix(desc->colour_matrix);
    return;
  }
  // 1-2.
  uint32_t s = kEmitterInstanceBaseSize[desc->instance_kind < 5 ? desc->instance_kind : 0];
  const float inv = 1.0f / desc->time_scale;
  const uint8_t m = static_mask(*desc);
  // 3. Longest lifetime.
  desc->max_life = fx_range_max(desc->life, bit_of(m, kOscLife), bit_of(desc->osc_absolute_mask, kOscLife)) * desc->time_scale;
  // 4. Capacity: the largest power of two not above 1.5 x max_particles.
  const uint32_t e = desc->max_particles + desc->max_particles / 2;
  // 100 particles allow 150 and get 128; 80 allow 120 and get 64, so the capacity can lie below
  // max_particles.
  uint32_t capacity = 1;
  while (capacity <= e / 2) capacity <<= 1;
  desc->capacity = static_cast<float>(capacity);
  desc->capacity_recip = 1.0f / desc->capacity;
  // 5. Gravity and drag.
  const float h = gravity_threshold(*desc);
  float gi[3];
  // Acceleration is per time squared, so the time scale divides it twice; speeds are divided once.
  for (int k = 0; k < 3; ++k) gi[k] = desc->gravity[k] * inv * inv;
  if (desc->drag > h) {
    const float kd = desc->drag * inv, b = 1.0f / kd;
    for (int k = 0; k < 3; ++k) desc->accel_drag[k] = gi[k] * b;
    // The constant is 1 / ln 2: it turns a decay in powers of e into powers of two, as the bounds
    // evaluate it.
    desc->drag_args[0] = -kd * 1.442695f;
    desc->drag_args[1] = b;
  } else {
    // Without drag the field holds half the acceleration instead of the terminal velocity, so its
    // meaning follows the motion model in the key.
    for (int k = 0; k < 3; ++k) desc->accel_drag[k] = gi[k] * 0.5f;
  }
  for (int k = 0; k < 3; ++k) desc->accel_half[k] = gi[k] * 0.5f;
  // 6. Oscillator.
  const bool osc_on = std::fabs(desc->osc_period) > kOscOff;
  if (osc_on) {
    if (desc->osc_mode <= 1) {
      // Modes up to 1 take an angular rate, half the swing and the centre: 0 to 1 becomes 0.5
      // around 0.5. Mode 2 takes cycles per unit of time, the full swing and the low end.
      desc->osc_args[0] = kMathTwoPi / desc->osc_period;
      desc->osc_args[1] = (desc->osc_high - desc->osc_low) * 0.5f;
      desc->osc_args[2] = (desc->osc_low + desc->osc_high) * 0.5f;
    } else if (desc->osc_mode == 2) {
      desc->osc_args[0] = 1.0f / desc->osc_period;
      desc->osc_args[1] = desc->osc_high - desc->osc_low;
      desc->osc_args[2] = desc->osc_low;
    } else {
      desc->osc_args[0] = 1.0f / desc->osc_period;
    }
    if (desc->osc_mode != 0 && (desc->instance_blocks & 4)) {
      // Optional blocks are appended in a fixed order, oscillator, timing, boxes, each aligned to
      // four bytes; s is the running size in bytes. From 18 the oscillator block starts at 20 and
      // ends at 24.
      desc->osc_offset = static_cast<uint16_t>(align4(s));
      s = desc->osc_offset + 4u;
    }
  }
  // 7. Emission timing.
  if (desc->emission_kind == 0) {
    fx_emit_args(*desc, desc->emit_rate, desc->emit_args);
    if (desc->instance_blocks & 1) {
      desc->timing_offset = static_cast<uint16_t>(align4(s));
      // Room for the five floats that fx_emit_args writes.
      s = desc->timing_offset + 20u;
    }
  }
  // 8. The plain random lane.
  desc->attr_offset[11] = 0.0f;
  desc->attr_scale[11] = 1.0f;
  // 9-16.
  fx_compile_life_consts(desc, inv);
  range_lane(desc, 1, desc->speed, kOscSpeed, inv);
  desc->factor_args[1] = desc->speed.factor - 1.0f;
  range_lane(desc, 2, desc->size, kOscSize, 1.0f);
  desc->anim_scale_offsets[0][0] = desc->size.scale_end - desc->size.scale_start;
  desc->anim_scale_offsets[0][1] = desc->size.scale_start;
  desc->factor_args[2] = desc->size.factor - 1.0f;
  for (int k = 0; k < 3; ++k) desc->vel_add[k] = desc->velocity_add[k] * inv;
  desc->attr_offset[7] = desc->rotation_min;
  desc->attr_scale[7] = desc->rotation_max - desc->rotation_min;
  range_lane(desc, 4, desc->spin, kOscSpin, inv);
  desc->anim_scale_offsets[1][0] = desc->spin.scale_end - desc->spin.scale_start;
  desc->anim_scale_offsets[1][1] = desc->spin.scale_start;
  desc->factor_args[4] = desc->spin.factor - 1.0f;
  const bool random_sign = desc->flags & kEmitRandomSpinSign;
  // With a random sign the lane runs from -0.5 to 0.5, negative for half of the values; otherwise
  // it is a constant 1.
  desc->attr_offset[8] = random_sign ? -0.5f : 1.0f;
  desc->attr_scale[8] = random_sign ? 1.0f : 0.0f;
  range_lane(desc, 6, desc->stretch, kOscStretch, 1.0f);
  desc->anim_scale_offsets[2][0] = desc->stretch.scale_end - desc->stretch.scale_start;
  desc->anim_scale_offsets[2][1] = desc->stretch.scale_start;
  // The factor index parts from the lane number here: stretch is lane 6 but factor 5, as lane 5
  // belongs to the cone, which has no factor.
  desc->factor_args[5] = desc->stretch.factor - 1.0f;
  // 17. Spawn radius, squared or cubed for area- or volume-uniform spawning.
  {
    const int power = (desc->flags & kEmitRadiusSquared) ? ((desc->flags & kEmitRadiusCubed) ? 3 : 2) : 1;
    const auto raise = [power](float value) { return power == 1 ? value : power == 2 ? value * value : value * value * value; };
    float o_min, o_max;
    osc_values(desc->radius.min, desc->radius.max, desc->radius.osc_min, desc->radius.osc_max,
               bit_of(desc->osc_absolute_mask, kOscRadius), &o_min, &o_max);
    // The ends are raised before the span is taken, so an even spread in the lane is even in area
    // or volume. A squared radius of 1 to 3 gives base 1 and span 8; cubed, the span is 26.
    lane(desc, 3, raise(desc->radius.min), raise(desc->radius.max), 1.0f, !bit_of(m, kOscRadius), raise(o_min), raise(o_max));
    desc->factor_args[3] = desc->radius.factor - 1.0f;
  }
  // 18. Spawn boxes.
  fx_compile_spawn_boxes(desc);
  if (desc->box_count > 0 && (desc->instance_blocks & 2)) {
    desc->boxes_offset = static_cast<uint16_t>(align4(s));
    // Each box takes eight floats, one row of box_args.
    s = desc->boxes_offset + 32u * desc->box_count;
  }
  // 19. Cone and azimuth.
  desc->cone_args[0] = desc->cone_cos_min;
  // The sine belonging to the cosine, 0.8 for 0.6. The clamp keeps a cosine slightly above 1 from
  // giving the root of a negative number.
  desc->cone_args[1] = std::sqrt(std::fmax(0.0f, 1.0f - desc->cone_cos_min * desc->cone_cos_min));
  desc->cone_args[2] = desc->camera_bias;
  {
    float o_min, o_max;
    osc_values(desc->cone_cos_min, desc->cone_cos_max, desc->cone_osc_min, desc->cone_osc_max,
               bit_of(desc->osc_absolute_mask, kOscCone), &o_min, &o_max);
    lane(desc, 5, desc->cone_cos_min, desc->cone_cos_max, 1.0f, !bit_of(m, kOscCone), o_min, o_max);
  }
  desc->attr_offset[9] = desc->azimuth_min;
  desc->attr_scale[9] = desc->azimuth_max - desc->azimuth_min;
  // 20. Bounds.
  fx_compile_bounds(desc);
  // 21. Sprite sheet; either index negative picks a random frame.
  {
    const float c = desc->atlas_columns, w = desc->atlas_rows;
    const bool random = desc->atlas_column < 0 || desc->atlas_row < 0;
    const float column = random ? 0.0f : desc->atlas_column, row = random ? 0.0f : desc->atlas_row;
    // Frames count along the rows: column 2 of row 1 in a sheet of four columns is frame 6.
    const float frame = row * c + column;
    const float t[13] = {1 / c, 1 / w, c, desc->atlas_frame_rate * inv, c * w, 1 / (c * w), random ? 0.0f : frame,
                         column / c, row / w, 1 / c, 1 / w, 0.5f / c, 0.5f / w};
    std::memcpy(desc->tile_args, t, sizeof t);
    desc->attr_offset[10] = random ? 0.0f : frame;
    // Slightly less than the frame count, so that even a random value of 1 stays below it and
    // truncates to the last frame.
    desc->attr_scale[10] = random ? c * w * 0.9999999f : 0.0f;
  }
  // 22-23. Colour matrix and colour constants.
  build_colour_matrix(*desc, desc->colour_matrix);
  fx_compile_colour_consts(desc, desc->colour_matrix);
  // 24-25. Key, texture variant, and what the variant makes unnecessary.
  desc->alpha_mix_row = (desc->flags & kEmitAlphaFromLuminance) ? 1 : 0;
  // The low 11 bits are the texture id; the remaining bits are carried over unchanged below.
  uint32_t texture = desc->texture_word & 0x7FFu;
  const PermutationKey key = fx_build_particle_key(&texture, *desc);
  desc->draw_texture = (texture & 0x7FFu) | (desc->texture_word & ~0x7FFu);
  // The matrix is dropped when the key does not ask for it, so a hue already baked into the
  // variant is not applied again in the shader.
  if (!key.bit(kKeyColourMatrix)) identity_matrix(desc->colour_matrix);
  if (!key.bit(kKeyLuminanceAlpha)) desc->alpha_mix_row = 0;
  // 26. Shader pairs.
  const PermutationKey reduced = fx_reduced_key(key);
  desc->draw_slot_reduced = fx_choose_particle_shader(reduced.low, reduced.high);
  // A separate shader for the full key is looked up only where emission kind 0 makes the two keys
  // differ; otherwise both slots share one.
  desc->draw_slot = reduced != key && desc->emission_kind == 0 ? fx_choose_particle_shader(key.low, key.high)
                                                         : desc->draw_slot_reduced;
  // 27.
  desc->instance_size = static_cast<uint16_t>(s);
}

// Refreshes a descriptor that has already been through the full compile, because the bounds read
// the motion constants left by it. The key, the shader slots and the emission timing keep their
// values. An invalid descriptor is left unchanged.
void fx_recompile_life_and_colour(EmitterDesc* desc) {
  if (!fx_emitter_desc_valid(*desc)) return;
  max_life_and_life(desc);
  // Built afresh, since the stored matrix may have been reset to identity and would then give
  // other colours than the full compile.
  float matrix[3][4];
  build_colour_matrix(*desc, matrix);
  fx_compile_colour_consts(desc, matrix);
  fx_compile_bounds(desc);
}
