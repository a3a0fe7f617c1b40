#include "audio/event_slots.h"

#include "data/loader.h"

// The sound events arrive with the audio subsystem; until then no event
// needs slots.
void snd_alloc_event_slots() {}

void snd_install_loader_step() { adb_loader_set_event_slot_step(snd_alloc_event_slots); }
