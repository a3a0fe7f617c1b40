/*
 * Passes each bound table of the string record type to a callback installed at run time, and drops
 * it while none is set.
 */
#include "audio/sounds/string_records.h"

#include "data/database/record_types.h"
#include "generated/content_ids.h"

namespace {

const SndStringRecordHooks* g_string_record_hooks = nullptr;

void bind_strings(RecordTypeDescriptor*, AssetDatabase*, const AdbTableRef& table) { snd_forward_type_hook(table); }

const RecordTypeHooks kStringRecordOwner{.bind_main = bind_strings};

}  // namespace

const RecordTypeOwner kStringRecordOwners[1] = {{kRecordStringRecord, &kStringRecordOwner}};

// Only the pointer is kept, so the hooks must outlive their use; null stops the forwarding.
void snd_set_string_record_hooks(const SndStringRecordHooks* hooks) { g_string_record_hooks = hooks; }

void snd_forward_type_hook(const AdbTableRef& table) {
  if (g_string_record_hooks && g_string_record_hooks->take_records) g_string_record_hooks->take_records(table);
}
