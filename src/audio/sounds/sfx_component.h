// The sound table's component (record type 46): its activation binds the
// table's rows with the program's sound-table slots; before loading, the
// slots' rows and what they need are marked for the packages that use them.
// Main thread only.
#pragma once
#include <cstdint>

struct AdbTableRef;
struct AdbTableRecord;
struct AssetDatabase;

// Binds each row {definition key, f32 speed, f32 gain} whose key is a row of
// the built-in sound table to that row's slot; rows not in the table, rows
// shorter than 16 bytes and rows whose definition cannot be found change
// nothing, and neither does a full event pool.
void snd_bind_sfx_table(const AdbTableRef& table, AssetDatabase* db);
// The table bound last (null before any).
extern const AdbTableRecord* g_snd_sfx_table;
// Slots bound by the last binding.
extern uint32_t g_snd_sfx_bound;

// Preload marking: the front end's slot rows (0-38) and everything they need
// go into every package, the play slots' (39-81) into the ten levels'.
// `masks` is the loader's LoadMaskArrays.
void snd_mark_sfx_assets(void* masks);
enum : uint32_t { SND_MASK_FRONT_END = 0x7ffffff, SND_MASK_PLAY = 0x7fe };

struct ComponentSlot;
// Constructor of the sound table's component.
void snd_component_sfx_table(ComponentSlot* slot);
