/*
 * Walks runs of rows to gather or count the keys they reference, and gives the rows of several
 * tables one continuous numbering. The functions passed in interpret a row's column 0, while the
 * walks track positions and totals.
 */
#include "data/database/record_owner.h"

#include <cstring>

#include "data/database/block.h"

void RowKeySink::add_bytes(const uint8_t* bytes) {
  AssetKey key;
  // Copied bytewise because the stored key may be unaligned.
  std::memcpy(&key, bytes, sizeof key);
  add(key);
}

uint32_t adb_gather_refs_by_row(AssetKey* keys, uint16_t* starts, uint32_t capacity, const AdbTableRef& table,
                                const AssetRowHandle* rows, uint32_t count, RowKeysFn read_row) {
  RowKeySink sink{keys, capacity, 0};
  for (uint32_t i = 0; i < count; ++i) {
    starts[i] = static_cast<uint16_t>(sink.count);
    read_row(adb_table_column(*table.block, table.index, 0, rows[i].row()), &sink);
  }
  // The closing entry makes row i's keys starts[i] up to starts[i + 1], so `starts` needs count +
  // 1 elements. Rows with 2, 0 and 1 keys give 0, 2, 2, 3.
  starts[count] = static_cast<uint16_t>(sink.count);
  return sink.count;
}

uint32_t adb_count_refs_by_row(const AdbTableRef& table, const AssetRowHandle* rows, uint32_t count,
                               RowKeyCountFn count_row) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) n += count_row(adb_table_column(*table.block, table.index, 0, rows[i].row()));
  return n;
}

const TableRowNumbering::Range* TableRowNumbering::find(const AdbTableRef& table) const {
  for (uint32_t i = 0; i < count; ++i)
    if (ranges[i].block == table.block && ranges[i].index == table.index) return &ranges[i];
  return nullptr;
}

const TableRowNumbering::Range& TableRowNumbering::add(const AdbTableRef& table) {
  Range& range = ranges[count++];
  range = Range{table.block, table.index, numbered, table.record->row_count};
  // Tables of 5 and 3 rows get bases 0 and 5, so row 2 of the second is number 7.
  numbered += range.rows;
  return range;
}

int64_t TableRowNumbering::number(const AdbTableRef& table, uint32_t row, uint32_t slots) const {
  const Range* range = find(table);
  if (!range || row >= range->rows || range->base + row >= slots) return -1;
  return range->base + row;
}

uint32_t adb_span_end(const AdbTableRef& table, uint32_t first, uint32_t span) {
  const uint32_t end = first + span;
  return end < table.record->row_count ? end : table.record->row_count;
}
