/*
 * Supplies the reference hooks of two record types whose rows hold asset keys at fixed byte
 * offsets. A count hook gives an upper bound from the row count alone, and a gather hook writes
 * the keys that are not null; both gathers run the same template with their own offset list. The
 * finished hook tables leave through kShipRecordOwners, paired with their type ids.
 */
#include "play/ship_records.h"

#include <cstring>
#include <iterator>

#include "data/database_block.h"
#include "generated/content_ids.h"

namespace {

// Where the rows keep their keys: the ship row's extra head, deliveries'
// model, main model and second row; the rig row's model.
constexpr uint32_t kShipRowKeyOffsets[] = {0, 8, 16, 24};
constexpr uint32_t kRigRowKeyOffsets[] = {8};

// The non-null keys at `offsets` of each row that is long enough to hold
// them; a short row gives none.
template <size_t N>
uint32_t ship_gather_keys_at(const uint32_t (&offsets)[N], AssetKey* keys, uint16_t* starts, uint32_t capacity,
                             const AdbTableRef& table, const AssetRowHandle* rows, uint32_t count) {
  // starts takes count + 1 entries: row i owns the keys from starts[i] up to starts[i + 1], an
  // empty range when it gave none.
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    starts[i] = uint16_t(n);
    const AdbSpan row = adb_table_column(*table.block, table.index, 0, rows[i].row());
    for (uint32_t at : offsets) {
      // The offsets rise, so the first one that does not fit ends the row, and the keys already
      // taken from it stay.
      if (n >= capacity || !row || row.size < at + sizeof(AssetKey)) break;
      std::memcpy(&keys[n], row.data + at, sizeof(AssetKey));
      // A null key is not counted, so the next key overwrites it.
      n += !keys[n].is_null();
    }
  }
  starts[count] = uint16_t(n);
  return n;
}

// Null keys count too, so a buffer of this size holds whatever the gather finds: 3 rows give 12.
uint32_t ship_count_row_keys(const AdbTableRef&, const AssetRowHandle*, uint32_t count) {
  return count * uint32_t(std::size(kShipRowKeyOffsets));
}
uint32_t ship_gather_row_keys(AssetKey* keys, uint16_t* starts, uint32_t capacity, const AdbTableRef& table,
                              const AssetRowHandle* rows, uint32_t count) {
  return ship_gather_keys_at(kShipRowKeyOffsets, keys, starts, capacity, table, rows, count);
}
uint32_t ship_count_rig_keys(const AdbTableRef&, const AssetRowHandle*, uint32_t count) {
  return count * uint32_t(std::size(kRigRowKeyOffsets));
}
uint32_t ship_gather_rig_keys(AssetKey* keys, uint16_t* starts, uint32_t capacity, const AdbTableRef& table,
                              const AssetRowHandle* rows, uint32_t count) {
  return ship_gather_keys_at(kRigRowKeyOffsets, keys, starts, capacity, table, rows, count);
}

const RecordTypeHooks kShipRowOwner = [] {
  RecordTypeHooks h{};
  h.count_refs_a = ship_count_row_keys;
  h.gather_refs_a = ship_gather_row_keys;
  return h;
}();

const RecordTypeHooks kShipRigOwner = [] {
  RecordTypeHooks h{};
  h.count_refs_a = ship_count_rig_keys;
  h.gather_refs_a = ship_gather_rig_keys;
  return h;
}();

}  // namespace

const RecordTypeOwner kShipRecordOwners[2] = {
    {kRecordShip, &kShipRowOwner},
    {kRecordShipRig, &kShipRigOwner},
};
