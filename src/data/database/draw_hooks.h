// What the data layer needs of the renderer: the draws and the sort that
// the components and the global load reach upward for. One table, installed
// by app; every entry may be null and is skipped then. Main thread only.
#pragma once
#include <cstdint>

struct Mat34;

struct AdbDrawHooks {
  // How a placed model group draws a row's model. Filled by app from
  // materials' mat_draw_placed_model.
  void (*draw_placed_model)(const uint8_t* model, const Mat34& placement);
  // The frame's draw layers that pooled model instances are submitted into.
  // Filled by app from render's g_gfx_layers.
  void* (*frame_draw_context)();
  // The renderer's sort of its registered shader packs, run once the first
  // create pass is done. Filled by app from render's gfx_sort_registered_packs.
  void (*sort_shader_packs)();
};
// Null removes the table.
void adb_set_draw_hooks(const AdbDrawHooks* hooks);
// The installed table; an empty one while none is installed.
const AdbDrawHooks& adb_draw_hooks();
