#include "play/ship/records.h"

#include <cstring>
#include <iterator>

#include "data/database/block.h"
#include "data/database/record_owner.h"
#include "generated/content_ids.h"

namespace {

// Where the rows keep their keys: the ship row's extra head, deliveries'
// model, main model and second row; the rig row's model.
constexpr uint32_t kShipRowKeyOffsets[] = {0, 8, 16, 24};
constexpr uint32_t kRigRowKeyOffsets[] = {8};

// The non-null keys at `Offsets` of each row that is long enough to hold
// them; a short row gives none.
template <const auto& Offsets>
void ship_keys_at(const AdbSpan& row, RowKeySink* sink) {
  for (uint32_t at : Offsets) {
    if (sink->full() || !row || row.size < at + sizeof(AssetKey)) break;
    AssetKey key;
    std::memcpy(&key, row.data + at, sizeof key);
    sink->add_unless_null(key);
  }
}

const RecordTypeHooks kShipRowOwner{.count_refs_a = adb_count_refs_per_row<uint32_t(std::size(kShipRowKeyOffsets))>,
                                    .gather_refs_a = adb_gather_refs_with<ship_keys_at<kShipRowKeyOffsets>>};

const RecordTypeHooks kShipRigOwner{.count_refs_a = adb_count_refs_per_row<uint32_t(std::size(kRigRowKeyOffsets))>,
                                    .gather_refs_a = adb_gather_refs_with<ship_keys_at<kRigRowKeyOffsets>>};

}  // namespace

const RecordTypeOwner kShipRecordOwners[2] = {
    {kRecordShip, &kShipRowOwner},
    {kRecordShipRig, &kShipRigOwner},
};
