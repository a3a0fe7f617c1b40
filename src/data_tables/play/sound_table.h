// The built-in sound table: which sound record fills each slot of the game's
// sound-slot table, its group, and its instance and voice-entry limits (0: the
// definition's or the pool's default).
#pragma once
#include <cstdint>

struct SoundTableRow {
  uint32_t name_hash;
  uint32_t namespace_hash;
  uint8_t group;
  uint8_t voice_entries;
  uint16_t instance_limit;
};

constexpr uint32_t kSoundTableRows = 82;
extern const SoundTableRow kSoundTable[kSoundTableRows];
