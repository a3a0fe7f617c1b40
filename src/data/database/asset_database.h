// The asset database object: up to two database blocks, the hash table from
// keys to row handles, and the lookups that every subsystem calls. A
// database may sit on a parent (the global database has depth 1 and none);
// a handle is resolved from any database of the chain. Lookups never
// allocate and never fail loudly: absence is 0 or null. Main thread only.
#pragma once
#include <cstdint>

#include "data/database/asset_key.h"
#include "data/database/block.h"

struct AssetDatabase;
struct Mat34;

// Where a row's data lies in the archive when it stays there.
using AdbLocateFn = const char* (*)(uint64_t* file_offset, int32_t* size, const AssetDatabase* db,
                                    AssetRowHandle row, uint32_t column);

// A node of the hash table: the next node of its bucket (an index, kAdbNoNode
// at the end) and the row.
constexpr uint32_t kAdbNoNode = 0xFFFFFFFFu;
struct AdbHashNode {
  uint32_t next;
  AssetRowHandle row;
};

struct AdbHashTable {
  uint32_t* buckets;  // first node of each bucket
  uint32_t mask;      // bucket count - 1
};

struct AdbNodePool {
  uint32_t free_head;
  uint32_t capacity;
  AdbHashNode* base;
};

struct AssetDatabase {
  AssetDatabase* parent;  // null for the global one
  AdbBlock* blocks[2];
  uint8_t block_count;
  uint8_t depth;
  AdbLocateFn locate;
  AdbHashTable* hash;  // its hash table (table below once built)
  AdbHashTable table;
  AdbNodePool nodes;
  uint16_t group_count;  // load-mask groups and their plan (staged loader)
  void* group_plan;
};

// The global database (depth 1), filled by the global load.
extern AssetDatabase g_global_db;

// The aliases of a lookup end after this many steps, so that a cycle in the
// data cannot hold a lookup.
constexpr uint32_t kAdbAliasChainLimit = 16;

// The name hash of the alias record type, whose rows redirect a key.
constexpr uint32_t kAliasTypeHash = 0x2BD77B2Fu;

// Attaches a checked block as the database's next block; its handle prefix
// is (depth x 2 + block index) << 24. False when both blocks are taken.
bool adb_attach_block(AdbBlock* block, AssetDatabase* db);

// The rows of every table of the attached blocks.
uint32_t adb_count_rows(const AssetDatabase* db);
// Builds the hash table over every attached block from the given memory
// (node_count >= adb_count_rows, bucket_count a power of two): nodes are
// pushed at the head of their bucket in table and row order, so of two rows
// with the same key the later one is found first.
void adb_build_hash_table(AssetDatabase* db, AdbHashNode* nodes, uint32_t node_count, uint32_t* buckets,
                          uint32_t bucket_count);
// The same with memory from the arena; buckets: the smallest power of two
// not below the row count.
void adb_build_hash_table_in_arena(AssetDatabase* db);

// The database of the chain that owns a handle's depth, or null.
const AssetDatabase* adb_handle_owner(const AssetDatabase* db, AssetRowHandle row);
// The block, table record and index of a row, or a null table.
AdbTableRef adb_row_table_ref(const AssetDatabase* db, AssetRowHandle row);

// The first node in the key's bucket whose row has this key, or null.
const AdbHashNode* adb_hash_find(AssetKey key, const AdbHashTable* table, const AssetDatabase* db);
// The row when the key is found in a table of this type id; 0 otherwise.
AssetRowHandle adb_find_typed(const AssetDatabase* db, AssetKey key, uint32_t type_id);
// Follows alias rows (type hash 0x2BD77B2F) to the final key; a key that is
// absent is returned unchanged. At most kAdbAliasChainLimit steps.
AssetKey adb_resolve_alias(AssetKey key, const AssetDatabase* db);

// The row's value in a column (its address and size), empty when absent.
AdbSpan adb_row_column_span(AssetRowHandle row, uint32_t column, const AssetDatabase* db);
uint8_t* adb_row_column(AssetRowHandle row, uint32_t column, const AssetDatabase* db);
void adb_row_first_columns(AssetRowHandle row, const AssetDatabase* db, uint8_t** column0, uint8_t** column1);
// The block that holds the row; `out` receives its table record. Null when
// the handle does not resolve.
AdbBlock* adb_row_table(AssetRowHandle row, const AssetDatabase* db, AdbTableRecord* out);
// The row's per-row word; 0 when its table has none.
uint32_t adb_row_extra_word(const AssetDatabase* db, AssetRowHandle row);

// The index of the first name record with this hash, searching the database
// and then its parents block by block; `prefix` receives that block's handle
// prefix. 0 when absent (prefix untouched); index 0 is also an answer.
uint32_t adb_find_name_record(const AssetDatabase* db, uint32_t name_hash, uint32_t* prefix);
// The value of the name record that the named-blob row {kNamedBlobNamespace,
// name} names, and the row's prefix; empty when there is no such row.
AdbSpan adb_find_named_blob(const AssetDatabase* db, uint32_t name_hash, uint32_t* prefix);
// The row count of the first table of a type id (database, then parents);
// `out` receives its row 0. 0 when there is none.
uint32_t adb_find_table(const AssetDatabase* db, AssetRowHandle* out, uint32_t type_id);
// The rows of group `group` of the first table of the type in the prefix's
// block; `out` receives the group's first row. 0 (out untouched) when the
// table is absent or the group empty.
uint32_t adb_table_range(const AssetDatabase* db, uint32_t type_id, uint32_t prefix, AssetRowHandle* out,
                         uint32_t group);
// The size of group `group` summed over the tables of the prefix's block that
// have group ranges.
uint32_t adb_count_group_rows(uint32_t prefix, const AssetDatabase* db, uint32_t group);
// Writes every row of group `group` of the prefix's block (table order, then
// row order) and returns their number.
uint32_t adb_list_group_rows(const AssetDatabase* db, AssetRowHandle* out, uint32_t prefix, uint32_t group);

// Link-row lookups on the global database, each on the alias-resolved key:
// the model a key's link row names; the collision-shape list that the link
// row {kShapesLinkNamespace, name} names; column 0 of the particle-batch row
// {kParticleBatchNamespace, name}. Empty when a step fails; a shape list
// whose block fails its layout check is empty too.
AssetRowHandle adb_find_linked_model(uint32_t ns, uint32_t name);
AssetRowHandle adb_find_linked_shapes(uint32_t ns, uint32_t name);
uint8_t* adb_find_particle_batch(uint32_t ns, uint32_t name);

// The parts of a node hierarchy stored as name record `name`'s value: node
// count n; n + 1 entries, the last (m) sizing what follows; the n parents; at
// a 4-byte boundary n + m words; at a 16-byte boundary the n local matrices.
// False when the value does not hold one with nodes inside the block.
bool adb_node_hierarchy(const AdbBlock& block, uint32_t name, const uint16_t** parents, const Mat34** locals,
                        uint32_t* count);

// The world matrix of the node that the row names: its name record holds a
// node hierarchy and its per-row word is the node index. False (out
// untouched) when the row, its hierarchy or the node is missing or the
// hierarchy does not fit in the block.
bool adb_row_node_world_matrix(AssetRowHandle row, const AdbBlock* block, Mat34* out);
