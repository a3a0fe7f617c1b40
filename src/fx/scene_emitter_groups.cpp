/*
 * Gives a record its group and pair storage, then makes its random words repeatable: groups and
 * pairs must be filled in between the two calls, after which one seeded stream runs through the
 * sorted pairs.
 */
#include "fx/scene_emitter_groups.h"

#include <algorithm>

#include "core/arena.h"
#include "core/random.h"
#include "fx/point_groups.h"

void fx_reserve_scene_emitters(KindRecord* record) {
  record->written = record->node_words_written = 0;
  // A count of zero still reserves one element, so the request is not for zero bytes.
  record->storage = arena_alloc(sizeof(SceneEmitterGroup) * (record->count ? record->count : 1), 16);
  record->node_words = static_cast<uint32_t*>(
      arena_alloc(sizeof(SceneEmitterPair) * (record->node_word_total ? record->node_word_total : 1), 8));
}

void fx_seed_scene_emitters(KindRecord* record, uint32_t seed) {
  auto* groups = static_cast<SceneEmitterGroup*>(record->storage);
  auto* pairs = reinterpret_cast<SceneEmitterPair*>(record->node_words);
  if (!groups || !pairs) return;
  RandState state;
  rand_seed_taus88(seed, &state);
  // Kept in 64 bits so that at + n cannot wrap around before the check against the total.
  uint64_t at = 0;
  for (uint32_t g = 0; g < record->count; ++g) {
    const uint32_t n = groups[g].instance_count;
    if (at + n > record->node_word_total) return;
    SceneEmitterPair* p = pairs + at;
    std::sort(p, p + n, [](const SceneEmitterPair& a, const SceneEmitterPair& b) {
      return a.node != b.node ? a.node < b.node : a.word < b.word;
    });
    for (uint32_t i = 0; i < n; ++i) p[i].word = rand_next(&state);
    at += n;
  }
}
