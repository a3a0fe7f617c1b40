// The string table: every text the player sees has a string id. Ids 0 to
// 600 are fixed by the name keys of the key manifest; their texts, in five
// variants, come from the string records of the data, which may also bring
// names the program does not know (ids 601 upward). Built once at load.
// Main thread only.
#pragma once
#include <cstdint>

struct AdbSpan;
struct AdbTableRef;

constexpr uint32_t kFixedStringCount = 601;  // ids 0..600
constexpr uint32_t kStringCapacity = 665;
constexpr uint32_t kTextVariantCount = 5;

// Ids of the composite messages.
constexpr uint32_t kStringSongNames = 25;         // + song number
constexpr uint32_t kStringCompletionLine = 73;
constexpr uint32_t kStringFirstCompletion = 281;
constexpr uint32_t kStringUnlockLead = 437;
constexpr uint32_t kStringDifficultyNames = 585;  // + difficulty column

// Name keys of ids 0..600 (id 0: key 0), generated from the key manifest.
extern const uint32_t kStringKeys[kFixedStringCount];

struct StringRow {
  const char* text[kTextVariantCount];  // null when the variant has no text
  uint32_t key;
};
struct StringPair {
  uint32_t key;
  int32_t id;
};
extern StringRow* g_string_rows;    // kStringCapacity rows
extern StringPair* g_string_pairs;  // the first g_string_count sorted by key
extern uint16_t g_string_count;
extern uint8_t g_text_variant;
// Makes `variant` current (one past the table's variants is refused and
// changes nothing); answers the variant that was current.
uint32_t fe_select_text_variant(uint32_t variant);

// A string record: n, five variant offsets (-1 absent; a variant's texts
// start at record + 28 + offset), then n name keys; each variant holds n
// NUL-terminated texts in key order.
constexpr uint32_t kStringRecordHeader = 24;
constexpr uint32_t kStringRecordTextBase = 28;

// Keeps the string records' table for the merge (app installs it as the
// audio system's SndStringRecordHooks.take_records).
void fe_strings_take_records(const AdbTableRef& table);
// Forgets the kept records' table and the table built from them, whose
// arena is going (the module's reset; tests).
void fe_strings_forget_records();
// Hook 2: builds the table from the fixed keys and the kept records and
// installs the lookup in the text variables.
void fe_strings_setup();
// The table's memory and its fixed ids, without texts.
void fe_strings_create();
// Merges the kept records' texts; new names get new ids.
void fe_strings_merge();
// Merges string records given as spans of their bytes, in order. A record
// whose texts do not fit in its bytes is skipped whole; names past the
// table's capacity are dropped.
void fe_strings_merge_records(const AdbSpan* records, uint32_t count);
// Binds every name to its id in the text variables' string-id table.
void fe_strings_bind_names();
// The text of `id` in the current variant and its length; "" (length 0)
// for an id out of range or a variant without text.
const char* fe_string_lookup(uint32_t* out_length, uint32_t id);
// The text whose name hashes (hash_mul33) to `key`, as fe_string_lookup
// gives it; null when the table has no such name.
const char* fe_string_lookup_key(uint32_t* out_length, uint32_t key);
// The id of the string whose name hashes to `key` (a named string's id
// comes from the merge); 0 when the table has no such name.
uint32_t fe_string_id_of_key(uint32_t key);
// The same, with the text variables' lookup signature.
const char* fe_string_lookup_var(uint32_t* out_length, uint32_t id, void* user_data);
