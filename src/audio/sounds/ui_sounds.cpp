/*
 * Starts sounds from bound slots and returns an instance handle. The other calls look that handle
 * up again each time, so one that no longer resolves changes nothing.
 */
#include "audio/sounds/ui_sounds.h"

#include "audio/sounds/events.h"
#include "audio/sounds/slots.h"

uint32_t snd_play_ui_sound(uint32_t row, const UiSoundParams& params) {
  if (row >= SND_SLOT_COUNT || !g_sound_slots[row].bound) return 0;
  const SoundSlot& slot = g_sound_slots[row];
  SoundPlayParams play = slot.params;
  // The slot's parameters were copied first, so this override, which group 0 also triggers, never
  // alters the slot itself.
  if (params.group != 255) play.group = params.group;
  return snd_play_event(slot.event, play, SoundPlayRequest{params.flags, 0, params.delay, params.word});
}

// keep_alive keeps its low two bits and has bit 2 set, so 1 becomes 5.
void snd_set_instance_gain(uint32_t handle, float gain) {
  const int32_t i = snd_instance_of(handle);
  if (i < 0) return;
  SoundInstance& inst = g_snd_instances[i];
  inst.gain = gain;
  // Its owner still wants it: a looping sound lives another frame.
  inst.keep_alive = static_cast<uint8_t>((inst.keep_alive & 3) | 4);
}

void snd_set_instance_speed(uint32_t handle, float speed) {
  const int32_t i = snd_instance_of(handle);
  if (i >= 0) g_snd_instances[i].speed = speed;
}

void snd_release_ui_sound(uint32_t handle) {
  const int32_t i = snd_instance_of(handle);
  if (i >= 0) snd_release_instance(static_cast<uint32_t>(i));
}
