/*
 * Keeps the driver table by value; installing null empties its entries.
 */
#include "play/song/drivers.h"

PlayDriverHooks g_play_driver_hooks = {};

void play_set_driver_hooks(const PlayDriverHooks* hooks) { g_play_driver_hooks = hooks ? *hooks : PlayDriverHooks{}; }
