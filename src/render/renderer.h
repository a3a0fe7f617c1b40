// Renderer start-up, shutdown and defaults.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"
#include "platform/gpu/gpu_types.h"

struct CallbackEntry;

// The renderer's defaults: back-buffer and depth formats and two words.
struct RendererDefaults {
  GpuFormat back_buffer_format;
  GpuFormat depth_format;
  uint32_t one;
  uint32_t size;
};
extern const RendererDefaults* g_gfx_defaults;
// Renderer, main window (created hidden) and graphics device.
void gfx_init();
void gfx_shutdown(CallbackEntry* self);
// Default view lighting and the light-node pool.
void gfx_set_default_lighting();
// Empties the active list of the light-node pool.
void gfx_clear_light_nodes(CallbackEntry* self);
