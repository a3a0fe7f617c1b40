// The flyby field's constants: how the stream of models flies past the
// camera, the models it picks from with their bursts of thruster particles
// and trails, and the trail effect pairs. Any thread (constant).
#pragma once
#include <cstdint>

constexpr uint32_t kFlybyModels = 14;
constexpr uint32_t kFlybyBurstSlots = 2;
constexpr uint32_t kFlybyTrailPairs = 2;
constexpr uint32_t kFlybyModelNamespace = 0x35c54a4au;

struct FlybyBurstSlot {
  float period;  // 0: no bursts
  float jitter;  // relative to the period
  float duration_min, duration_max;
  float tail;  // seconds the tail emitter runs
  float position[3];
  float direction[3];
};

struct FlybyModelEntry {
  uint32_t name_hash;  // of the model's record, in kFlybyModelNamespace
  float weight;
  float base_scale;
  float lod1, lod2;  // the entry's own projected-size factors
  FlybyBurstSlot bursts[kFlybyBurstSlots];
  float trail_chance;
  float trail_position[3];
  float trail_direction[3];
};

// Where a trail pair's two effects draw (the effects themselves are the
// environments' own presets, in pair order).
struct FlybyTrailPair {
  float weight;
  uint32_t layer[2];
  uint32_t instance_id[2];
};

struct FlybyParams {
  float height_scale;  // world height per unit of a bin's level
  float depth_scale;   // world depth per unit of lane coordinate
  float speed;         // along +x, units per second
  float lifetime;
  float spawn_interval;
  float spin_min, spin_max;
  float size_min, size_max;
  float axis_min, axis_max;
  float skip_chance;  // an attempt is dropped when its draw is not above this
  float jitter[3];    // half extent of the start's random offset
  uint32_t bin_count;
  uint32_t model_count;
  float lod1_factor, lod2_factor;
  const FlybyModelEntry* models;
  uint32_t trail_pair_count;
  const FlybyTrailPair* trail_pairs;
};

extern const FlybyModelEntry kFlybyModelTable[kFlybyModels];
extern const FlybyParams kFlybyParams;
