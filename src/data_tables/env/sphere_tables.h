// The scatter sphere's constant blocks: the sphere and band parameters, the
// music block, the light list, the model slots and the animation records of
// the open sky (kind 96) and of the turning world (kind 163). Any thread
// (constant).
#pragma once
#include <cstdint>

constexpr uint32_t kSphereBands = 6;
constexpr uint32_t kSphereBandValues = 12;

// A meter's parameters, as the environment's peak meters take them.
struct SphereMeterParams {
  uint32_t music_mask;
  uint8_t hold_count;
  float fall_acceleration;
};

// One latitude band; a value below 0 takes the header's default.
struct ScatterBandParams {
  uint8_t lane_count;  // 0 ends the band list
  int8_t light_a, light_b;
  float cell_length;  // 2^-16 or less: the default
  float reach;
  float centre;  // lateral offset of the band centre (surface units)
  float spread;
  float jitter;
  // V0 scale base, V1 relative scale randomness, V2-V4 x, y, z scale
  // centres, V5-V7 their half ranges, V8 gap base, V9 gap half range, V10
  // height limit, V11 its half range.
  float v[kSphereBandValues];
};

struct ScatterMusicParams {
  float brightness_night, brightness_day;
  float offset_low, offset_high;
  SphereMeterParams meter;
};

// The turning world's band lights: colour, phase angle and meter.
struct ScatterLightRecord {
  float colour[3];
  float phase;
  SphereMeterParams meter;
};
struct ScatterLightList {
  uint8_t count;
  const ScatterLightRecord* lights;
  // The two intensity factors the lights move toward from 1 with the power
  // window's level.
  float factor_a, factor_b;
};

struct ScatterSphereParams {
  uint8_t layer, sort;
  float radius;
  float centre_offset[3];
  float axis[3];  // normalised on use; centre = axis x R + offset
  float surface_speed;
  float spacing;  // instance spacing for the cell capacity
  uint8_t horizon_flag;  // byte 40
  uint8_t horizon_test;  // byte 41: the draw's horizon test
  float horizon[3];      // floats 44, 48, 52
  float near_from, near_to;
  float camera_margin;
  float sink_depth, sink_range;
  float arc_height;
  float arc_margins[3];
  const ScatterMusicParams* music;  // or null
  const ScatterLightList* lights;   // or null
  uint8_t influencers_min, influencers_max;
  float radius_low[2];   // lateral, along (surface units)
  float radius_high[2];  // lateral, along
  float size_centre, size_amount;
  float size_axis_centre[3];
  float size_axis_amount[3];
  float gap_centre, gap_half;
  float model_bonus[2];
  float channel_bonus[2];
  float offset_bonus[2];
  uint8_t default_byte, default_light_a, default_light_b;
  float cell_length, reach, spread, jitter;
  float scale_base_factor, scale_randomness;
  float scale_centre_factor[3];
  float scale_half[3];
  float gap_base, gap_half_range;
  float height_limit, height_half;
  ScatterBandParams bands[kSphereBands];
};

// A model's animated nodes: kind 0 one turning node; kind 1 a turning node
// and a node that leans with the music; kinds 2 (two nodes) and 3 (four
// nodes) lean with the beat.
struct ScatterAnimParams {
  uint32_t nodes[4];          // node name hashes
  float rate_low, rate_high;  // kinds 0, 1 (radians per second)
  float angle_a_centre, angle_a_half;
  float angle_b_centre, angle_b_half;
  float angle_low, angle_high;  // kinds 2, 3
  SphereMeterParams meter;      // kinds 1-3
  float spring;                 // response k, kinds 1-3
  float beat_threshold;         // kinds 2, 3
};

struct ScatterModelSlot {
  uint32_t name_space, name;
  float footprint;  // half length along the lane, model units
  float size_base, size_range;
  float factor_base[3];
  float factor_range[3];
  uint8_t weights[kSphereBands];
  int8_t anim_kind;  // -1 none, 0-3
  const ScatterAnimParams* anim;
};

constexpr uint32_t kOpenSkySphereModels = 7;
constexpr uint32_t kTurningWorldSphereModels = 17;

extern const ScatterMusicParams kOpenSkySphereMusic;
extern const ScatterSphereParams kOpenSkySphere;
extern const ScatterModelSlot kOpenSkySphereSlots[kOpenSkySphereModels];

extern const ScatterLightRecord kTurningWorldSphereLightRecords[4];
extern const ScatterLightList kTurningWorldSphereLights;
extern const ScatterSphereParams kTurningWorldSphere;
extern const ScatterAnimParams kTurningWorldSphereAnims[5];
extern const ScatterModelSlot kTurningWorldSphereSlots[kTurningWorldSphereModels];
