#include "audio/sounds/event_slots.h"

#include "audio/sounds/events.h"
#include "core/memory/arena.h"

void snd_alloc_event_slots() {
  for (uint32_t i = 0; i < g_snd_event_count; ++i) {
    SoundEvent& ev = g_snd_events[i];
    // A later binding may have raised the capacity: a larger array then,
    // keeping the entries in use.
    if (ev.entries_allocated >= ev.entry_capacity) continue;
    auto* entries = static_cast<EventVoiceEntry*>(arena_alloc(sizeof(EventVoiceEntry) * ev.entry_capacity,
                                                              alignof(EventVoiceEntry)));
    for (uint32_t k = 0; k < ev.entry_capacity; ++k)
      entries[k] = k < ev.entries_in_use && ev.entries ? ev.entries[k] : EventVoiceEntry{0xffff, 0, 0};
    ev.entries = entries;
    ev.entries_allocated = ev.entry_capacity;
  }
}
