// The renderer's own shader families: Resample (slot 0), ProShade, Planet;
// the pack filters that every family's pack uses; and the exact lookups
// from a feature word to its pair. Main thread only.
#pragma once
#include <cstdint>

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

// Position of a flag word in the Resample table (0-63), or -1.
int32_t gfx_resample_shader_index(uint32_t flags);
// Position of a flag word in the Planet table (0-3), or -1.
int32_t gfx_planet_shader_index(uint32_t flags);

void gfx_register_resample_pack();
void gfx_register_proshade_pack();
void gfx_register_planet_pack();
