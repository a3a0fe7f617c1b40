/*
 * Keeps a copy of the HUD's callbacks; passing null clears them all.
 */
#include "play/draw/hud_hooks.h"

PlayHudHooks g_play_hud_hooks = {};

void play_set_hud_hooks(const PlayHudHooks* hooks) { g_play_hud_hooks = hooks ? *hooks : PlayHudHooks{}; }
