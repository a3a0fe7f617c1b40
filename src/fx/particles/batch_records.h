// The owner of the particle-batch rows of the asset database: each row's
// item set is checked once its table is loaded and its items' model keys
// are looked up among the model links, and a batch's items find their
// models through the same links. Main thread only.
#pragma once
#include <cstdint>

#include "data/database/record_types.h"

// Type 24 (particle batches).
extern const RecordTypeOwner kBatchRecordOwners[1];

// The model row of an item's 32-bit model key: the model that the link
// {kModelLinkNamespace, key} names; null when there is none.
const uint8_t* fx_find_item_model(uint32_t key);
// Item sets that passed their checks and item keys that named no model, in
// the last load.
uint32_t fx_count_checked_item_sets();
uint32_t fx_count_unknown_item_models();
void fx_reset_batch_records();
