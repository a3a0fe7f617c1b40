/*
 * Turns the opened archive into the global asset database and starts the start-up package.
 * adb_load_global waits for the mount's reads, has adb_load_block relocate, check and bind the
 * database file, and then calls the hooks of the record types and of the game module in a fixed
 * order. The steps share g_global_block, g_global_db and the state of each type, so the hook
 * passes work only after the block is loaded. Failures up to that point go through fail_load,
 * which rolls the arena back; later steps have no failure path.
 */
#include "data/loading/global_load.h"

#include <cstring>

#include "core/memory/arena.h"
#include "core/text/format.h"
#include "data/archive/mount.h"
#include "data/database/asset_database.h"
#include "data/database/draw_hooks.h"
#include "data/database/game_module.h"
#include "data/database/refused_rows.h"
#include "data/loading/loader.h"
#include "data/archive/resident_files.h"

RecordTypeState g_record_type_states[kRecordTypeCount];
// The index of each type's table, or kNoTable.
uint8_t g_type_table_map[kRecordTypeCount];
AdbBlock g_global_block;
LevelStackEntry g_level_stack[kLevelStackCapacity];
uint32_t g_level_stack_depth = 0;

namespace {

const char kLevelEntryName[] = "kelvo_level";

// A cleared bit set for `rows` rows, from the arena.
uint32_t* alloc_bits(uint32_t rows, uint32_t* capacity) {
  // 40 rows need 2 words, giving a capacity of 64. One spare word is allocated on top, so even a
  // table without rows gets a real block.
  uint32_t words = (rows + 31) / 32;
  *capacity = words * 32;
  auto* bits = static_cast<uint32_t*>(arena_alloc(4 * (words + 1u), 4));
  std::memset(bits, 0, 4 * (words + 1u));
  return bits;
}

// Null for type 0 and for ids out of range, which is how the hook passes skip tables of unknown
// types.
RecordTypeDescriptor* type_of(const AdbTableRecord& table) {
  return table.type_id && table.type_id < kRecordTypeCount ? &g_record_types[table.type_id] : nullptr;
}


// The first argument is the table's index. A column without a record counts as not bound.
bool column_bound(uint32_t time, uint32_t column) {
  const AdbColumnRecord* col = adb_column_record(g_global_block, time, column);
  return col && (col->flags & kColumnBound);
}

const GameModuleHooks* hooks() { return g_game_module_hooks; }

// What the message names when the database failed at one of its tables.
char g_bad_table_detail[96] = "";

// The mark must date from before the load's first allocation. Block and database are emptied so
// that nothing reads through what was set up before the failure.
void fail_load(ArenaMark mark) {
  if (g_archive.request) adb_request_close();
  arena_restore(mark);
  g_global_block = AdbBlock{};
  g_global_db = AssetDatabase{};
  g_archive_mode = kArchiveNone;
  adb_set_archive_fault(kArchiveNoDatabase);
  adb_set_archive_fault_detail(g_bad_table_detail);
}

// Names a table that failed its checks, from its record in the file (the
// block's own copy may not exist yet).
void name_bad_table(const AdbSpan& data, uint32_t table) {
  g_bad_table_detail[0] = '\0';
  if (table == kAdbNoBadTable) return;
  AdbBlockHeader h;
  AdbTableRecord record;
  // The file may be damaged, so header and record are copied out only after their sizes are
  // checked. The offset is 64-bit, so a huge table position cannot wrap back into range.
  if (data.size < sizeof h) return;
  std::memcpy(&h, data.data, sizeof h);
  const uint64_t at = uint64_t(h.tables) + uint64_t(table) * sizeof record;
  if (at + sizeof record > data.size) return;
  std::memcpy(&record, data.data + at, sizeof record);
  format_print(g_bad_table_detail, sizeof g_bad_table_detail, "its table %u of type hash %08X with %u rows",
               table, record.type_hash, record.row_count);
}

void reset_type_states() {
  for (uint32_t i = 0; i < kRecordTypeCount; ++i) g_record_type_states[i] = RecordTypeState{};
}

// Binds the columns of every table and works out which rows of each type
// are in memory (or stay in the archive, where they are read in place).
void bind_columns() {
  AdbBlock& b = g_global_block;
  for (uint32_t t = 0; t < b.table_count; ++t) {
    const AdbTableRecord& table = b.tables[t];
    RecordTypeState& state = g_record_type_states[table.type_id];
    const uint32_t rows = table.row_count;
    for (uint32_t c = 0; c < table.column_count; ++c) {
      const AdbColumnRecord& col = b.columns[t][c];
      // All rows share one reference here, so they are present or absent together.
      if (col.flags & kColumnOneRef) {
        bool bound = adb_bind_column(&b, t, c);
        // Only column 0 decides whether a row counts as resident. Data left in the archive counts
        // even though it did not bind.
        if (c == 0 && (bound || (b.refs[col.ref].chunk_flags & kChunkInArchive))) state.resident_rows = rows;
        continue;
      }
      uint32_t present = 0;
      for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t ref = adb_column_row_ref(b, t, c, r);
        if (adb_bind_column_row(&b, t, c, r) || (b.refs[ref].chunk_flags & kChunkInArchive)) ++present;
      }
      // Later columns are bound by the loop above but have no say in residency.
      if (c != 0 || present == 0) continue;
      state.resident_rows = present;
      // With every row present the bit set stays null; only a partly resident table needs one.
      if (present == rows) continue;
      state.resident_bits = alloc_bits(rows, &state.resident_capacity);
      for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t ref = adb_column_row_ref(b, t, c, r);
        // Row 37 sets bit 5 of word 1. The loop above has already tried to bind each row, so
        // looking at the reference is enough.
        if (b.refs[ref].data || (b.refs[ref].chunk_flags & kChunkInArchive)) state.resident_bits[r / 32] |= 1u << (r % 32);
      }
    }
  }
}

}  // namespace

