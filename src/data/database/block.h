// An asset database block: name records, tables with their keys and column
// records, and file references to the archive entries that hold the rows'
// data. The block keeps its stored offsets: loading checks every offset,
// count and index once, and the accessors below reach the data through the
// checked offsets. Main thread only.
#pragma once
#include <cstdint>

#include "data/database/asset_key.h"

struct ArchiveDir;

// The header as stored (32 bytes). Offsets count from the block's first byte.
struct AdbBlockHeader {
  uint32_t unused[2];
  uint32_t names;
  uint32_t tables;
  uint32_t file_refs;
  uint16_t name_count;
  uint16_t table_count;
  uint16_t file_ref_count;
  uint16_t unused2;
  uint32_t extra;  // kept for other readers
};
static_assert(sizeof(AdbBlockHeader) == 32);

struct AdbNameRecord {
  uint32_t hash;
  uint32_t value;  // block offset of the value
};

struct AdbFileRefRecord {
  uint32_t path;  // block offset of the path text
  uint32_t unused;
};

struct AdbTableRecord {
  uint32_t type_hash;
  uint32_t row_count;
  uint16_t type_id;  // written at load; 0 when no registered type has the hash
  uint8_t column_count;
  uint8_t unused;
  uint32_t keys;          // row count x AssetKey
  uint32_t columns;       // column count x AdbColumnRecord
  uint32_t groups;        // 16-bit row group range entries, or 0
  uint32_t name_indices;  // 16-bit name-record index per row, or 0
  uint32_t row_words;     // 32-bit word per row, or 0
};
static_assert(sizeof(AdbTableRecord) == 32);

// Column flags.
enum : uint32_t {
  kColumnFixedStride = 1,  // only with kColumnOneRef
  kColumnOneRef = 2,       // one file reference for all rows
  kColumnBound = 4,        // its data is in memory (set at load or attach)
};

// data: fixed stride, the offset of row 0 inside the reference; one
// reference, the block offset of row count + 1 offsets inside it; per row,
// the block offset of row count offsets, each inside the row's reference.
// ref: the reference index, or per row the block offset of 16-bit indices.
struct AdbColumnRecord {
  uint32_t data;
  uint32_t stride;
  uint32_t ref;
  uint32_t flags;
};
static_assert(sizeof(AdbColumnRecord) == 16);

constexpr uint32_t kAdbMaxTables = 255;    // the handle's table number
constexpr uint32_t kAdbMaxRows = 0x10000;  // the handle's row

// Bytes in memory, or an empty span.
struct AdbSpan {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  explicit operator bool() const { return data != nullptr; }
};

// Where a file reference's data is.
struct AdbFileRef {
  uint8_t* data;         // null when its chunk is not in memory
  uint32_t size;         // bytes from data to the end of the chunk (stored bytes when not in memory)
  uint64_t file_offset;  // of the data in the archive
  uint16_t chunk;
  uint16_t entry;
  uint8_t chunk_flags;
};

// Run-time addresses of a column's rows: `base` for a fixed-stride column,
// `rows` (one span per row, null data while absent) for the others.
struct AdbColumnBinding {
  uint8_t* base;
  AdbSpan* rows;
};

struct AdbBlock {
  uint8_t* base;
  uint32_t size;
  uint32_t extra;  // block offset of the header's last word
  AdbNameRecord* names;
  // Tables and their column records are copies in the arena: the load
  // writes type ids and bound flags into them, never into the checked block.
  AdbTableRecord* tables;
  AdbColumnRecord** columns;  // per table
  AdbFileRefRecord* ref_records;
  uint16_t name_count;
  uint16_t table_count;
  uint16_t ref_count;
  AdbFileRef* refs;                // after adb_resolve_file_refs
  AdbColumnBinding** bindings;     // per table, per column; after adb_prepare_bindings
  uint32_t prefix;                 // handle prefix once attached to a database

