#include "render/shaders/permutation_cache.h"

#include <algorithm>
#include <cstring>

#include "core/arena.h"
#include "render/shaders/pack.h"

namespace {

uint32_t bucket_of(uint64_t key, uint32_t mask) {
  uint32_t x = uint32_t(key) ^ uint32_t(key >> 32);
  return (x ^ ((x ^ (x >> 10)) >> 10)) & mask;
}

uint64_t field_mask(uint32_t bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

void insert(PermutationCache* c, uint64_t key, int result) {
  uint16_t e = c->free_head;
  if (e == kNoPermutationEntry) return;  // full: the answer is given without caching
  PermutationEntry& entry = c->entries[e];
  c->free_head = entry.link;
  entry.key = key;
  entry.result = int16_t(result);
  uint16_t& head = c->buckets[bucket_of(key, c->mask)];
  if (head == kNoPermutationEntry) {
    entry.link = e;
    head = e;
  } else {
    entry.link = c->entries[head].link;
    c->entries[head].link = e;
  }
}

}  // namespace

uint32_t gfx_permutation_bucket_count(uint16_t capacity) {
  uint32_t d = 1;
  while (d < 4u * capacity) d <<= 1;
  return d > 1023 ? 1024 : d;
}

void gfx_reset_permutation_cache(PermutationCache* c) {
  uint32_t buckets = c->mask + 1;
  for (uint32_t i = 0; i < buckets; i++) c->buckets[i] = kNoPermutationEntry;
  for (uint32_t i = 0; i < c->capacity; i++)
    c->entries[i].link = i + 1 < c->capacity ? uint16_t(i + 1) : kNoPermutationEntry;
  c->free_head = c->capacity ? 0 : kNoPermutationEntry;
  for (uint32_t i = 0; i < c->candidate_count; i++) {
    const PermutationCandidate& cand = c->candidates[i];
    if (!gfx_permutation_cache_find(cand.key, c)) insert(c, cand.key, cand.pair_index);
  }
}

bool gfx_init_permutation_cache(PermutationCache* c, uint8_t slot, const uint64_t* key_table,
                                const RemapTriple* triples, int triple_count, uint16_t capacity,
                                const uint8_t* candidate_pairs, int candidate_count) {
  std::memset(c, 0, sizeof *c);
  const ShaderPackRecord* pack = gfx_shader_pack(slot);
  if (!pack || !key_table || capacity == 0 || capacity == kNoPermutationEntry) return false;
  if (triple_count < 0 || (triple_count && !triples)) return false;
  for (uint32_t f = 0; f < pack->key_field_count; f++)
    if (uint32_t(pack->key_fields[f].position) + pack->key_fields[f].bits > 64) return false;
  if (!candidate_pairs) candidate_count = pack->pair_count;
  if (candidate_count < 0 || candidate_count > 255) return false;
  for (int i = 0; candidate_pairs && i < candidate_count; i++)
    if (candidate_pairs[i] >= pack->pair_count) return false;

  c->slot = slot;
  c->capacity = capacity;
  uint32_t buckets = gfx_permutation_bucket_count(capacity);
  c->mask = buckets - 1;
  c->buckets = static_cast<uint16_t*>(arena_alloc(sizeof(uint16_t) * buckets, 16));
  c->entries = static_cast<PermutationEntry*>(arena_alloc(sizeof(PermutationEntry) * capacity, 16));
  std::memset(c->entries, 0, sizeof(PermutationEntry) * capacity);

  // Candidates, the cheapest pair first.
  c->candidate_count = uint8_t(candidate_count);
  c->candidates = static_cast<PermutationCandidate*>(arena_alloc(sizeof(PermutationCandidate) * (candidate_count + 1), 16));
  for (int i = 0; i < candidate_count; i++) {
    uint8_t pair = candidate_pairs ? candidate_pairs[i] : uint8_t(i);
    c->candidates[i] = {uint16_t(i), pair, 0};
  }
  std::stable_sort(c->candidates, c->candidates + candidate_count,
                   [pack](const PermutationCandidate& a, const PermutationCandidate& b) {
                     return pack->pairs[a.pair_index].cost < pack->pairs[b.pair_index].cost;
                   });
  for (int i = 0; i < candidate_count; i++) c->candidates[i].key = key_table[c->candidates[i].pair_index];

  // Fallback tables: identity, then the class's triples.
  c->field_count = pack->key_field_count;
  c->remap = static_cast<uint8_t**>(arena_alloc(sizeof(uint8_t*) * (c->field_count + 1), 16));
  for (uint32_t f = 0; f < c->field_count; f++) {
    uint32_t bits = pack->key_fields[f].bits;
    if (bits > 8) {
      c->remap[f] = nullptr;
      continue;
    }
    uint32_t n = 1u << bits;
    c->remap[f] = static_cast<uint8_t*>(arena_alloc(n, 4));
    for (uint32_t i = 0; i < n; i++) c->remap[f][i] = uint8_t(i);
  }
  for (int t = 0; t < triple_count; t++) {
    const RemapTriple& r = triples[t];
    if (r.field >= c->field_count || !c->remap[r.field]) continue;
    uint32_t n = 1u << pack->key_fields[r.field].bits;
    if (r.from < n && r.to < n) c->remap[r.field][r.from] = r.to;
  }

  gfx_reset_permutation_cache(c);
  return true;
}

const PermutationEntry* gfx_permutation_cache_find(uint64_t key, const PermutationCache* c) {
  uint16_t first = c->buckets[bucket_of(key, c->mask)];
  if (first == kNoPermutationEntry) return nullptr;
  uint16_t e = first;
  do {
    if (c->entries[e].key == key) return &c->entries[e];
    e = c->entries[e].link;
  } while (e != first);
  return nullptr;
}

int gfx_find_permutation(PermutationCache* c, uint64_t key) {
  if (const PermutationEntry* known = gfx_permutation_cache_find(key, c)) return known->result;
  const ShaderPackRecord* pack = gfx_shader_pack(c->slot);
  int result = -1;
  for (uint32_t i = 0; pack && i < c->candidate_count && result < 0; i++) {
    const PermutationCandidate& cand = c->candidates[i];
    bool match = true;
    for (uint32_t f = 0; f < c->field_count && match; f++) {
      const KeyField& field = pack->key_fields[f];
      uint64_t m = field_mask(field.bits);
      uint64_t have = cand.key >> field.position & m;
      uint64_t want = key >> field.position & m;
      const uint8_t* remap = c->remap[f];
      // Follow the fallbacks until the wanted value or a fixed point; a
      // cycle ends after as many steps as the field has values.
      uint32_t steps = remap ? 1u << field.bits : 0;
      while (have != want && steps--) {
        uint64_t next = remap[have];
        if (next == have) break;
        have = next;
      }
      match = have == want;
    }
    if (match) result = cand.pair_index;
  }
  insert(c, key, result);
  return result;
}
