// Readiness of the rows of the global database: which rows are in memory
// with everything they need ready (reference pair B), the create and
// re-create hooks of the rows whose readiness changed, and the closure of the
// rows a set of rows needs loaded with it (pairs A and B).
#include <algorithm>
#include <cstring>

#include "data/database/refused_rows.h"
#include "data/archive/mount.h"
#include "core/memory/arena.h"
#include "data/archive/dir.h"
#include "data/database/asset_database.h"
#include "data/loading/global_load.h"
#include "data/loading/loader.h"
#include "data/database/record_types.h"

namespace {

// Row states of a readiness update.
enum : uint8_t {
  kRowHasDeps = 1,      // resident, its dependencies not looked at yet
  kRowOnPath = 2,       // on the walk's current path
  kRowNotResident = 4,
  kRowBlocked = 5,
  kRowReady = 7,
};

constexpr uint32_t kNoRow = 0xFFFFFFFFu;


bool bit(const uint32_t* bits, uint32_t index) { return bits[index / 32] >> (index % 32) & 1u; }
void set_bit(uint32_t* bits, uint32_t index) { bits[index / 32] |= 1u << (index % 32); }

bool row_resident(uint32_t time, uint32_t row) {
  const RecordTypeState& s = g_record_type_states[g_global_block.tables[time].type_id];
  if (s.resident_bits) return row < s.resident_capacity && bit(s.resident_bits, row);
  return s.resident_rows != 0;
}


// The row of the global block that a key names, packed as table << 16 | row.
uint32_t lookup(AssetKey key) {
  const AdbHashNode* node = adb_hash_find(key, g_global_db.hash, &g_global_db);
  if (!node) return kNoRow;
  const AssetRowHandle h = node->row;
  const AdbBlock& b = g_global_block;
  if (!h || h.prefix() != b.prefix || h.table() == 0 || h.table() > b.table_count ||
      h.row() >= b.tables[h.table() - 1].row_count)
    return kNoRow;
  return (h.table() - 1) << 16 | h.row();
}

// Asks a count and gather pair for the keys of `count` rows and calls
// out(i, key) for row i's keys. Rows are taken in batches whose keys fit the
// pair's 16-bit start indices.
template <typename Out>
void for_each_ref(RecordCountRefsFn count_fn, RecordGatherRefsFn gather_fn, uint32_t time, const AssetRowHandle* rows,
                  uint32_t count, Out out) {
  if (!count_fn || !gather_fn) return;
  const AdbTableRef ref = global_table_ref(time);
  uint32_t batch = count < 4096 ? count : 4096;
  for (uint32_t first = 0; first < count;) {
    const uint32_t n = batch < count - first ? batch : count - first;
    const uint32_t capacity = count_fn(ref, rows + first, n);
    if (capacity > 0xFFFFu && n > 1) {
      batch = n / 2;
      continue;
    }
    if (capacity) {
      uint8_t* const mark = arena_scratch_mark();
      const uint32_t cap = capacity > 0xFFFFu ? 0xFFFFu : capacity;
      AssetKey* keys = arena_scratch_array<AssetKey>(cap);
      uint16_t* starts = arena_scratch_array<uint16_t>(n + 1);
      std::memset(starts, 0, sizeof(uint16_t) * (n + 1));
      uint32_t written = gather_fn(keys, starts, cap, ref, rows + first, n);
      if (written > cap) written = cap;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t from = starts[i] < written ? starts[i] : written;
        const uint32_t to = starts[i + 1] < written ? starts[i + 1] : written;
        for (uint32_t k = from; k < to; ++k) out(first + i, keys[k]);
      }
      arena_scratch_restore(mark);
    }
    first += n;
  }
}

struct Readiness {
  uint8_t** state;       // per table, per row
  uint32_t** dep_begin;  // per table, rows + 1 entries into deps
  uint32_t** deps;       // per table: packed rows
};

