// Seeding scene emitters: pairs sorted by node, then fresh words dealt out
// group after group from one taus88 state of the create seed.
#include "fx/scene_emitter_groups.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/arena.h"
#include "core/random.h"
#include "fx/point_groups.h"

namespace {

TEST(SceneEmitters, SeedingSortsByNodeAndDealsWordsInOrder) {
  ArenaScope arena;
  KindRecord r = {};
  r.count = 3;
  r.node_word_total = 6;
  fx_reserve_scene_emitters(&r);
  auto* groups = static_cast<SceneEmitterGroup*>(r.storage);
  auto* pairs = reinterpret_cast<SceneEmitterPair*>(r.node_words);
  groups[0] = {};
  groups[0].instance_count = 3;
  groups[1] = {};
  groups[1].instance_count = 0;
  groups[2] = {};
  groups[2].instance_count = 2;
  const SceneEmitterPair in[6] = {{5, 9}, {1, 2}, {0, 9}, {7, 4}, {3, 1}, {0, 0}};
  std::copy(in, in + 6, pairs);
  fx_seed_scene_emitters(&r, 1234);
  RandState s;
  rand_seed_taus88(1234, &s);
  std::vector<uint32_t> words(5);
  for (uint32_t& w : words) w = rand_next(&s);
  // Group 0: nodes 2, 9 (word 0), 9 (word 5); group 2: nodes 1, 4.
  const SceneEmitterPair want[5] = {{words[0], 2}, {words[1], 9}, {words[2], 9}, {words[3], 1}, {words[4], 4}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(pairs[i].node, want[i].node) << i;
    EXPECT_EQ(pairs[i].word, want[i].word) << i;
  }
  EXPECT_EQ(pairs[5].word, 0u);  // past the groups: untouched
}

// A group claiming more pairs than were reserved leaves itself and every
// later group as they were, instead of reading past the storage.
TEST(SceneEmitters, GroupsPastTheReservedPairsAreLeft) {
  ArenaScope arena;
  KindRecord r = {};
  r.count = 2;
  r.node_word_total = 3;
  fx_reserve_scene_emitters(&r);
  auto* groups = static_cast<SceneEmitterGroup*>(r.storage);
  auto* pairs = reinterpret_cast<SceneEmitterPair*>(r.node_words);
  groups[0] = {};
  groups[0].instance_count = 1;
  groups[1] = {};
  groups[1].instance_count = 5;
  const SceneEmitterPair in[3] = {{7, 3}, {8, 2}, {9, 1}};
  std::copy(in, in + 3, pairs);
  fx_seed_scene_emitters(&r, 1);
  EXPECT_NE(pairs[0].word, 7u);
  EXPECT_EQ(pairs[1].word, 8u);
  EXPECT_EQ(pairs[1].node, 2u);
  EXPECT_EQ(pairs[2].word, 9u);
  KindRecord none = {};
  fx_seed_scene_emitters(&none, 1);  // nothing reserved: nothing happens
}

}  // namespace
