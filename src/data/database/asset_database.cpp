/*
 * Finds rows in asset tables by key, type, group or name. A database holds up to two blocks and
 * may have a parent; adb_attach_block gives each block the prefix that its row handles carry, so
 * it must run before adb_build_hash_table, which stores such handles. A key lookup walks a bucket
 * chain to a handle, and adb_row_table_ref turns the handle into a block and table after checking
 * its range. Key lookups use only the hash table of the given database, while name and table
 * searches climb through the parents. The linked lookups at the end work on g_global_db.
 */
#include "data/database/asset_database.h"

#include <cstring>

#include "core/memory/arena.h"
#include "core/math/mat34.h"
#include "core/math/shape_check.h"
#include "generated/content_ids.h"

AssetDatabase g_global_db;

namespace {

// The block that a handle prefix names, or null.
const AdbBlock* block_of_prefix(const AssetDatabase* db, uint32_t prefix) {
  const AssetDatabase* owner = adb_handle_owner(db, AssetRowHandle{prefix});
  // Bit 24 of a prefix picks one of the owner's two blocks.
  uint32_t index = (prefix >> 24) & 1u;
  return owner && index < owner->block_count ? owner->blocks[index] : nullptr;
}

// Entries g and g + 1 of a table's group ranges when they form a non-empty
// range of its rows.
bool group_range(const AdbBlock& block, uint32_t table, uint32_t group, uint32_t* first, uint32_t* end) {
  uint16_t lo, hi;
  if (!adb_table_group_entry(block, table, group, &lo) || !adb_table_group_entry(block, table, group + 1, &hi)) return false;
  // With entries 0, 3, 3, 7, group 0 is rows 0 to 2, group 1 is empty and refused, and group 2 is
  // rows 3 to 6. A range past the table's row count is refused too.
  if (hi <= lo || hi > block.tables[table].row_count) return false;
  *first = lo;
  *end = hi;
  return true;
}

bool read_key(AdbSpan value, AssetKey* out) {
  // A value that is too short leaves the output untouched; adb_resolve_alias relies on this to
  // keep its last key.
  if (value.size < sizeof(AssetKey)) return false;
  std::memcpy(out, value.data, sizeof(AssetKey));
  return true;
}

// The alignment must be a power of two: 13 aligned to 4 gives 16.
uintptr_t align_up(uintptr_t position, uintptr_t alignment) { return (position + alignment - 1) & ~(alignment - 1); }

}  // namespace

bool adb_attach_block(AdbBlock* block, AssetDatabase* db) {
  if (db->block_count >= 2) return false;
  // The prefix is made from the database's depth and the block's index, so depth must be set
  // before attaching. The database keeps only the pointer, so the block must outlive it.
  block->prefix = AssetRowHandle::prefix_of(db->depth, db->block_count);
  db->blocks[db->block_count++] = block;
  return true;
}

// Parents are not counted; the result is the number of nodes that adb_build_hash_table needs for
// this database.
uint32_t adb_count_rows(const AssetDatabase* db) {
  uint32_t rows = 0;
  for (uint32_t b = 0; b < db->block_count; ++b)
    for (uint32_t t = 0; t < db->blocks[b]->table_count; ++t) rows += db->blocks[b]->tables[t].row_count;
  return rows;
}

// The bucket count must be a power of two, because the mask is the count minus 1. With 8 buckets,
// a key whose halves xor to 13 goes to bucket 5. Rows that no longer fit in node_count are left
// out of the table.
void adb_build_hash_table(AssetDatabase* db, AdbHashNode* nodes, uint32_t node_count, uint32_t* buckets,
                          uint32_t bucket_count) {
  for (uint32_t i = 0; i < bucket_count; ++i) buckets[i] = kAdbNoNode;
  db->table = AdbHashTable{buckets, bucket_count - 1};
  db->hash = &db->table;
  uint32_t n = 0;
  for (uint32_t bi = 0; bi < db->block_count; ++bi) {
    const AdbBlock& b = *db->blocks[bi];
    for (uint32_t t = 0; t < b.table_count; ++t) {
      const AssetKey* keys = b.at<AssetKey>(b.tables[t].keys, b.tables[t].row_count);
      for (uint32_t r = 0; r < b.tables[t].row_count && n < node_count; ++r) {
        uint32_t bucket = (keys[r].ns ^ keys[r].name) & db->table.mask;
        // Each node goes to the head of its chain, so of two rows with the same key the later one
        // is found first, and the second block overrides the first. Table numbers in handles start
        // at 1, as 0 means no table.
        nodes[n] = AdbHashNode{buckets[bucket], AssetRowHandle::make(b.prefix, t + 1, r)};
        buckets[bucket] = n++;
      }
    }
  }
  db->nodes = AdbNodePool{n < node_count ? n : kAdbNoNode, node_count, nodes};
}

