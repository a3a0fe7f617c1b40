// The shared shape of a record-type owner: the reference hooks (pair A or
// B), that is the walk over a run of rows gathering the keys each row
// references and the count that bounds them (a fixed number a row, or by
// reading each row); the walk over a span of rows outside a skip set; and
// the running numbers of a type's rows across its tables. An owner supplies
// only what reads one row; its hooks are instances of these templates, set
// in its RecordTypeHooks by name.
#pragma once
#include <cstdint>

#include "data/database/asset_key.h"
#include "data/database/record_types.h"

struct AdbSpan;

// The keys gathered for a run of rows; a row's reader appends to it and
// what does not fit is dropped.
struct RowKeySink {
  AssetKey* keys;
  uint32_t capacity;
  uint32_t count;
  bool full() const { return count >= capacity; }
  void add(const AssetKey& key) {
    if (count < capacity) keys[count++] = key;
  }
  void add_unless_null(const AssetKey& key) {
    if (!key.is_null()) add(key);
  }
  // The key stored at `bytes` (unaligned).
  void add_bytes(const uint8_t* bytes);
};

// Appends the keys that one row (its column 0) references.
using RowKeysFn = void (*)(const AdbSpan& row, RowKeySink* sink);
// The most keys one row (its column 0) references.
using RowKeyCountFn = uint32_t (*)(const AdbSpan& row);

// The gathering walk: starts[i] is the number of keys before row i and
// starts[count] the total, which it returns.
uint32_t adb_gather_refs_by_row(AssetKey* keys, uint16_t* starts, uint32_t capacity, const AdbTableRef& table,
                                const AssetRowHandle* rows, uint32_t count, RowKeysFn read_row);
// The counting walk: the sum of count_row over the rows.
uint32_t adb_count_refs_by_row(const AdbTableRef& table, const AssetRowHandle* rows, uint32_t count,
                               RowKeyCountFn count_row);

// A RecordGatherRefsFn that reads each row with ReadRow.
template <RowKeysFn ReadRow>
uint32_t adb_gather_refs_with(AssetKey* keys, uint16_t* starts, uint32_t capacity, const AdbTableRef& table,
                              const AssetRowHandle* rows, uint32_t count) {
  return adb_gather_refs_by_row(keys, starts, capacity, table, rows, count, ReadRow);
}
// A RecordCountRefsFn that reads each row with CountRow.
template <RowKeyCountFn CountRow>
uint32_t adb_count_refs_with(const AdbTableRef& table, const AssetRowHandle* rows, uint32_t count) {
  return adb_count_refs_by_row(table, rows, count, CountRow);
}
// A RecordCountRefsFn for rows that reference at most PerRow keys each.
template <uint32_t PerRow>
uint32_t adb_count_refs_per_row(const AdbTableRef&, const AssetRowHandle*, uint32_t count) {
  return count * PerRow;
}

// Running numbers for the rows of a record type's tables, in the order the
// tables were numbered: where an owner keeps its slot for each row.
struct AdbBlock;
struct TableRowNumbering {
  static constexpr uint32_t kTables = 16;
  struct Range {
    const AdbBlock* block;
    uint32_t index;
    uint32_t base;  // the number of the table's row 0
    uint32_t rows;
  };
  Range ranges[kTables];
  uint32_t count;
  uint32_t numbered;  // rows numbered so far

  // The range of a numbered table, or null.
  const Range* find(const AdbTableRef& table) const;
  bool full() const { return count >= kTables; }
  // Numbers the table's rows after those numbered so far (the table is
  // not numbered yet and the list is not full).
  const Range& add(const AdbTableRef& table);
  // A row's number when its table is numbered, the row is in it and the
  // number is below `slots`; -1 otherwise.
  int64_t number(const AdbTableRef& table, uint32_t row, uint32_t slots) const;
  void clear() { count = numbered = 0; }
};

// The end of a span of rows: first + span, or the table's row count when
// that is smaller.
uint32_t adb_span_end(const AdbTableRef& table, uint32_t first, uint32_t span);
// A RecordRowsFn's or RecordCreateFn's walk: fn(r) for the rows r of
// first .. first + span - 1 that the table holds, in order, passing over
// the skip set's rows.
template <class Fn>
void adb_each_row_in_span(const AdbTableRef& table, uint32_t first, uint32_t span, const uint32_t* skip, Fn&& fn) {
  const uint32_t end = adb_span_end(table, first, span);
  for (uint32_t r = first; r < end; ++r)
    if (!adb_row_skipped(skip, r)) fn(r);
}
