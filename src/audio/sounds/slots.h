// The game's sound-slot table: game code plays slot n; the binding of the
// sound-slot records fills slots 0-81 from the built-in sound table. Main
// thread only.
#pragma once
#include <cstdint>

#include "audio/sounds/events.h"

enum : uint32_t { SND_SLOT_COUNT = 288 };

struct SoundSlot {
  int32_t event;
  SoundPlayParams params;
  uint8_t bound;
};
extern SoundSlot g_sound_slots[SND_SLOT_COUNT];

// Every slot unbound.
void snd_reset_slots();
// Binds slot `slot` (below the table's 82 rows) to an event with the table
// row's group and the record's gain and speed.
bool snd_bind_slot(uint32_t slot, int32_t event, float gain, float speed);
// Plays a slot; handle 0 for a slot never bound.
SoundHandle snd_play_slot(uint32_t slot, const SoundPlayRequest& request);
