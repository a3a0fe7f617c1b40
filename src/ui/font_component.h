// The font slots' component (record type 26): its activation binds the
// table of fonts with the text engine. Main thread only.
#pragma once

struct AdbTableRef;
struct AdbTableRecord;
struct AssetDatabase;

// Binds the type-26 table's rows to the text engine's font slots.
void text_bind_font_assets(const AdbTableRef& table, AssetDatabase* db);
// The table bound last (null before any), for the text engine.
extern const AdbTableRecord* g_text_font_table;

struct ComponentSlot;
// Constructor of the font slots' component.
void text_component_font_slots(ComponentSlot* slot);
