// The sound table's component (record type 46): its activation binds the
// table's rows with the program's sound-table slots. Main thread only.
#pragma once

struct AdbTableRef;
struct AdbTableRecord;
struct AssetDatabase;

void snd_bind_sfx_table(const AdbTableRef& table, AssetDatabase* db);
// The table bound last (null before any).
extern const AdbTableRecord* g_snd_sfx_table;

struct ComponentSlot;
// Constructor of the sound table's component.
void snd_component_sfx_table(ComponentSlot* slot);
