// The renderer's own shader families: Resample (slot 0), ProShade (slot 1)
// and Planet (slot 2), their registration and the set-up of their pairs; the
// pack filters that every family's pack uses; and the exact lookups from a
// feature word or key to its pair. Main thread only.
#pragma once
#include <cstdint>

constexpr uint32_t kResamplePackSlot = 0, kProShadePackSlot = 1, kPlanetPackSlot = 2;
constexpr uint32_t kProShadePairCount = 73;

// Keeps, in place and in order, each id whose 64-bit key (table[id], two
// words low then high) matches (k & include mask) == include value and not
// (k & exclude mask) == exclude value. Ids past `table_count` are dropped.
// Returns the new count.
int gfx_filter_ids_by_keys(uint8_t* ids, int count, const uint32_t (*table)[2], uint32_t table_count,
                           const uint32_t args[8]);
// The same for 32-bit feature words (high word 0). args: include mask, -,
// include value, include value high, exclude mask, -, exclude value,
// exclude value high.
int gfx_filter_ids_by_flags(uint8_t* ids, int count, const uint32_t* table, uint32_t table_count,
                            const uint32_t args[8]);

// The families' filters: the functions above bound to their tables.
int gfx_resample_pack_filter(uint8_t* ids, int count, const uint32_t* args);
int gfx_proshade_pack_filter(uint8_t* ids, int count, const uint32_t* args);
int gfx_planet_pack_filter(uint8_t* ids, int count, const uint32_t* args);

// Position of a flag word in the Resample table (0-63), or -1.
int32_t gfx_resample_shader_index(uint32_t flags);
// Position of a flag word in the Planet table (0-6), or -1.
int32_t gfx_planet_shader_index(uint32_t flags);
// Position of a 64-bit key in the ProShade table (0-67), or -1. The text
// passes are 57-67 (pass = position - 57).
int32_t gfx_permutation_from_features(uint32_t key_low, uint32_t key_high);
// The ProShade key of a pair, {low, high}; null past the table.
const uint32_t* gfx_proshade_key(uint32_t pair);

// Each registers its family when its slot is empty, then sets up the pairs'
// vertex declarations (and ProShade's sampler bytes) unless the slot is still
// empty because the pack was refused. Set-ups fill only empty declaration
// slots, so calling again changes nothing.
void gfx_register_resample_pack();
void gfx_register_proshade_pack();
void gfx_register_planet_pack();

// The note (for unattended runs) naming the registered shader families in
// the order of the registered list.
void gfx_note_shader_packs();
