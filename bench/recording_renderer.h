// The renderer started on the recording device (800x600, no call log), for
// benchmarks that time the CPU side of drawing.
#pragma once

#include "platform/gpu/gpu_recording.h"
#include "render/device/lifecycle.h"
#include "support/renderer_state.h"

// Null when it started, else what failed.
inline const char* bench_start_recording_renderer() {
  render_clear_globals();
  gfx_device_create_pools();
  GpuRecordingConfig config;
  gpu_rec_default_config(&config);
  GpuRuntime* rt = gpu_rec_create_runtime(&config);
  GpuPresentParams params = {};
  params.back_buffer_width = 800;
  params.back_buffer_height = 600;
  params.back_buffer_format = GPU_FMT_A8R8G8B8;
  params.back_buffer_count = 2;
  params.swap_effect = GPU_SWAPEFFECT_DISCARD;
  params.windowed = 1;
  params.auto_depth_stencil_format = GPU_FMT_D24S8;
  params.presentation_interval = GPU_PRESENT_INTERVAL_ONE;
  if (!gfx_device_start(rt, 0, params)) return "the recording device did not start";
  render_prepare_drawing();
  gpu_rec_set_logging(gfx_dev(), false);
  return nullptr;
}
