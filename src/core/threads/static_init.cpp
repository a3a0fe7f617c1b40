#include "core/threads/static_init.h"

#include <cstdlib>

#include "core/memory/arena.h"
#include "core/text/crc.h"
#include "core/threads/timer.h"

namespace {
bool g_static_init_done = false;

void release_arena_at_exit() { arena_release(); }
}  // namespace

void core_run_static_initialisers() {
  if (g_static_init_done) return;
  g_static_init_done = true;
  // The file system object is constructed with its static storage.
  arena_create();
  std::atexit(release_arena_at_exit);
  crc_init_table();
  core_seconds_per_tick();
}
