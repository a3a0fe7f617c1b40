// The emitter compile: turns a descriptor's authoring part into its compiled
// part in place (shader constants, permutation key and shader pair, texture
// variant, capacity, bounds, instance layout). Start-up and edits only, main
// thread; it allocates nothing.
#pragma once
#include <cstdint>

#include "fx/particles/emitter_desc.h"

// The 64-bit particle permutation key as two words; bit n of the key is bit
// n of low for n < 32, else bit n - 32 of high.
struct PermutationKey {
  uint32_t low = 0;
  uint32_t high = 0;

  constexpr bool bit(uint32_t count) const { return count < 32 ? (low >> count & 1u) : (high >> (count - 32) & 1u); }
  constexpr void set(uint32_t count) {
    if (count < 32)
      low |= 1u << count;
    else
      high |= 1u << (count - 32);
  }
  // A field of `width` bits from bit n (not crossing the words).
  constexpr uint32_t field(uint32_t count, uint32_t width) const {
    const uint32_t w = count < 32 ? low >> count : high >> (count - 32);
    return w & ((1u << width) - 1u);
  }
  constexpr void set_field(uint32_t count, uint32_t width, uint32_t value) {
    const uint32_t mask = ((1u << width) - 1u);
    if (count < 32)
      low = (low & ~(mask << count)) | (value & mask) << count;
    else
      high = (high & ~(mask << (count - 32))) | (value & mask) << (count - 32);
  }
  constexpr bool operator==(const PermutationKey&) const = default;
};

// Bits of the permutation key, and the first bits of its fields. Each says
// which shader code the particle needs; a range's bits appear only when the
// range contributes at all.
enum ParticleKeyBit : uint32_t {
  kKeyQuads = 2,  // drawn as quads, not point sprites
  kKeyMotion = 4,  // 2 bits: ParticleMotion
  kKeyLuminanceAlpha = 6,  // alpha from luminance in the shader (no prepared texture has it)
  kKeyCameraBias = 7,
  kKeyInstanceKind = 8,  // 3 bits: EmitterDesc::instance_kind
  kKeyAtlasFixedFrame = 11,
  kKeyAtlasRandomFrame = 12,
  kKeyAtlasAnimated = 13,
  kKeyEmitJitter = 14,
  kKeyEmitRateFalls = 15,
  kKeyOscShape = 16,  // 2 bits: 1 sine, 2 ramp, 3 the other modes
  kKeyLifeRandom = 18, kKeyLifeFactor = 19, kKeyLifeOsc = 20,
  kKeySizeRandom = 21, kKeySizeAnim = 22, kKeySizeFactor = 23, kKeySizeOsc = 24,
  kKeySpeedConstant = 25, kKeySpeedRandom = 26, kKeySpeedFactor = 27, kKeySpeedOsc = 28,
  kKeyRotationConstant = 29, kKeyRotationRandom = 30,
  kKeySpinRandom = 31, kKeySpinAnim = 32, kKeySpinFactor = 33, kKeySpinOsc = 34,
  kKeyStretchConstant = 35, kKeyStretchRandom = 36, kKeyStretchAnim = 37, kKeyStretchFactor = 38,
  kKeyStretchOsc = 39,
  kKeyRadius = 40,  // 3 bits: ParticleRadius
  kKeyRadiusFactor = 43, kKeyRadiusOsc = 44,
  kKeyBoxes = 45,  // 2 bits: the spawn boxes in use
  kKeyCone = 47,   // 2 bits: ParticleCone
  kKeyColourConstant = 50, kKeyColourRandom = 51, kKeyColourAnim = 52, kKeyColourFactor = 53, kKeyColourOsc = 54,
  kKeyDirection = 55,  // 2 bits: ParticleDirection
  kKeyVelocityAdd = 57,
  kKeyVelocityMadd = 58,
  kKeyDistanceFog = 59,
  kKeyColourMatrix = 60,  // hue or saturation in the shader (no prepared texture has it)
  kKeyGamma = 62,
};

// The key's motion model.
enum ParticleMotion : uint32_t { kMotionNone = 0, kMotionLinear = 1, kMotionGravity = 2, kMotionDrag = 3 };
// How the emission direction is made: along the cone's axis, the cone as it
// is, or the cone scaled per axis.
enum ParticleDirection : uint32_t { kDirectionNone = 0, kDirectionAxis = 1, kDirectionCone = 2, kDirectionScaled = 3 };
// The spawn radius: none, one value, a random value, or random and uniform
// over the disc's area or the ball's volume.
enum ParticleRadius : uint32_t {
  kRadiusNone = 0,
  kRadiusConstant = 1,
  kRadiusRandom = 2,
  kRadiusArea = 3,
  kRadiusVolume = 4,
};
// The emission cone: at right angles to its axis, at one angle, or between two.
enum ParticleCone : uint32_t { kConeNone = 0, kConeFlat = 1, kConeOneAngle = 2, kConeRange = 3 };

// The key without its factor bits and its falling-rate bit.
constexpr PermutationKey fx_reduced_key(PermutationKey key) { return PermutationKey{key.low & 0xf7777fffu, key.high & 0xffdff7bdu}; }

// Base sizes of an emitter instance by instance kind (4: split copies):
// the records of fx/particles/emitter_instance.h, which check them.
inline constexpr uint16_t kEmitterInstanceBaseSize[5] = {192, 224, 224, 192, 112};

// True when the compile gives finite constants: a positive, finite time
// scale; positive lifetime bounds; a sprite sheet of at least 1 x 1; a
// positive rate for timed emission; max_particles from 1 to kMaxEmitterParticles.
constexpr uint32_t kMaxEmitterParticles = 1u << 24;
bool fx_emitter_desc_valid(const EmitterDesc& desc);

// The emission block {rate, period, 1 / rate, -jitter / rate, falling-rate
// factor} of a descriptor at `rate` particles a second (before the time
// scale). A rate that is not positive and finite gives rate and period 0,
// which the draw takes as switched off.
void fx_emit_args(const EmitterDesc& desc, float rate, float out[5]);

// Compiles in place. A descriptor that is not valid gets a zeroed compiled
// part whose two shader slots are kNoParticleShader, so it is never drawn.
void fx_compile_emitter_desc(EmitterDesc* desc);
// Refreshes max_life, the life and colour constants and the bounds; the key,
// slots, offsets and colour_matrix stay.
void fx_recompile_life_and_colour(EmitterDesc* desc);
// The key of a descriptor; may replace *texture_id by a prepared variant.
PermutationKey fx_build_particle_key(uint32_t* texture_id, const EmitterDesc& desc);
// The shader pair of the key or of its fallback; kNoParticleShader when the
// pack has neither.
uint8_t fx_choose_particle_shader(uint32_t key_low, uint32_t key_high);
// The prepared variant of a texture with the hue (whole degrees) and
// luminance flag, or the nearest one; -1 when the texture has none.
int32_t fx_find_texture_variant(uint32_t texture_id, uint32_t* out_hue, uint32_t* out_flag, uint32_t hue,
                                uint32_t flag);

float fx_range_max(const ScalarRange& range, bool static_bit, bool absolute_bit);
float fx_scaled_range_max(const ScaledRange& range, bool static_bit, bool absolute_bit);
void fx_compile_life_consts(EmitterDesc* desc, float inv);
void fx_compile_colour_consts(EmitterDesc* desc, const float matrix[3][4]);
void fx_compile_spawn_boxes(EmitterDesc* desc);
void fx_compile_bounds(EmitterDesc* desc);
