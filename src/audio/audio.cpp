#include "audio/audio.h"

SoundGroupKeys snd_group_keys{};

void snd_reset_group_keys() {
  snd_group_keys.count = 1;
  snd_group_keys.keys[0] = 0;
}

void snd_init() {}
void snd_shutdown(CallbackEntry*) {}
void snd_frame() {}