// Row states from the resident sets, then the dependencies of every
// examined resident row (pair B of its type).
void examine(Readiness& rd, bool all_rows) {
  const AdbBlock& b = g_global_block;
  for (uint32_t t = 0; t < b.table_count; ++t) {
    const AdbTableRecord& table = b.tables[t];
    const uint32_t rows = table.row_count;
    rd.state[t] = arena_scratch_array<uint8_t>(rows);
    rd.dep_begin[t] = arena_scratch_array<uint32_t>(uint64_t(rows) + 1);
    std::memset(rd.dep_begin[t], 0, 4 * (size_t(rows) + 1));
    rd.deps[t] = nullptr;
    const uint16_t id = table.type_id;
    const RecordTypeState& s = g_record_type_states[id];
    // Rows outside the last pass's blocked set stay ready.
    const bool blocked_only = !all_rows && s.blocked_bits && g_type_table_map[id] == t;
    uint32_t examined = 0;
    for (uint32_t r = 0; r < rows; ++r) {
      if (!id || (blocked_only && (r >= s.blocked_capacity || !bit(s.blocked_bits, r)))) {
        rd.state[t][r] = kRowReady;
      } else if (!row_resident(t, r)) {
        rd.state[t][r] = kRowNotResident;
      } else {
        rd.state[t][r] = kRowHasDeps;
        ++examined;
      }
    }
    const RecordTypeDescriptor& type = g_record_types[id];
    if (!examined || !type.hooks.count_refs_b || !type.hooks.gather_refs_b) {
      for (uint32_t r = 0; r < rows; ++r)
        if (rd.state[t][r] == kRowHasDeps) rd.state[t][r] = kRowReady;
      continue;
    }
    uint8_t* const list_mark = arena_scratch_mark();
    AssetRowHandle* list = arena_scratch_array<AssetRowHandle>(examined);
    uint32_t n = 0;
    for (uint32_t r = 0; r < rows; ++r)
      if (rd.state[t][r] == kRowHasDeps) list[n++] = AssetRowHandle::make(b.prefix, t + 1, r);
    // Count each row's dependencies, then store them in row order.
    uint32_t total = 0;
    for_each_ref(type.hooks.count_refs_b, type.hooks.gather_refs_b, t, list, n, [&](uint32_t index, AssetKey key) {
      if (lookup(key) != kNoRow) {
        ++rd.dep_begin[t][list[index].row() + 1];
        ++total;
      }
    });
    // The deps array must outlive the list: it is taken above the list's mark
    // only after the list is gone, so the list is rebuilt afterwards.
    arena_scratch_restore(list_mark);
    rd.deps[t] = arena_scratch_array<uint32_t>(total);
    for (uint32_t r = 0; r < rows; ++r) rd.dep_begin[t][r + 1] += rd.dep_begin[t][r];
    list = arena_scratch_array<AssetRowHandle>(examined);
    n = 0;
    for (uint32_t r = 0; r < rows; ++r)
      if (rd.state[t][r] == kRowHasDeps) list[n++] = AssetRowHandle::make(b.prefix, t + 1, r);
    uint32_t* fill = arena_scratch_array<uint32_t>(rows);
    std::memset(fill, 0, 4 * size_t(rows));
    uint32_t* deps = rd.deps[t];
    uint32_t* begin = rd.dep_begin[t];
    for_each_ref(type.hooks.count_refs_b, type.hooks.gather_refs_b, t, list, n, [&](uint32_t index, AssetKey key) {
      const uint32_t d = lookup(key);
      const uint32_t r = list[index].row();
      if (d != kNoRow && begin[r] + fill[r] < begin[r + 1]) deps[begin[r] + fill[r]++] = d;
    });
    for (uint32_t r = 0; r < rows; ++r)
      if (rd.state[t][r] == kRowHasDeps && begin[r] + fill[r] == begin[r]) rd.state[t][r] = kRowReady;
  }
}

// Depth-first over the dependencies with an explicit stack: a row is ready
// when all its dependencies are; one that is not resident, blocked or on
// the current path (a cycle) blocks it.
void resolve(Readiness& rd, uint32_t* stack, uint32_t* next) {
  const AdbBlock& b = g_global_block;
  for (uint32_t t0 = 0; t0 < b.table_count; ++t0) {
    for (uint32_t r0 = 0; r0 < b.tables[t0].row_count; ++r0) {
      if (rd.state[t0][r0] != kRowHasDeps) continue;
      uint32_t sp = 0;
      stack[sp] = t0 << 16 | r0;
      next[sp++] = 0;
      rd.state[t0][r0] = kRowOnPath;
      while (sp) {
        const uint32_t t = stack[sp - 1] >> 16, r = stack[sp - 1] & 0xFFFFu;
        const uint32_t i = rd.dep_begin[t][r] + next[sp - 1];
        if (i >= rd.dep_begin[t][r + 1]) {
          rd.state[t][r] = kRowReady;
          --sp;
          continue;
        }
        const uint32_t d = rd.deps[t][i];
        uint8_t& s = rd.state[d >> 16][d & 0xFFFFu];
        if (s == kRowReady) {
          ++next[sp - 1];
        } else if (s == kRowHasDeps) {
          s = kRowOnPath;
          stack[sp] = d;
          next[sp++] = 0;
        } else {
          rd.state[t][r] = kRowBlocked;
          --sp;
        }
      }
    }
  }
}

