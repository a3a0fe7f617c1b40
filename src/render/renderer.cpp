#include "render/renderer.h"

#include "core/main_window.h"
#include "input/input.h"
#include "render/device.h"
#include "render/dynamic_buffers.h"
#include "render/frame_render.h"
#include "render/shader_pack.h"
#include "render/state_shadow.h"
#include "render/texture_table.h"
#include "render/vertex_format.h"

void gfx_init() {
  GfxDeviceRecord& g = g_gfx_device;
  const DeviceSettingsProvider& provider = g_gfx_frame_settings_provider;
  g.settings.length = 0;
  gfx_device_init(GPU_FMT_A8R8G8B8, GPU_FMT_D24S8, &provider);
  int32_t width = 0, height = 0;
  core_window_client_size(&g_main_window, &width, &height);
  provider.fill_settings(g.settings.bytes, width, height);
  g.settings.length = kDeviceSettingsLength;
  gfx_init_frame_regions();
  gfx_clear_shader_pack_slots();
  tex_table_init(kTexFirstDynamicId);
  gfx_init_state_context();
  gfx_apply_default_states();
  gfx_set_default_stage_texture(nullptr, 0);
  gfx_init_vertex_formats();
  gfx_create_builtin_vertex_formats();
  provider.after_init(width, height);
  tex_make_default_texture();
}

void gfx_shutdown(CallbackEntry*) {
  gfx_release_vertex_formats();
  tex_clear_key_buckets();
  gfx_device_shutdown();
  inp_main_window = nullptr;
}

void gfx_set_default_lighting() {}
void gfx_clear_light_nodes(CallbackEntry*) {}
