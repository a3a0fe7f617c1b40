/*
 * Turns the raw bytes of one database block into checked tables, ties their columns to archive
 * data, and answers reads by table, column and row. adb_relocate_block checks the block's offsets
 * and copies its table and column records to the arena, where later steps write type ids and bound
 * flags. adb_resolve_file_refs finds where the referenced files lie, adb_check_column_data tests
 * the columns against the sizes found, and adb_prepare_bindings makes the empty slots that the two
 * bind calls fill. Binding needs these steps done first, because it reads the refs and slots
 * without testing that they exist. Reading an absent row gives an empty or default value.
 */
#include "data/database/block.h"

#include <algorithm>
#include <cstring>

#include "core/memory/arena.h"
#include "data/archive/dir.h"
#include "data/database/record_types.h"

namespace {

bool aligned(uint32_t offset, uint32_t alignment) { return offset % alignment == 0; }

// An array of `count` elements of T at a block offset, at T's alignment.
template <typename T>
bool array_inside(const AdbBlock& block, uint32_t offset, uint32_t count) {
  // Testing the offset is enough for the address, since adb_relocate_block accepts only a base on
  // a 4-byte boundary.
  return aligned(offset, alignof(T)) && block.at<T>(offset, count) != nullptr;
}

// The search stops at the block's end, so a path that passes has its terminator inside and the
// later strlen calls stay in the block.
bool text_inside(const AdbBlock& block, uint32_t offset) {
  return offset < block.size && std::memchr(block.base + offset, 0, block.size - offset) != nullptr;
}

// Checks a column by its layout, which decides what `data` and `ref` mean. It works on the arena
// copy and first clears the bound flag, so stored bytes cannot claim a binding that was never
// made.
bool check_column(const AdbBlock& block, const AdbTableRecord& table, AdbColumnRecord& column) {
  column.flags &= ~kColumnBound;
  const uint32_t rows = table.row_count;
  switch (column.flags & (kColumnFixedStride | kColumnOneRef)) {
    // Here `data` is an offset into the referenced file, whose size is not known yet;
    // adb_check_column_data tests it after the refs are resolved.
    case kColumnFixedStride | kColumnOneRef:
      return column.ref < block.ref_count;
    // `data` leads to rows + 1 offsets in the block: row r runs from entry r to entry r + 1, so
    // the last row needs the extra entry.
    case kColumnOneRef:
      return column.ref < block.ref_count && array_inside<uint32_t>(block, column.data, rows + 1);
    // Each row has its own file: `data` leads to one offset per row and `ref` is itself a block
    // offset, to one reference index per row.
    case 0: {
      if (!array_inside<uint32_t>(block, column.data, rows) || !array_inside<uint16_t>(block, column.ref, rows)) return false;
      const uint16_t* refs = block.at<uint16_t>(column.ref, rows);
      for (uint32_t r = 0; r < rows; ++r)
        if (refs[r] >= block.ref_count) return false;
      return true;
    }
    default:
      return false;  // a fixed stride needs one reference
  }
}

bool check_table(const AdbBlock& block, const AdbTableRecord& table) {
  const uint32_t rows = table.row_count;
  if (rows > kAdbMaxRows) return false;
  if (!array_inside<AssetKey>(block, table.keys, rows)) return false;
  if (!array_inside<AdbColumnRecord>(block, table.columns, table.column_count)) return false;
  // The number of row groups is the loader's; each entry is checked when read.
  if (table.groups && !array_inside<uint16_t>(block, table.groups, 1)) return false;
  // Offset 0 is the block header, so it can stand for an absent optional array.
  if (table.name_indices) {
    if (!array_inside<uint16_t>(block, table.name_indices, rows)) return false;
    const uint16_t* idx = block.at<uint16_t>(table.name_indices, rows);
    for (uint32_t r = 0; r < rows; ++r)
      if (idx[r] >= block.name_count) return false;
  }
  if (table.row_words && !array_inside<uint32_t>(block, table.row_words, rows)) return false;
  return true;
}

// A stretch of the block that one of its arrays, texts or values takes.
// Values and group arrays carry no length: they reach to the next stretch.
struct Stretch {
  // The range is half open: `end` is the first byte after the stretch. An open one is stored with
  // end equal to start.
  uint32_t start, end;
  uint32_t table;  // its table, kAdbNoBadTable for the block's own
  bool open;
};

// Every byte of a block up to its last stretch lies in one of its
// stretches, or is zero padding between them, and no stretch of known length
// starts inside another. A count made smaller leaves the rest of its arrays
// outside every stretch, one made larger runs its array into the next: both
// fail here, naming the table whose stretch ends where the fault begins.
bool check_stretches(const AdbBlock& b, const AdbBlockHeader& h, uint32_t* bad_table) {
  const uint32_t none = kAdbNoBadTable;
  // An upper bound on the add calls below: five for the block's own parts, one per name and
  // reference, then five per table and two per column. With 2 names, 3 references and one table of
  // 4 columns that is 10 + 13 = 23.
  uint32_t count = 5 + b.name_count + b.ref_count;
  for (uint32_t t = 0; t < b.table_count; ++t) count += 5 + 2u * b.tables[t].column_count;
  // Tested before allocating, with 8 spare bytes for alignment. Running short also returns false,
  // but then no table is named.
  if (uint64_t(sizeof(Stretch)) * count + 8 > arena_free_bytes()) return false;
  ArenaMark mark = arena_mark();
  auto* list = static_cast<Stretch*>(arena_alloc(sizeof(Stretch) * count, 8));
  uint32_t n = 0;
  auto add = [&](uint32_t start, uint64_t bytes, uint32_t table, bool open = false) {
    list[n++] = Stretch{start, static_cast<uint32_t>(start + bytes), table, open};
  };
  add(0, sizeof h, none);
  add(h.names, 8ull * b.name_count, none);
  add(h.tables, uint64_t(sizeof(AdbTableRecord)) * b.table_count, none);
  add(h.file_refs, 8ull * b.ref_count, none);
  if (h.extra) add(h.extra, 0, none, true);
  for (uint32_t i = 0; i < b.name_count; ++i) add(b.names[i].value, 0, none, true);
  for (uint32_t i = 0; i < b.ref_count; ++i) {
    const uint32_t path = b.ref_records[i].path;
    add(path, std::strlen(reinterpret_cast<const char*>(b.base + path)) + 1, none);
  }
  for (uint32_t t = 0; t < b.table_count; ++t) {
    const AdbTableRecord& table = b.tables[t];
    const uint64_t rows = table.row_count;
    add(table.keys, 8 * rows, t);
    add(table.columns, uint64_t(sizeof(AdbColumnRecord)) * table.column_count, t);
    for (uint32_t c = 0; c < table.column_count; ++c) {
      const AdbColumnRecord& col = b.columns[t][c];
      // A fixed-stride column adds nothing, as its data lies in the referenced file and takes no
      // bytes of the block.
      if ((col.flags & (kColumnFixedStride | kColumnOneRef)) == kColumnOneRef) {
        add(col.data, 4 * (rows + 1), t);
      } else if (!(col.flags & kColumnOneRef)) {
        add(col.data, 4 * rows, t);
        add(col.ref, 2 * rows, t);
      }
    }
    if (table.groups) add(table.groups, 0, t, true);
    if (table.name_indices) add(table.name_indices, 2 * rows, t);
    if (table.row_words) add(table.row_words, 4 * rows, t);
  }
  // At equal starts the shorter stretch comes first, so an empty array is passed before the array
  // that really takes the bytes there.
  std::sort(list, list + n, [](const Stretch& first, const Stretch& second) {
    return first.start != second.start ? first.start < second.start : first.end < second.end;
  });
  uint32_t covered = 0, owner = none;
  bool fine = true;
  for (uint32_t i = 0; i < n && fine; ++i) {
    const Stretch& s = list[i];
    if (s.start > covered) {
      // If one stretch ends at 90 and the next starts at 96, bytes 90 to 95 must be zero. On a
      // failure `owner` still names the stretch before the gap.
      for (uint32_t at = covered; at < s.start && fine; ++at) fine = b.base[at] == 0;
      if (!fine) break;
    } else if (s.start < covered && !s.open && s.end > s.start) {
      fine = false;  // starts inside the stretch before it
      break;
    }
    // A stretch that adds no coverage, such as an empty array inside an open value, does not
    // become the owner.
    if (s.start >= covered || s.end > covered) owner = s.table;
    uint32_t end = s.end;
    if (s.open) {
      // Skips entries with the same start, so names that share one value all reach to the same end
      // and none is cut to nothing.
      uint32_t next = i + 1;
      while (next < n && list[next].start <= s.start) ++next;
      end = next < n ? list[next].start : b.size;
    }
    if (end > covered) covered = end;
  }
  // What follows the last stretch is the chunk's next file, not the block's.
  arena_restore(mark);
  if (!fine) *bad_table = owner;
  return fine;
}

// `table` counts from 0 here, while the table number inside a row handle counts from 1.
const AdbTableRecord* table_at(const AdbBlock& block, uint32_t table) {
  return block.tables && table < block.table_count ? &block.tables[table] : nullptr;
}

}  // namespace

