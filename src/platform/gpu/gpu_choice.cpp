/*
 * Decides which runtime gets created. A factory set for tests wins; next comes the chosen backend,
 * and if that yields null, the recording one. The environment is read at most once, on first need,
 * and any value but "recording" means GL; gpu_choose_backend overrides it.
 */
#include "platform/gpu/gpu_choice.h"

#include <cstdlib>
#include <cstring>

#include "platform/gpu/gpu_recording.h"

namespace {
// -1: not read from the environment yet.
int g_chosen = -1;
GpuRuntimeFactory g_factory = nullptr;
}  // namespace

GpuBackendKind gpu_chosen_backend() {
  if (g_chosen < 0) {
    const char* v = std::getenv("KELVO_GPU");
    g_chosen = v && std::strcmp(v, "recording") == 0 ? GPU_BACKEND_RECORDING : GPU_BACKEND_GL;
  }
  return GpuBackendKind(g_chosen);
}

void gpu_choose_backend(GpuBackendKind kind) { g_chosen = int(kind); }

void gpu_set_runtime_factory(GpuRuntimeFactory factory) { g_factory = factory; }

GpuRuntime* gpu_runtime_create_chosen() {
  if (g_factory) return g_factory();
  if (gpu_chosen_backend() != GPU_BACKEND_RECORDING) {
    if (GpuRuntime* rt = gpu_runtime_create(gpu_chosen_backend())) return rt;
  }
  GpuRecordingConfig config;
  gpu_rec_config_from_displays(&config);
  config.quiet = 1;
  return gpu_rec_create_runtime(&config);
}