void adb_build_hash_table_in_arena(AssetDatabase* db) {
  // Buckets grow to the smallest power of two not below the row count: 5 rows get 8 buckets, and
  // an empty database still gets one. The extra node keeps the allocation above zero bytes.
  uint32_t rows = adb_count_rows(db);
  uint32_t buckets = 1;
  while (buckets < rows) buckets <<= 1;
  auto* nodes = static_cast<AdbHashNode*>(arena_alloc(sizeof(AdbHashNode) * (rows + 1u), 8));
  auto* heads = static_cast<uint32_t*>(arena_alloc(sizeof(uint32_t) * buckets, 4));
  adb_build_hash_table(db, nodes, rows, heads, buckets);
}

const AssetDatabase* adb_handle_owner(const AssetDatabase* db, AssetRowHandle row) {
  if (!db || row.depth() > db->depth) return nullptr;
  // Each step climbs one parent: a row of depth 0 looked up from depth 2 takes two. A row deeper
  // than the database is refused above, and a chain that ends early gives null.
  for (uint32_t steps = db->depth - row.depth(); steps && db; --steps) db = db->parent;
  return db;
}

// The range check that the row accessors go through. Any part of the handle out of range gives an
// empty reference. The table number is 1-based in the handle and 0-based in the returned index.
AdbTableRef adb_row_table_ref(const AssetDatabase* db, AssetRowHandle row) {
  const AssetDatabase* owner = adb_handle_owner(db, row);
  if (!owner || row.block() >= owner->block_count) return AdbTableRef{};
  AdbBlock* b = owner->blocks[row.block()];
  uint32_t t = row.table();
  if (t == 0 || t > b->table_count || row.row() >= b->tables[t - 1].row_count) return AdbTableRef{};
  return AdbTableRef{b, &b->tables[t - 1], t - 1};
}

const AdbHashNode* adb_hash_find(AssetKey key, const AdbHashTable* table, const AssetDatabase* db) {
  if (!table || !table->buckets) return nullptr;
  const AdbNodePool& pool = db->nodes;
  // Nodes link by index, and the walk ends at the first index outside the pool.
  for (uint32_t n = table->buckets[(key.ns ^ key.name) & table->mask]; n < pool.capacity; n = pool.base[n].next) {
    const AdbHashNode& node = pool.base[n];
    AdbTableRef ref = adb_row_table_ref(db, node.row);
    // Different keys share a bucket, so the key stored in the row itself decides. A handle that no
    // longer resolves is skipped.
    if (ref.record && adb_table_key(*ref.block, ref.index, node.row.row()) == key) return &node;
  }
  return nullptr;
}

AssetRowHandle adb_find_typed(const AssetDatabase* db, AssetKey key, uint32_t type_id) {
  const AdbHashNode* node = adb_hash_find(key, db->hash, db);
  if (!node || !node->row) return AssetRowHandle{};
  AdbTableRef ref = adb_row_table_ref(db, node->row);
  // Only the first row with this key is considered; if its type differs, the result is empty and
  // the search does not go on.
  return ref.record && ref.record->type_id == type_id ? node->row : AssetRowHandle{};
}

AssetKey adb_resolve_alias(AssetKey key, const AssetDatabase* db) {
  // Each alias row holds the next key in column 0. The step limit ends chains that run in a
  // circle. A key that is no alias, or has no row, comes back as it is.
  for (uint32_t step = 0; step < kAdbAliasChainLimit; ++step) {
    const AdbHashNode* node = adb_hash_find(key, db->hash, db);
    if (!node || !node->row) break;
    AdbTableRef ref = adb_row_table_ref(db, node->row);
    if (!ref.record || ref.record->type_hash != kAliasTypeHash) break;
    if (!read_key(adb_table_column(*ref.block, ref.index, 0, node->row.row()), &key)) break;
  }
  return key;
}

AdbSpan adb_row_column_span(AssetRowHandle row, uint32_t column, const AssetDatabase* db) {
  AdbTableRef ref = adb_row_table_ref(db, row);
  return ref.record ? adb_table_column(*ref.block, ref.index, column, row.row()) : AdbSpan{};
}

uint8_t* adb_row_column(AssetRowHandle row, uint32_t column, const AssetDatabase* db) {
  return adb_row_column_span(row, column, db).data;
}

