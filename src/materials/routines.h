// The permutation draw routine of a key (the frame instantiated for it),
// for the slots of the four mesh material kinds; null for a key no slot
// has.
#pragma once
#include <cstdint>

#include "render/draw/items.h"

DrawRoutineFn mat_routine_of_key(uint64_t key);
// The key a routine is instantiated for: skinned vertex kinds as 1, the
// kept-alpha bit only with fog (without fog nothing reads it).
uint64_t mat_routine_key(uint64_t key);
// The frame keys that have a routine, ascending.
const uint64_t* mat_routine_keys(uint32_t* count);
