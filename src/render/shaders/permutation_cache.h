// Permutation caches: a draw class that picks its shader pair from a 64-bit
// PermutationKey at draw time maps keys to pairs through one of these. A
// key not seen before is matched against the candidate pairs, cheapest
// first, with per-field fallbacks; the answer is cached. Main thread only.
#pragma once
#include <cstdint>

struct PermutationCandidate {
  uint16_t position;  // in the list the class gave
  uint8_t pair_index;
  uint64_t key;  // the pair's own key
};

struct PermutationEntry {
  int16_t result;  // pair index, or -1 when no pair covers the key
  uint16_t link;   // next entry of the bucket's circular chain, or of the free list
  uint64_t key;
};

// A fallback of one key field: value `from` may be served by value `to`.
struct RemapTriple {
  uint8_t field;
  uint8_t from;
  uint8_t to;
};

struct PermutationCache {
  uint8_t slot;  // pack slot whose pairs and key fields it uses
  uint8_t candidate_count;
  uint16_t capacity;
  PermutationCandidate* candidates;
  uint8_t** remap;  // per key field: 2^bits entries, or null for fields wider than 8 bits
  uint8_t field_count;
  uint16_t* buckets;
  uint32_t mask;
  PermutationEntry* entries;
  uint16_t free_head;
};

constexpr uint16_t kNoPermutationEntry = 0xffff;

// Sets a cache up in the arena for the pack in `slot`. The key table holds
// one key per pair index; candidates are the given pair indices (all pairs
// of the pack when null). False when the slot is empty or an argument is out
// of range.
bool gfx_init_permutation_cache(PermutationCache* cache, uint8_t slot, const uint64_t* key_table,
                                const RemapTriple* triples, int triple_count, uint16_t capacity,
                                const uint8_t* candidate_pairs, int candidate_count);
// The pair index that serves a key, or -1; the answer is cached while the
// cache has room (a full cache answers without caching).
int gfx_find_permutation(PermutationCache* cache, uint64_t key);
const PermutationEntry* gfx_permutation_cache_find(uint64_t key, const PermutationCache* cache);
// Empties the cache and enters the candidates' own keys again.
void gfx_reset_permutation_cache(PermutationCache* cache);
// Buckets of the hash of a cache of this capacity.
uint32_t gfx_permutation_bucket_count(uint16_t capacity);
