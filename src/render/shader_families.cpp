/*
 * Selects shaders by their feature words. The two filters narrow a list of ids in place and return
 * how many remain, in their old order; the index lookups search a family's feature table for an
 * exact match.
 */
#include "render/shader_families.h"

#include "data_tables/shader_features.h"

namespace {
int32_t position(const uint32_t* table, uint32_t count, uint32_t word) {
  for (uint32_t i = 0; i < count; ++i)
    if (table[i] == word) return static_cast<int32_t>(i);
  // Callers must test for -1 before using the result as an index.
  return -1;
}
}  // namespace

int gfx_filter_ids_by_keys(uint8_t* ids, int count, const uint32_t (*table)[2], uint32_t table_count,
                           const uint32_t args[8]) {
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t id = ids[i];
    if (id >= table_count) continue;
    const uint32_t lo = table[id][0], hi = table[id][1];
    const bool included = (lo & args[0]) == args[2] && (hi & args[1]) == args[3];
    // Masks of 0 with values of 0 match every id and would exclude them all; to exclude none, give
    // a value its mask cannot produce, such as mask 0 with value 1.
    const bool excluded = (lo & args[4]) == args[6] && (hi & args[5]) == args[7];
    if (included && !excluded) ids[kept++] = id;
  }
  return kept;
}

int gfx_filter_ids_by_flags(uint8_t* ids, int count, const uint32_t* table, uint32_t table_count,
                            const uint32_t args[8]) {
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t id = ids[i];
    if (id >= table_count) continue;
    const uint32_t w = table[id];
    // The table has one word per id, so the high word counts as 0: a non-zero args[3] keeps
    // nothing, and a non-zero args[7] excludes nothing.
    const bool included = (w & args[0]) == args[2] && args[3] == 0;
    const bool excluded = (w & args[4]) == args[6] && args[7] == 0;
    if (included && !excluded) ids[kept++] = id;
  }
  return kept;
}

int32_t gfx_resample_shader_index(uint32_t flags) { return position(kResampleFeatures, kResampleFeatureCount, flags); }
int32_t gfx_planet_shader_index(uint32_t flags) { return position(kPlanetFeatures, kPlanetFeatureCount, flags); }

// The families' packs are not built yet; their slots stay empty and the
// screen primitives that need them draw nothing.
void gfx_register_resample_pack() {}
void gfx_register_proshade_pack() {}
void gfx_register_planet_pack() {}
