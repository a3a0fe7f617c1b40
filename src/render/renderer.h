// Renderer start-up, shutdown and defaults.
#pragma once
struct CallbackEntry;

// Renderer, main window (created hidden) and graphics device.
void gfx_init();
void gfx_shutdown(CallbackEntry* self);
// Default view lighting and the light-node pool.
void gfx_set_default_lighting();
// Empties the active list of the light-node pool.
void gfx_clear_light_nodes(CallbackEntry* self);
