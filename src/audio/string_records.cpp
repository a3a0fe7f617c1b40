/*
 * Passes a bound string table on through one global function pointer, reached from the record
 * type's bind_1 hook once snd_register_string_records has installed it.
 */
#include "audio/string_records.h"

#include "data/record_types.h"
#include "generated/content_ids.h"

void (*g_snd_string_record_hook)(const AdbTableRef& table) = nullptr;

namespace {

void bind_1(RecordTypeDescriptor*, AssetDatabase*, const AdbTableRef& table) { snd_forward_type_hook(table); }

const RecordTypeHooks kStringRecordOwner = [] {
  RecordTypeHooks h{};
  h.bind_1 = bind_1;
  return h;
}();

}  // namespace

void snd_forward_type_hook(const AdbTableRef& table) {
  // With no hook set the table is dropped, not kept for later.
  if (g_snd_string_record_hook) g_snd_string_record_hook(table);
}

void snd_register_string_records() { adb_set_record_type_owner(kRecordStringRecord, &kStringRecordOwner); }
