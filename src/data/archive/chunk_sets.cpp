// Chunk sets: what a loaded package supplies, per table and per resident
// file, attached to the global database and detached again; and moving a
// loaded package to another place.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "data/loading/global_load.h"
#include "data/loading/loader.h"
#include "data/database/record_types.h"
#include "data/archive/resident_files.h"

namespace {

// Rounds up to a multiple of align, which must be a power of two: with 16, address 0x1001 becomes
// 0x1010 and 0x1000 stays.
uint8_t* align_ptr(uint8_t* ptr, size_t align) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(ptr) + align - 1) & ~uintptr_t(align - 1));
}

// The table index of a supplied row of the global block, or -1.
int32_t table_of(AssetRowHandle handle) {
  const AdbBlock& b = g_global_block;
  const uint32_t t = handle.table();
  // Table numbers in a handle count from 1. The tests run left to right, so tables[t - 1] is read
  // only once t is known to be in range.
  if (!handle || handle.prefix() != b.prefix || t == 0 || t > b.table_count || handle.row() >= b.tables[t - 1].row_count) return -1;
  return static_cast<int32_t>(t - 1);
}

// Supplied rows per table.
void count_rows(const ChunkPlanRecord* records, uint32_t count, uint32_t* per_table, uint32_t* files) {
  for (uint32_t i = 0; i < count; ++i) {
    const ChunkPlanRecord& rec = records[i];
    for (uint32_t k = 0; k < rec.relocation_count; ++k) {
      // In a record with this flag, row is an index into g_resident_files and not a row handle.
      if (rec.flags & kSegmentResidentFiles) {
        if (rec.relocations[k].row < g_resident_files.count) ++*files;
        continue;
      }
      const int32_t t = table_of(AssetRowHandle{rec.relocations[k].row});
      // A row supplied twice is counted twice, so the counts are upper bounds on what the plan
      // finally holds.
      if (t >= 0) ++per_table[t];
    }
  }
}

// Takes a table index, not a type id. A type id of 0 or one past the descriptor array gives null,
// which the callers treat as a table without hooks.
RecordTypeDescriptor* type_of_table(uint32_t type) {
  const uint16_t id = g_global_block.tables[type].type_id;
  return id && id < kRecordTypeCount ? &g_record_types[id] : nullptr;
}


// The span of rows a hook sees: the whole table without a set when every
// row was supplied, else the first to the last supplied row with the set.
void hook_span(const ChunkSetTable& ct, uint32_t* first, uint32_t* span, const uint32_t** skip) {
  // Counts on the rows being sorted and on at least one being present. Rows 3, 5 and 9 of a larger
  // table give first 3 and span 7, with the skip bits set for 4, 6, 7 and 8.
  const uint32_t rows = g_global_block.tables[ct.table].row_count;
  if (ct.rows_supplied == rows) {
    *first = 0;
    *span = rows;
    *skip = nullptr;
    return;
  }
  *first = ct.rows[0].row.row();
  *span = ct.rows[ct.rows_supplied - 1].row.row() - *first + 1;
  *skip = ct.skip_bits;
}

}  // namespace

// The result is the scratch size for adb_build_chunk_set_plan, which must get the same records and
// info while the global block is unchanged. The closing 64 bytes cover its four alignments to 16,
// which cost at most 15 bytes each.
uint32_t adb_plan_chunk_set_size(ChunkSetInfo* info, const ChunkPlanRecord* records, uint32_t count) {
  uint32_t per_table[kAdbMaxTables] = {};
  *info = ChunkSetInfo{};
  count_rows(records, count, per_table, &info->resident_file_count);
  for (uint32_t t = 0; t < g_global_block.table_count; ++t) {
    if (!per_table[t]) continue;
    info->table_count++;
    info->row_count += per_table[t];
    // One bit per row in whole words: a table of 33 rows takes 2.
    info->bit_words += (g_global_block.tables[t].row_count + 31) / 32;
  }
  return static_cast<uint32_t>(sizeof(ChunkSetTable) * info->table_count + sizeof(ChunkSetRow) * info->row_count +
                               sizeof(ChunkSetFile) * info->resident_file_count + 4u * info->bit_words + 64);
}