// The result is built in a local and copied out at the end, so a failed call leaves `*block` in
// its default state. On success the block keeps pointing into `base` and the arena, and both must
// outlive it.
bool adb_relocate_block(AdbBlock* block, uint8_t* base, uint32_t size, uint32_t* bad_table) {
  *block = AdbBlock{};
  uint32_t ignored;
  if (!bad_table) bad_table = &ignored;
  *bad_table = kAdbNoBadTable;
  if (!base || size < sizeof(AdbBlockHeader) || !aligned(uint32_t(reinterpret_cast<uintptr_t>(base) & 15), 4))
    return false;
  AdbBlock b{};
  b.base = base;
  b.size = size;
  AdbBlockHeader h;
  std::memcpy(&h, base, sizeof h);
  if (h.table_count > kAdbMaxTables || h.extra > size) return false;
  if (!array_inside<AdbNameRecord>(b, h.names, h.name_count) ||
      !array_inside<AdbTableRecord>(b, h.tables, h.table_count) ||
      !array_inside<AdbFileRefRecord>(b, h.file_refs, h.file_ref_count))
    return false;
  b.extra = h.extra;
  b.names = b.at<AdbNameRecord>(h.names, h.name_count);
  b.ref_records = b.at<AdbFileRefRecord>(h.file_refs, h.file_ref_count);
  b.name_count = h.name_count;
  b.table_count = h.table_count;
  b.ref_count = h.file_ref_count;
  // A value may start exactly at the block's end; adb_name_value then gives a span of size 0.
  for (uint32_t i = 0; i < b.name_count; ++i)
    if (b.names[i].value > size) return false;
  for (uint32_t i = 0; i < b.ref_count; ++i)
    if (!text_inside(b, b.ref_records[i].path)) return false;
  // From here each failure goes back to this mark, so a rejected block keeps no arena memory.
  ArenaMark mark = arena_mark();
  // Copies, because type ids and column flags are written later and the block's own bytes stay as
  // loaded. The extra element keeps the request above zero when there are no tables.
  b.tables = static_cast<AdbTableRecord*>(arena_alloc(sizeof(AdbTableRecord) * (b.table_count + 1u), 8));
  b.columns = static_cast<AdbColumnRecord**>(arena_alloc(sizeof(AdbColumnRecord*) * (b.table_count + 1u), 8));
  std::memcpy(b.tables, b.base + h.tables, sizeof(AdbTableRecord) * b.table_count);
  for (uint32_t i = 0; i < b.table_count; ++i) {
    AdbTableRecord& t = b.tables[i];
    *bad_table = i;
    // Must come before the copy below: it proves that the column records lie inside the block.
    if (!check_table(b, t)) return arena_restore(mark), false;
    b.columns[i] = static_cast<AdbColumnRecord*>(arena_alloc(sizeof(AdbColumnRecord) * (t.column_count + 1u), 8));
    std::memcpy(b.columns[i], b.base + t.columns, sizeof(AdbColumnRecord) * t.column_count);
    for (uint32_t c = 0; c < t.column_count; ++c)
      if (!check_column(b, t, b.columns[i][c])) return arena_restore(mark), false;
  }
  *bad_table = kAdbNoBadTable;
  // Comes last because it relies on the earlier checks: paths are terminated, arrays end inside
  // the block and column flags are valid.
  if (!check_stretches(b, h, bad_table)) return arena_restore(mark), false;
  *block = b;
  return true;
}

