/*
 * Builds the table of record type descriptors through which the loader reaches the subsystems.
 * Owners first park pointers to their hooks; registration then copies each schema row and the
 * hooks it lists into a descriptor, runs the init hooks, and derives the child lists, the leaf
 * lists and the hash index that the type lookup searches. Owners set after registration have no
 * effect until it runs again, because only registration reads them. The remaining functions serve
 * types that share a row layout: a bounds check for rows holding offsets, and reference hooks for
 * rows that begin with a key.
 */
#include "data/database/record_types.h"

#include <cstring>

#include "core/memory/arena.h"
#include "data/database/asset_database.h"
#include "data/database/block.h"
#include "data/database/record_owner.h"
#include "data_tables/play/record_type_table.h"

// Registration indexes the schema rows with every id below kRecordTypeCount, so the two counts
// have to agree.
static_assert(kRecordTypeSlots == kRecordTypeCount);

RecordTypeDescriptor g_record_types[kRecordTypeCount];
uint16_t g_first_record_type = 0;
uint16_t g_record_type_count = 0;
RecordTypeHashEntry g_sorted_record_types[kRecordTypeCount];
uint32_t g_sorted_record_type_count = 0;

namespace {

// Only the pointer is kept, so an owner's hook struct must stay alive until registration has
// copied from it.
const RecordTypeHooks* g_owner_hooks[kRecordTypeCount];

// Types whose rows need nothing when their data arrives.
void nop_attach_column1(RecordTypeDescriptor*, const AdbTableRef&, uint32_t, uint32_t) {}
void nop_attach(RecordTypeDescriptor*, const AdbTableRef&, uint32_t, uint32_t, const uint32_t*) {}

// The owner's hooks that the schema lists for the type.
void fill_hooks(RecordTypeHooks* out, uint32_t bits, const RecordTypeHooks* owner) {
  // An empty set stands in for a missing owner, so a hook that the schema lists but nobody
  // supplies ends up null, and callers test for that.
  RecordTypeHooks none{};
  const RecordTypeHooks& o = owner ? *owner : none;
  if (bits & kAttachColumn1) out->attach_column1 = o.attach_column1;
  if (bits & kAttach) out->attach = o.attach;
  if (bits & kRefresh) out->refresh = o.refresh;
  if (bits & kDetach) out->detach = o.detach;
  if (bits & kTableLoaded) out->table_loaded = o.table_loaded;
  if (bits & kCreate) out->create = o.create;
  if (bits & kRecreate) out->recreate = o.recreate;
  if (bits & kBindEarly) out->bind_early = o.bind_early;
  if (bits & kBindMain) out->bind_main = o.bind_main;
  if (bits & kBindLate) out->bind_late = o.bind_late;
  if (bits & kRefsA) {
    out->count_refs_a = o.count_refs_a;
    out->gather_refs_a = o.gather_refs_a;
  }
  if (bits & kRefsB) {
    out->count_refs_b = o.count_refs_b;
    out->gather_refs_b = o.gather_refs_b;
  }
  // The shared hooks come last, so they replace an owner's hook when the schema sets both bits.
  if (bits & kNopAttachColumn1) out->attach_column1 = nop_attach_column1;
  if (bits & kNopAttach) out->attach = nop_attach;
  if (bits & kRowKeyRefs) {
    out->count_refs_a = adb_count_row_key_refs;
    out->gather_refs_a = adb_gather_row_key_refs;
  }
}

// The key a row begins with.
void row_first_key(const AdbSpan& row, RowKeySink* sink) {
  // A row too short for a key adds none, which is why the count hook gives an upper bound and not
  // the exact number.
  if (row.size >= sizeof(AssetKey)) sink->add_bytes(row.data);
}

// Ids take two bytes each. An empty list stays null, so readers must go by the count and not by
// the pointer.
uint16_t* carve_list(uint32_t count) {
  return count ? static_cast<uint16_t*>(arena_alloc(2 * count, 2)) : nullptr;
}

}  // namespace

void adb_set_record_type_owner(uint32_t id, const RecordTypeHooks* hooks) {
  if (id < kRecordTypeCount) g_owner_hooks[id] = hooks;
}

