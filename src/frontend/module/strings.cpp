/*
 * Builds the table that turns a string id or a name key into text of the current variant. One
 * arena block holds the rows, indexed by id, and the pairs, sorted by key for binary search. Setup
 * creates the table with its fixed ids, merges the kept records into it, and then installs the
 * lookup for the text variables. Rows point straight into the record bytes and own no text, so
 * those bytes must stay in memory as long as the table is used.
 */
#include "frontend/module/strings.h"

#include <algorithm>
#include <cstring>

#include "core/memory/arena.h"
#include "data/database/block.h"
#include "data/database/refused_rows.h"
#include "platform/os/byte_order.h"
#include "ui/text/variables.h"

StringRow* g_string_rows = nullptr;
StringPair* g_string_pairs = nullptr;
uint16_t g_string_count = 0;
uint8_t g_text_variant = 0;
static uint8_t g_text_variant_saved = 0;

namespace {

AdbBlock* g_record_block = nullptr;
uint32_t g_record_table = 0;

void sort_pairs(uint32_t count) {
  std::sort(g_string_pairs, g_string_pairs + count,
            [](const StringPair& first, const StringPair& second) { return first.key < second.key; });
}

// Needs the first `count` pairs sorted by key, and answers null when the key is not among them.
const StringPair* find_pair(uint32_t key, uint32_t count) {
  const StringPair* end = g_string_pairs + count;
  const StringPair* p =
      std::lower_bound(static_cast<const StringPair*>(g_string_pairs), end, key, [](const StringPair& pair, uint32_t third_index) { return pair.key < third_index; });
  return p != end && p->key == key ? p : nullptr;
}

// A record's layout, checked against its bytes: every variant's texts lie
// inside the record and each ends with its NUL. False for a misfit record.
struct StringRecord {
  uint32_t count;
  // Raw little-endian keys inside the record, to be read through os_le32.
  const uint8_t* keys;
  const char* variants[kTextVariantCount];
};

bool read_record(const uint8_t* data, uint32_t size, StringRecord* out) {
  if (!data || size < kStringRecordHeader) return false;
  const uint32_t n = os_le32(data);
  // Dividing the room left, instead of multiplying n, keeps a huge count from overflowing: 40
  // bytes leave 16 after the header, so n may be 4 at most.
  if (n > (size - kStringRecordHeader) / 4) return false;
  out->count = n;
  out->keys = data + kStringRecordHeader;
  for (uint32_t v = 0; v < kTextVariantCount; ++v) {
    const int32_t offset = static_cast<int32_t>(os_le32(data + 4 + 4 * v));
    out->variants[v] = nullptr;
    if (offset == -1) continue;
    // Worked out in 64 bits so that no offset can wrap. The texts must start behind the keys: with
    // n = 3 the keys end at byte 36, so 8 is the lowest offset accepted.
    const int64_t start = int64_t(kStringRecordTextBase) + offset;
    if (start < int64_t(kStringRecordHeader) + 4 * int64_t(n) || start > int64_t(size)) return false;
    // The n texts must each end inside the record.
    const char* p = reinterpret_cast<const char*>(data) + start;
    const char* end = reinterpret_cast<const char*>(data) + size;
    for (uint32_t i = 0; i < n; ++i) {
      const void* nul = std::memchr(p, 0, size_t(end - p));
      if (!nul) return false;
      p = static_cast<const char*>(nul) + 1;
    }
    out->variants[v] = reinterpret_cast<const char*>(data) + start;
  }
  return true;
}

}  // namespace

void fe_strings_take_records(const AdbTableRef& table) {
  g_record_block = table.block;
  g_record_table = table.index;
}

void fe_strings_forget_records() {
  // Without a block the next merge sees zero rows, and the null table pointers make the lookups
  // answer as for unknown strings.
  g_record_block = nullptr;
  // The table lives in the arena of the run that built it.
  g_string_rows = nullptr;
  g_string_pairs = nullptr;
  g_string_count = 0;
}

void fe_strings_create() {
  auto* memory = static_cast<uint8_t*>(arena_alloc(kStringCapacity * (sizeof(StringRow) + sizeof(StringPair)), 8));
  g_string_rows = reinterpret_cast<StringRow*>(memory);
  g_string_pairs = reinterpret_cast<StringPair*>(memory + kStringCapacity * sizeof(StringRow));
  g_text_variant = 0;
  g_text_variant_saved = 0;
  g_string_count = kFixedStringCount;
  // A row no record fills keeps null texts, which fe_string_lookup turns into "".
  std::memset(g_string_rows, 0, kStringCapacity * sizeof(StringRow));
  for (uint32_t i = 0; i < kFixedStringCount; ++i) g_string_pairs[i] = StringPair{kStringKeys[i], int32_t(i)};
  sort_pairs(kFixedStringCount);
}

void fe_strings_setup() {
  fe_strings_create();
  fe_strings_merge();
  text_use_string_lookup(true);
}

