/*
 * Keeps hash tables with chained entries inside storage the caller supplies, without allocating. A
 * key's low bits pick a bucket, which holds the index of the first entry in its chain. Entries
 * wait in a free list until a set call takes one, and go back only when the whole table is reset.
 * Text and index tables link entries by 16-bit index, provider tables by pointer, so each style
 * has its own search and insert path. Initialisation must come before any other call on a table.
 */
#include "core/text/vartable.h"

#include <cstring>

namespace {

size_t entry_size(uint8_t kind) {
  switch (kind) {
    case kVarKindText: return sizeof(VarTextEntry);
    case kVarKindProvider: return sizeof(VarProviderEntry);
    default: return sizeof(VarIndexEntry);
  }
}

// Rounded up to a multiple of 8 so that the entries behind the buckets are aligned for their
// pointers: 5 buckets take 10 bytes and occupy 16.
size_t buckets_bytes(uint32_t bucket_count) { return (bucket_count * sizeof(uint16_t) + 7u) & ~size_t{7}; }

template <typename Entry>
Entry* entry_array(const VarTable* table) {
  return static_cast<Entry*>(table->entries);
}

// Chains of kinds 0 and 2 are linked through 16-bit indices.
template <typename Entry>
Entry* find_indexed(const VarTable* table, uint32_t key) {
  Entry* entries = entry_array<Entry>(table);
  for (uint16_t i = table->buckets[key & table->mask]; i != kVarNone; i = entries[i].next) {
    if (entries[i].key == key) return &entries[i];
  }
  return nullptr;
}

// Returns the key's existing entry or links a fresh one, null when none is free. A fresh entry has
// only its key and link set; the caller must fill in the rest.
template <typename Entry>
Entry* add_indexed(VarTable* table, uint32_t key) {
  if (Entry* found = find_indexed<Entry>(table, key)) return found;
  uint16_t index = table->free_index;
  if (index == kVarNone) return nullptr;
  Entry* entries = entry_array<Entry>(table);
  Entry* e = &entries[index];
  // The free list and the chains share the same link field, so the free head has to move on before
  // the link is overwritten below.
  table->free_index = e->next;
  uint16_t* bucket = &table->buckets[key & table->mask];
  e->key = key;
  e->next = *bucket;
  *bucket = index;
  return e;
}

// Only the first step goes through an index; an empty bucket must be caught before it is used as a
// subscript.
VarProviderEntry* find_provider_entry(const VarTable* table, uint32_t key) {
  uint16_t first = table->buckets[key & table->mask];
  if (first == kVarNone) return nullptr;
  for (VarProviderEntry* e = &entry_array<VarProviderEntry>(table)[first]; e; e = e->next) {
    if (e->key == key) return e;
  }
  return nullptr;
}

}  // namespace

size_t vartable_storage_size(uint8_t kind, uint32_t bucket_count, uint32_t capacity) {
  return buckets_bytes(bucket_count) + entry_size(kind) * capacity;
}

void vartable_init(const char* name, VarTable* table, uint8_t kind, void* storage, uint32_t bucket_count,
                   uint32_t capacity) {
  size_t length = std::strlen(name);
  if (length > kVarNameMax) length = kVarNameMax;
  table->kind = kind;
  table->name_length = static_cast<uint8_t>(length);
  std::memcpy(table->name, name, length);
  table->name[length] = '\0';
  // Works as a remainder only for a power of two: 8 buckets give mask 7, and key 29 lands in
  // bucket 5.
  table->mask = static_cast<uint16_t>(bucket_count - 1);
  table->capacity = static_cast<uint16_t>(capacity);
  table->buckets = static_cast<uint16_t*>(storage);
  table->entries = static_cast<uint8_t*>(storage) + buckets_bytes(bucket_count);
  // Comes last because the reset reads the kind, mask, capacity and both array pointers set above.
  vartable_reset(table);
}

void vartable_reset(VarTable* table) {
  for (uint32_t i = 0; i <= table->mask; ++i) table->buckets[i] = kVarNone;
  const uint16_t n = table->capacity;
  table->free_index = kVarNone;
  table->free_provider = nullptr;
  // With no entries both free heads stay empty, so every insertion fails and no entry is touched.
  if (n == 0) return;
  switch (table->kind) {
    case kVarKindText: {
      VarTextEntry* e = entry_array<VarTextEntry>(table);
      for (uint16_t i = 0; i < n; ++i) e[i].next = static_cast<uint16_t>(i + 1 < n ? i + 1 : kVarNone);
      table->free_index = 0;
      break;
    }
    case kVarKindProvider: {
      VarProviderEntry* e = entry_array<VarProviderEntry>(table);
      for (uint16_t i = 0; i < n; ++i) e[i].next = i + 1 < n ? &e[i + 1] : nullptr;
      table->free_provider = e;
      break;
    }
    default: {
      VarIndexEntry* e = entry_array<VarIndexEntry>(table);
      for (uint16_t i = 0; i < n; ++i) e[i].next = static_cast<uint16_t>(i + 1 < n ? i + 1 : kVarNone);
      table->free_index = 0;
      break;
    }
  }
}

// The length is written only when the key is found. The text is returned by pointer and length; no
// terminator is added.
const char* vartable_find_text(const VarTable* table, uint32_t key, uint32_t* out_length) {
  if (table->kind != kVarKindText) return nullptr;
  const VarTextEntry* e = find_indexed<VarTextEntry>(table, key);
  if (!e) return nullptr;
  *out_length = e->length;
  return e->text;
}

// The result points into the table's own entry, so setting the same key later changes what it
// shows.
const VarProvider* vartable_find_provider(const VarTable* table, uint32_t key) {
  if (table->kind != kVarKindProvider) return nullptr;
  const VarProviderEntry* e = find_provider_entry(table, key);
  return e ? &e->fn : nullptr;
}

// Stored values are 0 to 65535, so -1 cannot be mistaken for one of them.
int32_t vartable_find_index(const VarTable* table, uint32_t key) {
  if (table->kind != kVarKindIndex) return -1;
  const VarIndexEntry* e = find_indexed<VarIndexEntry>(table, key);
  return e ? e->value : -1;
}

bool vartable_set_text(VarTable* table, uint32_t key, const char* text, uint32_t length) {
  if (table->kind != kVarKindText || length > 0xFFFFu) return false;
  VarTextEntry* e = add_indexed<VarTextEntry>(table, key);
  if (!e) return false;
  e->length = static_cast<uint16_t>(length);
  // Only the pointer is kept: the caller's characters must outlive the entry's use.
  e->text = text;
  return true;
}

bool vartable_set_index(VarTable* table, uint32_t key, uint16_t value) {
  if (table->kind != kVarKindIndex) return false;
  VarIndexEntry* e = add_indexed<VarIndexEntry>(table, key);
  if (!e) return false;
  e->value = value;
  return true;
}

bool vartable_set_provider(VarTable* table, uint32_t key, const VarProvider& provider) {
  if (table->kind != kVarKindProvider) return false;
  VarProviderEntry* e = find_provider_entry(table, key);
  if (!e) {
    e = table->free_provider;
    if (!e) return false;
    // Must precede the relinking below, which reuses the same field for the chain.
    table->free_provider = e->next;
    // The bucket names its first entry by index; the chain runs through pointers.
    VarProviderEntry* entries = entry_array<VarProviderEntry>(table);
    uint16_t* bucket = &table->buckets[key & table->mask];
    e->key = key;
    e->next = *bucket == kVarNone ? nullptr : &entries[*bucket];
    *bucket = static_cast<uint16_t>(e - entries);
  }
  e->fn = provider;
  return true;
}
