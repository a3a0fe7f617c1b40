#include "env/env_globals.h"

uint16_t env_step_value = 0;
