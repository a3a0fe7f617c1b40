/*
 * Keeps callbacks in an array owned by the caller and runs them in reverse order, so that what was
 * registered last is torn down first.
 */
#include "core/threads/callbacks.h"

#include "platform/os/os.h"

void core_nop(CallbackEntry*) {}

void core_list_init(CallbackList* list, CallbackEntry* items, uint16_t capacity) {
  list->items = items;
  list->capacity = capacity;
  list->count = 0;
}

void core_list_append(CallbackList* list, CallbackFn fn, uint32_t arg) {
  if (list->count >= list->capacity) {
    os_fatal("Kelvo/Strun could not start: a shutdown list is full.", "Kelvo/Strun", 1);
  }
  list->items[list->count] = CallbackEntry{fn, arg};
  list->count = static_cast<uint16_t>(list->count + 1);
}

void core_run_list_reverse(CallbackList* list) {
  const uint16_t count = list->count;
  // The index is signed so that an empty list starts at -1 and skips the loop.
  for (int i = count - 1; i >= 0; --i) {
    CallbackEntry* e = &list->items[i];
    if (e->fn) e->fn(e);
  }
  list->count = 0;
}
