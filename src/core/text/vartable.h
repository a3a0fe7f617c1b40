// Named hash tables of text variables, searched by the brace expander. Main
// thread only.
#pragma once
#include <cstddef>
#include <cstdint>

enum VarTableKind : uint8_t {
  kVarKindText = 0,      // key -> stored text
  kVarKindProvider = 1,  // key -> functions that measure and write a text
  kVarKindIndex = 2,     // key -> 16-bit value the context turns into a text
};

constexpr uint16_t kVarNone = 0xFFFF;  // empty bucket, end of a chain
constexpr uint32_t kVarNameMax = 9;    // characters of a table name

struct VarTextEntry {
  uint32_t key;
  uint16_t next;
  uint16_t length;
  const char* text;
};

using VarLengthFn = uint32_t (*)(uint32_t key, void* user_data);
// Writes at most the length the length function gave; returns bytes written.
using VarWriteFn = uint32_t (*)(char* destination, uint32_t key, void* user_data);

// The function part of a provider entry.
struct VarProvider {
  VarLengthFn length;
  VarWriteFn write;
  void* user_data;
};

struct VarProviderEntry {
  uint32_t key;
  VarProviderEntry* next;
  VarProvider fn;
};

struct VarIndexEntry {
  uint32_t key;
  uint16_t next;
  uint16_t value;
};

struct VarTable {
  uint8_t kind;
  uint8_t name_length;
  char name[kVarNameMax + 1];
  uint16_t mask;      // bucket count - 1
  uint16_t capacity;  // entries
  uint16_t* buckets;  // first entry index of each chain
  void* entries;      // VarTextEntry, VarProviderEntry or VarIndexEntry array
  uint16_t free_index;               // free-list head, kinds 0 and 2
  VarProviderEntry* free_provider;   // free-list head, kind 1
};

// Bytes of storage a table needs: its bucket array followed by its entries.
size_t vartable_storage_size(uint8_t kind, uint32_t bucket_count, uint32_t capacity);

// Sets up a table over `storage` (8-byte aligned, vartable_storage_size bytes):
// the bucket array first, the entries after it. The bucket count is a power
// of two from 1 to 0x8000 and the capacity at most 0xFFFE; a name longer than
// nine characters keeps its first nine. Ends with vartable_reset.
void vartable_init(const char* name, VarTable* table, uint8_t kind, void* storage, uint32_t bucket_count,
                   uint32_t capacity);
// Empties every bucket and links all entries into the free list in array order.
void vartable_reset(VarTable* table);

// Look-ups; each answers none for a table of another kind.
const char* vartable_find_text(const VarTable* table, uint32_t key, uint32_t* out_length);
const VarProvider* vartable_find_provider(const VarTable* table, uint32_t key);
int32_t vartable_find_index(const VarTable* table, uint32_t key);  // -1 when absent

// Entries: an existing key gets the new value in place, else a free entry is
// linked at the head of the key's chain. False when the table is full, of
// another kind, or (for texts) the text is longer than 0xFFFF bytes.
bool vartable_set_text(VarTable* table, uint32_t key, const char* text, uint32_t length);
bool vartable_set_provider(VarTable* table, uint32_t key, const VarProvider& provider);
bool vartable_set_index(VarTable* table, uint32_t key, uint16_t value);
