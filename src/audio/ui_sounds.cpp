/*
 * Plays nothing: a start returns handle 0 and the other calls ignore their arguments.
 */
#include "audio/ui_sounds.h"

uint32_t snd_play_ui_sound(uint32_t, const UiSoundParams&) { return 0; }
void snd_set_instance_gain(uint32_t, float) {}
void snd_release_ui_sound(uint32_t) {}
