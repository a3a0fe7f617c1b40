/*
 * Turns a 0.625 s fade period into a step, zero until the initialiser runs.
 */
#include "env/scene/globals.h"

#include "core/memory/utilities.h"

uint16_t g_env_fade_step = 0;

void env_init_constants() { g_env_fade_step = core_period_to_step(0.625f); }
