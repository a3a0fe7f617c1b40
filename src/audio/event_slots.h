// The sound events' instance slots. Main thread only.
#pragma once

// Called once when the start-up package is complete (after its create pass
// and hook 7, before the archive mode becomes 4): every loaded sound event
// gets its per-variation instance slots from the arena.
void snd_alloc_event_slots();
// Installs snd_alloc_event_slots as the loader's event-slot step.
void snd_install_loader_step();
