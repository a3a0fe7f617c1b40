// Platform set-up of the engine core.
#pragma once

// Tier-1 start-up: affinities, timer period, optional system functions.
void core_platform_init();
