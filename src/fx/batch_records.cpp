/*
 * Reads the item sets held in column 0 of particle batch tables and links them to models. The load
 * hook tallies the sets that read and the model keys that find nothing, while the reference hooks
 * turn the same keys into asset links. Both tallies keep adding up over successive tables until
 * fx_reset_batch_records zeroes them.
 */
#include "fx/batch_records.h"

#include "data/asset_database.h"
#include "data/database_block.h"
#include "fx/particle_batch.h"
#include "generated/content_ids.h"

namespace {

uint32_t g_checked_item_sets = 0;
uint32_t g_unknown_item_models = 0;

// Type 24, once per table: the item sets that read, and how many of their
// model keys name no model (those items draw no mesh).
void batch_table_loaded(RecordTypeDescriptor*, AssetDatabase*, const AdbTableRef& table) {
  for (uint32_t r = 0; r < table.record->row_count; ++r) {
    const AdbSpan value = adb_table_column(*table.block, table.index, 0, r);
    BatchItemSet items;
    if (!fx_read_item_set(value.data, value.size, &items)) continue;
    ++g_checked_item_sets;
    // The comparison adds 0 or 1, so a missing key used by two items counts twice.
    for (uint32_t i = 0; i < items.count; ++i) g_unknown_item_models += fx_find_item_model(items.model_keys[i]) == nullptr;
  }
}

// An upper bound reached without reading a row; the gather may return fewer keys.
uint32_t batch_count_refs(const AdbTableRef&, const AssetRowHandle*, uint32_t count) { return count * kMaxBatchItems; }

// What a batch needs loaded with it: the links of its items' models.
uint32_t batch_gather_refs(AssetKey* keys, uint16_t* starts, uint32_t capacity, const AdbTableRef& table,
                           const AssetRowHandle* rows, uint32_t count) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Set before the read, so a row that fails to read keeps an empty range: rows of 2 items,
    // unreadable and 3 items give starts 0, 2, 2, 5. The closing entry means starts needs count +
    // 1 places.
    starts[i] = uint16_t(n);
    const AdbSpan value = adb_table_column(*table.block, table.index, 0, rows[i].row());
    BatchItemSet items;
    if (!fx_read_item_set(value.data, value.size, &items)) continue;
    for (uint32_t k = 0; k < items.count && n < capacity; ++k) keys[n++] = AssetKey{kModelLinkNamespace, items.model_keys[k]};
  }
  starts[count] = uint16_t(n);
  return n;
}

const RecordTypeHooks kBatchOwner = [] {
  RecordTypeHooks h{};
  h.table_loaded = batch_table_loaded;
  h.count_refs_a = batch_count_refs;
  h.gather_refs_a = batch_gather_refs;
  return h;
}();

}  // namespace

const RecordTypeOwner kBatchRecordOwners[1] = {{kRecordParticleBatch, &kBatchOwner}};

const uint8_t* fx_find_item_model(uint32_t key) {
  const AssetRowHandle row = adb_find_linked_model(kModelLinkNamespace, key);
  return row ? adb_row_column(row, 0, &g_global_db) : nullptr;
}

uint32_t fx_count_checked_item_sets() { return g_checked_item_sets; }
uint32_t fx_count_unknown_item_models() { return g_unknown_item_models; }

void fx_reset_batch_records() {
  g_checked_item_sets = 0;
  g_unknown_item_models = 0;
}