// Cuts scratch into tables, rows, files and skip bits, in that order, by the counts in info, then
// fills them from the records. The set points into scratch, so that memory must live as long as
// the set is used.
void adb_build_chunk_set_plan(ChunkSet* set, void* scratch, const ChunkSetInfo& info, const ChunkPlanRecord* records,
                              uint32_t count) {
  uint32_t per_table[kAdbMaxTables] = {};
  uint32_t files = 0;
  count_rows(records, count, per_table, &files);
  uint8_t* p = align_ptr(static_cast<uint8_t*>(scratch), 16);
  set->tables = reinterpret_cast<ChunkSetTable*>(p);
  p = align_ptr(p + sizeof(ChunkSetTable) * info.table_count, 16);
  ChunkSetRow* rows = reinterpret_cast<ChunkSetRow*>(p);
  p = align_ptr(p + sizeof(ChunkSetRow) * info.row_count, 16);
  set->files = reinterpret_cast<ChunkSetFile*>(p);
  p = align_ptr(p + sizeof(ChunkSetFile) * info.resident_file_count, 16);
  uint32_t* bits = reinterpret_cast<uint32_t*>(p);

  // Tables in ascending order, each with its place among the rows.
  int32_t slot_of[kAdbMaxTables];
  set->table_count = 0;
  set->row_count = 0;
  for (uint32_t t = 0; t < g_global_block.table_count; ++t) {
    // Maps a table's index to its place in the set. Any table that a row resolves to below was
    // counted above, so -1 is never used as an index.
    slot_of[t] = -1;
    if (!per_table[t]) continue;
    ChunkSetTable& ct = set->tables[set->table_count];
    slot_of[t] = set->table_count++;
    const uint32_t table_rows = g_global_block.tables[t].row_count;
    ct.table = t;
    ct.rows_supplied = 0;
    ct.rows = rows;
    rows += per_table[t];
    ct.capacity = (table_rows + 31) / 32 * 32;
    ct.skip_bits = bits;
    bits += ct.capacity / 32;
    // Every row starts as skipped, including the padding bits past the table's last row; a
    // supplied row clears its own bit below.
    std::memset(ct.skip_bits, 0xFF, ct.capacity / 8);
  }
  set->resident_file_count = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const ChunkPlanRecord& rec = records[i];
    for (uint32_t k = 0; k < rec.relocation_count; ++k) {
      const PlanRelocation& r = rec.relocations[k];
      // The relocations hold one entry beyond relocation_count, whose address marks the end of the
      // last item. Each size is therefore the distance to the next address.
      const uint32_t size = static_cast<uint32_t>(rec.relocations[k + 1].address - r.address);
      if (rec.flags & kSegmentResidentFiles) {
        if (r.row < g_resident_files.count) set->files[set->resident_file_count++] = ChunkSetFile{r.row, r.address, size};
        continue;
      }
      const AssetRowHandle h{r.row};
      const int32_t t = table_of(h);
      if (t < 0) continue;
      ChunkSetTable& ct = set->tables[slot_of[t]];
      const uint32_t bit = h.row();
      if (!(ct.skip_bits[bit / 32] >> (bit % 32) & 1u)) continue;  // supplied twice: the first counts
      ct.skip_bits[bit / 32] &= ~(1u << (bit % 32));
      ct.rows[ct.rows_supplied++] = ChunkSetRow{h, r.address, size};
      set->row_count++;
    }
  }
  for (uint32_t i = 0; i < set->table_count; ++i) {
    ChunkSetTable& ct = set->tables[i];
    // hook_span takes the first and last elements as the bounds of the supplied rows, so records
    // in any order must end up sorted here.
    std::sort(ct.rows, ct.rows + ct.rows_supplied,
              [](const ChunkSetRow& first, const ChunkSetRow& second) { return first.row.bits < second.row.bits; });
  }
}

