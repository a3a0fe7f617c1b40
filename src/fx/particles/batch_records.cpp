#include "fx/particles/batch_records.h"

#include "data/database/asset_database.h"
#include "data/database/block.h"
#include "data/database/record_owner.h"
#include "fx/particles/batch.h"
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
    for (uint32_t i = 0; i < items.count; ++i) g_unknown_item_models += fx_find_item_model(items.model_keys[i]) == nullptr;
  }
}

// What a batch needs loaded with it: the links of its items' models.
void batch_item_keys(const AdbSpan& value, RowKeySink* sink) {
  BatchItemSet items;
  if (!fx_read_item_set(value.data, value.size, &items)) return;
  for (uint32_t k = 0; k < items.count && !sink->full(); ++k)
    sink->add(AssetKey{kModelLinkNamespace, items.model_keys[k]});
}

const RecordTypeHooks kBatchOwner{.table_loaded = batch_table_loaded,
                                  .count_refs_a = adb_count_refs_per_row<kMaxBatchItems>,
                                  .gather_refs_a = adb_gather_refs_with<batch_item_keys>};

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
