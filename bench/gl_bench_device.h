// An OpenGL device for the drawing benchmarks: a window-less back buffer of
// the given size, presenting without waiting for vertical sync; with a
// depth-stencil buffer when asked (as a plain-GL half's target has one).
#pragma once
#include <cstdint>

#include "platform/gpu/gpu.h"

inline bool bench_create_gl_device(uint32_t width, uint32_t height, GpuRuntime** rt, GpuDevice** dev,
                                   bool depth = false) {
  *rt = gpu_runtime_create(GPU_BACKEND_GL);
  if (!*rt) return false;
  GpuPresentParams p = {};
  p.back_buffer_width = width;
  p.back_buffer_height = height;
  p.back_buffer_format = GPU_FMT_A8R8G8B8;
  p.windowed = 1;
  p.presentation_interval = GPU_PRESENT_INTERVAL_IMMEDIATE;
  if (depth) {
    p.enable_auto_depth_stencil = 1;
    p.auto_depth_stencil_format = GPU_FMT_D24S8;
  }
  return !gpu_failed(gpu_create_device(*rt, 0, nullptr, &p, nullptr, dev));
}
