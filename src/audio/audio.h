// The audio layer.
#pragma once
#include <cstdint>
struct CallbackEntry;

struct SoundGroupKeys {
  uint32_t keys[16];
  uint32_t count;
};
extern SoundGroupKeys g_snd_group_keys;

// Resets the group-key table to its single default key 0.
void snd_reset_group_keys();
void snd_init();
void snd_shutdown(CallbackEntry* self);
// Audio update, ending with the commit of the frame's operation set.
void snd_frame();
