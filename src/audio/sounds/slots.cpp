/*
 * Keeps an event and its play parameters per slot, so that playing by number needs only a range
 * check and the bound flag.
 */
#include "audio/sounds/slots.h"

#include "data_tables/play/sound_table.h"

SoundSlot g_sound_slots[SND_SLOT_COUNT];

void snd_reset_slots() {
  for (SoundSlot& s : g_sound_slots) s = SoundSlot{-1, SoundPlayParams{0, 0.0f, 0.0f}, 0};
}

bool snd_bind_slot(uint32_t slot, int32_t event, float gain, float speed) {
  // Refusing a negative event leaves the slot's earlier binding in place.
  if (slot >= kSoundTableRows || event < 0) return false;
  g_sound_slots[slot] = SoundSlot{event, SoundPlayParams{kSoundTable[slot].group, gain, speed}, 1};
  return true;
}

SoundHandle snd_play_slot(uint32_t slot, const SoundPlayRequest& request) {
  if (slot >= SND_SLOT_COUNT || !g_sound_slots[slot].bound) return 0;
  const SoundSlot& s = g_sound_slots[slot];
  return snd_play_event(s.event, s.params, request);
}