void adb_row_first_columns(AssetRowHandle row, const AssetDatabase* db, uint8_t** column0, uint8_t** column1) {
  *column0 = adb_row_column(row, 0, db);
  *column1 = adb_row_column(row, 1, db);
}

// The record is copied out, so changing the copy does not touch the block; on null the output is
// left alone.
AdbBlock* adb_row_table(AssetRowHandle row, const AssetDatabase* db, AdbTableRecord* out) {
  AdbTableRef ref = adb_row_table_ref(db, row);
  if (!ref.record) return nullptr;
  *out = *ref.record;
  return ref.block;
}

uint32_t adb_row_extra_word(const AssetDatabase* db, AssetRowHandle row) {
  AdbTableRef ref = adb_row_table_ref(db, row);
  // A result of 0 can mean a missing row as well as a stored 0.
  return ref.record ? adb_table_row_word(*ref.block, ref.index, row.row()) : 0;
}

// Searches this database first and then its parents. Since 0 is also a valid index, only the
// prefix, which is written on a hit alone, tells the two results apart.
uint32_t adb_find_name_record(const AssetDatabase* db, uint32_t name_hash, uint32_t* prefix) {
  for (; db; db = db->parent) {
    for (uint32_t bi = 0; bi < db->block_count; ++bi) {
      const AdbBlock& b = *db->blocks[bi];
      for (uint32_t i = 0; i < b.name_count; ++i) {
        if (b.names[i].hash == name_hash) {
          *prefix = b.prefix;
          return i;
        }
      }
    }
  }
  return 0;
}

AdbSpan adb_find_named_blob(const AssetDatabase* db, uint32_t name_hash, uint32_t* prefix) {
  AssetRowHandle row = adb_find_typed(db, AssetKey{kNamedBlobNamespace, name_hash}, kRecordNamedBlob);
  AdbTableRef ref = adb_row_table_ref(db, row);
  if (!ref.record) return AdbSpan{};
  AdbSpan value = adb_name_value(*ref.block, adb_table_name_index(*ref.block, ref.index, row.row()));
  // The prefix is written only together with a value, so an empty result leaves it unchanged.
  if (value) *prefix = row.prefix();
  return value;
}

// The nearest database wins, and within it the first block and table of the type. The handle names
// row 0 even when the returned row count is 0.
uint32_t adb_find_table(const AssetDatabase* db, AssetRowHandle* out, uint32_t type_id) {
  for (; db; db = db->parent) {
    for (uint32_t bi = 0; bi < db->block_count; ++bi) {
      const AdbBlock& b = *db->blocks[bi];
      for (uint32_t t = 0; t < b.table_count; ++t) {
        if (b.tables[t].type_id == type_id) {
          *out = AssetRowHandle::make(b.prefix, t + 1, 0);
          return b.tables[t].row_count;
        }
      }
    }
  }
  return 0;
}

uint32_t adb_table_range(const AssetDatabase* db, uint32_t type_id, uint32_t prefix, AssetRowHandle* out,
                         uint32_t group) {
  const AdbBlock* b = block_of_prefix(db, prefix);
  if (!b) return 0;
  for (uint32_t t = 0; t < b->table_count; ++t) {
    if (b->tables[t].type_id != type_id) continue;
    uint32_t first, end;
    // Only the first table of the type in the block counts; if its group is empty, the result is
    // 0. Entries 3 and 7 give a handle to row 3 and a count of 4.
    if (!group_range(*b, t, group, &first, &end)) return 0;
    *out = AssetRowHandle::make(b->prefix, t + 1, first);
    return end - first;
  }
  return 0;
}

// Walks the tables just as adb_list_group_rows does, so the result is the number of handles that
// its output must have room for.
uint32_t adb_count_group_rows(uint32_t prefix, const AssetDatabase* db, uint32_t group) {
  const AdbBlock* b = block_of_prefix(db, prefix);
  uint32_t total = 0;
  for (uint32_t t = 0; b && t < b->table_count; ++t) {
    uint32_t first, end;
    if (group_range(*b, t, group, &first, &end)) total += end - first;
  }
  return total;
}

uint32_t adb_list_group_rows(const AssetDatabase* db, AssetRowHandle* out, uint32_t prefix, uint32_t group) {
  const AdbBlock* b = block_of_prefix(db, prefix);
  uint32_t n = 0;
  for (uint32_t t = 0; b && t < b->table_count; ++t) {
    uint32_t first, end;
    if (!group_range(*b, t, group, &first, &end)) continue;
    for (uint32_t r = first; r < end; ++r) out[n++] = AssetRowHandle::make(b->prefix, t + 1, r);
  }
  return n;
}

