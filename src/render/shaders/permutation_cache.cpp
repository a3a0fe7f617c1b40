/*
 * Answers which shader pair serves a 64-bit key and remembers the answers in a fixed pool of
 * entries. Setup checks its arguments, copies and sorts the candidates, builds the fallback tables
 * and ends with a reset, which threads the entries into a free list and enters the candidates' own
 * keys. A lookup hashes the key to a bucket, walks that bucket's ring and, on a miss, tries the
 * candidates in order. Nothing is evicted: entries return to the free list by a reset alone.
 */
#include "render/shaders/permutation_cache.h"

#include <algorithm>
#include <cstring>

#include "core/memory/arena.h"
#include "render/shaders/pack.h"

namespace {

// Folds both halves of the key together and mixes in the bits 10 and 20 places higher, since the
// mask keeps 10 bits at most. Key 0x400 with mask 1023 gives bucket 1, not 0.
uint32_t bucket_of(uint64_t key, uint32_t mask) {
  uint32_t x = uint32_t(key) ^ uint32_t(key >> 32);
  return (x ^ ((x ^ (x >> 10)) >> 10)) & mask;
}

uint64_t field_mask(uint32_t bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

// Does not look for the key first, so callers must have missed in gfx_permutation_cache_find, or a
// duplicate would use up an entry.
void insert(PermutationCache* cache, uint64_t key, int result) {
  uint16_t e = cache->free_head;
  if (e == kNoPermutationEntry) return;  // full: the answer is given without caching
  PermutationEntry& entry = cache->entries[e];
  // The link still names the next free entry here, so it must be read before the ring below
  // overwrites it.
  cache->free_head = entry.link;
  entry.key = key;
  entry.result = int16_t(result);
  uint16_t& head = cache->buckets[bucket_of(key, cache->mask)];
  if (head == kNoPermutationEntry) {
    entry.link = e;
    head = e;
  } else {
    // The new entry goes in right after the head, which keeps its place, and the ring stays
    // closed.
    entry.link = cache->entries[head].link;
    cache->entries[head].link = e;
  }
}

}  // namespace

// Capacity 10 needs 40 and gets 64 buckets; capacity 300 would need 2048 and gets 1024.
uint32_t gfx_permutation_bucket_count(uint16_t capacity) {
  uint32_t d = 1;
  while (d < 4u * capacity) d <<= 1;
  return d > 1023 ? 1024 : d;
}

void gfx_reset_permutation_cache(PermutationCache* cache) {
  uint32_t buckets = cache->mask + 1;
  for (uint32_t i = 0; i < buckets; i++) cache->buckets[i] = kNoPermutationEntry;
  for (uint32_t i = 0; i < cache->capacity; i++)
    cache->entries[i].link = i + 1 < cache->capacity ? uint16_t(i + 1) : kNoPermutationEntry;
  cache->free_head = cache->capacity ? 0 : kNoPermutationEntry;
  for (uint32_t i = 0; i < cache->candidate_count; i++) {
    const PermutationCandidate& cand = cache->candidates[i];
    // Of candidates with equal keys the first, and so the cheapest, keeps the entry.
    if (!gfx_permutation_cache_find(cand.key, cache)) insert(cache, cand.key, cand.pair_index);
  }
}

bool gfx_init_permutation_cache(PermutationCache* cache, uint8_t slot, const uint64_t* key_table,
                                const RemapTriple* triples, int triple_count, uint16_t capacity,
                                const uint8_t* candidate_pairs, int candidate_count) {
  // Each refusal below comes before the first field is set, so a failed call leaves the cache all
  // zero, without buckets to search.
  std::memset(cache, 0, sizeof *cache);
  const ShaderPackRecord* pack = gfx_shader_pack(slot);
  if (!pack || !key_table || capacity == 0 || capacity == kNoPermutationEntry) return false;
  if (triple_count < 0 || (triple_count && !triples)) return false;
  for (uint32_t f = 0; f < pack->key_field_count; f++)
    if (uint32_t(pack->key_fields[f].position) + pack->key_fields[f].bits > 64) return false;
  if (!candidate_pairs) candidate_count = pack->pair_count;
  if (candidate_count < 0 || candidate_count > 255) return false;
  for (int i = 0; candidate_pairs && i < candidate_count; i++)
    if (candidate_pairs[i] >= pack->pair_count) return false;

  cache->slot = slot;
  cache->capacity = capacity;
  uint32_t buckets = gfx_permutation_bucket_count(capacity);
  cache->mask = buckets - 1;
  cache->buckets = static_cast<uint16_t*>(arena_alloc(sizeof(uint16_t) * buckets, 16));
  cache->entries = static_cast<PermutationEntry*>(arena_alloc(sizeof(PermutationEntry) * capacity, 16));
  std::memset(cache->entries, 0, sizeof(PermutationEntry) * capacity);

  // Candidates, the cheapest pair first.
  cache->candidate_count = uint8_t(candidate_count);
  cache->candidates = static_cast<PermutationCandidate*>(arena_alloc(sizeof(PermutationCandidate) * (candidate_count + 1), 16));
  for (int i = 0; i < candidate_count; i++) {
    uint8_t pair = candidate_pairs ? candidate_pairs[i] : uint8_t(i);
    cache->candidates[i] = {uint16_t(i), pair, 0};
  }
  std::stable_sort(cache->candidates, cache->candidates + candidate_count,
                   [pack](const PermutationCandidate& first, const PermutationCandidate& second) {
                     return pack->pairs[first.pair_index].cost < pack->pairs[second.pair_index].cost;
                   });
  // The keys are copied, so the cache holds no pointer into key_table afterwards.
  for (int i = 0; i < candidate_count; i++) cache->candidates[i].key = key_table[cache->candidates[i].pair_index];

  // Fallback tables: identity, then the class's triples.
  cache->field_count = pack->key_field_count;
  cache->remap = static_cast<uint8_t**>(arena_alloc(sizeof(uint8_t*) * (cache->field_count + 1), 16));
  for (uint32_t f = 0; f < cache->field_count; f++) {
    uint32_t bits = pack->key_fields[f].bits;
    if (bits > 8) {
      cache->remap[f] = nullptr;
      continue;
    }
    uint32_t n = 1u << bits;
    cache->remap[f] = static_cast<uint8_t*>(arena_alloc(n, 4));
    for (uint32_t i = 0; i < n; i++) cache->remap[f][i] = uint8_t(i);
  }
  for (int t = 0; t < triple_count; t++) {
    const RemapTriple& r = triples[t];
    // Triples that name a missing or wide field, or values past its range, are ignored; for a
    // repeated `from` the last triple counts.
    if (r.field >= cache->field_count || !cache->remap[r.field]) continue;
    uint32_t n = 1u << pack->key_fields[r.field].bits;
    if (r.from < n && r.to < n) cache->remap[r.field][r.from] = r.to;
  }

  gfx_reset_permutation_cache(cache);
  return true;
}

const PermutationEntry* gfx_permutation_cache_find(uint64_t key, const PermutationCache* cache) {
  uint16_t first = cache->buckets[bucket_of(key, cache->mask)];
  if (first == kNoPermutationEntry) return nullptr;
  uint16_t e = first;
  do {
    if (cache->entries[e].key == key) return &cache->entries[e];
    e = cache->entries[e].link;
  } while (e != first);
  return nullptr;
}

int gfx_find_permutation(PermutationCache* cache, uint64_t key) {
  // A stored -1 is returned as well, so a key that no pair covers is not searched again once it is
  // cached.
  if (const PermutationEntry* known = gfx_permutation_cache_find(key, cache)) return known->result;
  const ShaderPackRecord* pack = gfx_shader_pack(cache->slot);
  int result = -1;
  for (uint32_t i = 0; pack && i < cache->candidate_count && result < 0; i++) {
    const PermutationCandidate& cand = cache->candidates[i];
    bool match = true;
    for (uint32_t f = 0; f < cache->field_count && match; f++) {
      const KeyField& field = pack->key_fields[f];
      uint64_t m = field_mask(field.bits);
      uint64_t have = cand.key >> field.position & m;
      uint64_t want = key >> field.position & m;
      const uint8_t* remap = cache->remap[f];
      // Follow the fallbacks until the wanted value or a fixed point; a
      // cycle ends after as many steps as the field has values.
      uint32_t steps = remap ? 1u << field.bits : 0;
      // The walk starts at the candidate's value, not the key's. With triples 3 to 1 and 1 to 0, a
      // candidate holding 3 serves a key that wants 0 after two steps, but a candidate holding 0
      // does not serve a key that wants 3.
      while (have != want && steps--) {
        uint64_t next = remap[have];
        if (next == have) break;
        have = next;
      }
      match = have == want;
    }
    if (match) result = cand.pair_index;
  }
  insert(cache, key, result);
  return result;
}
