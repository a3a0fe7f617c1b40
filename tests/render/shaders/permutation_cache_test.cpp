/*
 * Checks how a feature key is resolved to a pair of a registered pack. gfx_init_permutation_cache
 * orders the candidate pairs by cost and stores their own keys; gfx_find_permutation then answers
 * from the stored keys or searches the candidates, and keeps the answer while entries are free.
 * gfx_permutation_cache_find only looks, so the tests use it to see what has been stored. The
 * fixture registers the pack in slot 3 before a cache can be set up on it.
 */
#include "render/shaders/permutation_cache.h"
#include "../render_fixture.h"

namespace {

// Key fields: 0xa1 in bits 0-1, 0xb2 in bit 2.
const KeyField kFields[2] = {{0xa1, 0, 2, {0, 0}}, {0xb2, 2, 1, {0, 0}}};
// Keys of the pairs of ids 10, 20, 30, 40 (rows 0-3): field values (0, 0),
// (1, 0), (2, 1), (0, 1). By cost the pairs go 0, 3, 1, 2.
const uint64_t kPairKeys[4] = {0, 1, 6, 4};

class PermutationCaches : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    blob = test_pack();
    // The ids are requested in row order, so pair index, row and position in kPairKeys are the
    // same number.
    ASSERT_EQ(register_test_pack(3, blob, {10, 20, 30, 40}, kFields, 2), 0);
  }
  std::vector<uint8_t> blob;
  PermutationCache cache;
};

TEST(PermutationBuckets, BucketsAreFourPerEntryUpToAThousandAndTwentyFour) {
  const struct {
    uint16_t capacity;
    uint32_t buckets;
  } cases[] = {{300, 1024}, {48, 256}, {400, 1024}, {68, 512}, {32, 128}, {1, 4}, {256, 1024}, {255, 1024}, {128, 512}};
  // Four times the capacity is rounded up to a power of two and held at 1024: 48 gives 192, then
  // 256; 68 gives 272, then 512; 300 gives 1200, then 1024.
  for (const auto& c : cases) EXPECT_EQ(gfx_permutation_bucket_count(c.capacity), c.buckets) << c.capacity;
}

TEST_F(PermutationCaches, CandidatesGoCheapestFirstWithTheirOwnKeysCached) {
  ASSERT_TRUE(gfx_init_permutation_cache(&cache, 3, kPairKeys, nullptr, 0, 48, nullptr, 0));
  EXPECT_EQ(cache.mask + 1, 256u);
  ASSERT_EQ(cache.candidate_count, 4);
  // Pairs 0 and 3 share the smaller pixel shader and so come before 1 and 2; within each half the
  // smaller vertex shader goes first.
  const uint8_t order[4] = {0, 3, 1, 2};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(cache.candidates[i].pair_index, order[i]) << i;
    EXPECT_EQ(cache.candidates[i].key, kPairKeys[order[i]]) << i;
  }
  for (int pair = 0; pair < 4; pair++) {
    const PermutationEntry* e = gfx_permutation_cache_find(kPairKeys[pair], &cache);
    ASSERT_NE(e, nullptr) << pair;
    EXPECT_EQ(e->result, pair);
  }
  // Key 3 belongs to no pair and has not been asked for, so nothing is stored under it.
  EXPECT_EQ(gfx_permutation_cache_find(3, &cache), nullptr);
}

TEST_F(PermutationCaches, KeysAreServedThroughTheFieldFallbacks) {
  // Field 0: a pair with 0 also serves 2; field 1: a pair with 0 also serves 1.
  const RemapTriple triples[] = {{0, 0, 2}, {1, 0, 1}};
  ASSERT_TRUE(gfx_init_permutation_cache(&cache, 3, kPairKeys, triples, 2, 48, nullptr, 0));
  // Bit 3 lies outside both fields. Key 6 | 8 therefore has the field values of key 6, (2, 1), but
  // is not a stored key, and the search reaches pair 0 before pair 2. Key 5 is (1, 1), which pair
  // 1 with (1, 0) serves through field 1.
  const struct {
    const char* name;
    uint64_t key;
    int pair;
  } cases[] = {
      {"a pair's own key, though a cheaper pair covers it", 6, 2},
      {"field 0 through its fallback", 2, 0},
      {"both fields through fallbacks, the cheapest pair first", 6 | 8, 0},
      {"a value no pair reaches", 3, -1},
      {"field 1 only", 5, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gfx_find_permutation(&cache, c.key), c.pair) << c.name;
    const PermutationEntry* e = gfx_permutation_cache_find(c.key, &cache);
    ASSERT_NE(e, nullptr) << c.name;  // the answer is cached, -1 included
    EXPECT_EQ(e->result, c.pair) << c.name;
  }
}