// Fills one AdbFileRef for each reference record by walking its path from `ad_dir`. A path that is
// not found or names a directory ends the call with false, leaving the later refs unfilled.
bool adb_resolve_file_refs(AdbBlock* block, const ArchiveDir& dir, uint32_t ad_dir, uint8_t* const* chunk_addresses) {
  block->refs = static_cast<AdbFileRef*>(arena_alloc(sizeof(AdbFileRef) * (block->ref_count + 1u), 8));
  for (uint32_t i = 0; i < block->ref_count; ++i) {
    const char* path = reinterpret_cast<const char*>(block->base + block->ref_records[i].path);
    uint32_t length = static_cast<uint32_t>(std::strlen(path));
    uint32_t entry = adb_dir_walk(dir, length, path, ad_dir);
    if (entry == kNoEntry) return false;
    ArchiveEntry e = dir.entry(entry);
    if (e.is_dir()) return false;
    ArchiveChunk c = dir.chunk(e.chunk_index());
    AdbFileRef& ref = block->refs[i];
    ref.chunk = e.chunk_index();
    ref.entry = static_cast<uint16_t>(entry);
    ref.chunk_flags = c.flags;
    ref.file_offset = uint64_t(c.file_offset) + e.data_offset();
    // A null address means that the chunk is not in memory. The ref then keeps its file offset but
    // has no data, and both bind calls refuse it.
    uint8_t* chunk = chunk_addresses[ref.chunk];
    if (chunk) {
      ref.data = chunk + e.data_offset();
      ref.size = c.memory_size - e.data_offset();
    } else {
      ref.data = nullptr;
      // The size reaches to the end of the chunk's stored bytes, not of the file. With 512 stored
      // bytes and an offset of 600 it is 0 instead of wrapping round.
      ref.size = c.stored_size > e.data_offset() ? c.stored_size - e.data_offset() : 0;
    }
  }
  return true;
}

