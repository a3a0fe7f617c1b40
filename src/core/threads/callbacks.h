// Lists of callbacks run once, newest first: the shutdown lists of the
// start-up tiers. Main thread only.
#pragma once
#include <cstdint>

struct CallbackEntry;
using CallbackFn = void (*)(CallbackEntry* self);

struct CallbackEntry {
  CallbackFn fn;  // called with a pointer to its own entry
  uint32_t arg;
};

struct CallbackList {
  CallbackEntry* items;
  uint16_t capacity;
  uint16_t count;
};

// Does nothing: the teardown of initialisers that need none.
void core_nop(CallbackEntry* self = nullptr);

void core_list_init(CallbackList* list, CallbackEntry* items, uint16_t capacity);
// Appends an entry. The capacities are limits the start-up code respects; an
// append past the capacity ends the process with a message rather than
// writing past the array.
void core_list_append(CallbackList* list, CallbackFn fn, uint32_t arg = 0);
// Calls the entries from the last to the first, then empties the list; the
// list can be filled again.
void core_run_list_reverse(CallbackList* list);
