// The owners of the sound record types: samples (type 28) register in the
// sample pool as their rows arrive and learn where their data is when the
// rows are ready; definitions (type 29) have their local sample numbers
// turned into sample indices when the database is bound; sound-slot rows
// (type 46) name the definition they play. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "data/database/asset_key.h"
#include "data/database/record_types.h"
#include "generated/content_ids.h"

// A definition row: u32 count n of sample keys, u32 definition length, the n
// keys, then the definition (its variation entries number samples 0..n-1).
struct SoundDefinitionRow {
  const AssetKey* keys;  // unaligned: read with memcpy
  uint32_t key_count;
  uint8_t* def;
  size_t bytes;
};
// False when the row is too short for its counts.
bool snd_read_definition_row(uint8_t* row, size_t bytes, SoundDefinitionRow* out);

// Rewrites the 16-bit sample number of every variation entry, and its 32-bit
// reference where the definition carries them, through `map` (numbers at or
// past map_count become 0xffff, absent). Entries are read within the
// definition; returns the number of entries rewritten.
uint32_t snd_remap_packed_indices(uint8_t* def, size_t bytes, const int32_t* map, uint32_t map_count);

// This module's hooks for record types 28, 29 and 46; app makes it their
// owner before the types register.
extern const RecordTypeOwner kSoundRecordOwners[3];
