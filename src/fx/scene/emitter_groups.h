// Scene emitters (batch kind 3): groups of one emitter type placed on many
// scene nodes, each instance a pair {random seed word, node index}. The
// create step sorts each group's pairs by node and deals out fresh seed
// words from the create seed, so a level's emitters differ from each other
// yet come out the same on every load. Main thread only (scene load).
#pragma once
#include <cstdint>

#include "core/math/mat34.h"

struct BatchKindInstance;
struct EmitterDesc;
struct KindFrameInput;
struct KindRecord;

// The timing parameters of a placed emitter type (the body of its effect
// slot): layer and order, distance fade, looping windows.
struct SceneEmitterTiming {
  uint8_t layer;
  uint8_t order;
  uint8_t time_by_size;  // the emitter's time is divided by the placement's smallest scale
  float fade_full;
  float fade_out;
  float far_scale[3];  // axis scales at full fade-out
  uint8_t loop;
  float period_min, period_max, window_start_min, window_start_max, window_length;
  // Derived by the type's init.
  uint8_t loop_active;
  float distance_scale;
  float distance_offset;
  float period_range;  // times 2^-32
  float window_range;  // times 2^-32
  float derived_period_min;
  const EmitterDesc* desc;
};

struct alignas(16) SceneEmitterGroup {
  uint16_t instance_count;
  uint8_t layer;  // draw layer of its instances
  uint8_t order;  // order byte of their records
  const EmitterDesc* desc;
  const void* slot_body;  // the type's timing parameters
  Mat34 local;
};

struct SceneEmitterPair {
  uint32_t word;  // random seed word
  uint32_t node;  // scene node index
};

// Permanent room (bump arena) for `count` groups and `node_word_total`
// pairs: the record's storage and node-word fields point to them.
void fx_reserve_scene_emitters(KindRecord* record);
// Sorts each group's pairs by (node, word) and replaces the words, in that
// order, group after group, with the outputs of a taus88 state seeded from
// `seed`. A group whose pairs run past the reserved total is left as it is,
// and so are those after it.
void fx_seed_scene_emitters(KindRecord* record, uint32_t seed);

// Per frame: spawns and submits an emitter instance for every visible pair
// near enough to show, 128 s into its own time. Returns the instances
// submitted.
uint32_t fx_draw_scene_emitters(const BatchKindInstance* instance, const KindFrameInput& in);
