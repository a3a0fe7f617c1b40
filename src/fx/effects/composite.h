// Composite effects: the descriptor of a CPU particle batch. It moves a few
// carriers whose items fly with their own random life, speed, spin and cone
// under gravity, and embeds the GPU emitters the batch spawns on the
// carriers, along the items' paths and as point trails, and the point light
// that travels with each carrier. Composites are static data registered
// through composite nodes of the preset list; their compile runs with the
// list (main thread).
#pragma once
#include <cstdint>

#include "fx/particles/emitter_desc.h"

struct EffectLight {
  float light_start, light_length;
  float peak_position;
  float light_colour[3];
  float peak_radius;
  float size_fade_low, size_fade_high;
};

// c = t x window_scale + window_offset; the radius is the smaller of the
// rising and the falling line.
struct EffectLightArgs {
  float window_scale, window_offset;
  float size_fade_scale, size_fade_offset;
  float rise_scale, fall_scale;
  float rise_offset, fall_offset;
};

struct alignas(16) TimedEmitter {
  float start, end;
  uint32_t reserved[2];
  EmitterDesc desc;
  float span;  // compiled: end - start
  uint32_t reserved2[3];
};

struct alignas(16) PointEmitter {
  float start;
  uint32_t reserved[3];
  EmitterDesc desc;
};

// Emission kind of point trails: particles placed by the batch.
constexpr uint8_t kEmissionPlacedByCaller = 27;

struct alignas(16) CompositeEffect {
  float max_time;
  float time_offset;
  EffectLight light;
  float gravity[3];
  float life_min, life_max;
  float fade_out_start;
  float speed_min, speed_max;
  float spin_min, spin_max;
  float cone_angle;
  float trail_time_offset;
  float history_interval;
  float item_emitter_scale;
  float trail_chance;
  // Compiled.
  float trail_time_limit;
  float history_rate;
  float history_span;
  float trail_threshold;
  uint32_t reserved[2];
  TimedEmitter carrier_emitters[5];
  PointEmitter point_trails[2];
  TimedEmitter item_emitters[5];
  PointEmitter item_emitter_last;
  EffectLightArgs light_args;
  float life_scale;
  float fade_out_scale;
  float speed_scale;
  float spin_scale;
  float cone_scale;
};

// The smallest history interval a composite may have: a batch keeps at most
// one record per interval over history_span.
constexpr float kMinHistoryInterval = 1.0f / 240.0f;

// Compiles every embedded descriptor and the derived values in place. A
// history interval below kMinHistoryInterval (or not a number) records no
// history (rate 0); a fade-out start of 1 or more never fades (scale 0).
// Null does nothing.
void fx_compile_composite(CompositeEffect* composite);
void fx_compile_effect_light(const EffectLight& light, EffectLightArgs* out);
// The descriptors a compile compiled (point trails of instance kind 0 are
// left alone).
uint32_t fx_composite_compiled_count(const CompositeEffect& composite);
