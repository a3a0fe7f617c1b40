// The owner of the string records (record type 32): when their table is
// bound, the table goes on to whoever keeps the game's texts. Main thread only.
#pragma once

#include "data/database/record_types.h"

struct AdbTableRef;

// Where the string records' table goes once bound. Every entry may be null
// and is skipped then.
struct SndStringRecordHooks {
  // Filled by app from frontend's fe_strings_take_records.
  void (*take_records)(const AdbTableRef& table);
};
// Null removes the table.
void snd_set_string_record_hooks(const SndStringRecordHooks* hooks);

// The type's bind hook: forwards the table to the installed take_records.
void snd_forward_type_hook(const AdbTableRef& table);
// This module's hooks for record type 32; app makes it their owner before
// the types register.
extern const RecordTypeOwner kStringRecordOwners[1];