  // `count` elements of T at a checked block offset, or null.
  template <typename T>
  T* at(uint32_t offset, uint32_t count = 1) const {
    if (offset > size || uint64_t(count) * sizeof(T) > size - offset) return nullptr;
    return reinterpret_cast<T*>(base + offset);
  }
};

// A table of a block, as the hooks receive it.
struct AdbTableRef {
  AdbBlock* block;
  AdbTableRecord* record;
  uint32_t index;  // table number - 1
};

// Checks the block at `base` (size bytes, 4-byte aligned) and sets up the
// view: header arrays, name records, tables with their keys, group, name and
// word arrays, column records with their offset and index arrays, and the
// reference paths. Every offset must lie in the block with its array, every
// index below its count, tables at most 255 and rows at most 65536, arrays at
// their natural alignment. False leaves the block unusable. The table and
// column records are copied into the arena. A table that fails its checks
// leaves its index in `bad_table` (when given); kAdbNoBadTable otherwise.
constexpr uint32_t kAdbNoBadTable = 0xFFFFFFFFu;
bool adb_relocate_block(AdbBlock* block, uint8_t* base, uint32_t size, uint32_t* bad_table = nullptr);

// Resolves every reference's path from the directory `ad_dir` (from the root
// when it begins with "/") to a file entry and records its chunk and data.
// chunk_addresses has one address per chunk, null when not in memory. False
// when a path does not name a file. Memory comes from the arena.
bool adb_resolve_file_refs(AdbBlock* block, const ArchiveDir& dir, uint32_t ad_dir, uint8_t* const* chunk_addresses);

// Checks that every column's data offsets lie inside their references' data
// (the offset arrays in order), for references in memory and in the archive.
// The table that fails goes to `bad_table` (when given).
bool adb_check_column_data(const AdbBlock& block, uint32_t* bad_table = nullptr);

// Writes every table's record type id from its type hash.
void adb_resolve_table_types(AdbBlock* block);

// Run-time column bindings for every table, from the arena; nothing bound yet.
void adb_prepare_bindings(AdbBlock* block);

// Binds a one-reference column whose reference is in memory: sets its
// addresses and kColumnBound. False when the reference is not in memory.
bool adb_bind_column(AdbBlock* block, uint32_t table, uint32_t column);
// Binds row r of a per-row column when its reference is in memory.
bool adb_bind_column_row(AdbBlock* block, uint32_t table, uint32_t column, uint32_t row);
// The reference of a row of a column (per row or shared); 0xFFFF when none.
uint32_t adb_column_row_ref(const AdbBlock& block, uint32_t table, uint32_t column, uint32_t row);
// The stored offset of a row's data inside its reference.
uint32_t adb_column_row_offset(const AdbBlock& block, uint32_t table, uint32_t column, uint32_t row);

// Accessors; out-of-range arguments give an empty result.
AdbColumnRecord* adb_column_record(const AdbBlock& block, uint32_t table, uint32_t column);
AssetKey adb_table_key(const AdbBlock& block, uint32_t table, uint32_t row);
// A row's value in a column: fixed stride, `stride` bytes; offset arrays, up
// to the next row's data; per row, up to the end of its reference's data.
// Empty while the row's data is not in memory.
AdbSpan adb_table_column(const AdbBlock& block, uint32_t table, uint32_t column, uint32_t row);
// The value of a name record, up to the end of the block.
AdbSpan adb_name_value(const AdbBlock& block, uint32_t index);
// The per-row name-record index and per-row word; 0xFFFF and 0 when the
// table has none.
uint32_t adb_table_name_index(const AdbBlock& block, uint32_t table, uint32_t row);
uint32_t adb_table_row_word(const AdbBlock& block, uint32_t table, uint32_t row);
// Entry g of a table's group range array; false when the table has none or
// the entry lies outside the block.
bool adb_table_group_entry(const AdbBlock& block, uint32_t table, uint32_t group, uint16_t* out);
