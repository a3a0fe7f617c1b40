// The owner of the string records (record type 32): when their table is
// bound, the table goes on to whoever keeps the game's texts. Main thread only.
#pragma once

struct AdbTableRef;

// Where the string records' table goes once bound; null: nowhere.
extern void (*g_snd_string_record_hook)(const AdbTableRef& table);

// The type's bind hook: forwards the table to g_snd_string_record_hook.
void snd_forward_type_hook(const AdbTableRef& table);
// Makes this module the owner of record type 32; before the types register.
void snd_register_string_records();
