// The renderer's own state, for fixtures and benchmarks that start a
// renderer on a device of their own.
#pragma once
#include <cstring>

#include "platform/gpu/gpu.h"
#include "render/device/lifecycle.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/gpu_buffer.h"
#include "render/device/render_targets.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/textures/resource.h"
#include "render/device/state_shadow.h"
#include "render/device/target_stack.h"
#include "render/device/vertex_format.h"

// The device record, state shadow, pass state and dynamic buffers back to
// zero, as before the renderer's first start.
inline void render_clear_globals() {
  std::memset(&g_gfx_device, 0, sizeof g_gfx_device);
  std::memset(&g_gfx_state, 0, sizeof g_gfx_state);
  g_gfx_pass_state = PassState{};
  std::memset(&g_gfx_dynamic, 0, sizeof g_gfx_dynamic);
}

// What every drawing fixture needs on a started device: the state context,
// the default states, empty pack slots and the vertex-format table.
inline void render_prepare_drawing() {
  gfx_init_state_context();
  gfx_apply_default_states();
  gfx_clear_shader_pack_slots();
  gfx_init_vertex_formats();
}

// The device's caps and back-buffer size, as the renderer's start-up reads
// them (point sprites are sized from both); a device reporting no point
// size gets 64 pixels.
inline void render_read_device_caps(GpuDevice* dev) {
  if (!dev) return;
  gpu_device_caps(dev, &g_gfx_device.caps);
  if (!(g_gfx_device.caps.max_point_size > 0.0f)) g_gfx_device.caps.max_point_size = 64.0f;
  GpuSurface back{};
  GpuResourceDesc desc{};
  if (gpu_back_buffer(dev, &back) == GPU_OK && gpu_surface_desc(dev, back, &desc) == GPU_OK) {
    g_gfx_device.params.back_buffer_width = desc.width;
    g_gfx_device.params.back_buffer_height = desc.height;
    g_gfx_device.params.back_buffer_format = desc.format;
  }
}

// The renderer on a device made elsewhere: cleared state, the device's
// pools, caps and back-buffer size, drawing prepared, the built-in vertex
// formats and the dynamic buffers. False when the dynamic buffers cannot be
// made.
inline bool render_attach_device(GpuDevice* dev) {
  render_clear_globals();
  gfx_device_create_pools();
  g_gfx_device.device = dev;
  render_read_device_caps(dev);
  render_prepare_drawing();
  gfx_create_builtin_vertex_formats();
  return gfx_create_dynamic_buffers();
}

// How starting the renderer on the OpenGL device went: kNoOpenGl on a
// machine without a usable OpenGL (the test skips).
enum class RenderGlStart { kStarted, kNoOpenGl, kFailed };

// The renderer from cleared state on a new OpenGL device with these
// parameters (its pools made, the device started).
inline RenderGlStart render_start_gl(const GpuPresentParams& params) {
  render_clear_globals();
  GpuRuntime* rt = gpu_runtime_create(GPU_BACKEND_GL);
  if (!rt) return RenderGlStart::kNoOpenGl;
  gfx_device_create_pools();
  return gfx_device_start(rt, 0, params) ? RenderGlStart::kStarted : RenderGlStart::kFailed;
}

// The renderer let go of its device: vertex formats, dynamic buffers and
// device resources released, the device record cleared (the device itself
// stays its owner's).
inline void render_detach_device() {
  gfx_release_vertex_formats();
  gfx_release_dynamic_buffers();
  gfx_resources_destroy();
  g_gfx_device.device = nullptr;
  // The pools were carved in the arena scope of the attach; the next attach
  // carves them again, as the device's shutdown drops them.
  gfx_drop_buffer_pools();
  gfx_drop_shader_pools();
  gfx_clear_shader_pack_slots();
  gfx_drop_texture_pools();
  gfx_drop_target_pools();
}

// The post passes' start on an attached device: target pools, the back
// buffer registered, the Resample pack with its declarations, and a scene
// begun on the back buffer.
inline void render_begin_post_scene() {
  gfx_create_target_pools();
  gfx_register_back_buffer(&g_gfx_back_buffer, GPU_FMT_A8R8G8B8);
  gfx_register_resample_pack();
  gfx_cache_resample_decls();
  gfx_begin_scene(&g_gfx_back_buffer);
}

// The scene on the back buffer ended, the target stack back to the back
// buffer alone and the back buffer unregistered.
inline void render_end_back_buffer_scene(GpuDevice* dev) {
  gpu_end_scene(dev);
  g_gfx_targets.depth = 1;
  g_gfx_targets.entries[0] = TargetBinding{};
  gfx_unregister_back_buffer(&g_gfx_back_buffer);
}
