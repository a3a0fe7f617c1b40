// The song play as the effects read it.
#pragma once
#include "fx/power_tint.h"

extern const FxPlayHooks kAppFxPlayHooks;