void adb_clear_level_stack() { g_level_stack_depth = 0; }

// The object must outlive its entry, because adb_shutdown calls its release operation through it.
// A full stack refuses the entry.
bool adb_push_level(const char* name, GameModuleObject* object) {
  if (g_level_stack_depth >= kLevelStackCapacity) return false;
  g_level_stack[g_level_stack_depth++] = LevelStackEntry{name, object};
  return true;
}

// The order matters: references can be resolved only in a relocated block, column data can be
// checked only through resolved references, and the type ids must be set before the maps below are
// indexed with them. False leaves the clean-up to the caller.
bool adb_load_block(uint32_t ad_dir) {
  const ArchiveDir& dir = g_archive.dir;
  const uint32_t entry = adb_find_global_entry(dir);
  if (entry == kNoEntry) return false;
  AdbSpan data = adb_archive_file_data(entry);
  if (!data) return false;
  uint32_t bad_table = kAdbNoBadTable;
  g_bad_table_detail[0] = '\0';
  // The comma names the table and then returns false. A failure not tied to a table leaves
  // bad_table at kAdbNoBadTable, and the detail stays empty.
  if (!adb_relocate_block(&g_global_block, data.data, data.size, &bad_table)) return name_bad_table(data, bad_table), false;
  AdbBlock& b = g_global_block;
  if (!adb_resolve_file_refs(&b, dir, ad_dir, g_archive.chunk_addresses)) return false;
  if (!adb_check_column_data(b, &bad_table)) return name_bad_table(data, bad_table), false;
  adb_resolve_table_types(&b);
  // A table of a type the game does not know is left out whole: named in
  // the damaged line.
  for (uint32_t t = 0; t < b.table_count; ++t)
    if (b.tables[t].type_id == 0) adb_note_refused_table(b, t);
  adb_prepare_bindings(&b);

  // A byte fill works because the map has one byte per type.
  std::memset(g_type_table_map, kNoTable, sizeof g_type_table_map);
  // If two tables share a type, the later one wins.
  for (uint32_t t = 0; t < b.table_count; ++t) g_type_table_map[b.tables[t].type_id] = static_cast<uint8_t>(t);
  // Must come before has_rows is set here and before bind_columns adds the resident rows.
  reset_type_states();
  for (uint32_t t = 0; t < b.table_count; ++t)
    if (b.tables[t].type_id && b.tables[t].row_count) g_record_type_states[b.tables[t].type_id].has_rows = 1;
  adb_build_resident_files(dir, g_archive.chunk_addresses);

  // The game's level parameters, when the program publishes them.
  if (GameModuleObject* level = adb_find_level_params()) {
    adb_push_level(kLevelEntryName, level);
    // This byte lives only for the call, so load must not keep its address.
    uint8_t local = 0;
    if (level->ops && level->ops->load) level->ops->load(level, &local);
  }

  bind_columns();
  for (uint32_t id = 1; id < kRecordTypeCount; ++id) {
    RecordTypeState& state = g_record_type_states[id];
    // A type that has a table but no resident rows gets an all-zero set. Where a type has one
    // table, a null set therefore means that all its rows are resident.
    if (state.resident_rows == 0 && !state.resident_bits && g_type_table_map[id] != kNoTable)
      state.resident_bits = alloc_bits(b.tables[g_type_table_map[id]].row_count, &state.resident_capacity);
  }
  return true;
}

void adb_call_column1_attach_hooks() {
  for (uint32_t t = 0; t < g_global_block.table_count; ++t) {
    const AdbTableRecord& table = g_global_block.tables[t];
    RecordTypeDescriptor* type = type_of(table);
    // The column count is tested first, so column 1 is not asked for in a table that lacks it.
    if (type && type->hooks.attach_column1 && table.column_count >= 2 && column_bound(t, 1))
      type->hooks.attach_column1(type, global_table_ref(t), 0, table.row_count);
  }
}

