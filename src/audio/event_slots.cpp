#include "audio/event_slots.h"

// The sound events arrive with the audio subsystem; until then no event
// needs slots.
void snd_alloc_event_slots() {}