uint32_t* persistent_bits(uint32_t** bits, uint32_t* capacity, uint32_t rows) {
  const uint32_t words = (rows + 31) / 32;
  if (!*bits || *capacity < words * 32) {
    *bits = static_cast<uint32_t*>(arena_alloc(4 * (words + 1u), 4));
    *capacity = words * 32;
  }
  return *bits;
}

// The readiness update and the hooks. pass 0: create for the ready rows;
// later: create (or re-create) for the rows whose readiness changed.
void update(uint32_t pass, bool recreate) {
  const AdbBlock& b = g_global_block;
  if (!b.tables) return;
  uint8_t* const mark = arena_scratch_mark();
  Readiness rd;
  rd.state = arena_scratch_array<uint8_t*>(b.table_count);
  rd.dep_begin = arena_scratch_array<uint32_t*>(b.table_count);
  rd.deps = arena_scratch_array<uint32_t*>(b.table_count);
  examine(rd, pass == 0 || recreate);
  uint64_t rows_total = 0;
  for (uint32_t t = 0; t < b.table_count; ++t) rows_total += b.tables[t].row_count;
  uint32_t* stack = arena_scratch_array<uint32_t>(rows_total);
  uint32_t* next = arena_scratch_array<uint32_t>(rows_total);
  resolve(rd, stack, next);

  for (uint32_t id = 1; id < kRecordTypeCount; ++id) {
    const uint32_t t = g_type_table_map[id];
    if (t == kNoTable) continue;
    const uint32_t rows = b.tables[t].row_count;
    if (!rows) continue;
    RecordTypeState& s = g_record_type_states[id];
    RecordTypeDescriptor* type = &g_record_types[id];
    const uint32_t words = (rows + 31) / 32;
    uint32_t* blocked = arena_scratch_array<uint32_t>(words);
    std::memset(blocked, 0, 4 * size_t(words));
    uint32_t blocked_count = 0;
    for (uint32_t r = 0; r < rows; ++r)
      if (rd.state[t][r] != kRowReady) set_bit(blocked, r), ++blocked_count;
    for (uint32_t r = rows; r < words * 32; ++r) set_bit(blocked, r);

    const bool had_set = s.blocked_bits && s.blocked_capacity >= words * 32;
    uint32_t* skip = persistent_bits(&s.skip_bits, &s.skip_capacity, rows);
    uint32_t changed = 0;
    if (pass == 0 && !recreate) {
      std::memcpy(skip, blocked, 4 * size_t(words));
      changed = rows - blocked_count;
    } else {
      for (uint32_t w = 0; w < words; ++w) {
        const uint32_t before = had_set ? s.blocked_bits[w] : 0xFFFFFFFFu;
        skip[w] = ~(before ^ blocked[w]);
      }
      for (uint32_t r = rows; r < words * 32; ++r) set_bit(skip, r);
      changed = rows - adb_count_set_bits(skip, words) + (words * 32 - rows);
    }
    s.skip_count = rows - changed;
    uint32_t* kept = persistent_bits(&s.blocked_bits, &s.blocked_capacity, rows);
    std::memcpy(kept, blocked, 4 * size_t(words));
    s.blocked_rows = blocked_count;

    RecordCreateFn hook = recreate ? type->hooks.recreate : type->hooks.create;
    if (!changed || !hook) continue;
    const uint32_t first = adb_first_clear_bit(skip, rows);
    const uint32_t last = adb_last_clear_bit(first, skip, rows);
    hook(type, &g_global_db, global_table_ref(t), first, last - first + 1, changed == rows ? nullptr : skip);
  }
  arena_scratch_restore(mark);
  // A package bound after the start-up one (a song's, a ship's) says at once
  // what its checks refused.
  if (g_archive_mode == kArchiveComplete) adb_report_refused_rows();
}

}  // namespace