void adb_set_record_type_owners(const RecordTypeOwner* owners, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) adb_set_record_type_owner(owners[i].id, owners[i].hooks);
}

// Hash, parent and list pointers go too, but the type's entry in the sorted hash list stays.
void adb_clear_descriptor(RecordTypeDescriptor* type) {
  RecordInitFn init = type->hooks.init;
  *type = RecordTypeDescriptor{};
  type->hooks.init = init;
}

void adb_register_record_types() {
  g_first_record_type = 0;
  g_record_type_count = kRecordTypeCount;
  for (uint32_t id = 0; id < kRecordTypeCount; ++id) {
    RecordTypeDescriptor& t = g_record_types[id];
    t = RecordTypeDescriptor{};
    const RecordTypeRow& row = kRecordTypeRows[id];
    // An empty schema slot stays zeroed, and hooks that an owner set for it are not taken over.
    if (!row.hash) continue;
    t.type_hash = row.hash;
    t.parent = row.parent;
    t.alignment = static_cast<uint16_t>(record_type_alignment(id));
    // The init hook needs no schema bit, unlike the hooks that fill_hooks copies.
    t.hooks.init = g_owner_hooks[id] ? g_owner_hooks[id]->init : nullptr;
    fill_hooks(&t.hooks, row.hooks, g_owner_hooks[id]);
  }
  // This waits until all descriptors are filled, so an init hook can read other types. A parent or
  // hash that it changes still counts in the lists built below.
  for (uint32_t id = 0; id < kRecordTypeCount; ++id)
    if (g_record_types[id].hooks.init) g_record_types[id].hooks.init(&g_record_types[id]);

  // Child lists, in id order.
  for (uint32_t id = 1; id < kRecordTypeCount; ++id)
    if (g_record_types[id].parent) ++g_record_types[g_record_types[id].parent].child_count;
  // The count sizes the list, then restarts at zero to serve as the write position of the next
  // loop, which brings it back to the same value.
  for (uint32_t id = 0; id < kRecordTypeCount; ++id) {
    RecordTypeDescriptor& t = g_record_types[id];
    t.children = carve_list(t.child_count);
    t.child_count = 0;
  }
  for (uint32_t id = 1; id < kRecordTypeCount; ++id) {
    RecordTypeDescriptor& t = g_record_types[id];
    if (t.parent) {
      RecordTypeDescriptor& p = g_record_types[t.parent];
      p.children[p.child_count++] = static_cast<uint16_t>(id);
    }
  }

  // Leaf lists. Parents have lower ids than their children, so walking down
  // from the highest id finishes every type before its parent. A type with
  // no leaves of its own is a leaf of its parent.
  for (uint32_t id = kRecordTypeCount - 1; id > 0; --id) {
    // A type with no leaves counts as one, itself, and a type with one leaf passes that one on.
    // With 4 and 7 under 3, and 8 and 9 under 7, type 7 gets 2 and type 3 gets 2 + 1 = 3.
    RecordTypeDescriptor& t = g_record_types[id];
    if (t.parent) g_record_types[t.parent].leaf_count += t.leaf_count < 2 ? 1 : t.leaf_count;
  }
  for (uint32_t id = 0; id < kRecordTypeCount; ++id) {
    RecordTypeDescriptor& t = g_record_types[id];
    t.leaves = carve_list(t.leaf_count);
    t.leaf_count = 0;
  }
  for (uint32_t id = kRecordTypeCount - 1; id > 0; --id) {
    RecordTypeDescriptor& t = g_record_types[id];
    if (!t.parent) continue;
    RecordTypeDescriptor& p = g_record_types[t.parent];
    // Zero reliably means childless here: the children have higher ids and have already added
    // their leaves.
    if (t.leaf_count == 0) {
      p.leaves[p.leaf_count++] = static_cast<uint16_t>(id);
    } else {
      for (uint32_t i = 0; i < t.leaf_count; ++i) p.leaves[p.leaf_count++] = t.leaves[i];
    }
  }
  // The lists were filled from the highest id down; a child's leaves come
  // in as a block, so the lists are sorted rather than only reversed, to be
  // ascending also where a child has children of its own.
  for (uint32_t id = 0; id < kRecordTypeCount; ++id) {
    RecordTypeDescriptor& t = g_record_types[id];
    // With 4 and 5 under 3, and 8 under 4, type 3 collects 5 and then 8, which a plain reversal
    // would put out of order.
    for (uint32_t i = 1; i < t.leaf_count; ++i) {
      uint16_t v = t.leaves[i];
      uint32_t j = i;
      for (; j > 0 && t.leaves[j - 1] > v; --j) t.leaves[j] = t.leaves[j - 1];
      t.leaves[j] = v;
    }
  }

  // The sorted hash list (insertion sort: 168 entries, once).
  g_sorted_record_type_count = 0;
  for (uint32_t id = 0; id < kRecordTypeCount; ++id) {
    uint32_t hash = g_record_types[id].type_hash;
    if (!hash) continue;
    uint32_t i = g_sorted_record_type_count++;
    // Equal hashes do not move, so the lower id stays first and is the one a lookup finds.
    while (i > 0 && g_sorted_record_types[i - 1].hash > hash) {
      g_sorted_record_types[i] = g_sorted_record_types[i - 1];
      --i;
    }
    g_sorted_record_types[i] = RecordTypeHashEntry{hash, static_cast<uint16_t>(id)};
  }
}

