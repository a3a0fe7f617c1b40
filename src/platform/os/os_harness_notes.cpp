/*
 * Passes each note to the listener, if one is set, and then prints it when notes are switched on.
 * The switch is read from the environment once, unless it was set directly before.
 */
#include "platform/os/os_harness_notes.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// -1: not read from the environment yet.
std::atomic<int> g_notes{-1};
// One slot: setting a listener replaces the one before.
std::atomic<OsNoteListener> g_note_listener{nullptr};

bool notes_on() {
  int v = g_notes.load(std::memory_order_acquire);
  if (v < 0) {
    const char* s = std::getenv("KELVO_NOTES");
    v = s && std::strcmp(s, "1") == 0 ? 1 : 0;
    g_notes.store(v, std::memory_order_release);
  }
  return v == 1;
}
}  // namespace

void os_harness_note(const char* text) { os_harness_note_past(text, 0.0); }

void os_harness_note_past(const char* text, double seconds_ago) {
  // Called before the switch is tested, so the listener hears notes that are not printed; negative
  // times become 0.
  if (OsNoteListener fn = g_note_listener.load(std::memory_order_acquire)) fn(text, seconds_ago > 0.0 ? seconds_ago : 0.0);
  if (!notes_on()) return;
  std::fprintf(stderr, "kelvo: %s\n", text);
  std::fflush(stderr);
}

void os_harness_set_notes(bool on) { g_notes.store(on ? 1 : 0, std::memory_order_release); }

void os_harness_set_note_listener(OsNoteListener listener) {
  g_note_listener.store(listener, std::memory_order_release);
}
