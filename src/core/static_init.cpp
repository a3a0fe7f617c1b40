/*
 * Performs the engine's one-time set-up behind a flag that is raised before the first step, so a
 * nested call returns at once.
 */
#include "core/static_init.h"

#include <cstdlib>

#include "core/arena.h"
#include "core/crc.h"
#include "core/timer.h"
#include "core/utilities.h"
#include "env/env_globals.h"
#include "fx/presets.h"
#include "input/input.h"
#include "play/play_globals.h"

namespace {
bool g_static_init_done = false;

void release_arena_at_exit() { arena_release(); }
}  // namespace

void core_run_static_initialisers() {
  if (g_static_init_done) return;
  g_static_init_done = true;
  inp_fill_button_map();
  // The file system object is constructed with its static storage.
  arena_create();
  // At-exit functions run in reverse order, so those registered after this one still find the
  // arena in place.
  std::atexit(release_arena_at_exit);
  crc_init_table();
  core_seconds_per_tick();
  play_message_byte = 30;
  env_step_value = core_period_to_step(0.625f);
  fx_link_composite_nodes();
  play_update_step = core_period_to_step(0.5f);
}