// Narrows to the first entry not below the hash. Among 10, 20, 30 a search for 20 goes from [0, 3)
// to [0, 1) to [1, 1) and stops at index 1.
uint16_t adb_find_type_id(uint32_t hash) {
  uint32_t lo = 0, hi = g_sorted_record_type_count;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (g_sorted_record_types[mid].hash < hash) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // A hash above every entry leaves lo at the count, so the range test has to come before the
  // read.
  return lo < g_sorted_record_type_count && g_sorted_record_types[lo].hash == hash ? g_sorted_record_types[lo].id
                                                                                   : 0;
}

const AdbTableRecord* adb_type_of_row(const AssetDatabase* db, AssetRowHandle row) {
  AdbTableRef table = adb_row_table_ref(db, row);
  return table.record;
}

// Only checks: nothing in the row is changed, and the first offset out of range ends it with
// false.
bool adb_relocate_offsets(uint32_t count, const uint8_t* list, const uint8_t* record, const uint8_t* end,
                          const AdbOffsetBlocks& blocks) {
  if (!record || end < record || !list) return false;
  const uint64_t size = uint64_t(end - record);
  // Copied bytewise because the offsets need not be aligned.
  const auto word = [](const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
  };
  if (list < record || uint64_t(list - record) + 4ull * count > size) return false;
  // The field's four bytes must end within its sub-entry, so 16 is the highest offset accepted.
  if (uint64_t(blocks.field) + 4 > kAdbOffsetEntrySize) return false;
  for (uint32_t i = 0; i < count; ++i) {
    // In a row of 100 bytes, offset 40 with entries_at 8 gives 48; two sub-entries end at 88 and
    // pass, three end at 108 and fail. The sums are 64-bit so that large offsets cannot wrap into
    // range.
    const uint64_t first = uint64_t(word(list + 4 * i)) + blocks.entries_at;
    if (first + uint64_t(blocks.entry_count) * kAdbOffsetEntrySize > size) return false;
    for (uint32_t e = 0; e < blocks.entry_count; ++e) {
      const uint32_t target = word(record + first + uint64_t(e) * kAdbOffsetEntrySize + blocks.field);
      // This covers where the target starts, not how long it is.
      if (target != 0 && target >= size) return false;
    }
  }
  return true;
}

uint32_t adb_count_row_key_refs(const AdbTableRef&, const AssetRowHandle*, uint32_t count) { return count; }

uint32_t adb_gather_row_key_refs(AssetKey* keys, uint16_t* starts, uint32_t capacity, const AdbTableRef& table,
                                 const AssetRowHandle* rows, uint32_t count) {
  return adb_gather_refs_by_row(keys, starts, capacity, table, rows, count, row_first_key);
}
