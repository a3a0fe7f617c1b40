// The descriptor of a GPU particle effect: an authoring part that effect
// authors fill (ranges, rates, colours, forces) and a compiled part that the
// compile turns it into in place (the particle shaders' constants, the
// shader pair and the instance layout). Plain data: copied whole, edited,
// compiled again. Main thread only.
#pragma once
#include <cstdint>

// min, max, progress factor, oscillator min and max.
struct ScalarRange {
  float min, max, factor, osc_min, osc_max;
};
// min, max, over-life multiplier start and end, progress factor, oscillator min and max.
struct ScaledRange {
  float min, max, scale_start, scale_end, factor, osc_min, osc_max;
};
// start x, y, z and end x, y, z; active when any is non-zero.
struct SpawnBox {
  float start[3], end[3];
};
struct Colour {
  float r, g, b, a;
};
// The twenty values the colour fillers write.
struct ColourBlock {
  Colour colour_min, colour_max, colour_scale_start, colour_scale_end;
  float colour_factor[4];
};
static_assert(sizeof(ColourBlock) == 80);

// flags bits.
enum : uint8_t {
  kEmitRandomSpinSign = 1u << 0,
  kEmitAlphaFromLuminance = 1u << 1,
  kEmitRadiusSquared = 1u << 2,
  kEmitRadiusCubed = 1u << 3,  // with kEmitRadiusSquared
  kEmitQuads = 1u << 4,
  kEmitPostMaskGamma = 1u << 5,
  kEmitQuadsToo = 1u << 6,
  kEmitDistanceFog = 1u << 7,
};

// Oscillated-range bits of the static and absolute masks.
enum : uint8_t {
  kOscLife = 0,
  kOscSize = 1,
  kOscSpeed = 2,
  kOscSpin = 3,
  kOscStretch = 4,
  kOscRadius = 5,
  kOscCone = 6,
  kOscColour = 7,
};

constexpr uint8_t kNoParticleShader = 255;

struct alignas(16) EmitterDesc {
  // ---- authoring part
  uint32_t state_word;
  uint32_t texture_word;  // bits 0-10 texture id; 11-31 carried to the draw
  uint8_t flags;
  uint8_t instance_kind;    // 0 plain, 1 position path, 2 transform path, 3 CPU points
  uint8_t emission_kind;    // 0 timed emission; else the caller places particles
  uint8_t instance_blocks;  // bit 0 timing, bit 1 spawn boxes, bit 2 oscillator phase
  int16_t alpha_ref;
  uint8_t atlas_columns;
  uint8_t atlas_rows;
  int8_t atlas_column;  // negative (either one): a random frame per particle
  int8_t atlas_row;
  float atlas_frame_rate;
  float emit_rate;
  float emit_jitter;
  float emit_rate_end;
  float time_scale;
  uint32_t max_particles;
  uint8_t osc_mode;
  uint8_t osc_static_mask;
  uint8_t osc_absolute_mask;
  float osc_period;
  float osc_low;
  float osc_high;
  ScalarRange life;
  ScaledRange size;
  ScalarRange speed;
  float rotation_min;
  float rotation_max;
  ScaledRange spin;
  ScaledRange stretch;
  ScalarRange radius;
  SpawnBox spawn_boxes[3];
  float cone_cos_min, cone_cos_max;
  float azimuth_min, azimuth_max;
  float cone_osc_min, cone_osc_max;
  ColourBlock colours;
  Colour osc_colour_min, osc_colour_max;
  float hue;
  float saturation;
  float channel_scale[3];
  float gamma;
  float gravity[3];
  float direction_scale[3];
  float velocity_add[3];
  float velocity_madd[3];
  float drag;
  float camera_bias;
  float bounds[4];

  // ---- compiled part
  alignas(16) float bounds_sphere[4];
  uint32_t draw_state;
  uint32_t draw_texture;
  float max_life;
  uint8_t draw_slot;
  uint8_t draw_slot_reduced;
  uint8_t alpha_mix_row;
  uint16_t timing_offset;
  uint16_t boxes_offset;
  uint16_t osc_offset;
  uint16_t instance_size;
  uint8_t box_count;
  uint8_t box_mask;
  float capacity;
  float capacity_recip;
  float emit_args[5];
  float accel_drag[3];
  float accel_half[3];
  float drag_args[2];
  float vel_add[3];
  float box_args[3][8];
  float cone_args[3];
  float tile_args[13];
  float osc_args[3];
  float attr_offset[16];
  float attr_scale[16];
  float attr_osc_offset[11];
  float attr_osc_scale[11];
  float anim_scale_offsets[3][2];
  float colour_anim[8];
  float factor_args[6];
  float colour_factor_args[4];
  alignas(16) float colour_matrix[3][4];
};

// Writes the defaults into every authoring field; the compiled part stays.
void fx_reset_emitter_desc(EmitterDesc* desc);
// colour_min, colour_max, colour_scale_start, colour_scale_end; factors 1.
void fx_set_colour_block16(ColourBlock* block, const float values[16]);
// All twenty values in order.
void fx_set_colour_block(ColourBlock* block, const float values[20]);
// colour_min and colour_max; the other twelve values 1.
void fx_set_colour_block8(ColourBlock* block, const float values[8]);