void adb_call_attach_hooks() {
  for (uint32_t t = 0; t < g_global_block.table_count; ++t) {
    const AdbTableRecord& table = g_global_block.tables[t];
    RecordTypeDescriptor* type = type_of(table);
    // The span is the whole table, and the null skip set leaves out no row.
    if (type && type->hooks.attach && column_bound(t, 0)) type->hooks.attach(type, global_table_ref(t), 0, table.row_count, nullptr);
  }
}

// A pass of its own after attach, so a refresh hook finds the attach hooks of all tables already
// called.
void adb_call_refresh_hooks() {
  for (uint32_t t = 0; t < g_global_block.table_count; ++t) {
    const AdbTableRecord& table = g_global_block.tables[t];
    RecordTypeDescriptor* type = type_of(table);
    if (type && type->hooks.refresh && column_bound(t, 0))
      type->hooks.refresh(type, global_table_ref(t), 0, table.row_count, nullptr);
  }
}

// Unlike the passes above, this one does not ask whether a column is bound, so a hook can meet a
// table without its data.
void adb_call_table_loaded_hooks() {
  for (uint32_t t = 0; t < g_global_block.table_count; ++t) {
    RecordTypeDescriptor* type = type_of(g_global_block.tables[t]);
    if (type && type->hooks.table_loaded) type->hooks.table_loaded(type, &g_global_db, global_table_ref(t));
  }
}

void adb_call_bind_hooks(uint32_t pass) {
  for (uint32_t t = 0; t < g_global_block.table_count; ++t) {
    RecordTypeDescriptor* type = type_of(g_global_block.tables[t]);
    if (!type) continue;
    // Any pass other than 0 and 1 selects the late binder.
    RecordBindFn bind = pass == 0 ? type->hooks.bind_early : pass == 1 ? type->hooks.bind_main : type->hooks.bind_late;
    if (bind) bind(type, &g_global_db, global_table_ref(t));
  }
}

void adb_load_global() {
  // Both success and failure move the mode on, so a second call does nothing until an archive is
  // being opened again.
  if (g_archive_mode != kArchiveOpening) return;
  const ArenaMark mark = arena_mark();
  // The mount's chunk reads must all have arrived.
  if (!g_archive.request) return fail_load(mark);
  adb_request_wait_all();
  // Waiting only ends the reads; this tells whether they succeeded.
  if (!adb_request_all_done()) return fail_load(mark);

  g_global_block = AdbBlock{};
  g_global_db = AssetDatabase{};
  g_global_db.depth = 1;
  g_global_db.locate = adb_locate_row_data;
  if (!adb_load_block(adb_find_dir(g_archive.dir, "/ad"))) return fail_load(mark);

  adb_call_column1_attach_hooks();
  adb_call_attach_hooks();
  adb_call_refresh_hooks();

  // The top level, normally the one adb_load_block pushed, offers the game's table. It is
  // installed before on_types_registered so that the game receives that first call.
  GameModuleObject* level = g_level_stack_depth ? g_level_stack[g_level_stack_depth - 1].object : nullptr;
  if (level && level->ops && level->ops->offer_hooks) adb_install_game_module_hooks(level->ops->offer_hooks(level));
  if (hooks() && hooks()->on_types_registered) hooks()->on_types_registered();

  // The block joins the database before the hash table is built from it, and both precede
  // on_schema_bound and the binders, which are handed the database.
  adb_attach_block(&g_global_block, &g_global_db);
  adb_build_hash_table_in_arena(&g_global_db);
  if (hooks() && hooks()->on_schema_bound) hooks()->on_schema_bound();

  adb_call_table_loaded_hooks();
  // The pass is the outer loop, so every table finishes one pass before any starts the next.
  for (uint32_t pass = 0; pass < 3; ++pass) adb_call_bind_hooks(pass);

  adb_create_table_objects(0);
  if (hooks() && hooks()->on_boot_records_bound) hooks()->on_boot_records_bound();
  if (adb_draw_hooks().sort_shader_packs) adb_draw_hooks().sort_shader_packs();

  adb_plan_groups();
  // Without a chooser the mask is all ones, which selects every group.
  const uint32_t mask = hooks() && hooks()->select_chunk_groups ? hooks()->select_chunk_groups() : 0xFFFFFFFFu;
  adb_loader_plan_startup(g_archive.request, mask);
  // Set before on_chunks_planned, so that hook already sees the archive as mounted.
  g_archive_mode = kArchiveMounted;
  if (hooks() && hooks()->on_chunks_planned) hooks()->on_chunks_planned();
  // Takes the first step now instead of waiting for the next frame.
  adb_loader_step();
}

void adb_shutdown() {
  if (g_archive_mode == 0 || g_archive_mode == kArchiveNone) return;
  // The game's hook runs before the level is released, so it can still use the level's data.
  if (hooks() && hooks()->shutdown) hooks()->shutdown();
  // Pops the top entry only; any below it stay.
  if (g_level_stack_depth) {
    GameModuleObject* level = g_level_stack[g_level_stack_depth - 1].object;
    if (level && level->ops && level->ops->release) level->ops->release(level);
    --g_level_stack_depth;
  }
}
