// The particle shader pack (VSPar, pack slot 5) and its key index: the
// position of a particle permutation key among the pack's keys names its
// shader pair. Main thread only.
#pragma once
#include <cstdint>

constexpr uint32_t kParticlePackSlot = 5;
// 152 in the pack's own layout, then the effect presets' keys outside its
// ascending run, and the last fallback.
constexpr uint32_t kParticlePairCount = 210;

// Registers the VSPar pack into slot 5 unless the slot already holds a pack
// (the particle system's start-up).
void gfx_register_particle_shader_pack();
// The pack's filter: the 64-bit key filter over the particle keys.
int gfx_particle_pack_filter(uint8_t* ids, int count, const uint32_t* args);

// Index of the entry equal to the 64-bit key (high << 32 | low), or -1. No
// bit is ignored: subsets and supersets of a stored key give -1.
int32_t gfx_particle_shader_index(uint32_t key_low, uint32_t key_high);
// The key of shader pair `index` (of the table in use); false past its end.
bool gfx_particle_shader_key(uint32_t index, uint32_t* key_low, uint32_t* key_high);
// Puts another key table in place of the pack's (entries in shader-pair
// order; the caller keeps it alive), for tests of the particle system. Null
// restores the pack's own keys.
void gfx_set_particle_shader_keys(const uint64_t* keys, uint32_t count);
