/*
 * Brings the renderer up and down in a fixed order. Start-up publishes the defaults, empties the
 * class and material lists, creates the device, and then builds on it: settings, frame regions,
 * textures, state, vertex formats and the back buffer. Shader packs and built-in draw classes come
 * last. Shutdown gives back the back buffer and vertex formats before the device itself goes.
 */
#include "render/renderer.h"
#include "render/device/window_sink.h"

#include "core/system/main_window.h"
#include "render/draw/builtin_classes.h"
#include "render/device/lifecycle.h"
#include "render/draw/items.h"
#include "render/device/dynamic_buffers.h"
#include "render/frame/path.h"
#include "render/mesh/layer.h"
#include "render/shaders/particle.h"
#include "render/device/render_targets.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/device/state_shadow.h"
#include "render/device/target_stack.h"
#include "render/textures/table.h"
#include "render/device/vertex_format.h"

namespace {
constexpr RendererDefaults kDefaults = {GPU_FMT_A8R8G8B8, GPU_FMT_D24S8, 1, 0x100000};
constexpr uint32_t kFixedTextureIds = 600;
}  // namespace

const RendererDefaults* g_gfx_defaults = nullptr;
// (0, 0.02, 0, 0), and 255.9 in all lanes (colours in [0, 1] to bytes).
const Vec4 kGfxSmallYOffset = {0.0f, 0.02f, 0.0f, 0.0f};
// Just under 256, so that 1.0 truncates to 255 and still fits a byte, while 0.5 gives 127.
const Vec4 kGfxColourToByte = {255.9f, 255.9f, 255.9f, 255.9f};

void gfx_init() {
  GfxDeviceRecord& g = g_gfx_device;
  const DeviceSettingsProvider& provider = kGfxFrameSettingsProvider;
  g_gfx_defaults = &kDefaults;
  gfx_clear_draw_classes();
  gfx_clear_material_types();
  // The length stays 0 until fill_settings has written the bytes below, so it does not announce
  // settings that are not there yet.
  g.settings.length = 0;
  gfx_device_init(kDefaults.back_buffer_format, kDefaults.depth_format, &provider);
  int32_t width = 0, height = 0;
  // The size is read after gfx_device_init and handed to the provider twice, for the settings here
  // and for after_init once the back buffer is registered.
  core_window_client_size(&g_main_window, &width, &height);
  provider.fill_settings(g.settings.bytes, width, height);
  g.settings.length = kDeviceSettingsLength;
  gfx_init_frame_regions();
  gfx_clear_shader_pack_slots();
  tex_table_init(kFixedTextureIds);
  gfx_init_state_context();
  gfx_apply_default_states();
  gfx_set_default_stage_texture(nullptr, 0);
  gfx_init_vertex_formats();
  gfx_reset_pass_state();
  gfx_create_builtin_vertex_formats();
  gfx_register_back_buffer(&g_gfx_back_buffer, kDefaults.back_buffer_format);
  // The 32 render-target handles came with the device's pools.
  provider.after_init(width, height);
  gfx_register_resample_pack();
  gfx_register_proshade_pack();
  gfx_register_planet_pack();
  // The mesh materials' pack, registered by the first mesh class to begin.
  gfx_set_mesh_pack_source(gfx_builtin_mesh_pack());
  // The particle pack, until the particle system's start-up registers it.
  gfx_register_particle_shader_pack();
  gfx_note_shader_packs();
  tex_make_default_texture();
  gfx_cache_resample_decls();
  gfx_register_builtin_classes();
}

void gfx_shutdown(CallbackEntry*) {
  gfx_unregister_back_buffer(&g_gfx_back_buffer);
  gfx_release_vertex_formats();
  tex_clear_key_buckets();
  // Rewinds the draw records to the start of their region.
  g_gfx_frame_regions.draw_records.current = g_gfx_frame_regions.draw_records_base;
  gfx_device_shutdown();
  gfx_tell_input_main_window(nullptr);
}