AssetRowHandle adb_find_linked_model(uint32_t ns, uint32_t name) {
  // Aliases are followed for the requested key only; the key read from the link row is looked up
  // as it stands.
  AssetKey key = adb_resolve_alias(AssetKey{ns, name}, &g_global_db);
  AssetRowHandle link = adb_find_typed(&g_global_db, key, kRecordModelLink);
  AssetKey target;
  if (!link || !read_key(adb_row_column_span(link, 0, &g_global_db), &target)) return AssetRowHandle{};
  return adb_find_typed(&g_global_db, target, kRecordModel);
}

AssetRowHandle adb_find_linked_shapes(uint32_t ns, uint32_t name) {
  AssetKey key = adb_resolve_alias(AssetKey{ns, name}, &g_global_db);
  // Only the name half of the resolved key is kept, as the links have a namespace of their own.
  AssetRowHandle link = adb_find_typed(&g_global_db, AssetKey{kShapesLinkNamespace, key.name}, kRecordShapesLink);
  AssetKey target;
  if (!link || !read_key(adb_row_column_span(link, 0, &g_global_db), &target)) return AssetRowHandle{};
  const AssetRowHandle shapes = adb_find_typed(&g_global_db, target, kRecordCollisionShapes);
  // A block whose layout would send a cast outside its row is refused.
  const AdbSpan block = shapes ? adb_row_column_span(shapes, 0, &g_global_db) : AdbSpan{};
  CollisionShapeList list;
  if (block && core_check_shape_block(block.data, block.size, &list) != kShapeBlockOk) return AssetRowHandle{};
  return shapes;
}

uint8_t* adb_find_particle_batch(uint32_t ns, uint32_t name) {
  AssetKey key = adb_resolve_alias(AssetKey{ns, name}, &g_global_db);
  AssetRowHandle row = adb_find_typed(&g_global_db, AssetKey{kParticleBatchNamespace, key.name}, kRecordParticleBatch);
  return row ? adb_row_column(row, 0, &g_global_db) : nullptr;
}

bool adb_node_hierarchy(const AdbBlock& block, uint32_t name, const uint16_t** parents, const Mat34** locals,
                        uint32_t* count) {
  const AdbSpan value = adb_name_value(block, name);
  // The header is read as 16-bit values, so the address must be even and at least the count must
  // be present.
  if (!value || reinterpret_cast<uintptr_t>(value.data) % 2 != 0 || value.size < 2) return false;
  // {node count n; n + 1 entries, the last m; n parents} then, at 4-byte
  // boundaries, n + m words and, at a 16-byte boundary, n local matrices.
  const uintptr_t start = reinterpret_cast<uintptr_t>(value.data);
  const uintptr_t end = start + value.size;
  const auto* head = reinterpret_cast<const uint16_t*>(value.data);
  const uint32_t n = head[0];
  const uintptr_t parent_table = start + 2 + 2 * (uintptr_t(n) + 1);
  // This check must come before the next read: entry n + 1 of the header lies just before the
  // parent table, so it is in range once the parents are.
  if (n == 0 || parent_table + 2 * uintptr_t(n) > end) return false;
  const uint32_t m = head[n + 1];
  const uintptr_t words = align_up(parent_table + 2 * uintptr_t(n), 4);
  // Boundaries are taken from addresses, not offsets. With n = 2, m = 3 and a value at a multiple
  // of 16, the parents sit at offset 8, the five words at 12 and the matrices at 32.
  const uintptr_t matrices = align_up(words + 4 * (uintptr_t(n) + m), 16);
  // Testing matrices against end first keeps the subtraction from wrapping. The outputs are
  // written only after every check has passed.
  if (matrices > end || sizeof(Mat34) * uintptr_t(n) > end - matrices) return false;
  *parents = reinterpret_cast<const uint16_t*>(parent_table);
  *locals = reinterpret_cast<const Mat34*>(matrices);
  *count = n;
  return true;
}

bool adb_row_node_world_matrix(AssetRowHandle row, const AdbBlock* block, Mat34* out) {
  uint32_t table = row.table();
  if (!block || table == 0 || table > block->table_count) return false;
  // The row's extra word is the node's index, and its name index selects the hierarchy; a node at
  // or beyond the count is refused before the parents are followed.
  const uint32_t node = adb_table_row_word(*block, table - 1, row.row());
  const uint16_t* parents;
  const Mat34* locals;
  uint32_t n;
  if (!adb_node_hierarchy(*block, adb_table_name_index(*block, table - 1, row.row()), &parents, &locals, &n) ||
      node >= n)
    return false;
  mat34_world_of_node(static_cast<int>(node), out, parents, locals);
  return true;
}
