// The permutation draw routine of a key (the frame instantiated for it), for
// the lit and unlit slot tables; null for a key no slot of them has.
#pragma once
#include <cstdint>

#include "render/draw/items.h"

DrawRoutineFn mat_routine_of_key(uint64_t key);