void adb_create_table_objects(uint32_t pass) { update(pass, false); }

void adb_recreate_table_objects() { update(1, true); }

AssetRowHandle* adb_gather_dependencies(uint32_t count, const AssetRowHandle* rows, uint32_t* out_count) {
  *out_count = 0;
  const AdbBlock& b = g_global_block;
  if (!b.tables || !count) return nullptr;
  uint8_t* const mark = arena_scratch_mark();
  // Visited and marked (data stays in the archive) bits per table.
  uint32_t** visited = arena_scratch_array<uint32_t*>(b.table_count);
  uint32_t** in_archive = arena_scratch_array<uint32_t*>(b.table_count);
  uint64_t rows_total = 0;
  for (uint32_t t = 0; t < b.table_count; ++t) {
    const uint32_t words = (b.tables[t].row_count + 31) / 32;
    visited[t] = arena_scratch_array<uint32_t>(words);
    in_archive[t] = arena_scratch_array<uint32_t>(words);
    std::memset(visited[t], 0, 4 * size_t(words));
    std::memset(in_archive[t], 0, 4 * size_t(words));
    rows_total += b.tables[t].row_count;
  }
  // Every row is queued at most once.
  AssetRowHandle* queue = arena_scratch_array<AssetRowHandle>(rows_total);
  uint32_t queued = 0, done = 0;
  auto visit = [&](AssetRowHandle handle) {
    const uint32_t t = handle.table();
    if (!handle || handle.prefix() != b.prefix || t == 0 || t > b.table_count || handle.row() >= b.tables[t - 1].row_count) return;
    if (bit(visited[t - 1], handle.row())) return;
    set_bit(visited[t - 1], handle.row());
    for (uint32_t c = 0; c < b.tables[t - 1].column_count; ++c) {
      const uint32_t ref = adb_column_row_ref(b, t - 1, c, handle.row());
      if (ref < b.ref_count && (b.refs[ref].chunk_flags & kChunkInArchive)) set_bit(in_archive[t - 1], handle.row());
    }
    queue[queued++] = handle;
  };
  for (uint32_t i = 0; i < count; ++i) visit(rows[i]);
  // Passes until nothing new is added: the new rows sorted, asked per table
  // run for what they reference.
  while (done < queued) {
    const uint32_t end = queued;
    std::sort(queue + done, queue + end, [](AssetRowHandle handle, AssetRowHandle asset_row_handle) { return handle.bits < asset_row_handle.bits; });
    for (uint32_t i = done; i < end;) {
      const uint32_t t = queue[i].table() - 1;
      uint32_t j = i;
      while (j < end && queue[j].table() - 1 == t) ++j;
      const RecordTypeDescriptor& type = g_record_types[b.tables[t].type_id];
      auto add = [&](uint32_t, AssetKey key) {
        const uint32_t d = lookup(key);
        if (d != kNoRow) visit(AssetRowHandle::make(b.prefix, (d >> 16) + 1, d & 0xFFFFu));
      };
      if (b.tables[t].type_id) {
        for_each_ref(type.hooks.count_refs_a, type.hooks.gather_refs_a, t, queue + i, j - i, add);
        for_each_ref(type.hooks.count_refs_b, type.hooks.gather_refs_b, t, queue + i, j - i, add);
      }
      i = j;
    }
    done = end;
  }
  std::sort(queue, queue + queued, [](AssetRowHandle handle, AssetRowHandle asset_row_handle) { return handle.bits < asset_row_handle.bits; });
  uint32_t kept = 0;
  for (uint32_t i = 0; i < queued; ++i)
    if (!bit(in_archive[queue[i].table() - 1], queue[i].row())) ++kept;
  AssetRowHandle* out = nullptr;
  if (kept) {
    // Taken while the scratch is held, so that it cannot overlap the queue.
    out = static_cast<AssetRowHandle*>(arena_alloc(sizeof(AssetRowHandle) * kept, 4));
    for (uint32_t i = 0, n = 0; i < queued; ++i)
      if (!bit(in_archive[queue[i].table() - 1], queue[i].row())) out[n++] = queue[i];
  }
  arena_scratch_restore(mark);
  *out_count = kept;
  return out;
}