TEST_F(PermutationCaches, ACycleOfFallbacksEnds) {
  // Values 1 and 2 of field 0 lead to each other, so following them without a stop would never
  // finish for a value outside the loop, such as 3.
  const RemapTriple triples[] = {{0, 1, 2}, {0, 2, 1}};
  ASSERT_TRUE(gfx_init_permutation_cache(&cache, 3, kPairKeys, triples, 2, 16, nullptr, 0));
  EXPECT_EQ(gfx_find_permutation(&cache, 3), -1);
  EXPECT_EQ(gfx_find_permutation(&cache, 2), 1);  // pair 1 (value 1) reaches 2
}

TEST_F(PermutationCaches, AFullCacheAnswersWithoutCaching) {
  // Five entries less the four pairs' own keys leave one free. Bits 3 and 4 are outside the
  // fields, so they make new keys with known answers.
  ASSERT_TRUE(gfx_init_permutation_cache(&cache, 3, kPairKeys, nullptr, 0, 5, nullptr, 0));
  EXPECT_EQ(gfx_find_permutation(&cache, 8), 0);  // takes the last free entry
  EXPECT_EQ(cache.free_head, kNoPermutationEntry);
  EXPECT_EQ(gfx_find_permutation(&cache, 8 | 1), 1);
  EXPECT_EQ(gfx_find_permutation(&cache, 16 | 6), 2);
  EXPECT_EQ(gfx_permutation_cache_find(8 | 1, &cache), nullptr);
  EXPECT_EQ(gfx_permutation_cache_find(16 | 6, &cache), nullptr);
  ASSERT_NE(gfx_permutation_cache_find(8, &cache), nullptr);
  for (uint64_t key : kPairKeys) EXPECT_NE(gfx_permutation_cache_find(key, &cache), nullptr);

  // A reset drops the looked-up key 8 and frees its entry, but the pairs' own keys have to be
  // there again afterwards.
  gfx_reset_permutation_cache(&cache);
  EXPECT_EQ(gfx_permutation_cache_find(8, &cache), nullptr);
  for (uint64_t key : kPairKeys) EXPECT_NE(gfx_permutation_cache_find(key, &cache), nullptr);
  EXPECT_NE(cache.free_head, kNoPermutationEntry);
}

TEST_F(PermutationCaches, OnlyTheGivenCandidatesAreConsidered) {
  const uint8_t candidates[] = {2, 1};
  ASSERT_TRUE(gfx_init_permutation_cache(&cache, 3, kPairKeys, nullptr, 0, 32, candidates, 2));
  ASSERT_EQ(cache.candidate_count, 2);
  EXPECT_EQ(cache.candidates[0].pair_index, 1);  // cheaper than pair 2
  // The position refers to the list as it was given, {2, 1}, not to the order by cost.
  EXPECT_EQ(cache.candidates[0].position, 1);
  EXPECT_EQ(gfx_find_permutation(&cache, 0), -1);  // pair 0 is no candidate
  EXPECT_EQ(gfx_find_permutation(&cache, 6), 2);
}

TEST_F(PermutationCaches, BadArgumentsAreRefused) {
  const uint8_t missing[] = {7};
  EXPECT_FALSE(gfx_init_permutation_cache(&cache, 3, kPairKeys, nullptr, 0, 32, missing, 1));
  EXPECT_FALSE(gfx_init_permutation_cache(&cache, 4, kPairKeys, nullptr, 0, 32, nullptr, 0));  // empty slot
  EXPECT_FALSE(gfx_init_permutation_cache(&cache, 3, nullptr, nullptr, 0, 32, nullptr, 0));
  // Triples outside a field's values are left out.
  const RemapTriple wide[] = {{0, 9, 1}, {5, 0, 1}};
  ASSERT_TRUE(gfx_init_permutation_cache(&cache, 3, kPairKeys, wide, 2, 32, nullptr, 0));
  EXPECT_EQ(gfx_find_permutation(&cache, 5), -1);
}

}  // namespace