// Does the checks that relocation could not, against the sizes set by adb_resolve_file_refs.
// Binding later computes addresses and sizes without testing them again.
bool adb_check_column_data(const AdbBlock& block, uint32_t* bad_table) {
  uint32_t ignored;
  if (!bad_table) bad_table = &ignored;
  for (uint32_t t = 0; t < block.table_count; ++t) {
    *bad_table = t;
    const AdbTableRecord& table = block.tables[t];
    const uint32_t rows = table.row_count;
    for (uint32_t c = 0; c < table.column_count; ++c) {
      const AdbColumnRecord& col = block.columns[t][c];
      if (col.flags & kColumnFixedStride) {
        // Summed in 64 bits so that large values cannot wrap. Data at 64 with stride 48 and 10
        // rows needs a file size of at least 544.
        if (uint64_t(col.data) + uint64_t(col.stride) * rows > block.refs[col.ref].size) return false;
      } else if (col.flags & kColumnOneRef) {
        const uint32_t* offsets = block.at<uint32_t>(col.data, rows + 1);
        // Offsets may not fall, since binding subtracts neighbours to get sizes. Equal neighbours
        // make an empty row, and with the order proved, testing the last offset bounds them all.
        for (uint32_t r = 0; r < rows; ++r)
          if (offsets[r] > offsets[r + 1]) return false;
        if (offsets[rows] > block.refs[col.ref].size) return false;
      } else {
        const uint32_t* offsets = block.at<uint32_t>(col.data, rows);
        const uint16_t* refs = block.at<uint16_t>(col.ref, rows);
        for (uint32_t r = 0; r < rows; ++r)
          if (offsets[r] > block.refs[refs[r]].size) return false;
      }
    }
  }
  *bad_table = kAdbNoBadTable;
  return true;
}

