// The key index of the particle shader pack: the position of a particle
// permutation key among the pack's keys, which names its shader pair.
// Main thread only.
#pragma once
#include <cstdint>

// Index of the entry equal to the 64-bit key (high << 32 | low), or -1. No
// bit is ignored: subsets and supersets of a stored key give -1.
int32_t gfx_particle_shader_index(uint32_t key_low, uint32_t key_high);
// Installs the pack's key table (entries in shader-pair order; the caller
// keeps it alive). Null or empty: no key has a pair.
void gfx_set_particle_shader_keys(const uint64_t* keys, uint32_t count);
