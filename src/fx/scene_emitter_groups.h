// Scene emitters (batch kind 3): groups of one emitter type placed on many
// scene nodes, each instance a pair {random seed word, node index}. The
// create step sorts each group's pairs by node and deals out fresh seed
// words from the create seed, so a level's emitters differ from each other
// yet come out the same on every load. Main thread only (scene load).
#pragma once
#include <cstdint>

#include "core/mat34.h"

struct EmitterDesc;
struct KindRecord;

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
