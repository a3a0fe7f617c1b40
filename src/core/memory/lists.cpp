/*
 * Flattens a circular list in two walks, one to size the array and one to fill it, and appends to
 * singly linked records through their last pointer.
 */
#include "core/memory/lists.h"

#include "core/memory/arena.h"

void core_list_to_word_array(const CircularListNode* head, WordArray* out) {
  uint32_t count = 0;
  // Stopping at 0xFFFF keeps the count within its 16-bit field.
  for (const CircularListNode* n = head->next; n != head && count < 0xFFFF; n = n->next) ++count;
  out->count = static_cast<uint16_t>(count);
  out->zero = 0;
  if (count == 0) return;
  out->words = static_cast<uint32_t*>(arena_alloc(4 * size_t{count}, 4));
  const CircularListNode* n = head->next;
  for (uint32_t i = 0; i < count; ++i, n = n->next) out->words[i] = n->value;
}

void core_slist_append(int index, SListNode* node, SList* lists) {
  SList& list = lists[index];
  node->next = nullptr;
  if (list.last)
    list.last->next = node;
  else
    list.first = node;
  list.last = node;
  ++list.count;
}
