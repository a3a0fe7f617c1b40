// The record types of the asset database: 169 descriptor slots (ids 1..168,
// 0 is "unknown") with their type hash, place in the type tree, row
// alignment and the hooks through which the loader lets the owning subsystem
// prepare, bind, attach and release rows. Filled once in tier 2 of start-up
// from the schema table (data_tables/play/record_type_table.h). Main thread only.
#pragma once
#include <cstdint>

#include "data/database/asset_key.h"

struct AdbBlock;
struct AdbColumnRecord;
struct AdbTableRecord;
struct AdbTableRef;
struct AssetDatabase;
struct RecordTypeDescriptor;

constexpr uint32_t kRecordTypeCount = 169;

// Hook shapes. A skip set is a bit set over the table's rows in which a set
// bit means "leave this row alone"; null means every row of the span.
using RecordInitFn = void (*)(RecordTypeDescriptor* type);
using RecordAttachColumnFn = void (*)(RecordTypeDescriptor* type, const AdbTableRef& table, uint32_t first,
                                      uint32_t count);
using RecordRowsFn = void (*)(RecordTypeDescriptor* type, const AdbTableRef& table, uint32_t first, uint32_t span,
                              const uint32_t* skip);
using RecordTableLoadedFn = void (*)(RecordTypeDescriptor* type, AssetDatabase* db, const AdbTableRef& table);
using RecordCreateFn = void (*)(RecordTypeDescriptor* type, AssetDatabase* db, const AdbTableRef& table,
                                uint32_t first, uint32_t span, const uint32_t* skip);
// Upper bound of the keys that the rows reference.
using RecordCountRefsFn = uint32_t (*)(const AdbTableRef& table, const AssetRowHandle* rows, uint32_t count);
// Writes the keys that the rows reference; starts[i] is where row i's keys
// begin and starts[count] the total. Returns the number of keys written.
using RecordGatherRefsFn = uint32_t (*)(AssetKey* keys, uint16_t* starts, uint32_t capacity,
                                        const AdbTableRef& table, const AssetRowHandle* rows, uint32_t count);
using RecordBindFn = void (*)(RecordTypeDescriptor* type, AssetDatabase* db, const AdbTableRef& table);

// The hooks of a type, in the descriptor's order. attach_column1 is called
// when column 1 of a table became bound; attach when rows' data arrived
// (column 0); refresh after attach; detach when rows' data leaves;
// table_loaded once per table after the global load; create when rows became
// ready and recreate when their readiness changed after a detach; pair A
// lists what a row needs loaded with it, pair B what must be ready first;
// bind_early, bind_main and bind_late are the three whole-table passes of
// the global load, in that order (a late binder sees every main one bound).
// An owner names the hooks it has (designated initialisers); the rest are null.
struct RecordTypeHooks {
  RecordInitFn init = nullptr;
  RecordAttachColumnFn attach_column1 = nullptr;
  RecordRowsFn attach = nullptr;
  RecordRowsFn refresh = nullptr;
  RecordRowsFn detach = nullptr;
  RecordTableLoadedFn table_loaded = nullptr;
  RecordCreateFn create = nullptr;
  RecordCreateFn recreate = nullptr;
  RecordCountRefsFn count_refs_a = nullptr;
  RecordCountRefsFn count_refs_b = nullptr;
  RecordGatherRefsFn gather_refs_a = nullptr;
  RecordGatherRefsFn gather_refs_b = nullptr;
  RecordBindFn bind_early = nullptr;
  RecordBindFn bind_main = nullptr;
  RecordBindFn bind_late = nullptr;
};

struct RecordTypeDescriptor {
  uint32_t type_hash;  // 0: no type in this slot
  uint16_t parent;     // 0 for a root
  uint8_t child_count;
  uint8_t leaf_count;
  uint16_t alignment;  // of the row data, 1 to 64
  uint16_t* children;  // ascending
  uint16_t* leaves;    // descendants without children of their own, ascending
  RecordTypeHooks hooks;
};

extern RecordTypeDescriptor g_record_types[kRecordTypeCount];
extern uint16_t g_first_record_type;  // 0
extern uint16_t g_record_type_count;  // 169

// {hash, id} of every registered type, sorted by hash.
struct RecordTypeHashEntry {
  uint32_t hash;
  uint16_t id;
};
extern RecordTypeHashEntry g_sorted_record_types[kRecordTypeCount];
extern uint32_t g_sorted_record_type_count;

// The hooks that the subsystem owning a type supplies. Filled by app (or a
// test) before registration, from the owners' lists below; registration
// takes from a slot the init hook and the hooks that the schema lists for
// the type. Null clears the slot.
void adb_set_record_type_owner(uint32_t id, const RecordTypeHooks* hooks);

// One type a subsystem owns and its hooks. Each owning subsystem publishes
// its types as a constant list (kSoundRecordOwners, kTextureRecordOwners,
// kFontRecordOwners ...); app hands every list to adb_set_record_type_owners.
struct RecordTypeOwner {
  uint32_t id;
  const RecordTypeHooks* hooks;
};
void adb_set_record_type_owners(const RecordTypeOwner* owners, uint32_t count);
template <uint32_t N>
void adb_set_record_type_owners(const RecordTypeOwner (&owners)[N]) {
  adb_set_record_type_owners(owners, N);
}

// Whether row `row` of a span is in its skip set (null: no row is).
inline bool adb_row_skipped(const uint32_t* skip, uint32_t row) { return skip && (skip[row / 32] >> (row % 32) & 1u); }

// Tier 2 of start-up: clears and fills the 169 descriptors from the schema,
// calls every init hook in id order, builds the child and leaf lists (from
// the arena) and the sorted hash list.
void adb_register_record_types();

// Zeroes every field of a descriptor except its init hook.
void adb_clear_descriptor(RecordTypeDescriptor* type);

// The type id registered for a hash (halving search), or 0.
uint16_t adb_find_type_id(uint32_t hash);

// The table record of a row (its type id is the table's), or null.
const AdbTableRecord* adb_type_of_row(const AssetDatabase* db, AssetRowHandle row);

// The shared attach step of types whose rows hold a list of 32-bit offsets
// (from the row's start) to blocks of 20-byte sub-entries, each with a field
// that is an offset too (0: none). The offsets stay offsets, read through
// checked accessors; this is where a row is held to them: true when the
// `count` offsets of `list`, each block's `entry_count` sub-entries from
// `entries_at` past its offset, and every sub-entry's non-null field at
// `field` lie inside [record, end).
struct AdbOffsetBlocks {
  uint32_t entries_at;
  uint32_t entry_count;
  uint32_t field;
};
constexpr uint32_t kAdbOffsetEntrySize = 20;
bool adb_relocate_offsets(uint32_t count, const uint8_t* list, const uint8_t* record, const uint8_t* end,
                          const AdbOffsetBlocks& blocks);

// Reference pair A of types whose rows begin with the key they reference
// (column 0): one key per row.
uint32_t adb_count_row_key_refs(const AdbTableRef& table, const AssetRowHandle* rows, uint32_t count);
uint32_t adb_gather_row_key_refs(AssetKey* keys, uint16_t* starts, uint32_t capacity, const AdbTableRef& table,
                                 const AssetRowHandle* rows, uint32_t count);