void fe_strings_merge() {
  uint32_t rows = 0;
  if (g_record_block && g_record_table < g_record_block->table_count) rows = g_record_block->tables[g_record_table].row_count;
  uint8_t* const scratch_mark = arena_scratch_mark();
  // The extra span keeps the allocation from being empty when there are no rows.
  auto* spans = static_cast<AdbSpan*>(arena_scratch_alloc(sizeof(AdbSpan) * (rows + 1u), 8));
  for (uint32_t r = 0; r < rows; ++r) {
    spans[r] = adb_table_column(*g_record_block, g_record_table, 0, r);
    // A record in memory that does not read is a damaged row: named.
    StringRecord record;
    if (spans[r] && !read_record(spans[r].data, spans[r].size, &record))
      adb_note_refused_row(AdbTableRef{g_record_block, &g_record_block->tables[g_record_table], g_record_table}, r);
  }
  fe_strings_merge_records(spans, rows);
  arena_scratch_restore(scratch_mark);
}

void fe_strings_merge_records(const AdbSpan* records, uint32_t count) {
  // Pairs added below lie past `sorted`, out of reach of the binary search, until the final sort
  // puts them in order.
  const uint32_t sorted = g_string_count;
  uint32_t next = sorted;
  for (uint32_t r = 0; r < count; ++r) {
    StringRecord record;
    if (!read_record(records[r].data, records[r].size, &record)) continue;
    const char* cursor[kTextVariantCount];
    std::memcpy(cursor, record.variants, sizeof cursor);
    for (uint32_t i = 0; i < record.count; ++i) {
      const uint32_t key = os_le32(record.keys + 4 * i);
      const StringPair* pair = find_pair(key, sorted);
      int32_t id = -1;  // past the table's capacity the text is dropped
      if (pair && pair->id >= 0) {
        id = pair->id;
      } else if (next < kStringCapacity) {
        // Row and pair share this index for now: the first new name gets 601 in both. Sorting
        // later moves the pair, while its id still leads to the row.
        id = int32_t(next);
        g_string_pairs[next++] = StringPair{key, id};
      }
      for (uint32_t v = 0; v < kTextVariantCount; ++v) {
        // For a name already in the table a later record wins, and a variant it lacks overwrites
        // the earlier text with null.
        if (id >= 0) g_string_rows[id].text[v] = cursor[v];
        // The cursor moves on even when the text is dropped, or the record's later names would get
        // the wrong texts.
        if (cursor[v]) cursor[v] += std::strlen(cursor[v]) + 1;
      }
      if (id >= 0) g_string_rows[id].key = key;
    }
  }
  if (next != sorted) {
    g_string_count = static_cast<uint16_t>(next);
    sort_pairs(next);
  }
  fe_strings_bind_names();
}

void fe_strings_bind_names() {
  VarTable* ids = &g_text_var_tables[kTextVarStringIds];
  // Until the variable table has buckets there is nothing to bind into.
  if (!ids->buckets) return;
  // Starts at 1 because id 0 has key 0, which stands for no name.
  for (uint32_t i = 1; i < kFixedStringCount; ++i) vartable_set_index(ids, kStringKeys[i], uint16_t(i));
  for (uint32_t i = kFixedStringCount; i < g_string_count; ++i) vartable_set_index(ids, g_string_rows[i].key, uint16_t(i));
}

const char* fe_string_lookup(uint32_t* out_length, uint32_t id) {
  const char* text = nullptr;
  if (g_string_rows && id < g_string_count && g_text_variant < kTextVariantCount) text = g_string_rows[id].text[g_text_variant];
  if (!text) text = "";
  if (out_length) *out_length = static_cast<uint32_t>(std::strlen(text));
  return text;
}

uint32_t fe_select_text_variant(uint32_t variant) {
  // The old variant is returned even when the new one is refused, so a caller can pass it back to
  // restore it.
  const uint32_t was = g_text_variant;
  if (variant < kTextVariantCount) g_text_variant = uint8_t(variant);
  return was;
}

const char* fe_string_lookup_var(uint32_t* out_length, uint32_t id, void*) { return fe_string_lookup(out_length, id); }

uint32_t fe_string_id_of_key(uint32_t key) {
  const StringPair* pair = g_string_pairs && key ? find_pair(key, g_string_count) : nullptr;
  // 0 doubles as "not found", so id 0 is never reported as a match.
  return pair && pair->id > 0 ? static_cast<uint32_t>(pair->id) : 0u;
}

const char* fe_string_lookup_key(uint32_t* out_length, uint32_t key) {
  const StringPair* pair = g_string_pairs && key ? find_pair(key, g_string_count) : nullptr;
  if (!pair) {
    if (out_length) *out_length = 0;
    return nullptr;
  }
  return fe_string_lookup(out_length, static_cast<uint32_t>(pair->id));
}
