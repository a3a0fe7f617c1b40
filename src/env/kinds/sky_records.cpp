#include "env/kinds/sky_records.h"

#include <cstring>
#include <iterator>

#include "data/database/block.h"
#include "data/database/record_owner.h"
#include "data_tables/env/open_sky_tables.h"
#include "data_tables/env/sky_rows.h"
#include "generated/content_ids.h"

namespace {

// The open sky's single keys: the lit mesh, the sprite texture, the glow
// body, backdrop B, the override pair, the second body, backdrop A and the
// sky mesh; then its seven scatter models.
constexpr uint32_t kOpenSkyKeyOffsets[] = {0, 8, 24, 32, 40, 48, 56, 72};
constexpr uint32_t kOpenSkyRowKeys = uint32_t(std::size(kOpenSkyKeyOffsets)) + kOpenSkyScatterKeys;

void add_key_at(const AdbSpan& row, uint32_t at, RowKeySink* sink) {
  AssetKey key;
  std::memcpy(&key, row.data + at, sizeof key);
  sink->add_unless_null(key);
}

void open_sky_keys(const AdbSpan& row, RowKeySink* sink) {
  OpenSkyRow read;
  if (!row || !open_sky_row_read(row.data, row.size, &read)) return;
  for (uint32_t at : kOpenSkyKeyOffsets) add_key_at(row, at, sink);
  uint32_t offset;
  std::memcpy(&offset, row.data + kOpenSkyScatterOffsetAt, sizeof offset);
  for (uint32_t i = 0; i < kOpenSkyScatterKeys; ++i) add_key_at(row, offset + 8 * i, sink);
}

uint32_t world_key_count(const AdbSpan& row) {
  WorldRow read;
  if (!row || !world_row_read(row.data, row.size, &read)) return 0;
  uint32_t n = 1;
  for (const SkyRowKeys& g : read.groups) n += g.count;
  return n;
}

// The turning world's override pair and its five groups' model keys.
void world_keys(const AdbSpan& row, RowKeySink* sink) {
  WorldRow read;
  if (!row || !world_row_read(row.data, row.size, &read)) return;
  add_key_at(row, 0, sink);
  for (const SkyRowKeys& g : read.groups)
    for (uint32_t k = 0; k < g.count; ++k) add_key_at(row, g.offset + k * kSkyRowKeyBytes, sink);
}

const RecordTypeHooks kOpenSkyOwner{.count_refs_a = adb_count_refs_per_row<kOpenSkyRowKeys>,
                                    .gather_refs_a = adb_gather_refs_with<open_sky_keys>};
const RecordTypeHooks kWorldOwner{.count_refs_a = adb_count_refs_with<world_key_count>,
                                  .gather_refs_a = adb_gather_refs_with<world_keys>};

}  // namespace

const RecordTypeOwner kSkyRecordOwners[2] = {
    {kRecordOpenSky, &kOpenSkyOwner},
    {kRecordTurningWorld, &kWorldOwner},
};
