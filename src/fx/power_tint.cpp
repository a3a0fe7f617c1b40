/*
 * Keeps the global power tint amount, 0 at start, and returns it.
 */
#include "fx/power_tint.h"

float g_fx_power_tint_amount = 0.0f;

float fx_power_tint_amount() { return g_fx_power_tint_amount; }
