// The sound events' voice entries. Main thread only.
#pragma once
#include <cstdint>

// Called once when a package is complete (for the start-up package after its
// create pass and on_package_bound, before the archive is complete): every sound
// event without its entry array gets entry-capacity entries from the arena.
// App installs it as the loader's event-slot step.
void snd_alloc_event_slots();
