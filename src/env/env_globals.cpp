/*
 * Turns a period of 0.625 into the scenes' shared step.
 */
#include "env/env_globals.h"

#include "core/utilities.h"

uint16_t env_step_value = 0;

void env_init_constants() { env_step_value = core_period_to_step(0.625f); }