void adb_resolve_table_types(AdbBlock* block) {
  for (uint32_t t = 0; t < block->table_count; ++t)
    block->tables[t].type_id = adb_find_type_id(block->tables[t].type_hash);
}

// Makes a slot for each column: a fixed-stride column needs just a base pointer, the others one
// span per row. All start empty, so a read before binding finds nothing instead of stray memory.
void adb_prepare_bindings(AdbBlock* block) {
  block->bindings = static_cast<AdbColumnBinding**>(arena_alloc(sizeof(AdbColumnBinding*) * (block->table_count + 1u), 8));
  for (uint32_t t = 0; t < block->table_count; ++t) {
    const AdbTableRecord& table = block->tables[t];
    auto* cols = static_cast<AdbColumnBinding*>(arena_alloc(sizeof(AdbColumnBinding) * (table.column_count + 1u), 8));
    const AdbColumnRecord* recs = block->columns[t];
    for (uint32_t c = 0; c < table.column_count; ++c) {
      cols[c].base = nullptr;
      cols[c].rows = nullptr;
      if (!(recs[c].flags & kColumnFixedStride) && table.row_count) {
        cols[c].rows = static_cast<AdbSpan*>(arena_alloc(sizeof(AdbSpan) * table.row_count, 8));
        for (uint32_t r = 0; r < table.row_count; ++r) cols[c].rows[r] = AdbSpan{};
      }
    }
    block->bindings[t] = cols;
  }
}

// Points into the arena copy, which is how adb_bind_column can set the bound flag.
AdbColumnRecord* adb_column_record(const AdbBlock& block, uint32_t table, uint32_t column) {
  const AdbTableRecord* t = table_at(block, table);
  if (!t || column >= t->column_count) return nullptr;
  return &block.columns[table][column];
}

// Binds all rows at once, which works only when they share one file; columns with a file per row
// go through adb_bind_column_row.
bool adb_bind_column(AdbBlock* block, uint32_t table, uint32_t column) {
  AdbColumnRecord* col = adb_column_record(*block, table, column);
  if (!col || !(col->flags & kColumnOneRef)) return false;
  const AdbFileRef& ref = block->refs[col->ref];
  if (!ref.data) return false;
  const uint32_t rows = block->tables[table].row_count;
  AdbColumnBinding& bind = block->bindings[table][column];
  if (col->flags & kColumnFixedStride) {
    bind.base = ref.data + col->data;
  } else {
    const uint32_t* offsets = block->at<uint32_t>(col->data, rows + 1);
    // With offsets 0, 16, 40, row 0 gets 16 bytes from 0 and row 1 gets 24 bytes from 16.
    for (uint32_t r = 0; r < rows; ++r) bind.rows[r] = AdbSpan{ref.data + offsets[r], offsets[r + 1] - offsets[r]};
  }
  col->flags |= kColumnBound;
  return true;
}

// Binds one row of a column whose rows have their own files. The column's bound flag stays clear,
// as the other rows may still be empty.
bool adb_bind_column_row(AdbBlock* block, uint32_t table, uint32_t column, uint32_t row) {
  AdbColumnRecord* col = adb_column_record(*block, table, column);
  if (!col || (col->flags & kColumnOneRef) || row >= block->tables[table].row_count) return false;
  const AdbFileRef& ref = block->refs[block->at<uint16_t>(col->ref, row + 1)[row]];
  if (!ref.data) return false;
  uint32_t offset = block->at<uint32_t>(col->data, row + 1)[row];
  // No length is stored for such a row, so its span reaches to the end of the ref and is an upper
  // bound on the row's data.
  block->bindings[table][column].rows[row] = AdbSpan{ref.data + offset, ref.size - offset};
  return true;
}

