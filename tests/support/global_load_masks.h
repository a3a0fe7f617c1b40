// Load masks over every table of the global block, one word a row (and one
// spare), for tests of what a mark-preloads step marks.
#pragma once
#include <cstdint>
#include <vector>

#include "data/loading/global_load.h"
#include "data/loading/loader.h"

struct GlobalLoadMasks {
  std::vector<std::vector<uint32_t>> rows;
  std::vector<uint32_t*> tables;
  LoadMaskArrays arrays{};
  GlobalLoadMasks() { reset(); }
  // Built again over the block as it stands now, every mask 0.
  void reset() {
    rows.clear();
    tables.clear();
    for (uint32_t t = 0; t < g_global_block.table_count; ++t) rows.emplace_back(g_global_block.tables[t].row_count + 1, 0u);
    for (auto& r : rows) tables.push_back(r.data());
    arrays.table_masks = tables.data();
  }
  // The first row's mask of the table of `type` (0xDEAD when none).
  uint32_t of(uint32_t type) const {
    for (uint32_t t = 0; t < g_global_block.table_count; ++t)
      if (g_global_block.tables[t].type_id == type) return rows[t][0];
    return 0xDEADu;
  }
};