// Works in three passes. The first stores addresses and sizes and runs the attach hooks, so by the
// time a refresh hook runs, all files and tables of the set are bound. The last pass updates the
// residency bits and counts.
void adb_attach_chunk_set(const ChunkSet& set) {
  AdbBlock& b = g_global_block;
  for (uint32_t i = 0; i < set.resident_file_count; ++i) {
    ResidentFileRecord& rec = g_resident_files.records[set.files[i].record];
    rec.data = set.files[i].address;
    rec.size = set.files[i].size;
  }
  for (uint32_t i = 0; i < set.table_count; ++i) {
    const ChunkSetTable& ct = set.tables[i];
    AdbColumnBinding& bind = b.bindings[ct.table][0];
    if (bind.rows)
      for (uint32_t k = 0; k < ct.rows_supplied; ++k)
        bind.rows[ct.rows[k].row.row()] = AdbSpan{ct.rows[k].address, ct.rows[k].size};
    b.columns[ct.table][0].flags |= kColumnBound;
    RecordTypeDescriptor* type = type_of_table(ct.table);
    // Unlike refresh, this hook gets the whole table's range and the skip bits even when every row
    // was supplied.
    if (type && type->hooks.attach)
      type->hooks.attach(type, global_table_ref(ct.table), 0, b.tables[ct.table].row_count, ct.skip_bits);
  }
  for (uint32_t i = 0; i < set.table_count; ++i) {
    const ChunkSetTable& ct = set.tables[i];
    RecordTypeDescriptor* type = type_of_table(ct.table);
    if (!type || !type->hooks.refresh) continue;
    uint32_t first, span;
    const uint32_t* skip;
    hook_span(ct, &first, &span, &skip);
    type->hooks.refresh(type, global_table_ref(ct.table), first, span, skip);
  }
  for (uint32_t i = 0; i < set.table_count; ++i) {
    const ChunkSetTable& ct = set.tables[i];
    RecordTypeState& state = g_record_type_states[b.tables[ct.table].type_id];
    if (!b.tables[ct.table].type_id || !state.resident_bits) continue;
    for (uint32_t k = 0; k < ct.rows_supplied; ++k) {
      const uint32_t r = ct.rows[k].row.row();
      // A row that is already marked adds nothing, so resident_rows counts distinct rows even when
      // several sets supply the same one.
      if (r >= state.resident_capacity || (state.resident_bits[r / 32] >> (r % 32) & 1u)) continue;
      state.resident_bits[r / 32] |= 1u << (r % 32);
      state.resident_rows++;
    }
  }
}

// Runs the detach hooks of all tables before any binding is cleared, so a hook can still reach the
// rows of this set, also those in its other tables.
void adb_detach_chunk_set(const ChunkSet& set) {
  AdbBlock& b = g_global_block;
  for (uint32_t i = 0; i < set.table_count; ++i) {
    const ChunkSetTable& ct = set.tables[i];
    RecordTypeDescriptor* type = type_of_table(ct.table);
    if (!type || !type->hooks.detach) continue;
    uint32_t first, span;
    const uint32_t* skip;
    hook_span(ct, &first, &span, &skip);
    type->hooks.detach(type, global_table_ref(ct.table), first, span, skip);
  }
  for (uint32_t i = 0; i < set.table_count; ++i) {
    const ChunkSetTable& ct = set.tables[i];
    RecordTypeState& state = g_record_type_states[b.tables[ct.table].type_id];
    if (b.tables[ct.table].type_id) {
      if (!state.resident_bits) {
        // Attaching counts nothing for a type without residency bits; zero here lets the bound
        // flag be cleared below.
        state.resident_rows = 0;
      } else {
        for (uint32_t k = 0; k < ct.rows_supplied; ++k) {
          const uint32_t r = ct.rows[k].row.row();
          if (r >= state.resident_capacity || !(state.resident_bits[r / 32] >> (r % 32) & 1u)) continue;
          state.resident_bits[r / 32] &= ~(1u << (r % 32));
          state.resident_rows--;
        }
      }
    }
    // The rows' memory is about to be reused: nothing may reach it through
    // the table any more.
    AdbColumnBinding& bind = b.bindings[ct.table][0];
    if (bind.rows)
      for (uint32_t k = 0; k < ct.rows_supplied; ++k) bind.rows[ct.rows[k].row.row()] = AdbSpan{};
    // Rows still resident from another set keep the count above zero, and with it the column's
    // bound flag.
    if (b.tables[ct.table].type_id && state.resident_rows == 0) b.columns[ct.table][0].flags &= ~kColumnBound;
  }
  for (uint32_t i = 0; i < set.resident_file_count; ++i) {
    ResidentFileRecord& rec = g_resident_files.records[set.files[i].record];
    rec.data = nullptr;
    rec.size = 0;
  }
}

// Packs the records one after another in array order and leaves *destination just past the last
// one. memmove copes with a record that overlaps its own old place, but the new place must not
// cover a later record that has yet to move. A chunk set built earlier holds copies of the old
// addresses, so build it after the move.
void adb_copy_chunk_records(uint8_t** destination, uint32_t count, ChunkPlanRecord* records) {
  uint8_t* d = *destination;
  for (uint32_t i = 0; i < count; ++i) {
    ChunkPlanRecord& rec = records[i];
    d = align_ptr(d, rec.alignment ? rec.alignment : 1);
    if (d != rec.destination) {
      std::memmove(d, rec.destination, rec.memory_bytes);
      const ptrdiff_t delta = d - rec.destination;
      // The bound is inclusive because the extra end entry must move too, or the last item's size
      // would come out wrong.
      for (uint32_t k = 0; k <= rec.relocation_count; ++k) rec.relocations[k].address += delta;
      rec.destination = d;
    }
    d += rec.memory_bytes;
  }
  *destination = d;
}