// 0xFFFF means that there is no such row or column. A one-reference column gives the same index
// for each of its rows.
uint32_t adb_column_row_ref(const AdbBlock& block, uint32_t table, uint32_t column, uint32_t row) {
  const AdbColumnRecord* col = adb_column_record(block, table, column);
  if (!col || row >= block.tables[table].row_count) return 0xFFFF;
  if (col->flags & kColumnOneRef) return col->ref;
  return block.at<uint16_t>(col->ref, row + 1)[row];
}

// The offset counts from the start of the referenced file's data: with data 64 and stride 48, row
// 3 is at 208. The 0 for a missing row is also a valid offset, so check the row first where that
// matters.
uint32_t adb_column_row_offset(const AdbBlock& block, uint32_t table, uint32_t column, uint32_t row) {
  const AdbColumnRecord* col = adb_column_record(block, table, column);
  if (!col || row >= block.tables[table].row_count) return 0;
  if (col->flags & kColumnFixedStride) return col->data + row * col->stride;
  return block.at<uint32_t>(col->data, row + 1)[row];
}

AssetKey adb_table_key(const AdbBlock& block, uint32_t table, uint32_t row) {
  const AdbTableRecord* t = table_at(block, table);
  if (!t || row >= t->row_count) return AssetKey{};
  return block.at<AssetKey>(t->keys, t->row_count)[row];
}

// Fixed-stride rows are computed from the base on each read; the others return the stored span,
// which is empty until its row is bound.
AdbSpan adb_table_column(const AdbBlock& block, uint32_t table, uint32_t column, uint32_t row) {
  const AdbColumnRecord* col = adb_column_record(block, table, column);
  if (!col || row >= block.tables[table].row_count || !block.bindings) return AdbSpan{};
  const AdbColumnBinding& bind = block.bindings[table][column];
  if (col->flags & kColumnFixedStride) {
    if (!(col->flags & kColumnBound) || !bind.base) return AdbSpan{};
    return AdbSpan{bind.base + row * col->stride, col->stride};
  }
  return bind.rows ? bind.rows[row] : AdbSpan{};
}

// Names store no length, so the size given is what is left of the block. The reader must find the
// value's real end from its contents.
AdbSpan adb_name_value(const AdbBlock& block, uint32_t index) {
  if (index >= block.name_count) return AdbSpan{};
  uint32_t offset = block.names[index].value;
  return AdbSpan{block.base + offset, block.size - offset};
}

// Absence is 0xFFFF, because index 0 is a real name record.
uint32_t adb_table_name_index(const AdbBlock& block, uint32_t table, uint32_t row) {
  const AdbTableRecord* t = table_at(block, table);
  if (!t || !t->name_indices || row >= t->row_count) return 0xFFFF;
  return block.at<uint16_t>(t->name_indices, t->row_count)[row];
}

// A stored word of 0 cannot be told from a table without row words.
uint32_t adb_table_row_word(const AdbBlock& block, uint32_t table, uint32_t row) {
  const AdbTableRecord* t = table_at(block, table);
  if (!t || !t->row_words || row >= t->row_count) return 0;
  return block.at<uint32_t>(t->row_words, t->row_count)[row];
}

// Relocation checked just the first entry, so the reach of `group` is tested on each call. The
// limit on `group` also keeps group + 1 from wrapping to 0. `out` is untouched on false.
bool adb_table_group_entry(const AdbBlock& block, uint32_t table, uint32_t group, uint16_t* out) {
  const AdbTableRecord* t = table_at(block, table);
  if (!t || !t->groups || group >= kAdbMaxRows) return false;
  const uint16_t* entries = block.at<uint16_t>(t->groups, group + 1);
  if (!entries) return false;
  *out = entries[group];
  return true;
}
