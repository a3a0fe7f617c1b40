// Seeding scene emitters: pairs sorted by node, then fresh words dealt out
// group after group from one taus88 state of the create seed.
#include "fx/scene/emitter_groups.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/memory/arena.h"
#include "core/math/random.h"
#include "fx/particles/point_groups.h"
#include "fx/scene/emitters.h"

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

// A long record (past the words drawn at a time, and not a multiple of
// four): every pair takes the next word of the sequence, its node kept.
TEST(SceneEmitters, LongRecordsDealTheWholeSequence) {
  ArenaScope arena;
  constexpr uint32_t kPairs = 4096 + 1000 + 3;
  KindRecord r = {};
  r.count = 1;
  r.node_word_total = kPairs;
  fx_reserve_scene_emitters(&r);
  auto* groups = static_cast<SceneEmitterGroup*>(r.storage);
  auto* pairs = reinterpret_cast<SceneEmitterPair*>(r.node_words);
  groups[0] = {};
  groups[0].instance_count = uint16_t(kPairs);
  for (uint32_t i = 0; i < kPairs; ++i) pairs[i] = {0, i * 3};
  fx_seed_scene_emitters(&r, 77);
  RandState s;
  rand_seed_taus88(77, &s);
  for (uint32_t i = 0; i < kPairs; ++i) {
    ASSERT_EQ(pairs[i].word, rand_next(&s)) << i;
    ASSERT_EQ(pairs[i].node, i * 3) << i;
  }
}

// Groups written one pair each skip the sorting scan; they seed exactly as
// the same groups seeded through the full scan (the written-width mark
// cleared), and a record with a wider group takes the scan.
TEST(SceneEmitters, OnePairGroupsSeedAsTheFullScanDoes) {
  ArenaScope arena;
  const struct {
    uint32_t seed, groups, widest;
  } cases[] = {{7, 1, 1}, {8, 300, 1}, {9, 300, 3}};
  for (const auto& [seed, group_count, widest] : cases) {
    KindRecord fast = {}, scan = {};
    SceneEmitterTiming body = {};
    std::vector<uint32_t> nodes;
    uint32_t x = seed;
    for (uint32_t g = 0; g < group_count; ++g) nodes.push_back((x = x * 1664525u + 1013904223u) >> 20);
    uint32_t words = 0;
    for (uint32_t g = 0; g < group_count; ++g) words += g == group_count / 2 ? widest : 1;
    for (KindRecord* r : {&fast, &scan}) {
      r->count = group_count;
      r->node_word_total = words;
      fx_reserve_scene_emitters(r);
      Mat34 local;
      mat34_identity(&local);
      uint32_t at = 0;
      for (uint32_t g = 0; g < group_count; ++g) {
        const uint32_t n = g == group_count / 2 ? widest : 1;
        ASSERT_TRUE(fx_add_scene_emitter_item(r, local, nullptr, &body, nodes.data() + at % (group_count - n + 1), n));
        ++at;
      }
    }
    EXPECT_EQ(fast.widest_written, widest);
    scan.widest_written = 0;
    fx_seed_scene_emitters(&fast, seed);
    fx_seed_scene_emitters(&scan, seed);
    const auto* a = reinterpret_cast<const SceneEmitterPair*>(fast.node_words);
    const auto* b = reinterpret_cast<const SceneEmitterPair*>(scan.node_words);
    for (uint32_t i = 0; i < words; ++i) {
      EXPECT_EQ(a[i].word, b[i].word) << seed << " " << i;
      EXPECT_EQ(a[i].node, b[i].node) << seed << " " << i;
    }
  }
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
