// The global asset database "/adb/global.adb": its load at start-up (the
// block bound to the chunks already in memory, the hash table of keys, the
// record types' hooks and the game module's loading hooks in a fixed order),
// the per-record-type state beside it, the level stack, and the shutdown.
// Main thread only.
#pragma once
#include <cstdint>

#include "data/database/block.h"
#include "data/database/record_types.h"

struct GameModuleObject;

// Per record type: which rows are in memory, and the sets the staged loader
// hands to the create hooks. Bit sets are sized in bits, a multiple of 32.
struct RecordTypeState {
  uint8_t has_rows;
  uint32_t resident_rows;
  uint32_t blocked_rows;
  uint32_t skip_count;
  uint32_t* resident_bits;  // a set bit marks a row whose data is in memory
  uint32_t resident_capacity;
  uint32_t* blocked_bits;
  uint32_t blocked_capacity;
  uint32_t* skip_bits;
  uint32_t skip_capacity;
};

extern RecordTypeState g_record_type_states[kRecordTypeCount];
// Per type id the index of the (last) table of that type; 255 for none.
extern uint8_t g_type_table_map[kRecordTypeCount];
constexpr uint8_t kNoTable = 255;
// The global database's block.
extern AdbBlock g_global_block;

// Table t of the global block.
inline AdbTableRef global_table_ref(uint32_t table) { return AdbTableRef{&g_global_block, &g_global_block.tables[table], table}; }

struct LevelStackEntry {
  const char* name;
  GameModuleObject* object;
};
constexpr uint32_t kLevelStackCapacity = 8;
extern LevelStackEntry g_level_stack[kLevelStackCapacity];
extern uint32_t g_level_stack_depth;

void adb_clear_level_stack();
// Pushes an entry; false when the stack is full.
bool adb_push_level(const char* name, GameModuleObject* object);

// Runs after start-up tier 2 when the mount's reads were started (mode 2):
// waits for them, loads and binds the block, runs the hook passes, installs
// the game module, builds the hash table, and hands the archive to the
// staged loader (mode 3). A failed read, a missing or damaged database, or
// a database chunk that is not in memory ends the load cleanly: the request
// is closed, the mode becomes 1, and the game runs empty frames.
void adb_load_global();
// Steps 2 to 12 of the load: the block of "/adb/global.adb" checked,
// resolved against the directory `ad_dir` ("/ad"), typed and bound; the maps,
// type states and resident files built; the level entry pushed. False, with
// nothing pushed, when the database is missing or damaged.
bool adb_load_block(uint32_t ad_dir);

// The per-table hook passes of the load.
void adb_call_column1_attach_hooks();
void adb_call_attach_hooks();
void adb_call_refresh_hooks();
void adb_call_table_loaded_hooks();
void adb_call_bind_hooks(uint32_t pass);

// At shutdown, unless no archive is mounted: the game module's shutdown
// hook, then the level object's release, and its entry is popped.
void adb_shutdown();
