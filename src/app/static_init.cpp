/*
 * Runs the set-up of input, core, play, environment and effects once, in a fixed order.
 */
#include "app/static_init.h"

#include "core/threads/static_init.h"
#include "env/scene/globals.h"
#include "fx/lanes/flash.h"
#include "fx/preset_names.h"
#include "fx/particles/presets.h"
#include "input/input.h"
#include "play/level/globals.h"

namespace {
bool g_app_static_init_done = false;
}  // namespace

void app_run_static_initialisers() {
  if (g_app_static_init_done) return;
  // Set before the steps, so a call made from within one returns at once.
  g_app_static_init_done = true;
  inp_fill_button_map();
  core_run_static_initialisers();
  play_init_constants();
  env_init_constants();
  fx_link_catalogue_presets();
  fx_link_composite_nodes();
  fx_store_sequence_growth();
}
