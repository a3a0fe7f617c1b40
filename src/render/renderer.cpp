#include "render/renderer.h"

void gfx_init() {}
void gfx_shutdown(CallbackEntry*) {}
void gfx_set_default_lighting() {}
void gfx_clear_light_nodes(CallbackEntry*) {}
